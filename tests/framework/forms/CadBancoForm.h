#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDataSource.h"
#include "framework/forms/CmNavDBForm.h"

class TCmDBGrid;
class TCmSpockEdit;

namespace tests {

// A data-editing window over the family's bank table, as an application window is written: its
// dataset, its fields, its captions and its checks; the framework does the rest.
class TfrmCadBanco : public TClsNavDBForm
{
    Q_OBJECT

public:
    explicit TfrmCadBanco(QWidget* owner = nullptr);
    ~TfrmCadBanco() override;

    TCmDataSet& qryBanco() { return m_qryBanco; }
    TCmSpockEdit* edtBanco() const { return m_edtBanco; }
    TCmSpockEdit* edtNome() const { return m_edtNome; }
    TCmDBGrid* grdBanco() const { return m_grdBanco; }

private:
    TCmDataSet m_qryBanco;
    TCmDataSource m_dsBanco;
    TCmSpockEdit* m_edtBanco;
    TCmSpockEdit* m_edtNome;
    TCmDBGrid* m_grdBanco;
};

} // namespace tests
