#pragma once

#include "framework/data/CmEvaluate.h"
#include "framework/data/ErrorLog.h"
#include "framework/forms/CmForm.h"

#include <QPointer>

#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

// The database errors of the session, newest shown first, with their details one by one.
class TClsErrorHandler : public TClsForm
{
    Q_OBJECT

public:
    TClsErrorHandler(const std::vector<TLogErrorDataBase>& errors, QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsErrorHandler"; }

    int ShownIndex() const { return m_shownIndex; }
    // Shows record `index`; an index outside the list is ignored.
    void GoTo(int index);
    bool DetailsShown() const { return m_details; }
    void ToggleDetails();

    QPlainTextEdit* memMensagem() const { return m_memMensagem; }
    QPushButton* bbtOk() const { return m_bbtOk; }
    QPushButton* bbtDetails() const { return m_bbtDetails; }
    QWidget* pnlBckGround() const { return m_pnlBckGround; }
    QLineEdit* edtCodigo() const { return m_edtCodigo; }
    QLineEdit* edtComputerName() const { return m_edtComputerName; }
    QLineEdit* edtDataHora() const { return m_edtDataHora; }
    QLineEdit* edtServidor() const { return m_edtServidor; }
    QPlainTextEdit* memMensagemLog() const { return m_memMensagemLog; }
    QPushButton* bbtAnterior() const { return m_bbtAnterior; }
    QPushButton* bbtProximo() const { return m_bbtProximo; }

protected:
    void showEvent(QShowEvent* event) override;
    QAbstractButton* CancelButton() const override;

private:
    const std::vector<TLogErrorDataBase>& m_errors;
    int m_shownIndex = -1;
    bool m_details = false;
    QPlainTextEdit* m_memMensagem;
    QPushButton* m_bbtOk;
    QPushButton* m_bbtDetails;
    QWidget* m_pnlBckGround;
    QLineEdit* m_edtCodigo;
    QLineEdit* m_edtComputerName;
    QLineEdit* m_edtDataHora;
    QLineEdit* m_edtServidor;
    QPlainTextEdit* m_memMensagemLog;
    QPushButton* m_bbtAnterior;
    QPushButton* m_bbtProximo;
};

// The database-error dialog over the session's list, modal, opened on the newest error.
void ShowDatabaseErrors(const std::vector<TLogErrorDataBase>& errors);

// The messages of a record's checks before it is saved: errors (saving refused), warnings (the
// user may save anyway) and hints. A double click on a message takes the user to its control.
class TClsErrorsForm : public TClsHintForm
{
    Q_OBJECT

public:
    explicit TClsErrorsForm(QWidget* owner = nullptr);
    ~TClsErrorsForm() override;
    const char* ClassName() const override { return "TClsErrorsForm"; }

    void ClearMessages();
    void LoadEvaluation(const TCmEvaluate& evaluate);
    void AddMessage(const TCmError& error);
    // Shows the dialog modally over the calling form; true when the user chose "&Sim".
    bool ShowOver(QWidget* form);
    // Takes the user to the control of row `row`, when it is found on the calling form.
    void JumpTo(int row);

    QListWidget* Errors() const { return m_errors; }
    QLabel* lblConfirm() const { return m_lblConfirm; }
    QPushButton* bbtYes() const { return m_bbtYes; }
    QPushButton* bbtNo() const { return m_bbtNo; }

    // The one dialog every data-editing window shares, made at first use and owned by the main
    // window (kept while the program runs).
    static TClsErrorsForm& Shared();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QAbstractButton* CancelButton() const override;

private:
    struct Entry
    {
        QString Text;
        TCmError Error;
    };
    void Fill();
    void Place();
    bool FocusField(const TCmError& error);
    const Entry* EntryAt(int row) const;

    QListWidget* m_errors;
    QLabel* m_lblConfirm;
    QPushButton* m_bbtYes;
    QPushButton* m_bbtNo;
    std::vector<Entry> m_errorEntries;
    std::vector<Entry> m_warningEntries;
    std::vector<Entry> m_hintEntries;
    std::vector<const Entry*> m_rows;
    QPointer<QWidget> m_callingForm;
};
