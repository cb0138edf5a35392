#include "app/frmcadConfNotavia.h"

#include "app/dtmCommon.h"
#include "framework/controls/CmCheckBox.h"
#include "framework/controls/CmComboBox.h"
#include "framework/controls/CmSpockEdit.h"
#include "framework/data/CmDBDataModule.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr const char* kLastIssuer = "EMI_APELIDO";

std::function<void(QWidget*)>& CertificateWindow()
{
    static std::function<void(QWidget*)> window;
    return window;
}

} // namespace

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
    m_CLIENTE.SetDatabase(lookup.Database());
    m_CLIENTE.SetSQLGlobals(lookup.SQLGlobals());
    m_CLIENTE.SetTableName("CLIENTE");
    m_CLIENTE.SetSelectSQL("select ID, NOTAVIA_CNAE, NOTAVIA_REG_ESP, NOTAVIA_OPTANTE_SIMPLES, NOTAVIA_PARAMETROS "
                           "from CLIENTE where ID = :ID");
    m_CLIENTE.SetRefreshSQL("select ID, NOTAVIA_CNAE, NOTAVIA_REG_ESP, NOTAVIA_OPTANTE_SIMPLES, NOTAVIA_PARAMETROS "
                            "from CLIENTE where ID = :ID");
    // Only the NFS-e columns: the rest of the row belongs to the other programs of the family.
    m_CLIENTE.SetModifySQL("update CLIENTE set ID = :ID, NOTAVIA_CNAE = :NOTAVIA_CNAE, "
                           "NOTAVIA_REG_ESP = :NOTAVIA_REG_ESP, NOTAVIA_OPTANTE_SIMPLES = :NOTAVIA_OPTANTE_SIMPLES, "
                           "NOTAVIA_PARAMETROS = :NOTAVIA_PARAMETROS where ID = :OLD_ID");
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
        m_cbxRegime->AddItem(regime, regime.left(2));
    }
    m_lblRegime = new QLabel(page);
    m_lblRegime->setObjectName(u"lblRegime"_s);
    auto* regimeRow = new QHBoxLayout;
    regimeRow->addWidget(m_cbxRegime);
    regimeRow->addWidget(m_lblRegime, 1);
    fields->addRow(new QLabel(u"Regime Especial"_s, page), regimeRow);

    m_chkOptante = new TCmCheckBox(u"Notavia Optante pelo Simples"_s, page);
    m_chkOptante->setObjectName(u"chkOptante"_s);
    m_chkOptante->SetValueForTrue(u"S"_s);
    m_chkOptante->SetValueForFalse(u"N"_s);
    fields->addRow(QString(), m_chkOptante);

    m_edtParametros = new TCmSpockEdit(page);
    m_edtParametros->setObjectName(u"edtParametros"_s);
    m_edtParametros->setMaxLength(250);
    auto* lblParametros = new QLabel(u"Parametros"_s, page);
    fields->addRow(lblParametros, m_edtParametros);

    m_bbtCertificado = new QPushButton(u"Instalar certificado…"_s, page);
    m_bbtCertificado->setObjectName(u"bbtCertificado"_s);
    m_bbtCertificado->setAutoDefault(false);
    fields->addRow(QString(), m_bbtCertificado);
    connect(m_bbtCertificado, &QPushButton::clicked, this, [this] {
        if (CertificateWindow()) {
            CertificateWindow()(this);
        }
    });

    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);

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
    connect(m_cbxRegime, &QComboBox::currentIndexChanged, this, [this] { ShowRegimeText(); });

    SetActiveDataSource(&m_dsCliente);
    SetMasterSource(&m_dsClienteLkp);
    SetSelectorFields(u"CODIGO;NOME;CNPJ_CPF;ENDERECO;NUMERO;COMPLEMENTO;BAIRRO;CIDADE;UF;CEP"_s);
    SetCaptionPrefix(QString());
    SetCaptions(u"Configuração Notavia"_s, u"Configuração Notavia"_s, true);
    setWindowTitle(u"Configuração Notavia"_s);
    resize(640, 320);
}

TfrmcadConfNotavia::~TfrmcadConfNotavia()
{
    SetMasterSource(nullptr);
    SetActiveDataSource(nullptr);
    m_CLIENTE.SetDataSource(nullptr);
}

void TfrmcadConfNotavia::ShowRegimeText()
{
    const QString text = m_cbxRegime->currentText();
    const qsizetype dash = text.indexOf(u" - "_s);
    m_lblRegime->setText(dash < 0 ? QString() : text.mid(dash + 3));
}

void TfrmcadConfNotavia::UpdateButtons()
{
    TClsNavMasterDetailForm::UpdateButtons();
    // Settings of existing customers only: no insert, delete or stepping through records.
    for (QPushButton* button : {bbtNovo(), bbtExcluir(), bbtPrimeiro(), bbtAnterior(), bbtProximo(), bbtUltimo()}) {
        button->hide();
    }
}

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
