/*
 * Tests the DSF collection, first through its pure helpers for the RPS hash text, its digest and
 * the per-city padding of the municipal registration, then through full cycles against a simulated
 * DSF city. Cycle installs the DsfCity handler on the simulator and copies the shipped data folder
 * into a temporary program folder. It then writes config, locations and server files there,
 * pointing CAMPINAS and RECIFE at the simulator, and builds engine and proxy. City records the
 * actions it served, the documents it received and a check message per request. Cycle tests return
 * early when the standards directory is absent.
 */
#include "providers/mvlDSFCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DsfCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tests::PointerFiles;

namespace {

// A program folder with the installation data and Campinas on the DSF model, served by the
// simulated city.
struct Cycle
{
    // City is declared before Sim, so it outlives the simulator it was installed on.
    tools::DsfCity City;
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;
    int Logs = 0;

    // Ambiente 1 is production; the homologation test passes 2 and gets testeEnviar plus refused
    // consults.
    explicit Cycle(int ambiente = 1, const std::string& city = "CAMPINAS")
        : City(tests::StandardsDir() + "dsf-1.0/")
    {
        providers::RegisterCollections();
        City.Install(Sim, "/WsNFe2/LoteRps.jws");
        Sim.Start();
        Root = tests::TempDir() + "programa/";
        std::filesystem::create_directories(Root);
        // The copy runs first so the files written below overwrite the copied data files of the
        // same name.
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        // DiretorioXmlImpressao matches PointerFolder, where pointer files are looked for.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=" + city + "\nAmbiente=" + std::to_string(ambiente) + "\nCaminhoCertificado=" +
                             Certificate.PfxFile + "\nSenhaCertificado=" + Certificate.Password +
                             "\nCNPJ=11222333000181\nInscricaoMunicipal=12345\n"
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n");
        // RECIFE is on DSF too, but PaddedRegistration refuses it, which the last test relies on;
        // only CAMPINAS clears TargetNamespace.
        tests::WriteFile(Root + "nfseLocais.ini",
                         "[LOCAIS]\nCAMPINAS=3509502\nRECIFE=2611606\n"
                         "[CAMPINAS]\nCollectionName=DSF\nEscapeXml=1\nTargetNamespace=\n"
                         "NameSpaceCidade=http://proces.wsnfe2.dsfnet.com.br\n"
                         "[RECIFE]\nCollectionName=DSF\nEscapeXml=1\n"
                         "NameSpaceCidade=http://proces.wsnfe2.dsfnet.com.br\n");
        // The homologation file carries the same entries, yet consults and cancels in ambiente 2
        // are still refused with the no-homologation-servers message.
        const std::string servers = "[CAMPINAS]\nNFSe=" + Sim.BaseUrl() +
            "/WsNFe2/LoteRps.jws\n[RECIFE]\nNFSe=" + Sim.BaseUrl() + "/WsNFe2/LoteRps.jws\n";
        tests::WriteFile(Root + "nfseServidoresProd.ini", servers);
        tests::WriteFile(Root + "nfseServidoresHom.ini", servers);
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Engine->SetOnLog([this](const std::string&, const std::string&, const std::string&) { ++Logs; });
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // Single-RPS fixture used for the standard lot.
    std::string Tx2() const { return tests::CopyFixture("app/tx2/sorocaba.tx2"); }
    std::string PointerFolder() const { return Root + "NFSe/Engine/XmlImpressao/"; }
    void ExpectEveryRequestAccepted() const
    {
        // An empty check string means the city accepted that request.
        for (const std::string& check : City.Checks()) {
            EXPECT_EQ(check, "");
        }
    }
};

} // namespace

TEST(TmvlDSFCollection, HashTextAndDigestOfTheLayout)
{
    // Trace of the text: "123456" becomes 00000123456, "NF" becomes "NF   ", "345" becomes
    // 000000000345, and the date becomes 20261210. TipoRecolhimento "A" appears as N. "150.00"
    // becomes 000000000015000 and "0.00" fifteen zeros. "10701188" becomes 0010701188, and the
    // CNPJ keeps its 14 digits.
    providers::dsf::RpsHashFields fields = {"123456", "NF",   "345",      "2026-12-10T00:00:00", "T", "N", "A",
                                            "150.00", "0.00", "10701188", "44.555.666/0001-77"};
    EXPECT_EQ(providers::dsf::RpsHashText(fields),
              "00000123456NF   00000000034520261210T NN000000000015000000000000000000001070118844555666000177");
    EXPECT_EQ(providers::dsf::RpsHash(fields), "7ad7a20af0d9b8eb3993f408a973c287edd6e3f1");
    // "R" turns that letter into S.
    fields.TipoRecolhimento = "R";
    EXPECT_THAT(providers::dsf::RpsHashText(fields), HasSubstr("T NS0000"));
    // A date not in ISO form is refused, and the message quotes it.
    fields.DataEmissaoRPS = "10/12/2026";
    EXPECT_THAT([&] { (void)providers::dsf::RpsHash(fields); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(HasSubstr("10/12/2026")));
}

TEST(TmvlDSFCollection, RegistrationIsPaddedForItsCityOrRefused)
{
    // Width depends on the city: 9 for Campinas, 6 for NOVAIGUACU, 11 for SaoLuisMA; "0012345"
    // shows leading zeros are dropped before padding to 6.
    EXPECT_EQ(providers::dsf::PaddedRegistration("Campinas", "12345"), "000012345");
    EXPECT_EQ(providers::dsf::PaddedRegistration("NOVAIGUACU", "0012345"), "012345");
    EXPECT_EQ(providers::dsf::PaddedRegistration("SaoLuisMA", "12345"), "00000012345");
    EXPECT_THAT([] { (void)providers::dsf::PaddedRegistration("Recife", "12345"); },
                testing::ThrowsMessage<EmvlNFSeCollectionException>(testing::StrEq("Cidade DSF não suportada")));
    // Not a number: a key of its own would be 0, shared with every other such RPS.
    for (const char* bad : {"12.345", "", "ABC"}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT([&] { (void)providers::dsf::PaddedRegistration("Campinas", bad); },
                    testing::ThrowsMessage<EmvlNFSeCheckParams>(HasSubstr("Inscrição municipal")));
    }
}

TEST(TmvlDSFCollection, CycleInProductionAgainstTheCity)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;

    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    // The generated lot carries the city's own codes, a 40-zero placeholder in Assinatura and the
    // registration padded to 9 digits.
    EXPECT_THAT(xml, HasSubstr("<CodCidade>6291</CodCidade>"));
    EXPECT_THAT(xml, HasSubstr("<Assinatura>" + std::string(40, '0') + "</Assinatura>"));
    EXPECT_THAT(xml, HasSubstr("<InscricaoMunicipalPrestador>000123456</InscricaoMunicipalPrestador>"));
    EXPECT_THAT(xml, HasSubstr("<MunicipioPrestacao>7145</MunicipioPrestacao>"));

    const std::string signedLot = proxy.AssinarXML(xml, "");
    // Signing replaces the placeholder and adds exactly one XML signature, on Lote.
    EXPECT_THAT(signedLot, Not(HasSubstr(std::string(40, '0'))));
    int signatures = 0;
    EXPECT_EQ(tests::VerifyWithXmlsec1(signedLot, cycle.Certificate.CertificatePemFile, {"Lote"}, &signatures), "");
    EXPECT_EQ(signatures, 1);

    // Sending returns the city's lot number and leaves one pointer file named
    // registration_number_series_RPS.txt.
    EXPECT_EQ(proxy.Enviar(signedLot, ""), "301");
    EXPECT_EQ(cycle.City.Actions().back(), "enviar");
    EXPECT_EQ(cycle.Sim.LastRequest().Path, "/WsNFe2/LoteRps.jws");
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("xmlns:dsf=\"http://proces.wsnfe2.dsfnet.com.br\""));
    EXPECT_EQ(PointerFiles(cycle.PointerFolder()), (std::vector<std::string> {"000123456_345_NF_RPS.txt"}));

    EXPECT_THAT(proxy.ConsultarLote("301", "Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("345", "NF", "1", ""), HasSubstr("<NumeroNota>501</NumeroNota>"));
    // The RPS consult sends SeriePrestacao 99 whatever series the caller gave.
    EXPECT_THAT(cycle.City.Documents().back(), HasSubstr("<SeriePrestacao>99</SeriePrestacao>"));
    EXPECT_THAT(proxy.ConsultarNota("501", ""), HasSubstr("<NumeroNota>501</NumeroNota>"));

    // The print register finds the RPS through its pointer file; the send's and the lot
    // consult's answers are refused.
    TmvlNFSe& engine = *cycle.Engine;
    // The register built from a note consult finds the RPS through the pointer file; built from a
    // lot consult, it is refused.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string registro =
        CompactXml(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", proxy.ConsultarNota("501", "")}}));
    EXPECT_THAT(registro, HasSubstr("<Registro><Rps><RPS Id=\"rps:345\"><Assinatura>")) << registro;
    EXPECT_THAT(registro, HasSubstr("</Rps><Nfse><Nota><NumeroNota>501</NumeroNota>")) << registro;
    EXPECT_THAT(
        [&] {
            (void)providers::RunOperation(engine, "GerarRegisterXml", {{"XML", proxy.ConsultarLote("301", "")}});
        },
        testing::ThrowsMessage<EmvlNFSeImpressaoException>(HasSubstr("retorno de Consulta de Lote")));

    // An 81-character reason is not sent; the cancel carries CANCELAMENTO, CANCELARNOTA and a
    // 6-digit registration, and is signed on Lote.
    const std::string longReason(81, 'x');
    EXPECT_THAT(proxy.CancelarNota("501_x", "Cabecalho=true;MotivoCancelamento=" + longReason),
                HasSubstr("<Cancelada>true</Cancelada>"));
    const std::string cancel = cycle.City.Documents().back();
    EXPECT_THAT(cancel, HasSubstr("<InscricaoMunicipalPrestador>012345</InscricaoMunicipalPrestador>"));
    EXPECT_THAT(cancel, HasSubstr("<MotivoCancelamento>CANCELAMENTO</MotivoCancelamento>"));
    EXPECT_THAT(cancel, HasSubstr("<CodigoVerificacao>CANCELARNOTA</CodigoVerificacao>"));
    EXPECT_EQ(tests::VerifyWithXmlsec1(cancel, cycle.Certificate.CertificatePemFile, {"Lote"}), "");

    cycle.ExpectEveryRequestAccepted();
    // ConsultarNota is served as consultarNFSeRps: once by the RPS consult, once by the note
    // consult, once inside the register; consultarLote appears for both lot consults.
    EXPECT_EQ(cycle.City.Actions(),
              (std::vector<std::string> {"enviar", "consultarLote", "consultarNFSeRps", "consultarNFSeRps",
                                         "consultarNFSeRps", "consultarLote", "cancelar"}));
}

TEST(TmvlDSFCollection, SynchronousSendTakesOneRpsAndAlwaysRestoresTheAsynchronousService)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // A lot with the overridden fields, which the proxy refuses as holding more than one RPS.
    const std::string two =
        proxy.AssinarXML(proxy.GerarXMLPorTX2(tests::Tx2With({{"CodigoCidadePrestacao", "3509502"},
                                                              {"CodigoCidadeTomador", "3509502"},
                                                              {"InscricaoMunicipalPrestador", "12345"}},
                                                             "Dois.tx2"),
                                              ""),
                         "");
    // Refused before any request reaches the city.
    EXPECT_THAT([&] { (void)proxy.EnviarSincrono(two, ""); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(
                    testing::StrEq("Envio de lote síncrono com mais de 1 Rps não disponivel para este padrão")));
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    TmvlCollectionItem& item = cycle.Engine->ObterComando("EnviarLoteRPS");
    // EnvioSincrono is false after the refusal and again after the successful synchronous send;
    // the next Enviar goes out as enviar and gets lot 302.
    EXPECT_EQ(item.Parametros().Value("EnvioSincrono"), "false");

    const std::string one = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    EXPECT_THAT(proxy.EnviarSincrono(one, "Cabecalho=true"), StartsWith("<EnviarLoteSincrono>"));
    EXPECT_EQ(cycle.City.Actions().back(), "enviarSincrono");
    EXPECT_EQ(item.Parametros().Value("EnvioSincrono"), "false");
    EXPECT_EQ(proxy.Enviar(one, ""), "302");
    EXPECT_EQ(cycle.City.Actions().back(), "enviar");
    cycle.ExpectEveryRequestAccepted();
}

TEST(TmvlDSFCollection, HomologationTestsTheLotAndRefusesConsultsBeforeSending)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle(2);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // In homologation the send becomes testeEnviar and still returns 301.
    EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), ""), ""), "301");
    EXPECT_EQ(cycle.City.Actions(), (std::vector<std::string> {"testeEnviar"}));
    const int logs = cycle.Logs;
    const std::function<void()> refused[] = {
        [&] { (void)proxy.ConsultarLote("301", ""); },
        [&] { (void)proxy.ConsultarNota("501", ""); },
        [&] { (void)proxy.ConsultarNFSePorRPS("345", "NF", "1", ""); },
        [&] { (void)proxy.CancelarNota("501", ""); },
    };
    // Every consult and the cancel are refused without a request or a log entry, so the count
    // stays at the single send.
    for (const auto& call : refused) {
        EXPECT_THAT(call,
                    testing::ThrowsMessage<EmvlNFSeProxyException>(
                        StartsWith("Não existem servidores de Homologação para esse município.")));
    }
    EXPECT_EQ(cycle.Sim.RequestCount(), 1u);
    EXPECT_EQ(cycle.Logs, logs);
    cycle.ExpectEveryRequestAccepted();
}

TEST(TmvlDSFCollection, RefusalsOfTheCityComeBeforeAnythingIsSent)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // The Recife refusal comes from the registration padding, before any request or log.
    Cycle cycle(1, "RECIFE");
    EXPECT_THAT([&] { (void)cycle.Proxy->ConsultarNFSePorRPS("345", "NF", "1", ""); },
                testing::ThrowsMessage<EmvlException>(HasSubstr("Cidade DSF não suportada")));
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(cycle.Logs, 0);
}
