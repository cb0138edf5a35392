/*
 * Tests TdmLoteRPS, which turns an NFSE_RPS row and its provider into a .tx2 batch file, rewrites
 * nfseConfig.ini for the engine and calls the fake library's exports. Each send builds a fresh
 * TdmLoteRPS over the fixture's Module, with rows made from defaults and per-case overrides. The
 * tests check several things: the written bytes against hand-written files, refusals that stop
 * before any file exists, the ini values that must survive a rewrite, file modes, the arguments
 * passed to the library, and that the library is unloaded after each call. Free helpers for
 * cleaning text and reading parameter lists are tested first.
 */
#include "app/dtmLoteRPS.h"
#include "framework/forms/MessageBox.h"
#include "platform/IniFile.h"
#include "tests/app/LibraryFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

class LoteRPS : public LibraryFixture
{
protected:
    // The path where a send of batch `lote` writes its file. The default 12 matches InsertRps's
    // LOT_NUMEROLOTE "0012".
    std::string Tx2(int lote = 12) const
    {
        return Folder + "NFSe/Engine/PadraoTx2/Lote" + std::to_string(lote) + ".tx2";
    }

    // Sends the RPS and gives back the error text, empty when none was raised.
    std::string Enviar(int id, bool novoEnvio = true)
    {
        // Each call builds its own TdmLoteRPS, so no state carries from one send to the next. Any
        // std::exception becomes its message.
        try {
            TdmLoteRPS lote(*Module);
            lote.EnviarLote(id, novoEnvio);
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST(Tx2Text, CleaningKeepsEveryValueOnItsLine)
{
    struct Case
    {
        const char* Text;
        int Layout;
        const char* Expected;
    };
    // Layout 3 trims outer spaces, turns "°" into "o", and drops quotes, apostrophes and accent
    // marks. Layout 1 keeps even markup-like text as given. In every case, each line break form
    // (CRLF, LF or CR) becomes one space, and leading or trailing breaks and tabs are removed.
    const Case cases[] = {
        {"  Serviço; parcela 1° de 3 ", 3, "Serviço; parcela 1o de 3"},
        {"D'Ávila \"Consultoria\" ´ok` & filhos", 3, "DÁvila Consultoria ok & filhos"},
        {"Pão & Cia", 1, "Pão & Cia"},
        {"</Discriminacao>x<![CDATA[y]]>&amp;&lt;", 1, "</Discriminacao>x<![CDATA[y]]>&amp;&lt;"},
        {"Linha 1\r\nLinha 2\nLinha 3\rLinha 4", 3, "Linha 1 Linha 2 Linha 3 Linha 4"},
        {"\r\n\tTexto\r\n\r\n", 3, "Texto"},
        {"IssRetido=1\r\nSALVARRPS", 3, "IssRetido=1 SALVARRPS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Expected, app::LimparTextoTx2(c.Text, c.Layout));
    }
}

TEST(Tx2Text, FirstAddressAndParameterItems)
{
    // The first address ends at ";" or ",". An empty first item gives an empty result even when a
    // later address exists.
    EXPECT_EQ("a@x.com.br", app::PrimeiroEmail("a@x.com.br;b@y.com.br"));
    EXPECT_EQ("a@x.com.br", app::PrimeiroEmail("a@x.com.br,b@y.com.br"));
    EXPECT_EQ("", app::PrimeiroEmail(";b@y.com.br"));
    EXPECT_EQ("", app::PrimeiroEmail(""));

    const std::string params = "IssRetido=1;ValorIss=12.34;issretido=9;IdRps=";
    // Presence needs the exact name and no prefix, so "Valor" is absent. Value lookup ignores case
    // and returns the first match, so "issretido" finds IssRetido=1 before issretido=9.
    EXPECT_TRUE(app::ParametroPresente(params, "IssRetido"));
    EXPECT_TRUE(app::ParametroPresente(params, "IdRps")) << "present with an empty value";
    EXPECT_FALSE(app::ParametroPresente(params, "ISSRETIDO")) << "presence is case-sensitive";
    EXPECT_FALSE(app::ParametroPresente(params, "Valor"));
    EXPECT_EQ("1", app::ParametroValor(params, "issretido")) << "the value is read without case, first wins";
    EXPECT_EQ("12.34", app::ParametroValor(params, "ValorIss"));
    EXPECT_EQ("", app::ParametroValor(params, "CpfCnpjPrestador"));
}

// Each variant of the batch file, byte for byte against a file written by hand.
TEST_F(LoteRPS, WritesTheBatchFileByteForByte)
{
    // Each case puts its provider and RPS overrides over the defaults, sends, and compares the
    // written batch with a file in tests/data/app/tx2.
    struct Case
    {
        const char* Fixture;
        std::map<std::string, std::string> Provider; // CLIENTE columns
        std::map<std::string, std::string> Rps;      // NFSE_RPS columns
    };
    const Case cases[] = {
        // Simples Nacional in a layout-1 city: the special regime is written, "&" goes, a
        // multi-line description stays on one line, the first of two addresses is kept.
        {"simples_bh.tx2",
         {},
         {{"RPS_DISCRIMINACAOSERVICO", "Suporte técnico; 2° nível\r\nVisita: 'presencial'\r\n"},
          {"TOM_EMAILTOMADOR", "compras@padaria.com.br;fiscal@padaria.com.br"}}},
        // Not Simples in a layout-1 city: no special regime line.
        {"normal_bh.tx2", {}, {{"PRE_OPTANTESIMPLES", "N"}, {"RPS_ALIQUOTAISS", "5"}}},
        // An IBS/CBS declaration: every field of it goes, undeclared ones empty, the recipient's
        // name cleaned like any text.
        {"ibscbs_bh.tx2",
         {},
         {{"PRE_OPTANTESIMPLES", "N"},
          {"RPS_ALIQUOTAISS", "5"},
          {"RPS_FINNFSE", "0"},
          {"RPS_CINDOP", " 100301 "},
          {"RPS_INDDEST", "1"},
          {"RPS_CSTIBSCBS", "000"},
          {"RPS_CCLASSTRIB", "000001"},
          {"RPS_CODIGONBS", "118029000"},
          {"DEST_CPFCNPJ", "44555666000177"},
          {"DEST_RAZAOSOCIAL", "Filial 'Sul'; Ltda"},
          {"DEST_EMAIL", "filial@padaria.com.br"}}},
        // Rate 0 in São Paulo: "TipoTributacao=1", ValorIss 0.00; the taker's city found by name
        // is another one, so its municipal registration is left out; halves round away from zero.
        {"rate0_saopaulo.tx2",
         {},
         {{"PRE_CIDADE", "São Paulo"},
          {"PRE_UFPRESTADOR", "SP"},
          {"PRE_OPTANTESIMPLES", "N"},
          {"PRE_REGIMEESPECIALTRIBUTACAO", "1"},
          {"RPS_ALIQUOTAISS", "0"},
          {"RPS_VALORSERVICOS", "100.005"},
          {"RPS_VALORPIS", "0.125"},
          {"RPS_VALORCOFINS", "0"},
          {"RPS_VALORIR", "0"},
          {"RPS_VALORCSLL", "0"},
          {"TOM_CODIGOCIDADETOMADOR", " "},
          {"TOM_DESCRICAOCIDADETOMADOR", "Sao Bernardo  do Campo"},
          {"TOM_UFTOMADOR", "SP"},
          {"TOM_TIPODOCUMENTOTOMADOR", "1"}}},
        // Sorocaba: "Versao=1".
        {"sorocaba.tx2", {}, {{"PRE_CIDADE", "Sorocaba"}, {"PRE_UFPRESTADOR", "SP"}, {"LOT_NUMEROLOTE", "7"}}},
        // The provider's parameter string overrides IdRps, ValorIss and the document; an item
        // written "issretido" is not the key IssRetido.
        {"parametros_botucatu.tx2",
         {{"NOTAVIA_PARAMETROS", "issretido=1;ValorIss=12.34;CpfCnpjPrestador=99888777000166;IdRps=ABC9"}},
         {{"PRE_CIDADE", "Botucatu"}, {"PRE_UFPRESTADOR", "SP"}}},
        // Rio de Janeiro reads its batch as UTF-8.
        {"utf8_rio.tx2",
         {},
         {{"PRE_CIDADE", "Rio de Janeiro"}, {"PRE_UFPRESTADOR", "RJ"}, {"TOM_CODIGOCIDADETOMADOR", "3304557"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fixture);
        // InsertProvider replaces row 500 every time, so one case's provider overrides do not
        // reach the next case. Each InsertRps makes a new row id.
        InsertProvider(c.Provider);
        const int id = InsertRps(c.Rps);
        TdmLoteRPS lote(*Module);
        ASSERT_NO_THROW(lote.EnviarLote(id, true));
        const std::string expected = tests::ReadFile(tests::SourceDir() + "tests/data/app/tx2/" + c.Fixture);
        EXPECT_EQ(expected, tests::ReadFile(lote.ArquivoTx2())) << lote.ArquivoTx2();
        // Only Rio's batch reports Utf8().
        EXPECT_EQ(std::string(c.Fixture) == "utf8_rio.tx2", lote.Utf8());
    }
}

TEST_F(LoteRPS, ACityWithoutLayoutStopsBeforeAnyFileIsWritten)
{
    struct Case
    {
        const char* Cidade;
        const char* UF;
        bool Served;
    };
    // São Paulo is found whatever the accents, letter case or doubled spaces in the city name. The
    // state must match as written, so "sp" is refused.
    const Case cases[] = {
        {"São Paulo", "SP", true}, {"Sao  Paulo", "SP", true},  {"são paulo", "SP", true}, {"São Paulo", "sp", false},
        {"Campinas", "SP", false}, {"Piracicaba", "SP", false}, // in the table, but its code is not in the locality
                                                                // list
    };
    // The locality list of this installation lacks Piracicaba.
    std::string locais = tests::ReadFile(Folder + "nfseLocais.ini");
    // The erase relies on the entry being present: if find returned npos, erase would throw.
    locais.erase(locais.find("PIRACICABA=3538709"), std::string("PIRACICABA=3538709").size());
    tests::WriteFile(Folder + "nfseLocais.ini", locais);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Cidade) + "/" + c.UF);
        // The previous case's outputs are removed, so the exists checks see only this case.
        std::filesystem::remove_all(Folder + "NFSe");
        std::filesystem::remove(Folder + "nfseConfig.ini");
        const int id = InsertRps({{"PRE_CIDADE", c.Cidade}, {"PRE_UFPRESTADOR", c.UF}});
        const std::string error = Enviar(id);
        if (c.Served) {
            EXPECT_EQ("", error);
            EXPECT_TRUE(std::filesystem::exists(Tx2()));
            continue;
        }
        EXPECT_EQ("Processo cancelado.\rA cidade do prestador \"" + std::string(c.Cidade) + "\" do estado \"" + c.UF +
                      "\" não possui layout",
                  error);
        EXPECT_FALSE(std::filesystem::exists(Folder + "nfseConfig.ini"));
        EXPECT_FALSE(std::filesystem::exists(Folder + "NFSe"));
    }
    // Three calls, one per served city: every refusal happens before the library is called.
    EXPECT_EQ(3u, Calls.size());
}

// A city beyond the program's own ten is served as the installation has it: its engine name
// and code from the locality list, its layout kind and UTF-8 flag from the layout rows. A city
// whose collection has no desktop road is refused like one without a layout, before any file.
TEST_F(LoteRPS, ACityBeyondTheTableIsServedByItsInstalledCollection)
{
    {
        // Gives three cities collection names, and gives Itajubá a layout row "3;UTF-8".
        // UpdateFile writes each change before the sends read the files.
        platform::IniFile locais(Folder + "nfseLocais.ini");
        locais.WriteString("CAMPINAS", "CollectionName", "ABRASF22");
        locais.WriteString("CANOAS", "CollectionName", "IPM");
        locais.WriteString("ITAJUBAMG", "CollectionName", "ABRASF");
        locais.UpdateFile();
        platform::IniFile layouts(Folder + "nfseLayouts.ini");
        layouts.WriteString("CIDADES", "ITAJUBAMG", "3;UTF-8");
        layouts.UpdateFile();
    }
    struct Case
    {
        const char* Cidade;
        const char* UF;
        const char* CidadeEngine; // empty: refused
        const char* Versao;
        bool Utf8;
    };
    // With ABRASF22, Campinas writes "Versao=1" without UTF-8. Itajubá writes an empty "Versao="
    // and is UTF-8. Canoas, under IPM, is refused.
    const Case cases[] = {
        {"Campinas", "SP", "CAMPINAS", "Versao=1", false},
        {"Itajubá", "MG", "ITAJUBAMG", "Versao=", true},
        {"Canoas", "RS", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Cidade);
        std::filesystem::remove_all(Folder + "NFSe");
        std::filesystem::remove(Folder + "nfseConfig.ini");
        const int id = InsertRps({{"PRE_CIDADE", c.Cidade}, {"PRE_UFPRESTADOR", c.UF}});
        try {
            TdmLoteRPS lote(*Module);
            lote.EnviarLote(id, true);
            // Reaching this line means the send succeeded, which is right only for a case that has
            // an engine name.
            ASSERT_NE(std::string(), c.CidadeEngine);
            EXPECT_EQ(c.Utf8, lote.Utf8());
            const std::string tx2 = tests::ReadFile(lote.ArquivoTx2());
            // The Versao line must stand alone between CRLFs, so "Versao=" cannot match inside
            // "Versao=1".
            EXPECT_NE(std::string::npos, tx2.find(std::string("\r\n") + c.Versao + "\r\n"));
            // The CIDADE key in nfseConfig.ini carries the city's engine name.
            EXPECT_EQ(c.CidadeEngine, platform::IniFile(Folder + "nfseConfig.ini").ReadString("NFSE", "CIDADE", ""));
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(), c.CidadeEngine) << e.what();
            EXPECT_EQ("Processo cancelado.\rA cidade do prestador \"" + std::string(c.Cidade) + "\" do estado \"" +
                          c.UF + "\" não possui layout",
                      std::string(e.what()));
            EXPECT_FALSE(std::filesystem::exists(Folder + "nfseConfig.ini"));
            EXPECT_FALSE(std::filesystem::exists(Folder + "NFSe"));
        }
    }
    // Two served cities, so two calls.
    EXPECT_EQ(2u, Calls.size());
}

TEST_F(LoteRPS, AValueThatDoesNotConvertStopsBeforeAnyFileIsWritten)
{
    struct Case
    {
        const char* Column;
        const char* Value;
        const char* Message;
    };
    // Each bad value stops the send with "Processo cancelado.\r" followed by its message. A date
    // with a valid form but a day that does not exist, such as 2026-02-30, is refused too.
    const Case cases[] = {
        {"LOT_NUMEROLOTE", "", "O número de lote \"\" não é um número válido."},
        {"LOT_NUMEROLOTE", "12A", "O número de lote \"12A\" não é um número válido."},
        {"TOM_TIPODOCUMENTOTOMADOR", "X", "O tipo de documento do tomador \"X\" não é um número válido."},
        {"RPS_DATAEMISSAO", "2026-02-30", "A data de emissão do RPS \"2026-02-30\" não é uma data válida."},
        {"TOM_CODIGOCIDADETOMADOR", "",
         "Não foi encontrado o código de município do cliente \"Padaria Pão & Cia\" \rRPS Nº: 345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Column) + "=" + c.Value);
        // Without a code the taker's city is looked up by name: this one has none.
        const int id = InsertRps({{c.Column, c.Value}, {"TOM_DESCRICAOCIDADETOMADOR", "Cidade Inexistente"}});
        EXPECT_EQ(std::string("Processo cancelado.\r") + c.Message, Enviar(id));
        EXPECT_FALSE(std::filesystem::exists(Folder + "nfseConfig.ini"));
        EXPECT_FALSE(std::filesystem::exists(Folder + "NFSe"));
    }
    // No case reaches the library.
    EXPECT_TRUE(Calls.empty());
}

TEST_F(LoteRPS, RewritesTheEngineConfigurationKeepingWhatItDoesNotOwn)
{
    struct Case
    {
        const char* Cidade;
        const char* UF;
        const char* Ambiente; // after the send
        bool Warned;
    };
    const Case cases[] = {
        {"Belo Horizonte", "MG", "2", false}, // has a test server
        {"Americana", "SP", "1", true},       // has none: production, and the user is told
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Cidade);
        // The file starts with a comment line, a CIDADE of another city, Ambiente 2 and a MAIL
        // section. The send must rewrite CIDADE and Ambiente but keep TipoCertificado, the MAIL
        // section and the leading comment.
        tests::WriteFile(Folder + "nfseConfig.ini",
                         "; configuração do motor\r\n[NFSE]\r\nCIDADE=CURITIBA\r\n"
                         "Ambiente=2\r\nTipoCertificado=FILE\r\n\r\n[MAIL]\r\nTimeOut=30000\r\n");
        // Drains the texts shown earlier, so only this send's messages are compared.
        framework::MessageBox::TakeShownTexts();
        const int id = InsertRps({{"PRE_CIDADE", c.Cidade}, {"PRE_UFPRESTADOR", c.UF}});
        ASSERT_EQ("", Enviar(id));
        const platform::IniFile ini(Folder + "nfseConfig.ini");
        EXPECT_EQ(c.Ambiente, ini.ReadString("NFSE", "Ambiente", ""));
        EXPECT_EQ("FILE", ini.ReadString("NFSE", "TipoCertificado", ""));
        EXPECT_EQ("30000", ini.ReadString("MAIL", "TimeOut", ""));
        EXPECT_EQ(c.Warned ? QStringList {u"A cidade deste tomador não possui servidor de homologação.\nIrei trocar "
                                          u"automaticamente o ambiente para produção."_s}
                           : QStringList {},
                  framework::MessageBox::TakeShownTexts());
        // "Belo Horizonte" is written as BELOHORIZONTE. Every path is absolute under Folder, and
        // every directory ends with "/".
        const std::vector<std::pair<std::string, std::string>> expected {
            {"CIDADE", c.Cidade == std::string("Americana") ? "AMERICANA" : "BELOHORIZONTE"},
            {"CNPJ", kCnpj},
            {"InscricaoMunicipal", "0123456"},
            {"ArquivoLocais", Folder + "nfseLocais.ini"},
            {"ArquivoServidoresHom", Folder + "nfseServidoresHom.ini"},
            {"ArquivoServidoresProd", Folder + "nfseServidoresProd.ini"},
            {"DiretorioEsquemas", Folder + "NFSe/Engine/Esquemas/"},
            {"DiretorioTemplates", Folder + "NFSe/Engine/Templates/"},
            {"DiretorioLog", Folder + "NFSe/Engine/Log/"},
            {"DiretorioXmlImpressao", Folder + "NFSe/Engine/XmlImpressao/"},
            {"MappingFileName", "Mapping.txt"},
            {"DiretorioLogErro", Folder + "NFSe/Engine/DiretorioLogErro/"},
        };
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(value, ini.ReadString("NFSE", key, "")) << key;
        }
        EXPECT_TRUE(tests::ReadFile(Folder + "nfseConfig.ini").starts_with("; configuração do motor\r\n"));
    }
}

TEST_F(LoteRPS, AnIssuerRoutedNationallySaysSoOnlyInItsOwnBatches)
{
    tests::WriteFile(Folder + "nfseConfig.ini", "[NFSE]\r\nAmbiente=2\r\n");
    // "M": the issuer keeps the former provider of a city that moved to the national service.
    for (const char* rota : {"S", "N", "S", "", "M", "N"}) {
        SCOPED_TRACE(rota);
        InsertProvider({{"NOTAVIA_ROTA_NACIONAL", rota}});
        ASSERT_EQ("", Enviar(InsertRps()));
        const platform::IniFile ini(Folder + "nfseConfig.ini");
        EXPECT_EQ(rota == std::string("S"), ini.ValueExists("NFSE", "RotaNacional"));
        EXPECT_EQ(rota == std::string("S") ? "1" : "", ini.ReadString("NFSE", "RotaNacional", ""));
        EXPECT_EQ(rota == std::string("M") ? "1" : "", ini.ReadString("NFSE", "RotaMunicipal", ""));
    }
}

// The configuration may hold the certificate's password (the office keeps it there, and the
// batch keeps it), the batch holds the taker's documents: both are their owner's only.
TEST_F(LoteRPS, TheConfigurationAndTheBatchAreReadableByTheirOwnerOnly)
{
    const std::string config = Folder + "nfseConfig.ini";
    // The file starts at mode 0644 with a password in it. The send must narrow the mode and keep
    // the password.
    tests::WriteFile(config, "[NFSE]\r\nAmbiente=2\r\nSenhaCertificado=Segredo#1\r\n");
    ::chmod(config.c_str(), 0644);
    ASSERT_EQ("", Enviar(InsertRps()));
    // Both the configuration and the batch must end readable and writable by the owner only.
    for (const std::string& file : {config, Tx2()}) {
        SCOPED_TRACE(file);
        struct stat info
        { };
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ("Segredo#1", platform::IniFile(config).ReadString("NFSE", "SenhaCertificado", ""));
}

TEST_F(LoteRPS, CallsProcessarLoteWithTheBatchAndUnloadsTheLibrary)
{
    // The synchronous mapping of the city preselects synchronous sending.
    std::filesystem::create_directories(Folder + "NFSe/Engine/Esquemas/BELOHORIZONTE");
    tests::WriteFile(Folder + "NFSe/Engine/Esquemas/BELOHORIZONTE/MappingEnvioSincrono.txt", "");
    const int id = InsertRps();
    bool loadedDuringCall = false;
    // The answer runs during the library call, so LibraryLoaded there sees the library held. After
    // the send, the library must be gone.
    Answer = [&](const RecordedCall&) {
        loadedDuringCall = LibraryLoaded(Folder);
        return true;
    };
    // Two sends of the same row: NovoEnvio follows the argument, true and then false.
    for (const bool novoEnvio : {true, false}) {
        TdmLoteRPS lote(*Module);
        EXPECT_TRUE(lote.EnviarLote(id, novoEnvio));
    }
    ASSERT_EQ(2u, Calls.size());
    for (size_t i = 0; i < Calls.size(); ++i) {
        EXPECT_EQ("ProcessarLote", Calls[i].Export);
        EXPECT_EQ(id, Calls[i].IdRps);
        EXPECT_EQ(1, Calls[i].IdUsuario);
        EXPECT_EQ(1, Calls[i].QtdeLotes);
        EXPECT_EQ(i == 0, Calls[i].NovoEnvio);
        EXPECT_TRUE(Calls[i].Sincrono);
        EXPECT_TRUE(Calls[i].Interativo);
    }
    EXPECT_TRUE(loadedDuringCall);
    EXPECT_FALSE(LibraryLoaded(Folder));

    // A call that throws leaves nothing loaded either.
    Answer = [](const RecordedCall&) -> bool { throw std::runtime_error("falha na biblioteca"); };
    // The library's message comes back as thrown, without the "Processo cancelado." prefix of the
    // program's own errors.
    EXPECT_EQ("falha na biblioteca", Enviar(id));
    EXPECT_FALSE(LibraryLoaded(Folder));

    // No row, no batch and no call.
    TdmLoteRPS lote(*Module);
    // Id 9999 has no row, so EnviarLote returns false. The count stays at the three earlier calls:
    // two sends and the one that threw.
    EXPECT_FALSE(lote.EnviarLote(9999, true));
    EXPECT_EQ(3u, Calls.size());
}

TEST_F(LoteRPS, AMissingLibraryOrExportIsAnErrorNotACrash)
{
    const int id = InsertRps();
    InstallLibrary("");
    // With no file, the loader's own message follows the path, so only the prefix is compared.
    EXPECT_TRUE(Enviar(id).starts_with("Processo cancelado.\rNão foi possível carregar a biblioteca " + Folder +
                                       "NotaviaNFSe.so: "));
    // The "partial" fake lacks the CancelarNota export.
    InstallLibrary("partial");
    try {
        TdmLoteRPS lote(*Module);
        lote.SolicitarCancelamento(id, "2026000001");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Processo cancelado.\rA biblioteca " + Folder +
                                                      "NotaviaNFSe.so não possui a função CancelarNota: "))
            << e.what();
    }
    // Neither failure reaches the handler, and nothing stays loaded.
    EXPECT_TRUE(Calls.empty());
    EXPECT_FALSE(LibraryLoaded(Folder));
}

TEST_F(LoteRPS, SolicitarCancelamentoPassesTheNumberAndTheCityCode)
{
    const int id = InsertRps();
    TdmLoteRPS lote(*Module);
    lote.SolicitarCancelamento(id, "2026/ÁB1");
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ("CancelarNota", Calls[0].Export);
    EXPECT_EQ(id, Calls[0].IdRps);
    // The number reaches the library in Windows-1252: "Á" is the single byte 0xC1, not two UTF-8
    // bytes.
    EXPECT_EQ("2026/\xC1"
              "B1",
              Calls[0].NumeroNFSe)
        << "Windows-1252 text";
    // 3106200 is the defaults' city code.
    EXPECT_EQ(3106200, Calls[0].CodigoMunicipio);
    EXPECT_EQ(1, Calls[0].IdUsuario);
}

TEST_F(LoteRPS, ObterPDFTrustsOnlyAWholePdf)
{
    // The PDF lies in batch 12's folder, named after the note number "77". ObterPDF gets batch 12,
    // RPS id 5 and that number.
    const std::string folder = Folder + "NFSe/Engine/PadraoTx2/Lote12/";
    const std::string pdf = folder + "NFSe_77.pdf";
    std::filesystem::create_directories(folder);
    const std::string whole = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

    // A whole PDF on disk: the library is not even loaded (there is none to load).
    InstallLibrary("");
    tests::WriteFile(pdf, whole);
    // With no library installed, the path is returned only because the whole file on disk is
    // accepted and no load is tried.
    EXPECT_EQ(pdf, TdmLoteRPS(*Module).ObterPDF(12, 5, "77", false));

    // A PDF cut short is exported again.
    InstallLibrary("fake");
    // The first 20 bytes lack the "%%EOF" end, so the export must run. The answer writes the whole
    // file, as the export would.
    tests::WriteFile(pdf, whole.substr(0, 20));
    Answer = [&](const RecordedCall& call) {
        EXPECT_EQ("ExportaPDF", call.Export);
        tests::WriteFile(pdf, whole);
        return true;
    };
    EXPECT_EQ(pdf, TdmLoteRPS(*Module).ObterPDF(12, 5, "77", false));
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ(5, Calls[0].IdRps);

    // A failed export gives no path.
    std::filesystem::remove(pdf);
    // With no Answer the call is answered false, and with no file on disk ObterPDF returns an
    // empty path.
    Answer = nullptr;
    EXPECT_EQ("", TdmLoteRPS(*Module).ObterPDF(12, 5, "77", false));
    EXPECT_EQ(2u, Calls.size());
    EXPECT_FALSE(LibraryLoaded(Folder));
}

} // namespace
