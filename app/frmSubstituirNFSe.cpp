/*
 * Builds the dialog in which the user edits a copy of an issued NFS-e's RPS data and chooses the
 * reason for replacing it, then reads those edits back. The constructor fills one line edit per
 * field from the initial data and adds a plain text box for the description. It also adds a combo
 * whose list depends on `nacional`: either the national reason codes or the cancel codes, with
 * each item carrying its code as item data. Dados reads the widgets at the moment it is called, so
 * it is meant for after the user closes the dialog. It returns trimmed texts, the chosen item's
 * code, and the justification only when the national list is in use.
 */
#include "app/frmSubstituirNFSe.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// QString::fromStdString reads the bytes as UTF-8, so accented text stored in the std::string
// fields shows correctly.
QString Texto(const std::string& text)
{
    return QString::fromStdString(text);
}

// The edit is owned by `parent`, starts with `value`, and gets `name` as its objectName so it can
// be looked up with findChild.
QLineEdit* Campo(QWidget* parent, const QString& name, const std::string& value)
{
    auto* edit = new QLineEdit(Texto(value), parent);
    edit->setObjectName(name);
    return edit;
}

// The national reason codes of a substitution, as the published layout lists them.
constexpr std::array<std::pair<const char*, const char*>, 6> kMotivosNacionais {{
    {"01", "01 - Desenquadramento de NFS-e do Simples Nacional"},
    {"02", "02 - Enquadramento de NFS-e no Simples Nacional"},
    {"03", "03 - Inclusão retroativa de imunidade/isenção"},
    {"04", "04 - Exclusão retroativa de imunidade/isenção"},
    {"05", "05 - Rejeição de NFS-e pelo tomador ou intermediário"},
    {"99", "99 - Outros"},
}};

// Offered when the issuer is not on the national service; these codes are one digit, while the
// national ones above are two.
constexpr std::array<std::pair<const char*, const char*>, 4> kCodigosCancelamento {{
    {"1", "1 - Erro na emissão"},
    {"2", "2 - Serviço não prestado"},
    {"3", "3 - Erro de assinatura"},
    {"4", "4 - Duplicidade da nota"},
}};

} // namespace

TfrmSubstituirNFSe::TfrmSubstituirNFSe(const app::DadosSubstituicao& inicial, const std::string& numeroNFSe,
                                       bool nacional, QWidget* owner)
    : QDialog(owner)
{
    setObjectName(u"frmSubstituirNFSe"_s);
    setWindowTitle(u"Substituir NFS-e"_s);
    auto* layout = new QVBoxLayout(this);
    auto* titulo =
        new QLabel(u"A nova nota substitui a NFS-e Nº %1, que deixa de valer quando a prefeitura aceitar."_s.arg(
                       Texto(numeroNFSe)),
                   this);
    titulo->setWordWrap(true);
    layout->addWidget(titulo);

    auto* form = new QFormLayout;
    m_edtNumeroRps = Campo(this, u"edtNumeroRps"_s, inicial.NumeroRps);
    m_edtCpfCnpjTomador = Campo(this, u"edtCpfCnpjTomador"_s, inicial.CpfCnpjTomador);
    m_edtRazaoSocialTomador = Campo(this, u"edtRazaoSocialTomador"_s, inicial.RazaoSocialTomador);
    m_edtEmailTomador = Campo(this, u"edtEmailTomador"_s, inicial.EmailTomador);
    m_edtValorServicos = Campo(this, u"edtValorServicos"_s, inicial.ValorServicos);
    m_edtDiscriminacao = new QPlainTextEdit(Texto(inicial.Discriminacao), this);
    m_edtDiscriminacao->setObjectName(u"edtDiscriminacao"_s);
    m_cbMotivo = new QComboBox(this);
    m_cbMotivo->setObjectName(u"cbMotivo"_s);
    if (nacional) {
        // Each item shows the label and keeps the code as item data, which findData below and
        // Dados both read.
        for (const auto& [codigo, rotulo] : kMotivosNacionais) {
            m_cbMotivo->addItem(QString::fromUtf8(rotulo), QString::fromUtf8(codigo));
        }
    } else {
        for (const auto& [codigo, rotulo] : kCodigosCancelamento) {
            m_cbMotivo->addItem(QString::fromUtf8(rotulo), QString::fromUtf8(codigo));
        }
    }
    // Without a stored choice: "other" for the national service, an error of issue elsewhere.
    const int escolhido = m_cbMotivo->findData(Texto(inicial.CodigoMotivo));
    // Worked case: a stored CodigoMotivo that the list lacks, or an empty one, makes findData
    // return -1; the national list then selects index 5 ("99 - Outros") and the other list index 0
    // ("1 - Erro na emissão").
    m_cbMotivo->setCurrentIndex(escolhido >= 0 ? escolhido : nacional ? m_cbMotivo->count() - 1 : 0);
    m_edtMotivo = Campo(this, u"edtMotivo"_s, inicial.Motivo);
    // The placeholder only states the 15 to 255 character range; nothing in this dialog enforces
    // it.
    m_edtMotivo->setPlaceholderText(u"De 15 a 255 caracteres"_s);
    // The justification is editable only for the national service, and Dados drops its text
    // whenever the field is disabled.
    m_edtMotivo->setEnabled(nacional);
    form->addRow(u"Nº do novo RPS"_s, m_edtNumeroRps);
    form->addRow(u"CNPJ/CPF do tomador"_s, m_edtCpfCnpjTomador);
    form->addRow(u"Tomador"_s, m_edtRazaoSocialTomador);
    form->addRow(u"E-mail do tomador"_s, m_edtEmailTomador);
    form->addRow(u"Valor dos serviços"_s, m_edtValorServicos);
    form->addRow(u"Discriminação"_s, m_edtDiscriminacao);
    form->addRow(u"Motivo"_s, m_cbMotivo);
    form->addRow(u"Justificativa"_s, m_edtMotivo);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(u"bbtSubstituir"_s);
    // Only the label changes; the accepted and rejected connections below still make exec return
    // Accepted or Rejected.
    buttons->button(QDialogButtonBox::Ok)->setText(u"Substituir"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

app::DadosSubstituicao TfrmSubstituirNFSe::Dados() const
{
    app::DadosSubstituicao dados;
    dados.NumeroRps = m_edtNumeroRps->text().trimmed().toStdString();
    dados.CpfCnpjTomador = m_edtCpfCnpjTomador->text().trimmed().toStdString();
    dados.RazaoSocialTomador = m_edtRazaoSocialTomador->text().trimmed().toStdString();
    dados.EmailTomador = m_edtEmailTomador->text().trimmed().toStdString();
    dados.ValorServicos = m_edtValorServicos->text().trimmed().toStdString();
    // Unlike the one-line fields, the description is not trimmed, so any leading or trailing line
    // breaks the user typed are kept.
    dados.Discriminacao = m_edtDiscriminacao->toPlainText().toStdString();
    // The code is stored, not the label: choosing "99 - Outros" yields "99".
    dados.CodigoMotivo = m_cbMotivo->currentData().toString().toStdString();
    // Disabled means a non-national issuer, so Motivo comes back empty even if the initial data
    // carried text.
    dados.Motivo = m_edtMotivo->isEnabled() ? m_edtMotivo->text().trimmed().toStdString() : std::string();
    return dados;
}
