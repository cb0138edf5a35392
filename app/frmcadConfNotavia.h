#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDataSource.h"
#include "framework/forms/CmNavDBForm.h"

#include <QStringList>

class QLabel;
class QLineEdit;
class TCmCheckBox;
class TCmComboBox;
class TCmSpockEdit;
class TdmCommon;

namespace app {
class IbsCbsPadraoPage;
}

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
    TCmCheckBox* chkRotaNacional() const { return m_chkRotaNacional; }
    app::IbsCbsPadraoPage* pagPadroesIbsCbs() const { return m_pagPadroesIbsCbs; }
    TCmSpockEdit* edtParametros() const { return m_edtParametros; }
    QPushButton* bbtCertificado() const { return m_bbtCertificado; }
    TCmCheckBox* chkEnviarEmail() const { return m_chkEnviarEmail; }
    TCmSpockEdit* edtSmtpServidor() const { return m_edtSmtpServidor; }
    TCmSpockEdit* edtSmtpPorta() const { return m_edtSmtpPorta; }
    TCmSpockEdit* edtSmtpUsuario() const { return m_edtSmtpUsuario; }
    QLineEdit* edtSmtpSenha() const { return m_edtSmtpSenha; }
    TCmSpockEdit* edtSmtpRemetente() const { return m_edtSmtpRemetente; }
    TCmSpockEdit* edtSmtpCopia() const { return m_edtSmtpCopia; }
    TCmSpockEdit* edtSmtpCopiaOculta() const { return m_edtSmtpCopiaOculta; }
    QLineEdit* edtEmailTeste() const { return m_edtEmailTeste; }
    QPushButton* bbtTestarEmail() const { return m_bbtTestarEmail; }

    void OpenDataSets() override;
    void UpdateButtons() override;
    void MasterChanged() override;

    // The certificate window, given by the program (it reaches the engine's store).
    static void SetCertificateWindow(std::function<void(QWidget* parent)> window);

    // Sends the test message with the settings on the screen ("Chave=valor" lines) to a
    // recipient; answers whether the server accepted it and what it said. The library's
    // TestarEmail unless replaced.
    using MailTester = std::function<bool(const std::string& settings, const std::string& to, std::string& answer)>;
    static void SetMailTester(MailTester tester);

    // The settings on the screen as the test sends them.
    std::string MailSettingsText() const;
    // The test button: the server's own answer in a message box.
    void TestarEmail();

protected:
    void FormClose() override;

private:
    void ShowRegimeText();
    QWidget* BuildMailPage(QWidget* parent);
    // The SMTP password of the customer on the screen, in the user's key store.
    void LoadPassword();
    void SavePassword();

    TdmCommon& m_common;
    TCmDataSource m_dsClienteLkp;
    TCmDataSet m_CLIENTE {"CLIENTE"};
    TCmDataSource m_dsCliente;
    TCmSpockEdit* m_edtCnae;
    TCmComboBox* m_cbxRegime;
    QLabel* m_lblRegime;
    TCmCheckBox* m_chkOptante;
    TCmCheckBox* m_chkRotaNacional;
    app::IbsCbsPadraoPage* m_pagPadroesIbsCbs;
    TCmSpockEdit* m_edtParametros;
    QPushButton* m_bbtCertificado;
    TCmCheckBox* m_chkEnviarEmail = nullptr;
    TCmSpockEdit* m_edtSmtpServidor = nullptr;
    TCmSpockEdit* m_edtSmtpPorta = nullptr;
    TCmSpockEdit* m_edtSmtpUsuario = nullptr;
    QLineEdit* m_edtSmtpSenha = nullptr;
    TCmSpockEdit* m_edtSmtpRemetente = nullptr;
    TCmSpockEdit* m_edtSmtpCopia = nullptr;
    TCmSpockEdit* m_edtSmtpCopiaOculta = nullptr;
    QLineEdit* m_edtEmailTeste = nullptr;
    QPushButton* m_bbtTestarEmail = nullptr;
    int m_passwordOwner = 0;
};
