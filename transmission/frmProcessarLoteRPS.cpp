/*
 * Shows one batch send, cancellation or consultation and drives it. The constructor builds the
 * widgets and registers the window as the run's view. Prepare fills certificates, environment,
 * send method and parameters from the run, and Executar copies the user's choices back into the
 * run before executing it. While the run works on this thread it calls PhaseChanged, PhaseCaption
 * and the Show methods, which repaint at once. Closing is refused during a run and, once allowed,
 * saves the parameters a single time.
 */
#include "transmission/frmProcessarLoteRPS.h"

#include "transmission/frmParametros.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// There are five captions for the lot phases: phase numbers 1 to 5 map to indexes phase - 1.
constexpr const char* kPhaseCaptions[] = {"1. Gerar XML", "2. Assinar XML",
                                          "3. Enviar XML para o servidor da Prefeitura",
                                          "4. Retornar NFSe da Prefeitura", "5. Exportar NFSe em PDF"};
// Item order matters: index 0 is synchronous and index 1 asynchronous, which Prepare and
// TakeParametros both rely on.
constexpr const char* kSincrono = "Síncrono";
constexpr const char* kAssincrono = "Assíncrono";

QString Text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QPlainTextEdit* AddPane(QTabWidget* tabs, const QString& caption, const QString& name)
{
    auto* pane = new QPlainTextEdit(tabs);
    pane->setObjectName(name);
    pane->setReadOnly(true);
    tabs->addTab(pane, caption);
    return pane;
}

// Only the palette's text role changes, so the pane keeps its other colours.
void SetColor(QPlainTextEdit* pane, const QColor& color)
{
    QPalette palette = pane->palette();
    palette.setColor(QPalette::Text, color);
    pane->setPalette(palette);
}

} // namespace

TfrmProcessarLoteRPS::TfrmProcessarLoteRPS(std::string programFolder, transmission::BatchOptions options, int qtdeLotes,
                                           bool interativo, QWidget* parent)
    : QDialog(parent)
    , m_run(std::move(programFolder), options)
    , m_qtdeLotes(qtdeLotes)
    , m_interativo(interativo)
{
    setObjectName(QStringLiteral("frmProcessarLoteRPS"));
    BuildUi();
    // The parameters dialog is created once as a child, so its edits keep their text between
    // openings.
    m_frmParametros = new TfrmParametros(this);
    // The view is registered only after BuildUi, so the run's callbacks find every widget already
    // built.
    m_run.SetView(this);
}

TfrmProcessarLoteRPS::~TfrmProcessarLoteRPS()
{
    // Unregistering first means the run cannot call back into a window being destroyed.
    m_run.SetView(nullptr);
}

void TfrmProcessarLoteRPS::BuildUi()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    layout->addLayout(top);
    m_cbListaCertificados = new QComboBox(this);
    m_cbListaCertificados->setObjectName(QStringLiteral("cbListaCertificados"));
    top->addWidget(new QLabel(QStringLiteral("Escolha o certificado"), this), 0, 0);
    top->addWidget(m_cbListaCertificados, 0, 1);
    m_lblAvisoCertificado = new QLabel(this);
    m_lblAvisoCertificado->setObjectName(QStringLiteral("lblAvisoCertificado"));
    m_lblAvisoCertificado->setWordWrap(true);
    m_lblAvisoCertificado->setStyleSheet(QStringLiteral("color: #b35900; font-weight: bold"));
    // The label stays hidden until CertificateWarning gets a non-empty text.
    m_lblAvisoCertificado->setVisible(false);
    layout->addWidget(m_lblAvisoCertificado);
    m_edtAmbiente = new QLineEdit(this);
    m_edtAmbiente->setObjectName(QStringLiteral("edtAmbiente"));
    m_edtAmbiente->setReadOnly(true);
    top->addWidget(new QLabel(QStringLiteral("Ambiente"), this), 1, 0);
    top->addWidget(m_edtAmbiente, 1, 1);
    m_edtPinCode = new QLineEdit(this);
    m_edtPinCode->setObjectName(QStringLiteral("edtPinCode"));
    m_edtPinCode->setEchoMode(QLineEdit::Password);
    auto* pinGroup = new QGroupBox(QStringLiteral("Pin Code"), this);
    (new QHBoxLayout(pinGroup))->addWidget(m_edtPinCode);
    // The pin group stays hidden, yet its edit still carries the stored pin back into the run
    // through TakeParametros.
    pinGroup->setVisible(false);
    top->addWidget(pinGroup, 2, 0, 1, 2);
    m_cbEnvio = new QComboBox(this);
    m_cbEnvio->setObjectName(QStringLiteral("cbEnvio"));
    m_cbEnvio->addItems({QString::fromUtf8(kSincrono), QString::fromUtf8(kAssincrono)});
    // The send method starts locked, and only the context menu action unlocks it. SaveOnClose
    // passes on whether it was unlocked.
    m_cbEnvio->setEnabled(false);
    m_cbEnvio->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* unlock = new QAction(QStringLiteral("Habilitar alteração método de envio"), m_cbEnvio);
    unlock->setObjectName(QStringLiteral("Habilitaralteraomtododeenvio1"));
    connect(unlock, &QAction::triggered, m_cbEnvio, [this] { m_cbEnvio->setEnabled(true); });
    m_cbEnvio->addAction(unlock);
    top->addWidget(new QLabel(QStringLiteral("Envio"), this), 3, 0);
    top->addWidget(m_cbEnvio, 3, 1);
    m_btnParametros = new QPushButton(QStringLiteral("Configurar..."), this);
    m_btnParametros->setObjectName(QStringLiteral("btnParametros"));
    // This stays disabled until Prepare finishes. SaveOnClose uses the same state to skip saving
    // for a window that loaded nothing.
    m_btnParametros->setEnabled(false);
    connect(m_btnParametros, &QPushButton::clicked, this, &TfrmProcessarLoteRPS::OpenParametros);
    top->addWidget(m_btnParametros, 3, 2);

    auto* phases = new QGroupBox(this);
    phases->setObjectName(QStringLiteral("gb4Etapas"));
    auto* phaseLayout = new QGridLayout(phases);
    for (int i = 0; i < 5; ++i) {
        m_img.at(i) = new QLabel(phases);
        m_img.at(i)->setObjectName(QStringLiteral("img%1").arg(i + 1));
        m_img.at(i)->setFixedSize(16, 16);
        m_lbl.at(i) = new QLabel(QString::fromUtf8(kPhaseCaptions[i]), phases);
        m_lbl.at(i)->setObjectName(QStringLiteral("lbl%1").arg(i + 1));
        // Only phase 5 starts enabled; PhaseChanged enables each other label as its phase is
        // reached.
        m_lbl.at(i)->setEnabled(i == 4);
        phaseLayout->addWidget(m_img.at(i), i, 0);
        phaseLayout->addWidget(m_lbl.at(i), i, 1);
    }
    layout->addWidget(phases);
    // Cancel and consult runs hide the five phases and show two steps instead. PhaseChanged picks
    // the matching widgets by the same mode test.
    if (m_run.Mode() != transmission::BatchMode::Lote) {
        phases->setVisible(false);
        BuildSteps(layout);
    }

    auto* tabs = new QTabWidget(this);
    m_mmXMLFormatado = AddPane(tabs, QStringLiteral("XML Formatado"), QStringLiteral("mmXMLFormatado"));
    m_mmXML = AddPane(tabs, QStringLiteral("XML"), QStringLiteral("mmXML"));
    m_mmCSV = AddPane(tabs, QStringLiteral("CSV"), QStringLiteral("mmCSV"));
    m_mmTipado = AddPane(tabs, QStringLiteral("Campos Formatados"), QStringLiteral("mmTipado"));
    layout->addWidget(tabs, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnExecutar = new QPushButton(QStringLiteral("Enviar"), this);
    m_btnExecutar->setObjectName(QStringLiteral("btnExecutar"));
    m_btnFechar = new QPushButton(QStringLiteral("Fechar"), this);
    m_btnFechar->setObjectName(QStringLiteral("btnFechar"));
    buttons->addWidget(m_btnExecutar);
    buttons->addWidget(m_btnFechar);
    layout->addLayout(buttons);
    connect(m_btnExecutar, &QPushButton::clicked, this, &TfrmProcessarLoteRPS::Executar);
    connect(m_btnFechar, &QPushButton::clicked, this, &QDialog::close);

    // Prepare starts this single-shot timer for an unattended run; it presses Enviar 300 ms later,
    // once the event loop runs.
    m_timerInicia = new QTimer(this);
    m_timerInicia->setInterval(300);
    m_timerInicia->setSingleShot(true);
    connect(m_timerInicia, &QTimer::timeout, this, [this] { m_btnExecutar->click(); });
    m_timerFinaliza = new QTimer(this);
    m_timerFinaliza->setInterval(1000);
    // The timer polls every second and closes the window only once Fechar is enabled again, which
    // happens when Executar has returned.
    connect(m_timerFinaliza, &QTimer::timeout, this, [this] {
        if (m_btnFechar->isEnabled()) {
            m_timerFinaliza->stop();
            m_btnFechar->click();
        }
    });
    resize(760, 620);
}

void TfrmProcessarLoteRPS::BuildSteps(QLayout* layout)
{
    // Any mode other than Cancelamento here is the consultation, since BuildSteps is only called
    // for non-lot modes.
    const bool cancel = m_run.Mode() == transmission::BatchMode::Cancelamento;
    auto* group = new QGroupBox(cancel ? QStringLiteral(" Acompanhamento cancelamento NFSe ")
                                       : QStringLiteral(" Acompanhamento consulta NFSe "),
                                this);
    group->setObjectName(cancel ? QStringLiteral("gbCancelaNFSe") : QStringLiteral("gbConsultaNFSe"));
    // Example: in a cancellation the second step's icon is named imgCancel2 and its label
    // lblCancel2.
    const QString prefix = cancel ? QStringLiteral("Cancel") : QStringLiteral("Consulta");
    const QString captions[] = {cancel ? QStringLiteral("1. Enviado pedido cancelamento NFSe")
                                       : QStringLiteral("1. Enviado pedido consulta NFSe"),
                                QStringLiteral("2. Retorno da Prefeitura")};
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < 2; ++i) {
        m_stepImg.at(i) = new QLabel(group);
        m_stepImg.at(i)->setObjectName(QStringLiteral("img%1%2").arg(prefix).arg(i + 1));
        m_stepImg.at(i)->setFixedSize(16, 16);
        m_stepLbl.at(i) = new QLabel(captions[i], group);
        m_stepLbl.at(i)->setObjectName(QStringLiteral("lbl%1%2").arg(prefix).arg(i + 1));
        grid->addWidget(m_stepImg.at(i), i, 0);
        grid->addWidget(m_stepLbl.at(i), i, 1);
    }
    layout->addWidget(group);
}

void TfrmProcessarLoteRPS::Prepare()
{
    // The run is prepared before any widget is filled, since every value below is read from it.
    m_run.Prepare();
    const QString stored = Text(m_run.StoredCertificateName());
    // Listing certificates can throw. When it does, the selection, the send method and Enviar are
    // disabled and an error box is shown.
    try {
        for (const std::string& name : m_run.Certificates()) {
            m_cbListaCertificados->addItem(Text(name));
        }
        // A stored name missing from the list makes findText answer -1, which leaves the combo
        // without a selection.
        m_cbListaCertificados->setCurrentIndex(m_cbListaCertificados->findText(stored, Qt::MatchExactly));
    } catch (const std::exception&) {
        m_cbListaCertificados->setEnabled(false);
        m_cbEnvio->setEnabled(false);
        m_btnExecutar->setEnabled(false);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro certificado!"),
                        QStringLiteral("Erro ao listar as opções de certificados.\nVerifique se realmente há "
                                       "um certificado instalado em sua máquina."),
                        QMessageBox::Ok, this);
        if (!m_interativo) {
            // An unattended batch does not wait for a reader for ever.
            QTimer::singleShot(5000, &box, &QMessageBox::accept);
        }
        box.exec();
    }
    CertificateWarning(m_run.CertificateNotice());
    m_edtAmbiente->setText(m_run.Producao() ? QStringLiteral("Produção") : QStringLiteral("Homologação"));
    m_edtPinCode->setText(Text(m_run.Param(transmission::kParamPinCode)));
    // Index 0 is the synchronous item, matching the order the items were added in BuildUi.
    m_cbEnvio->setCurrentIndex(m_run.SendSynchronous() ? 0 : 1);
    FillParametros();
    // Enabling this only after every field is filled means a window whose Prepare raised never
    // saves parameters on close.
    m_btnParametros->setEnabled(true);
    switch (m_run.Mode()) {
    case transmission::BatchMode::Lote:
        setWindowTitle(QStringLiteral("Enviar Lote Nº %1 RPS para WebService Prefeitura").arg(m_run.NumeroLote()));
        break;
    case transmission::BatchMode::Cancelamento:
        setWindowTitle(QStringLiteral("Cancelar NFSe Nº %1").arg(Text(m_run.Options().NumeroNFSe)));
        break;
    case transmission::BatchMode::Consulta:
        setWindowTitle(QStringLiteral("Consultar RPS Nº %1").arg(Text(m_run.Options().NumeroRps)));
        break;
    }
    m_btnExecutar->setFocus();
    // An unattended window starts itself through the timer. After a certificate error Enviar is
    // disabled, and clicking a disabled button does nothing.
    if (!m_interativo) {
        m_timerInicia->start();
    }
}

void TfrmProcessarLoteRPS::FillParametros()
{
    m_frmParametros->edtTx2Xml()->setText(Text(m_run.Param(transmission::kParamTx2Xml)));
    m_frmParametros->edtEnvio()->setText(Text(m_run.Param(transmission::kParamSendExtras)));
    m_frmParametros->edtConsultaLote()->setText(Text(m_run.Param(transmission::kParamLotQuery)));
    m_frmParametros->edtCancela()->setText(Text(m_run.Param(transmission::kParamCancel)));
}

void TfrmProcessarLoteRPS::TakeParametros()
{
    // Every parameter, the pin, the send method and the chosen certificate go back into the run.
    // Executar and SaveOnClose both call this, so the run sees the screen's current values.
    m_run.SetParam(transmission::kParamTx2Xml, m_frmParametros->edtTx2Xml()->text().toStdString());
    m_run.SetParam(transmission::kParamSendExtras, m_frmParametros->edtEnvio()->text().toStdString());
    m_run.SetParam(transmission::kParamLotQuery, m_frmParametros->edtConsultaLote()->text().toStdString());
    m_run.SetParam(transmission::kParamCancel, m_frmParametros->edtCancela()->text().toStdString());
    m_run.SetParam(transmission::kParamPinCode, m_edtPinCode->text().toStdString());
    m_run.SetSendSynchronous(m_cbEnvio->currentIndex() == 0);
    m_run.SetCertificateName(m_cbListaCertificados->currentText().toStdString());
}

void TfrmProcessarLoteRPS::OpenParametros()
{
    // The dialog runs modally; its edits are read later by TakeParametros, not when OK is pressed.
    m_frmParametros->exec();
}

void TfrmProcessarLoteRPS::Executar()
{
    // No exception may reach the event loop: the run catches its own, this catches the view's.
    try {
        m_btnExecutar->setEnabled(false);
        m_btnFechar->setEnabled(false);
        // While m_running is set, closeEvent and reject refuse to close the window. This matters
        // because the callbacks' processEvents can deliver the close box or Escape mid-run.
        m_running = true;
        setCursor(Qt::WaitCursor);
        TakeParametros();
        m_run.Execute();
    } catch (...) {
    }
    m_running = false;
    unsetCursor();
    m_btnFechar->setEnabled(true);
    // A cancel or a consult waits for the user, who reads the city's answer before closing.
    const bool lote = m_run.Mode() == transmission::BatchMode::Lote;
    // Example: an interactive single lot (m_qtdeLotes 1) stays open for the user. An unattended
    // lot, or one of several lots, closes itself. A cancel or consult closes only when
    // m_fechamentoAutomatico is set.
    if ((lote && (!m_interativo || m_qtdeLotes > 1)) || (!lote && m_fechamentoAutomatico)) {
        m_timerFinaliza->start();
    }
}

void TfrmProcessarLoteRPS::SaveOnClose()
{
    // m_saved makes the save happen once, whichever of closeEvent and reject comes first. A
    // disabled Configurar button means Prepare never finished, so there is nothing to save.
    if (m_saved || !m_btnParametros->isEnabled()) {
        return;
    }
    m_saved = true;
    try {
        TakeParametros();
        // The window title names the operation and its number. The send combo is enabled only when
        // the user unlocked it, so that flag tells whether the send method may have changed.
        m_run.SaveChangedParams(windowTitle().toStdString(), m_cbEnvio->isEnabled());
    } catch (...) {
        // A parameter that could not be saved keeps its stored value; the batch is done.
    }
}

void TfrmProcessarLoteRPS::closeEvent(QCloseEvent* event)
{
    // The close is ignored while Executar runs, and the window stays open.
    if (m_running) {
        event->ignore();
        return;
    }
    SaveOnClose();
    QDialog::closeEvent(event);
}

void TfrmProcessarLoteRPS::reject()
{
    if (m_running) {
        return;
    }
    // Escape and other rejections take the same guard and the same single save as a close.
    SaveOnClose();
    QDialog::reject();
}

void TfrmProcessarLoteRPS::PhaseChanged(int phase, transmission::PhaseState state)
{
    // phase is 1-based: lot runs use 1 to 5 and step runs 1 to 2. A value outside that range
    // throws out_of_range from at.
    const bool steps = m_run.Mode() != transmission::BatchMode::Lote;
    QLabel* icon = steps ? m_stepImg.at(phase - 1) : m_img.at(phase - 1);
    // Any state other than Done or Failed shows the play icon, marking the phase as under way.
    QStyle::StandardPixmap picture = QStyle::SP_MediaPlay;
    if (state == transmission::PhaseState::Done) {
        picture = QStyle::SP_DialogApplyButton;
    } else if (state == transmission::PhaseState::Failed) {
        picture = QStyle::SP_MessageBoxCritical;
    }
    // The state is also kept on the icon as the dynamic property estado, stored as an int.
    icon->setProperty("estado", static_cast<int>(state));
    icon->setPixmap(style()->standardIcon(picture).pixmap(16, 16));
    (steps ? m_stepLbl.at(phase - 1) : m_lbl.at(phase - 1))->setEnabled(true);
    // The icons are painted while the engine works on this thread.
    QApplication::processEvents();
}

void TfrmProcessarLoteRPS::PhaseCaption(int phase, const std::string& text)
{
    // Only the lot phase labels take captions here, indexed from 1 as in PhaseChanged.
    m_lbl.at(phase - 1)->setText(QString::fromStdString(text));
    QApplication::processEvents();
}

void TfrmProcessarLoteRPS::ShowDocument(const std::string& raw, const std::string& formatted)
{
    m_mmXML->setPlainText(Text(raw));
    // Blue marks a document; ShowFailure turns the same pane red for an error.
    SetColor(m_mmXMLFormatado, Qt::blue);
    m_mmXMLFormatado->setPlainText(Text(formatted));
}

void TfrmProcessarLoteRPS::ShowFailure(const std::string& text)
{
    // An empty failure text leaves the pane untouched, so an earlier document stays visible.
    if (text.empty()) {
        return;
    }
    SetColor(m_mmXMLFormatado, Qt::red);
    m_mmXMLFormatado->setPlainText(Text(text));
}

void TfrmProcessarLoteRPS::ShowCsv(const std::string& csv)
{
    m_mmCSV->setPlainText(Text(csv));
}

void TfrmProcessarLoteRPS::ShowFields(const std::string& text)
{
    m_mmTipado->setPlainText(Text(text));
}

void TfrmProcessarLoteRPS::CertificateWarning(const std::string& text)
{
    m_lblAvisoCertificado->setText(Text(text));
    // The label shows only when there is text, so an empty notice hides an earlier warning.
    m_lblAvisoCertificado->setVisible(!text.empty());
}
