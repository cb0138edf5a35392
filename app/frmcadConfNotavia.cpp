/*
 * Edits the NFS-e settings kept in the selected customer's CLIENTE row, on three tabs: issue data,
 * mail to the taker, and IBS/CBS defaults per item. The common module's customer lookup is the
 * master, and m_CLIENTE is the detail that selects and updates only the NOTAVIA columns of the
 * lookup's current row, bound to the controls through m_dsCliente. The SMTP password is not stored
 * in the row. It is kept per customer in the user's key store, loaded when the master changes and
 * written when its editor finishes editing. The mail test and the certificate window go through
 * process-wide hooks that the program can set; without a tester, the test calls the transmission
 * library's export. The last customer shown is saved as a user parameter on close and located
 * again when the data sets open.
 */
#include "app/frmcadConfNotavia.h"

#include "app/IbsCbsPadraoPage.h"
#include "app/NotaviaLibrary.h"
#include "app/dtmCommon.h"
#include "framework/controls/CmCheckBox.h"
#include "framework/controls/CmComboBox.h"
#include "framework/controls/CmSpockEdit.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/forms/MessageBox.h"
#include "platform/KeyStore.h"
#include "platform/ProgramFolder.h"
#include "transmission/NotaviaNFSeExports.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Name of the user parameter that remembers the last customer shown, written by FormClose and read
// by OpenDataSets.
constexpr const char* kLastIssuer = "EMI_APELIDO";
// Shared by the select and refresh statements so that both read the same columns the update
// writes.
constexpr const char* kColumns =
    "ID, NOTAVIA_CNAE, NOTAVIA_REG_ESP, NOTAVIA_OPTANTE_SIMPLES, NOTAVIA_PARAMETROS, NOTAVIA_EMAIL_ENVIAR, "
    "NOTAVIA_SMTP_SERVIDOR, NOTAVIA_SMTP_PORTA, NOTAVIA_SMTP_USUARIO, NOTAVIA_SMTP_REMETENTE, NOTAVIA_SMTP_COPIA, "
    "NOTAVIA_SMTP_COPIA_OCULTA, NOTAVIA_ROTA_NACIONAL";

// Function-local static shared by every instance of the form; it stays empty until SetMailTester,
// which makes TestarEmail fall back to the library.
TfrmcadConfNotavia::MailTester& Tester()
{
    static TfrmcadConfNotavia::MailTester tester;
    return tester;
}

// Empty until SetCertificateWindow; while it is empty, the certificate button does nothing.
std::function<void(QWidget*)>& CertificateWindow()
{
    static std::function<void(QWidget*)> window;
    return window;
}

} // namespace

// Each entry starts with its two-digit code followed by " - ". The constructor stores the first
// two characters as the item value, and ShowRegimeText shows the part after the dash.
const QStringList& TfrmcadConfNotavia::Regimes()
{
    static const QStringList regimes = {
        u"00 - Nenhum"_s,
        u"01 - Microempresa Municipal"_s,
        u"02 - Estimativa"_s,
        u"03 - Sociedade de Profissionais"_s,
        u"04 - Cooperativa"_s,
        u"05 - Microempreendedor Individual (MEI)"_s,
        u"06 - Microempresário e Empresa Pequeno Porte, (ME EPP)"_s,
        u"07 - Lucro Real"_s,
        u"08 - Lucro Presumido"_s,
    };
    return regimes;
}

// The hook is read at click time, so replacing it also affects forms that are already open.
void TfrmcadConfNotavia::SetCertificateWindow(std::function<void(QWidget*)> window)
{
    CertificateWindow() = std::move(window);
}

TfrmcadConfNotavia::TfrmcadConfNotavia(TdmCommon& common, QWidget* owner)
    : TClsNavMasterDetailForm(owner)
    , m_common(common)
    , m_dsClienteLkp(&common.CLIENTE_LKP())
    , m_dsCliente(&m_CLIENTE)
{
    setObjectName(u"frmcadConfNotavia"_s);
    TCmDataSet& lookup = common.CLIENTE_LKP();
    // The detail runs on the lookup's database with its SQL globals.
    m_CLIENTE.SetDatabase(lookup.Database());
    m_CLIENTE.SetSQLGlobals(lookup.SQLGlobals());
    m_CLIENTE.SetTableName("CLIENTE");
    m_CLIENTE.SetSelectSQL(std::string("select ") + kColumns + " from CLIENTE where ID = :ID");
    m_CLIENTE.SetRefreshSQL(std::string("select ") + kColumns + " from CLIENTE where ID = :ID");
    // Only the NFS-e columns: the rest of the row belongs to the other programs of the family.
    m_CLIENTE.SetModifySQL("update CLIENTE set ID = :ID, NOTAVIA_CNAE = :NOTAVIA_CNAE, "
                           "NOTAVIA_REG_ESP = :NOTAVIA_REG_ESP, NOTAVIA_OPTANTE_SIMPLES = :NOTAVIA_OPTANTE_SIMPLES, "
                           "NOTAVIA_PARAMETROS = :NOTAVIA_PARAMETROS, NOTAVIA_EMAIL_ENVIAR = :NOTAVIA_EMAIL_ENVIAR, "
                           "NOTAVIA_SMTP_SERVIDOR = :NOTAVIA_SMTP_SERVIDOR, NOTAVIA_SMTP_PORTA = :NOTAVIA_SMTP_PORTA, "
                           "NOTAVIA_SMTP_USUARIO = :NOTAVIA_SMTP_USUARIO, NOTAVIA_SMTP_REMETENTE = "
                           ":NOTAVIA_SMTP_REMETENTE, NOTAVIA_SMTP_COPIA = :NOTAVIA_SMTP_COPIA, "
                           "NOTAVIA_SMTP_COPIA_OCULTA = :NOTAVIA_SMTP_COPIA_OCULTA, "
                           "NOTAVIA_ROTA_NACIONAL = :NOTAVIA_ROTA_NACIONAL where ID = :OLD_ID");
    // Links m_CLIENTE to the lookup data set; the destructor undoes this link.
    m_CLIENTE.SetDataSource(&lookup);

    auto* pages = new QTabWidget(ClientArea());
    auto* page = new QWidget(pages);
    pages->addTab(page, u"Dados Emissão Nota Fiscal"_s);
    auto* fields = new QFormLayout(page);
    m_edtCnae = new TCmSpockEdit(page);
    m_edtCnae->setObjectName(u"edtCnae"_s);
    auto* lblCnae = new QLabel(u"Cód. Atividade ( Receita Federal )"_s, page);
    fields->addRow(lblCnae, m_edtCnae);

    m_cbxRegime = new TCmComboBox(page);
    m_cbxRegime->setObjectName(u"cbxRegime"_s);
    for (const QString& regime : Regimes()) {
        // Example: "05 - Microempreendedor Individual (MEI)" stores "05", and that value is what
        // goes into NOTAVIA_REG_ESP through the binding below.
        m_cbxRegime->AddItem(regime, regime.left(2));
    }
    m_lblRegime = new QLabel(page);
    m_lblRegime->setObjectName(u"lblRegime"_s);
    auto* regimeRow = new QHBoxLayout;
    regimeRow->addWidget(m_cbxRegime);
    // Stretch factor 1 lets the regime description take the width the combo leaves.
    regimeRow->addWidget(m_lblRegime, 1);
    fields->addRow(new QLabel(u"Regime Especial"_s, page), regimeRow);

    m_chkOptante = new TCmCheckBox(u"Notavia Optante pelo Simples"_s, page);
    m_chkOptante->setObjectName(u"chkOptante"_s);
    // The flag is stored as "S" or "N" in the column.
    m_chkOptante->SetValueForTrue(u"S"_s);
    m_chkOptante->SetValueForFalse(u"N"_s);
    fields->addRow(QString(), m_chkOptante);

    // Off unless the issuer is bound to the national service whatever its city runs (MEI).
    m_chkRotaNacional = new TCmCheckBox(u"Emitir pelo serviço nacional (NFS-e Nacional) em qualquer cidade"_s, page);
    m_chkRotaNacional->setObjectName(u"chkRotaNacional"_s);
    m_chkRotaNacional->SetValueForTrue(u"S"_s);
    m_chkRotaNacional->SetValueForFalse(u"N"_s);
    fields->addRow(QString(), m_chkRotaNacional);

    m_edtParametros = new TCmSpockEdit(page);
    m_edtParametros->setObjectName(u"edtParametros"_s);
    m_edtParametros->setMaxLength(250);
    auto* lblParametros = new QLabel(u"Parametros"_s, page);
    fields->addRow(lblParametros, m_edtParametros);

    m_bbtCertificado = new QPushButton(u"Instalar certificado…"_s, page);
    m_bbtCertificado->setObjectName(u"bbtCertificado"_s);
    // Keeps the button from becoming a default button that Enter in a field would press.
    m_bbtCertificado->setAutoDefault(false);
    fields->addRow(QString(), m_bbtCertificado);
    connect(m_bbtCertificado, &QPushButton::clicked, this, [this] {
        if (CertificateWindow()) {
            CertificateWindow()(this);
        }
    });

    // BuildMailPage must run before the mail bindings further down, because it creates the
    // controls those lines use; the mail pointers start as nullptr.
    pages->addTab(BuildMailPage(pages), u"E-mail ao tomador"_s);
    m_pagPadroesIbsCbs = new app::IbsCbsPadraoPage(pages);
    pages->addTab(m_pagPadroesIbsCbs, u"IBS/CBS por item"_s);

    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);

    // Runs before any control below is bound to a field name of m_CLIENTE.
    m_CLIENTE.InitFields();
    for (auto [edit, field, label] : {std::tuple {m_edtCnae, u"NOTAVIA_CNAE"_s, lblCnae},
                                      std::tuple {m_edtParametros, u"NOTAVIA_PARAMETROS"_s, lblParametros}}) {
        edit->SetDataSource(&m_dsCliente);
        edit->SetDataField(field);
        edit->SetCaptionLabel(label);
    }
    m_cbxRegime->SetDataSource(&m_dsCliente);
    m_cbxRegime->SetDataField(u"NOTAVIA_REG_ESP"_s);
    m_chkOptante->SetDataSource(&m_dsCliente);
    m_chkOptante->SetDataField(u"NOTAVIA_OPTANTE_SIMPLES"_s);
    m_chkRotaNacional->SetDataSource(&m_dsCliente);
    m_chkRotaNacional->SetDataField(u"NOTAVIA_ROTA_NACIONAL"_s);
    // Also fires when the data binding changes the index, so the description follows the record as
    // well as the user's choice.
    connect(m_cbxRegime, &QComboBox::currentIndexChanged, this, [this] { ShowRegimeText(); });

    // The password editor is deliberately left unbound: its value lives in the key store, not in
    // the row.
    m_chkEnviarEmail->SetDataSource(&m_dsCliente);
    m_chkEnviarEmail->SetDataField(u"NOTAVIA_EMAIL_ENVIAR"_s);
    for (auto [edit, field] :
         {std::pair {m_edtSmtpServidor, u"NOTAVIA_SMTP_SERVIDOR"_s},
          std::pair {m_edtSmtpPorta, u"NOTAVIA_SMTP_PORTA"_s}, std::pair {m_edtSmtpUsuario, u"NOTAVIA_SMTP_USUARIO"_s},
          std::pair {m_edtSmtpRemetente, u"NOTAVIA_SMTP_REMETENTE"_s},
          std::pair {m_edtSmtpCopia, u"NOTAVIA_SMTP_COPIA"_s},
          std::pair {m_edtSmtpCopiaOculta, u"NOTAVIA_SMTP_COPIA_OCULTA"_s}}) {
        edit->SetDataSource(&m_dsCliente);
        edit->SetDataField(field);
    }

    // Edits go to the detail, while the customer is chosen through the lookup; the selector lists
    // these lookup columns.
    SetActiveDataSource(&m_dsCliente);
    SetMasterSource(&m_dsClienteLkp);
    SetSelectorFields(u"CODIGO;NOME;CNPJ_CPF;ENDERECO;NUMERO;COMPLEMENTO;BAIRRO;CIDADE;UF;CEP"_s);
    SetCaptionPrefix(QString());
    SetCaptions(u"Configuração Notavia"_s, u"Configuração Notavia"_s, true);
    setWindowTitle(u"Configuração Notavia"_s);
    resize(640, 320);
}

// Detaches the master, the active source and m_CLIENTE's link to the common lookup, which outlives
// the form, before the members are destroyed.
TfrmcadConfNotavia::~TfrmcadConfNotavia()
{
    SetMasterSource(nullptr);
    SetActiveDataSource(nullptr);
    m_CLIENTE.SetDataSource(nullptr);
}

void TfrmcadConfNotavia::SetMailTester(MailTester tester)
{
    Tester() = std::move(tester);
}

// Creates the mail tab and assigns its controls to the member pointers that the constructor binds
// afterwards.
QWidget* TfrmcadConfNotavia::BuildMailPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* fields = new QFormLayout(page);
    m_chkEnviarEmail = new TCmCheckBox(u"Enviar a NFS-e por e-mail ao tomador depois de emitida"_s, page);
    m_chkEnviarEmail->setObjectName(u"chkEnviarEmail"_s);
    m_chkEnviarEmail->SetValueForTrue(u"S"_s);
    m_chkEnviarEmail->SetValueForFalse(u"N"_s);
    fields->addRow(QString(), m_chkEnviarEmail);
    // Takes the member pointer by reference so that it fills the member itself, and links the
    // caption label to the edit.
    const auto addEdit = [&](TCmSpockEdit*& edit, const QString& name, const QString& caption, int length) {
        edit = new TCmSpockEdit(page);
        edit->setObjectName(name);
        edit->setMaxLength(length);
        auto* label = new QLabel(caption, page);
        edit->SetCaptionLabel(label);
        fields->addRow(label, edit);
    };
    addEdit(m_edtSmtpServidor, u"edtSmtpServidor"_s, u"Servidor SMTP"_s, 100);
    // A maximum length of 5 is enough for any TCP port number, up to 65535.
    addEdit(m_edtSmtpPorta, u"edtSmtpPorta"_s, u"Porta (587 se vazia; 465 para SSL)"_s, 5);
    addEdit(m_edtSmtpUsuario, u"edtSmtpUsuario"_s, u"Usuário (vazio: sem autenticação)"_s, 100);
    m_edtSmtpSenha = new QLineEdit(page);
    m_edtSmtpSenha->setObjectName(u"edtSmtpSenha"_s);
    m_edtSmtpSenha->setEchoMode(QLineEdit::Password);
    fields->addRow(new QLabel(u"Senha (guardada só para este usuário)"_s, page), m_edtSmtpSenha);
    // Saved on Enter or focus loss, independently of the record's save, so cancelling the record
    // does not undo a password already written.
    connect(m_edtSmtpSenha, &QLineEdit::editingFinished, this, [this] { SavePassword(); });
    addEdit(m_edtSmtpRemetente, u"edtSmtpRemetente"_s, u"Remetente"_s, 128);
    addEdit(m_edtSmtpCopia, u"edtSmtpCopia"_s, u"Cópia"_s, 250);
    addEdit(m_edtSmtpCopiaOculta, u"edtSmtpCopiaOculta"_s, u"Cópia oculta"_s, 250);

    m_edtEmailTeste = new QLineEdit(page);
    m_edtEmailTeste->setObjectName(u"edtEmailTeste"_s);
    m_bbtTestarEmail = new QPushButton(u"Enviar mensagem de teste"_s, page);
    m_bbtTestarEmail->setObjectName(u"bbtTestarEmail"_s);
    m_bbtTestarEmail->setAutoDefault(false);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(m_edtEmailTeste, 1);
    testRow->addWidget(m_bbtTestarEmail);
    fields->addRow(new QLabel(u"Destinatário do teste"_s, page), testRow);
    connect(m_bbtTestarEmail, &QPushButton::clicked, this, [this] { TestarEmail(); });
    return page;
}

// Called when the lookup's current customer changes. It loads that customer's password, then the
// IBS/CBS page for its ID, or for 0 when the lookup is closed or empty.
void TfrmcadConfNotavia::MasterChanged()
{
    LoadPassword();
    const TCmDataSet& lookup = m_common.CLIENTE_LKP();
    m_pagPadroesIbsCbs->SetModule(Module());
    m_pagPadroesIbsCbs->Carregar(lookup.Active() && !lookup.IsEmpty() ? lookup.CurrentID() : 0);
}

// Returns early when the customer has not changed, so repeated calls keep what the user typed. ID
// 0 clears the field. Otherwise the entry is keyed by the prefix plus the ID, e.g. customer 42
// gives the prefix followed by "42".
void TfrmcadConfNotavia::LoadPassword()
{
    const TCmDataSet& lookup = m_common.CLIENTE_LKP();
    const int id = lookup.Active() && !lookup.IsEmpty() ? lookup.CurrentID() : 0;
    if (id == m_passwordOwner) {
        return;
    }
    m_passwordOwner = id;
    m_edtSmtpSenha->setText(
        id == 0 ? QString()
                : QString::fromStdString(platform::KeyStore().ReadString(
                      transmission::kMailPasswordKey, transmission::kMailPasswordPrefix + std::to_string(id))));
}

void TfrmcadConfNotavia::SavePassword()
{
    // Without a customer (ID 0), nothing is written; an empty text is written as an empty
    // password.
    if (m_passwordOwner != 0) {
        platform::KeyStore().WriteString(transmission::kMailPasswordKey,
                                         transmission::kMailPasswordPrefix + std::to_string(m_passwordOwner),
                                         m_edtSmtpSenha->text().toStdString());
    }
}

// Builds one "Chave=valor" line per setting. Every value is trimmed except the password, which is
// sent exactly as typed; a port typed as " 587 " becomes "Porta=587\n".
std::string TfrmcadConfNotavia::MailSettingsText() const
{
    const auto line = [](const char* key, const QString& value) {
        return std::string(key) + "=" + value.trimmed().toStdString() + "\n";
    };
    return line("Servidor", m_edtSmtpServidor->text()) + line("Porta", m_edtSmtpPorta->text()) +
        line("Usuario", m_edtSmtpUsuario->text()) + "Senha=" + m_edtSmtpSenha->text().toStdString() + "\n" +
        line("Remetente", m_edtSmtpRemetente->text()) + line("Copia", m_edtSmtpCopia->text()) +
        line("CopiaOculta", m_edtSmtpCopiaOculta->text());
}

// Warns and stops when the recipient is empty. Otherwise it sends through the hook or the library
// and shows the answer as information if sent and as an error if not.
void TfrmcadConfNotavia::TestarEmail()
{
    const std::string to = m_edtEmailTeste->text().trimmed().toStdString();
    if (to.empty()) {
        framework::MessageBox::Warning(this, u"Informe o destinatário da mensagem de teste."_s, u"Atenção!"_s);
        return;
    }
    std::string answer;
    bool sent = false;
    try {
        if (Tester()) {
            sent = Tester()(MailSettingsText(), to, answer);
        } else {
            const TClsDBDataModule* module = Module();
            // Loads the library from the module's program folder, or from the platform's when the
            // form has no module.
            app::NotaviaLibrary library(module ? module->ProgramFolder() : platform::ProgramFolder());
            const auto testar = library.Export<transmission::TestarEmailFunction>(transmission::kTestarEmail);
            // The library writes its answer into this zero-filled 2048-byte buffer. A nonzero
            // return means sent, and the answer is read up to the first zero byte.
            std::string buffer(2048, '\0');
            sent =
                testar(MailSettingsText().c_str(), to.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())) != 0;
            answer = buffer.c_str();
        }
    } catch (const std::exception& error) {
        // A failure to load the library or any other thrown error becomes the answer, with `sent`
        // still false, so it is shown in an error box.
        answer = error.what();
    }
    if (sent) {
        framework::MessageBox::Information(this, QString::fromStdString(answer), u"E-mail"_s);
    } else {
        framework::MessageBox::Error(this, QString::fromStdString(answer), u"E-mail"_s);
    }
}

// Example: "07 - Lucro Real" has " - " at index 2, so the label shows mid(5), "Lucro Real"; a text
// without " - " clears the label.
void TfrmcadConfNotavia::ShowRegimeText()
{
    const QString text = m_cbxRegime->currentText();
    const qsizetype dash = text.indexOf(u" - "_s);
    m_lblRegime->setText(dash < 0 ? QString() : text.mid(dash + 3));
}

void TfrmcadConfNotavia::UpdateButtons()
{
    // The base class decides the buttons' state first, so the hiding is repeated on every update.
    TClsNavMasterDetailForm::UpdateButtons();
    // Settings of existing customers only: no insert, delete or stepping through records.
    for (QPushButton* button : {bbtNovo(), bbtExcluir(), bbtPrimeiro(), bbtAnterior(), bbtProximo(), bbtUltimo()}) {
        button->hide();
    }
}

// After the base class opens the data sets, it reads the last customer stored for this user and
// module ID. When that value is empty or not a number, `ok` stays false and the lookup stays where
// the base class left it; a located ID is applied as the master.
void TfrmcadConfNotavia::OpenDataSets()
{
    TClsNavMasterDetailForm::OpenDataSets();
    TClsDBDataModule* module = Module();
    TCmDataSet& lookup = m_common.CLIENTE_LKP();
    if (!module || !lookup.Active()) {
        return;
    }
    const std::string stored = module->GetUserParam(kLastIssuer, module->CmSQLGlobals().Usuario(),
                                                    std::to_string(module->CmSQLGlobals().ModuloID()));
    bool ok = false;
    const int id = QString::fromStdString(stored).trimmed().toInt(&ok);
    if (ok && lookup.Locate("ID", {framework::SqlValue::Integer(id)})) {
        ApplyMaster();
    }
}

// Saves the current customer before the base class closes the form; this is skipped when there is
// no module or the lookup is closed or empty.
void TfrmcadConfNotavia::FormClose()
{
    TClsDBDataModule* module = Module();
    TCmDataSet& lookup = m_common.CLIENTE_LKP();
    if (module && lookup.Active() && !lookup.IsEmpty()) {
        (void)module->SetUserParam(kLastIssuer, std::to_string(lookup.CurrentID()),
                                   std::to_string(module->CmSQLGlobals().ModuloID()), module->CmSQLGlobals().Usuario());
    }
    TClsNavMasterDetailForm::FormClose();
}
