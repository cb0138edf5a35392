// Every city the desktop program ships with, and one beyond them, through the whole desktop road
// against its own city service in production: an integrator's file imported, the note issued,
// answered and printed, then cancelled from the manager. A city is one row of the table.
#include "app/frmGerenciadorRPS.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "tests/app/e2e/OfficeSupport.h"
#include "tests/support/OwnModelService.h"
#include "tests/support/TestPki.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/GinfesDialect.h"
#include "tools/citysim/NacionalCity.h"
#include "tools/citysim/SimplissCity.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QTest>

#include <gmock/gmock.h>

#include <memory>

using testing::HasSubstr;

namespace {

using namespace e2e;

enum class Servico
{
    Abrasf100,
    Abrasf2,
    Simpliss,
    Ginfes,
    Nacional,
    // Models of their own, over TLS.
    SaoPaulo,
    Sigiss,
    Saatri,
};

struct Cidade
{
    const char* Nome;
    const char* UF;
    const char* CidadeEngine;
    Servico Dialeto;
    const char* Colecao;
    // Lines of the city's own section in the office's nfseLocais.ini, for a city the shipped
    // file does not configure.
    const char* Secao = "";
    // Lines of the integrator's file that the city's users write there: the service code the
    // city knows, where the sample has another city's.
    const char* LinhasRps = "";
    // The parameters of "Configurar...": the city's credentials travel there.
    const char* ParEnvio = "";
    const char* ParCancela = "";
    // The provider offers the cancel through the engine; otherwise the manager's cancel is refused.
    bool Cancela = true;
    // The city publishes no schema: its office leaves the check before sending off, which the
    // library refuses for it.
    bool ValidaEsquema = true;
    // The issuer's route ("M": a city that moved to the national service, through its former
    // provider).
    const char* Rota = "";
};

// The city's service on a local port, and what it received.
class CidadeNoAr
{
public:
    CidadeNoAr(Servico dialeto, const std::string& folder)
        : m_dialeto(dialeto)
    {
        const std::string schemas = folder + "NFSe/Engine/Esquemas/";
        switch (dialeto) {
        case Servico::SaoPaulo:
            Proprio(tests::OwnModelDialect::SaoPaulo);
            return;
        case Servico::Sigiss:
            Proprio(tests::OwnModelDialect::Sigiss);
            return;
        case Servico::Saatri:
            Proprio(tests::OwnModelDialect::Saatri);
            return;
        case Servico::Abrasf100:
            m_abrasf100 = std::make_unique<tools::Abrasf100City>(schemas + "ABRASF/");
            m_abrasf100->Install(m_sim, "/nfse");
            break;
        case Servico::Simpliss:
            m_simpliss = std::make_unique<tools::SimplissCity>(schemas + "ABRASF/");
            m_simpliss->Install(m_sim, "/nfse");
            break;
        case Servico::Ginfes:
            // The provider's calls around the 1.00 model, which keeps the notes.
            m_abrasf100 = std::make_unique<tools::Abrasf100City>(schemas + "ABRASF/");
            m_ginfes = std::make_unique<tools::DialectCity>(
                tools::GinfesDialect(*m_abrasf100, tests::StandardsDir() + "ginfes-v03/"));
            m_ginfes->Install(m_sim, "/nfse");
            break;
        case Servico::Abrasf2:
            m_abrasf2 = std::make_unique<tools::Abrasf2City>(tests::StandardsDir() + "abrasf-2.03/nfse.xsd");
            m_abrasf2->InstallUnderWrapper(m_sim, "/nfse");
            break;
        case Servico::Nacional:
            m_nacional = std::make_unique<tools::NacionalCity>(schemas + "Nacional/dps.xsd");
            m_nacional->Install(m_sim);
            break;
        }
        m_sim.Start();
    }

    // The office's production settings, the city's address pointing here.
    void Apontar(const std::string& folder, const std::string& cidadeEngine) const
    {
        std::filesystem::copy_file(tests::SourceDir() + "data/nfseServidoresProd.ini",
                                   folder + "nfseServidoresProd.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        platform::IniFile servers(folder + "nfseServidoresProd.ini");
        if (m_proprio) {
            servers.WriteString(cidadeEngine, "NFSe", m_proprio->Address());
            // The office trusts the city's certificate, and takes the note's PDF from the city's
            // print link where the city prints its notes itself.
            platform::IniFile config(folder + "nfseConfig.ini");
            config.WriteString("NFSE", "ArquivoAutoridadesCertificadoras", m_pki.CaCertFile);
            config.WriteString("IMPRESSAO", "DominioLinkImpressao", "127.0.0.1");
            config.UpdateFile();
        } else if (m_dialeto == Servico::Nacional) {
            servers.WriteString(cidadeEngine, "SefinNacional", m_sim.BaseUrl() + "/SefinNacional");
        } else {
            servers.WriteString(cidadeEngine, "NFSe", m_sim.BaseUrl() + "/nfse");
        }
        servers.UpdateFile();
    }

    std::vector<std::string> Checks() const
    {
        if (m_proprio) {
            return m_proprio->Checks();
        }
        if (m_ginfes) {
            return m_ginfes->Checks();
        }
        if (m_abrasf100) {
            return m_abrasf100->Checks();
        }
        if (m_simpliss) {
            return m_simpliss->Model().Checks();
        }
        return m_abrasf2 ? m_abrasf2->Checks() : m_nacional->Checks();
    }

private:
    void Proprio(tests::OwnModelDialect dialeto)
    {
        m_pki = tests::MakeTestPki(tests::TempDir());
        m_proprio = std::make_unique<tests::OwnModelService>(dialeto, m_pki);
    }

    Servico m_dialeto;
    tests::TestPki m_pki;
    std::unique_ptr<tests::OwnModelService> m_proprio;
    std::unique_ptr<tools::Abrasf100City> m_abrasf100;
    std::unique_ptr<tools::DialectCity> m_ginfes;
    std::unique_ptr<tools::SimplissCity> m_simpliss;
    std::unique_ptr<tools::Abrasf2City> m_abrasf2;
    std::unique_ptr<tools::NacionalCity> m_nacional;
    // Declared last: the server stops before the city it answers for goes. Unstarted for the
    // models of their own, which bring their server.
    tools::CitySim m_sim;
};

// The office of the demonstration moved to the city: the shipped city settings, the city's
// address, the provider's city, and a file of the city's integrator.
std::string MudarEscritorio(const std::string& folder, const Cidade& cidade, const CidadeNoAr& servico)
{
    std::filesystem::copy_file(tests::SourceDir() + "data/nfseLocais.ini", folder + "nfseLocais.ini",
                               std::filesystem::copy_options::overwrite_existing);
    if (*cidade.Secao != '\0') {
        tests::WriteFile(folder + "nfseLocais.ini",
                         tests::ReadFile(folder + "nfseLocais.ini") + "\n[" + cidade.CidadeEngine + "]\n" +
                             cidade.Secao);
    }
    if (std::string(cidade.Colecao) == "Nacional") {
        // The DPS series the desktop's letters cannot give.
        platform::IniFile locais(folder + "nfseLocais.ini");
        locais.WriteString(cidade.CidadeEngine, "SerieDPS", "1");
        locais.UpdateFile();
    }
    servico.Apontar(folder, cidade.CidadeEngine);
    if (!cidade.ValidaEsquema) {
        platform::IniFile config(folder + "nfseConfig.ini");
        config.WriteString("NFSE", "ValidarEsquema", "0");
        config.UpdateFile();
    }
    {
        tests::DatabaseSession db(folder + "notavia.fdb");
        db.Exec("update CLIENTE set CIDADE = ?, UF = ?, NOTAVIA_ROTA_NACIONAL = ?",
                {framework::SqlValue::Text(cidade.Nome), framework::SqlValue::Text(cidade.UF),
                 framework::SqlValue::Text(cidade.Rota)});
        db.Commit();
    }
    const std::string input = tests::TempDir() + "RPS-" + cidade.CidadeEngine + ".txt";
    tests::WriteFile(input, tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt") + cidade.LinhasRps);
    if (*cidade.ParEnvio != '\0' || *cidade.ParCancela != '\0') {
        DeskSession desk(folder);
        EXPECT_TRUE(desk.Open(folder + "notavia.fdb"));
        EXPECT_TRUE(desk.Module.SetParam("PAR_ENVIO", cidade.ParEnvio));
        EXPECT_TRUE(desk.Module.SetParam("PAR_CANCELA", cidade.ParCancela));
    }
    return input;
}

const Cidade kCidades[] = {
    {"Belo Horizonte", "MG", "BELOHORIZONTE", Servico::Nacional, "Nacional"},
    {"Rio de Janeiro", "RJ", "RIODEJANEIRO", Servico::Nacional, "Nacional"},
    {"Americana", "SP", "AMERICANA", Servico::Abrasf100, "TIPLAN"},
    // Moved to the national service; this issuer keeps the former provider.
    {.Nome = "Piracicaba",
     .UF = "SP",
     .CidadeEngine = "PIRACICABA",
     .Dialeto = Servico::Simpliss,
     .Colecao = "SIMPLISS",
     .Rota = "M"},
    {"Sorocaba", "SP", "SOROCABA", Servico::Abrasf2, "ABRASF22"},
    {"São Bernardo do Campo", "SP", "SAOBERNARDODOCAMPO", Servico::Ginfes, "GINFES"},
    {"Santo André", "SP", "SANTOANDRE", Servico::Ginfes, "GINFES"},
    // São Paulo's service codes have five digits.
    {.Nome = "São Paulo",
     .UF = "SP",
     .CidadeEngine = "SAOPAULO",
     .Dialeto = Servico::SaoPaulo,
     .Colecao = "SaoPaulo",
     .LinhasRps = "CodigoTributacaoMunicipio=02917\n"},
    // Prints by the link its answer carries.
    {.Nome = "Botucatu",
     .UF = "SP",
     .CidadeEngine = "BOTUCATUSP",
     .Dialeto = Servico::Sigiss,
     .Colecao = "SIGISS",
     .ParEnvio = "senha=segredo",
     .ParCancela = "senha=segredo;motivo=Emitida por engano",
     .ValidaEsquema = false,
     .Rota = "M"},
    {.Nome = "Imperatriz",
     .UF = "MA",
     .CidadeEngine = "IMPERATRIZMA",
     .Dialeto = Servico::Saatri,
     .Colecao = "ISSSIMPLES",
     .ParEnvio = "login=usuario;senha=segredo",
     .ParCancela = "login=usuario;senha=segredo",
     .Cancela = false,
     .Rota = "M"},
    // Served as the municipality table routes it, with no section of the office's own.
    {"Taubaté", "SP", "TAUBATESP", Servico::Nacional, "Nacional"},
    // Beyond the program's own table: a city of the engine's list, set up by the office.
    {"Itajubá", "MG", "ITAJUBAMG", Servico::Abrasf100, "ABRASF", "CollectionName=ABRASF\nGerarAssinaturaRps=0\n"},
};

void PrintTo(const Cidade& cidade, std::ostream* out)
{
    *out << cidade.Nome << "/" << cidade.UF << " (" << cidade.Colecao << ")";
}

class Cities : public testing::TestWithParam<Cidade>
{
protected:
    // The cities whose service here holds what it receives to the published layouts beside the
    // checkout.
    void SetUp() override
    {
        const Servico servico = GetParam().Dialeto;
        if (servico == Servico::Ginfes || servico == Servico::Abrasf2 || servico == Servico::SaoPaulo ||
            servico == Servico::Saatri) {
            tests::HaveStandards();
        }
    }
};

TEST_P(Cities, AnImportedFileIssuesAndPrintsAndTheManagerCancels)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    const Cidade& cidade = GetParam();
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    CidadeNoAr servico(cidade.Dialeto, folder);
    const std::string input = MudarEscritorio(folder, cidade, servico);

    const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
    ASSERT_EQ(0, run.Status) << run.Output;
    auto answer = ReadRet(input.substr(0, input.size() - 4) + ".RET");
    ASSERT_EQ("1", answer["Resultado"]) << answer["Erro"];
    const std::string numero = answer["NumeroNFSe"];
    ASSERT_FALSE(numero.empty());
    EXPECT_THAT(tests::PdfText(folder + "NFSe/Engine/PadraoTx2/Lote100/NFSe_" + numero + ".pdf"), HasSubstr(numero));
    EXPECT_EQ(cidade.CidadeEngine, platform::IniFile(folder + "nfseConfig.ini").ReadString("NFSE", "CIDADE", ""));

    const std::string database = folder + "notavia.fdb";
    const std::string id = tests::DatabaseSession(database).Value("select ID from NFSE_RPS where RET_NFSE_NUMERO = ?",
                                                                  {framework::SqlValue::Text(numero)});
    DeskSession desk(folder);
    ASSERT_TRUE(desk.Open(database));
    if (cidade.Cancela) {
        CancelarNoGerenciador(desk.Module, std::stoi(id));
        EXPECT_NE("<null>", RowOf(database, "RET_NFSE_DATA_CANCELAMENTO", std::stoi(id)));
    } else {
        const auto feito = PedirCancelamento(desk.Module, std::stoi(id));
        EXPECT_FALSE(feito.Cancelado);
        EXPECT_THAT((feito.Paineis + feito.Caixas).join(u"\n"_s).toStdString(),
                    HasSubstr("Essa operação não é suportada para esta cidade."));
        EXPECT_EQ("<null>", RowOf(database, "RET_NFSE_DATA_CANCELAMENTO", std::stoi(id)));
    }
    for (const std::string& check : servico.Checks()) {
        EXPECT_EQ("", check);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, Cities, testing::ValuesIn(kCidades),
                         [](const auto& info) { return std::string(info.param.CidadeEngine); });

} // namespace
