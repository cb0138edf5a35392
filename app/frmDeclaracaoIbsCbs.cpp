/*
 * Shows and edits the IBS/CBS declaration kept in the columns of one NFSE_RPS row. The constructor
 * reads the row's emission date, service item and declaration columns in a short transaction of
 * its own, loads the code tables, and builds one pick list or text box per field. It walks the
 * fields by index, in step with app::CamposIbsCbs() and kTabelas. Gravar reads the widgets back
 * through Valor and has the tables check a non-empty declaration against the emission date. It
 * then writes every column and a user log entry in one transaction.
 */
#include "app/frmDeclaracaoIbsCbs.h"

#include "app/IbsCbsDeclaracao.h"
#include "app/IbsCbsPadraoPage.h"
#include "engine/config/TaxReformTables.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/TextRules.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The table each field is picked from; the NBS and the recipient are typed.
constexpr const char* kTabelas[13] = {"finNFSe",    "indFinal",  "cIndOp", "tpOper", "tpEnteGov", "indDest", "CST",
                                      "cClassTrib", "cCredPres", nullptr,  nullptr,  nullptr,     nullptr};

// Joins the declaration's column names with ", " in the order of app::CamposIbsCbs(); for example
// columns A, B and C give "A, B, C".
std::string Colunas()
{
    std::string columns;
    for (const app::CampoIbsCbs& campo : app::CamposIbsCbs()) {
        columns += std::string(columns.empty() ? "" : ", ") + campo.Coluna;
    }
    return columns;
}

} // namespace

TfrmDeclaracaoIbsCbs::TfrmDeclaracaoIbsCbs(TClsDBDataModule& module, int idRps, bool editavel, QWidget* parent)
    : QDialog(parent)
    , m_module(module)
    , m_idRps(idRps)
{
    setObjectName(u"frmDeclaracaoIbsCbs"_s);
    setWindowTitle(u"Declaração IBS/CBS do RPS"_s);
    app::ValoresIbsCbs valores;
    std::string itemServico;
    {
        TCmTransaction transaction("DeclaracaoIbsCbs");
        transaction.SetParams(framework::DefaultTransactionParams());
        transaction.SetDefaultDatabase(&module.dbMain());
        TCmIBSQL sql(&module.dbMain(), &transaction);
        transaction.StartTransaction();
        sql.SetSQL("select RPS_DATAEMISSAO, RPS_CODIGOITEMLISTASERVICO, " + Colunas() +
                   " from NFSE_RPS where ID = :ID");
        sql.SetParam("ID", framework::SqlValue::Integer(idRps));
        sql.ExecQuery();
        // A missing row leaves every value and the competence empty, and the dialog still opens.
        if (!sql.Eof()) {
            // The competence is the first ten characters of the emission date, its date part; the
            // pick lists and the check in Gravar are given it.
            m_competencia = sql.FieldByName("RPS_DATAEMISSAO").AsString().substr(0, 10);
            itemServico = platform::Trim(sql.FieldByName("RPS_CODIGOITEMLISTASERVICO").AsString());
            valores = app::LerValoresIbsCbs(
                [&](const app::CampoIbsCbs& campo) { return sql.FieldByName(campo.Coluna).AsString(); });
        }
        sql.Close();
        transaction.Commit();
    }
    // A failure to load the tables does not stop the dialog: its message is kept for Gravar, and
    // the pick lists are given a null table pointer.
    try {
        m_tabelas = std::make_unique<engine::TaxReformTables>(app::CarregarTabelasIbsCbs(module.ProgramFolder()));
    } catch (const std::exception& e) {
        m_erroTabelas = e.what();
    }

    auto* fields = new QFormLayout;
    // m_campos, kTabelas and app::CamposIbsCbs() are read with the same index, so all three must
    // list the fields in the same order; a null table name gives a text box holding the stored
    // value.
    for (size_t i = 0; i < m_campos.size(); ++i) {
        if (kTabelas[i]) {
            m_campos[i] =
                app::ListaDeCodigos(this, m_tabelas.get(), kTabelas[i], m_competencia, valores[i], itemServico);
        } else {
            m_campos[i] = new QLineEdit(QString::fromStdString(valores[i]), this);
        }
        m_campos[i]->setObjectName(QString::fromUtf8(app::CamposIbsCbs()[i].Chave));
        m_campos[i]->setEnabled(editavel);
        fields->addRow(new QLabel(QString::fromUtf8(app::CamposIbsCbs()[i].Chave), this), m_campos[i]);
    }
    auto* buttons = new QDialogButtonBox(this);
    m_gravar = buttons->addButton(u"&Gravar"_s, QDialogButtonBox::AcceptRole);
    m_gravar->setObjectName(u"bbtGravar"_s);
    m_gravar->setEnabled(editavel);
    buttons->addButton(u"&Fechar"_s, QDialogButtonBox::RejectRole);
    // Only a stored declaration closes the dialog; a refusal or a database error leaves it open
    // with what the user typed.
    connect(m_gravar, &QPushButton::clicked, this, [this] {
        if (Gravar()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    if (!editavel) {
        layout->addWidget(new QLabel(u"O RPS já foi enviado: a declaração não pode mais ser alterada."_s, this));
    }
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

TfrmDeclaracaoIbsCbs::~TfrmDeclaracaoIbsCbs() = default;

QComboBox* TfrmDeclaracaoIbsCbs::Lista(size_t campo) const
{
    // qobject_cast gives null when the field is a text box, which is how Valor tells the two kinds
    // apart; at() throws for an index past the 13 fields.
    return qobject_cast<QComboBox*>(m_campos.at(campo));
}

QLineEdit* TfrmDeclaracaoIbsCbs::Texto(size_t campo) const
{
    return qobject_cast<QLineEdit*>(m_campos.at(campo));
}

std::string TfrmDeclaracaoIbsCbs::Valor(size_t campo) const
{
    if (const QComboBox* lista = Lista(campo)) {
        return app::CodigoEscolhido(lista);
    }
    // A text box's value is trimmed, so blanks alone count as empty.
    return std::string(platform::Trim(Texto(campo)->text().toStdString()));
}

bool TfrmDeclaracaoIbsCbs::Gravar()
{
    // The field's index is its distance from the start of app::CamposIbsCbs(), which holds only
    // when LerValoresIbsCbs passes references to the entries of that array.
    const app::ValoresIbsCbs valores = app::LerValoresIbsCbs(
        [&](const app::CampoIbsCbs& campo) { return Valor(static_cast<size_t>(&campo - app::CamposIbsCbs().data())); });
    std::string recusa;
    // An all-empty declaration is stored without a check, which is how one is cleared; anything
    // else is refused when the tables did not load, with their load error as the reason.
    if (!app::DeclaracaoVazia(valores)) {
        recusa = m_tabelas ? m_tabelas->Refusal(app::ParaDeclaracao(valores), m_competencia)
                           : "IBS/CBS não verificado: " + m_erroTabelas;
    }
    if (!recusa.empty()) {
        framework::MessageBox::Warning(this, QString::fromStdString(recusa), u"Declaração IBS/CBS"_s);
        return false;
    }
    TCmTransaction transaction("DeclaracaoIbsCbs");
    transaction.SetParams(framework::DefaultTransactionParams());
    transaction.SetDefaultDatabase(&m_module.dbMain());
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    transaction.StartTransaction();
    try {
        std::string sets;
        std::string resumo;
        // Every column is written, the empty ones too, so a cleared field is stored as empty text;
        // the log summary lists only the filled ones, each as " key=value;".
        for (size_t i = 0; i < valores.size(); ++i) {
            const std::string coluna = app::CamposIbsCbs()[i].Coluna;
            sets += (sets.empty() ? "" : ", ") + coluna + " = :" + coluna;
            if (!valores[i].empty()) {
                resumo += " " + std::string(app::CamposIbsCbs()[i].Chave) + "=" + valores[i] + ";";
            }
        }
        sql.SetSQL("update NFSE_RPS set " + sets + " where ID = :ID");
        for (size_t i = 0; i < valores.size(); ++i) {
            sql.SetParam(app::CamposIbsCbs()[i].Coluna, framework::SqlValue::Text(valores[i]));
        }
        sql.SetParam("ID", framework::SqlValue::Integer(m_idRps));
        sql.ExecQuery();
        sql.Close();
        // The log entry shares the update's transaction, so both are kept or both are rolled back.
        m_module.WriteUserLog(&transaction, "Gerenciamento RPS", m_idRps, "Declaração IBS/CBS alterada:" + resumo,
                              "frmGerenciadorRPS");
        transaction.Commit();
    } catch (const std::exception& e) {
        sql.Close();
        transaction.Rollback();
        framework::MessageBox::Error(this, QString::fromStdString(e.what()), u"Declaração IBS/CBS"_s);
        return false;
    }
    return true;
}
