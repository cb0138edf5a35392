/*
 * Reads and writes one column of the dataset's current record, converts values to and from text in
 * the regional conventions, and chooses the text a grid shows. All value access goes through the
 * owning dataset by the field's index. Value and SetValue are the single path for reads and
 * writes; the typed getters and setters wrap them. AsStringOf is the base conversion. AsString
 * uses it for the current value, and TextOf falls back to it when no display format applies.
 * DisplayText prefers the OnGetText handler over TextOf.
 */
#include "framework/data/Field.h"

#include "framework/data/CmDataSet.h"
#include "framework/data/DatabaseError.h"
#include "platform/FormatSettings.h"
#include "platform/TextRules.h"

#include <charconv>

using framework::DatabaseError;
using framework::SqlValue;
using framework::SqlValueKind;

namespace {

// One function-local static shared by every field, so OldValue can return a reference to NULL
// without handing out a dangling temporary.
const SqlValue& NullValue()
{
    static const SqlValue s_null;
    return s_null;
}

} // namespace

TField::TField(TCmDataSet* dataSet, std::string fieldName, TFieldType dataType, bool calculated)
    : m_dataSet(dataSet)
    , m_FieldName(std::move(fieldName))
    , m_DataType(dataType)
    , m_Calculated(calculated)
{ }

std::string TField::Origin() const
{
    // Empty when either part is missing, so an expression that only has a table yields nothing
    // rather than a half-quoted reference. Table CLIENTE and column NOME give "CLIENTE"."NOME".
    if (m_OriginTable.empty() || m_OriginColumn.empty()) {
        return {};
    }
    return "\"" + m_OriginTable + "\".\"" + m_OriginColumn + "\"";
}

const SqlValue& TField::Value() const
{
    // Looks the value up in the dataset by m_index, which starts at -1, so the dataset must have
    // set the index before any value is read or written.
    return m_dataSet->CurrentValue(m_index);
}

const SqlValue& TField::OldValue() const
{
    // An insert has no stored row, so the old value is NULL. In edit state it is the copy kept in
    // m_oldRecord at the same position, and at() throws if that copy is shorter. In any other
    // state the current value is the stored one.
    switch (m_dataSet->State()) {
    case TDataSetState::dsInsert:
        return NullValue();
    case TDataSetState::dsEdit:
        return m_dataSet->m_oldRecord.Values.at(static_cast<size_t>(m_index));
    default:
        return Value();
    }
}

void TField::SetValue(SqlValue value)
{
    m_dataSet->SetCurrentValue(m_index, std::move(value));
}

bool TField::IsText() const
{
    return m_DataType == TFieldType::ftString || m_DataType == TFieldType::ftFixedChar ||
        m_DataType == TFieldType::ftMemo || m_DataType == TFieldType::ftFmtMemo;
}

bool TField::IsNumeric() const
{
    switch (m_DataType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        return true;
    default:
        return false;
    }
}

std::string TField::AsStringOf(const SqlValue& value) const
{
    const platform::FormatSettings& settings = platform::BrazilianFormatSettings();
    switch (value.Kind()) {
    case SqlValueKind::Null:
        return {};
    case SqlValueKind::Integer:
        return std::to_string(value.AsInteger());
    case SqlValueKind::Double:
        return platform::FloatToStr(value.AsDouble(), settings);
    case SqlValueKind::Date:
        return platform::FormatDateTime(settings.ShortDateFormat, value.AsDateTime(), settings);
    case SqlValueKind::Time:
        return platform::FormatDateTime(settings.LongTimeFormat, value.AsDateTime(), settings);
    case SqlValueKind::Timestamp: {
        const platform::DateTime stamp = value.AsDateTime();
        std::string text = platform::FormatDateTime(settings.ShortDateFormat, stamp, settings);
        // A timestamp at exactly midnight prints only the date. Any nonzero hour, minute or second
        // appends a space and the long time text.
        if (stamp.Hour != 0 || stamp.Minute != 0 || stamp.Second != 0) {
            text += " " + platform::FormatDateTime(settings.LongTimeFormat, stamp, settings);
        }
        return text;
    }
    default:
        // Text, binary and any other kind come back through the value's own AsString.
        return value.AsString();
    }
}

std::string TField::AsString() const
{
    return AsStringOf(Value());
}

void TField::SetAsString(const std::string& text)
{
    // Text, BLOB and unknown fields store the text untouched and untrimmed, so spaces and an empty
    // string stay a value instead of clearing the field.
    if (IsText() || m_DataType == TFieldType::ftBlob || m_DataType == TFieldType::ftUnknown) {
        SetValue(SqlValue::Text(text));
        return;
    }
    // Typed fields ignore surrounding whitespace, and whitespace-only input clears the field to
    // NULL rather than failing.
    const std::string_view trimmed = platform::Trim(text);
    if (trimmed.empty()) {
        Clear();
        return;
    }
    const platform::FormatSettings& settings = platform::BrazilianFormatSettings();
    // Only builds the error, so each case can throw it with its own noun. The message quotes the
    // original, untrimmed text and the field's label.
    auto invalid = [&](const char* kind) {
        return DatabaseError("'" + text + "' não é " + kind + " válido para o campo " + DisplayLabel() + ".");
    };
    switch (m_DataType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftBoolean: {
        int64_t value = 0;
        // from_chars rejects a leading plus, so it is skipped here, while a minus stays for
        // from_chars. " +42 " trims to "+42" and parses to 42. A lone "+" leaves an empty range,
        // which fails. Boolean fields take integers the same way.
        const char* begin = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
        const auto result = std::from_chars(begin, trimmed.data() + trimmed.size(), value);
        // Fails both on overflow beyond int64 and on leftover characters, so "12a" and "1,5" are
        // refused instead of giving 12 or 1.
        if (result.ec != std::errc() || result.ptr != trimmed.data() + trimmed.size()) {
            throw invalid("um número inteiro");
        }
        SetValue(SqlValue::Integer(value));
        return;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: {
        // Uses the regional decimal separator from the settings, so the text "1,5" is the expected
        // form.
        const auto value = platform::TryStrToFloat(trimmed, settings);
        if (!value) {
            throw invalid("um número");
        }
        SetValue(SqlValue::Double(*value));
        return;
    }
    case TFieldType::ftDate:
        if (const auto value = platform::TryStrToDate(trimmed, settings)) {
            SetValue(SqlValue::Date(*value));
            return;
        }
        throw invalid("uma data");
    case TFieldType::ftTime:
        if (const auto value = platform::TryStrToTime(trimmed, settings)) {
            SetValue(SqlValue::Time(*value));
            return;
        }
        throw invalid("uma hora");
    case TFieldType::ftDateTime:
        if (const auto value = platform::TryStrToDateTime(trimmed, settings)) {
            SetValue(SqlValue::Timestamp(*value));
            return;
        }
        throw invalid("uma data e hora");
    // Any other field type keeps the text as given.
    default:
        SetValue(SqlValue::Text(text));
    }
}

int64_t TField::AsInteger() const
{
    const SqlValue& value = Value();
    // NULL reads as 0 instead of reaching the value's own conversion. AsFloat and AsDateTime below
    // do the same with 0 and an empty DateTime.
    return value.IsNull() ? 0 : value.AsInteger();
}

double TField::AsFloat() const
{
    const SqlValue& value = Value();
    return value.IsNull() ? 0 : value.AsDouble();
}

platform::DateTime TField::AsDateTime() const
{
    const SqlValue& value = Value();
    return value.IsNull() ? platform::DateTime() : value.AsDateTime();
}

void TField::SetAsDateTime(const platform::DateTime& value)
{
    // The value is tagged by field type, so date and time fields get their own kinds. Every other
    // type, text included, receives a timestamp.
    switch (m_DataType) {
    case TFieldType::ftDate:
        SetValue(SqlValue::Date(value));
        break;
    case TFieldType::ftTime:
        SetValue(SqlValue::Time(value));
        break;
    default:
        SetValue(SqlValue::Timestamp(value));
        break;
    }
}

std::string TField::TextOf(const SqlValue& value) const
{
    // A display format only applies to non-NULL values, so NULL always shows as AsStringOf's empty
    // text.
    if (value.IsNull() || m_DisplayFormat.empty()) {
        return AsStringOf(value);
    }
    const platform::FormatSettings& settings = platform::BrazilianFormatSettings();
    switch (value.Kind()) {
    case SqlValueKind::Integer:
    case SqlValueKind::Double:
        // Integers go through the same number pattern as doubles, so an integer column with
        // "#,##0.00" shows decimals.
        return platform::FormatFloat(m_DisplayFormat, value.AsDouble(), settings);
    case SqlValueKind::Date:
    case SqlValueKind::Time:
    case SqlValueKind::Timestamp:
        return platform::FormatDateTime(m_DisplayFormat, value.AsDateTime(), settings);
    // Text and binary values ignore the display format.
    default:
        return AsStringOf(value);
    }
}

std::string TField::DisplayText() const
{
    // A handler replaces everything, including the NULL and display-format handling of TextOf.
    if (OnGetText) {
        return OnGetText(*this);
    }
    return TextOf(Value());
}
