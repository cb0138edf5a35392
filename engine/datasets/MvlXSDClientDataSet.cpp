/*
 * Implements the fields and datasets of the XSD tree over an in-memory table. A field keeps only
 * its column index and reads or writes its dataset table's current record, so its value follows
 * wherever the table is positioned. A dataset creates its Handle field first. Setting a master
 * adds a Handle_<master> field, and InsertRecord fills both, tying each child record to the
 * master's current record. Fields are found by case-folded name through a map, or by scanning
 * their XPath lists.
 */
#include "engine/datasets/MvlXSDClientDataSet.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <charconv>

using FieldKind = engine::MemoryTable::FieldKind;

std::string ImvlXSDField::XPathText() const
{
    std::string text;
    for (size_t i = 0; i < m_xpath.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        text += m_xpath[i];
    }
    // Quotes go after joining, e.g. {"A/B", "\"A/C\""} gives "A/B\r\nA/C".
    std::erase(text, '"');
    return text;
}

size_t ImvlXSDField::Size() const
{
    // at() throws std::out_of_range if the index lies beyond the table's columns.
    return m_dataSet->Table().Fields().at(m_index).Size;
}

void ImvlXSDField::SetSize(size_t size)
{
    m_dataSet->Table().SetFieldSize(m_index, size);
}

const std::string& ImvlXSDField::AsString() const
{
    return m_dataSet->Table().Value(m_index);
}

void ImvlXSDField::SetAsString(std::string_view value)
{
    m_dataSet->Table().SetValue(m_index, value);
}

void TMvlXSDCustomStringField::SetAsString(std::string_view value)
{
    // The marker accepts only the empty string, so a record can still be cleared.
    if (m_tagObrigatoria && !value.empty()) {
        throw EmvlXSDException(
            platform::Format("O campo \"%s\" é um campo de tag obrigatória e não deve conter valor", FieldName()));
    }
    ImvlXSDField::SetAsString(value);
}

long long TMvlXSDIntegerField::AsInteger() const
{
    const std::string& text = AsString();
    long long value = 0;
    // The from_chars result is ignored. Text not starting with a digit or '-' gives 0, "12abc"
    // gives 12, and an out-of-range number leaves 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void TMvlXSDIntegerField::SetAsInteger(long long value)
{
    SetAsString(std::to_string(value));
}

TMvlXSDClientDataSet::TMvlXSDClientDataSet(std::string name)
    : m_name(std::move(name))
{
    // Handle is always the first field, which the next line relies on to set m_handle.
    AddHandleField("Handle");
    m_handle = static_cast<TMvlHandleField*>(m_fields.front().get());
}

template <class F>
F& TMvlXSDClientDataSet::AddField(std::unique_ptr<F> field, std::string name, FieldKind kind, size_t size)
{
    field->m_dataSet = this;
    field->m_fieldName = name;
    // emplace keeps the first field of each folded name, so a later "numero" after "Numero" is not
    // reachable through FindField.
    m_byFoldedName.emplace(platform::FoldCase(name), field.get());
    // The returned reference stays valid after push_back, because only the unique_ptr moves inside
    // the vector.
    field->m_index = m_table.AddField(std::move(name), kind, size);
    F& added = *field;
    m_fields.push_back(std::move(field));
    return added;
}

TmvlXSDStringField& TMvlXSDClientDataSet::AddStringField(std::string name, size_t size)
{
    auto& field = AddField(std::make_unique<TmvlXSDStringField>(), std::move(name), FieldKind::String, size);
    field.SetDisplayWidth(20);
    return field;
}

TmvlXSDBlobField& TMvlXSDClientDataSet::AddBlobField(std::string name, size_t size)
{
    return AddField(std::make_unique<TmvlXSDBlobField>(), std::move(name), FieldKind::Memo, size);
}

TMvlFieldLink& TMvlXSDClientDataSet::AddLinkField(std::string name)
{
    auto& field = AddField(std::make_unique<TMvlFieldLink>(), std::move(name), FieldKind::String, 255);
    field.SetDisplayWidth(20);
    return field;
}

TMvlHandleField& TMvlXSDClientDataSet::AddHandleField(std::string name)
{
    if (name.size() > kMaxFieldNameLength) {
        // For example, "Handle_" plus a 30-letter master name (37 characters) keeps its first 31.
        name.resize(kMaxFieldNameLength);
    }
    return AddField(std::make_unique<TMvlHandleField>(), std::move(name), FieldKind::Integer, 0);
}

void TMvlXSDClientDataSet::SetMasterDataSet(TMvlXSDClientDataSet* master)
{
    m_master = master;
    m_masterName = master->Name();
    const TMvlHandleField& link = AddHandleField("Handle_" + master->Name());
    // Ties this table to the master's through the master's Handle column and the new link column.
    m_table.SetMaster(&master->Table(), master->HandleField()->Index(), link.Index());
}

void TMvlXSDClientDataSet::CreateDataSet()
{
    m_table.CreateDataSet();
}

ImvlXSDField* TMvlXSDClientDataSet::FindField(std::string_view name) const
{
    const auto found = m_byFoldedName.find(platform::FoldCase(name));
    return found != m_byFoldedName.end() ? found->second : nullptr;
}

ImvlXSDField* TMvlXSDClientDataSet::FindFieldByXPath(std::string_view xpath) const
{
    for (const auto& field : m_fields) {
        if (field->Role() != ImvlXSDField::TRole::Data) {
            continue;
        }
        for (const std::string& path : field->XPath()) {
            if (path == xpath) {
                return field.get();
            }
        }
    }
    return nullptr;
}

void TMvlXSDClientDataSet::InsertRecord()
{
    if (m_master && m_master->IsEmpty()) {
        m_master->InsertRecord();
        m_master->Post();
    }
    m_table.Append();
    // Handles rise from 1 per dataset across loads until EmptyDataSet resets the counter.
    ++m_lastHandle;
    m_handle->SetAsInteger(m_lastHandle);
    if (m_master) {
        const long long parent = m_master->HandleField()->AsInteger();
        for (const auto& field : m_fields) {
            // Every Handle-role field except the own handle gets the master's handle. A master
            // record whose handle reads 0 or less leaves them unset.
            if (field.get() != m_handle && field->Role() == ImvlXSDField::TRole::Handle && parent > 0) {
                static_cast<TMvlHandleField&>(*field).SetAsInteger(parent);
            }
        }
    }
}

void TMvlXSDClientDataSet::EmptyDataSet()
{
    m_table.EmptyDataSet();
    m_lastHandle = 0;
}

void TMvlXSDClientDataSet::FilterHandles(std::set<std::string> handles)
{
    // Filters on the handle column by its text, e.g. {"1", "3"}.
    m_table.SetFilter(m_handle->Index(), std::move(handles));
}

ImvlXSDField& TmvlXsdClientDatasetHandler::FieldByName(std::string_view name) const
{
    ImvlXSDField* field = m_dataSet.FindField(name);
    if (!field) {
        throw EmvlXSDException(
            platform::Format("Campo \"%s\" não encontrado no DataSet \"%s\".", name, m_dataSet.Name()));
    }
    return *field;
}
