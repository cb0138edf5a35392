/*
 * Tests the city and service settings shared by every engine, run through TmvlNFSe. They cover
 * resolving a given city to its key and IBGE code, loading a city's web service settings from
 * nfseLocais.ini, and the national route switch in the issuer's configuration. They also cover
 * finding a service address in the homologation or production servers file, with its fallback to
 * the NFSe key, and choosing custom copies of templates. Schema validation and its message list
 * are checked too. The last tests copy the shipped city files and the municipality table into a
 * temp folder and check routing, addresses and where each value came from.
 */
#include "engine/mvlCustomNFSe.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

TEST(TmvlCustomNFSe, CityNamesResolveThroughTheTable)
{
    // Given is the spelling passed to SetCidade; Cidade and Codigo are the key and IBGE code it
    // should resolve to.
    struct Row
    {
        const char* Given;
        const char* Cidade;
        const char* Codigo;
    };
    const std::vector<Row> rows {
        {"BELOHORIZONTEMG", "BELOHORIZONTE", "3106200"},
        {"BELOHORIZONTE", "BELOHORIZONTE", "3106200"},
        {"belohorizontemg", "BELOHORIZONTE", "3106200"},
        {"AGUDOSSP", "AGUDOSSP", "3500709"},
        {"CURITIBAPR", "CURITIBA", "4106902"},
        // Stands twice: first as the alias, later with its own code; the first line wins.
        {"UNIAODAVITORIAPR", "UNIAODAVITORIA", "4128203"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Given);
        // A fresh engine on an empty folder has no locals file, so these names resolve through the
        // built-in table alone.
        TmvlNFSe engine(tests::TempDir());
        engine.SetCidade(row.Given);
        EXPECT_EQ(engine.Cidade(), row.Cidade);
        // The state suffix is dropped where the key has none, and lowercase input is accepted;
        // AGUDOSSP keeps its suffix as part of its key.
        EXPECT_EQ(engine.CodigoIBGECidade(), row.Codigo);
    }

    TmvlNFSe engine(tests::TempDir());
    engine.SetCidade("SAOPAULOSP");
    // An empty name leaves the current city in place.
    engine.SetCidade("");
    EXPECT_EQ(engine.Cidade(), "SAOPAULO");
    try {
        // An unknown name throws and also leaves the current city unchanged.
        engine.SetCidade("GOTHAMCITY");
        FAIL() << "accepted";
    } catch (const EmvlNFSeException& error) {
        EXPECT_STREQ(error.what(), "Valor inválido para Local: GOTHAMCITY");
    }
    EXPECT_EQ(engine.Cidade(), "SAOPAULO");
}

TEST(TmvlCustomNFSe, LocalsFileAddsCitiesAndSetsTheWebService)
{
    const std::string root = tests::MakeEngineFolder();
    TmvlNFSe engine(root);
    // The city exists only in the folder's nfseLocais.ini, so it is unknown until CarregarLocais
    // runs.
    EXPECT_THROW(engine.SetCidade("CIDADETESTEXX"), EmvlNFSeException);
    engine.CarregarLocais();
    engine.SetCidade("CIDADETESTEXX");
    EXPECT_EQ(engine.CodigoIBGECidade(), "9999999");

    // No section for the city: the defaults, and the collection named after the city.
    engine.CarregarLocais();
    // ws is a reference; the later CarregarLocais for Belo Horizonte updates this same object, so
    // the checks below read the new values through it.
    const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    EXPECT_EQ(ws.CollectionName, "CIDADETESTEXX");
    EXPECT_FALSE(engine.ConexaoSegura());
    EXPECT_EQ(ws.IdTag, "Id");
    EXPECT_EQ(ws.SoapActionCancelarNfse, "CancelarNfse");
    EXPECT_EQ(ws.WebserviceEncoding, "UTF-8");
    // With no section, the SOAP URI falls back to kDefaultSoapURI and TargetNamespace stays empty.
    EXPECT_EQ(ws.SoapURI, kDefaultSoapURI);
    EXPECT_FALSE(ws.TargetNamespace);

    engine.SetCidade("BELOHORIZONTEMG");
    // CarregarLocais is called after SetCidade so the Belo Horizonte section is the one applied.
    engine.CarregarLocais();
    EXPECT_EQ(ws.CollectionName, "BeloHorizonte");
    EXPECT_TRUE(engine.ConexaoSegura());
    EXPECT_EQ(ws.IdTag, "ID");
    EXPECT_TRUE(ws.UsarIdLoteRps); // a signed RPS always carries the lot's Id
    EXPECT_EQ(ws.SoapActionCancelarNfse, "http://ws/Cancelar");
    EXPECT_EQ(ws.WebserviceEncoding, "ISO-8859-1");
    EXPECT_EQ(ws.StringQuebraDeLinha, "&#xD;&#xA;");
    EXPECT_EQ(ws.SoapURI, "http://127.0.0.1/ns");
    EXPECT_EQ(ws.TargetNamespace.value_or(""), "http://ws.bhiss/");
}

TEST(TmvlCustomNFSe, AnIssuerRoutedNationallyUsesTheNationalCollectionInAnyCity)
{
    const std::string root = tests::MakeEngineFolder();
    for (const bool routed : {false, true}) {
        SCOPED_TRACE(routed);
        // The issuer's file sets RotaNacional to 1 or 0 in [NFSE]; LoadConfig reads it before the
        // city is set.
        tests::WriteFile(root + "rota.ini", std::string("[NFSE]\nRotaNacional=") + (routed ? "1" : "0") + "\n");
        TmvlNFSe engine(root);
        engine.LoadConfig("rota.ini");
        engine.SetCidade("BELOHORIZONTEMG");
        engine.CarregarLocais();
        EXPECT_EQ(routed ? "Nacional" : "BeloHorizonte", engine.ConfiguracoesWebService().CollectionName);
        // The city stays the issuer's: its code goes into the DPS and its settings apply.
        EXPECT_EQ("3106200", engine.CodigoIBGECidade());
        EXPECT_EQ("ID", engine.ConfiguracoesWebService().IdTag);
        // The city's main address is its own provider's: the national route never falls back to it.
        engine.SetAmbiente(TAmbienteKind::akHomologacao);
        // The route is national, so the SefinNacional key is looked up without falling back to the
        // city's NFSe address, and the lookup fails.
        if (routed) {
            EXPECT_THROW((void)engine.ObterUrlServico(TTipoServico::tsOutro, "SefinNacional"),
                         EmvlNFSeAddressException);
        } else {
            // Without the route, the missing SefinNacional key falls back to the city's
            // homologation NFSe address.
            EXPECT_EQ(engine.ObterUrlServico(TTipoServico::tsOutro, "SefinNacional"), "http://127.0.0.1:8090/bh/hom");
        }
    }
}

TEST(TmvlCustomNFSe, ServiceAddressesFallBackToTheCitysMainAddress)
{
    const std::string root = tests::MakeEngineFolder();
    struct Row
    {
        const char* Name;
        TAmbienteKind Ambiente;
        const char* Cidade;
        TTipoServico Tipo;
        const char* Nome;
        // Expected is empty for rows where the lookup must throw an address error naming the
        // servers file.
        std::string Expected; // empty: fails naming the servers file
    };
    // Curitiba's homologation section has a ConsultarNfse key but no NFSe key, so only that
    // service resolves. Its production file has no [CURITIBA] section at all.
    const std::vector<Row> rows {
        {"own key", TAmbienteKind::akHomologacao, "BELOHORIZONTE", TTipoServico::tsCancelarNfse, "",
         "http://127.0.0.1:8090/bh/hom/cancelar"},
        {"falls back to NFSe", TAmbienteKind::akHomologacao, "BELOHORIZONTE", TTipoServico::tsConsultarNfse, "",
         "http://127.0.0.1:8090/bh/hom"},
        {"named service", TAmbienteKind::akHomologacao, "BELOHORIZONTE", TTipoServico::tsOutro, "Extra",
         "http://127.0.0.1:8090/bh/extra"},
        {"production file", TAmbienteKind::akProducao, "BELOHORIZONTE", TTipoServico::tsCancelarNfse, "",
         "http://127.0.0.1:8091/bh/prod"},
        {"only the service's key", TAmbienteKind::akHomologacao, "CURITIBA", TTipoServico::tsConsultarNfse, "",
         "http://127.0.0.1:8090/cwb/consultar"},
        {"neither key", TAmbienteKind::akHomologacao, "CURITIBA", TTipoServico::tsRecepcionarLoteRps, "", ""},
        {"no section", TAmbienteKind::akProducao, "CURITIBA", TTipoServico::tsConsultarNfse, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TmvlNFSe engine(root);
        // The environment is set before the lookup because it chooses between
        // nfseServidoresHom.ini and nfseServidoresProd.ini.
        engine.SetAmbiente(row.Ambiente);
        engine.SetCidade(row.Cidade);
        if (!row.Expected.empty()) {
            EXPECT_EQ(engine.ObterUrlServico(row.Tipo, row.Nome), row.Expected);
            continue;
        }
        // The expected message names whichever servers file this row's environment reads.
        const std::string file =
            root + (row.Ambiente == TAmbienteKind::akProducao ? "nfseServidoresProd.ini" : "nfseServidoresHom.ini");
        try {
            (void)engine.ObterUrlServico(row.Tipo, row.Nome);
            ADD_FAILURE() << "found an address";
        } catch (const EmvlNFSeAddressException& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Servidor para NFSe não definido no arquivo: " + file +
                          ". Informe o endereço na chave NFSe da seção [CURITIBA] desse arquivo.");
        }
    }

    TmvlNFSe engine(root);
    engine.SetCidade("BELOHORIZONTE");
    // tsOutro with an empty service name has no key to look up and throws.
    EXPECT_THROW((void)engine.ObterUrlServico(TTipoServico::tsOutro, ""), EmvlNFSeAddressException);
    // The name is taken relative to the engine folder. A missing file throws a file-not-found
    // error, not an address error.
    engine.SetArquivoServidoresHom("ausente.ini");
    try {
        (void)engine.ObterUrlServico(TTipoServico::tsConsultarNfse);
        FAIL() << "found";
    } catch (const EmvlNFSeFileNotFoundException& error) {
        EXPECT_EQ(std::string(error.what()), "O arquivo de servidores informado não existe: " + root + "ausente.ini");
    }
}

TEST(TmvlCustomNFSe, TemplatesPreferTheirCustomCopyEvenUnderADottedFolder)
{
    const std::string root = tests::MakeEngineFolder();
    // The templates folder sits under a dotted folder name, "Engine.v2", so only the file's own
    // extension may mark where "custom" goes.
    const std::string templates = root + "Engine.v2/Templates/";
    platform::ForceDirectories(templates + "BeloHorizonte");
    tests::WriteFile(templates + "envelope_soap.xml", "geral");
    // The BeloHorizonte subfolder holds templates for that collection only.
    tests::WriteFile(templates + "BeloHorizonte/signature_info.xml", "da coleção");

    TmvlNFSe engine(root);
    engine.SetDiretorioTemplates(templates);
    engine.SetCidade("BELOHORIZONTE");
    EXPECT_EQ(engine.CarregarModelo("envelope_soap.xml"), "geral"); // loads the locals first
    // signature_info.xml exists only in the collection's folder, and that copy is returned.
    EXPECT_EQ(engine.CarregarModelo("signature_info.xml"), "da coleção");

    // The custom copy is the template name with "custom" put before ".xml", and it is found on the
    // next call without a reload.
    tests::WriteFile(templates + "envelope_soapcustom.xml", "personalizado");
    EXPECT_EQ(engine.CarregarModelo("envelope_soap.xml"), "personalizado");

    try {
        (void)engine.CarregarModelo("inexistente.xml");
        FAIL() << "loaded";
    } catch (const EmvlNFSeLoadTemplateException& error) {
        EXPECT_STREQ(error.what(), "Arquivo de template não encontrado: \"inexistente.xml\"");
    }
}

TEST(TmvlCustomNFSe, SchemaValidationKeepsEveryMessage)
{
    const std::string root = tests::MakeEngineFolder();
    const std::string schemas = tests::CopyFixture("engine/Esquemas");
    TmvlNFSe engine(root);
    engine.SetDiretorioEsquemas(schemas);
    // The number is "x" and the CNPJ is "1", so the sample breaks the Lote.xsd fixture.
    const std::string invalid = R"(<Lote xmlns="http://www.exemplo.gov.br/lote"><Numero>x</Numero>)"
                                R"(<Cnpj>1</Cnpj><Valor>1.00</Valor></Lote>)";
    // Validation is off by default, so the invalid document passes without an error.
    engine.ValidarXml(invalid); // off unless asked for
    engine.SetValidarEsquemaAntesEnvio(true);
    try {
        engine.ValidarXml(invalid);
        FAIL() << "valid";
    } catch (const EmvlSchemaValidationException& error) {
        EXPECT_TRUE(
            std::string(error.what()).starts_with("O arquivo contém 1 ou mais erros na validação de esquema:\r\n"))
            << error.what();
        // The list has three entries, and the last one is the full text that was thrown.
        ASSERT_EQ(engine.ErrosValidador().size(), 3u);
        EXPECT_EQ(engine.ErrosValidador().back(), error.what());
    }
    // Validating against a named schema succeeds and clears the earlier messages.
    engine.ValidarXmlComEsquema(R"(<Lote xmlns="http://www.exemplo.gov.br/lote"><Numero>1</Numero>)"
                                R"(<Cnpj>12345678000199</Cnpj><Valor>1.00</Valor></Lote>)",
                                "Lote.xsd");
    EXPECT_TRUE(engine.ErrosValidador().empty());
    // Text that is not XML at all raises a different exception type from a schema failure.
    EXPECT_THROW(engine.ValidarXmlComEsquema("não é XML", "Lote.xsd"), EmvlNFSeOperacaoIndisponivelException);
}

namespace {

// The shipped city files in a folder of their own.
std::string ShippedCityFiles()
{
    // Each call rewrites the five files from the source data folder, so a change made by one test,
    // such as the appended servers section below, is gone for the next.
    const std::string root = tests::TempDir() + "cidades/";
    platform::ForceDirectories(root);
    for (const char* name : {"nfseLocais.ini", "nfseServidoresProd.ini", "nfseServidoresHom.ini", "nfseLayouts.ini",
                             "nfseMunicipios.txt"}) {
        tests::WriteFile(root + name, tests::ReadFile(tests::SourceDir() + "data/" + name));
    }
    return root;
}

} // namespace

// One city of every collection the municipality table routes to: found by its code, by its key
// with the state and (where no other state shares it) by its name; served by the table's
// collection at the table's address, which names its source; and an address of the office's
// servers file wins and is shown as the office's.
TEST(TmvlCustomNFSe, EveryRoutedCollectionIsServedFromTheMunicipalityTable)
{
    const std::string root = ShippedCityFiles();
    const auto table = engine::MunicipalityTable::Load(root + "nfseMunicipios.txt");
    const platform::IniFile locais(root + "nfseLocais.ini");
    // firstOf keeps, for each collection, the first table row that also has a production address.
    std::map<std::string, const engine::Municipality*> firstOf;
    for (const engine::Municipality& city : table->Rows()) {
        if (!city.Collection.empty() && !city.Production.empty() && !firstOf.contains(city.Collection)) {
            firstOf.emplace(city.Collection, &city);
        }
    }
    // More than twenty collections must be routed, so an empty or cut-down table fails here.
    ASSERT_GT(firstOf.size(), 20u);
    for (const auto& [collection, city] : firstOf) {
        SCOPED_TRACE(collection + ": " + city->Code + " " + city->Name + "/" + city->State);
        // Each city is tried by its IBGE code, by its key with the state, and by its bare name.
        for (const std::string& given : {city->Code, city->Key + city->State, city->Name}) {
            // Find returns no city for a name that more than one state shares, so the bare name is
            // skipped.
            if (given == city->Name && table->Find(given).City == nullptr) {
                continue; // a name other states share
            }
            TmvlNFSe engine(root);
            engine.SetAmbiente(TAmbienteKind::akProducao);
            engine.SetCidade(given);
            engine.CarregarLocais();
            EXPECT_EQ(engine.CodigoIBGECidade(), city->Code) << given;
            // Cities with their own section in nfseLocais.ini take their settings from it, so the
            // table's values are not checked for them.
            if (locais.SectionExists(engine.Cidade())) {
                continue; // a shipped city: its section decides
            }
            EXPECT_EQ(engine.ConfiguracoesWebService().CollectionName, collection);
            // The origin text gives the table's source and date after "fonte: ".
            EXPECT_EQ(engine.OrigemColecao(), "fonte: " + city->Source + ", " + city->Date);
            const TmvlCustomNFSe::TEnderecoServico address = engine.ObterEnderecoServico(TTipoServico::tsConsultarNfse);
            EXPECT_EQ(address.Url, city->Production);
            // When the address has no date, the comma and date are left out.
            EXPECT_EQ(address.Origem,
                      "fonte: " + city->AddressSource + (city->AddressDate.empty() ? "" : ", " + city->AddressDate));
        }
    }

    // at() throws if the table routes no city to "Nacional", which fails the test.
    const engine::Municipality* city = firstOf.at("Nacional");
    // Appends a section for that city, named by its key and state, with an office address for
    // SefinNacional.
    tests::WriteFile(root + "nfseServidoresProd.ini",
                     tests::ReadFile(root + "nfseServidoresProd.ini") + "\n[" + city->Key + city->State +
                         "]\nSefinNacional=http://127.0.0.1:9/escritorio\n");
    TmvlNFSe engine(root);
    engine.SetAmbiente(TAmbienteKind::akProducao);
    engine.SetCidade(city->Code);
    engine.CarregarLocais();
    const TmvlCustomNFSe::TEnderecoServico own = engine.ObterEnderecoServico(TTipoServico::tsOutro, "SefinNacional");
    EXPECT_EQ(own.Url, "http://127.0.0.1:9/escritorio");
    // An address from the office's servers file reports the file's path with "(arquivo do
    // escritório)" as its origin.
    EXPECT_EQ(own.Origem, root + "nfseServidoresProd.ini (arquivo do escritório)");
}

// Where the sources disagree or say nothing, as the shipped files settle it.
TEST(TmvlCustomNFSe, MovedDisputedAndUnroutedCitiesAsShipped)
{
    const std::string root = ShippedCityFiles();
    const auto table = engine::MunicipalityTable::Load(root + "nfseMunicipios.txt");
    const engine::Municipality* unnamed = nullptr;
    for (const engine::Municipality& city : table->Rows()) {
        // The first row whose note says no source names a provider supplies the NoProvider case
        // below.
        if (city.Note.starts_with("nenhuma fonte nomeia")) {
            unnamed = &city;
            break;
        }
    }
    ASSERT_NE(unnamed, nullptr);
    struct Row
    {
        const char* Name;
        std::string Given;
        const char* Config; // lines of the issuer's configuration
        const char* Cidade;
        const char* Collection;
        const char* Address; // empty: none, the error names the file and the section
        const char* Origin;
    };
    // Given spellings vary: a name with the state after a space, a bare code, a key with its
    // state, and an accented name with "/SP".
    const std::vector<Row> rows {
        // Moved to the national service: the default; the issuer may keep the former provider.
        {"MovedDefault", "Piracicaba SP", "", "PIRACICABA", "Nacional", "https://sefin.nfse.gov.br/SefinNacional",
         "arquivo do escritório"},
        {"MovedKeepsFormer", "3538709", "RotaMunicipal=1\n", "PIRACICABA", "SIMPLISS",
         "http://wspiracicaba.simplissweb.com.br/nfseservice.svc", "arquivo do escritório"},
        {"MovedNoServersSection", "BOTUCATUSP", "", "BOTUCATUSP", "Nacional", "https://sefin.nfse.gov.br/sefinnacional",
         "fonte: ACBr 2026"},
        // The national switch still wins over the former provider.
        {"NationalSwitchWins", "IMPERATRIZMA", "RotaMunicipal=1\nRotaNacional=1\n", "IMPERATRIZMA", "Nacional",
         "https://sefin.nfse.gov.br/sefinnacional", "fonte: ACBr 2026"},
        // Two sources: the newest names a provider we do not build; the shipped section keeps
        // GINFES, with the servers file's address.
        {"TwoSources", "Santo André/SP", "", "SANTOANDRE", "GINFES", "https://producao.ginfes.com.br/ServiceGinfesImpl",
         "arquivo do escritório"},
        // No provider named anywhere: no route, no address.
        {"NoProvider", unnamed->Code, "", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row's settings are appended to [NFSE] after Ambiente=1; with this file the error
        // check below expects the production servers file.
        tests::WriteFile(root + "emissor.ini", std::string("[NFSE]\nAmbiente=1\n") + row.Config);
        TmvlNFSe engine(root);
        engine.LoadConfig("emissor.ini");
        engine.SetCidade(row.Given);
        engine.CarregarLocais();
        // The NoProvider row gives no key or collection to check.
        if (*row.Cidade != '\0') {
            EXPECT_EQ(engine.Cidade(), row.Cidade);
            EXPECT_EQ(engine.ConfiguracoesWebService().CollectionName, row.Collection);
        }
        // National routes are looked up under SefinNacional, and all others under NFSe.
        const std::string service = std::string(row.Collection) == "Nacional" ? "SefinNacional" : "NFSe";
        if (*row.Address != '\0') {
            const TmvlCustomNFSe::TEnderecoServico address =
                engine.ObterEnderecoServico(TTipoServico::tsOutro, service);
            EXPECT_EQ(address.Url, row.Address);
            // Only part of the origin is checked: either the office file marker or the table's
            // source.
            EXPECT_NE(address.Origem.find(row.Origin), std::string::npos) << address.Origem;
            continue;
        }
        try {
            (void)engine.ObterEnderecoServico(TTipoServico::tsRecepcionarLoteRps);
            ADD_FAILURE() << "found an address";
        } catch (const EmvlNFSeAddressException& error) {
            const std::string text = error.what();
            // With no provider, the error still names the production servers file, the city's
            // section and the note.
            EXPECT_NE(text.find(root + "nfseServidoresProd.ini"), std::string::npos) << text;
            EXPECT_NE(text.find("chave NFSe da seção [" + engine.Cidade() + "]"), std::string::npos) << text;
            EXPECT_NE(text.find("nenhuma fonte nomeia o provedor"), std::string::npos) << text;
        }
    }
}

TEST(TmvlCustomNFSe, ANameSeveralStatesShareAsksForTheState)
{
    const std::string root = ShippedCityFiles();
    TmvlNFSe engine(root);
    try {
        // The name matches cities in five states, so it is refused and the error lists the states.
        engine.SetCidade("São Domingos");
        FAIL() << "accepted";
    } catch (const EmvlNFSeLocaisIniException& error) {
        EXPECT_NE(std::string(error.what()).find("existe em mais de um estado (BA, GO, PB, SC, SE)"), std::string::npos)
            << error.what();
        // The message shows a key with the state added, such as SAODOMINGOSBA, as the way to
        // choose one.
        EXPECT_NE(std::string(error.what()).find("SAODOMINGOSBA"), std::string::npos) << error.what();
    }
    engine.SetCidade("SAODOMINGOSGO");
    EXPECT_EQ(engine.Cidade(), "SAODOMINGOSGO");
    EXPECT_EQ(engine.CodigoIBGECidade(), "5219803");
    // A key the engine already knows keeps its name: its sections and folders are under it.
    engine.SetCidade("3106200");
    EXPECT_EQ(engine.Cidade(), "BELOHORIZONTE");
}
