#pragma once

#include <QDialog>

class QLineEdit;

// The parameter strings a batch hands to the conversion, the send, the lot consultation and
// the cancellation, as the batch window stores them.
class TfrmParametros : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmParametros(QWidget* parent = nullptr);

    QLineEdit* edtTx2Xml() const { return m_edtTx2Xml; }
    QLineEdit* edtEnvio() const { return m_edtEnvio; }
    QLineEdit* edtConsultaLote() const { return m_edtConsultaLote; }
    QLineEdit* edtCancela() const { return m_edtCancela; }

private:
    QLineEdit* AddEdit(class QFormLayout* form, const QString& caption);

    QLineEdit* m_edtTx2Xml;
    QLineEdit* m_edtEnvio;
    QLineEdit* m_edtConsultaLote;
    QLineEdit* m_edtCancela;
};
