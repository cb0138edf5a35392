#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/frmParametros.h"
#include "transmission/frmProcessarLoteRPS.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;

namespace {

transmission::BatchOptions Options()
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    return options;
}

} // namespace

TEST(TfrmParametros, HoldsTheFourParameterStrings)
{
    TfrmParametros window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Parametros"));
    for (QLineEdit* edit : {window.edtTx2Xml(), window.edtEnvio(), window.edtConsultaLote(), window.edtCancela()}) {
        EXPECT_EQ(edit->maxLength(), 200);
    }
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
}

// Unattended, the window starts the batch by itself, refuses to close while it runs and
// closes itself once it is done.
TEST(TfrmProcessarLoteRPS, AnUnattendedBatchRunsAndClosesByItself)
{
    tests::BatchFixture fixture(1, 2);
    TfrmProcessarLoteRPS window(fixture.Root, Options(), 1, false);
    window.Prepare();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Enviar Lote Nº 12 RPS para WebService Prefeitura"));
    EXPECT_EQ(window.edtAmbiente()->text(), QStringLiteral("Produção"));
    EXPECT_EQ(window.cbEnvio()->currentText(), QStringLiteral("Assíncrono"));
    EXPECT_FALSE(window.cbEnvio()->isEnabled());

    bool refused = false;
    QObject::connect(window.btnExecutar(), &QPushButton::pressed, &window, [&] {
        // Delivered by the first repaint inside the run.
        QTimer::singleShot(0, &window, [&] {
            window.close();
            refused = window.Running() && window.isVisible();
        });
    });
    window.exec();

    EXPECT_TRUE(refused);
    EXPECT_TRUE(window.Resultado());
    EXPECT_EQ(window.PhaseIcon(4)->property("estado").toInt(), static_cast<int>(transmission::PhaseState::Done));
    EXPECT_EQ(window.PhaseIcon(5)->property("estado").toInt(), static_cast<int>(transmission::PhaseState::Done));
    EXPECT_THAT(window.mmTipado()->toPlainText().toStdString(), HasSubstr("Número da NFS-e: "));
    EXPECT_THAT(window.mmCSV()->toPlainText().toStdString(), testing::StartsWith("Status;"));
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), "<null>");
}

// The desktop program's road: a program loads the library from beside itself and calls it
// for one row; the library finds connection.ini and nfseConfig.ini in that program's folder.
TEST(TfrmProcessarLoteRPS, ProcessarLoteRunsABatchForAForeignProgram)
{
    tests::BatchFixture fixture(1, 2);
    std::filesystem::copy_file(NOTAVIA_TRANSMISSION_HOST, fixture.Root + "host");
    fixture.Db.reset(); // one embedded engine per database file at a time

    const auto run = tests::RunProgram(
        fixture.Root + "host", {tests::ProgramDir() + "NotaviaNFSe.so", "ProcessarLote", "7", "1", "1", "1", "0", "0"});
    EXPECT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(run.Output, "resultado=1\ndescarregada\n") << run.Errors;

    fixture.Db = std::make_unique<tests::DatabaseSession>(fixture.DatabasePath);
    EXPECT_THAT(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), testing::StartsWith("PROT"));
    const std::string number = fixture.Row("RET_NFSE_NUMERO");
    EXPECT_NE(number, "<null>");
    EXPECT_EQ(fixture.LotsSent(), 1);

    // The PDF the program opens lies beside the lot; ExportaPDF writes it again from the row.
    const std::string pdf = fixture.Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_" + number + ".pdf";
    EXPECT_THAT(tests::PdfText(pdf), HasSubstr(number));
    std::filesystem::remove(pdf);
    fixture.Db.reset();
    const auto exported =
        tests::RunProgram(fixture.Root + "host", {tests::ProgramDir() + "NotaviaNFSe.so", "ExportaPDF", "7", "1"});
    EXPECT_EQ(exported.Output, "resultado=1\ndescarregada\n") << exported.Errors;
    EXPECT_THAT(tests::PdfText(pdf), HasSubstr(number));
}
