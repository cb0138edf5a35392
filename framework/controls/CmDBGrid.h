#pragma once

#include "framework/controls/FieldDataLink.h"

#include <QTableView>

#include <memory>
#include <string>

class TCmDataSet;
class TCmDataSource;

namespace framework {
class DataSetModel;
}

// A read-only grid over a source's dataset: one row per record, the selected row is the current
// record. A click on a column title sorts the dataset by that column, ascending and descending in
// turn, and comes back to the record that was current.
class TCmDBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TCmDBGrid(QWidget* parent = nullptr);
    ~TCmDBGrid() override;

    TCmDataSource* DataSource() const { return m_DataSource; }
    void SetDataSource(TCmDataSource* source);
    TCmDataSet* DataSet() const;
    framework::DataSetModel* Model() const { return m_model; }

    // Sorts by the field of a column, as a click on its title does.
    void SortByColumn(int column);

private:
    void FollowDataSet();
    void RowChosen(const QModelIndex& current);

    TCmDataSource* m_DataSource = nullptr;
    framework::DataSetModel* m_model = nullptr;
    std::unique_ptr<framework::DataSetWatcher> m_scrollLink;
    std::string m_sortOrigin;
    bool m_descending = false;
    bool m_following = false;
};
