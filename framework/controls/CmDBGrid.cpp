#include "framework/controls/CmDBGrid.h"

#include "framework/data/CmDataSource.h"
#include "framework/data/DataSetModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>

// Moves the grid's selection with the dataset's current record.
class TCmDBGrid::ScrollLink : public TCmDataLink
{
public:
    ScrollLink(TCmDBGrid& grid, TCmDataSet* dataSet)
        : m_grid(grid)
        , m_dataSet(dataSet)
    {
        if (m_dataSet) {
            m_dataSet->AddDataLink(this);
        }
    }
    ~ScrollLink() override
    {
        if (m_dataSet) {
            m_dataSet->RemoveDataLink(this);
        }
    }
    ScrollLink(const ScrollLink&) = delete;
    ScrollLink& operator=(const ScrollLink&) = delete;

    void DataSetChanged() override { m_grid.FollowDataSet(); }
    void DataSetScrolled() override { m_grid.FollowDataSet(); }
    void StateChanged() override { m_grid.FollowDataSet(); }
    void DataSetGone() override { m_dataSet = nullptr; }

private:
    TCmDBGrid& m_grid;
    TCmDataSet* m_dataSet;
};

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
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RowChosen(current); });
    m_scrollLink = std::make_unique<ScrollLink>(*this, DataSet());
    FollowDataSet();
}

void TCmDBGrid::FollowDataSet()
{
    if (!m_model || m_following) {
        return;
    }
    m_following = true;
    const int row = m_model->CurrentRow();
    if (row >= 0 && row < m_model->rowCount()) {
        if (currentIndex().row() != row) {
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
    m_descending = origin == m_sortOrigin && !m_descending;
    m_sortOrigin = origin;
    dataSet->SetOrderByFields(origin + (m_descending ? " DESC" : " ASC"));
    if (dataSet->Active() && dataSet->State() == TDataSetState::dsBrowse) {
        const int id = dataSet->CurrentID();
        dataSet->Close();
        dataSet->Open();
        dataSet->LocateID(id);
    }
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}
