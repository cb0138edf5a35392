#pragma once

// The demonstration office as the end-to-end tests drive it: prepared as `make run` prepares it,
// its database opened as the program at the desk opens it, and a person at the batch window.
#include "app/frmGerenciadorRPS.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/forms/MessageBox.h"
#include "platform/TextRules.h"
#include "tests/support/SilentDataModuleUi.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace e2e {

using namespace Qt::StringLiterals;

// Prepares the demonstration office in `folder` as `make run` does, starting from nothing.
inline void PrepareOffice(const std::string& folder)
{
    for (const char* entry : {".escritorio-demonstracao", ".modelo-cidade", "connection.ini", "notavia.fdb", "config",
                              "dados", "certificado", "Log", "NFSe", "nfseConfig.ini", "nfseServidoresProd.ini"}) {
        std::filesystem::remove_all(folder + entry);
    }
    const auto run = tests::RunProgram(
        "/bin/bash", {tests::SourceDir() + "scripts/demo.sh", "preparar", tests::ProgramDir(), folder}, {}, true);
    ASSERT_EQ(0, run.Status) << run.Output;
}

// The office's own stores, for this process and the programs it starts.
inline void UseOfficeStores(const std::string& folder)
{
    setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "dados").c_str(), 1);
}

// What a person sees of a window, kept with the tests' other screenshots.
inline void Photograph(QWidget& window, const QString& name)
{
    const QString folder = QString::fromStdString(tests::ProgramDir() + "../screenshots/");
    QDir().mkpath(folder);
    window.screen()->grabWindow(window.winId()).toImage().save(folder + name);
}

// A person at the batch window: presses "Enviar" when it waits for it and "Fechar" once the run
// is over; a message box of the library is read (recorded) and closed.
class BatchWindowPresser
{
public:
    BatchWindowPresser()
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Press(); });
        m_timer.start();
    }

    QStringList Boxes;
    // What the window showed when it was closed: a failure's reason is read there.
    QStringList Panes;

private:
    void Press()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                Boxes << box->text();
                box->accept();
                continue;
            }
            if (widget->objectName() != u"frmProcessarLoteRPS"_s) {
                continue;
            }
            auto* enviar = widget->findChild<QPushButton*>(u"btnExecutar"_s);
            auto* fechar = widget->findChild<QPushButton*>(u"btnFechar"_s);
            if (enviar != nullptr && enviar->isEnabled()) {
                enviar->click();
            } else if (fechar != nullptr && fechar->isEnabled()) {
                for (const auto* pane : widget->findChildren<QPlainTextEdit*>()) {
                    Panes << pane->toPlainText();
                }
                if (!m_photographed) {
                    m_photographed = true;
                    Photograph(*widget, u"DemoProcessarLote.png"_s);
                }
                fechar->click();
            }
        }
    }

    QTimer m_timer;
    bool m_photographed = false;
};

// The office's database as the program at the desk opens it: user 1, in this program's module.
struct DeskSession
{
    tests::SilentDataModuleUi Ui;
    TClsDBDataModule Module;

    explicit DeskSession(const std::string& folder)
        : Module(&Ui, folder)
    { }

    bool Open(const std::string& database)
    {
        if (!Module.ConnectDatabase(database)) {
            return false;
        }
        Module.CmSQLGlobals().SetUsuarioID(1);
        Module.CmSQLGlobals().SetModuloID(13);
        framework::MessageBox::ClearAnswers();
        return true;
    }
};

// The manager on the screen, listing the month's rows of every kind.
inline void MostrarMes(TfrmGerenciadorRPS& window)
{
    window.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.chkEmitidos()->setChecked(true);
    window.chkCancelados()->setChecked(true);
    window.AplicarFiltro();
}

// What the manager's cancel left: the row's state, and what the batch window and the library
// showed the person.
struct CancelamentoNoGerenciador
{
    bool Cancelado = false;
    QStringList Paineis;
    QStringList Caixas;
};

// From the RPS manager, as a person does: the issued row chosen, "Cancelar NFS-e..." confirmed.
inline CancelamentoNoGerenciador PedirCancelamento(TClsDBDataModule& module, int id)
{
    CancelamentoNoGerenciador feito;
    TfrmGerenciadorRPS window(module);
    [&] {
        ASSERT_NO_FATAL_FAILURE(MostrarMes(window));
        ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(id)}, 0));
        EXPECT_EQ(app::RpsStatus::Emitido, window.StatusAtual());
        BatchWindowPresser presser;
        framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
        window.CancelarNFSe();
        feito.Paineis = presser.Panes;
        feito.Caixas = presser.Boxes;
        ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(id)}, 0));
        feito.Cancelado = window.CanceladoAtual();
    }();
    window.close();
    return feito;
}

// The row turns cancelled, and the library showed no message of its own.
inline void CancelarNoGerenciador(TClsDBDataModule& module, int id)
{
    const CancelamentoNoGerenciador feito = PedirCancelamento(module, id);
    EXPECT_TRUE(feito.Cancelado) << feito.Paineis.join(u"\n"_s).toStdString();
    EXPECT_TRUE(feito.Caixas.isEmpty()) << feito.Caixas.join(u"\n"_s).toStdString();
}

inline std::string RowOf(const std::string& database, const std::string& column, int id)
{
    tests::DatabaseSession db(database);
    return db.Value("select " + column + " from NFSE_RPS where ID = ?", {framework::SqlValue::Integer(id)});
}

inline std::map<std::string, std::string> ReadRet(const std::string& file)
{
    std::map<std::string, std::string> values;
    for (std::string line : platform::SplitLines(tests::ReadFile(file))) {
        if (const size_t equals = line.find('='); equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

} // namespace e2e
