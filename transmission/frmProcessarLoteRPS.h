/*
 * Declares the batch dialog, which is both a Qt window and, through private inheritance, the
 * BatchView that receives the reports of its own BatchRun member. The run's progress comes in
 * through the seven BatchView methods it overrides; those reports concern the phase and step
 * icons, the four text panes and the certificate warning. Because the inheritance is private,
 * outside code cannot use the window as a BatchView. The public accessors hand out the run and the
 * widgets so that other code can drive or inspect the window.
 */
#pragma once

#include "transmission/BatchRun.h"

#include <QDialog>

#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TfrmParametros;

// The batch window: a view over BatchRun that lets the user choose the certificate and the
// send mode, press "Enviar" and watch the five phases and every document of the city.
class TfrmProcessarLoteRPS : public QDialog, private transmission::BatchView
{
    Q_OBJECT

public:
    TfrmProcessarLoteRPS(std::string programFolder, transmission::BatchOptions options, int qtdeLotes, bool interativo,
                         QWidget* parent = nullptr);
    ~TfrmProcessarLoteRPS() override;

    // Opens the database and the engine and fills the window; raises BatchError.
    void Prepare();
    // Forwarded to the run, so it reflects the outcome the run holds and not any state of the
    // dialog.
    bool Resultado() const { return m_run.Resultado(); }
    transmission::BatchRun& Run() { return m_run; }

    QComboBox* cbListaCertificados() const { return m_cbListaCertificados; }
    QComboBox* cbEnvio() const { return m_cbEnvio; }
    QLineEdit* edtAmbiente() const { return m_edtAmbiente; }
    QLineEdit* edtPinCode() const { return m_edtPinCode; }
    QLabel* lblAvisoCertificado() const { return m_lblAvisoCertificado; }
    QPushButton* btnExecutar() const { return m_btnExecutar; }
    QPushButton* btnFechar() const { return m_btnFechar; }
    QPushButton* btnParametros() const { return m_btnParametros; }
    TfrmParametros* frmParametros() const { return m_frmParametros; }
    // Phases count from 1, so phases 1 to 5 map to m_img[0..4]. Passing 0 or 6 makes at() throw
    // std::out_of_range. StepIcon follows the same rule for steps 1 and 2.
    QLabel* PhaseIcon(int phase) const { return m_img.at(phase - 1); }
    // The two steps of a cancel or a consult.
    QLabel* StepIcon(int step) const { return m_stepImg.at(step - 1); }
    QPlainTextEdit* mmXMLFormatado() const { return m_mmXMLFormatado; }
    QPlainTextEdit* mmXML() const { return m_mmXML; }
    QPlainTextEdit* mmCSV() const { return m_mmCSV; }
    QPlainTextEdit* mmTipado() const { return m_mmTipado; }
    // The flag is held in m_running; the dialog keeps it itself and does not ask the run.
    bool Running() const { return m_running; }

    void Executar();
    // A cancel or a consult waits for its reader unless nobody is there to read it.
    void SetFechamentoAutomatico(bool value) { m_fechamentoAutomatico = value; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void BuildUi();
    void BuildSteps(QLayout* layout);
    void OpenParametros();
    void FillParametros();
    void TakeParametros();
    void SaveOnClose();

    // These are the BatchView callbacks. They are private here, but a caller holding a BatchView
    // reference still reaches them through virtual dispatch.
    void PhaseChanged(int phase, transmission::PhaseState state) override;
    void PhaseCaption(int phase, const std::string& text) override;
    void ShowDocument(const std::string& raw, const std::string& formatted) override;
    void ShowFailure(const std::string& text) override;
    void ShowCsv(const std::string& csv) override;
    void ShowFields(const std::string& text) override;
    void CertificateWarning(const std::string& text) override;

    // The dialog owns the run by value, so the run lives exactly as long as the window.
    transmission::BatchRun m_run;
    int m_qtdeLotes;
    bool m_interativo;
    // Defaults to false, so a cancel or a consult waits for its reader until
    // SetFechamentoAutomatico(true) is called.
    bool m_fechamentoAutomatico = false;
    bool m_running = false;
    bool m_saved = false;

    QComboBox* m_cbListaCertificados = nullptr;
    QLabel* m_lblAvisoCertificado = nullptr;
    QLineEdit* m_edtAmbiente = nullptr;
    QLineEdit* m_edtPinCode = nullptr;
    QComboBox* m_cbEnvio = nullptr;
    QPushButton* m_btnParametros = nullptr;
    // Label and icon of each of the five phases, indexed by phase minus one. The arrays start out
    // as null pointers.
    std::array<QLabel*, 5> m_lbl {};
    std::array<QLabel*, 5> m_img {};
    // Label and icon of the two steps of a cancel or a consult, indexed by step minus one.
    std::array<QLabel*, 2> m_stepLbl {};
    std::array<QLabel*, 2> m_stepImg {};
    QPlainTextEdit* m_mmXMLFormatado = nullptr;
    QPlainTextEdit* m_mmXML = nullptr;
    QPlainTextEdit* m_mmCSV = nullptr;
    QPlainTextEdit* m_mmTipado = nullptr;
    QPushButton* m_btnExecutar = nullptr;
    QPushButton* m_btnFechar = nullptr;
    QTimer* m_timerInicia = nullptr;
    QTimer* m_timerFinaliza = nullptr;
    TfrmParametros* m_frmParametros = nullptr;
};
