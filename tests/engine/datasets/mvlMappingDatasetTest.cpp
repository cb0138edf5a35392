/*
 * Tests for mapping datasets, pointer files and print XML. Mapping datasets turn print XML into
 * nested client datasets and write them back as XML. Pointer files are keyed by issuer and RPS and
 * name the log file that holds a sent lot. ConsultPrintXml builds print XML from a consult answer,
 * finding each note's RPS through those pointer files. BuildDataSets must run for a print section
 * named in the mapping before LoadXml, DataSet or GetXml are used.
 */
#include "engine/datasets/mvlMappingDataset.h"

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// comum.txt is copied next to Impressao.txt, but only the path of Impressao.txt is returned and
// used as the mapping.
std::string PrintMapping()
{
    tests::CopyFixture("engine/NFSeDataset/comum.txt");
    return tests::CopyFixture("engine/NFSeDataset/Impressao.txt");
}

// The data holds two notes, the first with two services and the second with one. It uses &amp; and
// &lt; entities, and a double-escaped &amp;amp; inside a field that also contains a pipe.
constexpr const char* kPrintXml = R"(<Impressao><Nfse>
<Registro><Numero>10</Numero><RazaoSocialTomador>A &amp; B Ltda</RazaoSocialTomador>
<OutrasInformacoes>linha 1|linha 2 &amp;amp; mais</OutrasInformacoes>
<Servicos><Registro><Descricao>Suporte &lt;remoto&gt;</Descricao><Valor>10.00</Valor></Registro>
<Registro><Descricao>Visita</Descricao><Valor>20.00</Valor></Registro></Servicos></Registro>
<Registro><Numero>11</Numero><Servicos><Registro><Descricao>Outro</Descricao></Registro></Servicos></Registro>
</Nfse></Impressao>)";

} // namespace

TEST(TmvlMappingDatasets, PrintXmlWithAmpersandsStaysWellFormed)
{
    TmvlPrintNfseDatasets print;
    print.SetMappingFileName(PrintMapping());
    print.SetDebugMode(true);
    print.BuildDataSets("Nfse");
    print.LoadXml(kPrintXml);

    TMvlXSDClientDataSet& nfse = print.DataSet("nfse");
    nfse.First();
    EXPECT_EQ(nfse.FindField("RazaoSocialTomador")->AsString(), "A & B Ltda");
    // The XML parser turns &amp;amp; into &amp; and loading decodes it again to &. The pipe
    // becomes a line break, so "linha 1|linha 2 &amp;amp; mais" reads as "linha 1\nlinha 2 &
    // mais".
    EXPECT_EQ(nfse.FindField("OutrasInformacoes")->AsString(), "linha 1\nlinha 2 & mais");
    // Field sizes come from the mapping: 2000 for OutrasInformacoes, 255 for Valor and 60 for
    // Descricao.
    EXPECT_EQ(nfse.FindField("OutrasInformacoes")->Size(), 2000u);
    EXPECT_EQ(print.DataSet("Servicos").FindField("Valor")->Size(), 255u);
    EXPECT_EQ(print.DataSet("Servicos").FindField("Descricao")->Size(), 60u);
    // Each [] marks a repeating Registro level, so services are addressed as records within
    // records of notes.
    EXPECT_EQ(print.DataSet("Servicos").XPath(), "/Nfse/Registro[]/Servicos/Registro[]");

    // GetXml must escape & and < > again, or the reload below would fail.
    const std::string xml = print.GetXml();
    ASSERT_TRUE(XmlIsWellFormed(xml)) << xml;
    EXPECT_NE(xml.find("A &amp; B Ltda"), std::string::npos);
    EXPECT_NE(xml.find("Suporte &lt;remoto&gt;"), std::string::npos);
    // Each note keeps only its own services.
    TmvlPrintNfseDatasets again;
    again.SetMappingFileName(PrintMapping());
    again.BuildDataSets("Nfse");
    again.LoadXml(xml);
    TMvlXSDClientDataSet& services = again.DataSet("Servicos");
    TMvlXSDClientDataSet& notes = again.DataSet("Nfse");
    notes.First();
    // The detail dataset's RecordCount follows the current master record: 2 services under note 10
    // and 1 under note 11.
    EXPECT_EQ(services.RecordCount(), 2u);
    notes.Next();
    EXPECT_EQ(services.RecordCount(), 1u);
    // The log was filled because debug mode was on for the first set.
    EXPECT_FALSE(print.Log().empty());
}

TEST(TmvlMappingDatasets, Failures)
{
    // The base class TmvlMappingDatasets is used directly, and the failures are checked in call
    // order: LoadXml before any BuildDataSets comes first.
    TmvlMappingDatasets print;
    try {
        print.LoadXml("<Impressao/>");
        ADD_FAILURE();
    } catch (const EmvlNFSeMappingDatasetsException& error) {
        EXPECT_STREQ(error.what(), "Datasets ainda não foram gerados");
    }
    const std::string mapping = PrintMapping();
    print.SetMappingFileName(mapping);
    try {
        print.BuildDataSets("Rps");
        ADD_FAILURE();
    } catch (const EmvlNFSeMappingDatasetsException& error) {
        // The message ends with a carriage return followed by the path of the mapping file that
        // lacks the section.
        EXPECT_EQ(std::string(error.what()), "Dataset de Impressão \"Rps\" não configurado no Mapping:\r" + mapping);
    }
    print.BuildDataSets("Nfse");
    struct Row
    {
        const char* Xml;
        const char* Message;
    };
    // An unclosed document is reported as invalid XML. A well-formed one whose content does not
    // match the built section gets a different message.
    const Row rows[] = {{"<Impressao><Nfse>", "XML inválido"},
                        {"<Impressao><Rps/></Impressao>", "XML não corresponde ao dataset gerado"}};
    for (const Row& row : rows) {
        try {
            print.LoadXml(row.Xml);
            ADD_FAILURE() << row.Xml;
        } catch (const EmvlNFSeMappingDatasetsException& error) {
            EXPECT_STREQ(error.what(), row.Message);
        }
    }
    try {
        print.DataSet("Tomador");
        ADD_FAILURE();
    } catch (const EmvlNFSeMappingDatasetsException& error) {
        EXPECT_STREQ(error.what(), "Dataset \"Tomador\" não encontrado");
    }
}

TEST(PointerFiles, OneKeyForWritersAndReaders)
{
    struct Row
    {
        const char* Name;
        const char* Document;
        const char* Serie;
        const char* Expected;
    };
    // The document keeps digits only, with any CPF prefix dropped, and no padding is added. The
    // number " 101 " is trimmed to 101. In the series each slash and dot becomes a dash, so
    // "A/../1" gives "A----1".
    const Row rows[] = {
        {"Cnpj", "12345678000195", "NF", "12345678000195_101_NF_1.txt"},
        {"CpfNotPadded", "12345678901", "NF", "12345678901_101_NF_1.txt"},
        {"CpfInCnpjElement", "CPF12345678901", "NF", "12345678901_101_NF_1.txt"},
        {"FormattedCnpj", "12.345.678/0001-95", "NF", "12345678000195_101_NF_1.txt"},
        {"SeriesWithSlash", "12345678000195", "A/../1", "12345678000195_101_A----1_1.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(engine::PointerFileName(row.Document, " 101 ", row.Serie, "1"), row.Expected);
    }
}

// A logged RPC call carries a header before the lot, both escaped: the RPS is found in the lot,
// not looked for in the header that comes first.
TEST(PointerFiles, FindsTheRpsInTheLotArgumentOfAnRpcCall)
{
    const std::string lot = EscapeXml(
        R"(<EnviarLoteRpsEnvio xmlns="urn:s"><LoteRps><ListaRps><Rps><InfRps><IdentificacaoRps><Numero>5</Numero>)"
        R"(<Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps><Prestador><Cnpj>12345678000195</Cnpj></Prestador>)"
        R"(</InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>)");
    const std::string header =
        EscapeXml(R"(<cabecalho versao="3" xmlns="urn:c"><versaoDados>3</versaoDados></cabecalho>)");
    const std::string log = R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
                            R"(<ns1:RecepcionarLoteRpsV3 xmlns:ns1="urn:h"><arg0>)" +
        header + "</arg0><arg1>" + lot + "</arg1></ns1:RecepcionarLoteRpsV3></s:Body></s:Envelope>";
    // The RPS is matched by issuer, number, series and type. Number 6 is not in the lot, so the
    // result is an empty string.
    const std::string rps = engine::FindRpsInLog(log, "12345678000195", "5", "NF", "1");
    EXPECT_NE(rps.find("<Numero>5</Numero>"), std::string::npos) << rps;
    EXPECT_EQ(engine::FindRpsInLog(log, "12345678000195", "6", "NF", "1"), "");
}

TEST(TmvlMappingDatasets, ConsultPrintXmlForCnpjAndCpfIssuers)
{
    const std::string folder = tests::TempDir() + "XmlImpressao/";
    const std::string log = tests::TempDir() + "enviar_lote_rps_envio.xml";
    // The logged lot holds one RPS of a company and one of a person.
    tests::WriteFile(
        log,
        R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><EnviarLoteRpsEnvio xmlns="urn:n">)"
        R"(<LoteRps><ListaRps>)"
        R"(<Rps><InfRps><IdentificacaoRps><Numero>5</Numero><Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps>)"
        R"(<Prestador><Cnpj>12345678000195</Cnpj></Prestador></InfRps></Rps>)"
        R"(<Rps><InfRps><IdentificacaoRps><Numero>6</Numero><Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps>)"
        R"(<Prestador><CpfCnpj><Cpf>12345678901</Cpf></CpfCnpj></Prestador></InfRps></Rps>)"
        R"(</ListaRps></LoteRps></EnviarLoteRpsEnvio></s:Body></s:Envelope>)");
    // Each pointer file under folder names the log file. The second key passes the CPF prefix,
    // which PointerFileName drops, so it matches the note that carries a bare Cpf.
    engine::WritePointerFile(folder, engine::PointerFileName("12345678000195", "5", "NF", "1"), log);
    engine::WritePointerFile(folder, engine::PointerFileName("CPF12345678901", "6", "NF", "1"), log);

    const auto note = [](const char* number, const char* issuer, const char* rps) {
        return std::string("<CompNfse><Nfse><InfNfse><Numero>") + number + "</Numero><IdentificacaoRps><Numero>" + rps +
            "</Numero><Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps>"
            "<PrestadorServico><IdentificacaoPrestador>" +
            issuer + "</IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse></CompNfse>";
    };
    // The answer holds note 900 from RPS 5 of the company and note 901 from RPS 6 of the person.
    const std::string answer = "<ConsultarLoteRpsResposta xmlns=\"urn:n\"><ListaNfse>" +
        note("900", "<Cnpj>12345678000195</Cnpj>", "5") +
        note("901", "<CpfCnpj><Cpf>12345678901</Cpf></CpfCnpj>", "6") + "</ListaNfse></ConsultarLoteRpsResposta>";

    TmvlPrintNfseDatasets print;
    const std::string xml = CompactXml(print.ConsultPrintXml(answer, folder));
    ASSERT_TRUE(XmlIsWellFormed(xml)) << xml;
    // Each note's output starts with its RPS, taken from the log and wrapped in an outer Rps
    // element, followed by the Nfse.
    EXPECT_NE(xml.find("<Rps><Rps><InfRps><IdentificacaoRps><Numero>5</Numero>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Cpf>12345678901</Cpf></CpfCnpj></Prestador></InfRps></Rps></Rps><Nfse><InfNfse><Numero>901"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("urn:n"), std::string::npos) << "espaços de nomes removidos";

    try {
        // RPS 7 has no pointer file. The error quotes the key without the .txt extension.
        print.ConsultPrintXml("<L>" + note("902", "<Cnpj>12345678000195</Cnpj>", "7") + "</L>", folder);
        ADD_FAILURE();
    } catch (const EmvlNFSeMappingDatasetsException& error) {
        EXPECT_STREQ(error.what(),
                     "Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"12345678000195_7_NF_1\"");
    }
}

// The shipped print mapping of the 2.x layouts: 2.02 and 2.04 name the taker and the issuer's
// registration differently, and one mapping serves both through alternative paths; the 2.01
// collection reads the same sections through its redirection.
TEST(TmvlMappingDatasets, ShippedVersion2MappingReadsNotesOfEveryVersion2Layout)
{
    // The two layouts differ. In note202 the issuer's Cnpj is under
    // PrestadorServico/IdentificacaoPrestador/CpfCnpj and the taker under Tomador. In note204 the
    // issuer's Cpf is under InfDeclaracaoPrestacaoServico/Prestador/CpfCnpj and the taker under
    // TomadorServico. Only note202 carries a cancellation.
    const std::string note202 =
        "<Registro><Nfse><CompNfse><Nfse><InfNfse><Numero>202700001</Numero>"
        "<ValoresNfse><BaseCalculo>100.00</BaseCalculo><ValorLiquidoNfse>95.00</ValorLiquidoNfse></ValoresNfse>"
        "<PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj>"
        "</IdentificacaoPrestador><RazaoSocial>Prestadora &amp; Cia</RazaoSocial></PrestadorServico>"
        "<DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>101</Numero>"
        "</IdentificacaoRps></Rps><Servico><Discriminacao>Consultoria</Discriminacao></Servico>"
        "<Tomador><RazaoSocial>Tomadora 2.02</RazaoSocial></Tomador></InfDeclaracaoPrestacaoServico>"
        "</DeclaracaoPrestacaoServico></InfNfse></Nfse><NfseCancelamento><Confirmacao><DataHora>2027-01-02T10:00:00"
        "</DataHora></Confirmacao></NfseCancelamento></CompNfse></Nfse></Registro>";
    const std::string note204 =
        "<Registro><Nfse><CompNfse><Nfse><InfNfse><Numero>202700002</Numero>"
        "<PrestadorServico><RazaoSocial>Prestadora</RazaoSocial></PrestadorServico>"
        "<DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Prestador><CpfCnpj><Cpf>12345678909</Cpf>"
        "</CpfCnpj></Prestador><TomadorServico><RazaoSocial>Tomadora 2.04</RazaoSocial></TomadorServico>"
        "</InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></Nfse></Registro>";
    // The mapping files are read from the source tree, so any edit to them changes what this test
    // sees.
    const std::string folder = tests::SourceDir() + "data/NFSe/Engine/Templates/Impressao/";
    for (const char* collection : {"ABRASF22", "Abrasf21"}) {
        SCOPED_TRACE(collection);
        TmvlPrintNfseDatasets print;
        print.SetMappingFileName(folder + collection + "/MappingImpressao.txt");
        print.BuildDataSets("DadosNFSe");
        print.LoadXml("<Impressao><DadosNFSe>" + note202 + note204 + "</DadosNFSe></Impressao>");
        TMvlXSDClientDataSet& notes = print.DataSet("DadosNFSe");
        const auto field = [&](const char* name) { return notes.FindField(name)->AsString(); };
        notes.First();
        EXPECT_EQ(field("Numero"), "202700001");
        EXPECT_EQ(field("NumeroRps"), "101");
        EXPECT_EQ(field("TomadorRazaoSocial"), "Tomadora 2.02");
        EXPECT_EQ(field("PrestadorCnpj"), "12345678000195");
        EXPECT_EQ(field("PrestadorRazaoSocial"), "Prestadora & Cia");
        EXPECT_EQ(field("ValorLiquidoNfse"), "95.00");
        EXPECT_EQ(field("Discriminacao"), "Consultoria");
        EXPECT_EQ(field("DataCancelamento"), "2027-01-02T10:00:00");
        notes.Next();
        EXPECT_EQ(field("Numero"), "202700002");
        EXPECT_EQ(field("TomadorRazaoSocial"), "Tomadora 2.04");
        // PrestadorCnpj also receives the CPF when the issuer is a person.
        EXPECT_EQ(field("PrestadorCnpj"), "12345678909");
        // A note without NfseCancelamento leaves DataCancelamento empty.
        EXPECT_EQ(field("DataCancelamento"), "");
    }
}
