/*
 * Dialogs for a database version update: consent to a backup, a window that shows the backup's
 * output, and approval of the update, plus ControlVersionUi, the single instance through which the
 * schema code asks these questions and reports. The approval dialog takes a backup the first time
 * it is shown, unless told to skip it. Its update button accepts only when no other connection is
 * attached and, where a backup was required, one was made. Otherwise it lists the other
 * connections, looks up their host names in the background and lets the user end one.
 */
#include "framework/schema/CmControlVersion.h"

#include "framework/data/BackupService.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kCaption = u"Controle de Versão Banco de Dados"_s;

QLabel* Header(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // Four points larger than the label's own font.
    font.setPointSize(font.pointSize() + 4);
    label->setFont(font);
    return label;
}

void NoWindowButtons(QDialog* dialog)
{
    // Only a title bar, without its system buttons, so the user leaves through the dialog's own
    // buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// The host name of an IPv4 or IPv6 address; empty when the lookup fails.

} // namespace

TClsBackupAuth::TClsBackupAuth(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"ClsBackupAuth"_s);
    setWindowTitle(kCaption);
    NoWindowButtons(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Header(u"Banco de Dados"_s, this));
    auto* warning = Header(u"ATENÇÃO!"_s, this);
    warning->setStyleSheet(u"color: red"_s);
    layout->addWidget(warning);
    auto* text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setPlainText(u"O banco de dados será atualizado para a versão deste programa.\n"
                       "É altamente recomendável fazer um backup antes da atualização, a não ser que "
                       "você tenha certeza de que a empresa mantém backups próprios em dia."_s);
    layout->addWidget(text);
    m_chkBackup = new QCheckBox(u"Sim, desejo realizar o backup da \"Base de Dados\"."_s, this);
    m_chkBackup->setObjectName(u"chkBackup"_s);
    // Checked by default; the only button accepts, and callers read the choice through
    // BackupWanted.
    m_chkBackup->setChecked(true);
    layout->addWidget(m_chkBackup);
    auto* button = new QPushButton(u"&Continuar"_s, this);
    button->setObjectName(u"btnContinuar"_s);
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(button, 0, Qt::AlignRight);
}

bool TClsBackupAuth::BackupWanted() const
{
    return m_chkBackup->isChecked();
}

TClsControlVersionBackup::TClsControlVersionBackup(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"ClsControlVersionBackup"_s);
    setWindowTitle(kCaption);
    NoWindowButtons(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Header(u"Aguarde enquanto o backup é realizado..."_s, this));
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(u"mmBackup"_s);
    m_memo->setReadOnly(true);
    layout->addWidget(m_memo);
    resize(560, 360);
}

void TClsControlVersionBackup::AddLine(const std::string& line)
{
    m_memo->appendPlainText(QString::fromStdString(line));
}

// The database is held by reference, so it must outlive the dialog.
TClsControlVersion::TClsControlVersion(TCmDatabase& database, bool skipBackup, QWidget* parent)
    : QDialog(parent)
    , m_database(database)
    , m_skipBackup(skipBackup)
{
    setObjectName(u"ClsControlVersion"_s);
    setWindowTitle(kCaption);
    NoWindowButtons(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Header(u"Banco de Dados"_s, this));
    auto* text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setPlainText(u"Para continuar a executar o programa é necessário atualizar a \n"
                       "base de dados, certifique-se que não tenha nenhum usuário \n"
                       "utilizando o sistema ou conectado a base dados. Para atualizar \n"
                       "clique no botão \"Atualizar\"."_s);
    text->setMaximumHeight(100);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* atualizar = new QPushButton(u"&Atualizar"_s, this);
    atualizar->setObjectName(u"btnAtualizar"_s);
    auto* fechar = new QPushButton(u"&Fechar"_s, this);
    fechar->setObjectName(u"btnFechar"_s);
    buttons->addWidget(atualizar);
    buttons->addWidget(fechar);
    layout->addLayout(buttons);
    m_lvConexoes = new QTreeWidget(this);
    m_lvConexoes->setObjectName(u"lvConexoes"_s);
    m_lvConexoes->setRootIsDecorated(false);
    m_lvConexoes->setHeaderLabels({u"Nome Computador"_s, u"IP"_s, u"Nome Aplicativo"_s});
    m_lvConexoes->setColumnWidth(0, 150);
    m_lvConexoes->setColumnWidth(1, 100);
    m_lvConexoes->setColumnWidth(2, 250);
    // A right-click on the list shows its actions, here only the one that ends a connection.
    m_lvConexoes->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_actEncerrar = new QAction(u"Encerrar conexão deste usuário..."_s, m_lvConexoes);
    m_actEncerrar->setObjectName(u"actEncerrarConexao"_s);
    m_lvConexoes->addAction(m_actEncerrar);
    layout->addWidget(m_lvConexoes);
    // Hidden until an update is refused.
    m_lvConexoes->hide();

    connect(atualizar, &QPushButton::clicked, this, &TClsControlVersion::Atualizar);
    connect(fechar, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_actEncerrar, &QAction::triggered, this, &TClsControlVersion::EndSelectedConnection);
    // Height fitted to the contents while the list is hidden.
    resize(560, sizeHint().height());
}

TClsControlVersion::~TClsControlVersion() = default;

void TClsControlVersion::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system; the backup runs on the first other show
    // only. m_backupDone is set first, so a show event handled during the backup's event
    // processing does not start a second one.
    if (!m_skipBackup && !m_backupDone && !event->spontaneous()) {
        m_backupDone = true;
        // The backup keeps the interface alive; "Atualizar" must wait until it has ended.
        const QList<QPushButton*> buttons = findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            button->setEnabled(false);
        }
        // An empty name means the backup failed, and Atualizar will then refuse unless the backup
        // is skipped.
        m_backupFile = BackupDatabase(m_database.DatabaseName(), this);
        for (QPushButton* button : buttons) {
            button->setEnabled(true);
        }
    }
}

// Runs the backup synchronously, showing each output line in the progress window and processing
// events after each line so the window repaints. Returns the backup file's name, built from the
// database name and the current time, or an empty string on any exception. The cursor and the
// window are restored and closed by their destructors on every exit.
std::string TClsControlVersion::BackupDatabase(const std::string& databaseName, QWidget* parent)
{
    try {
        framework::WaitCursor cursor;
        TClsControlVersionBackup window(parent);
        window.show();
        framework::BackupService::Options options;
        options.DatabaseName = databaseName;
        options.BackupFile = framework::BackupService::DefaultFileName(databaseName, platform::Clock::Now());
        options.Password = framework::kAdministratorPassword;
        options.Verbose = true;
        framework::BackupService::Run(options, [&](const std::string& line) {
            window.AddLine(line);
            QApplication::processEvents();
        });
        window.close();
        return options.BackupFile;
    } catch (...) {
        // Any failure, the service's own included, means no backup.
        return {};
    }
}

void TClsControlVersion::Atualizar()
{
    // Counted at click time: with two other attachments the refusal names 2 users. The connection
    // check comes first, so when both checks fail only the connection message shows.
    const std::vector<framework::Attachment> others = framework::OtherAttachments(m_database);
    QString refusal;
    if (!others.empty()) {
        refusal = u"Processo não pode continuar pois existem usuários conectados a Base de Dados.\r\nExiste(m) "_s +
            QString::number(others.size()) + u" usuário(s) conectados."_s;
    } else if (!m_skipBackup && m_backupFile.empty()) {
        refusal = u"Backup não efetuado. Não será possível efetuar a atualização do banco de dados."_s;
    }
    if (refusal.isEmpty()) {
        accept();
        return;
    }
    framework::MessageBox::Warning(this, refusal);
    // After a refusal of either kind the list is shown and refilled; it hides again when no other
    // connection remains.
    ShowConnections(true);
    RefreshConnections();
}

void TClsControlVersion::ShowConnections(bool visible)
{
    // Nothing to do when the list is already in the wanted state; showing adds 160 pixels of
    // height, hiding goes back to the size hint.
    if (m_lvConexoes->isHidden() != visible) {
        return;
    }
    m_lvConexoes->setVisible(visible);
    resize(width(), visible ? height() + 160 : sizeHint().height());
}

void TClsControlVersion::RefreshConnections()
{
    // A new generation lets pending lookups from an earlier fill recognise that their row indices
    // no longer apply.
    ++m_generation;
    m_lvConexoes->clear();
    for (const framework::Attachment& attachment : framework::OtherAttachments(m_database)) {
        auto* item = new QTreeWidgetItem(m_lvConexoes);
        item->setText(1, QString::fromStdString(attachment.RemoteAddress));
        item->setText(2, QString::fromStdString(attachment.RemoteProcess));
        // The attachment id is kept on each row for EndSelectedConnection.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(attachment.Id));
        if (!attachment.RemoteAddress.empty()) {
            // The row is the item just added, the last one.
            LookUpHostName(m_lvConexoes->topLevelItemCount() - 1, attachment.RemoteAddress);
        }
    }
    if (m_lvConexoes->topLevelItemCount() == 0) {
        ShowConnections(false);
    }
}

void TClsControlVersion::LookUpHostName(int row, const std::string& address)
{
    // A reverse lookup can take seconds: Qt runs it beside the window and calls back on the
    // window's thread, never after the window is gone, and only for the list it was asked for.
    // Firebird writes "address/port" for TCP attachments.
    const QString host = QString::fromStdString(address.substr(0, address.find('/')));
    const int generation = m_generation;
    QHostInfo::lookupHost(host, this, [this, generation, row, host](const QHostInfo& info) {
        if (m_generation != generation || info.error() != QHostInfo::NoError || info.hostName() == host) {
            return;
        }
        // The row is checked again before its text is set.
        if (QTreeWidgetItem* item = m_lvConexoes->topLevelItem(row)) {
            item->setText(0, info.hostName());
        }
    });
}

void TClsControlVersion::EndSelectedConnection()
{
    QTreeWidgetItem* item = m_lvConexoes->currentItem();
    if (!item) {
        framework::MessageBox::Warning(this, u"Selecione uma máquina para encerrar a conexão!"_s, u"Atenção!"_s);
        return;
    }
    if (!framework::MessageBox::Question(this,
                                         u"Atenção!\nEsse encerramento é realizado sem o consentimento do usuário.\n"
                                         "Se possível, peça ao usuário que encerre as aplicações da Brevant.\n\n"
                                         "Deseja realmente encerrar a conexão sem consentimento deste usuário?"_s)) {
        return;
    }
    const qlonglong id = item->data(0, Qt::UserRole).toLongLong();
    // A row without a positive id ends nothing, but the list is still refreshed.
    if (id > 0) {
        framework::EndAttachment(m_database, id);
    }
    // Refilled after every attempt, so the list shows who is still attached.
    RefreshConnections();
}

namespace framework {

bool ControlVersionUi::AskBackup()
{
    TClsBackupAuth form(QApplication::activeWindow());
    form.exec();
    // The checkbox state is returned however the dialog was closed.
    return form.BackupWanted();
}

bool ControlVersionUi::ApproveUpdate(TCmDatabase& database, bool skipBackup)
{
    TClsControlVersion form(database, skipBackup, QApplication::activeWindow());
    // True only when Atualizar accepted; Fechar rejects.
    return form.exec() == QDialog::Accepted;
}

void ControlVersionUi::ShowMessage(const std::string& text)
{
    MessageBox::Information(QApplication::activeWindow(), QString::fromStdString(text));
}

void ControlVersionUi::SetWaitCursor(bool waiting)
{
    framework::ShowWaitCursor(waiting);
}

void ControlVersionUi::ReportScriptFailure(const std::string& text, const DatabaseError& error)
{
    // The failure goes to the database error log only when a data module exists, and the message
    // is shown in both cases.
    if (TClsDBDataModule* module = ClsDBDataModule()) {
        TLogErrorDataBase record;
        record.SQLCode = error.SQLCode();
        record.Message = text;
        record.DateTime = platform::Clock::Now();
        record.ServerName = module->dbMain().DatabaseName();
        record.ComputerName = ComputerName();
        module->RecordDatabaseError(record);
    }
    MessageBox::Error(QApplication::activeWindow(), QString::fromStdString(text));
}

ControlVersionUi& ControlVersionUi::Instance()
{
    // A function-local static, created on the first call and shared by every later one.
    static ControlVersionUi s_instance;
    return s_instance;
}

} // namespace framework
