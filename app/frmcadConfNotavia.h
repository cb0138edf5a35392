#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDataSource.h"
#include "framework/forms/CmNavDBForm.h"

#include <QStringList>

class QLabel;
class TCmCheckBox;
class TCmComboBox;
class TCmSpockEdit;
class TdmCommon;

// The NFS-e settings of each issuer, kept in the customer's row: activity code, special
// taxation regime, Simples Nacional and the parameters string the batch builder applies.
// Customers are only chosen here, never created or deleted.
class TfrmcadConfNotavia : public TClsNavMasterDetailForm
{
    Q_OBJECT

public:
    TfrmcadConfNotavia(TdmCommon& common, QWidget* owner = nullptr);
    ~TfrmcadConfNotavia() override;
    const char* ClassName() const override { return "TfrmcadConfNotavia"; }

    // "00 - Nenhum" … "08 - Lucro Presumido": what the regime list offers.
    static const QStringList& Regimes();

    TCmDataSet& CLIENTE() { return m_CLIENTE; }
    TCmSpockEdit* edtCnae() const { return m_edtCnae; }
    TCmComboBox* cbxRegime() const { return m_cbxRegime; }
    QLabel* lblRegime() const { return m_lblRegime; }
    TCmCheckBox* chkOptante() const { return m_chkOptante; }
    TCmSpockEdit* edtParametros() const { return m_edtParametros; }
    QPushButton* bbtCertificado() const { return m_bbtCertificado; }

    void OpenDataSets() override;
    void UpdateButtons() override;

    // The certificate window, given by the program (it reaches the engine's store).
    static void SetCertificateWindow(std::function<void(QWidget* parent)> window);

protected:
    void FormClose() override;

private:
    void ShowRegimeText();

    TdmCommon& m_common;
    TCmDataSource m_dsClienteLkp;
    TCmDataSet m_CLIENTE {"CLIENTE"};
    TCmDataSource m_dsCliente;
    TCmSpockEdit* m_edtCnae;
    TCmComboBox* m_cbxRegime;
    QLabel* m_lblRegime;
    TCmCheckBox* m_chkOptante;
    TCmSpockEdit* m_edtParametros;
    QPushButton* m_bbtCertificado;
};
