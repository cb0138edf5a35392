#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QTableWidget;
class TClsDBDataModule;

namespace engine {
class TaxReformTables;
}

namespace app {

// A pick list of one of the tables' codes valid for the NFS-e at the date ("code - description"),
// showing `valor`; typing stays possible, so a code the installed tables do not list is refused on
// saving, with its reason, rather than silently dropped. Without tables it is a plain text box.
// Given the service item, the codes the published correlation pairs with it come first, marked as
// suggestions; the correlation is unfinished, so it orders the list and never narrows it.
QComboBox* ListaDeCodigos(QWidget* parent, const engine::TaxReformTables* tabelas, const std::string& tabela,
                          const std::string& data, const std::string& valor, const std::string& itemServico = {});
// The code chosen or typed.
std::string CodigoEscolhido(const QComboBox* lista);

// The issuer's IBS/CBS defaults by service item (rows of NOTAVIA_IBSCBS_PADRAO): the import
// fills what an RPS file leaves out from the row of its item, or from the row "*" for any item.
// The codes are picked from the installed tables; the rows are stored together with "Gravar
// padrões", all or none.
class IbsCbsPadraoPage : public QWidget
{
    Q_OBJECT

public:
    explicit IbsCbsPadraoPage(QWidget* parent = nullptr);
    ~IbsCbsPadraoPage() override;

    // The module whose database and program folder the page uses; the customer shown.
    void SetModule(TClsDBDataModule* module);
    void Carregar(int clienteId);
    // Checks and stores the rows on the screen; false (and the reason shown) when refused.
    bool Gravar();

    QTableWidget* grdPadroes() const { return m_grid; }
    QPushButton* bbtIncluir() const { return m_incluir; }
    QPushButton* bbtExcluir() const { return m_excluir; }
    QPushButton* bbtGravar() const { return m_gravar; }

    // The columns of the grid.
    enum Coluna
    {
        Item,
        CIndOp,
        Cst,
        CClassTrib,
        CodigoNBS,
    };

private:
    void IncluirLinha(const std::vector<std::string>& valores);
    std::string Texto(int row, int column) const;
    std::string Recusa() const;
    const engine::TaxReformTables* Tabelas();

    TClsDBDataModule* m_module = nullptr;
    int m_clienteId = 0;
    QTableWidget* m_grid;
    QPushButton* m_incluir;
    QPushButton* m_excluir;
    QPushButton* m_gravar;
    std::unique_ptr<engine::TaxReformTables> m_tabelas;
    std::string m_erroTabelas;
};

} // namespace app
