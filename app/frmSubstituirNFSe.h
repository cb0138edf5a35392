#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace app {

// What the user gives for the note that replaces an issued one: the copy of its RPS as edited,
// and the reason.
struct DadosSubstituicao
{
    std::string NumeroRps;
    std::string CpfCnpjTomador;
    std::string RazaoSocialTomador;
    std::string EmailTomador;
    std::string ValorServicos; // as typed: "1.234,56" or "1234.56"
    std::string Discriminacao;
    std::string CodigoMotivo;
    std::string Motivo;
};

} // namespace app

// The copy of an issued note's RPS that will replace it: a new RPS number, the taker and the
// service as the user corrects them, and the reason the city asks for.
class TfrmSubstituirNFSe : public QDialog
{
    Q_OBJECT

public:
    // `nacional` offers the national reasons (01 to 05, 99 with a text); any other city takes a
    // cancel code.
    TfrmSubstituirNFSe(const app::DadosSubstituicao& inicial, const std::string& numeroNFSe, bool nacional,
                       QWidget* owner = nullptr);

    app::DadosSubstituicao Dados() const;

private:
    QLineEdit* m_edtNumeroRps = nullptr;
    QLineEdit* m_edtCpfCnpjTomador = nullptr;
    QLineEdit* m_edtRazaoSocialTomador = nullptr;
    QLineEdit* m_edtEmailTomador = nullptr;
    QLineEdit* m_edtValorServicos = nullptr;
    QPlainTextEdit* m_edtDiscriminacao = nullptr;
    QComboBox* m_cbMotivo = nullptr;
    QLineEdit* m_edtMotivo = nullptr;
};
