#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/DialectFiles.h"
#include "transmission/BatchRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using transmission::BatchRun;

namespace {

transmission::BatchOptions ForRow(const std::string& numeroNfse = {})
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    options.NumeroNFSe = numeroNfse;
    return options;
}

} // namespace

// São Bernardo do Campo as shipped, its provider's service standing in on the local city: the
// office's batch is converted, signed, sent and consulted through the provider's calls, its notes
// stored and printed, and one of them cancelled from the library.
TEST(GinfesBatch, SaoBernardoIssuesPrintsAndCancelsThroughItsProvider)
{
    if (!tests::HaveStandards()) {
        return;
    }
    tests::BatchFixture fixture(1, 2);
    tools::DialectCity ginfes(tools::DialectRows("GINFES", {.Abrasf100 = &fixture.City},
                                                 {{"esquemas-provedor", tests::StandardsDir() + "ginfes-v03/"}}));
    ginfes.Install(fixture.Sim, "/ServiceGinfesImpl");
    std::string config = tests::ReadFile(fixture.Root + "nfseConfig.ini");
    config.replace(config.find("CIDADE=PIRACICABA"), 17, "CIDADE=SAOBERNARDODOCAMPO");
    tests::WriteFile(fixture.Root + "nfseConfig.ini", config);
    tests::WriteFile(fixture.Root + "nfseLocais.ini", tests::ReadFile(tests::SourceDir() + "data/nfseLocais.ini"));
    tests::WriteFile(fixture.Root + "nfseServidoresProd.ini",
                     "[SAOBERNARDODOCAMPO]\nNFSe=" + fixture.Sim.BaseUrl() + "/ServiceGinfesImpl\n");

    BatchRun run(fixture.Root, ForRow());
    run.Prepare();
    ASSERT_TRUE(run.Execute()) << testing::PrintToString(fixture.LogTexts());
    for (int phase = 1; phase <= 5; ++phase) {
        EXPECT_TRUE(run.Fase(phase)) << phase;
    }
    const std::string numero = fixture.Row("RET_NFSE_NUMERO");
    ASSERT_NE(numero, "<null>");
    EXPECT_THAT(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), testing::StartsWith("PROT"));
    EXPECT_THAT(fixture.Row("RET_NFSE_XML"), HasSubstr("<CompNfse"));
    const std::string pdf = fixture.Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_" + numero + ".pdf";
    EXPECT_THAT(tests::PdfText(pdf), HasSubstr(numero));

    BatchRun cancel(fixture.Root, ForRow(numero));
    cancel.Prepare();
    EXPECT_TRUE(cancel.Execute()) << cancel.Historico();
    EXPECT_NE(fixture.Row("RET_NFSE_DATA_CANCELAMENTO"), "<null>");

    // Every call was the provider's, held to its published layout with its signatures verified.
    const std::vector<std::string> actions = ginfes.Actions();
    EXPECT_THAT(actions, testing::Contains("RecepcionarLoteRpsV3"));
    EXPECT_THAT(actions, testing::Contains("CancelarNfse"));
    for (const std::string& check : ginfes.Checks()) {
        EXPECT_EQ(check, "");
    }
    EXPECT_EQ(fixture.LotsSent(), 0) << "nothing reached the model's own service";
}
