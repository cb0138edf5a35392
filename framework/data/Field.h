#pragma once

#include <string>
// <string> stays first: Qt 6.4's moc misreads <compare>, which SqlValue.h brings, unless a
// standard header has set the library up before, and the datasets' Q_OBJECT users reach this
// header before any other.
#include "framework/data/SqlValue.h"

#include <cstdint>
#include <functional>

class TCmDataSet;

enum class TFieldType
{
    ftUnknown,
    ftString,
    ftFixedChar,
    ftMemo,
    ftFmtMemo,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob,
    ftBoolean,
};

// One column of a dataset (or a calculated value beside them). The object lives as long as the
// dataset and keeps its display settings when the dataset is reopened; values are those of the
// current record.
class TField
{
public:
    TField(TCmDataSet* dataSet, std::string fieldName, TFieldType dataType, bool calculated);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TCmDataSet* DataSet() const { return m_dataSet; }
    const std::string& FieldName() const { return m_FieldName; }
    TFieldType DataType() const { return m_DataType; }
    bool Calculated() const { return m_Calculated; }
    // Position in the dataset's field list.
    int Index() const { return m_index; }

    // The caption grids and messages show; the field name until one is given.
    const std::string& DisplayLabel() const { return m_DisplayLabel.empty() ? m_FieldName : m_DisplayLabel; }
    void SetDisplayLabel(std::string label) { m_DisplayLabel = std::move(label); }
    bool Visible() const { return m_Visible; }
    void SetVisible(bool visible) { m_Visible = visible; }
    // A number pattern ("#,##0.00") for numeric fields, a date pattern for date and time fields.
    const std::string& DisplayFormat() const { return m_DisplayFormat; }
    void SetDisplayFormat(std::string format) { m_DisplayFormat = std::move(format); }
    int DisplayWidth() const { return m_DisplayWidth; }
    void SetDisplayWidth(int width) { m_DisplayWidth = width; }
    const std::string& EditMask() const { return m_EditMask; }
    void SetEditMask(std::string mask) { m_EditMask = std::move(mask); }
    bool ReadOnly() const { return m_ReadOnly; }
    void SetReadOnly(bool readOnly) { m_ReadOnly = readOnly; }
    // Replaces DisplayText (for codes shown as words).
    std::function<std::string(const TField&)> OnGetText;

    // Where the value comes from: table and column, and both as "TABLE"."COLUMN" (empty for
    // expressions and calculated fields), the reference a grid sorts by.
    const std::string& OriginTable() const { return m_OriginTable; }
    const std::string& OriginColumn() const { return m_OriginColumn; }
    std::string Origin() const;
    // Characters of a text column.
    int Size() const { return m_Size; }

    const framework::SqlValue& Value() const;
    // The value the stored row has (NULL for a record being inserted).
    const framework::SqlValue& OldValue() const;
    // Sets the value of the current record; only in edit or insert state (calculated fields also
    // while their handler runs).
    void SetValue(framework::SqlValue value);
    bool IsNull() const { return Value().IsNull(); }
    void Clear() { SetValue({}); }

    // Texts in the regional conventions: "1,5", "31/12/2016", "31/12/2016 10:30:00".
    std::string AsString() const;
    // Converts the text to the field's type; a text that is no value of that type raises
    // framework::DatabaseError with a Portuguese message; an empty text clears a non-text field.
    void SetAsString(const std::string& text);
    int64_t AsInteger() const;
    void SetAsInteger(int64_t value) { SetValue(framework::SqlValue::Integer(value)); }
    double AsFloat() const;
    void SetAsFloat(double value) { SetValue(framework::SqlValue::Double(value)); }
    platform::DateTime AsDateTime() const;
    void SetAsDateTime(const platform::DateTime& value);

    std::string DisplayText() const;
    // The text of any value of this field, as DisplayText would show it.
    std::string TextOf(const framework::SqlValue& value) const;
    // The text of any value of this field, as AsString gives the current one (no display format).
    std::string AsStringOf(const framework::SqlValue& value) const;

    bool IsText() const;
    bool IsNumeric() const;

private:
    friend class TCmDataSet;

    TCmDataSet* m_dataSet;
    std::string m_FieldName;
    TFieldType m_DataType;
    bool m_Calculated;
    int m_index = -1;
    int m_column = -1; // column of the select statement, -1 for calculated fields
    std::string m_DisplayLabel;
    bool m_Visible = true;
    std::string m_DisplayFormat;
    int m_DisplayWidth = 0;
    std::string m_EditMask;
    bool m_ReadOnly = false;
    std::string m_OriginTable;
    std::string m_OriginColumn;
    int m_Size = 0;
};
