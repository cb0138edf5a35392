/*
 * Connects controls to datasets. FieldDataLink and DataSetWatcher register with a dataset through
 * AddDataLink, unregister when destroyed, and are told through DataSetGone when it goes away;
 * FieldDataLink also hears RecordChanged. FieldDataLink resolves its dataset on each access,
 * follows a source given another dataset, and passes notifications to its control's refresh
 * callback, except the echo of its own write. Helpers find the nearest KeyFieldChecker ancestor
 * and flush all DataAware children.
 */
#include "framework/controls/FieldDataLink.h"

#include "framework/data/CmDataSource.h"

#include <QWidget>

namespace framework {

KeyFieldChecker* KeyFieldCheckerOf(QWidget* control)
{
    // Starts at the parent, so a control that is itself a checker is not returned.
    for (QWidget* widget = control ? control->parentWidget() : nullptr; widget; widget = widget->parentWidget()) {
        if (auto* checker = dynamic_cast<KeyFieldChecker*>(widget)) {
            return checker;
        }
    }
    return nullptr;
}

void UpdateRecords(QWidget* parent)
{
    if (!parent) {
        return;
    }
    // findChildren searches recursively, so controls inside nested panels are flushed too.
    for (QWidget* child : parent->findChildren<QWidget*>()) {
        if (auto* control = dynamic_cast<DataAware*>(child)) {
            control->UpdateRecord();
        }
    }
}

DataSetWatcher::DataSetWatcher(TCmDataSet* dataSet, std::function<void(Event)> heard)
    : m_dataSet(dataSet)
    , m_heard(std::move(heard))
{
    if (m_dataSet) {
        m_dataSet->AddDataLink(this);
    }
}

DataSetWatcher::~DataSetWatcher()
{
    if (m_dataSet) {
        m_dataSet->RemoveDataLink(this);
    }
}

void DataSetWatcher::DataSetGone()
{
    // Cleared before the callback so the destructor does not unregister from a dataset that is
    // going away.
    m_dataSet = nullptr;
    m_heard(Event::Gone);
}

FieldDataLink::FieldDataLink(std::function<void()> refresh)
    : m_refresh(std::move(refresh))
{ }

FieldDataLink::~FieldDataLink()
{
    if (m_linked) {
        m_linked->RemoveDataLink(this);
    }
}

void FieldDataLink::SetDataSource(TCmDataSource* source)
{
    m_DataSource = source;
    Link();
    Notify();
}

void FieldDataLink::SetDataField(std::string field)
{
    m_DataField = std::move(field);
    Notify();
}

// A source may be given another dataset after the control was bound; the link follows it.
void FieldDataLink::Link() const
{
    TCmDataSet* wanted = m_DataSource ? m_DataSource->DataSet() : nullptr;
    if (wanted == m_linked) {
        return;
    }
    // Link is called from const accessors yet changes the registration, hence the const_cast.
    auto* self = const_cast<FieldDataLink*>(this);
    if (m_linked) {
        m_linked->RemoveDataLink(self);
    }
    m_linked = wanted;
    if (m_linked) {
        m_linked->AddDataLink(self);
    }
}

TCmDataSet* FieldDataLink::DataSet() const
{
    Link();
    return m_linked;
}

TField* FieldDataLink::Field() const
{
    TCmDataSet* dataSet = DataSet();
    return dataSet && !m_DataField.empty() ? dataSet->FindField(m_DataField) : nullptr;
}

bool FieldDataLink::Active() const
{
    const TCmDataSet* dataSet = DataSet();
    return dataSet && dataSet->Active();
}

bool FieldDataLink::Editing() const
{
    const TCmDataSet* dataSet = DataSet();
    return dataSet && (dataSet->State() == TDataSetState::dsEdit || dataSet->State() == TDataSetState::dsInsert);
}

bool FieldDataLink::Edit()
{
    if (!Active() || !Field() || Field()->ReadOnly()) {
        return false;
    }
    // m_DataSource is non-null here because Active needs a dataset, which comes only from a
    // source. Only an AutoEdit source enters edit, and the result is the state the dataset
    // reaches.
    if (!Editing() && m_DataSource->AutoEdit()) {
        m_DataSource->Edit();
    }
    return Editing();
}

void FieldDataLink::Write(const QString& text)
{
    TField* field = Field();
    if (!field || !Editing()) {
        return;
    }
    const std::string value = text.toStdString();
    // An emptied control leaves no value behind, not even an empty text.
    if (value.empty() ? field->IsNull() : field->AsString() == value) {
        return;
    }
    // m_writing lets RecordChanged skip the notification this write causes. It is reset before a
    // failed write rethrows.
    m_writing = true;
    try {
        if (value.empty()) {
            field->Clear();
        } else {
            field->SetAsString(value);
        }
    } catch (...) {
        m_writing = false;
        throw;
    }
    m_writing = false;
}

void FieldDataLink::RecordChanged(const TField* field)
{
    // The control's own write is already on screen; reloading it would move the cursor.
    if (m_writing && field && field->FieldName() == m_DataField) {
        return;
    }
    Notify();
}

void FieldDataLink::DataSetGone()
{
    m_linked = nullptr;
    m_DataSource = nullptr;
    Notify();
}

void FieldDataLink::Notify()
{
    if (m_refresh) {
        m_refresh();
    }
}

} // namespace framework
