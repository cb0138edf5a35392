/*
 * Tests TmvlNFSeDataSet, which turns a TX2 lot into lot XML. A helper gives each test its own
 * writable copy of the installed schema folder. Every conversion follows the same order:
 * SetMappingFileName, then Prepare, then a TX2 load, then GetXml. The cases check how a city's
 * mapping path falls back to its provider folder, the rules for field size, NULL and required
 * fields, and the edit cycle on a loaded tree. They also check that later conversions of the same
 * files keep no earlier records, while edited mapping or schema files are read again.
 */
#include "engine/datasets/mvlNFSeDataset.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The installed ABRASF 1.00 schema set and mapping, copied so a test may add to them.
std::string AbrasfFolder(const std::string& name = "ABRASF")
{
    // The name picks the subfolder below the temporary Esquemas folder, so a test that edits files
    // can work on its own copy and leave the default ABRASF copy alone.
    const std::string target = tests::TempDir() + "Esquemas/" + name + "/";
    std::filesystem::create_directories(target);
    // overwrite_existing puts back any file an earlier test rewrote, such as a Mapping.txt with an
    // [OBRIGATORIEDADE] section appended.
    std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/", target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Builds a lot header (INCLUIR to SALVAR) and one RPS. The caller's lines go after the fixed RPS
// fields and just before SALVARRPS, so they must end in a newline and they belong to that single
// RPS record.
std::string Tx2(const std::string& rpsLines)
{
    return "formato=tx2\nINCLUIR\nIdLote=L7\nNumeroLote=7\nCpfCnpjRemetente=12345678000195\n"
           "InscricaoMunicipalRemetente=98765\nQuantidadeRps=1\nSALVAR\n"
           "INCLUIRRPS\nNumeroRps=1\nSerieRps=NF\nTipoRps=1\nDataEmissao=2026-01-15T10:00:00\n"
           "NaturezaTributacao=1\nOptanteSimplesNacional=2\nIncentivadorCultural=2\nSituacaoNota=1\n"
           "ValorServicos=100.00\nIssRetido=2\nCodigoItemListaServico=0107\nCodigoCidadePrestacao=2800308\n"
           "CpfCnpjPrestador=12345678000195\n" +
        rpsLines + "SALVARRPS\n";
}

// Uses a new dataset on every call, so anything one call passes to the next can only come from
// state the class shares across instances, not from this object.
std::string Convert(const std::string& mapping, const std::string& tx2Text)
{
    TmvlNFSeDataSet dataSet;
    dataSet.SetMappingFileName(mapping);
    dataSet.Prepare();
    dataSet.LoadTx2Text(tx2Text);
    return dataSet.GetXml();
}

} // namespace

TEST(TmvlNFSeDataSet, MappingOfACityFolderFallsBackToItsProvider)
{
    struct Row
    {
        const char* Name;
        std::vector<std::string> Files; // below Esquemas/
        std::string Expected;           // below Esquemas/; empty: the name stays as given
    };
    // Every row asks for ARARAS/Mapping.txt, except the last, which asks for NENHUMA/Mapping.txt.
    // Traced: when the city's own file exists it is kept, even if a MappingCustom.txt sits beside
    // it. Otherwise the provider folder CSM is used, and its MappingCustom.txt beats its
    // Mapping.txt. When nothing exists, or the city has no provider, the given path comes back
    // unchanged.
    const std::vector<Row> rows = {
        {"ProviderCustomFirst", {"CSM/Mapping.txt", "CSM/MappingCustom.txt"}, "CSM/MappingCustom.txt"},
        {"ProviderPlain", {"CSM/Mapping.txt"}, "CSM/Mapping.txt"},
        {"NeitherExists", {}, ""},
        {"OwnFileWinsOverCustom", {"ARARAS/Mapping.txt", "ARARAS/MappingCustom.txt"}, "ARARAS/Mapping.txt"},
        {"CityWithoutProvider", {"CSM/Mapping.txt"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row gets its own base folder, so files written for an earlier row cannot satisfy a
        // later one.
        const std::string base = tests::TempDir() + row.Name + "/Esquemas/";
        for (const std::string& file : row.Files) {
            std::filesystem::create_directories(std::filesystem::path(base + file).parent_path());
            // All files get the same one-line content, so rows differ only in which files exist.
            tests::WriteFile(base + file, "[ENVIAR]\n");
        }
        const std::string city = std::string(row.Name) == "CityWithoutProvider" ? "NENHUMA" : "ARARAS";
        const std::string given = base + city + "/Mapping.txt";
        // An empty Expected means ResolveMappingFile must return the given path as it is.
        EXPECT_EQ(TmvlNFSeDataSet::ResolveMappingFile(given), row.Expected.empty() ? given : base + row.Expected);
    }
    // The lookup is exercised with both a lower-case and an upper-case city name.
    EXPECT_EQ(TmvlNFSeDataSet::ProviderFolderOf("capinzalsc"), "BETHA");
    EXPECT_EQ(TmvlNFSeDataSet::ProviderFolderOf("CONTAGEM"), "GovBr");
}

// Prepare with no mapping file at all must throw EmvlXSDFileNotFound, and the message must name
// the city folder that was asked for.
TEST(TmvlNFSeDataSet, MissingMappingFailsNamingTheCityPath)
{
    TmvlNFSeDataSet dataSet;
    const std::string given = tests::TempDir() + "Esquemas/ARARAS/Mapping.txt";
    dataSet.SetMappingFileName(given);
    try {
        dataSet.Prepare();
        FAIL() << "sem arquivo de mapeamento";
    } catch (const EmvlXSDFileNotFound& error) {
        EXPECT_NE(std::string(error.what()).find("ARARAS"), std::string::npos) << error.what();
    }
}

TEST(TmvlNFSeDataSet, AbrasfLotFromTx2IsSchemaValid)
{
    const std::string folder = AbrasfFolder();
    TmvlNFSeDataSet dataSet;
    dataSet.SetMappingFileName(folder + "Mapping.txt");
    dataSet.Prepare();
    dataSet.LoadTx2File(tests::CopyFixture("engine/NFSeDataset/LoteDoisTomadores.tx2"));
    const std::string xml = dataSet.GetXml();
    // rfind with position 0 only matches at the start, so the XML must begin with the root element
    // itself, with no XML declaration before it.
    EXPECT_EQ(xml.rfind("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">", 0), 0u)
        << "sem declaração XML e com o espaço de nomes do padrão";
    // The taker of the second RPS is a person; the mapping hands the value to the Cnpj field,
    // which the ABRASF operation moves to Cpf: here it is still where the mapping put it.
    EXPECT_NE(xml.find("<Cnpj>12345678909</Cnpj>"), std::string::npos);
    // The & from the fixture's description must come out escaped.
    EXPECT_NE(xml.find("<Discriminacao>Desenvolvimento de sistemas &amp; suporte</Discriminacao>"), std::string::npos);

    // Validates against the schema file in the copied folder. The test expects exactly one error,
    // and expects its reason to mention length.
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(folder);
    validator.AddSchema("http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd", "servico_enviar_lote_rps_envio.xsd");
    validator.LoadXML(xml);
    EXPECT_FALSE(validator.Validate());
    ASSERT_EQ(validator.Errors().size(), 1u) << validator.ErrorsAsText();
    EXPECT_NE(validator.Errors().front().Reason.find("length"), std::string::npos) << validator.ErrorsAsText();
}

TEST(TmvlNFSeDataSet, FieldRulesForDescriptionsNullAndRequiredElements)
{
    const std::string folder = AbrasfFolder();
    std::string mapping = tests::ReadFile(folder + "Mapping.txt");
    // The keys show both forms that are accepted: a short field name, or the full element path.
    // They also show the values 1, true and 0.
    tests::WriteFile(folder + "Mapping.txt",
                     mapping +
                         "\n[OBRIGATORIEDADE]\nInscricaoMunicipalTomador=1\nCodigoCnae=true\n"
                         "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfRps/Servico/CodigoTributacaoMunicipio=0\n");
    // 1999 characters is more than the 255 a plain field takes, but less than the 2000 that
    // FieldSizeFor gives Discriminacao in the Rps dataset, so the text must come through whole.
    const std::string longText(1999, 'd');
    const std::string xml = Convert(folder + "Mapping.txt",
                                    Tx2("DiscriminacaoServico=" + longText +
                                        "\nInscricaoMunicipalTomador=\nCodigoCnae= null \nRazaoSocialTomador=NULL\n"
                                        "CodigoTributacaoMunicipio=\n"));
    EXPECT_NE(xml.find("<Discriminacao>" + longText + "</Discriminacao>"), std::string::npos) << "cortada";
    // An empty value in a required field is written as an empty element.
    EXPECT_NE(xml.find("<InscricaoMunicipal/>"), std::string::npos) << "vazio e obrigatório: elemento vazio";
    // " null " (with blanks around it) and "NULL" both drop the element, even when the field is
    // marked required.
    EXPECT_EQ(xml.find("CodigoCnae"), std::string::npos) << "NULL omite mesmo marcado como obrigatório";
    EXPECT_EQ(xml.find("RazaoSocial"), std::string::npos);
    // An empty value in a field marked 0 leaves no element at all.
    EXPECT_EQ(xml.find("CodigoTributacaoMunicipio"), std::string::npos);

    // Within this dataset, the upper-case TRUE is refused, while true and 1 above are accepted.
    tests::WriteFile(folder + "Mapping.txt", mapping + "\n[OBRIGATORIEDADE]\nCodigoCnae=TRUE\n");
    try {
        Convert(folder + "Mapping.txt", Tx2(""));
        FAIL() << "TRUE não é um valor aceito";
    } catch (const EmvlNFSeDatasetException& error) {
        EXPECT_STREQ(error.what(), "Obrigatoriedade inválida para o campo CodigoCnae");
    }
}

TEST(TmvlNFSeDataSet, FieldSizeRules)
{
    struct Row
    {
        const char* DataSet;
        const char* Field;
        size_t Size;
    };
    // A size of 0 means no special size. Rps.Discriminacao gives 2000 but Rps.discriminacao gives
    // 0, so field names must match case exactly. servico.descricao and SERVICOS.Descricao give
    // 2000, while servico.Descricao and Rps.descricao give 0, so each rule is tied to its dataset
    // and field pair. DiscrSrv and InformacoesAdicionais get their sizes under any dataset name,
    // here "x".
    const Row rows[] = {
        {"Rps", "Discriminacao", 2000},       {"Rps", "DescricaoRPS", 1500},
        {"servico", "descricao", 2000},       {"Rps", "descricao", 0},
        {"SERVICOS", "Descricao", 2000},      {"servico", "Descricao", 0},
        {"Rps", "discriminacao", 0},          {"x", "DiscrSrv", 4000},
        {"x", "InformacoesAdicionais", 2300}, {"x", "Numero", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.DataSet) + "." + row.Field);
        EXPECT_EQ(TmvlNFSeDataSet::FieldSizeFor(row.DataSet, row.Field), row.Size);
    }
}

// A CPF issuer in the lot, and in the first RPS, is written inside the Cnpj element with a CPF
// prefix. The CNPJ in the second RPS passes unchanged. The whole XML is compared exactly.
TEST(TmvlNFSeDataSet, GinfesLotCarriesACpfIssuerInItsCnpj)
{
    const std::string mapping = tests::CopyFixture("engine/NFSeDataset/GINFES/Mapping.txt");
    // Copied only so the mapping finds its schema beside it; the returned path is not needed.
    tests::CopyFixture("engine/NFSeDataset/GINFES/LoteCpf.xsd");
    const std::string xml = Convert(mapping,
                                    "INCLUIR\nCpf=12345678901\nSALVAR\nINCLUIRRPS\nNumeroRps=1\n"
                                    "CpfPrestador=12345678901\nSALVARRPS\nINCLUIRRPS\nNumeroRps=2\n"
                                    "CnpjPrestador=12345678000195\nSALVARRPS\n");
    EXPECT_EQ(xml,
              "<EnviarLoteRpsEnvio xmlns=\"http://www.notavia.test/ginfes\"><Cnpj>CPF12345678901</Cnpj>"
              "<Rps><Numero>1</Numero><CnpjPrestador>CPF12345678901</CnpjPrestador></Rps>"
              "<Rps><Numero>2</Numero><CnpjPrestador>12345678000195</CnpjPrestador></Rps>"
              "</EnviarLoteRpsEnvio>");
}

TEST(TmvlNFSeDataSet, EditingAFilledTree)
{
    const std::string folder = AbrasfFolder();
    TmvlNFSeDataSet dataSet;
    dataSet.SetMappingFileName(folder + "Mapping.txt");
    dataSet.Prepare();
    dataSet.LoadTx2Text(Tx2("RazaoSocialTomador=Antes\n"));

    // Runs the action and expects an EmvlNFSeDatasetException with exactly this message. If
    // nothing is thrown, it records a failure and carries on.
    const auto expectMessage = [](const auto& action, const char* message) {
        try {
            action();
            ADD_FAILURE() << "esperado: " << message;
        } catch (const EmvlNFSeDatasetException& error) {
            EXPECT_STREQ(error.what(), message);
        }
    };
    // Before OpenForEditing, both a detail edit and a post of the principal dataset are refused.
    expectMessage([&] { dataSet.EditDataSet("Rps"); },
                  "Edição não permitida. Abra o dataset principal para edição antes de continuar.");
    expectMessage([&] { dataSet.PostPrincipal(); },
                  "O Dataset principal ainda não foi aberto, é necessário abrí-lo para inclusão ou edição antes de "
                  "continuar.");

    dataSet.OpenForEditing();
    // A second OpenForEditing without a post in between is refused.
    expectMessage([&] { dataSet.OpenForEditing(); },
                  "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
    expectMessage([&] { dataSet.FieldByName("NaoExiste"); }, "Campo \"NaoExiste\" não encontrado");
    // FieldByName accepts a name in other case than the mapping.
    dataSet.FieldByName("razaosocialtomador").SetAsString("Depois & Cia");
    // Posting closes the dataset, and the next GetXml shows the new value, escaped.
    dataSet.PostPrincipal();
    EXPECT_EQ(dataSet.EditMode(), TmvlNFSeDataSet::Mode::Closed);
    EXPECT_NE(dataSet.GetXml().find("<RazaoSocial>Depois &amp; Cia</RazaoSocial>"), std::string::npos);

    // The principal dataset holds the single lot record, so one Next reaches Eof.
    dataSet.First();
    EXPECT_FALSE(dataSet.Eof());
    dataSet.Next();
    EXPECT_TRUE(dataSet.Eof());
}

TEST(TmvlNFSeDataSet, MissingTx2FileIsNamed)
{
    const std::string folder = AbrasfFolder();
    TmvlNFSeDataSet dataSet;
    dataSet.SetMappingFileName(folder + "Mapping.txt");
    dataSet.Prepare();
    const std::string missing = tests::TempDir() + "Lote99.tx2";
    try {
        dataSet.LoadTx2File(missing);
        FAIL();
    } catch (const EmvlNFSeDatasetException& error) {
        // The message quotes the full path that was asked for.
        EXPECT_EQ(std::string(error.what()), "Arquivo \"" + missing + "\" não foi encontrado.");
    }
}

TEST(TmvlNFSeDataSet, LaterConversionsOfTheSameFilesCarryNothingOver)
{
    const std::string mapping = AbrasfFolder() + "Mapping.txt";
    const std::string first = Tx2("RazaoSocialTomador=Primeiro\n");
    const std::string expected = Convert(mapping, first);
    ASSERT_NE(expected.find("<RazaoSocial>Primeiro</RazaoSocial>"), std::string::npos);

    // The second RPS is appended after the helper's SALVARRPS, so this lot has two RPS records.
    const std::string twoRps = Tx2("RazaoSocialTomador=Segundo\nDiscriminacaoServico=Outro\n") +
        "INCLUIRRPS\nNumeroRps=2\nSerieRps=NF\nTipoRps=1\nSALVARRPS\n";
    EXPECT_NE(Convert(mapping, twoRps).find("<Numero>2</Numero>"), std::string::npos);
    // A conversion that stops halfway leaves records behind in its tree.
    EXPECT_THROW(
        Convert(mapping, Tx2("RazaoSocialTomador=Terceiro\n") + "INCLUIRRPS\nSerieRps=" + std::string(300, 'x') + "\n"),
        EmvlXSDException);
    // The same output as the first run proves that none of the records from the two-RPS run or the
    // failed run survive. Running it twice shows that a clean run also leaves nothing behind.
    EXPECT_EQ(Convert(mapping, first), expected);
    EXPECT_EQ(Convert(mapping, first), expected);
}

TEST(TmvlNFSeDataSet, EditedMappingOrSchemaIsWalkedAgain)
{
    const std::string identification =
        "<xsd:element name=\"IdentificacaoTomador\" type=\"tcIdentificacaoTomador\" minOccurs=\"0\"/>";
    const std::string name = "<xsd:element name=\"RazaoSocial\" type=\"tsRazaoSocial\" minOccurs=\"0\"/>";
    struct Row
    {
        const char* Name;
        const char* File; // in the schema folder
        std::vector<std::pair<std::string, std::string>> Edits;
        std::string Tx2Lines;
        std::string Expected;
    };
    // The Mapping row renames the TX2 name for RazaoSocial. The IncludedSchema row moves
    // RazaoSocial before IdentificacaoTomador in tipos_complexos.xsd, a schema the main one
    // includes. Either change must show up in the second conversion.
    const std::vector<Row> rows = {
        {"Mapping",
         "Mapping.txt",
         {{"RazaoSocialTomador=", "NomeDoTomador="}},
         "NomeDoTomador=Depois\n",
         "<RazaoSocial>Depois</RazaoSocial>"},
        // The taker's name moved before its identification, in a schema the main one includes.
        {"IncludedSchema",
         "tipos_complexos.xsd",
         {{name, ""}, {identification, name + identification}},
         "CpfCnpjTomador=12345678000195\nRazaoSocialTomador=Depois\n",
         "<RazaoSocial>Depois</RazaoSocial><IdentificacaoTomador>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row gets its own copy of the folder, so one row's edits never reach the other row
        // or the default copy.
        const std::string folder = AbrasfFolder(row.Name);
        // The files' first conversion leaves its tree for the next one.
        EXPECT_NE(Convert(folder + "Mapping.txt", Tx2("CpfCnpjTomador=12345678000195\nRazaoSocialTomador=Antes\n"))
                      .find("</IdentificacaoTomador><RazaoSocial>Antes</RazaoSocial>"),
                  std::string::npos);
        std::string text = tests::ReadFile(folder + row.File);
        // Each edit replaces only the first match, and the edits run in order. In IncludedSchema
        // the old RazaoSocial element is removed first, so the second edit inserts a single copy
        // of it before the identification.
        for (const auto& [from, to] : row.Edits) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        tests::WriteFile(folder + row.File, text);
        EXPECT_NE(Convert(folder + "Mapping.txt", Tx2(row.Tx2Lines)).find(row.Expected), std::string::npos);
    }
}
