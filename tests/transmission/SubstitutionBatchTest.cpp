/*
 * Tests replacing an issued service note through a batch run against a simulated city service.
 * Each test builds an Office: a temporary program folder with config files, two TX2 lot files and
 * a database holding rows 7 and 8. It points the city's endpoint at the local simulator, issues
 * row 7's note, links row 8 as its substitute, then runs the batch for row 8. The simulator can
 * drop one answer, so the tests check that a retry fetches the note the city already made instead
 * of sending a second substitution.
 */
#include "platform/IniFile.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"
#include "transmission/BatchRun.h"
#include "transmission/NacionalBatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using framework::SqlValue;
using testing::HasSubstr;

namespace {

// Row IDs inserted by Office, the replaced row and its substitute.
constexpr int kIdVelha = 7;
constexpr int kIdNova = 8;

// The first RPS of a TX2 fixture under another RPS number, as the batch file of one row.
std::string OneRps(const std::string& fixture, const std::string& from, const std::string& to)
{
    std::string text = tests::ReadFile(tests::CopyFixture(fixture));
    // Cuts the text at the first INCLUIRRPS after SALVARRPS, keeping the header and the first RPS
    // block; if none follows, npos keeps the whole text.
    text = text.substr(0, text.find("INCLUIRRPS", text.find("SALVARRPS")));
    const size_t at = text.find("NumeroRps=" + from);
    // The 10 is the length of "NumeroRps=", so from "345" the 13 characters "NumeroRps=345" become
    // "NumeroRps=101"; if the number is absent, at is npos and replace throws std::out_of_range.
    text.replace(at, from.size() + 10, "NumeroRps=" + to);
    return text;
}

// A production office of one city against a local service: row 7 holds lot 12 and row 8, lot
// 13, is its substitute once the test links them.
struct Office
{
    // Local simulator the city endpoints are pointed at once a test has started it and written its
    // URL into nfseServidoresProd.ini.
    tools::CitySim Sim;
    std::string Root;
    std::string Database;
    tests::TestCertificate Certificate;
    std::unique_ptr<tests::DatabaseSession> Db;

    Office(const std::string& city, const std::string& config, const std::string& tx2Old, const std::string& tx2New)
    {
        // Root ends in a slash because every path below is built by appending to it.
        Root = tests::TempDir() + "programa-" + city + "/";
        std::filesystem::create_directories(Root);
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        // create_symlink fails when the name exists, and the recursive copy may have just placed a
        // file there.
        std::filesystem::remove(Root + "Grafivo.so");
        std::filesystem::create_symlink(tests::ProgramDir() + "Grafivo.so", Root + "Grafivo.so");
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        // The caller's config lines are spliced between the certificate settings and the directory
        // settings, so each must end in a newline.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=" + city + "\nAmbiente=1\nTipoCertificado=FILE\nCaminhoCertificado=" +
                             Certificate.PfxFile + "\nSenhaCertificado=" + Certificate.Password + "\n" + config +
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\nDiretorioLogErro=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n");
        std::filesystem::create_directories(Root + "NFSe/Engine/PadraoTx2");
        // File names match LOT_NUMEROLOTE '12' and '13' of the rows inserted below.
        tests::WriteFile(Root + "NFSe/Engine/PadraoTx2/Lote12.tx2", tx2Old);
        tests::WriteFile(Root + "NFSe/Engine/PadraoTx2/Lote13.tx2", tx2New);
        Database = tests::CopySchemaDatabase();
        tests::WriteFile(Root + "connection.ini", "[CONNECTION]\nDATABASENAME=" + Database + "\n");
        Db = std::make_unique<tests::DatabaseSession>(Database);
        Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE, RPS_NUMERORPS) values (7, '12', '101')");
        Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE, RPS_NUMERORPS) values (8, '13', '201')");
        Db->Commit();
    }

    // Rewrites one key of an ini file under Root; tests call it after Sim.Start so the URL is
    // known and before the run that reads it.
    void Ini(const std::string& file, const std::string& section, const std::string& key, const std::string& value)
    {
        platform::IniFile ini(Root + file);
        ini.WriteString(section, key, value);
        ini.UpdateFile();
    }

    // Prepare must precede Execute; the result is Execute's success.
    bool Run(int idRps, bool sincrono = true)
    {
        transmission::BatchOptions options;
        options.IdRps = idRps;
        options.IdUsuario = 1;
        options.Sincrono = sincrono;
        transmission::BatchRun run(Root, options);
        run.Prepare();
        return run.Execute();
    }

    // Row 8 made the substitute of row 7's note, as the manager and the import write it.
    void Link(const std::string& codigo, const std::string& motivo)
    {
        // The replaced note number is copied from row 7 at link time, so Link must follow whatever
        // gives row 7 its RET_NFSE_NUMERO or the column stays null.
        Db->Exec("update NFSE_RPS set SUB_ID_RPS_SUBSTITUIDO = 7, SUB_NFSE_SUBSTITUIDA = (select RET_NFSE_NUMERO from "
                 "NFSE_RPS where ID = 7), SUB_CODIGO_MOTIVO = ?, SUB_MOTIVO = ? where ID = 8",
                 {SqlValue::Text(codigo), SqlValue::Text(motivo)});
        Db->Commit();
    }

    std::string Row(int id, const std::string& column)
    {
        // Ends the session's transaction so the read sees what the batch run wrote; coalesce makes
        // a null column read as an empty string.
        Db->Commit();
        return Db->Value("select coalesce(" + column + ", '') from NFSE_RPS where ID = ?", {SqlValue::Integer(id)});
    }

    // A call of the library as a foreign program makes it, from the program folder.
    std::string Library(const std::vector<std::string>& args)
    {
        // The host is copied once into the folder so it runs from the program directory.
        if (!std::filesystem::exists(Root + "host")) {
            std::filesystem::copy_file(NOTAVIA_TRANSMISSION_HOST, Root + "host");
        }
        std::vector<std::string> all {tests::ProgramDir() + "NotaviaNFSe.so"};
        all.insert(all.end(), args.begin(), args.end());
        Db.reset(); // the embedded database opens in one process at a time
        const auto run = tests::RunProgram(Root + "host", all);
        // Reopened even after a failing call so later Row, Log and Exec calls still have a
        // session.
        Db = std::make_unique<tests::DatabaseSession>(Database);
        // A nonzero status is reported with the host's stderr but the output is still returned for
        // comparison.
        EXPECT_EQ(run.Status, 0) << run.Errors;
        return run.Output;
    }

    std::string Log()
    {
        Db->Commit();
        std::string text;
        // Only log lines of row 8 are gathered, one per line in insertion order.
        for (const auto& row : Db->Rows("select LOG from USUARIO_LOG where TABLEID = 8 order by ID")) {
            text += row[0] + "\n";
        }
        return text;
    }
};

} // namespace

// The ABRASF 2.x request: the first send of the substitute loses its answer, and the run again
// finds the note the city made instead of replacing twice. Both rows then name each other.
TEST(BatchSubstitution, AnAbrasfNoteIsReplacedOnceAndBothRowsAreLinked)
{
    tools::Abrasf2City city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/Abrasf21/nfse.xsd");
    Office office("ITABAIANA", "CNPJ=12345678000195\nInscricaoMunicipal=98765\nValidarEsquema=1\n",
                  OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "101"),
                  OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "201"));
    // Cleared on the first SubstituirNfse so exactly one answer is lost and the retry gets
    // through.
    bool loseSubstitution = true;
    office.Sim.On("/nfse", "", [&](const tools::RecordedRequest& request) {
        tools::CityAnswer answer = city.Answer(request);
        if (loseSubstitution && request.SoapAction.find("SubstituirNfse") != std::string::npos) {
            loseSubstitution = false;
            answer.Drop = true;
        }
        return answer;
    });
    office.Sim.Start();
    office.Ini("nfseLocais.ini", "ITABAIANA", "CollectionName", "Abrasf21");
    office.Ini("nfseLocais.ini", "LOCAIS", "ITABAIANA", "2806701");
    office.Ini("nfseServidoresProd.ini", "ITABAIANA", "NFSe", office.Sim.BaseUrl() + "/nfse");

    // This collection reports mode 1 with no message.
    EXPECT_EQ(office.Library({"ModoSubstituicao"}), "mensagem=\nresultado=1\ndescarregada\n");
    office.Run(kIdVelha);
    // Stops the test if the original note was not issued, since every later check depends on its
    // number.
    ASSERT_EQ(office.Row(kIdVelha, "RET_NFSE_NUMERO"), "202700001") << office.Log();
    office.Link("2", "");

    // The dropped answer makes this run fail, leaving row 8 without a number and row 7 unmarked.
    EXPECT_FALSE(office.Run(kIdNova));
    EXPECT_EQ(office.Row(kIdNova, "RET_NFSE_NUMERO"), "");
    EXPECT_EQ(office.Row(kIdVelha, "SUB_ID_RPS_SUBSTITUTO"), "") << "nothing is marked without the city's word";

    // The retry must find the note issued by the lost request: the city still saw SubstituirNfse
    // only once.
    EXPECT_TRUE(office.Run(kIdNova)) << office.Log();
    const std::vector<std::string> actions = city.Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "SubstituirNfse"), 1);
    EXPECT_EQ(office.Row(kIdNova, "RET_NFSE_NUMERO"), "202700002");
    EXPECT_EQ(office.Row(kIdNova, "SUB_NFSE_SUBSTITUIDA"), "202700001");
    EXPECT_EQ(office.Row(kIdVelha, "SUB_ID_RPS_SUBSTITUTO"), "8");
    EXPECT_EQ(office.Row(kIdVelha, "SUB_NFSE_SUBSTITUTA"), "202700002");
    // The replaced note is marked cancelled once the substitution is confirmed.
    EXPECT_NE(office.Row(kIdVelha, "RET_NFSE_DATA_CANCELAMENTO"), "");
    EXPECT_TRUE(std::filesystem::exists(office.Root + "NFSe/Engine/PadraoTx2/Lote13/NFSe_202700002.pdf"));
    // Each check string from the simulated city is empty when that request passed its validation.
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }

    // A replaced note is not replaced again: the next attempt stops before reaching the city.
    office.Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = null, RET_FASE4_RETORNO_NFSE = null where ID = 8");
    office.Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE, RPS_NUMERORPS, SUB_ID_RPS_SUBSTITUIDO) values (9, "
                    "'13', '202', 7)");
    office.Db->Commit();
    const size_t requests = city.Actions().size();
    EXPECT_FALSE(office.Run(9));
    // An unchanged request count shows the refusal happened before any call to the city.
    EXPECT_EQ(city.Actions().size(), requests);
}

// A collection without the operation refuses before anything is generated or sent, and the
// note stays as it was.
TEST(BatchSubstitution, ACityWithoutSubstitutionRefusesBeforeSending)
{
    // ABRASF22 is the collection this test treats as lacking substitution.
    tools::Abrasf2City city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF22/nfse.xsd");
    Office office("SAOCRISTOVAO", "CNPJ=12345678000195\nInscricaoMunicipal=98765\n",
                  OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "101"),
                  OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "201"));
    city.Install(office.Sim, "/nfse");
    office.Sim.Start();
    office.Ini("nfseLocais.ini", "SAOCRISTOVAO", "CollectionName", "ABRASF22");
    office.Ini("nfseLocais.ini", "LOCAIS", "SAOCRISTOVAO", "2806701");
    office.Ini("nfseServidoresProd.ini", "SAOCRISTOVAO", "NFSe", office.Sim.BaseUrl() + "/nfse");
    // Gives row 7 a note directly, without a run, so Link copies '55' into row 8.
    office.Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = '55', RET_NFSE_XML = '<CompNfse/>' where ID = 7");
    office.Db->Commit();
    office.Link("1", "");

    // Mode 0 carries the refusal message the library returns for this city.
    EXPECT_EQ(
        office.Library({"ModoSubstituicao"}),
        "mensagem=Esta cidade não aceita substituição: cancele e emita uma nova nota\nresultado=0\ndescarregada\n");
    EXPECT_FALSE(office.Run(kIdNova));
    // No request of any kind reached the simulator.
    EXPECT_TRUE(office.Sim.Requests().empty());
    EXPECT_THAT(office.Log(), HasSubstr("Esta cidade não aceita substituição: cancele e emita uma nova nota"));
    EXPECT_EQ(office.Row(kIdVelha, "RET_NFSE_DATA_CANCELAMENTO"), "");
    // Row 8 never reached generation: its first-phase XML is still null.
    EXPECT_EQ(office.Db->Value("select count(*) from NFSE_RPS where ID = 8 and RET_FASE1_XML_GERADO is null"), "1");
}

// The national DPS with the replaced note's key: its lost answer is fetched by the DPS, never
// sent twice, and the replaced row reads as substituted.
TEST(BatchSubstitution, ANationalNoteIsReplacedOnceWithItsKeyAndReason)
{
    // National flow: notes are identified by a 50-character access key read from the stored XML.
    tools::NacionalCity city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd");
    Office office("BELOHORIZONTE", "CNPJ=11222333000181\nInscricaoMunicipal=0123456\n",
                  OneRps("providers/Nacional/DuasDps.tx2", "345", "101"),
                  OneRps("providers/Nacional/DuasDps.tx2", "345", "201"));
    city.Install(office.Sim);
    office.Sim.Start();
    office.Ini("nfseLocais.ini", "BELOHORIZONTE", "SerieDPS", "1");
    office.Ini("nfseServidoresProd.ini", "BELOHORIZONTE", "SefinNacional", office.Sim.BaseUrl() + "/SefinNacional");

    ASSERT_TRUE(office.Run(kIdVelha)) << office.Log();
    const std::string chave = transmission::AccessKey(office.Row(kIdVelha, "RET_NFSE_XML"));
    // Guards the key used below in chSubstda and ReplacedBy.
    ASSERT_EQ(chave.size(), 50u);
    office.Link("99", "Tomador informado errado na nota");

    // The city issues the substitute but its answer is lost, so the run fails with two notes
    // existing.
    city.LoseNextAnswer();
    EXPECT_FALSE(office.Run(kIdNova));
    EXPECT_EQ(office.Row(kIdVelha, "SUB_ID_RPS_SUBSTITUTO"), "");
    ASSERT_EQ(city.NoteCount(), 2u);

    // The office runs the batch again through the library, without a window to wait on.
    EXPECT_EQ(office.Library({"ModoSubstituicao"}), "mensagem=\nresultado=2\ndescarregada\n");
    // Arguments follow the host's ProcessarLote order: IdRps 8, IdUsuario 1, QtdeLotes 1,
    // NovoEnvio 1, Sincrono 1, Interativo 0.
    EXPECT_EQ(office.Library({"ProcessarLote", "8", "1", "1", "1", "1", "0"}), "resultado=1\ndescarregada\n")
        << office.Log();
    // Still two notes: the run retrieved the one made by the lost request by its DPS instead of
    // issuing again.
    EXPECT_EQ(city.NoteCount(), 2u) << "the lost answer's note was fetched, not issued again";
    const std::string nova = office.Row(kIdNova, "RET_NFSE_XML");
    EXPECT_EQ(transmission::AccessKey(nova), city.ReplacedBy(chave));
    // The stored XML carries the replaced key followed by reason code 99 given to Link.
    EXPECT_THAT(nova, HasSubstr("<chSubstda>" + chave + "</chSubstda><cMotivo>99</cMotivo>"));
    EXPECT_EQ(office.Row(kIdVelha, "SUB_ID_RPS_SUBSTITUTO"), "8");
    EXPECT_EQ(office.Row(kIdVelha, "SUB_NFSE_SUBSTITUTA"), office.Row(kIdNova, "RET_NFSE_NUMERO"));
    EXPECT_NE(office.Row(kIdVelha, "RET_NFSE_DATA_CANCELAMENTO"), "");
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }
}
