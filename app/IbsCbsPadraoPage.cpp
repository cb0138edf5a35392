/*
 * Edits the issuer's per-service-item IBS/CBS defaults in a five-column grid, one row per item,
 * with pick lists for cIndOp, CST and cClassTrib drawn from the installed reform tables. SetModule
 * must come before Carregar, which remembers the customer, enables the page only for a positive id
 * with a module, and fills the grid from NOTAVIA_IBSCBS_PADRAO. The tables are loaded lazily,
 * once, by Tabelas(), and a load error is kept for Recusa to report. Gravar validates every row
 * through Recusa, then replaces all of the customer's rows inside one transaction and writes a
 * user-log summary.
 */
#include "app/IbsCbsPadraoPage.h"

#include "app/IbsCbsDeclaracao.h"
#include "engine/config/TaxReformTables.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace app {
namespace {

// Screen and form names passed to WriteUserLog when the defaults are saved.
constexpr const char* kTela = "Configuração Notavia";
constexpr const char* kFormName = "frmcadConfNotavia";

// The table each picked column offers.
const char* TabelaDaColuna(int column)
{
    // The NBS and item columns return nullptr, so IncluirLinha gives them plain text cells instead
    // of pick lists.
    switch (column) {
    case IbsCbsPadraoPage::CIndOp:
        return "cIndOp";
    case IbsCbsPadraoPage::Cst:
        return "CST";
    case IbsCbsPadraoPage::CClassTrib:
        return "cClassTrib";
    default:
        return nullptr;
    }
}

std::string Hoje()
{
    // ISO form (YYYY-MM-DD) of today's date. It is the date the tables are asked which codes are
    // valid, both when filling the lists and when checking them in Recusa.
    return QDate::currentDate().toString(Qt::ISODate).toStdString();
}

} // namespace

QComboBox* ListaDeCodigos(QWidget* parent, const engine::TaxReformTables* tabelas, const std::string& tabela,
                          const std::string& data, const std::string& valor, const std::string& itemServico)
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    // The blank first entry lets a default be left empty, and CodigoEscolhido reads it back as an
    // empty code.
    combo->addItem(QString(), QString());
    if (tabelas) {
        const std::vector<engine::TaxCode> codes = tabelas->Codes(tabela, data);
        // Suggestions are looked up only for cClassTrib and cIndOp. A suggested code not valid at
        // `data` is skipped, so a suggestion never adds a code the full list lacks.
        const bool correlated = tabela == "cClassTrib" || tabela == "cIndOp";
        if (correlated && !itemServico.empty()) {
            for (const engine::TaxCode& suggested : tabelas->Suggestions(itemServico, tabela)) {
                const auto allowed = std::find_if(codes.begin(), codes.end(), [&](const engine::TaxCode& code) {
                    return code.Code == suggested.Code;
                });
                if (allowed != codes.end()) {
                    combo->addItem(QString::fromStdString(allowed->Code + " - " + allowed->Description +
                                                          " (sugerido para o item " + itemServico + ")"),
                                   QString::fromStdString(allowed->Code));
                }
            }
        }
        // The full list always follows, so a suggested code appears twice: once marked and once
        // plain.
        for (const engine::TaxCode& code : codes) {
            combo->addItem(QString::fromStdString(code.Code + " - " + code.Description),
                           QString::fromStdString(code.Code));
        }
    }
    // findData returns the first match, so a suggested code selects its marked entry. A value not
    // in the list is kept as edit text, so it reaches Recusa and is refused there instead of
    // disappearing.
    const int found = combo->findData(QString::fromStdString(valor));
    if (found >= 0) {
        combo->setCurrentIndex(found);
    } else {
        combo->setEditText(QString::fromStdString(valor));
    }
    return combo;
}

std::string CodigoEscolhido(const QComboBox* lista)
{
    const QString text = lista->currentText();
    // The text matches the current item only when the user picked an entry unchanged; then the
    // code stored as item data is returned.
    if (lista->currentIndex() >= 0 && text == lista->itemText(lista->currentIndex())) {
        return lista->currentData().toString().toStdString();
    }
    // Typed text keeps only what comes before " - ". For example, "101 - x" gives "101". Text with
    // no " - " makes indexOf return -1, and left(-1) returns the whole string, so "  101 " gives
    // "101".
    return std::string(platform::Trim(text.left(text.indexOf(u" - "_s)).toStdString()));
}

IbsCbsPadraoPage::IbsCbsPadraoPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"IbsCbsPadraoPage"_s);
    m_grid = new QTableWidget(0, 5, this);
    m_grid->setObjectName(u"grdPadroes"_s);
    m_grid->setHorizontalHeaderLabels(
        {u"Item da lista de serviços (* = todos)"_s, u"cIndOp"_s, u"CST"_s, u"cClassTrib"_s, u"NBS"_s});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_incluir = new QPushButton(u"Incluir item"_s, this);
    m_incluir->setObjectName(u"bbtIncluirPadrao"_s);
    m_excluir = new QPushButton(u"Excluir item"_s, this);
    m_excluir->setObjectName(u"bbtExcluirPadrao"_s);
    m_gravar = new QPushButton(u"Gravar padrões"_s, this);
    m_gravar->setObjectName(u"bbtGravarPadroes"_s);
    for (QPushButton* button : {m_incluir, m_excluir, m_gravar}) {
        // Keeps these buttons from acting as auto-default buttons, which would respond to Enter
        // when the page sits in a dialog.
        button->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_incluir);
    buttons->addWidget(m_excluir);
    buttons->addStretch(1);
    buttons->addWidget(m_gravar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);
    connect(m_incluir, &QPushButton::clicked, this, [this] { IncluirLinha({}); });
    connect(m_excluir, &QPushButton::clicked, this, [this] {
        if (m_grid->currentRow() >= 0) {
            m_grid->removeRow(m_grid->currentRow());
        }
    });
    connect(m_gravar, &QPushButton::clicked, this, [this] { Gravar(); });
    // Stays disabled until Carregar receives a valid customer and a module.
    setEnabled(false);
}

IbsCbsPadraoPage::~IbsCbsPadraoPage() = default;

void IbsCbsPadraoPage::SetModule(TClsDBDataModule* module)
{
    m_module = module;
}

const engine::TaxReformTables* IbsCbsPadraoPage::Tabelas()
{
    // Runs at most one load attempt. Once m_erroTabelas is set, no retry happens, and the method
    // returns null. It also returns null while no module is set.
    if (!m_tabelas && m_erroTabelas.empty() && m_module) {
        try {
            m_tabelas = std::make_unique<engine::TaxReformTables>(CarregarTabelasIbsCbs(m_module->ProgramFolder()));
        } catch (const std::exception& e) {
            m_erroTabelas = e.what();
        }
    }
    return m_tabelas.get();
}

void IbsCbsPadraoPage::IncluirLinha(const std::vector<std::string>& valores)
{
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    const auto valor = [&](int column) {
        // Rows with fewer values than columns get empty cells, so IncluirLinha({}) from the
        // Incluir button builds a blank row.
        return QString::fromStdString(static_cast<size_t>(column) < valores.size() ? valores[column] : std::string());
    };
    // Tables are fetched before the loop, so a null result (no module, or a failed load) turns
    // every pick list into a plain editable box.
    const engine::TaxReformTables* tabelas = Tabelas();
    for (int column = 0; column < m_grid->columnCount(); ++column) {
        const char* tabela = TabelaDaColuna(column);
        if (!tabela) {
            m_grid->setItem(row, column, new QTableWidgetItem(valor(column)));
            continue;
        }
        auto* combo = ListaDeCodigos(m_grid, tabelas, tabela, Hoje(), valor(column).toStdString());
        m_grid->setCellWidget(row, column, combo);
    }
}

std::string IbsCbsPadraoPage::Texto(int row, int column) const
{
    // Code columns hold combo widgets, not items, so their value comes from CodigoEscolhido. Other
    // cells return their text trimmed, or empty when no item was ever set.
    if (const auto* combo = qobject_cast<QComboBox*>(m_grid->cellWidget(row, column))) {
        return CodigoEscolhido(combo);
    }
    const QTableWidgetItem* item = m_grid->item(row, column);
    return item ? std::string(platform::Trim(item->text().toStdString())) : std::string();
}

void IbsCbsPadraoPage::Carregar(int clienteId)
{
    m_clienteId = clienteId;
    // Clears the grid even when the page is then disabled, so no earlier customer's rows remain
    // visible.
    m_grid->setRowCount(0);
    setEnabled(clienteId > 0 && m_module);
    if (!isEnabled()) {
        return;
    }
    TCmTransaction transaction("IbsCbsPadrao");
    transaction.SetParams(framework::DefaultTransactionParams());
    transaction.SetDefaultDatabase(&m_module->dbMain());
    TCmIBSQL sql(&m_module->dbMain(), &transaction);
    transaction.StartTransaction();
    sql.SetSQL("select ITEM_SERVICO, CINDOP, CST, CCLASSTRIB, CODIGO_NBS from NOTAVIA_IBSCBS_PADRAO "
               "where CLIENTE_ID = :ID order by ITEM_SERVICO");
    sql.SetParam("ID", framework::SqlValue::Integer(clienteId));
    std::vector<std::vector<std::string>> rows;
    // Rows are collected and the transaction committed before any grid row is built. Widget
    // creation and the table load then happen outside the transaction.
    for (sql.ExecQuery(); !sql.Eof(); sql.Next()) {
        std::vector<std::string> row;
        for (const char* column : {"ITEM_SERVICO", "CINDOP", "CST", "CCLASSTRIB", "CODIGO_NBS"}) {
            row.emplace_back(platform::Trim(sql.FieldByName(column).AsString()));
        }
        rows.push_back(std::move(row));
    }
    sql.Close();
    transaction.Commit();
    for (const auto& row : rows) {
        IncluirLinha(row);
    }
}

std::string IbsCbsPadraoPage::Recusa() const
{
    std::set<std::string> itens;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        const std::string linha = "Linha " + std::to_string(row + 1) + ": ";
        const std::string item = Texto(row, Item);
        // "*" is kept literally. Other items are normalised, so "1.07" and "01.07" produce the
        // same key and are reported as duplicates. An item that normalises to empty is refused.
        const std::string chave = item == "*" ? item : ChaveItemServico(item);
        if (chave.empty()) {
            return linha + "informe o item da lista de serviços (ou * para todos).";
        }
        if (!itens.insert(chave).second) {
            return linha + "o item " + item + " aparece mais de uma vez.";
        }
        for (const int column : {CIndOp, Cst, CClassTrib}) {
            const std::string code = Texto(row, column);
            if (code.empty()) {
                continue;
            }
            // This relies on Gravar having called Tabelas() first. Recusa is const and cannot load
            // the tables, so m_tabelas is null here only after a failed load, and m_erroTabelas
            // then holds the reason.
            if (!m_tabelas) {
                return "As tabelas da reforma tributária não foram carregadas: " + m_erroTabelas;
            }
            bool listed = false;
            // A code is valid only if it is listed for today's date. The version in the message
            // names the table that refused it.
            for (const engine::TaxCode& allowed : m_tabelas->Codes(TabelaDaColuna(column), Hoje())) {
                listed = listed || allowed.Code == code;
            }
            if (!listed) {
                return linha + TabelaDaColuna(column) + " " + code + " não é válido para a NFS-e hoje (tabela " +
                    m_tabelas->Version(TabelaDaColuna(column)) + ").";
            }
        }
        const std::string nbs = Texto(row, CodigoNBS);
        const std::string digits = platform::DigitsOnly(nbs);
        // A non-empty NBS must contain only digits and dots, with exactly nine digits.
        // "123.456.789" passes; "12345678" and "12345678X" are refused.
        if (!nbs.empty() && (digits.size() != 9 || nbs.find_first_not_of("0123456789.") != std::string::npos)) {
            return linha + "o código NBS " + nbs + " deve ter nove dígitos.";
        }
    }
    // An empty string means every row passed. Otherwise the text names the first problem found,
    // with its row number counted from 1.
    return {};
}

bool IbsCbsPadraoPage::Gravar()
{
    if (!m_module || m_clienteId <= 0) {
        return false;
    }
    // Loads the tables if they were never loaded, so Recusa can check codes and report a load
    // failure.
    Tabelas();
    if (const std::string recusa = Recusa(); !recusa.empty()) {
        framework::MessageBox::Warning(this, QString::fromStdString(recusa), u"Padrões IBS/CBS"_s);
        return false;
    }
    TCmTransaction transaction("IbsCbsPadrao");
    transaction.SetParams(framework::DefaultTransactionParams());
    transaction.SetDefaultDatabase(&m_module->dbMain());
    TCmIBSQL sql(&m_module->dbMain(), &transaction);
    transaction.StartTransaction();
    try {
        // Deleting all of the customer's rows and reinserting the grid happen in one transaction,
        // so the stored defaults are either all the new ones or the old ones untouched.
        sql.SetSQL("delete from NOTAVIA_IBSCBS_PADRAO where CLIENTE_ID = :ID");
        sql.SetParam("ID", framework::SqlValue::Integer(m_clienteId));
        sql.ExecQuery();
        sql.Close();
        std::string resumo;
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            sql.SetSQL("insert into NOTAVIA_IBSCBS_PADRAO (CLIENTE_ID, ITEM_SERVICO, CINDOP, CST, CCLASSTRIB, "
                       "CODIGO_NBS) values (:ID, :ITEM, :CINDOP, :CST, :CCLASSTRIB, :NBS)");
            sql.SetParam("ID", framework::SqlValue::Integer(m_clienteId));
            const std::pair<const char*, int> params[] = {
                {"ITEM", Item}, {"CINDOP", CIndOp}, {"CST", Cst}, {"CCLASSTRIB", CClassTrib}, {"NBS", CodigoNBS}};
            for (const auto& [name, column] : params) {
                // The item is stored as typed, not as its normalised key. Codes are stored as
                // returned by Texto, meaning the code only, without its description.
                sql.SetParam(name, framework::SqlValue::Text(Texto(row, column)));
            }
            sql.ExecQuery();
            sql.Close();
            // The log gets one entry per row. For example, " 1.07=a/b/c/d;", with empty codes left
            // as nothing between the slashes.
            resumo += " " + Texto(row, Item) + "=" + Texto(row, CIndOp) + "/" + Texto(row, Cst) + "/" +
                Texto(row, CClassTrib) + "/" + Texto(row, CodigoNBS) + ";";
        }
        m_module->WriteUserLog(&transaction, kTela, m_clienteId, "Padrões IBS/CBS por item gravados:" + resumo,
                               kFormName);
        transaction.Commit();
    } catch (const std::exception& e) {
        sql.Close();
        transaction.Rollback();
        // The error is shown and false returned after the rollback. The grid keeps its edits so
        // the user can try again.
        framework::MessageBox::Error(this, QString::fromStdString(e.what()), u"Padrões IBS/CBS"_s);
        return false;
    }
    return true;
}

} // namespace app
