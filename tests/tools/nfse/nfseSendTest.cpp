/*
 * Runs the nfse program as a shell command against a CitySim server and checks its exit status,
 * standard output and standard error. Nfse quotes every argument, reads stdout through popen and
 * collects stderr from a temp file. The first test sends a query over HTTPS with a client
 * certificate, then matches the log files against the traffic and the printed answer. The other
 * tests check two failure cases. Broken answers must fail both consult and send with nothing
 * printed. Answers to a lot that are lost through a FaultProxy must fail without the lot being
 * sent a second time.
 */
#include "platform/ProgramFolder.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <vector>

using testing::HasSubstr;
using tools::CityAnswer;

namespace {

struct NfseRun
{
    // Status stays -1 when popen fails or the child did not exit normally.
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Wraps the argument in single quotes and replaces each embedded quote with '\'', so it's becomes
// 'it'\''s' and the shell sees it as one word.
std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

NfseRun Nfse(const std::vector<std::string>& args)
{
    const std::string errFile = tests::TempDir() + "nfse.err";
    // --log comes before the caller's arguments, so it stays ahead of the subcommand.
    std::string command = Quote(tests::ProgramDir() + "nfse") + " --log " + Quote(tests::TempDir());
    for (const std::string& arg : args) {
        command += " " + Quote(arg);
    }
    // popen only captures stdout, so stderr goes to a file that every run overwrites.
    command += " 2>" + Quote(errFile);
    NfseRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // On failure the result has Status -1 and empty Out and Err.
        return run;
    }
    char buffer[4096];
    size_t n;
    // The loop reads until end of file so the whole output is collected before pclose waits for
    // the child.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.Out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // A child killed by a signal is reported as -1 rather than as an exit code.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Err = tests::ReadFile(errFile);
    return run;
}

} // namespace

TEST(nfseSend, SendsToTheCityOverHttpsWithTheConfiguredCertificate)
{
    const std::string root = tests::TempDir();
    const tests::TestPki pki = tests::MakeTestPki(root);
    tools::CitySimOptions options;
    options.Https = true;
    options.CertificateFile = pki.ServerCertFile;
    options.KeyFile = pki.ServerKeyFile;
    // The simulator checks the client certificate against the test CA, and the client's subject is
    // compared further down.
    options.ClientCaFile = pki.CaCertFile;
    tools::CitySim sim(options);
    // The simulator answers in the ABRASF dialect under the /nfse path.
    sim.UseAbrasfDialect("/nfse");
    sim.Start();

    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\n"
                     "CIDADE=CIDADEUMXX\n"
                     "Ambiente=2\n"
                     "DiretorioLog=Log\\\n"
                     "CaminhoCertificado=" +
                         pki.ClientPfxFile + "\nSenhaCertificado=" + pki.ClientPassword +
                         "\nArquivoAutoridadesCertificadoras=" + pki.CaCertFile + "\n");
    // CIDADEGXX uses the Salvador collection and is only there for the refusal case below.
    tests::WriteFile(root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADEUMXX=9999991\nCIDADEGXX=9999990\n"
                     "[CIDADEUMXX]\nCollectionName=ABRASF\n"
                     "[CIDADEGXX]\nCollectionName=Salvador\n");
    tests::WriteFile(root + "nfseServidoresHom.ini",
                     "[CIDADEUMXX]\nNFSe=" + sim.BaseUrl() +
                         "/nfse\nSoapURI=http://www.abrasf.org.br/nfse\n"
                         "[CIDADEGXX]\nNFSe=" +
                         sim.BaseUrl() + "/nfse\n");
    // The SOAP envelope is the only template this test needs.
    tests::WriteFile(root + "Templates/envelope_soap.xml",
                     tests::ReadFile(tests::SourceDir() + "data/NFSe/Engine/Templates/envelope_soap.xml"));
    tests::WriteFile(root + "consulta.xml",
                     "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\">\n"
                     "  <Protocolo>77</Protocolo>\n"
                     "</ConsultarLoteRpsEnvio>\n");

    const NfseRun sent =
        Nfse({"--pasta", root, "send", "--city", "CIDADEUMXX", "--service", "ConsultarLoteRps", root + "consulta.xml"});
    ASSERT_EQ(sent.Status, 0) << sent.Err;
    EXPECT_THAT(sent.Out, HasSubstr("<ConsultarLoteRpsResult>"));
    EXPECT_THAT(sent.Out, HasSubstr("Número do protocolo não encontrado"));

    const tools::RecordedRequest request = sim.LastRequest();
    // The SOAPAction is the configured SoapURI followed by "/" and the service name.
    EXPECT_EQ(request.SoapAction, "http://www.abrasf.org.br/nfse/ConsultarLoteRps");
    EXPECT_EQ(request.ClientSubject, pki.ClientCommonName);
    EXPECT_THAT(request.Text(), HasSubstr("<soap:Body><ConsultarLoteRpsEnvio"));

    std::smatch match;
    // stderr names the log file for the request and for the answer. The request log must equal
    // exactly what the simulator received, and the answer log plus a trailing newline must equal
    // stdout.
    ASSERT_TRUE(std::regex_search(sent.Err, match, std::regex("log ConsultarLoteRps-envio: (\\S+)")));
    EXPECT_EQ(tests::ReadFile(match[1].str()), request.Text());
    ASSERT_TRUE(std::regex_search(sent.Err, match, std::regex("log ConsultarLoteRps-resposta: (\\S+)")));
    EXPECT_EQ(tests::ReadFile(match[1].str()) + "\n", sent.Out);

    // Through a collection this version does not build: a clear refusal, nothing sent.
    const size_t before = sim.RequestCount();
    const NfseRun refused =
        Nfse({"--pasta", root, "send", "--city", "CIDADEGXX", "--operation", "Enviar_ViaProxy", root + "consulta.xml"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Err, HasSubstr("\"Salvador\""));
    // An unchanged request count proves the refused send never reached the simulator.
    EXPECT_EQ(sim.RequestCount(), before);
}

// An answer cut off, a binary body or a SOAP fault is no answer: the command fails, says why
// (with the city's own fault text), and prints nothing a script could take for a result.
TEST(nfseSend, BrokenCityAnswersFailTheCommand)
{
    const std::string root = tests::TempDir();
    tools::CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    tests::WriteFile(root + "nfseConfig.ini", "[NFSE]\nCIDADE=CIDADEUMXX\nAmbiente=2\nDiretorioLog=Log\\\n");
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nCIDADEUMXX=9999991\n[CIDADEUMXX]\nCollectionName=ABRASF\n");
    tests::WriteFile(root + "nfseServidoresHom.ini",
                     "[CIDADEUMXX]\nNFSe=" + sim.BaseUrl() + "/nfse\nSoapURI=http://www.abrasf.org.br/nfse\n");
    std::filesystem::create_directories(root + "Templates");
    // Unlike the first test, this copies the whole Templates folder.
    std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/Templates", root + "Templates",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    tests::WriteFile(root + "consulta.xml", "<ConsultarLoteRpsEnvio><Protocolo>77</Protocolo></ConsultarLoteRpsEnvio>");

    CityAnswer cut = CityAnswer::Envelope("<ConsultarLoteRpsResposta><ListaNfse><CompNfse><Nfse>");
    // Dropping the last 20 characters cuts the envelope in the middle of a tag.
    cut.Body.resize(cut.Body.size() - 20);
    CityAnswer binary;
    // The explicit length of 17 keeps the NUL bytes that a C-string constructor would stop at.
    binary.Body = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\xCB\x48\xCD\xC9\xC9\x07\x00", 17);
    struct Row
    {
        const char* Name;
        CityAnswer Answer;
        const char* Reason;
    };
    const std::vector<Row> rows {
        {"cut mid-tag", cut, "não é um XML bem formado"},
        {"binary body", binary, "não é um XML bem formado"},
        {"fault with HTTP 500", CityAnswer::Fault("Server", "Banco de dados indisponível"),
         "Banco de dados indisponível"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row replaces the simulator's answer to ConsultarLoteRps, so the consult and the
        // send below both receive it.
        sim.On("/nfse", "ConsultarLoteRps", row.Answer);
        const NfseRun consulted = Nfse({"--pasta", root, "consult", "--city", "CIDADEUMXX", "lot", "77"});
        // Printing the output on failure shows whatever the program wrote to stdout.
        EXPECT_EQ(consulted.Status, 1) << consulted.Out;
        EXPECT_EQ(consulted.Out, "");
        EXPECT_THAT(consulted.Err, HasSubstr(row.Reason));

        const NfseRun sent = Nfse(
            {"--pasta", root, "send", "--city", "CIDADEUMXX", "--service", "ConsultarLoteRps", root + "consulta.xml"});
        EXPECT_EQ(sent.Status, 1) << sent.Out;
        EXPECT_EQ(sent.Out, "");
        EXPECT_THAT(sent.Err, HasSubstr(row.Reason));
    }
}

// The connection breaks after the city took the lot: the command fails, tells the user the city
// may hold the lot and to consult it before sending again, and the lot reached the city once
// (the HTTP layer repeats nothing by itself).
TEST(nfseSend, ALostAnswerToALotSaysToConsultBeforeSendingAgain)
{
    const std::string root = tests::TempDir();
    tools::CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    // The proxy sits between the program and the simulator, and the servers file points at the
    // proxy, not the simulator.
    tests::FaultProxy proxy(sim.Port());
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=CIDADEUMXX\nAmbiente=2\nDiretorioLog=Log\\\nTimeOut=1000\n");
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nCIDADEUMXX=9999991\n[CIDADEUMXX]\nCollectionName=ABRASF\n");
    tests::WriteFile(root + "nfseServidoresHom.ini",
                     "[CIDADEUMXX]\nNFSe=" + proxy.BaseUrl() + "/nfse\nSoapURI=http://www.abrasf.org.br/nfse\n");
    std::filesystem::create_directories(root + "Templates");
    std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/Templates", root + "Templates",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    tests::WriteFile(root + "lote.xml",
                     "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><LoteRps>"
                     "<NumeroLote>12</NumeroLote></LoteRps></EnviarLoteRpsEnvio>");
    struct Row
    {
        const char* Name;
        tests::ProxyFault Fault;
    };
    const Row rows[] = {
        {"answer dropped", tests::ProxyFault::DropAfterServer},
        {"answer stalls past the timeout", tests::ProxyFault::StallAfterServer},
        {"answer cut midway", tests::ProxyFault::CutAfterServer},
    };
    // ForwardedWith counts across all runs, so each row must raise the total by exactly one: 1,
    // then 2, then 3.
    int lots = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A predicate that always returns true puts the fault on the next request, which is this
        // send.
        proxy.FaultOnce([](const tests::ProxiedRequest&) { return true; }, row.Fault);
        const NfseRun sent = Nfse(
            {"--pasta", root, "send", "--city", "CIDADEUMXX", "--service", "RecepcionarLoteRps", root + "lote.xml"});
        EXPECT_EQ(sent.Status, 1) << sent.Out;
        EXPECT_EQ(sent.Out, "");
        EXPECT_THAT(sent.Err, HasSubstr("consulte-a (nfse consult) antes de enviar de novo"));
        EXPECT_EQ(proxy.ForwardedWith("EnviarLoteRpsEnvio"), ++lots) << "the city received the lot once";
    }
}
