#pragma once

#include "framework/forms/CmFindForm.h"

class QLabel;
class QTableWidget;

// The find window with an input row above the grid: the texts typed under the columns are looked
// for with "&Próximo >>" and "<< &Anterior", wrapping around the ends.
class TClsSteppingFindForm : public TClsFindForm
{
    Q_OBJECT

public:
    explicit TClsSteppingFindForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsSteppingFindForm"; }

    QTableWidget* grdInput() const { return m_grdInput; }
    QPushButton* btLocate() const { return m_btLocate; }
    QPushButton* btPrior() const { return m_btPrior; }
    QPushButton* btClear() const { return m_btClear; }
    QWidget* pnlMessage() const { return m_pnlMessage; }
    QLabel* lblMsg() const { return m_lblMsg; }
    // "imgFimRegistro" or "imgNaoEncontrado": which picture the message shows.
    QString MessageImage() const;

    void Step(bool forward);
    void Clear();
    // The text typed under grid column `column` ("" when none); each input cell is an edit.
    QString InputText(int column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // One input column per grid column, titled and sized as it.
    void BuildInputColumns();
    QWidget* pnlInput() const { return m_pnlInput; }

private:
    void ShowMessage(const QString& text, bool endOfRecords);
    void FocusInput();

    QWidget* m_pnlInput;
    QTableWidget* m_grdInput;
    QPushButton* m_btLocate;
    QPushButton* m_btPrior;
    QPushButton* m_btClear;
    QWidget* m_pnlMessage;
    QLabel* m_lblMsg;
    QLabel* m_imgFimRegistro;
    QLabel* m_imgNaoEncontrado;
};
