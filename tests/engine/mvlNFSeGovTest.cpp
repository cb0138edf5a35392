/*
 * Exercises how TmvlNFSe reads and writes its configuration, refuses ambiguous or out-of-range
 * settings, and writes its logs. Each test builds an engine folder with tests::MakeEngineFolder
 * and writes nfseConfig.ini or another ini file into it. It then constructs a TmvlNFSe on that
 * root and calls LoadConfig, SaveConfig, CarregarLocais or SalvarLog, checking getters,
 * EmvlNFSeException texts, file contents and file modes. Files are written before the engine loads
 * them, and the table-driven tests use SCOPED_TRACE so a failure names its row.
 */
#include "engine/mvlNFSeGov.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

// Overwrites root's nfseConfig.ini with an [NFSE] section fixing CIDADE, then appends keys
// verbatim. Each key must therefore end in "\n" to stay on its own line. Returns the full path.
std::string WriteConfig(const std::string& root, const std::string& keys)
{
    const std::string file = root + "nfseConfig.ini";
    tests::WriteFile(file, "[NFSE]\nCIDADE=BELOHORIZONTEMG\n" + keys);
    return file;
}

} // namespace

// Ambiente maps 1 to production and 2 to homologation; a missing or non-numeric value gives
// homologation and stays valid. Certificate kinds match regardless of case, and an unknown kind
// such as PENDRIVE, or no key at all, gives ckFile.
TEST(TmvlNFSeGov, LoadsTheEnvironmentAndCertificateKind)
{
    struct Row
    {
        const char* Keys;
        TAmbienteKind Ambiente;
        bool Valid;
        TCertificadoKind Certificado;
    };
    // The Ambiente=3 row expects the enum to hold the raw value 2 while AmbienteValido reports
    // false, so an unknown number is kept but flagged.
    const std::vector<Row> rows {
        {"Ambiente=1\nTipoCertificado=SmartCard\n", TAmbienteKind::akProducao, true, TCertificadoKind::ckSmartCard},
        {"Ambiente=2\nTipoCertificado=file\n", TAmbienteKind::akHomologacao, true, TCertificadoKind::ckFile},
        {"TipoCertificado=LOCALMACHINE\n", TAmbienteKind::akHomologacao, true, TCertificadoKind::ckLocalMachine},
        {"Ambiente=3\nTipoCertificado=memory\n", static_cast<TAmbienteKind>(2), false, TCertificadoKind::ckMemory},
        {"Ambiente=x\nTipoCertificado=ActiveDirectory\n", TAmbienteKind::akHomologacao, true,
         TCertificadoKind::ckActiveDiretory},
        {"TipoCertificado=PENDRIVE\n", TAmbienteKind::akHomologacao, true, TCertificadoKind::ckFile},
        {"", TAmbienteKind::akHomologacao, true, TCertificadoKind::ckFile},
    };
    const std::string root = tests::MakeEngineFolder();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Keys);
        // Every row rewrites the same file and builds a new engine, so nothing from an earlier row
        // carries over.
        WriteConfig(root, row.Keys);
        TmvlNFSe engine(root);
        // Presetting SmartCard shows that LoadConfig replaces the kind: the rows with no
        // TipoCertificado key still expect ckFile.
        engine.SetTipoCertificado(TCertificadoKind::ckSmartCard);
        engine.LoadConfig();
        EXPECT_EQ(engine.Ambiente(), row.Ambiente);
        EXPECT_EQ(engine.AmbienteValido(), row.Valid);
        EXPECT_EQ(engine.TipoCertificado(), row.Certificado);
    }
}

// A number too large for its setting would wrap into another one (4294967297 into production).
TEST(TmvlNFSeGov, NumbersOutOfRangeAreRefusedByKey)
{
    // Keys is the file body; Key is the name the error must cite as "chave <Key>".
    struct Row
    {
        const char* Keys;
        const char* Key;
    };
    // 4294967297 is 2^32+1, 2147483648 is one past the 32-bit signed maximum, and -2147483648 is
    // refused as well. The TimeOut value exceeds even 64 bits.
    const std::vector<Row> rows {
        {"Ambiente=4294967297\n", "Ambiente"},
        {"Ambiente=2147483648\n", "Ambiente"},
        {"Ambiente=-2147483648\n", "Ambiente"},
        {"TimeOut=99999999999999999999999\n", "TimeOut"},
    };
    const std::string root = tests::MakeEngineFolder();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Keys);
        WriteConfig(root, row.Keys);
        TmvlNFSe engine(root);
        try {
            engine.LoadConfig();
            // ADD_FAILURE rather than FAIL, so a row that loads does not stop the remaining rows.
            ADD_FAILURE() << "carregou";
        } catch (const EmvlNFSeException& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("chave ") + row.Key), std::string::npos)
                << error.what();
        }
    }
}

// A section that decides nothing about where notes go: the first wins, as it always did; the
// second one, which a hand edit may have meant, is named in the error log instead of being
// ignored in silence.
TEST(TmvlNFSeGov, RepeatedSectionIsRecordedAndTheFirstWins)
{
    // Section names compare without regard to case, so [mail] repeats [MAIL]. DiretorioLogErro
    // sends the exception log to root + "erros/", where the test then reads it.
    const std::string root = tests::MakeEngineFolder();
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=BELOHORIZONTEMG\nAmbiente=2\nDiretorioLogErro=" + root +
                         "erros/\n[MAIL]\nPorta=25\n[mail]\nPorta=587\n");
    TmvlNFSe engine(root);
    engine.LoadConfig();
    // 25 comes from the first section; the 587 in the repeat is dropped.
    EXPECT_EQ(engine.EmailSettings().Porta, 25);
    // The repeat is not thrown; it is written to nfse_exception.log under DiretorioLogErro, with
    // the file path and the repeated name as spelled.
    EXPECT_NE(
        tests::ReadFile(root + "erros/nfse_exception.log")
            .find("A seção [mail] aparece mais de uma vez no arquivo " + root + "nfseConfig.ini; vale a primeira."),
        std::string::npos);
}

// The first of two [NFSE] sections chose production for a file meant for homologation; two
// sections of one city in a servers file give two addresses. Which was meant cannot be guessed.
TEST(TmvlNFSeGov, ARepeatedSectionThatDecidesWhereNotesGoIsRefused)
{
    // Act is a plain function pointer, so each row's lambda must capture nothing.
    struct Row
    {
        const char* Name;
        const char* File;
        const char* Text;
        const char* Section;
        void (*Act)(TmvlNFSe& engine);
    };
    // The repeats differ in case ([NFSE]/[nfse], [BELOHORIZONTE]/[BeloHorizonte]) or are
    // identical. The [CURITIBA] section between the two shows that repeats need not be adjacent.
    const Row rows[] = {
        {"configuration section", "nfseConfig.ini",
         "[NFSE]\nCIDADE=BELOHORIZONTEMG\nAmbiente=1\n\n[nfse]\nAmbiente=2\n", "NFSE",
         [](TmvlNFSe& engine) { engine.LoadConfig(); }},
        {"city in the servers file", "nfseServidoresHom.ini",
         "[BELOHORIZONTE]\nNFSe=http://127.0.0.1:8090/bh/hom\n[CURITIBA]\n[BeloHorizonte]\n"
         "NFSe=http://127.0.0.1:8091/bh/prod\n",
         "BELOHORIZONTE",
         [](TmvlNFSe& engine) {
             // Homologation makes ObterUrlServico read the homologation servers file, which by
             // default is the nfseServidoresHom.ini this row writes.
             engine.SetAmbiente(TAmbienteKind::akHomologacao);
             engine.SetCidade("BELOHORIZONTE");
             (void)engine.ObterUrlServico(TTipoServico::tsRecepcionarLoteRps);
         }},
        {"city in the locals file", "nfseLocais.ini",
         "[LOCAIS]\n[BELOHORIZONTE]\nCollectionName=BeloHorizonte\n[BELOHORIZONTE]\nCollectionName=Nacional\n",
         "BELOHORIZONTE",
         [](TmvlNFSe& engine) {
             engine.SetCidade("BELOHORIZONTE");
             engine.CarregarLocais();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh folder per row, so only the one file under test is present.
        const std::string root = tests::MakeEngineFolder();
        tests::WriteFile(root + row.File, row.Text);
        TmvlNFSe engine(root);
        try {
            row.Act(engine);
            // Reaching here means the engine picked one of the two sections instead of refusing.
            ADD_FAILURE() << "one of the sections was taken";
        } catch (const EmvlNFSeException& error) {
            EXPECT_NE(std::string(error.what())
                          .find(std::string("A seção [") + row.Section + "] aparece mais de uma vez no arquivo " +
                                root + row.File),
                      std::string::npos)
                << error.what();
        }
        std::filesystem::remove(root + "nfseConfig.ini");
    }
}

// The engine reads a password an office keeps in its file, and never writes one: not the one
// it read, nor one a caller gave it.
TEST(TmvlNFSeGov, SaveConfigWritesNoPasswordAndOnlyItsOwnerReadsTheFile)
{
    const std::string root = tests::MakeEngineFolder();
    const std::string kept =
        "[NFSE]\nCIDADE=BELOHORIZONTEMG\nSenhaCertificado=DoEscritorio#1\n[MAIL]\nSenha=DoEscritorio#2\n";
    struct Row
    {
        const char* Name;
        const char* Before; // nullptr: no file yet
    };
    // Row one loads a file the office wrote by hand; row two saves with no file present, so it has
    // nothing to load.
    for (const Row& row : {Row {"file the office wrote", kept.c_str()}, Row {"new file", nullptr}}) {
        SCOPED_TRACE(row.Name);
        const std::string file = root + "nfseConfig.ini";
        std::filesystem::remove(file);
        if (row.Before) {
            tests::WriteFile(file, row.Before);
            ::chmod(file.c_str(), 0644);
            TmvlNFSe engine(root);
            engine.LoadConfig();
            EXPECT_EQ(engine.SenhaCertificado(), "DoEscritorio#1");
            EXPECT_EQ(engine.EmailSettings().Senha, "DoEscritorio#2");
        }
        {
            // This engine is given three new passwords through SetSenhaCertificado, SetSenha and
            // EmailSettings().Senha, and SaveConfig must write none of them.
            TmvlNFSe engine(root);
            if (row.Before) {
                engine.LoadConfig();
            }
            engine.SetSenhaCertificado("Dada#3");
            engine.SetSenha("Proxy#4");
            engine.EmailSettings().Senha = "Correio#5";
            engine.SaveConfig();
        }
        const std::string text = tests::ReadFile(file);
        for (const char* password : {"Dada#3", "Proxy#4", "Correio#5"}) {
            EXPECT_EQ(text.find(password), std::string::npos) << password;
        }
        struct stat info
        { };
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // Only the permission bits are compared; the file type bits of st_mode are masked off.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        TmvlNFSe loaded(root);
        loaded.LoadConfig();
        // After the save the office's passwords still load, so SaveConfig leaves those keys as
        // they were. A new file yields empty ones.
        EXPECT_EQ(loaded.SenhaCertificado(), row.Before ? "DoEscritorio#1" : "");
        EXPECT_EQ(loaded.EmailSettings().Senha, row.Before ? "DoEscritorio#2" : "");
        EXPECT_EQ(loaded.Senha(), "");
    }
}

// With a bare [NFSE] header every key takes its default. Templates and Esquemas become absolute
// paths under root, while the log, XML and ini names stay relative and keep their backslashes.
TEST(TmvlNFSeGov, MissingKeysTakeTheirDefaults)
{
    const std::string root = tests::MakeEngineFolder();
    tests::WriteFile(root + "nfseConfig.ini", "[NFSE]\n");
    TmvlNFSe engine(root);
    engine.LoadConfig();
    EXPECT_EQ(engine.Cidade(), "CURITIBA");
    EXPECT_EQ(engine.Ambiente(), TAmbienteKind::akHomologacao);
    EXPECT_EQ(engine.DiretorioLog(), "\\Log");
    EXPECT_EQ(engine.DiretorioTemplates(), root + "Templates/");
    EXPECT_EQ(engine.DiretorioEsquemas(), root + "Esquemas/");
    EXPECT_EQ(engine.ArquivoServidoresHom(), "nfseServidoresHom.ini");
    EXPECT_EQ(engine.ArquivoServidoresProd(), "nfseServidoresProd.ini");
    EXPECT_EQ(engine.DiretorioXmlImpressao(), "XmlImpressao\\");
    EXPECT_EQ(engine.MappingFileName(), "Mapping.txt");
    EXPECT_EQ(engine.ArquivoLocais(), "nfseLocais.ini");
    EXPECT_TRUE(engine.RemoverAcentos());
    EXPECT_FALSE(engine.ValidarEsquemaAntesEnvio());
    EXPECT_EQ(engine.TimeOut(), 0);
    EXPECT_TRUE(engine.NomesCertificado().empty());
    EXPECT_EQ(engine.EmailSettings().TimeOut, 30000);
    EXPECT_FALSE(engine.EmailSettings().Autenticacao);
}

// Round-trips every certificate kind through SaveConfig and a second engine's LoadConfig. The
// saved Cidade comes back as "BELOHORIZONTE", without the trailing "MG" it was set with.
TEST(TmvlNFSeGov, SaveThenLoadKeepsTheSettings)
{
    const std::string root = tests::MakeEngineFolder();
    for (TCertificadoKind kind :
         {TCertificadoKind::ckMemory, TCertificadoKind::ckLocalMachine, TCertificadoKind::ckFile,
          TCertificadoKind::ckActiveDiretory, TCertificadoKind::ckSmartCard}) {
        SCOPED_TRACE(static_cast<int>(kind));
        {
            TmvlNFSe engine(root);
            engine.SetCidade("BELOHORIZONTEMG");
            engine.SetTipoCertificado(kind);
            engine.SetAmbiente(TAmbienteKind::akProducao);
            engine.SetNomesCertificado({"EMPRESA TESTE LTDA:12345678000199"});
            engine.SetPinCode("1234");
            engine.SetCNPJ("12345678000199");
            engine.SetInscricaoMunicipal("0012345");
            engine.SetValidarEsquemaAntesEnvio(true);
            engine.SetDiretorioLog("\\NFSe\\Engine\\Log\\");
            engine.EmailSettings().Porta = 587;
            engine.SaveConfig();
        }
        // The file is read directly, bypassing the engine, to see how values are stored on disk.
        const platform::IniFile saved(root + "nfseConfig.ini");
        EXPECT_NE(saved.ReadString("NFSE", "PINCODE", ""), "1234"); // never in clear text
        // Repositorio is written for every kind, so the kind survives the reload.
        EXPECT_FALSE(saved.ReadString("NFSE", "Repositorio", "").empty());

        TmvlNFSe loaded(root);
        loaded.LoadConfig();
        EXPECT_EQ(loaded.TipoCertificado(), kind);
        EXPECT_EQ(loaded.Ambiente(), TAmbienteKind::akProducao);
        EXPECT_EQ(loaded.Cidade(), "BELOHORIZONTE");
        EXPECT_EQ(loaded.NomesCertificado(), std::vector<std::string> {"EMPRESA TESTE LTDA:12345678000199"});
        EXPECT_EQ(loaded.PinCode(), "1234");
        EXPECT_EQ(loaded.CNPJ(), "12345678000199");
        EXPECT_EQ(loaded.InscricaoMunicipal(), "0012345");
        EXPECT_TRUE(loaded.ValidarEsquemaAntesEnvio());
        // The log directory comes back verbatim, backslashes included; SalvarLog resolves it only
        // when writing.
        EXPECT_EQ(loaded.DiretorioLog(), "\\NFSe\\Engine\\Log\\");
        EXPECT_EQ(loaded.EmailSettings().Porta, 587);
    }
}

TEST(TmvlNFSeGov, LoadFailuresNameTheirCause)
{
    const std::string root = tests::MakeEngineFolder();
    TmvlNFSe engine(root);
    try {
        // The file name is resolved against root. The message wraps the inner "not found" message
        // in quotes inside the load-failure message.
        engine.LoadConfig("outro.ini");
        FAIL() << "loaded";
    } catch (const EmvlNFSeException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Um problema foi encontrado durante o carregamento do arquivo de configuração: \"Arquivo de "
                  "configuração \"" +
                      root + "outro.ini\" não foi encontrado\"");
    }
    // ArquivoLocais is also resolved against root, and a missing locals file fails the whole load.
    WriteConfig(root, "ArquivoLocais=naoexiste.ini\n");
    try {
        engine.LoadConfig();
        FAIL() << "loaded";
    } catch (const EmvlNFSeException& error) {
        EXPECT_NE(std::string(error.what()).find("O arquivo de locais informado não existe: " + root + "naoexiste.ini"),
                  std::string::npos)
            << error.what();
    }
    // The casts select the IniFile-pointer overloads; a null pointer is refused with
    // EmvlConfigINIException.
    EXPECT_THROW(engine.LoadConfig(static_cast<const platform::IniFile*>(nullptr)), EmvlConfigINIException);
    EXPECT_THROW(engine.SaveConfig(static_cast<platform::IniFile*>(nullptr)), EmvlConfigINIException);
}

TEST(TmvlNFSeGov, LogsAreNamedByTimeAndIdAndReadableByTheOwnerOnly)
{
    const std::string root = tests::MakeEngineFolder();
    TmvlNFSe engine(root);
    // A leading backslash makes the directory relative to root, and the backslashes become
    // slashes: the file lands in root + "NFSe/Engine/Log/".
    engine.SetDiretorioLog("\\NFSe\\Engine\\Log\\");
    std::vector<std::string> fired;
    // The callback receives the name, the id and the written path for every SalvarLog call, in
    // call order.
    engine.SetOnLog([&](const std::string& nome, const std::string& id, const std::string& fileName) {
        fired.push_back(nome + "|" + id + "|" + fileName);
    });
    // Pinning the clock makes the timestamp in the file names predictable.
    platform::ScopedClockPin pin({2026, 12, 11, 9, 5, 7, 42});

    // With an id the file is named timestamp_id_name.xml. The content is written unchanged,
    // "senha" included.
    const std::string withId = engine.SalvarLog("<r>senha</r>", "ConsultarLoteresposta", "", "123");
    EXPECT_EQ(withId, root + "NFSe/Engine/Log/2026-12-11-09-05-07-42_123_ConsultarLoteresposta.xml");
    EXPECT_EQ(tests::ReadFile(withId), "<r>senha</r>");
    struct stat info
    { };
    ASSERT_EQ(::stat(withId.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // UltimoLog holds the path of the latest file written.
    EXPECT_EQ(engine.UltimoLog(), withId);

    // Without an id the timestamp and the name are joined by "-" instead of underscores.
    const std::string withoutId = engine.SalvarLog("<e/>", "EnviarLoteenvio");
    EXPECT_EQ(withoutId, root + "NFSe/Engine/Log/2026-12-11-09-05-07-42-EnviarLoteenvio.xml");
    EXPECT_EQ(fired,
              (std::vector<std::string> {"ConsultarLoteresposta|123|" + withId, "EnviarLoteenvio||" + withoutId}));

    // A regular file occupies the place where a directory must be created, so SalvarLog cannot
    // make "arquivo/Log" and throws EmvlLogException.
    tests::WriteFile(root + "arquivo", "x");
    engine.SetDiretorioLog(root + "arquivo/Log");
    EXPECT_THROW(engine.SalvarLog("x", "y"), EmvlLogException);
}
