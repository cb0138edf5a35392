/*
 * Checks the provider collections that providers::RegisterCollections adds against kExpected:
 * which names are built, which reference operation list they extend, their line-break text and the
 * class that signs through the proxy. ThinCycle stands up a simulated ABRASF 1.00 or 2.x city on a
 * local address, writes a program folder pointing one city at it, and drives TmvlProxyNFSe through
 * generate, sign, send, consult and cancel. Later tests show each collection's deviations:
 * homologation refused before anything is logged or sent, operations refused for a city, request
 * rewriting, a template chosen per environment, and schema checks before sending.
 */
#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/mvlSOAPItem.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/mvlThinCollections.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using tests::kAbrasf100Operations;
using tests::kAbrasf22Operations;

namespace {

// Which reference operation list a collection is compared with; Own collections keep a list that
// is not compared, and Unbuilt names have no factory.
enum class List
{
    Unbuilt,
    Abrasf100,
    Abrasf22,
    Own,
};

// Every registered name: whether it is built, on which list, its line-break text and, when
// built, the class that signs through the proxy.
struct Expected
{
    const char* Name;
    List Operations;
    const char* LineBreak;
    // Empty for Unbuilt rows, which are never created.
    const char* Signer = "";
    // The operations the collection adds to its reference's list.
    std::vector<std::string> Added = {};
};

// Each registered name except Nacional must match one row by exact name, and every row must be
// registered; order is free. Line-break texts are literal: where the C++ literal doubles a
// backslash the text holds the backslash itself, while \r\n rows hold a real carriage return and
// line feed.
const Expected kExpected[] = {
    {"ABRASF", List::Own, " ", "TmvlAssinar_ProxyNFSeAbrasf"},
    {"ABACO", List::Abrasf100, "#BR#", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"Curitiba", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"RioDeJaneiro", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"ABRASF22", List::Own, "\r\n", "TmvlAssinarXMLAbrasf22"},
    {"GovDigital", List::Abrasf22, "#$D#$A", "TmvlAssinarXMLAbrasf22"},
    {"BeloHorizonte", List::Own, "|", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"DSF", List::Own, "&amp;lt;br /&amp;gt;", "TmvlAssinar_ProxyNFSeDSF"},
    {"SaoPaulo", List::Own, "|", "TmvlAssinar_ProxyNFSeSaoPaulo"},
    {"GINFES", List::Abrasf100, "\r\n", "TmvlAssinarSignerXAjustado"},
    {"TIPLAN", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"BLUMENAU", List::Own, "|", "TmvlAssinar_ProxyNFSeSaoPaulo"},
    {"EQUIPLANO", List::Unbuilt, "\r\n"},
    {"BETHA", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"GOVBR", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"CSM", List::Abrasf100, "|", "TmvlAssinar_ProxyNFSeAbrasf", {"RetornaNomeArquivoTemplate"}},
    {"FissLex", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"WebIss", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"SIMPLISS", List::Abrasf100, "|", "TmvlAssinar_ProxyNFSeAbrasf", {"RetornaNomeArquivoTemplate"}},
    {"PontaGrossa", List::Unbuilt, "#13#10"},
    {"THEMA", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"PUBLICA", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"Maringa", List::Abrasf100, "\r\n", "TmvlAssinarXMLMaringa"},
    {"Lexsom", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSe_SignerX"},
    {"SAATRI", List::Own, "&#xD;&#xA;", "TmvlAssinar_ProxyNFSeSaatri"},
    {"ISSSIMPLES", List::Abrasf22, "\r\n", "TmvlAssinar_ProxyNFSeSaatri"},
    {"Saturno", List::Unbuilt, "&amp;lt;br /&amp;gt;"},
    {"MaisISS", List::Unbuilt, "\r\n"},
    {"SIL", List::Unbuilt, "\r\n"},
    {"GOIANIA", List::Unbuilt, "\\s\\n"},
    {"INFISC", List::Unbuilt, "\r\n"},
    {"ISSONLINE", List::Unbuilt, "<br>"},
    {"AUAD", List::Unbuilt, "&#xD;"},
    {"Osasco", List::Unbuilt, "\r\n"},
    {"LONDRINA", List::Unbuilt, "\\n"},
    {"IPM", List::Unbuilt, "&lt;br /&gt;"},
    {"Fiorilli", List::Unbuilt, "\\s\\n"},
    {"ISSNETONLINE", List::Abrasf100, "&lt;br&gt;", "TmvlAssinar_ProxyNFSeIssNetOnline"},
    {"NATAL", List::Abrasf100, "", "TmvlAssinarSignerXAjustado"},
    {"SIGISS", List::Own, "|", "TmvlAssinar_ProxyNFSeSIGISS"},
    {"Abrasf21", List::Own, "&amp;lt;br /&amp;gt;", "TmvlAssinarXMLAbrasf22"},
    {"FGMAISS", List::Unbuilt, "\r\n"},
    {"SIM", List::Own, "\r\n", "TmvlAssinarXMLSim"},
    {"ISSIntel", List::Abrasf100, "\r\n", "TmvlAssinar_ProxyNFSeAbrasf"},
    {"SEMFAZONLINE", List::Abrasf100, "\r\n", "TmvlAssinarXMLAbrasf22"},
    {"Prodata", List::Abrasf22, "&amp;lt;br /&amp;gt;", "TmvlAssinarXMLAbrasf22"},
    {"ISSWEB", List::Abrasf22, "&#xd;", "TmvlAssinarXMLAbrasf22"},
    {"METROPOLIS", List::Abrasf100, "&#xd;", "TmvlAssinarXMLAbrasf22"},
    {"DEVEL", List::Abrasf100, "\r\n", "TmvlAssinarXmlDevel"},
    {"TECSYSTEM", List::Abrasf100, "&lt;BR&gt;", "TmvlAssinarSignerXAjustado"},
    {"EReceita", List::Abrasf22, "\r\n", "TmvlAssinarXMLAbrasf22", {"SubstituirNFSe"}},
    {"Tinus", List::Abrasf100, "\r\n", "TmvlAssinarSignerXAjustado"},
    {"ISSDIGITAL", List::Abrasf22, "|?|", "TmvlAssinarXMLAbrasf22"},
    {"MAKERPLANET", List::Abrasf100, " ", "TmvlAssinarSemAssinatura", {"ObterLinkImpressaoNfse", "ImprimirNFSe"}},
    {"Governa", List::Unbuilt, "\r\n"},
    {"INTERSOL", List::Abrasf100, "\r\n", "TmvlAssinarSemAssinatura"},
    {"Actcon", List::Abrasf22, "&amp;lt;br /&amp;gt;", "TmvlAssinarSemAssinatura"},
    {"TecnoSistemas", List::Abrasf22, "\r\n", "TmvlAssinarXMLTecnoSistemas"},
    {"El", List::Unbuilt, "\r\n"},
    {"Consist",
     List::Abrasf22,
     "\r\n",
     "TmvlAssinarSemAssinatura",
     {"ConsultarNFSe", "ValidarNFSe", "ObterLinkImpressaoNfse"}},
    {"Agili", List::Unbuilt, "&#xD;&#xA;"},
    {"GovBR20", List::Abrasf22, "&#xD;", "TmvlAssinarXMLGovBr20", {"ConsultarNFSe"}},
    {"Conam", List::Unbuilt, "\\\\"},
    {"SISTEMAS4R", List::Abrasf100, "\r\n", "TmvlAssinarSemAssinatura"},
    {"Salvador", List::Unbuilt, "\r\n"},
};

// Exact, case-sensitive match on the row's name; nullptr when no row has it, which the registry
// test turns into a failure.
const Expected* Find(std::string_view name)
{
    for (const Expected& expected : kExpected) {
        if (name == expected.Name) {
            return &expected;
        }
    }
    return nullptr;
}

// An engine whose city sets no line-break text of its own.
std::unique_ptr<TmvlNFSe> BareEngine()
{
    const std::string root = tests::TempDir();
    // One city, CIDADE, bound to ABRASF and given no StringQuebraDeLinha, so the line-break item
    // falls back to the collection's table text.
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nCIDADE=9999990\n[CIDADE]\nCollectionName=ABRASF\n");
    // The homologation servers file holds the city's section and nothing else.
    tests::WriteFile(root + "nfseServidoresHom.ini", "[CIDADE]\n");
    auto engine = std::make_unique<TmvlNFSe>(root);
    engine->CarregarLocais();
    return engine;
}

std::string RunItem(TmvlCollectionItem& item, TmvlNFSe& engine)
{
    // Clearing first keeps a response left by an earlier run of the same item from being returned.
    item.ClearResponse();
    item.Executar(engine);
    return item.GetResponse();
}

} // namespace

TEST(ThinCollections, EveryRegisteredNameIsBuiltAsItsRowSays)
{
    // The collections are registered before the factory singleton is asked for any of them.
    providers::RegisterCollections();
    const auto engine = BareEngine();
    TmvlCollectionFactory& factory = TmvlCollectionFactory::Instance();
    size_t seen = 0;
    for (const providers::CollectionRow& row : providers::CollectionRows()) {
        SCOPED_TRACE(row.Name);
        // Nacional has no row in kExpected; it is skipped and not counted.
        if (std::string_view(row.Name) == "Nacional") {
            continue;
        }
        const Expected* expected = Find(row.Name);
        // A registered name with no row ends the test here.
        ASSERT_NE(expected, nullptr);
        // seen counts the rows met; comparing it with the table's size at the end shows no row is
        // left unregistered, given distinct registered names.
        ++seen;
        // The table holds every collection's text, built or not: the literal texts stay literal.
        EXPECT_EQ(providers::LineBreakText(row.Name), expected->LineBreak);
        // The lookup must not depend on the name's case.
        EXPECT_EQ(providers::LineBreakText(platform::UpperAscii(row.Name)), expected->LineBreak);
        // A row's Make is null exactly for the names listed as Unbuilt.
        EXPECT_EQ(row.Make != nullptr, expected->Operations != List::Unbuilt);
        if (expected->Operations == List::Unbuilt) {
            // Asking for an unbuilt name throws a collection exception saying it is not yet
            // available.
            EXPECT_THAT([&] { (void)factory.Criar(row.Name); },
                        testing::ThrowsMessage<EmvlNFSeCollectionException>(HasSubstr("ainda não está disponível")));
            continue;
        }
        // Both lower- and upper-case spellings must create the collection.
        for (const std::string& asked : {platform::LowerAscii(row.Name), platform::UpperAscii(row.Name)}) {
            const auto collection = factory.Criar(asked);
            // Own lists are not compared; the others must hold their reference list plus the Added
            // operations.
            if (expected->Operations != List::Own) {
                // A replaced entry goes to the end of the list: the names count, not their order.
                std::vector<std::string> golden =
                    expected->Operations == List::Abrasf100 ? kAbrasf100Operations : kAbrasf22Operations;
                golden.insert(golden.end(), expected->Added.begin(), expected->Added.end());
                EXPECT_THAT(collection->Itens().Aliases(), testing::UnorderedElementsAreArray(golden));
                // One operation that each reference list lacks: Item must throw its exact
                // not-found message for it.
                const std::string absent =
                    expected->Operations == List::Abrasf100 ? "ConsultarNfseServicoTomado" : "AssinarXML";
                EXPECT_THAT([&] { (void)collection->Item(absent); },
                            testing::ThrowsMessage<std::exception>(
                                testing::StrEq("Comando \"" + absent + "\" não foi encontrado")));
                EXPECT_THAT(collection->ClassName(), StartsWith("Tmvl"));
            }
            // The class name of the proxy signing item must equal the row's Signer exactly.
            EXPECT_STREQ(collection->Item("AssinarXML_ViaProxy").ClassName(), expected->Signer);
            // The line-break item returns the table text because BareEngine's city sets none.
            EXPECT_EQ(RunItem(collection->Item("RetornaStringQuebraDeLinha"), *engine), expected->LineBreak);
        }
    }
    EXPECT_EQ(seen, std::size(kExpected));

    // The city's own setting wins over the table.
    engine->ConfiguracoesWebService().StringQuebraDeLinha = "<br/>";
    // GovDigital's table text is #$D#$A; the city's <br/> replaces it.
    EXPECT_EQ(RunItem(factory.Criar("GovDigital")->Item("RetornaStringQuebraDeLinha"), *engine), "<br/>");
}

TEST(ThinCollections, ProviderKeysOfExtrasFollowTheTable)
{
    struct Row
    {
        const char* Collection;
        std::vector<std::string_view> Keys;
    };
    // Lookup ignores case (csm), keys come back in order with entries differing only in case, such
    // as senha and Senha, both kept, and a collection without extras gives an empty list.
    const Row rows[] = {
        {"SIMPLISS", {"Login", "Senha"}},   {"csm", {"Login", "Senha"}}, {"Saturno", {"senha", "Senha", "Ano", "Mes"}},
        {"TecnoSistemas", {"RazaoSocial"}}, {"RioDeJaneiro", {}},        {"TIPLAN", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Collection);
        const auto keys = providers::ExtrasKeys(row.Collection);
        EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()), row.Keys);
    }
    // The name is looked up here in lower case; RioDeJaneiro does not refuse.
    EXPECT_TRUE(providers::RefusesHomologation("tiplan"));
    EXPECT_FALSE(providers::RefusesHomologation("RioDeJaneiro"));
}

namespace {

// A program folder with the installation data, one city served by the simulated city on the
// collection asked, in the environment asked.
struct ThinCycle
{
    // Both simulated cities are always built; the constructor installs only one of them on Sim.
    tools::Abrasf100City City {tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/"};
    tools::Abrasf2City City2 {tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF22/nfse.xsd"};
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    std::unique_ptr<TmvlNFSe> Engine;
    // Declared after Engine, so it is destroyed first and never outlives the engine it points to.
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    // The collection named is written into nfseLocais.ini for CIDADETESTE, city code 3501608;
    // model2 picks the 2.x city.
    ThinCycle(const std::string& collection, bool production, bool model2 = false)
    {
        providers::RegisterCollections();
        if (model2) {
            City2.Install(Sim, "/nfse");
        } else {
            City.Install(Sim, "/nfse");
        }
        // The simulated city must be running before its BaseUrl is written into the server files.
        Sim.Start();
        Root = tests::InstalledProgramFolder();
        // A fresh certificate for the company, written into the engine's configuration with the
        // environment.
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        tests::WriteEngineConfig(Root, "CIDADETESTE", production, Certificate);
        // The RPS signature setting is turned off for model 1 cities only.
        tests::WriteFile(Root + "nfseLocais.ini",
                         "[LOCAIS]\nCIDADETESTE=3501608\n[CIDADETESTE]\nCollectionName=" + collection +
                             (model2 ? "\n" : "\nGerarAssinaturaRps=0\n"));
        // The same address goes into both the homologation and production files, so either
        // environment reaches the simulated city.
        const std::string servers = "[CIDADETESTE]\nNFSe=" + Sim.BaseUrl() + "/nfse\n";
        tests::WriteFile(Root + "nfseServidoresHom.ini", servers);
        tests::WriteFile(Root + "nfseServidoresProd.ini", servers);
        // The engine reads the folder's configuration before the proxy is given its pointer.
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // A lot whose service text holds the print delimiter |, which each collection must turn into
    // its own line break.
    std::string Tx2() const { return tests::Tx2With({{"DiscriminacaoServico", "linha 1|linha 2"}}, "Lote.tx2"); }
    // The same service text written as Um.tx2 with the extra flag; the synchronous sends use it.
    std::string Tx2One() const { return tests::Tx2With({{"DiscriminacaoServico", "linha 1|linha 2"}}, "Um.tx2", true); }
};

// Every proxy call that reaches the city's service (and `other`, when given) refused for want
// of homologation servers, with nothing logged or sent.
void ExpectHomologationRefused(ThinCycle& cycle, const std::string& lot, const std::function<void()>& other = {})
{
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // Log files are counted first, so the end can show that no call wrote one.
    const size_t logs = tests::LogFileCount(cycle.Root);
    // The calls that reach the city's service: send, synchronous send, lot, note and by-RPS
    // consults, and cancel.
    std::vector<std::function<void()>> refused = {
        [&] { proxy.Enviar(lot, ""); },
        [&] { proxy.EnviarSincrono(lot, ""); },
        [&] { proxy.ConsultarLote("PROT5000", ""); },
        [&] { proxy.ConsultarNota("202600001", ""); },
        [&] { proxy.ConsultarNFSePorRPS("101", "NF", "1", ""); },
        [&] { proxy.CancelarNota("202600001_2026", ""); },
    };
    if (other) {
        refused.push_back(other);
    }
    for (const auto& call : refused) {
        // Each must throw the unavailable-operation exception whose message starts with the
        // no-homologation-servers text.
        EXPECT_THAT(call,
                    testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(
                        StartsWith("Não existem servidores de Homologação para esse município.")));
    }
    // Nothing reached the city and no log appeared: the refusal comes before any request or
    // logging.
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(tests::LogFileCount(cycle.Root), logs);
}

struct CycleRow
{
    const char* Collection;
    // Production environment; only TIPLAN's row needs it.
    bool Production;
    bool Signed; // the lot reaches the city with its signature
};

} // namespace

class ThinCollectionCycle : public testing::TestWithParam<CycleRow>
{ };

TEST_P(ThinCollectionCycle, LotNotesAndCancelThroughTheProxyAgainstTheCity)
{
    const CycleRow& row = GetParam();
    ThinCycle cycle(row.Collection, row.Production);
    // The simulated city demands a lot signature only when the row expects one.
    cycle.City.SetRequireLotSignature(row.Signed);
    TmvlProxyNFSe& proxy = *cycle.Proxy;

    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    EXPECT_THAT(xml, Not(HasSubstr("linha 1|linha 2"))) << "the print delimiter becomes the provider's line break";
    const std::string signedXml = proxy.AssinarXML(xml, "");
    // PROT5000 is the protocol the model 1 city returns for the lot.
    EXPECT_EQ(proxy.Enviar(signedXml, ""), "PROT5000");
    // The city received exactly one document, the lot.
    ASSERT_EQ(cycle.City.Documents().size(), 1u);
    const std::string received = cycle.City.Documents().back();
    // The signature reaches the city exactly when the row's Signed says so.
    EXPECT_EQ(received.find("<Signature") != std::string::npos, row.Signed) << received;
    EXPECT_THAT(received, HasSubstr("linha 1"));

    // With Cabecalho=true the consult must report the lot's notes and the situation 4 the city
    // gives.
    EXPECT_THAT(proxy.ConsultarLote("PROT5000", "Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    // The note found for RPS 102 carries the number 202600002 the city assigned.
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>202600002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202600001", ""), HasSubstr("<CodigoVerificacao>"));
    // The cancel key joins the note number and a year with an underscore.
    EXPECT_THAT(proxy.CancelarNota("202600001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    // Checks holds the city's verdict on each request; all must be empty, meaning accepted.
    for (const std::string& check : cycle.City.Checks()) {
        EXPECT_EQ(check, "");
    }
}

// INTERSOL's lot travels unsigned; the other rows sign it.
INSTANTIATE_TEST_SUITE_P(Abrasf100List, ThinCollectionCycle,
                         testing::Values(CycleRow {"FissLex", false, true}, CycleRow {"INTERSOL", false, false},
                                         CycleRow {"ISSIntel", false, true}, CycleRow {"Lexsom", false, true},
                                         CycleRow {"RioDeJaneiro", false, true}, CycleRow {"SEMFAZONLINE", false, true},
                                         CycleRow {"Tinus", false, true}, CycleRow {"Curitiba", false, true},
                                         CycleRow {"WebIss", false, true}, CycleRow {"THEMA", false, true},
                                         // No homologation servers: the cycle runs in production.
                                         CycleRow {"TIPLAN", true, true}),
                         [](const testing::TestParamInfo<CycleRow>& info) { return info.param.Collection; });

TEST(ThinCollections, ProdataRunsTheWhole2xCycle)
{
    // The 2.x city answers with PROT7000 and numbers its notes from 202700001.
    ThinCycle cycle("Prodata", false, true);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    // The provider's line break, as the literal text it reads.
    EXPECT_THAT(xml, HasSubstr("linha 1&amp;lt;br /&amp;gt;linha 2"));
    EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(xml, ""), ""), "PROT7000");
    EXPECT_THAT(proxy.ConsultarLote("PROT7000", "Cabecalho=true"), HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>202700002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202700001", ""), HasSubstr("<CodigoVerificacao>"));
    EXPECT_THAT(proxy.CancelarNota("202700001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    for (const std::string& check : cycle.City2.Checks()) {
        EXPECT_EQ(check, "");
    }
}

TEST(ThinCollections, GovDigitalIssuesOneRpsAtATimeAndRefusesTheRest)
{
    ThinCycle cycle("GovDigital", false, true);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // Generating and signing run locally; only the service calls below are refused.
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    const size_t logs = tests::LogFileCount(cycle.Root);
    // Every lot-based operation is refused with the exact collection message, with no request sent
    // and no log written.
    const std::function<void()> refused[] = {
        [&] { proxy.Enviar(lot, ""); },
        [&] { proxy.ConsultarLote("PROT7000", ""); },
        [&] { proxy.ConsultarNFSePorRPS("101", "NF", "1", ""); },
        [&] { proxy.CancelarNota("202700001_2026", ""); },
    };
    for (const auto& call : refused) {
        EXPECT_THAT(call,
                    testing::ThrowsMessage<EmvlNFSeCollectionException>(
                        testing::StrEq("Essa operação não é suportada para esta cidade.")));
    }
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(tests::LogFileCount(cycle.Root), logs);

    // A one-RPS file built with EnvioSincrono=true issues through the synchronous send.
    const std::string one = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2One(), "EnvioSincrono=true"), "");
    EXPECT_THAT(proxy.EnviarSincrono(one, "Cabecalho=true"), HasSubstr("<Numero>202700001</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202700001", ""), HasSubstr("<CodigoVerificacao>"));
    // The city saw only GerarNfse and ConsultarNfse, in that order; no refused call reached it.
    EXPECT_EQ(cycle.City2.Actions(), (std::vector<std::string> {"GerarNfse", "ConsultarNfse"}));
}

TEST(ThinCollections, TiplanRefusesHomologationBeforeAnythingIsLoggedOrSent)
{
    ThinCycle cycle("TIPLAN", false);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // Building and signing are local: they run.
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // The engine's own ConsultarLoteRPS command is refused the same way as the proxy calls.
    ExpectHomologationRefused(cycle, lot, [&] { cycle.Engine->ExecutarComando("ConsultarLoteRPS"); });
}

TEST(ThinCollections, CuritibaReadsItsNotesUnderTheirOwnNames)
{
    providers::RegisterCollections();
    const auto engine = BareEngine();
    const auto curitiba = TmvlCollectionFactory::Instance().Criar("Curitiba");
    const auto abrasf = TmvlCollectionFactory::Instance().Criar("ABRASF");
    const std::string answer =
        "<ConsultarNfseResposta><ListaNfse><tcCompNfse><Nfse><InfNfse><Numero>77</Numero>"
        "<DataEmissao>2026-02-01T10:00:00</DataEmissao></InfNfse></Nfse></tcCompNfse></ListaNfse>"
        "</ConsultarNfseResposta>";
    // Runs RetornaCampoComum on the answer for one common field, passed as the enum's integer
    // written as text.
    const auto field = [&](TmvlNFSeCollection& collection, const char* campo) {
        TmvlCollectionItem& item = collection.Item("RetornaCampoComum");
        item.Parametros().SetValue("XML", answer);
        item.Parametros().SetValue("CampoComum", campo);
        return RunItem(item, *engine);
    };
    const std::string numero = std::to_string(static_cast<int>(TmvlCampoComum::cacNumeroNFSe));
    const std::string data = std::to_string(static_cast<int>(TmvlCampoComum::cacDataAutorizacao));
    // Curitiba finds the number 77 and the date under tcCompNfse.
    EXPECT_EQ(field(*curitiba, numero.c_str()), "77");
    EXPECT_THAT(field(*curitiba, data.c_str()), StartsWith("2026-02-01"));
    EXPECT_NE(field(*abrasf, numero.c_str()), "77") << "the reference knows only CompNfse";
}

TEST(ThinCollections, WebIssNamesASendByItsLotOrElseItsRps)
{
    providers::RegisterCollections();
    const auto webiss = TmvlCollectionFactory::Instance().Criar("WebIss");
    auto& send = dynamic_cast<TmvlSOAPItem&>(webiss->Item("EnviarLoteRPS"));
    // A lot yields its NumeroLote, 12, even though the RPS inside carries 101.
    EXPECT_EQ(send.ObterIdentificadorEnvio("<EnviarLoteRpsEnvio><LoteRps><NumeroLote>12</NumeroLote>"
                                           "<ListaRps><Rps><Numero>101</Numero></Rps></ListaRps></LoteRps>"
                                           "</EnviarLoteRpsEnvio>"),
              "12");
    // Without a lot, the RPS number, 101, names the send.
    EXPECT_EQ(send.ObterIdentificadorEnvio("<GerarNfseEnvio><Rps><InfRps><IdentificacaoRps><Numero>101</Numero>"
                                           "</IdentificacaoRps></InfRps></Rps></GerarNfseEnvio>"),
              "101");
}

TEST(ThinCollections, ShippedCitiesOfTheseProvidersNameACollectionThatIsBuilt)
{
    providers::RegisterCollections();
    // Each listed city's CollectionName must create a collection, as must its ColecaoMunicipal
    // when the city sets one.
    const platform::IniFile locais(tests::SourceDir() + "data/nfseLocais.ini");
    // Rio de Janeiro issues through the national service since 2026; its own provider's
    // collection stays selectable.
    // Botucatu, Imperatriz and Piracicaba moved to the national service; the former provider an
    // issuer may keep is built too.
    for (const char* city : {"AMERICANA", "RIODEJANEIRO", "BOTUCATUSP", "IMPERATRIZMA", "PIRACICABA"}) {
        SCOPED_TRACE(city);
        const std::string name = locais.ReadString(city, "CollectionName", "");
        EXPECT_NE(TmvlCollectionFactory::Instance().Criar(name), nullptr);
        const std::string former = locais.ReadString(city, "ColecaoMunicipal", "");
        if (!former.empty()) {
            EXPECT_NE(TmvlCollectionFactory::Instance().Criar(former), nullptr);
        }
    }
    // RioDeJaneiro is created by name too, apart from what the ini file says.
    EXPECT_NE(TmvlCollectionFactory::Instance().Criar("RioDeJaneiro"), nullptr);
}

TEST(ThinCollections, ThemaConsultsByTheTakersCpfOrCnpjAndRefusesOtherLengths)
{
    ThinCycle cycle("THEMA", false);
    TmvlNFSe& engine = *cycle.Engine;
    // Runs ConsultarNFSe on the engine with taker and intermediary documents plus the
    // intermediary's name and IM.
    const auto consult = [&](const char* tomador, const char* intermediario) {
        return providers::RunOperation(engine, "ConsultarNFSe",
                                       {{"TomadorCPFCNPJ", tomador},
                                        {"IntermediarioCPFCNPJ", intermediario},
                                        {"IntermediarioRazaoSocial", "Intermediaria Ltda"},
                                        {"IntermediarioIM", "555"}});
    };
    (void)consult("12345678909", "11222333000181");
    // The first consult reaches the city as one document.
    ASSERT_EQ(cycle.City.Documents().size(), 1u);
    const std::string request = cycle.City.Documents().back();
    // An 11-digit document goes under Cpf, a 14-digit one under Cnpj.
    EXPECT_THAT(request, HasSubstr("<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"));
    EXPECT_THAT(request, HasSubstr("<Cnpj>11222333000181</Cnpj>"));
    EXPECT_EQ(cycle.City.Checks().back(), "");
    // 9 and 12 digits are neither CPF nor CNPJ lengths and are refused with the exact message.
    for (const char* wrong : {"123456789", "123456789012"}) {
        EXPECT_THAT([&] { consult(wrong, ""); },
                    testing::ThrowsMessage<EmvlNFSeCheckParams>(testing::StrEq(
                        "Tamanho do parâmetro TomadorCPFCNPJ não é válido. Informe um CPF, CNPJ ou vazio.")));
    }
    // Only the first consult was sent; the refused ones never reached the city.
    EXPECT_EQ(cycle.Sim.RequestCount(), 1u);
}

// The collections with a few operations of their own run the same cycle; their deviations
// are shown below. ISSNETONLINE's lot is in its provider's namespaces: its cycle runs against its
// dialect of the city, with the followers'.
INSTANTIATE_TEST_SUITE_P(LightRows, ThinCollectionCycle,
                         testing::Values(CycleRow {"BETHA", false, true}, CycleRow {"GOVBR", false, true},
                                         CycleRow {"PUBLICA", false, true}, CycleRow {"NATAL", false, true}),
                         [](const testing::TestParamInfo<CycleRow>& info) { return info.param.Collection; });

TEST(LightCollections, BethaPrintsItsNotesUnderComplNfseWithTheirFreeTextWhole)
{
    ThinCycle cycle("BETHA", false);
    TmvlNFSe& engine = *cycle.Engine;
    // The print mode is set to printNFSe before the note is turned into a print record.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    // A bare note, as the provider's consults give it, with markup in its free text.
    const std::string answer =
        "<ConsultarNfseResposta><ListaNfse><InfNfse><Numero>31</Numero><IdentificacaoRps><Numero>7</Numero>"
        "</IdentificacaoRps><OutrasInformacoes>obra &lt;b&gt;norte&lt;/b&gt; &amp; sul</OutrasInformacoes>"
        "</InfNfse></ListaNfse></ConsultarNfseResposta>";
    // The answer holds InfNfse straight under ListaNfse, without a compound wrapper.
    const std::string record = providers::RunOperation(engine, "GerarRegisterXml", {{"XML", answer}});
    // The escaped free text comes out unescaped inside CDATA, markup and ampersand intact.
    EXPECT_THAT(record, HasSubstr("<![CDATA[obra <b>norte</b> & sul]]>"));
    EXPECT_THAT(record, HasSubstr("<Numero>31</Numero>"));
}

TEST(LightCollections, GovBrRefusesHomologationOnlyWhereTheCityHasNoTestAddress)
{
    ThinCycle cycle("GOVBR", false);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // The lot is built and signed while the working configuration is still loaded.
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // With a test address the cycle above runs; without one nothing is logged or sent.
    tests::WriteFile(cycle.Root + "nfseServidoresHom.ini",
                     "[CIDADETESTE]\nSoapURI=http://www.abrasf.org.br/nfse.xsd\n");
    // Replacing Engine reloads the configuration with a homologation section that has a SoapURI
    // but no NFSe address.
    cycle.Engine = std::make_unique<TmvlNFSe>(cycle.Root);
    cycle.Engine->LoadConfig();
    // The proxy still holds the previous engine and must be pointed at the reloaded one.
    proxy.SetComponenteNFSe(cycle.Engine.get());
    ExpectHomologationRefused(cycle, lot);
}

TEST(LightCollections, GovBrDropsItsSchemaDeclarationsAndSpellsTheCivilWorkRight)
{
    providers::RegisterCollections();
    const auto engine = BareEngine();
    const auto govbr = TmvlCollectionFactory::Instance().Criar("GOVBR");
    TmvlCollectionItem& corrigir = govbr->Item("CorrigirXml");
    corrigir.Parametros().SetValue(
        "XML",
        R"(<EnviarLoteRpsEnvio xmlns="http://ws.exemplo/servico_enviar_lote_rps_envio.xsd" )"
        R"(xmlns:tc="http://ws.exemplo/tipos_complexos.xsd"><LoteRps )"
        R"(xmlns:tc="http://ws.exemplo/tipos_complexos.xsd" )"
        R"(xmlns:s="http://ws.exemplo/servico_enviar_lote_rps_envio.xsd"><tc:ContrucaoCivil>)"
        R"(<tc:CodigoObra>1</tc:CodigoObra></tc:ContrucaoCivil></LoteRps></EnviarLoteRpsEnvio>)");
    // The default namespace and both tc declarations go, the s declaration on LoteRps stays, tc:
    // prefixes stay, and ContrucaoCivil becomes ConstrucaoCivil.
    EXPECT_EQ(RunItem(corrigir, *engine),
              R"(<EnviarLoteRpsEnvio><LoteRps xmlns:s="http://ws.exemplo/servico_enviar_lote_rps_envio.xsd">)"
              R"(<tc:ConstrucaoCivil><tc:CodigoObra>1</tc:CodigoObra></tc:ConstrucaoCivil></LoteRps>)"
              R"(</EnviarLoteRpsEnvio>)");
}

TEST(LightCollections, PublicaSendsTheCancelReasonAsTextUnderTheSignature)
{
    ThinCycle cycle("PUBLICA", false);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), ""), ""), "PROT5000");
    (void)proxy.CancelarNota("202600001_2026", "MotivoCancelamento=Erro & <duplicado>");
    // The last document the city received is the cancel request.
    const std::string request = cycle.City.Documents().back();
    // The reason is escaped and placed right after CodigoCancelamento, inside
    // InfPedidoCancelamento.
    EXPECT_THAT(request,
                HasSubstr("</CodigoCancelamento><MotivoCancelamento>Erro &amp; &lt;duplicado&gt;"
                          "</MotivoCancelamento></InfPedidoCancelamento>"));
    // The reason is signed with the request: only the model's schema, which has no such
    // element, finds fault with it.
    EXPECT_THAT(cycle.City.Checks().back(), StartsWith("esquema:"));
    EXPECT_THAT(cycle.City.Checks().back(), Not(HasSubstr("assinatura")));
}

TEST(LightCollections, NatalTakesTheTemplateOfTheEnvironmentAtEachCall)
{
    ThinCycle cycle("NATAL", false);
    TmvlNFSe& engine = *cycle.Engine;
    // One template per environment under the program folder, each marking its environment in an
    // attribute.
    const std::string folder = cycle.Root + "NFSe/Engine/Templates/NATAL/";
    for (const char* environment : {"Hom", "Prod"}) {
        tests::WriteFile(folder + "ConsultarNfseEnv" + environment + ".xml",
                         std::string(R"(<ConsultarNfse xmlns="http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd" )") +
                             "ambiente=\"" + environment + "\">%s</ConsultarNfse>");
    }
    // Hom, Prod and Hom again: the third call shows the template is not fixed by the first.
    for (const auto& [ambiente, expected] : {std::pair {TAmbienteKind::akHomologacao, "ambiente=\"Hom\""},
                                             {TAmbienteKind::akProducao, "ambiente=\"Prod\""},
                                             {TAmbienteKind::akHomologacao, "ambiente=\"Hom\""}}) {
        engine.SetAmbiente(ambiente);
        // Requests are cleared so each pass sees only its own.
        cycle.Sim.ClearRequests();
        (void)providers::RunOperation(engine, "ConsultarNFSe", {{"NumeroNFSe", "1"}});
        ASSERT_EQ(cycle.Sim.Requests().size(), 1u);
        EXPECT_THAT(cycle.Sim.Requests().back().Text(), HasSubstr(expected));
    }
    EXPECT_EQ(cycle.City.Checks().back(), "");
}

TEST(LightCollections, NatalHoldsTheLotToItsSchemaBeforeSending)
{
    ThinCycle cycle("NATAL", false);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // Renaming NumeroLote to Lote after signing breaks the schema.
    lot = platform::ReplaceAll(lot, "<NumeroLote>", "<Lote>");
    lot = platform::ReplaceAll(lot, "</NumeroLote>", "</Lote>");
    // Enviar validates the lot first and throws a schema exception reporting one or more errors.
    EXPECT_THAT([&] { proxy.Enviar(lot, ""); },
                testing::ThrowsMessage<EmvlSchemaValidationException>(
                    StartsWith("O arquivo contém 1 ou mais erros na validação de esquema:\r\n")));
    // The refusal comes before any request.
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
}

TEST(LightCollections, IssNetOnlineKeysItsNotesByCityOrTestServiceAndReadsItsPrefixedNotes)
{
    ThinCycle cycle("ISSNETONLINE", false);
    TmvlNFSe& engine = *cycle.Engine;
    // In homologation the key is the note number and 999; in production, the number and the city
    // code 3501608 from nfseLocais.ini.
    EXPECT_EQ(providers::RunOperation(engine, "RetornaChave", {{"NumeroNFSe", "15"}}), "15_999");
    engine.SetAmbiente(TAmbienteKind::akProducao);
    EXPECT_EQ(providers::RunOperation(engine, "RetornaChave", {{"NumeroNFSe", "15"}}), "15_3501608");

    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string answer =
        R"(<ConsultarNfseResposta xmlns:tc="http://www.issnetonline.com.br/webserviceabrasf/vsd/tipos_complexos.xsd">)"
        "<ListaNfse><tc:InfNfse><tc:Numero>15</tc:Numero></tc:InfNfse></ListaNfse></ConsultarNfseResposta>";
    // Notes with the tc: prefix of the provider's namespace come out as unprefixed Numero in the
    // record.
    EXPECT_THAT(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", answer}}),
                HasSubstr("<Numero>15</Numero>"));
}

TEST(LightCollections, GovBr20SignsItsLotOutOfTheModelsNamespaceAndNamesItsSynchronousCall)
{
    ThinCycle cycle("GovBR20", false, true);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // The signed lot's root carries no namespace declaration.
    EXPECT_THAT(lot, StartsWith("<EnviarLoteRpsEnvio>"));
    EXPECT_THAT(lot, HasSubstr("<Signature"));
    // On the wire the lot's root declares no namespace of its own.
    (void)proxy.Enviar(lot, "");
    EXPECT_THAT(cycle.Sim.Requests().back().Text(), HasSubstr("<EnviarLoteRpsEnvio>"));

    const std::string one = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2One(), "EnvioSincrono=true"), "");
    (void)proxy.EnviarSincrono(one, "");
    // The synchronous send's SOAP action ends with EnviarLoteRpsSincrono.
    EXPECT_THAT(cycle.Sim.Requests().back().SoapAction, testing::EndsWith("EnviarLoteRpsSincrono"));

    // ConsultarNFSe is a SOAP item, so the cast must succeed.
    auto& consult = dynamic_cast<TmvlSOAPItem&>(cycle.Engine->ObterComando("ConsultarNFSe"));
    // The escaped XML declaration inside the answer is removed, leaving the escaped note.
    EXPECT_EQ(consult.TratarRespostaBruta("<r>&lt;?xml version=\"1.0\" encoding=\"utf-8\"?&gt;&lt;Nfse/&gt;</r>"),
              "<r>&lt;Nfse/&gt;</r>");
}
