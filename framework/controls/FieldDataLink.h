#pragma once

#include "framework/data/CmDataSet.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;
class TCmDataSource;

namespace framework {

// A control that shows one field and can write what the user typed back into the record. A form
// asks every one of them to write before it posts, so a value still being typed is not lost.
class DataAware
{
public:
    virtual ~DataAware() = default;
    // Writes the control's text into the field; a text that is no value of the field raises.
    virtual void UpdateRecord() = 0;
    virtual TField* Field() const = 0;
};

// What a data-editing window answers when the user leaves a key field: the control left, the
// control entered, and whether the record is to be saved at once when the key is new.
class KeyFieldChecker
{
public:
    virtual ~KeyFieldChecker() = default;
    virtual void CheckKeyField(QWidget* left, QWidget* entered, bool saveEarly) = 0;
};

// The window that checks the key fields of `control`: the nearest enclosing window that does.
KeyFieldChecker* KeyFieldCheckerOf(QWidget* control);

// Every data-aware control inside `parent` writes its pending text.
void UpdateRecords(QWidget* parent);

// What a window or control hears of a dataset beyond one field: opened, closed or refilled, moved
// to another record, or put into another state. The dataset may go first; the watcher then
// forgets it and says so.
class DataSetWatcher : private TCmDataLink
{
public:
    enum class Event
    {
        Changed,
        Scrolled,
        State,
        Gone,
    };
    DataSetWatcher(TCmDataSet* dataSet, std::function<void(Event)> heard);
    ~DataSetWatcher() override;
    DataSetWatcher(const DataSetWatcher&) = delete;
    DataSetWatcher& operator=(const DataSetWatcher&) = delete;

private:
    void DataSetChanged() override { m_heard(Event::Changed); }
    void DataSetScrolled() override { m_heard(Event::Scrolled); }
    void StateChanged() override { m_heard(Event::State); }
    void DataSetGone() override;

    TCmDataSet* m_dataSet;
    std::function<void(Event)> m_heard;
};

// One control's hold on a field of a source's dataset: it follows the dataset the source has
// (re-linking when the source's dataset changes) and calls `refresh` whenever what the control
// shows may have changed.
class FieldDataLink : private TCmDataLink
{
public:
    explicit FieldDataLink(std::function<void()> refresh);
    ~FieldDataLink() override;
    FieldDataLink(const FieldDataLink&) = delete;
    FieldDataLink& operator=(const FieldDataLink&) = delete;

    TCmDataSource* DataSource() const { return m_DataSource; }
    void SetDataSource(TCmDataSource* source);
    const std::string& DataField() const { return m_DataField; }
    void SetDataField(std::string field);

    TCmDataSet* DataSet() const;
    // The field, or none while the source, its dataset or the field is missing.
    TField* Field() const;
    bool Active() const;
    bool Editing() const;
    // Puts the record into edit when the source allows it; whether the record can take a value.
    bool Edit();
    // Sets the field from the text the user typed (regional conventions); an empty text clears.
    void Write(const QString& text);

private:
    void Link() const;
    void DataSetChanged() override { Notify(); }
    void RecordChanged(const TField* field) override;
    void DataSetScrolled() override { Notify(); }
    void StateChanged() override { Notify(); }
    void DataSetGone() override;
    void Notify();

    std::function<void()> m_refresh;
    TCmDataSource* m_DataSource = nullptr;
    std::string m_DataField;
    mutable TCmDataSet* m_linked = nullptr;
    bool m_writing = false;
};

} // namespace framework
