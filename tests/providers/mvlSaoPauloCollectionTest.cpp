/*
 * Tests the São Paulo collection and its Blumenau variant against a simulated city. They cover the
 * operation lists each collection registers and the fixed-width texts the RPS and cancel
 * signatures are made over. The signatures are checked with openssl and xmlsec1. Full send,
 * consult and cancel cycles run in production and homologation, and some refusals must come before
 * any request or log. Layout 2 lots are validated against both the published schemas and the
 * installation's own. Cycle copies the installation data into a temporary program folder, writes
 * config, locale and server files pointing both cities at the simulator, and makes a test
 * certificate. It then builds the engine and the proxy; tests read the simulator's Actions,
 * Documents and Checks.
 */
#include "providers/mvlSaoPauloCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Digests.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/SaoPauloCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tests::Between;
using tests::PointerFiles;
using tests::Tx2With;

namespace {

// Compared as an ordered vector. Blumenau's list is exactly this one with GerarLinkImpressaoNfse
// appended at the end.
const std::vector<std::string> kOperations = {"GerarXMLPorTX2",
                                              "GerarAssinaturaAdicional",
                                              "GerarAssinaturaAdicionalCancelamento",
                                              "CorrigirXml",
                                              "AssinarXML",
                                              "EnvioLoteRPS",
                                              "TesteEnvioLoteRPS",
                                              "ConsultaNFe",
                                              "ConsultaNFeRecebidas",
                                              "ConsultaNFeEmitidas",
                                              "ConsultaLote",
                                              "ConsultaInformacoesLote",
                                              "CancelamentoNFe",
                                              "ConsultaCNPJ",
                                              "GerarRegisterXml",
                                              "RetornaChave",
                                              "RetornaCampoComum",
                                              "RetornaStringQuebraDeLinha",
                                              "ExtractEscapedContent",
                                              "GerarXMLPorTX2_ViaProxy",
                                              "AssinarXML_ViaProxy",
                                              "Enviar_ViaProxy",
                                              "EnviarSincrono_ViaProxy",
                                              "ConsultarLote_ViaProxy",
                                              "ConsultarNota_ViaProxy",
                                              "ConsultarNFSePorRPS_ViaProxy",
                                              "CancelarNota_ViaProxy"};

// Layout 1 schemas as published. This folder is Cycle's default, so the simulated city validates
// against layout 1 unless a test passes another folder.
std::string PublishedSchemas()
{
    return tests::StandardsDir() + "saopaulo-v01/";
}

// Layout 2 schemas as published, used both to validate lots and as the folder the city checks
// against in the layout 2 cycle.
std::string PublishedSchemasV2()
{
    return tests::StandardsDir() + "saopaulo-v02/";
}

// The installation's own layout 2 schemas. Tests require them to accept everything the published
// ones accept.
std::string OurSchemasV2()
{
    return tests::SourceDir() + "data/NFSe/Engine/Esquemas/SaoPaulo/";
}

// The request's errors against the layout-2 schema of its root in `folder`; "" when valid.
std::string SchemaErrorsV2(const std::string& xml, const std::string& folder)
{
    TmvlXPath doc;
    doc.LoadXML(xml);
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(folder);
    // The schema file is chosen from the document's root name plus "_v02.xsd". For example, a
    // PedidoEnvioLoteRPS root is checked against PedidoEnvioLoteRPS_v02.xsd under the city's
    // namespace.
    validator.AddSchema("http://www.prefeitura.sp.gov.br/nfe", folder + doc.DocumentElement().LocalName() + "_v02.xsd");
    validator.LoadXML(xml);
    // ErrorsAsText is read only when Validate fails, so a valid request returns an empty string.
    return validator.Validate() ? std::string() : validator.ErrorsAsText();
}

// The declaration every layout-2 RPS must carry, as the desktop writes it in the TX2.
const std::vector<std::pair<std::string, std::string>> kDeclaracao = {
    {"CodigoServico", "02919"}, {"CIndOp", "100301"}, {"CClassTrib", "000001"},
    {"CstIbsCbs", "000"},       {"IndFinal", "0"},    {"CodigoNBS", "1.1802.90.00"}};

// Defaults come first and the extra pairs after them. The rows below rely on a later pair
// overriding an earlier one of the same name; for example, CodigoNBS "" in NoNbs must make
// generation fail on the missing NBS.
std::vector<std::pair<std::string, std::string>> WithDeclaracao(std::vector<std::pair<std::string, std::string>> more)
{
    std::vector<std::pair<std::string, std::string>> values = kDeclaracao;
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// A program folder with the installation data and two cities of the model, SAOPAULO and
// BLUMENAU, served by the simulated city in the environment asked.
struct Cycle
{
    tools::SaoPauloCity City;
    tools::CitySim Sim;
    std::string Root;
    // A fresh certificate is made in the temporary folder for each Cycle. Its PFX file and
    // password go into nfseConfig.ini, and its PEM file is what the verifiers use.
    tests::TestCertificate Certificate;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;
    int Logs = 0;
    // Holds the first argument of each log call in order. Tests compare it, such as the
    // homologation send's two names or the single "aviso_ibscbs".
    std::vector<std::string> LogNames;

    // `saoPaulo`: more settings of São Paulo's section; `schemas`: the layouts the city holds to.
    explicit Cycle(const std::string& city = "SAOPAULO", int ambiente = 1, const std::string& saoPaulo = "",
                   const std::string& schemas = PublishedSchemas())
        : City(schemas)
    {
        providers::RegisterCollections();
        City.Install(Sim, "/lotenfe.asmx");
        Sim.Start();
        // Every Cycle uses the same Root under TempDir, and several are built in one test.
        // overwrite_existing is needed because std::filesystem::copy reports an error when a
        // target file already exists.
        Root = tests::TempDir() + "programa/";
        std::filesystem::create_directories(Root);
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        // Ambiente is 1 for production and 2 for homologation, going by the tests. The directories
        // are written relative to the program folder the data was copied into.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=" + city + "\nAmbiente=" + std::to_string(ambiente) + "\nCaminhoCertificado=" +
                             Certificate.PfxFile + "\nSenhaCertificado=" + Certificate.Password +
                             "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                             "DiretorioLogErro=\\NFSe\\Engine\\DiretorioLogErro\\\n"
                             "RemoverAcentos=1\n");
        // The `saoPaulo` text is inserted into the [SAOPAULO] section after EscapeXml. For
        // example, "VersaoSchema=2\n" selects layout 2, and the IbsCbs* keys supply defaults.
        tests::WriteFile(Root + "nfseLocais.ini",
                         "[LOCAIS]\nSAOPAULO=3550308\nBLUMENAU=4202404\n"
                         "[SAOPAULO]\nCollectionName=SaoPaulo\nEscapeXml=1\n" +
                             saoPaulo + "[BLUMENAU]\nCollectionName=BLUMENAU\nEscapeXml=1\n");
        // Both cities reach the same simulator route and SOAP URI. Only BLUMENAU gets a Site,
        // which is the prefix of the print links checked later.
        const std::string servers = "[SAOPAULO]\nNFSe=" + Sim.BaseUrl() +
            "/lotenfe.asmx\nSoapURI=http://www.prefeitura.sp.gov.br/nfe/ws\n"
            "[BLUMENAU]\nNFSe=" +
            Sim.BaseUrl() +
            "/lotenfe.asmx\nSoapURI=http://www.prefeitura.sp.gov.br/nfe/ws\nSite=https://nfse.blumenau.sc.gov.br\n";
        tests::WriteFile(Root + "nfseServidoresProd.ini", servers);
        // The same servers go into the homologation file, so ambiente 2 also reaches the
        // simulator.
        tests::WriteFile(Root + "nfseServidoresHom.ini", servers);
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Engine->SetOnLog([this](const std::string& nome, const std::string&, const std::string&) {
            ++Logs;
            LogNames.push_back(nome);
        });
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // The ABRASF fixture's two RPS with the city's own service code.
    std::string Tx2() const { return Tx2With({{"CodigoServico", "02919"}}, "Lote.tx2"); }
    // The send writes one pointer file per RPS here, named inscription_number_series_RPS.txt. The
    // print register later reads them.
    std::string PointerFolder() const { return Root + "NFSe/Engine/XmlImpressao/"; }
    void ExpectEveryRequestAccepted() const
    {
        for (const std::string& check : City.Checks()) {
            EXPECT_EQ(check, "");
        }
    }
};

// What an independent tool says of a text signature checked with the certificate's public key:
// "" when it verifies.
std::string OpensslVerify(const tests::TestCertificate& certificate, const std::string& text,
                          const std::string& signatureBase64)
{
    const std::string folder = tests::TempDir();
    // Extracts the public key from the certificate's PEM with openssl x509. A failure there is
    // returned as text, so the comparing EXPECT_EQ shows it.
    const tests::ProgramRun key =
        tests::RunProgram("/usr/bin/openssl", {"x509", "-in", certificate.CertificatePemFile, "-pubkey", "-noout"});
    if (key.Status != 0) {
        return "openssl x509: " + key.Errors;
    }
    // The key, the text and the decoded signature are written to fixed names in TempDir, and each
    // call overwrites them.
    tests::WriteFile(folder + "chave.pem", key.Output);
    tests::WriteFile(folder + "texto.txt", text);
    tests::WriteFile(folder + "assinatura.bin", engine::Base64Decode(signatureBase64));
    const tests::ProgramRun verify = tests::RunProgram("/usr/bin/openssl",
                                                       {"dgst", "-sha1", "-verify", folder + "chave.pem", "-signature",
                                                        folder + "assinatura.bin", folder + "texto.txt"});
    // Verification counts only when openssl exits 0 and prints "Verified OK". In any other case
    // both outputs are returned as the failure text.
    const bool verified = verify.Status == 0 && verify.Output.find("Verified OK") != std::string::npos;
    return verified ? std::string() : verify.Output + verify.Errors;
}

std::string RunOp(TmvlNFSe& engine, std::string_view name,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    return providers::RunOperation(engine, name, values);
}

} // namespace

TEST(TmvlSaoPauloCollection, RegistersItsOwnListAndBlumenauItsPrintLink)
{
    providers::RegisterCollections();
    EXPECT_EQ(TmvlCollectionFactory::Instance().Criar("SaoPaulo")->Itens().Aliases(), kOperations);
    std::vector<std::string> blumenau = kOperations;
    blumenau.emplace_back("GerarLinkImpressaoNfse");
    EXPECT_EQ(TmvlCollectionFactory::Instance().Criar("blumenau")->Itens().Aliases(), blumenau);
}

TEST(TmvlSaoPauloCollection, RpsSignatureTextFollowsTheLayout)
{
    struct Row
    {
        const char* Name;
        providers::saopaulo::RpsSignatureFields Fields;
        const char* Text; // or the error
    };
    // Positional fields in the struct's order: inscription, series, RPS number, issue date,
    // taxation, status, ISS withheld, services value, deductions, service code and taker document.
    const providers::saopaulo::RpsSignatureFields base = {"3102799", "NF", "123",  "2026-12-10",    "T", "N", "false",
                                                          "1500.00", "0",  "7617", "44555666000177"};
    const auto with = [&](auto change) {
        providers::saopaulo::RpsSignatureFields fields = base;
        change(fields);
        return fields;
    };
    // The Cnpj row traced: 03102799 is the inscription in 8 digits, then "NF   " is the series
    // padded to 5 and 000000000123 is the number in 12. Next come the date as 20261210, then T, N
    // and N for withheld false. The value 1500.00 becomes 150000 cents in 15 digits, followed by
    // 15 digits of deductions and the service code 07617 in 5. Last is the indicator 2 with the
    // CNPJ in 14 digits, 86 characters in all.
    const Row rows[] = {
        {"Cnpj", base, "03102799NF   00000000012320261210TNN00000000015000000000000000000007617244555666000177"},
        {"CpfTakerAndWithheldIss", with([](auto& f) {
             // Punctuation in the CPF is dropped, and the CPF takes indicator 1 and 14-digit zero
             // padding. ISS withheld true becomes S, and a dd/mm/yyyy date gives the same
             // 20261210.
             f.CPFCNPJTomador = "123.456.789-09";
             f.ISSRetido = "true";
             f.DataEmissao = "10/12/2026";
         }),
         "03102799NF   00000000012320261210TNS00000000015000000000000000000007617100012345678909"},
        {"NoTaker", with([](auto& f) { f.CPFCNPJTomador = ""; }),
         "03102799NF   00000000012320261210TNN00000000015000000000000000000007617300000000000000"},
        // Cents as the city counts them, whatever decimals the lot carries.
        {"ValuesInCents", with([](auto& f) {
             // Values count in cents whatever the decimals: 100.5 becomes 10050 and 7 becomes 700,
             // each zero-padded to 15. The NoTaker row shows an empty taker gives indicator 3 and
             // 14 zeros.
             f.ValorServicos = "100.5";
             f.ValorDeducoes = "7";
         }),
         "03102799NF   00000000012320261210TNN00000000001005000000000000070007617244555666000177"},
        {"BadTaxation", with([](auto& f) { f.TributacaoRPS = "Z"; }), "Valor inválido para o parâmetro TributacaoRPS"},
        {"BadStatus", with([](auto& f) { f.StatusRPS = "X"; }), "Valor inválido para o parâmetro StatusRPS"},
        {"BadWithheld", with([](auto& f) { f.ISSRetido = "1"; }), "Valor inválido para o parâmetro ISSRetido"},
        {"TwelveDigitTaker", with([](auto& f) { f.CPFCNPJTomador = "123456789012"; }),
         "Valor inválido para o parâmetro CPFCNPJTomador"},
        {"BadDate", with([](auto& f) { f.DataEmissao = "2026-02-30"; }), "Valor inválido para o parâmetro DataEmissao"},
        {"SeriesTooLong", with([](auto& f) { f.SerieRPS = "ABCDEF"; }), "Valor inválido para o parâmetro SerieRPS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string expected = row.Text;
        // Rows whose text starts with "Valor" are the exact EmvlNFSeCheckParams messages. Every
        // other row is an 86-character text.
        if (expected.starts_with("Valor")) {
            EXPECT_THAT([&] { (void)providers::saopaulo::RpsSignatureText(row.Fields); },
                        testing::ThrowsMessage<EmvlNFSeCheckParams>(testing::StrEq(expected)));
        } else {
            EXPECT_EQ(expected.size(), 86u);
            EXPECT_EQ(providers::saopaulo::RpsSignatureText(row.Fields), expected);
        }
    }
    // The cancel text is the inscription in 8 digits followed by the NFe number in 12: 4105
    // becomes 000000004105.
    EXPECT_EQ(providers::saopaulo::CancelSignatureText("3102799", "4105"), "03102799000000004105");
}

// The signed text is what the city verifies with the certificate's public key; an
// independent tool checks it.
TEST(TmvlSaoPauloCollection, RpsSignatureVerifiesWithTheCertificatesPublicKey)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    // The same fields as the Cnpj row above. The operation returns the base64 signature, which
    // must verify over exactly that row's text.
    const std::string signature = RunOp(*cycle.Engine, "GerarAssinaturaAdicional",
                                        {{"InscricaoPrestador", "3102799"},
                                         {"SerieRPS", "NF"},
                                         {"NumeroRPS", "123"},
                                         {"DataEmissao", "2026-12-10"},
                                         {"TributacaoRPS", "T"},
                                         {"StatusRPS", "N"},
                                         {"ISSRetido", "false"},
                                         {"ValorServicos", "1500.00"},
                                         {"ValorDeducoes", "0"},
                                         {"CodigoServico", "7617"},
                                         {"CPFCNPJTomador", "44555666000177"}});
    EXPECT_EQ(OpensslVerify(cycle.Certificate,
                            "03102799NF   00000000012320261210TNN00000000015000000000000000000007617244555666000177",
                            signature),
              "");

    const std::string cancel = RunOp(*cycle.Engine, "GerarAssinaturaAdicionalCancelamento",
                                     {{"InscricaoPrestador", "3102799"}, {"NumeroNFe", "4105"}});
    EXPECT_EQ(OpensslVerify(cycle.Certificate, "03102799000000004105", cancel), "");
}

TEST(TmvlSaoPauloCollection, CycleInProductionAgainstTheCity)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;

    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    EXPECT_THAT(xml,
                StartsWith("<PedidoEnvioLoteRPS xmlns=\"http://www.prefeitura.sp.gov.br/nfe\">"
                           "<Cabecalho xmlns=\"\" Versao=\"1\">"));
    // Generation leaves a 40-zero Assinatura placeholder in each of the two RPS. Signing replaces
    // both of them.
    EXPECT_EQ(CountOccurrences(xml, "<Assinatura>" + std::string(40, '0') + "</Assinatura>"), 2);
    EXPECT_THAT(xml, HasSubstr("<QtdRPS>2</QtdRPS><ValorTotalServicos>2000.00</ValorTotalServicos>"));
    // The inscription 98765 from the config is padded to 8 digits, and the ampersand in the
    // description reaches the XML escaped.
    EXPECT_THAT(xml, HasSubstr("<InscricaoPrestador>00098765</InscricaoPrestador>"));
    EXPECT_THAT(xml, HasSubstr("<Discriminacao>Desenvolvimento de sistemas &amp; suporte</Discriminacao>"));

    const std::string signedLot = proxy.AssinarXML(xml, "");
    EXPECT_EQ(CountOccurrences(signedLot, std::string(40, '0')), 0);
    int signatures = 0;
    EXPECT_EQ(tests::VerifyWithXmlsec1(signedLot, cycle.Certificate.CertificatePemFile, {}, &signatures), "");
    // Besides the two RPS signatures, exactly one XML signature covers the whole request.
    EXPECT_EQ(signatures, 1) << "the whole request";

    EXPECT_EQ(proxy.Enviar(signedLot, ""), "901");
    // The city must receive the signed lot byte for byte; any change after signing would break the
    // signatures.
    EXPECT_EQ(cycle.City.Documents().back(), signedLot) << "the signed bytes arrive as they were signed";
    EXPECT_EQ(PointerFiles(cycle.PointerFolder()),
              (std::vector<std::string> {"00098765_101_NF_RPS.txt", "00098765_102_NF_RPS.txt"}));

    const std::string lote = proxy.ConsultarLote("901", "Cabecalho=true");
    EXPECT_THAT(lote, HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    EXPECT_EQ(CountOccurrences(lote, "<NFe xmlns=\"\">"), 2);

    // The third argument is the RPS type. Looking up RPS 102 finds NFe 1002.
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "RPS", ""), HasSubstr("<NumeroNFe>1002</NumeroNFe>"));
    const std::string nota = proxy.ConsultarNota("1001", "");
    EXPECT_THAT(nota, HasSubstr("<NumeroNFe>1001</NumeroNFe>"));

    // The print register finds each note's RPS through its pointer file.
    TmvlNFSe& engine = *cycle.Engine;
    // The print mode has to be set before GerarRegisterXml. The register is built from the
    // ConsultaLote content, and each note's RPS is found through its pointer file, giving two
    // Registro entries with an Assinatura.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string registro =
        CompactXml(RunOp(engine, "GerarRegisterXml", {{"XML", Between(lote, "<ConsultaLote>", "</ConsultaLote>")}}));
    EXPECT_EQ(CountOccurrences(registro, "<Registro><Rps><RPS><Assinatura>"), 2) << registro;

    // "1001_x" is cancelled as NFe 1001, as the request below shows. Its cancel signature is
    // checked with xmlsec1.
    EXPECT_THAT(proxy.CancelarNota("1001_x", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    const std::string cancel = cycle.City.Documents().back();
    EXPECT_THAT(cancel, HasSubstr("<NumeroNFe>1001</NumeroNFe></ChaveNFe><AssinaturaCancelamento>"));
    EXPECT_EQ(tests::VerifyWithXmlsec1(cancel, cycle.Certificate.CertificatePemFile, {}), "");
    // A second cancel of the same note returns Cancelada false with the city's remark rather than
    // throwing.
    EXPECT_THAT(proxy.CancelarNota("1001", "Cabecalho=true"),
                HasSubstr("<Cancelada>false</Cancelada><Obs>NFS-e já cancelada: 1001</Obs>"));
    EXPECT_THAT(proxy.ConsultarLote("901", "Cabecalho=true"),
                HasSubstr("<NotasCanceladas><NumeroNfse>1001</NumeroNfse></NotasCanceladas>"));

    cycle.ExpectEveryRequestAccepted();
    // The two consultaNFe actions are the RPS consult and the note consult. The two cancels are
    // followed by the lot consult that lists the cancelled note.
    EXPECT_EQ(cycle.City.Actions(),
              (std::vector<std::string> {"envioLoteRPS", "consultaLote", "consultaNFe", "consultaNFe",
                                         "cancelamentoNFe", "cancelamentoNFe", "consultaLote"}));
}

TEST(TmvlSaoPauloCollection, OwnConsultsReachTheCitySigned)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlNFSe& engine = *cycle.Engine;
    EXPECT_THAT(RunOp(engine, "ConsultaNFeRecebidas",
                      {{"CPFCNPJTomador", "44555666000177"},
                       {"InscricaoTomador", "123.456"},
                       {"DtInicio", "2026-12-01"},
                       {"DtFim", "2026-12-31"}}),
                HasSubstr("RetornoConsulta"));
    // InscricaoTomador "123.456" goes out as its digits padded to 8.
    EXPECT_THAT(cycle.City.Documents().back(), HasSubstr("<Inscricao>00123456</Inscricao>"));
    (void)RunOp(engine, "ConsultaNFeEmitidas",
                {{"CNPJNotavia", "12345678000195"},
                 {"InscricaoPrestador", "98765"},
                 {"DtInicio", "2026-12-01"},
                 {"DtFim", "2026-12-31"}});
    (void)RunOp(engine, "ConsultaInformacoesLote", {{"NumeroLote", ""}});
    (void)RunOp(engine, "ConsultaCNPJ", {{"CNPJContribuinte", "44.555.666/0001-77"}});
    EXPECT_EQ(cycle.City.Actions(),
              (std::vector<std::string> {"consultaNFeRecebidas", "consultaNFeEmitidas", "consultaInformacoesLote",
                                         "consultaCNPJ"}));
    for (const std::string& document : cycle.City.Documents()) {
        // Every document sent by these consults must carry an XML signature that verifies with the
        // test certificate.
        EXPECT_EQ(tests::VerifyWithXmlsec1(document, cycle.Certificate.CertificatePemFile, {}), "");
    }
    cycle.ExpectEveryRequestAccepted();

    // A plain value goes escaped into the request, never as markup: the city refuses the lot
    // number, and the request still holds only what was signed.
    (void)RunOp(engine, "ConsultaLote", {{"NumeroLote", "1</NumeroLote><x>"}});
    // A value that tries to close the element goes in as text. The city's schema check refuses it,
    // yet the signature still verifies because it was made over the escaped request.
    EXPECT_THAT(cycle.City.Documents().back(), HasSubstr("<NumeroLote>1&lt;/NumeroLote&gt;&lt;x&gt;</NumeroLote>"));
    EXPECT_THAT(cycle.City.Checks().back(), StartsWith("esquema:"));
    EXPECT_EQ(tests::VerifyWithXmlsec1(cycle.City.Documents().back(), cycle.Certificate.CertificatePemFile, {}), "");
}

// Refusals fire before anything is built, logged or sent.
TEST(TmvlSaoPauloCollection, RefusalsComeBeforeAnythingIsLoggedOrSent)
{
    if (!tests::HaveStandards()) {
        return;
    }
    struct Row
    {
        const char* Name;
        const char* City;
        int Ambiente;
        std::function<void(TmvlNFSe&, TmvlProxyNFSe&)> Call;
        // A fragment of the expected message, matched with HasSubstr against the EmvlException's
        // text.
        const char* Message;
    };
    const auto consultaNFe = [](TmvlNFSe& engine, TmvlProxyNFSe&) {
        (void)RunOp(engine, "ConsultaNFe", {{"NumeroNFe", "1"}, {"NumeroRPS", "2"}, {"SerieRPS", "NF"}});
    };
    // In homologation São Paulo refuses the lot, note and CNPJ consults and the cancel with this
    // message.
    const char* homologacao = "Esta operação não está mais disponível para o ambiente de homologação.";
    const Row rows[] = {
        {"LotConsultInHomologation", "SAOPAULO", 2,
         [](TmvlNFSe&, TmvlProxyNFSe& proxy) { (void)proxy.ConsultarLote("901", ""); }, homologacao},
        {"NoteConsultInHomologation", "SAOPAULO", 2,
         [](TmvlNFSe&, TmvlProxyNFSe& proxy) { (void)proxy.ConsultarNota("1", ""); }, homologacao},
        {"CancelInHomologation", "SAOPAULO", 2,
         [](TmvlNFSe&, TmvlProxyNFSe& proxy) { (void)proxy.CancelarNota("1", ""); }, homologacao},
        {"CnpjConsultInHomologation", "SAOPAULO", 2,
         [](TmvlNFSe& engine, TmvlProxyNFSe&) {
             (void)RunOp(engine, "ConsultaCNPJ", {{"CNPJContribuinte", "44555666000177"}});
         },
         homologacao},
        {"NoteAndRpsAtOnce", "SAOPAULO", 1, consultaNFe,
         "Não é possível realizar uma consulta de NFe buscando por NFe e por RPS. Favor especificar ou somente o "
         "número da NFe ou o número e a série do RPS."},
        {"TwelveDigitTaker", "BLUMENAU", 2,
         [](TmvlNFSe& engine, TmvlProxyNFSe&) {
             (void)RunOp(engine, "ConsultaNFeRecebidas",
                         {{"CPFCNPJTomador", "123456789012"}, {"DtInicio", "2026-12-01"}, {"DtFim", "2026-12-31"}});
         },
         "Parâmetro CPFCNPJTomador inválido (deve ter 11 ou 14 caracteres)."},
        {"SynchronousSaoPaulo", "SAOPAULO", 1,
         [](TmvlNFSe&, TmvlProxyNFSe& proxy) { (void)proxy.EnviarSincrono("<x/>", ""); },
         "Envio Síncrono de NFS-e não disponível para este padrão"},
        {"SynchronousBlumenau", "BLUMENAU", 2,
         [](TmvlNFSe&, TmvlProxyNFSe& proxy) { (void)proxy.EnviarSincrono("<x/>", ""); },
         "Envio Síncrono de NFS-e não disponível para este padrão"},
    };
    // Each row gets its own Cycle with its city and environment. The thrown message, a request
    // count of zero and an empty log are all required.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Cycle cycle(row.City, row.Ambiente);
        EXPECT_THAT([&] { row.Call(*cycle.Engine, *cycle.Proxy); },
                    testing::ThrowsMessage<EmvlException>(HasSubstr(row.Message)));
        EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
        EXPECT_EQ(cycle.Logs, 0);
    }
}

TEST(TmvlSaoPauloCollection, HomologationSendsToTheTestServiceAndTakesItsLotZero)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle("SAOPAULO", 2);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string signedLot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // In homologation the lot goes to the test service and the answer is lot "0". The log names
    // show the request and the response of that service.
    EXPECT_EQ(proxy.Enviar(signedLot, ""), "0");
    EXPECT_EQ(cycle.City.Actions(), (std::vector<std::string> {"testeEnvioLoteRPS"}));
    EXPECT_EQ(cycle.LogNames,
              (std::vector<std::string> {"teste_envio_lote_rps_envio", "teste_envio_lote_rps_resposta"}));
    cycle.ExpectEveryRequestAccepted();

    // Blumenau has no test service of its own: its send is the real one, and a lot "0" is no
    // lot at all.
    Cycle blumenau("BLUMENAU", 2);
    // Replaces the Blumenau route's answer with an envelope whose escaped RetornoXML reports
    // success with NumeroLote 0. Enviar must still return "-1…", and the action shows the real
    // send was used.
    blumenau.Sim.On(
        "/lotenfe.asmx", "",
        tools::CityAnswer::Envelope("<EnvioLoteRPSResponse xmlns=\"http://www.prefeitura.sp.gov.br/nfe\">"
                                    "<RetornoXML>&lt;RetornoEnvioLoteRPS&gt;&lt;Cabecalho&gt;&lt;Sucesso&gt;"
                                    "true&lt;/Sucesso&gt;&lt;InformacoesLote&gt;&lt;NumeroLote&gt;0&lt;/"
                                    "NumeroLote&gt;&lt;/InformacoesLote&gt;&lt;/Cabecalho&gt;&lt;/"
                                    "RetornoEnvioLoteRPS&gt;</RetornoXML></EnvioLoteRPSResponse>"));
    const std::string blumenauLot = blumenau.Proxy->AssinarXML(blumenau.Proxy->GerarXMLPorTX2(blumenau.Tx2(), ""), "");
    EXPECT_THAT(blumenau.Proxy->Enviar(blumenauLot, ""), StartsWith("-1"));
    EXPECT_THAT(blumenau.Sim.LastRequest().SoapAction, testing::EndsWith("/envioLoteRPS"));
}

TEST(TmvlBlumenauCollection, PrintLinkForEachNote)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle("BLUMENAU", 1);
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), ""), ""), "901");
    const std::string lote = proxy.ConsultarLote("901", "");
    // One link per note in the order of the lot consult, joined by CR LF. Each link uses the Site,
    // the inscription padded to 8, the note number and the verification code from the answer.
    EXPECT_EQ(RunOp(*cycle.Engine, "GerarLinkImpressaoNfse", {{"XML", lote}}),
              "https://nfse.blumenau.sc.gov.br/contribuinte/notaprint.aspx?inscricao=00098765&nf=1001&verificacao="
              "SP007919\r\n"
              "https://nfse.blumenau.sc.gov.br/contribuinte/notaprint.aspx?inscricao=00098765&nf=1002&verificacao="
              "SP015838");
    // An answer with no note throws EmvlNFSeImpressaoException instead of returning an empty
    // string.
    EXPECT_THAT(
        [&] {
            (void)RunOp(*cycle.Engine, "GerarLinkImpressaoNfse", {{"XML", "<RetornoConsulta/>"}});
        },
        testing::ThrowsMessage<EmvlNFSeImpressaoException>(testing::StrEq("Não foi possível encontrar NFS-e no XML")));
    cycle.ExpectEveryRequestAccepted();
}

TEST(TmvlSaoPauloCollection, LayoutTwoLotsFollowThePublishedLayout)
{
    if (!tests::HaveStandards()) {
        return;
    }
    struct Row
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Values;
        std::string Settings;
        std::vector<std::string> Expected;
    };
    // In PlainDeclaration, CodigoNBS "1.1802.90.00" goes out as 118029000.
    // CityDefaultsUnderEmptyFields shows an empty CodigoCidadePrestacao falling back to 3550308,
    // the SAOPAULO code in nfseLocais.ini, and the IbsCbs* settings filling cIndOp, cClassTrib and
    // indFinal.
    const Row rows[] = {
        {"PlainDeclaration",
         WithDeclaracao({}),
         "",
         {"<ValorInicialCobrado>1000.00</ValorInicialCobrado><ValorIPI>0</ValorIPI>"
          "<ExigibilidadeSuspensa>0</ExigibilidadeSuspensa><NBS>118029000</NBS><cLocPrestacao>2800308"
          "</cLocPrestacao><IBSCBS><finNFSe>0</finNFSe><indFinal>0</indFinal><cIndOp>100301</cIndOp><indDest>0"
          "</indDest><valores><trib><gIBSCBS><cClassTrib>000001</cClassTrib></gIBSCBS></trib></valores></IBSCBS>"
          "</RPS>",
          "<QtdRPS>2</QtdRPS></Cabecalho>"}},
        {"RecipientOtherThanTheTaker",
         WithDeclaracao({{"IndDest", "1"},
                         {"DestCpfCnpj", "44.555.666/0001-77"},
                         {"DestRazaoSocial", "Destinatário & Cia"},
                         {"DestEmail", "dest@example.com"},
                         {"TpOper", "1"},
                         {"TpEnteGov", "2"}}),
         "",
         {"<cIndOp>100301</cIndOp><tpOper>1</tpOper><tpEnteGov>2</tpEnteGov><indDest>1</indDest><dest><CNPJ>"
          "44555666000177</CNPJ><xNome>Destinatário &amp; Cia</xNome><email>dest@example.com</email></dest>"}},
        {"FinalValueAndSuspendedIss",
         WithDeclaracao({{"ValorFinalCobrado", "1100.00"}, {"ExigibilidadeISS", "6"}, {"ValorIpi", "12.50"}}),
         "",
         {"<ValorFinalCobrado>1100.00</ValorFinalCobrado><ValorIPI>12.50</ValorIPI>"
          "<ExigibilidadeSuspensa>1</ExigibilidadeSuspensa>"}},
        {"CityDefaultsUnderEmptyFields",
         {{"CodigoServico", "02919"}, {"CodigoNBS", "118029000"}, {"CodigoCidadePrestacao", ""}},
         "IbsCbsIndicadorOperacao=100301\nIbsCbsClassificacao=200052\nIbsCbsConsumoFinal=1\n",
         {"<cLocPrestacao>3550308</cLocPrestacao><IBSCBS><finNFSe>0</finNFSe><indFinal>1</indFinal><cIndOp>100301"
          "</cIndOp>",
          "<cClassTrib>200052</cClassTrib>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Every row runs under layout 2, with the row's own settings appended after
        // VersaoSchema=2.
        Cycle cycle("SAOPAULO", 1, "VersaoSchema=2\n" + row.Settings);
        const std::string xml = cycle.Proxy->GerarXMLPorTX2(Tx2With(row.Values, "LoteV2.tx2"), "");
        EXPECT_THAT(xml,
                    StartsWith("<PedidoEnvioLoteRPS xmlns=\"http://www.prefeitura.sp.gov.br/nfe\">"
                               "<Cabecalho xmlns=\"\" Versao=\"2\">"));
        // Layout 2 has no ValorServicos element; the value charged stands in its place.
        EXPECT_THAT(xml, Not(HasSubstr("ValorServicos")));
        for (const std::string& expected : row.Expected) {
            EXPECT_THAT(xml, HasSubstr(expected));
        }
        const std::string signedLot = cycle.Proxy->AssinarXML(xml, "");
        // The signed lot must pass both the published layout 2 schemas and the installation's own.
        EXPECT_EQ(SchemaErrorsV2(signedLot, PublishedSchemasV2()), "");
        EXPECT_EQ(SchemaErrorsV2(signedLot, OurSchemasV2()), "");
    }
}

// The city checks each RPS's signature against layout 1's text; in layout 2 the value charged
// takes the place of the service value.
TEST(TmvlSaoPauloCollection, LayoutTwoRpsSignatureKeepsTheTextOfLayoutOne)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle("SAOPAULO", 1, "VersaoSchema=2\n");
    const std::string signedLot =
        cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(Tx2With(WithDeclaracao({}), "LoteV2.tx2"), ""), "");
    TmvlXPath doc;
    doc.LoadXML(signedLot);
    // The first RPS's signature is checked against a layout 1 text. In it the 1000.00 charged sits
    // in the services-value field as 000000000100000 cents, and the RPS number is 101.
    const std::string signature = doc.SelectText(R"(//*[local-name()="RPS"][1]/*[local-name()="Assinatura"])");
    EXPECT_EQ(OpensslVerify(cycle.Certificate,
                            "00098765NF   00000000010120260115TNN00000000010000000000000000000002919211222333000181",
                            signature),
              "");
}

TEST(TmvlSaoPauloCollection, LayoutTwoCycleAgainstTheCity)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // This city validates against the published layout 2, so the acceptance check covers each
    // request.
    Cycle cycle("SAOPAULO", 1, "VersaoSchema=2\n", PublishedSchemasV2());
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string signedLot =
        proxy.AssinarXML(proxy.GerarXMLPorTX2(Tx2With(WithDeclaracao({}), "LoteV2.tx2"), ""), "");
    EXPECT_EQ(proxy.Enviar(signedLot, ""), "901");
    EXPECT_EQ(PointerFiles(cycle.PointerFolder()),
              (std::vector<std::string> {"00098765_101_NF_RPS.txt", "00098765_102_NF_RPS.txt"}));
    EXPECT_EQ(CountOccurrences(proxy.ConsultarLote("901", "Cabecalho=true"), "<NFe xmlns=\"\">"), 2);
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "RPS", ""), HasSubstr("<NumeroNFe>1002</NumeroNFe>"));
    EXPECT_THAT(proxy.CancelarNota("1001_x", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));

    cycle.ExpectEveryRequestAccepted();
    EXPECT_EQ(cycle.City.Actions(),
              (std::vector<std::string> {"envioLoteRPS", "consultaLote", "consultaNFe", "cancelamentoNFe"}));
    // What the city took under the published layout, our own schema set takes too: the
    // simulator run with it checks the same requests.
    for (const std::string& document : cycle.City.Documents()) {
        EXPECT_THAT(document, HasSubstr("Versao=\"2\""));
        // Each received document carries Versao="2" and must pass the installation's own schemas
        // too.
        EXPECT_EQ(SchemaErrorsV2(document, OurSchemasV2()), "");
    }
}

// Layout 2 requires the declaration: a lot that lacks part of it never leaves the office.
TEST(TmvlSaoPauloCollection, LayoutTwoRefusesAnIncompleteDeclarationBeforeSending)
{
    if (!tests::HaveStandards()) {
        return;
    }
    struct Row
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Values;
        const char* Message;
    };
    // The messages name the first RPS, 101. Each row removes or spoils one part of the
    // declaration, and generation must throw before any request or log exists.
    const Row rows[] = {
        {"NoDeclarationAndNoDefaults",
         {{"CodigoServico", "02919"}, {"CodigoNBS", "118029000"}},
         "RPS 101: o leiaute 2 de São Paulo exige o indicador da operação em CIndOp ou IbsCbsIndicadorOperacao"},
        {"NoNbs", WithDeclaracao({{"CodigoNBS", ""}}), "RPS 101: o leiaute 2 de São Paulo exige o código NBS"},
        {"ShortNbs", WithDeclaracao({{"CodigoNBS", "1.1802.90"}}), "(valor informado: \"1.1802.90\")"},
        {"ShortClassification", WithDeclaracao({{"CClassTrib", "0001"}}),
         "a classificação tributária em CClassTrib ou IbsCbsClassificacao"},
        {"NoFinalConsumption", WithDeclaracao({{"IndFinal", ""}}),
         "IndFinal ou IbsCbsConsumoFinal entre 0, 1 (valor informado: \"\")"},
        {"UnknownOperationType", WithDeclaracao({{"TpOper", "9"}}), "TpOper entre 1, 2, 3, 4, 5"},
        {"ClassificationNotForServiceNotes", WithDeclaracao({{"CClassTrib", "000002"}}),
         "RPS 101: O campo CClassTrib (\"000002\") não é permitido para a NFS-e na tabela cClassTrib"},
        {"CstThatContradictsTheClassification", WithDeclaracao({{"CstIbsCbs", "200"}}), "CstIbsCbs"},
        {"OperationOutsideTheTable", WithDeclaracao({{"CIndOp", "999999"}}), "tabela cIndOp"},
        {"RecipientWithoutDocument", WithDeclaracao({{"IndDest", "1"}}),
         "o CPF ou CNPJ do destinatário em DestCpfCnpj quando IndDest é 1"},
        {"RecipientWithoutName", WithDeclaracao({{"IndDest", "1"}, {"DestCpfCnpj", "12345678909"}}),
         "o nome do destinatário em DestRazaoSocial quando IndDest é 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Cycle cycle("SAOPAULO", 1, "VersaoSchema=2\n");
        const std::string tx2 = Tx2With(row.Values, "LoteV2.tx2");
        EXPECT_THAT([&] { (void)cycle.Proxy->GerarXMLPorTX2(tx2, ""); },
                    testing::ThrowsMessage<EmvlException>(HasSubstr(row.Message)));
        EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
        EXPECT_EQ(cycle.Logs, 0);
    }
    // VersaoSchema=3 is refused at generation with a message naming the file and the two accepted
    // layouts.
    Cycle unknown("SAOPAULO", 1, "VersaoSchema=3\n");
    EXPECT_THAT([&] { (void)unknown.Proxy->GerarXMLPorTX2(unknown.Tx2(), ""); },
                testing::ThrowsMessage<EmvlException>(HasSubstr(
                    "VersaoSchema=3 no arquivo nfseLocais.ini: São Paulo aceita somente os leiautes 1 e 2.")));
}

// Layout 1 has no place for the declaration: the lot goes as before and the log says so once;
// layout 2 carries it, so there is nothing to say.
TEST(TmvlSaoPauloCollection, OnlyTheLayoutWithoutTheGroupNotesTheDeclarationLeftOut)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string declaring = Tx2With(WithDeclaracao({}), "Declarando.tx2");
    Cycle plain;
    // The plain fixture's XML is the reference: a declaring TX2 under layout 1 must give exactly
    // the same XML.
    const std::string expected = plain.Proxy->GerarXMLPorTX2(plain.Tx2(), "");

    Cycle layoutOne;
    EXPECT_EQ(layoutOne.Proxy->GerarXMLPorTX2(declaring, ""), expected);
    // Layout 1 writes a single "aviso_ibscbs" entry for the lot; per the log text it counts 2
    // declaring RPS.
    EXPECT_EQ(layoutOne.LogNames, std::vector<std::string> {"aviso_ibscbs"});
    EXPECT_THAT(tests::ReadFile(layoutOne.Engine->UltimoLog()),
                HasSubstr("2 RPS do lote declaram o IBS e a CBS, mas o leiaute de SAOPAULO (SaoPaulo) não tem "
                          "lugar para o grupo IBS/CBS"));

    Cycle layoutTwo("SAOPAULO", 1, "VersaoSchema=2\n");
    EXPECT_THAT(layoutTwo.Proxy->GerarXMLPorTX2(declaring, ""), HasSubstr("<IBSCBS>"));
    // Layout 2 carries the IBSCBS group, so nothing is logged.
    EXPECT_EQ(layoutTwo.LogNames, std::vector<std::string> {});
}
