#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class TClsDBDataModule;

namespace engine {
class TaxReformTables;
}

// One RPS's IBS/CBS declaration, read from its row and, while the RPS was never sent, edited with
// the code tables' pick lists. A declaration the tables refuse is not stored.
class TfrmDeclaracaoIbsCbs : public QDialog
{
    Q_OBJECT

public:
    TfrmDeclaracaoIbsCbs(TClsDBDataModule& module, int idRps, bool editavel, QWidget* parent = nullptr);
    ~TfrmDeclaracaoIbsCbs() override;

    // Checks and stores what is on the screen; false, with the reason shown, when refused.
    bool Gravar();

    // The field's pick list, or its text box for the NBS and the recipient (index as in
    // app::CamposIbsCbs()).
    QComboBox* Lista(size_t campo) const;
    QLineEdit* Texto(size_t campo) const;
    QPushButton* bbtGravar() const { return m_gravar; }

private:
    std::string Valor(size_t campo) const;

    TClsDBDataModule& m_module;
    int m_idRps;
    std::string m_competencia;
    std::unique_ptr<engine::TaxReformTables> m_tabelas;
    std::string m_erroTabelas;
    std::array<QWidget*, 13> m_campos {};
    QPushButton* m_gravar;
};
