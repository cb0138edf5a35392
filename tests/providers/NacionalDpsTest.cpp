/*
 * Exercises the national DPS builder: Record and Header turn field maps into TX2 records, Settings
 * supplies the city's settings, and BuildDps joins the three into the XML of a DPS. Each test then
 * searches that XML for fragments or error text. Parameterized tables of RPS variations check
 * every result against both the shipped dps.xsd and the published layout of the chosen version.
 * The IBS/CBS cases also load the tax reform tables and sign the result with SignDps for xmlsec1
 * to verify. Other tests cover the DPS Id, TX2 parsing, settings the TX2 cannot supply and the
 * access key check digit; tests that need the standards folder return early, and so pass, when it
 * is absent.
 */
#include "providers/NacionalDps.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Certificate.h"
#include "engine/crypto/XmlSigner.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

namespace nacional = providers::nacional;

using Fields = std::map<std::string, std::string>;

// An RPS of Belo Horizonte as the desktop writes it: a company, a company taker, no
// withholdings, a series of letters.
const Fields kRps = {
    {"NumeroRps", "345"},
    {"SerieRps", "NF"},
    {"DataEmissao", "2026-12-10"},
    {"Competencia", "2026-12-10"},
    {"OptanteSimplesNacional", "2"},
    {"IssRetido", "2"},
    {"ExigibilidadeISS", "1"},
    {"CodigoItemListaServico", "1.07"},
    {"DiscriminacaoServico", "Suporte técnico"},
    {"CodigoCidadePrestacao", "3106200"},
    {"ValorServicos", "1000.00"},
    {"ValorPis", "0.00"},
    {"ValorCofins", "0.00"},
    {"ValorInss", "0.00"},
    {"ValorIr", "0.00"},
    {"ValorCsll", "0.00"},
    {"BaseCalculo", "1000.00"},
    {"AliquotaISS", "5.00"},
    {"AliquotaPIS", "0.65"},
    {"AliquotaCOFINS", "3.00"},
    {"CpfCnpjPrestador", "11222333000181"},
    {"InscricaoMunicipalPrestador", "0123456"},
    {"DDDPrestador", "31"},
    {"TelefonePrestador", "32221000"},
    {"CpfCnpjTomador", "33000167000101"},
    {"RazaoSocialTomador", "Cliente Exemplo S.A."},
    {"EnderecoTomador", "Avenida Afonso Pena"},
    {"NumeroTomador", "1000"},
    {"BairroTomador", "Centro"},
    {"CodigoCidadeTomador", "3106200"},
    {"UfTomador", "MG"},
    {"CepTomador", "30130-000"},
    {"EmailTomador", "fiscal@cliente.com.br"},
};

// Sets every base field, then every change, so a change overrides the base value of the same key;
// an empty change value is passed to Set like any other, which is how the tables blank a field
// such as CpfCnpjTomador.
nacional::Tx2Record Record(const Fields& base, const Fields& changes = {})
{
    nacional::Tx2Record record;
    for (const auto& [key, value] : base) {
        record.Set(key, value);
    }
    for (const auto& [key, value] : changes) {
        record.Set(key, value);
    }
    return record;
}

// The batch header every test shares: the remitting CNPJ and city code, the same as the RPS's
// provider CNPJ and service city.
nacional::Tx2Record Header()
{
    return Record({{"CpfCnpjRemetente", "11222333000181"}, {"CodigoCidadeRemetente", "3106200"}});
}

// Settings under which the base RPS builds: version 1.01 unless asked, series "1" (the RPS's own
// series NF holds letters, so the DPS takes this one instead), and a Simples Nacional total rate
// of 6, which shows up as pTotTribSN 6.00.
nacional::DpsSettings Settings(std::string_view version = "1.01")
{
    nacional::DpsSettings settings;
    settings.Versao = version;
    settings.Serie = "1";
    settings.PercentualTributosSN = "6";
    return settings;
}

// The errors of `xml` against a schema file ("" when it is valid).
std::string SchemaErrors(const std::string& xml, const std::string& schemaFile)
{
    // The part before the last slash becomes the validator's schema folder and the part after it
    // the file registered for the national namespace; a false Validate turns into the validator's
    // error text.
    const size_t slash = schemaFile.rfind('/');
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(schemaFile.substr(0, slash));
    validator.AddSchema(nacional::kNamespace, schemaFile.substr(slash + 1));
    validator.LoadXML(xml);
    return validator.Validate() ? std::string() : validator.ErrorsAsText();
}

// The schema shipped with the program, checked alongside the published one, so a shape valid under
// one and not the other fails the test.
std::string OurSchema()
{
    return tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd";
}

// The published layout of a version: "1.01" gives nacional-1.01/DPS_v1.01.xsd under the standards
// folder.
std::string PublishedSchema(std::string_view version)
{
    return tests::StandardsDir() + "nacional-" + std::string(version) + "/DPS_v" + std::string(version) + ".xsd";
}

// An access key with its check digit, of a note this provider issued in the city.
constexpr const char* kReplacedKey = "31062002211222333000181000000000000126121234567893";

// One table row: the changes over kRps, the substrings the built DPS must contain, the DPS
// version, and whether the city's IBS/CBS defaults are set.
struct Shape
{
    const char* Name;
    Fields Changes;
    std::vector<std::string> Expected; // fragments the DPS must hold
    // Passed to Settings, so it picks both the versao attribute and which published schema the row
    // is validated against.
    const char* Version = "1.01";
    // When true the test fills all four IBS/CBS settings; with version 1.00 the group is still
    // left out, as Versao100SemIbsCbs shows.
    bool IbsCbs = false; // the company's IBS/CBS codes set
};

// Rows trace derivations: DDD 31 and phone 32221000 join into fone 3132221000; CEP 30130-000 loses
// its dash; item 1.07 becomes cTribNac 010701; IssRetido 2 gives tpRetISSQN 1 and IssRetido 1
// gives 2; a date without time gets T00:00:00-03:00; a punctuated CPF keeps only digits and puts 1
// before its 14-digit zero-padded form in the Id, where a CNPJ puts 2; an empty taker document
// with a country gives cNaoNIF 0 and an endExt address.
const Shape kShapes[] = {
    {"CnpjPrestadorETomador",
     {},
     {"<CNPJ>11222333000181</CNPJ><IM>0123456</IM><fone>3132221000</fone>",
      "<toma><CNPJ>33000167000101</CNPJ><xNome>Cliente Exemplo S.A.</xNome><end><endNac><cMun>3106200</cMun>"
      "<CEP>30130000</CEP></endNac>",
      "<cTribNac>010701</cTribNac>", "<tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN></tribMun>",
      "<dhEmi>2026-12-10T00:00:00-03:00</dhEmi>", "<serie>1</serie><nDPS>345</nDPS>"}},
    {"CpfPrestadorETomador",
     {{"CpfCnpjPrestador", "123.456.789-09"}, {"CpfCnpjTomador", "98765432100"}},
     {"Id=\"DPS310620010001234567890900001000000000000345\"", "<prest><CPF>12345678909</CPF>",
      "<toma><CPF>98765432100</CPF>"}},
    {"TomadorEstrangeiroSemNif",
     {{"CpfCnpjTomador", ""},
      {"PaisTomador", "US"},
      {"CidadeEstrangeiraTomador", "Miami"},
      {"UfTomador", "Florida"},
      {"CepTomador", "33101"}},
     {"<toma><cNaoNIF>0</cNaoNIF><xNome>",
      "<endExt><cPais>US</cPais><cEndPost>33101</cEndPost><xCidade>Miami</xCidade><xEstProvReg>Florida</xEstProvReg>"
      "</endExt>"}},
    {"TomadorEstrangeiroComNif",
     {{"CpfCnpjTomador", "X-99887766"}, {"PaisTomador", "pt"}, {"EnderecoTomador", ""}},
     {"<toma><NIF>X-99887766</NIF><xNome>Cliente Exemplo S.A.</xNome><email>"}},
    {"Retencoes",
     {{"IssRetido", "1"},
      {"ValorPis", "6.50"},
      {"ValorCofins", "30.00"},
      {"ValorInss", "110.00"},
      {"ValorIr", "15.00"},
      {"ValorCsll", "10.00"}},
     {"<tpRetISSQN>2</tpRetISSQN><pAliq>5.00</pAliq>",
      "<tribFed><piscofins><CST>01</CST><vBCPisCofins>1000.00</vBCPisCofins><pAliqPis>0.65</pAliqPis>"
      "<pAliqCofins>3.00</pAliqCofins><vPis>6.50</vPis><vCofins>30.00</vCofins><tpRetPisCofins>3</tpRetPisCofins>"
      "</piscofins><vRetCP>110.00</vRetCP><vRetIRRF>15.00</vRetIRRF><vRetCSLL>10.00</vRetCSLL></tribFed>"}},
    {"AcentosEComercial",
     {{"RazaoSocialTomador", "José & Filhos Comércio <Ltda>"},
      {"DiscriminacaoServico", "Manutenção & suporte; ação \"anual\""},
      {"ComplementoTomador", "Sala 5 & 6"}},
     {"<xNome>José &amp; Filhos Comércio &lt;Ltda&gt;</xNome>", "<xCpl>Sala 5 &amp; 6</xCpl>",
      "Manutenção &amp; suporte; ação"}},
    {"SimplesNacionalComIntermediario",
     {{"OptanteSimplesNacional", "1"},
      {"RegimeEspecialTributacao", "6"},
      {"CpfCnpjIntermediario", "44555666000190"},
      {"RazaoSocialIntermediario", "Agência Intermediária"},
      {"DescontoIncondicionado", "50.00"}},
     {"<regTrib><opSimpNac>3</opSimpNac><regApTribSN>1</regApTribSN><regEspTrib>0</regEspTrib></regTrib>",
      "<totTrib><pTotTribSN>6.00</pTotTribSN></totTrib>",
      "<interm><CNPJ>44555666000190</CNPJ><xNome>Agência Intermediária</xNome></interm>",
      "<vDescCondIncond><vDescIncond>50.00</vDescIncond></vDescCondIncond>"}},
    {"CnpjAlfanumerico",
     {{"CpfCnpjPrestador", "12.ABC.345/01DE-35"}},
     {"Id=\"DPS3106200212ABC34501DE35", "<prest><CNPJ>12ABC34501DE35</CNPJ>"}},
    {"Versao100",
     {{"DataEmissao", "2026-12-10T14:05:09"}},
     {"versao=\"1.00\"", "<dhEmi>2026-12-10T14:05:09-03:00</dhEmi>"},
     "1.00"},
    {"ComIbsCbs",
     {{"OptanteSimplesNacional", "1"}},
     {"</valores><IBSCBS><finNFSe>0</finNFSe><indFinal>0</indFinal><cIndOp>030101</cIndOp><indDest>0</indDest>"
      "<valores><trib><gIBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></gIBSCBS></trib></valores></IBSCBS>"
      "</infDPS>"},
     "1.01",
     true},
    {"Versao100SemIbsCbs", {}, {"</valores></infDPS>"}, "1.00", true},
    {"Substituta",
     {{"ChaveNFSeSubstituida", kReplacedKey},
      {"CodigoMotivoSubstituicao", "99"},
      {"MotivoSubstituicao", "Tomador informado errado"}},
     {std::string("<cLocEmi>3106200</cLocEmi><subst><chSubstda>") + kReplacedKey +
      "</chSubstda><cMotivo>99</cMotivo><xMotivo>Tomador informado errado</xMotivo></subst><prest>"}},
    {"SubstitutaPorCodigo",
     {{"ChaveNFSeSubstituida", kReplacedKey}, {"CodigoMotivoSubstituicao", "02"}},
     {"<cMotivo>02</cMotivo></subst>"},
     "1.00"},
};

// Lets gtest print a row by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const Shape& shape, std::ostream* out)
{
    *out << shape.Name;
}

class NacionalDpsShapes : public testing::TestWithParam<Shape>
{ };

TEST_P(NacionalDpsShapes, ValidateAgainstOurSchemaAndThePublishedLayout)
{
    // Without the standards folder there is no published schema to validate against, so the test
    // returns and counts as passed.
    if (!tests::HaveStandards()) {
        return;
    }
    const Shape& shape = GetParam();
    nacional::DpsSettings settings = Settings(shape.Version);
    // The four city defaults of the IBS/CBS group; with them version 1.01 writes the group right
    // after valores, as ComIbsCbs expects.
    if (shape.IbsCbs) {
        settings.IbsCbsIndicadorOperacao = "030101";
        settings.IbsCbsCst = "000";
        settings.IbsCbsClassificacao = "000001";
        settings.IbsCbsConsumoFinal = "0";
    }
    // Built without the tax reform tables, so the IBS/CBS group, when present, comes only from the
    // settings above.
    const std::string dps = nacional::BuildDps(Header(), Record(kRps, shape.Changes), settings);
    for (const std::string& fragment : shape.Expected) {
        EXPECT_THAT(dps, testing::HasSubstr(fragment));
    }
    // Every DPS must open with the UTF-8 declaration and a DPS root in the national default
    // namespace, with no prefix.
    EXPECT_THAT(dps,
                testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS "
                                    "xmlns=\"http://www.sped.fazenda.gov.br/nfse\""));
    // Both schemas must accept every row; streaming dps shows the document that failed next to its
    // errors.
    EXPECT_EQ(SchemaErrors(dps, OurSchema()), "") << dps;
    EXPECT_EQ(SchemaErrors(dps, PublishedSchema(shape.Version)), "") << dps;
}

// The row's name ends each instance's test name instead of an index.
INSTANTIATE_TEST_SUITE_P(Tabela, NacionalDpsShapes, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

// The function-local static is built on the first call only and shared by every later test in the
// process, so the tables under data/NFSe/Engine are read once.
const engine::TaxReformTables& InstalledTables()
{
    static const engine::TaxReformTables tables =
        engine::TaxReformTables::Load(tests::SourceDir() + "data/NFSe/Engine");
    return tables;
}

// The worked example's service: security services, fully taxed, an onerous operation.
const Fields kIbsCbs = {
    {"CIndOp", "100301"},
    {"CstIbsCbs", "000"},
    {"CClassTrib", "000001"},
    {"CodigoNBS", "1.1802.90.00"},
};

// Takes base by value and overwrites each changed key, so nested calls such as With(With(kRps,
// kIbsCbs), changes) layer three maps with the last one winning.
Fields With(Fields base, const Fields& changes)
{
    for (const auto& [key, value] : changes) {
        base[key] = value;
    }
    return base;
}

struct IbsCbsShape
{
    const char* Name;
    Fields Changes; // over kRps and kIbsCbs
    std::vector<std::string> Expected;
    // Left empty, the city gives no consumo final default and indFinal is absent from the group,
    // as in the first row; CodigosDaCidadeSobOsDoRps sets 0 and expects indFinal 0.
    const char* CityIndFinal = ""; // the city's IbsCbsConsumoFinal
};

// NBS 1.1802.90.00 loses its dots into cNBS 118029000; a recipient's document is stripped to
// digits and picks the CNPJ or CPF element by its kind; emptying the RPS's three codes makes the
// city's 030101, 000 and 000001 appear instead.
const IbsCbsShape kIbsCbsShapes[] = {
    {"TributacaoIntegral",
     {},
     {"<xDescServ>Suporte técnico</xDescServ><cNBS>118029000</cNBS></cServ>",
      "</valores><IBSCBS><finNFSe>0</finNFSe><cIndOp>100301</cIndOp><indDest>0</indDest><valores><trib><gIBSCBS>"
      "<CST>000</CST><cClassTrib>000001</cClassTrib></gIBSCBS></trib></valores></IBSCBS></infDPS>"}},
    {"AliquotaReduzida",
     {{"CstIbsCbs", "200"}, {"CClassTrib", "200052"}, {"CodigoNBS", "111011000"}},
     {"<cNBS>111011000</cNBS>", "<CST>200</CST><cClassTrib>200052</cClassTrib>"}},
    {"DestinatarioDiferenteDoTomador",
     {{"IndDest", "1"},
      {"DestCpfCnpj", "44.555.666/0001-90"},
      {"DestRazaoSocial", "Filial & Cia"},
      {"DestEmail", "filial@cliente.com.br"}},
     {"<indDest>1</indDest><dest><CNPJ>44555666000190</CNPJ><xNome>Filial &amp; Cia</xNome>"
      "<email>filial@cliente.com.br</email></dest><valores>"}},
    {"DestinatarioPessoaFisica",
     {{"IndDest", "1"}, {"DestCpfCnpj", "123.456.789-09"}, {"DestRazaoSocial", "Maria da Silva"}},
     {"<dest><CPF>12345678909</CPF><xNome>Maria da Silva</xNome></dest>"}},
    {"ConsumoFinalEEnteGovernamental",
     {{"FinNFSe", "0"}, {"IndFinal", "1"}, {"TpOper", "1"}, {"TpEnteGov", "4"}},
     {"<finNFSe>0</finNFSe><indFinal>1</indFinal><cIndOp>100301</cIndOp><tpOper>1</tpOper><tpEnteGov>4</tpEnteGov>"
      "<indDest>0</indDest>"}},
    {"CodigosDaCidadeSobOsDoRps",
     {{"CIndOp", ""}, {"CstIbsCbs", ""}, {"CClassTrib", ""}},
     {"<cIndOp>030101</cIndOp>", "<CST>000</CST><cClassTrib>000001</cClassTrib>", "<indFinal>0</indFinal>"},
     "0"},
};

// Same role as the Shape printer: failures show the row's name.
void PrintTo(const IbsCbsShape& shape, std::ostream* out)
{
    *out << shape.Name;
}

class NacionalDpsIbsCbs : public testing::TestWithParam<IbsCbsShape>
{ };

TEST_P(NacionalDpsIbsCbs, GroupFromTheRpsIsValidAndSigned)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const IbsCbsShape& shape = GetParam();
    nacional::DpsSettings settings = Settings();
    // The city's defaults fill only what the RPS leaves empty.
    settings.IbsCbsIndicadorOperacao = "030101";
    settings.IbsCbsCst = "000";
    settings.IbsCbsClassificacao = "000001";
    // An empty string here leaves the city without a consumo final default.
    settings.IbsCbsConsumoFinal = shape.CityIndFinal;
    // Unlike the first table, the tax reform tables are passed, so the RPS's codes are checked
    // against them before the group is written.
    const std::string dps =
        nacional::BuildDps(Header(), Record(With(With(kRps, kIbsCbs), shape.Changes)), settings, &InstalledTables());
    for (const std::string& fragment : shape.Expected) {
        EXPECT_THAT(dps, testing::HasSubstr(fragment));
    }
    EXPECT_EQ(SchemaErrors(dps, OurSchema()), "") << dps;
    EXPECT_EQ(SchemaErrors(dps, PublishedSchema("1.01")), "") << dps;

    // A fresh certificate is made in the temporary folder, so signing needs no installed
    // certificate.
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "prestador");
    const engine::XmlSigner signer(engine::Certificate::FromPkcs12File(made.PfxFile, made.Password),
                                   engine::SignatureDigest::Sha256);
    const std::string signedDps = nacional::SignDps(dps, signer);
    // xmlsec1 must verify the signature over the infDPS element of the national namespace; an
    // empty string means no error.
    EXPECT_EQ(
        tests::VerifyWithXmlsec1(signedDps, made.CertificatePemFile, {std::string(nacional::kNamespace) + ":infDPS"}),
        "");
    // The signed DPS must still fit the published layout, so adding the signature cannot break
    // validity.
    EXPECT_EQ(SchemaErrors(signedDps, PublishedSchema("1.01")), "");
}

INSTANTIATE_TEST_SUITE_P(Tabela, NacionalDpsIbsCbs, testing::ValuesIn(kIbsCbsShapes),
                         [](const testing::TestParamInfo<IbsCbsShape>& info) { return std::string(info.param.Name); });

TEST(NacionalDps, GroupTheTablesRefuseNeverBecomesADps)
{
    // Returns the exception's text, or "sem erro" when BuildDps succeeds, so a row that builds
    // fails its HasSubstr checks instead of passing silently.
    const auto message = [](const Fields& changes, const engine::TaxReformTables& tables) {
        try {
            (void)nacional::BuildDps(Header(), Record(With(With(kRps, kIbsCbs), changes)), Settings(), &tables);
        } catch (const EmvlNFSeCheckParams& error) {
            return std::string(error.what());
        }
        return std::string("sem erro");
    };
    struct Row
    {
        const char* Name;
        Fields Changes;
        std::vector<std::string> Pieces;
    };
    // Each row names the refused field and value and, where the message carries one, its code such
    // as E0958 or E0850; the first row also expects the RPS number 345 in the text.
    const std::vector<Row> rows {
        {"code of other documents", {{"CClassTrib", "000002"}}, {"RPS 345", "CClassTrib", "000002", "E0958"}},
        {"presumed credit the code does not admit", {{"CCredPres", "01"}}, {"CCredPres", "01"}},
        {"group without its NBS", {{"CodigoNBS", ""}}, {"CodigoNBS", "E0322"}},
        {"recipient announced, none given", {{"IndDest", "1"}}, {"DestCpfCnpj"}},
        {"operation code of the other annex", {{"CIndOp", "030103"}}, {"030103", "Anexo VII", "E0901"}},
        {"competence before the reform", {{"Competencia", "2025-12-10"}}, {"E0850"}},
    };
    // SCOPED_TRACE tags each failure with the row's name, since all rows share one test.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string text = message(row.Changes, InstalledTables());
        for (const std::string& piece : row.Pieces) {
            EXPECT_THAT(text, testing::HasSubstr(piece));
        }
    }
    // Without the tables the shape of every field is still held: nothing unreadable is sent as zero.
    nacional::DpsSettings settings = Settings();
    // Without tables each value is wrong in form or range alone: a letter O in place of a zero in
    // the NBS, a five-digit classification, TpOper 7 and a one-digit presumed credit; each must
    // still throw.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>> {
             {"CodigoNBS", "1.1802.9O.00"}, {"CClassTrib", "00001"}, {"TpOper", "7"}, {"CCredPres", "1"}}) {
        SCOPED_TRACE(key);
        EXPECT_THROW((void)nacional::BuildDps(Header(), Record(With(With(kRps, kIbsCbs), {{key, value}})), settings),
                     EmvlNFSeCheckParams);
    }
    // No declaration, no group and no NBS: the DPS of before.
    const std::string plain = nacional::BuildDps(Header(), Record(kRps), settings, &InstalledTables());
    // kRps alone carries no IBS/CBS fields, so even with the tables loaded neither the group nor
    // cNBS is written.
    EXPECT_THAT(plain, testing::Not(testing::HasSubstr("IBSCBS")));
    EXPECT_THAT(plain, testing::Not(testing::HasSubstr("cNBS")));
}

TEST(NacionalDps, PresumedCreditWhereTheCodeAdmitsIt)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // No code of the installed table for the NFS-e admits a presumed credit yet, and every credit
    // starts in 2027: a copy of the tables with one such code shows the element's place.
    const std::string engineFolder = tests::TempDir() + "Engine";
    // The copy lives in a temporary Engine folder, so appending a test code leaves the shipped
    // tables untouched.
    std::filesystem::create_directories(engineFolder);
    std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/ReformaTributaria",
                          engineFolder + "/ReformaTributaria");
    const std::string file = engineFolder + "/ReformaTributaria/cClassTrib.txt";
    // Appends code 999002 as one more row of the classification file; Load below reads it together
    // with the shipped rows.
    tests::WriteFile(file, tests::ReadFile(file) + "999002\t000\t1\t0\t1\t2026-01-01\t\t0\t0\tCódigo de teste\n");
    const engine::TaxReformTables tables = engine::TaxReformTables::Load(engineFolder);
    // With a competence in 2027 the credit is accepted, and its element comes right after
    // cClassTrib inside gIBSCBS.
    const nacional::Tx2Record rps = Record(
        With(kRps, With(kIbsCbs, {{"CClassTrib", "999002"}, {"CCredPres", "01"}, {"Competencia", "2027-01-04"}})));
    const std::string dps = nacional::BuildDps(Header(), rps, Settings(), &tables);
    EXPECT_THAT(dps, testing::HasSubstr("<cClassTrib>999002</cClassTrib><cCredPres>01</cCredPres></gIBSCBS>"));
    EXPECT_EQ(SchemaErrors(dps, PublishedSchema("1.01")), "") << dps;
    EXPECT_EQ(SchemaErrors(dps, OurSchema()), "") << dps;
    // The same RPS with kRps's 2026-12-10 competence: the credit is refused and the error names
    // CCredPres.
    const nacional::Tx2Record early =
        Record(With(kRps, With(kIbsCbs, {{"CClassTrib", "999002"}, {"CCredPres", "01"}})));
    EXPECT_THAT([&] { (void)nacional::BuildDps(Header(), early, Settings(), &tables); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(testing::HasSubstr("CCredPres")));
}

TEST(NacionalDps, IdHasTheFortyFiveCharactersOfTheLayout)
{
    struct Case
    {
        const char* City;
        const char* Document;
        const char* Series;
        const char* Number;
        const char* Expected;
    };
    // The Id is DPS, the 7-digit city, 2 for a CNPJ or 1 for a CPF, the document padded to 14, the
    // series to 5 and the number to 15; the first case is DPS + 3106200 + 2 + 11222333000181 +
    // 00001 + 000000000000345, 3 + 7 + 1 + 14 + 5 + 15 = 45, with the document's punctuation
    // dropped and alphanumeric CNPJs kept.
    const Case cases[] = {
        {"3106200", "11.222.333/0001-81", "1", "345", "DPS310620021122233300018100001000000000000345"},
        {"3304557", "12345678909", "99", "000000000000001", "DPS330455710001234567890900099000000000000001"},
        {"3550308", "12ABC34501DE35", "89999", "999999999999999", "DPS3550308212ABC34501DE3589999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        const std::string id = nacional::DpsId(c.City, c.Document, c.Series, c.Number);
        EXPECT_EQ(id, c.Expected);
        EXPECT_EQ(id.size(), 45u);
    }
    // Each tuple breaks one rule: a 6-digit city, a 13-character document, a series with a letter,
    // number 0, and a 16-digit number.
    for (const auto& [city, document, series, number] : {std::tuple {"310620", "11222333000181", "1", "1"},
                                                         {"3106200", "1122233300018", "1", "1"},
                                                         {"3106200", "11222333000181", "A1", "1"},
                                                         {"3106200", "11222333000181", "1", "0"},
                                                         {"3106200", "11222333000181", "1", "1234567890123456"}}) {
        EXPECT_THROW(nacional::DpsId(city, document, series, number), EmvlNFSeCheckParams) << city << document;
    }
}

TEST(NacionalDps, WhatTheTx2CannotGiveFailsNamingTheSetting)
{
    // A settings copy with no series, to see when the TX2's own series suffices.
    nacional::DpsSettings noSeries = Settings();
    noSeries.Serie.clear();
    // A series of digits in the TX2 serves; letters need the city's setting.
    EXPECT_THAT(nacional::BuildDps(Header(), Record(kRps, {{"SerieRps", "7"}}), noSeries),
                testing::HasSubstr("<serie>7</serie>"));
    // Error text or "sem erro", so a build that should fail shows up as a missing substring.
    const auto message = [](const nacional::Tx2Record& rps, const nacional::DpsSettings& settings) {
        try {
            (void)nacional::BuildDps(Header(), rps, settings);
        } catch (const EmvlNFSeCheckParams& error) {
            return std::string(error.what());
        }
        return std::string("sem erro");
    };
    // kRps's series NF has letters and no setting replaces it, so the error names the SerieDPS
    // setting.
    EXPECT_THAT(message(Record(kRps), noSeries), testing::HasSubstr("SerieDPS"));
    // With no service item the national tax code has no source and the error points to the
    // CodigoTributacaoNacional setting; once that setting is given, it fills cTribNac.
    EXPECT_THAT(message(Record(kRps, {{"CodigoItemListaServico", ""}}), Settings()),
                testing::HasSubstr("CodigoTributacaoNacional"));
    nacional::DpsSettings fixedCode = Settings();
    fixedCode.CodigoTributacaoNacional = "171901";
    EXPECT_THAT(nacional::BuildDps(Header(), Record(kRps, {{"CodigoItemListaServico", ""}}), fixedCode),
                testing::HasSubstr("<cTribNac>171901</cTribNac>"));
    // Without the Simples Nacional rate only an optant RPS fails; a non-optant one builds with
    // indTotTrib 0 instead of a rate.
    nacional::DpsSettings noRate = Settings();
    noRate.PercentualTributosSN.clear();
    EXPECT_THAT(message(Record(kRps, {{"OptanteSimplesNacional", "1"}}), noRate),
                testing::HasSubstr("PercentualTributosSN"));
    EXPECT_THAT(nacional::BuildDps(Header(), Record(kRps), noRate), testing::HasSubstr("<indTotTrib>0</indTotTrib>"));
    nacional::DpsSettings halfIbsCbs = Settings();
    halfIbsCbs.IbsCbsIndicadorOperacao = "030101";
    // One IBS/CBS default set without the others is refused, the message naming a missing one.
    EXPECT_THAT(message(Record(kRps), halfIbsCbs), testing::HasSubstr("IbsCbsClassificacao"));
    // A version without a known layout, such as 2.00, fails naming VersaoDPS.
    nacional::DpsSettings badVersion = Settings("2.00");
    EXPECT_THAT(message(Record(kRps), badVersion), testing::HasSubstr("VersaoDPS"));
    // The taker's country must be a code such as US or pt, as in the shapes table; a country name
    // is refused.
    EXPECT_THAT(message(Record(kRps, {{"PaisTomador", "Estados Unidos"}}), Settings()),
                testing::HasSubstr("País do tomador"));
    // A non-numeric amount is refused with the field's name in the message.
    EXPECT_THAT(message(Record(kRps, {{"ValorServicos", "mil"}}), Settings()), testing::HasSubstr("ValorServicos"));

    struct Substitution
    {
        const char* Key;
        const char* Code;
        const char* Reason;
        const char* Message;
    };
    // kReplacedKey with its last character, the check digit, replaced by 0, which no longer
    // matches the digit computed over the first 49.
    const std::string badDigit = std::string(kReplacedKey).substr(0, 49) + "0";
    // Rows: a key not 50 long, a wrong check digit, a reason code outside 01 to 05 and 99, no code
    // and no reason, and a given reason under 15 characters even with code 01; SubstitutaPorCodigo
    // shows code 02 without a reason builds.
    for (const Substitution& row : {
             Substitution {"123", "99", "Tomador informado errado", "50 posições"},
             Substitution {badDigit.c_str(), "99", "Tomador informado errado", "dígito verificador"},
             Substitution {kReplacedKey, "06", "", "01, 02, 03, 04, 05 ou 99"},
             Substitution {kReplacedKey, "", "", "de 15 a 255 caracteres"},
             Substitution {kReplacedKey, "01", "curto", "de 15 a 255 caracteres"},
         }) {
        SCOPED_TRACE(row.Message);
        EXPECT_THAT(message(Record(kRps,
                                   {{"ChaveNFSeSubstituida", row.Key},
                                    {"CodigoMotivoSubstituicao", row.Code},
                                    {"MotivoSubstituicao", row.Reason}}),
                            Settings()),
                    testing::HasSubstr(row.Message));
    }
}

TEST(NacionalDps, ParsesTheBatchHeaderAndEveryRps)
{
    // Keywords match without regard to case and lines may end in CRLF or LF; the INCLUIR to SALVAR
    // block fills the header and each INCLUIRRPS to SALVARRPS block one RPS.
    const nacional::Tx2Batch batch = nacional::ParseTx2(
        "formato=tx2\r\nINCLUIR\r\nCpfCnpjRemetente=11222333000181\r\nSALVAR\r\nINCLUIRRPS\r\n"
        "NumeroRps=1\r\nDiscriminacaoServico=a=b\r\nSALVARRPS\r\nincluirrps\nNUMERORPS= 2 \nsalvarrps\n");
    // Keys are looked up without regard to case.
    EXPECT_EQ(batch.Header.Get("cpfcnpjremetente"), "11222333000181");
    ASSERT_EQ(batch.Rps.size(), 2u);
    // Only the first = splits key from value, so a=b survives whole.
    EXPECT_EQ(batch.Rps[0].Get("DiscriminacaoServico"), "a=b");
    // Spaces around the value are trimmed.
    EXPECT_EQ(batch.Rps[1].Get("NumeroRps"), "2");
    // A missing key reads as empty rather than throwing.
    EXPECT_EQ(batch.Rps[0].Get("Ausente"), "");
}

TEST(NacionalDps, SignatureOfInfDpsVerifiesWithBothDigests)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "prestador");
    const engine::Certificate certificate = engine::Certificate::FromPkcs12File(made.PfxFile, made.Password);
    const std::string dps =
        nacional::BuildDps(Header(), Record(kRps, {{"RazaoSocialTomador", "Ação & Cia"}}), Settings());
    // Each digest must appear in the signature as its algorithm URI.
    for (const auto& [digest, algorithm] :
         {std::pair {engine::SignatureDigest::Sha256, "http://www.w3.org/2001/04/xmlenc#sha256"},
          std::pair {engine::SignatureDigest::Sha1, "http://www.w3.org/2000/09/xmldsig#sha1"}}) {
        SCOPED_TRACE(algorithm);
        const engine::XmlSigner signer(certificate, digest);
        const std::string signedDps = nacional::SignDps(dps, signer);
        EXPECT_THAT(signedDps, testing::HasSubstr(algorithm));
        // The Signature element follows infDPS in the xmldsig default namespace, with no ds:
        // prefix anywhere.
        EXPECT_THAT(signedDps, testing::HasSubstr("</infDPS><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"));
        // The Reference URI points at the infDPS Id: DPS, the city, the CNPJ marker 2 and the
        // document.
        EXPECT_THAT(signedDps, testing::HasSubstr("URI=\"#DPS3106200211222333000181"));
        EXPECT_THAT(signedDps, testing::Not(testing::HasSubstr("ds:")));
        // Escaping survives signing: the ampersand stays encoded.
        EXPECT_THAT(signedDps, testing::HasSubstr("Ação &amp; Cia"));
        // count receives the number of signatures the verifier found; exactly one is expected.
        int count = 0;
        EXPECT_EQ(tests::VerifyWithXmlsec1(signedDps, made.CertificatePemFile,
                                           {std::string(nacional::kNamespace) + ":infDPS"}, &count),
                  "");
        EXPECT_EQ(count, 1);
        EXPECT_EQ(SchemaErrors(signedDps, OurSchema()), "");
        EXPECT_EQ(SchemaErrors(signedDps, PublishedSchema("1.01")), "");
    }
}

TEST(NacionalDps, AccessKeyCheckDigitIsModulusEleven)
{
    // Weights 2..9 from the right over the first 49 digits; remainders 0 and 1 give 0.
    EXPECT_EQ(nacional::AccessKeyCheckDigit(std::string(49, '0')), '0');
    // Only the last digit has weight 2: sum 2, remainder 2, and 11 - 2 = 9.
    EXPECT_EQ(nacional::AccessKeyCheckDigit(std::string(48, '0') + "1"), '9');
    // 5 × 2 = 10, remainder 10, and 11 - 10 = 1.
    EXPECT_EQ(nacional::AccessKeyCheckDigit(std::string(48, '0') + "5"), '1');
    // 1 × 3 + 0 × 2 = 3, and 11 - 3 = 8.
    EXPECT_EQ(nacional::AccessKeyCheckDigit(std::string(47, '0') + "10"), '8');
}

} // namespace
