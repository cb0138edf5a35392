/*
 * Shows a source's dataset as a read-only table and keeps the selected row and the current record
 * in step both ways. A watcher on the dataset moves the selection, and a row the user picks moves
 * the record through SetRecNo. m_following stops each direction from echoing the other. The grid
 * is disabled while the dataset edits or inserts. A title click rewrites the dataset's order and
 * reopens it on the same record.
 */
#include "framework/controls/CmDBGrid.h"

#include "framework/data/CmDataSource.h"
#include "framework/data/DataSetModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>

TCmDBGrid::TCmDBGrid(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TCmDBGrid::SortByColumn);
}

TCmDBGrid::~TCmDBGrid()
{
    // The link goes before the model it moves.
    m_scrollLink.reset();
}

TCmDataSet* TCmDBGrid::DataSet() const
{
    return m_DataSource ? m_DataSource->DataSet() : nullptr;
}

// The old watcher goes first so it cannot react during the swap. The old model is released with
// deleteLater only after the view already uses the new one.
void TCmDBGrid::SetDataSource(TCmDataSource* source)
{
    m_scrollLink.reset();
    m_DataSource = source;
    framework::DataSetModel* old = m_model;
    m_model = new framework::DataSetModel(DataSet(), this);
    setModel(m_model);
    if (old) {
        old->deleteLater();
    }
    // setModel gives the view a new selection model, so this connection is made again for each
    // source set.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RowChosen(current); });
    // The selection moves with the dataset's current record.
    m_scrollLink =
        std::make_unique<framework::DataSetWatcher>(DataSet(), [this](framework::DataSetWatcher::Event event) {
            if (event != framework::DataSetWatcher::Event::Gone) {
                FollowDataSet();
            }
        });
    FollowDataSet();
}

void TCmDBGrid::FollowDataSet()
{
    if (!m_model || m_following) {
        return;
    }
    m_following = true;
    const int row = m_model->CurrentRow();
    // A row outside 0 to rowCount-1 clears the selection instead.
    if (row >= 0 && row < m_model->rowCount()) {
        if (currentIndex().row() != row) {
            // Keeps the column the user was on. Column 0 is used when there is no current index,
            // whose column is -1.
            setCurrentIndex(m_model->index(row, std::max(currentIndex().column(), 0)));
        }
    } else {
        clearSelection();
    }
    // While a record is being edited the user cannot pick another one here.
    const TCmDataSet* dataSet = DataSet();
    setEnabled(!dataSet || dataSet->State() == TDataSetState::dsBrowse ||
               dataSet->State() == TDataSetState::dsInactive);
    m_following = false;
}

void TCmDBGrid::RowChosen(const QModelIndex& current)
{
    TCmDataSet* dataSet = DataSet();
    if (m_following || !dataSet || !dataSet->Active() || !current.isValid()) {
        return;
    }
    if (dataSet->State() != TDataSetState::dsBrowse) {
        FollowDataSet();
        return;
    }
    // Rows count from 0 and RecNo counts from 1, so row 4 selects record 5.
    if (dataSet->RecNo() != current.row() + 1) {
        dataSet->SetRecNo(current.row() + 1);
    }
}

void TCmDBGrid::SortByColumn(int column)
{
    TCmDataSet* dataSet = DataSet();
    const TField* field = m_model ? m_model->ColumnField(column) : nullptr;
    if (!dataSet || !field || field->Calculated()) {
        return;
    }
    const std::string origin = field->Origin().empty() ? field->FieldName() : field->Origin();
    // A second click on the same origin flips the order, and another column starts ascending.
    // Clicks on A, A, B give ASC, DESC, ASC.
    m_descending = origin == m_sortOrigin && !m_descending;
    m_sortOrigin = origin;
    dataSet->SetOrderByFields(origin + (m_descending ? " DESC" : " ASC"));
    if (dataSet->Active() && dataSet->State() == TDataSetState::dsBrowse) {
        // The reopen applies the new order, and the saved ID brings the current record back.
        const int id = dataSet->CurrentID();
        dataSet->Close();
        dataSet->Open();
        dataSet->LocateID(id);
    }
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}
