/*
 * Builds a dialog of four single-line edits for the batch's parameter strings, one per form row,
 * with an OK button that accepts. The batch window fills and reads the edits through their
 * accessors, not through the dialog's result.
 */
#include "transmission/frmParametros.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The column that keeps the strings holds 200 characters.
constexpr int kParamLength = 200;

} // namespace

TfrmParametros::TfrmParametros(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmParametros"));
    setWindowTitle(QStringLiteral("Parametros"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_edtTx2Xml = AddEdit(form, QStringLiteral("Parametro Conversao ( Tx2 para XML )"));
    m_edtEnvio = AddEdit(form, QStringLiteral("Parametro Envio"));
    m_edtConsultaLote = AddEdit(form, QStringLiteral("Parametro Consultar Lote"));
    m_edtCancela = AddEdit(form, QStringLiteral("Parametro Cancelamento"));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    // Only accept is wired. The dialog is kept between openings, so the edits keep whatever was
    // typed however it closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

QLineEdit* TfrmParametros::AddEdit(QFormLayout* form, const QString& caption)
{
    auto* edit = new QLineEdit(this);
    // The edit cannot hold more than the 200 characters the column keeps.
    edit->setMaxLength(kParamLength);
    edit->setMinimumWidth(400);
    form->addRow(caption, edit);
    return edit;
}
