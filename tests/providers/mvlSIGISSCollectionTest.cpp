/*
 * Tests the SIGISS collection against a simulated city served at a Botucatu path. The fixture
 * writes a BOTUCATUSP program folder from the given identity settings, points the production
 * server list at the simulator and counts the engine's log callbacks before building the proxy.
 * The tests check the collection's command list, then a synchronous send, consult, print link and
 * cancel cycle against the city. They also check that every refusal is raised before anything is
 * logged or sent, that note numbers beyond 32 bits are accepted, which identifier the send logs
 * under, and how each print mode behaves.
 */
#include "providers/mvlSIGISSCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/mvlSOAPItem.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/SigissCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// The installation's Botucatu, on the SIGISS model, served by the simulated city.
struct Cycle
{
    tools::SigissCity City;
    tools::CitySim Sim;
    std::string Root;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;
    // Counts every log callback; the refusal test requires it to stay at zero.
    int Logs = 0;

    // The default identity; the refusal table passes settings with an empty CNPJ or registration
    // to reach the parameter checks.
    explicit Cycle(const std::string& settings = "CNPJ=12345678000195\nInscricaoMunicipal=98765\n")
    {
        providers::RegisterCollections();
        City.Install(Sim, "/botucatu/ws/sigiss_ws.php");
        Sim.Start();
        // Botucatu moved to the national service; its issuer here keeps the former provider.
        Root = tests::ProgramFolder("BOTUCATUSP", settings + "RotaMunicipal=1\n");
        // Only the production server list is pointed at the simulator.
        tests::WriteFile(Root + "nfseServidoresProd.ini",
                         "[BOTUCATUSP]\nNFSe=" + Sim.BaseUrl() + "/botucatu/ws/sigiss_ws.php\n");
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        // The callback captures this, which stays valid because the engine is owned by the same
        // Cycle.
        Engine->SetOnLog([this](const std::string&, const std::string&, const std::string&) { ++Logs; });
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    std::string Record(const std::vector<std::pair<std::string, std::string>>& values = {})
    {
        // Um.tx2 holds one RPS; the collection refuses a TX2 with more than one.
        return Proxy->GerarXMLPorTX2(tests::Tx2With(values, "Um.tx2", true), "");
    }
};

} // namespace

TEST(TmvlSIGISSCollection, RegistersItsOwnListOnly)
{
    providers::RegisterCollections();
    // The factory builds the collection from the lower-case name "sigiss".
    const auto collection = TmvlCollectionFactory::Instance().Criar("sigiss");
    // The order is compared exactly, so adding or reordering a command changes this list.
    EXPECT_EQ(
        collection->Itens().Aliases(),
        (std::vector<std::string> {"CorrigirXml", "RetornaStringQuebraDeLinha", "EnviarLoteRPS", "ConsultarNFSe",
                                   "CancelarNFSe", "ExtractEscapedContent", "ObterLinkImpressaoNfse",
                                   "GerarRegisterXml", "RetornaChave", "GerarXMLPorTX2_ViaProxy", "AssinarXML_ViaProxy",
                                   "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
                                   "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"}));
    // These common commands are left out of this collection; looking one up throws with its name
    // in quotes.
    for (const char* absent : {"GerarXMLPorTX2", "AssinarXML", "ConsultarLoteRPS", "RetornaCampoComum"}) {
        EXPECT_THAT([&] { (void)collection->Item(absent); },
                    testing::ThrowsMessage<std::exception>(
                        testing::StrEq("Comando \"" + std::string(absent) + "\" não foi encontrado")));
    }
}

TEST(TmvlSIGISSCollection, SendConsultCancelAndPrintLinkAgainstTheCity)
{
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string record = cycle.Record({{"NumeroRps", "77"}});
    // The record's root is a single DescricaoRps, not a lot.
    EXPECT_THAT(record, StartsWith("<DescricaoRps><ccm>"));
    // The record is written with an empty password; the real one comes per call in the senha
    // extra.
    EXPECT_THAT(record, HasSubstr("<senha></senha>"));
    EXPECT_THAT(record, HasSubstr("<rps_num>77</rps_num>"));
    // Nothing is signed: the record goes as it was written.
    EXPECT_EQ(proxy.AssinarXML(record, ""), record);

    // Extras are separated by ";".
    const std::string sent = proxy.EnviarSincrono(record, "senha=segredo;Cabecalho=true");
    EXPECT_THAT(sent, StartsWith("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_THAT(sent, HasSubstr("<Nota>701</Nota>"));
    EXPECT_EQ(cycle.Sim.LastRequest().SoapAction, "urn:sigiss_ws#GerarNota");
    const std::string request = cycle.Sim.LastRequest().Text();
    EXPECT_THAT(request, HasSubstr("<senha>segredo</senha>"));
    // find and rfind agree only when the password appears exactly once in the request.
    EXPECT_EQ(request.find("<senha>segredo</senha>"), request.rfind("<senha>segredo</senha>"));

    // The link's query items are joined by "&", escaped in the answer and bare when handed out.
    const std::string link = providers::RunOperation(*cycle.Engine, "ObterLinkImpressaoNfse", {{"XML", sent}});
    // The host comes from the simulator, ccm is the configured registration 98765 and nota is the
    // number the send returned.
    EXPECT_THAT(link, testing::MatchesRegex("http://127.0.0.1:[0-9]+/sigiss/nota.php\\?ccm=98765&nota=701&cod=A1B2C3"));
    // A bare "&" and an escaped "&amp;" both come out as a bare "&".
    for (const char* answer : {"<LinkImpressao>http://x/n?a=1&b=2</LinkImpressao>",
                               "<a><LinkImpressao>http://x/n?a=1&amp;b=2</LinkImpressao></a>"}) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(providers::sigiss::LinkImpressao(answer), "http://x/n?a=1&b=2");
    }
    // An answer without a LinkImpressao element gives no link and throws.
    EXPECT_THAT([] { (void)providers::sigiss::LinkImpressao("<RetornoNota><Resultado>0</Resultado></RetornoNota>"); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(
                    testing::StrEq("Erro ao obter o link da nfse. Verifique o parâmetro Xml.")));

    EXPECT_THAT(proxy.ConsultarNota("701", "senha=segredo"), HasSubstr("<rps_num>77</rps_num>"));
    EXPECT_EQ(cycle.Sim.LastRequest().SoapAction, "urn:sigiss_ws#ConsultarNotaPrestador");

    // A reason or password with markup in it stays a value of its element.
    EXPECT_THAT(proxy.CancelarNota("701", "Cabecalho=true;senha=segredo;motivo=Erro <grave> & urgente"),
                HasSubstr("<Cancelada>true</Cancelada>"));
    // The reason's markup reaches the city escaped, so it stays text inside motivo.
    EXPECT_THAT(cycle.City.Documents().back(), HasSubstr("<motivo>Erro &lt;grave&gt; &amp; urgente</motivo>"));
    // The city answers this second cancel as already cancelled, and its message is carried in Obs.
    EXPECT_THAT(proxy.CancelarNota("701_1", "Cabecalho=true;senha=segredo"),
                HasSubstr("<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"));
    // One operation per proxy call, in order; the print link is built from the answer and makes no
    // request.
    EXPECT_EQ(cycle.City.Operations(),
              (std::vector<std::string> {"GerarNota", "ConsultarNotaPrestador", "CancelarNota", "CancelarNota"}));
}

TEST(TmvlSIGISSCollection, ARefusedSendIsNeverASuccess)
{
    Cycle cycle;
    // A refused send starts with "-1;"; the password's "&" and markup are escaped in the request.
    const std::string answer = cycle.Proxy->EnviarSincrono(cycle.Record(), "senha=errada&<x>;Cabecalho=true");
    EXPECT_THAT(answer, StartsWith("-1;"));
    EXPECT_THAT(answer, HasSubstr("enviar_lote_rps_resposta"));
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<senha>errada&amp;&lt;x&gt;</senha>"));
}

TEST(TmvlSIGISSCollection, RefusalsComeBeforeAnythingIsLoggedOrSent)
{
    // Each row runs in a new Cycle built from its own settings, so request and log counts start at
    // zero.
    struct Row
    {
        const char* Name;
        std::string Settings;
        std::function<void(TmvlProxyNFSe&, const std::string& record)> Call;
        std::function<void(const std::function<void()>&)> Expect;
    };
    const std::string identity = "CNPJ=11222333000181\nInscricaoMunicipal=12345\n";
    // Builds a check that the call throws an EmvlNFSeException (or a type derived from it) with
    // exactly this message.
    const auto refusal = [](const char* text) {
        return [text](const std::function<void()>& call) {
            EXPECT_THAT(call, testing::ThrowsMessage<EmvlNFSeException>(testing::StrEq(text)));
        };
    };
    const Row rows[] = {
        {"asynchronous send", identity, [](TmvlProxyNFSe& p, const std::string& r) { (void)p.Enviar(r, "senha=s"); },
         refusal("Envio Assíncrono de NFS-e não disponível para este padrão.")},
        {"lot consult", identity, [](TmvlProxyNFSe& p, const std::string&) { (void)p.ConsultarLote("1", ""); },
         refusal("Essa operação não é suportada para esta cidade.")},
        {"RPS consult", identity,
         [](TmvlProxyNFSe& p, const std::string&) { (void)p.ConsultarNFSePorRPS("1", "A", "1", ""); },
         refusal("Essa operação não é suportada para esta cidade.")},
        {"send without password", identity,
         [](TmvlProxyNFSe& p, const std::string& r) { (void)p.EnviarSincrono(r, "Cabecalho=true"); },
         refusal("Parâmetro Extra \"senha\" não possui valor")},
        {"schema validation on", identity + "ValidarEsquema=1\n",
         [](TmvlProxyNFSe& p, const std::string& r) { (void)p.EnviarSincrono(r, "senha=s"); },
         refusal("A opção de validar esquema antes do envio não está disponível para esta cidade.")},
        {"consult without CNPJ, before the registration", "CNPJ=\nInscricaoMunicipal=\n",
         [](TmvlProxyNFSe& p, const std::string&) { (void)p.ConsultarNota("1", "senha=s"); },
         refusal("Parâmetro \"CNPJ\" não possui valor")},
        {"cancel without registration", "CNPJ=11222333000181\nInscricaoMunicipal=\n",
         [](TmvlProxyNFSe& p, const std::string&) { (void)p.CancelarNota("1", "senha=s"); },
         refusal("Parâmetro \"InscricaoMunicipal\" não possui valor")},
        {"note number that is no number", identity,
         [](TmvlProxyNFSe& p, const std::string&) { (void)p.CancelarNota("12a_1", "senha=s"); },
         refusal("Valor inválido para o parâmetro NumeroNFSe")},
        {"note number beyond 64 bits", identity,
         [](TmvlProxyNFSe& p, const std::string&) { (void)p.ConsultarNota("99999999999999999999", "senha=s"); },
         refusal("Valor inválido para o parâmetro NumeroNFSe")},
        {"consult without password", identity,
         [](TmvlProxyNFSe& p, const std::string&) { (void)p.ConsultarNota("1", ""); },
         refusal("Parâmetro Extra \"senha\" não possui valor")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Cycle cycle(row.Settings);
        const std::string record = cycle.Record();
        // The record is built before the call, and the counts checked below cover both building
        // the record and making the call.
        row.Expect([&] { row.Call(*cycle.Proxy, record); });
        EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
        EXPECT_EQ(cycle.Logs, 0);
    }
}

TEST(TmvlSIGISSCollection, NumbersBeyond32BitsAndTheSendsLogName)
{
    Cycle cycle;
    // 5000000000 does not fit in 32 bits; the city receives it unchanged, and a number beyond 64
    // bits is refused in the table above.
    EXPECT_THAT(cycle.Proxy->ConsultarNota("5000000000", "senha=segredo"), HasSubstr("Nota não encontrada"));
    EXPECT_THAT(cycle.City.Documents().back(), HasSubstr("<Nota>5000000000</Nota>"));

    // A reference dynamic_cast throws std::bad_cast if the command is not a SOAP item.
    auto& send = dynamic_cast<TmvlSOAPItem&>(cycle.Engine->ObterComando("EnviarLoteRPS"));
    const struct
    {
        const char* Record;
        const char* Identifier;
    } rows[] = {
        {"<DescricaoRps><rps_num>12</rps_num><id_sis_legado>L9</id_sis_legado></DescricaoRps>", "12"},
        {"<DescricaoRps><rps_num></rps_num><id_sis_legado>L9</id_sis_legado></DescricaoRps>", "L9"},
        {"<DescricaoRps><rps_num/><id_sis_legado/></DescricaoRps>", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Record);
        EXPECT_EQ(send.ObterIdentificadorEnvio(row.Record), row.Identifier);
    }
}

TEST(TmvlSIGISSCollection, PrintsFromTheSentRecordOrThroughTheLink)
{
    Cycle cycle;
    TmvlNFSe& engine = *cycle.Engine;
    const std::string record = cycle.Record({{"NumeroRps", "78"}});
    // In RPS print mode the register is made from the record exactly as it was sent.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printRPS;
    EXPECT_THAT(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", record}}),
                HasSubstr("<rps_num>78</rps_num>"));
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    // NFS-e print mode is refused here; the message points to the link command instead.
    EXPECT_THAT(
        [&] {
            (void)providers::RunOperation(engine, "GerarRegisterXml", {{"XML", record}});
        },
        testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(
            HasSubstr("utilize o comando auxiliar ObterLinkImpressaoNfse.")));
    // A batch of several RPS would lose all but one: the provider takes one per call.
    EXPECT_THAT([&] { (void)cycle.Proxy->GerarXMLPorTX2(tests::Tx2With({}, "Dois.tx2"), ""); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(HasSubstr("um RPS por envio")));
    // The Delimitador extra is put in front of the output: 16 is the length of "@@" plus
    // "<DescricaoRps>".
    EXPECT_EQ(cycle.Proxy->GerarXMLPorTX2(tests::Tx2With({}, "Um.tx2", true), "Delimitador=@@").substr(0, 16),
              "@@<DescricaoRps>");
}
