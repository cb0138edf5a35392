/*
 * Drives followed collections through whole cycles against the simulated city speaking each
 * provider's dialect. Each kCycles row gives a collection, a factory that builds the dialect's
 * services over the ABRASF ledger of its model, the locals lines and the extras every call needs.
 * The parameterised test sends a lot, consults it, consults by RPS and by number, cancels, and
 * requires every check the city recorded to be empty. The named tests then look at each provider's
 * own rules: namespaces, credentials, cancel orders, substitution, synchronous lots and schema
 * validation. Refusals must leave the simulator's request count unchanged.
 */
#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlLightCollections.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/providers/DialectCycle.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/DialectFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Both namespaces go to the dialect as "ns-servico" and "ns-esquema" and to the engine through
// kCsmLocais, so the city checks the lot against the same values the engine writes into it.
const std::string kCsmService = "http://www.csm.exemplo/servico";
const std::string kCsmSchema = "http://www.csm.exemplo/nfse.xsd";
// Actcon's city base; the environment's path and the schema name are appended to it where a
// namespace is built.
const std::string kActconCity = "http://nfse-ma-imperatriz.portalfacil.com.br";

using tests::Dialect;
using tests::DialectCycle;
using tests::Schema2;
using tests::Schemas100;

// Model2 chooses the values a cycle expects: model 2 rows answer PROT7000 with notes 202700001 and
// 202700002, model 1 rows answer PROT5000 with 202600001 and 202600002.
struct CycleRow
{
    const char* Collection;
    Dialect Rows;
    std::string Locais;
    std::string Extras; // what the provider asks of every call
    bool Model2;
    // False only where the provider refuses the consult of a note by number, so that step is
    // skipped.
    bool ConsultsByNumber = true;
    // Such rows pass without running when the published layouts are not present.
    bool ReadsStandards = false; // its dialect holds documents to a published layout
};

// Ends in a newline because DialectCycle writes the locals lines directly before
// "CollectionName=".
const std::string kCsmLocais = "NameSpaceServico=" + kCsmService + "\nNameSpaceEsquema=" + kCsmSchema + "\n";

// Each factory uses only the ledger of its model and ignores the other. The named tests below
// reach rows by position, kCycles[0] to kCycles[8], so reordering this array changes what they
// run.
const CycleRow kCycles[] = {
    {"CSM",
     [](tools::Abrasf100City& city, tools::Abrasf2City&) {
         return tools::DialectRows(
             "CSM", {.Abrasf100 = &city},
             {{"esquemas100", Schemas100()}, {"ns-servico", kCsmService}, {"ns-esquema", kCsmSchema}});
     },
     kCsmLocais, "Login=escritorio;Senha=s&nha<1>", false},
    {"METROPOLIS",
     [](tools::Abrasf100City& city, tools::Abrasf2City&) {
         return tools::DialectRows("METROPOLIS", {.Abrasf100 = &city},
                                   {{"esquemas100", Schemas100()}, {"esquema2", Schema2()}});
     },
     "", "", false},
    {"TECSYSTEM",
     [](tools::Abrasf100City& city, tools::Abrasf2City&) {
         return tools::DialectRows("TECSYSTEM", {.Abrasf100 = &city},
                                   {{"esquemas100", Schemas100()}, {"esquema2", Schema2()}});
     },
     "", "", false},
    {"EReceita",
     [](tools::Abrasf100City&, tools::Abrasf2City& city) {
         return tools::DialectRows("EReceita", {.Abrasf2 = &city}, {{"esquema2", Schema2()}});
     },
     "", "", true, false},
    {"Actcon",
     [](tools::Abrasf100City&, tools::Abrasf2City& city) {
         return tools::DialectRows(
             "Actcon", {.Abrasf2 = &city},
             {{"esquema2", Schema2()}, {"ns-cidade", kActconCity + "/homologacao/schema/nfse_v202.xsd"}});
     },
     "NameSpaceCidade=" + kActconCity + "\n", "", true},
    {"TecnoSistemas",
     [](tools::Abrasf100City&, tools::Abrasf2City& city) {
         return tools::DialectRows(
             "TecnoSistemas", {.Abrasf2 = &city},
             {{"esquema2", Schema2()}, {"esquema-faixa", tests::StandardsDir() + "abrasf-2.02/nfse.xsd"}});
     },
     "", "RazaoSocial=Prestador & Filhos Ltda", true, true, true},
    {"Consist",
     [](tools::Abrasf100City&, tools::Abrasf2City& city) {
         return tools::DialectRows("Consist", {.Abrasf2 = &city}, {{"esquema2", Schema2()}});
     },
     "", "Senha=se<gr>edo", true},
    {"GovBR20",
     [](tools::Abrasf100City&, tools::Abrasf2City& city) {
         return tools::DialectRows("GovBR20", {.Abrasf2 = &city}, {{"esquema2", Schema2()}});
     },
     "GerarAssinaturaRps=1\n", "", true},
    // The lot held to the provider's own schema set.
    {"ISSNETONLINE",
     [](tools::Abrasf100City& city, tools::Abrasf2City&) {
         return tools::DialectRows(
             "ISSNETONLINE", {.Abrasf100 = &city},
             {{"esquemas100", Schemas100()},
              {"esquema-lote",
               tests::SourceDir() + "data/NFSe/Engine/Esquemas/ISSNETONLINE/servico_enviar_lote_rps_envio.xsd"}});
     },
     "", "", false},
};

// Joins two extras lists with ';', dropping an empty side: With("", "Cabecalho=true") is
// "Cabecalho=true", With("Senha=x", "Cabecalho=true") is "Senha=x;Cabecalho=true".
std::string With(const std::string& extras, const std::string& more)
{
    return extras.empty() ? more : more.empty() ? extras : extras + ";" + more;
}

} // namespace

class FollowerCollectionCycle : public testing::TestWithParam<CycleRow>
{ };

TEST_P(FollowerCollectionCycle, LotNotesAndCancelThroughTheProxyAgainstTheProvidersDialect)
{
    const CycleRow& row = GetParam();
    // The test returns with nothing checked, and counts as passed, when the layouts it validates
    // against are absent.
    if (row.ReadsStandards && !tests::HaveStandards()) {
        return;
    }
    DialectCycle cycle(row.Collection, row.Rows, row.Locais);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // The note numbers the city issues for the lot's first and second RPS.
    const std::string first = row.Model2 ? "202700001" : "202600001";
    const std::string second = row.Model2 ? "202700002" : "202600002";

    EXPECT_EQ(cycle.SendLot(row.Extras), row.Model2 ? "PROT7000" : "PROT5000");
    const std::string protocolo = row.Model2 ? "PROT7000" : "PROT5000";
    EXPECT_THAT(proxy.ConsultarLote(protocolo, With(row.Extras, "Cabecalho=true")),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    // RPS 102 of series NF, type 1, must come back as the lot's second note.
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", row.Extras), HasSubstr("<Numero>" + second + "</Numero>"));
    if (row.ConsultsByNumber) {
        EXPECT_THAT(proxy.ConsultarNota(first, row.Extras), HasSubstr("<CodigoVerificacao>"));
    }
    // A note is cancelled by its number and year joined with '_'.
    EXPECT_THAT(proxy.CancelarNota(first + "_2026", With(row.Extras, "Cabecalho=true")),
                HasSubstr("<Cancelada>true</Cancelada>"));
    const std::vector<std::string> checks = cycle.City->Checks();
    // Four calls always reach the city, since only the consult by number is optional, so fewer
    // than four checks means a call went unchecked.
    EXPECT_GE(checks.size(), 4u);
    for (const std::string& check : checks) {
        EXPECT_EQ(check, "");
    }
    // Plain values reach the wire escaped, never as markup.
    if (row.Extras.find('<') != std::string::npos) {
        EXPECT_THAT(cycle.Bodies(), HasSubstr("&lt;"));
        EXPECT_THAT(cycle.Bodies(), Not(HasSubstr("<1>")));
        EXPECT_THAT(cycle.Bodies(), Not(HasSubstr("<gr>")));
    }
}

// Each instance is named after its collection, which must therefore be a valid test name.
INSTANTIATE_TEST_SUITE_P(Providers, FollowerCollectionCycle, testing::ValuesIn(kCycles),
                         [](const testing::TestParamInfo<CycleRow>& info) { return info.param.Collection; });

namespace {

// A call the provider refuses before anything is built for the wire.
void ExpectRefusedBeforeSending(DialectCycle& cycle, const std::function<void()>& call, const std::string& text)
{
    // Taken before the call; an equal count afterwards shows that nothing reached the wire.
    const size_t requests = cycle.Sim.RequestCount();
    try {
        call();
        // ADD_FAILURE rather than FAIL, so that the request count is still compared when no error
        // is thrown.
        ADD_FAILURE() << "nenhum erro";
    } catch (const EmvlNFSeException& error) {
        EXPECT_THAT(error.what(), HasSubstr(text));
    }
    EXPECT_EQ(cycle.Sim.RequestCount(), requests);
}

} // namespace

TEST(FollowerCollections, CsmSendsTheLotInItsNamespacesAndRefusesCallsWithoutCredentials)
{
    DialectCycle cycle("CSM", kCycles[0].Rows, kCsmLocais);
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    EXPECT_THAT(lot, HasSubstr("<EnviarLoteRpsEnvio xmlns=\"" + kCsmService + "\""));
    EXPECT_THAT(lot, HasSubstr("<LoteRps xmlns=\"" + kCsmSchema + "\""));
    // The provider's text for a line break.
    EXPECT_THAT(lot, HasSubstr("linha 1|linha 2"));

    // Each refusal names the missing credential in quotes; with neither given, as in the cancel,
    // "Login" is the one named.
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->Enviar(lot, "Login=escritorio"); }, "\"Senha\"");
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->ConsultarLote("PROT5000", "Senha=x"); }, "\"Login\"");
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->CancelarNota("202600001_2026", ""); }, "\"Login\"");
    EXPECT_EQ(cycle.Proxy->Enviar(lot, "Login=escritorio;Senha=s"), "PROT5000");
    // The credentials are written inside the operation element after the lot, Login before Senha.
    EXPECT_THAT(cycle.Bodies(), HasSubstr("<Login>escritorio</Login><Senha>s</Senha></RecepcionarLoteRps>"));
    EXPECT_EQ(cycle.City->Checks().back(), "");

    // CSM builds its lot from the ABRASF templates, having none of its own.
    EXPECT_THAT(cycle.Engine->ExecutarComando("RetornaNomeArquivoTemplate"),
                testing::EndsWith("Templates/ABRASF/RecepcionarLoteRps.xml"));

    // A city that does not name the provider's namespaces cannot build its lot.
    tests::WriteFile(cycle.Root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADETESTE=3501608\n[CIDADETESTE]\nCollectionName=CSM\nGerarAssinaturaRps=0\n");
    // The locals file no longer names either namespace, so building the lot must fail naming
    // NameSpaceServico before any request is made.
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), ""); }, "NameSpaceServico");
}

TEST(FollowerCollections, MetropolisAndTecSystemCancelWithTheOrderOfTheSecondModel)
{
    {
        // The inner block ends the first cycle, simulator included, before the TECSYSTEM cycle is
        // built.
        DialectCycle cycle("METROPOLIS", kCycles[1].Rows);
        ASSERT_EQ(cycle.SendLot(""), "PROT5000");
        // IdPedidoCancelamento becomes both the Id of InfPedidoCancelamento and the signature's
        // reference, "#PED77".
        EXPECT_THAT(cycle.Proxy->CancelarNota("202600001_2026", "Cabecalho=true;IdPedidoCancelamento=PED77"),
                    HasSubstr("<Cancelada>true</Cancelada>"));
        const std::string order = cycle.City->Documents().back();
        EXPECT_THAT(order, HasSubstr("<InfPedidoCancelamento Id=\"PED77\">"));
        EXPECT_THAT(order, HasSubstr("<CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj>"));
        EXPECT_THAT(order, HasSubstr("URI=\"#PED77\""));
        EXPECT_EQ(cycle.City->Checks().back(), "");
        // METROPOLIS sends no cabecalho even when Cabecalho=true is asked; TECSYSTEM below does,
        // with version 2.02.
        EXPECT_THAT(cycle.Bodies(), Not(HasSubstr("<cabecalho")));
    }
    DialectCycle cycle("TECSYSTEM", kCycles[2].Rows);
    ASSERT_EQ(cycle.SendLot(""), "PROT5000");
    EXPECT_THAT(cycle.Proxy->CancelarNota("202600001_2026", "Cabecalho=true"),
                HasSubstr("<Cancelada>true</Cancelada>"));
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<cabecalho versao=\"2.02\""));
    EXPECT_EQ(cycle.City->Checks().back(), "");
}

TEST(FollowerCollections, EReceitaSubstitutesWithItsCodeAndRefusesTheConsultOfNotes)
{
    // The RPS are signed for this provider, unlike the cycle's default.
    DialectCycle cycle("EReceita", kCycles[3].Rows, "GerarAssinaturaRps=1\n");
    ASSERT_EQ(cycle.SendLot(""), "PROT7000");
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->ConsultarNota("202700001", ""); },
        "Consulta de NFS-e não disponível para este padrão");
    // The same refusal must come through the engine's command as through the proxy.
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Engine->ExecutarComando("ConsultarNFSeServicoPrestado"); },
        "Consulta de NFS-e não disponível para este padrão");

    // A single RPS, built for synchronous sending, is the replacing document of the substitution.
    const std::string rps = cycle.Proxy->GerarXMLPorTX2(cycle.Tx2One(), "EnvioSincrono=true");
    // The answer wraps the city's XML, which ExtractEmbeddedXml takes out for the check.
    const std::string answer =
        providers::RunOperation(*cycle.Engine, "SubstituirNFSe", {{"XML", rps}, {"NumeroNFSe", "202700001"}});
    EXPECT_THAT(ExtractEmbeddedXml(answer), HasSubstr("<NfseSubstituidora>"));
    const std::string request = cycle.City->Documents().back();
    // The Id, the cancellation code and the replaced number are written by EReceita's own code
    // into the request the city received.
    EXPECT_THAT(request, HasSubstr("<SubstituicaoNfse Id=\"S1\">"));
    EXPECT_THAT(request, HasSubstr("<CodigoCancelamento>2</CodigoCancelamento>"));
    EXPECT_THAT(request, HasSubstr("<NumeroNfseSubstituida>202700001</NumeroNfseSubstituida>"));
    EXPECT_EQ(cycle.City->Checks().back(), "");
}

TEST(FollowerCollections, ActconWritesEveryRequestInTheCitysNamespaceOfTheEnvironment)
{
    for (const bool production : {false, true}) {
        SCOPED_TRACE(production ? "produção" : "homologação");
        // The locals give the base with a trailing '/', and the expected namespace has a single
        // '/' before each environment's path.
        const std::string nameSpace =
            kActconCity + (production ? "/nfseserv" : "/homologacao") + "/schema/nfse_v202.xsd";
        DialectCycle cycle(
            "Actcon",
            [&](tools::Abrasf100City&, tools::Abrasf2City& city) {
                return tools::DialectRows("Actcon", {.Abrasf2 = &city},
                                          {{"esquema2", Schema2()}, {"ns-cidade", nameSpace}});
            },
            "NameSpaceCidade=" + kActconCity + "/\n", production);
        ASSERT_EQ(cycle.SendLot(""), "PROT7000");
        EXPECT_THAT(cycle.City->Documents().back(), HasSubstr("xmlns=\"" + nameSpace + "\""));
        // Although SendLot passes the lot through AssinarXML, no Signature reaches this city.
        EXPECT_THAT(cycle.City->Documents().back(), Not(HasSubstr("<Signature")));
        const std::string consult = providers::RunOperation(
            *cycle.Engine, "ConsultarNFSeServicoPrestado",
            {{"NumeroNFSe", "202700001"}, {"ConsulenteCPFCNPJ", "11222333000181"}, {"ConsulenteIM", "555"}});
        EXPECT_THAT(consult, HasSubstr("202700001"));
        EXPECT_THAT(cycle.City->Documents().back(),
                    HasSubstr("<Consulente><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"));
        for (const std::string& check : cycle.City->Checks()) {
            EXPECT_EQ(check, "");
        }
    }
    // The plain Actcon row has no NameSpaceCidade: building and signing still succeed, and only
    // the send is refused.
    DialectCycle unnamed("Actcon", kCycles[4].Rows);
    const std::string lot = unnamed.Proxy->AssinarXML(unnamed.Proxy->GerarXMLPorTX2(unnamed.Tx2(), ""), "");
    ExpectRefusedBeforeSending(
        unnamed, [&] { unnamed.Proxy->Enviar(lot, ""); }, "NameSpaceCidade");
}

TEST(FollowerCollections, TecnoSistemasNamesItsDeclarationsAndAsksTheCorporateNameForTheLot)
{
    if (!tests::HaveStandards()) {
        return;
    }
    DialectCycle cycle("TecnoSistemas", kCycles[5].Rows, "GerarAssinaturaRps=1\n");
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // This provider's declarations are written as tcDeclaracaoPrestacaoServico in place of the
    // model's element name.
    EXPECT_THAT(lot, HasSubstr("<tcDeclaracaoPrestacaoServico"));
    EXPECT_THAT(lot, Not(HasSubstr("<InfDeclaracaoPrestacaoServico")));
    ASSERT_EQ(cycle.Proxy->Enviar(lot, ""), "PROT7000");
    EXPECT_EQ(cycle.City->Checks().back(), "");
    // The lot consult needs RazaoSocial among the extras and is refused without it.
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->ConsultarLote("PROT7000", ""); }, "\"RazaoSocial\"");
    EXPECT_THAT(cycle.Proxy->ConsultarLote("PROT7000", "RazaoSocial=Prestador Ltda"),
                HasSubstr("<Numero>202700001</Numero>"));
    // A note consult by number is answered through the range consult, as the city's last action
    // shows.
    EXPECT_THAT(cycle.Proxy->ConsultarNota("202700002", ""), HasSubstr("<Numero>202700002</Numero>"));
    EXPECT_EQ(cycle.City->Actions().back(), "ConsultarNfseFaixa");
    EXPECT_EQ(cycle.City->Checks().back(), "");
}

TEST(FollowerCollections, ConsistPutsItsPasswordAfterTheRegistrationAndPrintsOnlyByLink)
{
    DialectCycle cycle("Consist", kCycles[6].Rows);
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->Enviar(lot, ""); }, "\"Senha\"");
    ExpectRefusedBeforeSending(
        cycle, [&] { cycle.Proxy->CancelarNota("202700001_2026", ""); }, "\"Senha\"");
    ASSERT_EQ(cycle.Proxy->Enviar(lot, "Senha=abc"), "PROT7000");
    // The password is written right after the provider's municipal registration.
    EXPECT_THAT(cycle.City->Documents().back(), HasSubstr("</InscricaoMunicipal><Senha>abc</Senha>"));

    // ValidarNFSe takes the lot and the extras as parameters and calls the city's ValidaNFe
    // action.
    const std::string validated =
        providers::RunOperation(*cycle.Engine, "ValidarNFSe", {{"XML", lot}, {"Extras", "Senha=abc"}});
    EXPECT_THAT(validated, HasSubstr("Sucesso"));
    EXPECT_EQ(cycle.City->Actions().back(), "ValidaNFe");
    EXPECT_THAT(cycle.Sim.LastRequest().SoapAction, testing::EndsWith("urn:ValidaNFe"));
    EXPECT_THAT(ExtractEmbeddedXml(providers::RunOperation(*cycle.Engine, "ConsultarNFSe",
                                                           {{"NumeroNFSe", "202700001"}, {"Extras", "Senha=abc"}})),
                HasSubstr("<Numero>202700001</Numero>"));
    for (const std::string& check : cycle.City->Checks()) {
        EXPECT_EQ(check, "");
    }

    // Printing an RPS is refused with EmvlNFSeOperacaoIndisponivelException; this provider prints
    // only by the link.
    EXPECT_THAT(
        [&] { (void)providers::RunOperation(*cycle.Engine, "GerarRegisterXml", {}); },
        testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(StartsWith("Impressão de RPS não suportada.")));
    // The link is read from urlNota whatever prefix its namespace carries.
    EXPECT_EQ(providers::RunOperation(*cycle.Engine, "ObterLinkImpressaoNfse",
                                      {{"XML",
                                        "<ns:return xmlns:ns=\"urn:x\" xmlns:ax21=\"urn:y\"><ax21:urlNota>"
                                        "https://nota.exemplo/n?id=7</ax21:urlNota></ns:return>"}}),
              "https://nota.exemplo/n?id=7");
}

TEST(FollowerCollections, GovBr20SignsItsLotsOutOfTheModelsNamespaceAndSendsTheSynchronousLot)
{
    DialectCycle cycle("GovBR20", kCycles[7].Rows, kCycles[7].Locais);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // EnvioSincrono=true makes the root EnviarLoteRpsSincronoEnvio, written without a namespace
    // attribute.
    const std::string one = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), "EnvioSincrono=true"), "");
    EXPECT_THAT(one, StartsWith("<EnviarLoteRpsSincronoEnvio>"));
    const std::string notes = proxy.EnviarSincrono(one, "Cabecalho=true");
    EXPECT_THAT(notes, HasSubstr("<Numero>202700001</Numero>"));
    EXPECT_THAT(notes, HasSubstr("<Numero>202700002</Numero>"));
    // One action alone shows that the synchronous send returned the notes with no separate
    // consult.
    EXPECT_EQ(cycle.City->Actions(), (std::vector<std::string> {"EnviarLoteRpsSincrono"}));
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<EnviarLoteRpsSincrono xmlns="));
    EXPECT_EQ(cycle.City->Checks().back(), "");

    // A lot signed the model's way, in its namespace, fails the provider's verification.
    tests::WriteFile(cycle.Root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADETESTE=3501608\n[CIDADETESTE]\nCollectionName=ABRASF22\n");
    // Replacing the engine destroys the old one, so the proxy is rebound with SetComponenteNFSe
    // before its next call.
    cycle.Engine = std::make_unique<TmvlNFSe>(cycle.Root);
    cycle.Engine->LoadConfig();
    proxy.SetComponenteNFSe(cycle.Engine.get());
    const std::string modelLot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    EXPECT_THAT(modelLot, StartsWith("<EnviarLoteRpsEnvio xmlns="));
    tests::WriteFile(cycle.Root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADETESTE=3501608\n[CIDADETESTE]\nCollectionName=GovBR20\n");
    cycle.Engine = std::make_unique<TmvlNFSe>(cycle.Root);
    cycle.Engine->LoadConfig();
    proxy.SetComponenteNFSe(cycle.Engine.get());
    // This failure comes back in the answer's text, starting with "-1;", not as an exception.
    EXPECT_THAT(proxy.Enviar(modelLot, ""), StartsWith("-1;"));
    EXPECT_THAT(cycle.City->Checks().back(), HasSubstr("assinatura 1 inválida"));
}

TEST(FollowerCollections, IssNetOnlineWritesItsLotInTheProvidersNamespacesAndHoldsItToTheirSchemas)
{
    DialectCycle cycle("ISSNETONLINE", kCycles[8].Rows);
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // The lot's default namespace is ISSNET's lot namespace, and its types take the "tc" prefix.
    EXPECT_THAT(lot,
                StartsWith("<EnviarLoteRpsEnvio xmlns=\"" + std::string(providers::kIssNetLote) + "\" xmlns:tc=\"" +
                           std::string(providers::kIssNetTipos) + "\">"));
    EXPECT_THAT(lot, HasSubstr("<tc:NumeroLote>"));
    EXPECT_THAT(lot, HasSubstr("<tc:InfRps"));
    // The lot's signature keeps its own namespace, after the lot.
    EXPECT_THAT(lot, HasSubstr("</LoteRps><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Ass_Lote\">"));
    // Applying the namespace conversion to a lot already converted gives the same text back.
    EXPECT_EQ(providers::IssNetNamespaces(lot), lot);

    // A lot outside the provider's schema stops before anything is sent.
    const std::string wrong = platform::ReplaceAll(lot, "tc:QuantidadeRps>", "tc:Quantidade>");
    EXPECT_THAT([&] { cycle.Proxy->Enviar(wrong, ""); },
                testing::ThrowsMessage<EmvlSchemaValidationException>(HasSubstr("Quantidade")));
    // Zero, because this cycle only built and signed before this point and the refused send never
    // reached the wire.
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(cycle.Proxy->Enviar(lot, ""), "PROT5000");
    EXPECT_EQ(cycle.City->Checks().back(), "");
}
