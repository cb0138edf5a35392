/*
 * Builds a test installation in the temporary folder: a copy of the shipped data, config files
 * routing PIRACICABA to a local city simulator, a copied database with one RPS row of lot 12, and
 * that lot's TX2 file. The constructor must start the simulator before writing the servers file,
 * which holds its URL. Row and LogTexts commit the fixture's session before reading, and LotsSent
 * counts the lot sends the simulated city recorded.
 */
#include "tests/transmission/BatchFixture.h"

#include "tests/support/TestSupport.h"

#include <filesystem>

namespace tests {

namespace {

// The fixture's lot with as many RPS as asked (the second one repeated under new numbers).
std::string Tx2WithNotes(int notes)
{
    std::string text = ReadFile(SourceDir() + "tests/data/providers/Abrasf/LoteDoisTomadores.tx2");
    // Searching backwards from the second RPS's id finds the INCLUIRRPS that opens its block; the
    // block ends at the newline after the next SALVARRPS.
    const size_t second = text.rfind("INCLUIRRPS", text.find("IdRps=R102"));
    const size_t end = text.find('\n', text.find("SALVARRPS", second)) + 1;
    const std::string block = text.substr(second, end - second);
    std::string extra;
    // The file already holds two RPS, so copies start at 3: notes=3 adds one copy numbered 103,
    // and notes of 2 or less add none.
    for (int n = 3; n <= notes; ++n) {
        std::string copy = block;
        const std::string number = std::to_string(100 + n);
        // Only the first occurrence is renamed; 4 and 13 are the lengths of "R102" and
        // "NumeroRps=102".
        copy.replace(copy.find("R102"), 4, "R" + number);
        copy.replace(copy.find("NumeroRps=102"), 13, "NumeroRps=" + number);
        extra += copy;
    }
    // The copies go right after the second block, before the rest of the lot.
    text.insert(end, extra);
    // A ";" in the city's own text, which the stored XML must keep.
    for (size_t at = text.find("sistemas & suporte"); at != std::string::npos; at = text.find("sistemas & suporte")) {
        text.replace(at, 18, "sistemas; suporte & manutencao");
    }
    // For example, notes=3 gives QuantidadeRps=3, while notes=1 still declares the file's own 2.
    text.replace(text.find("QuantidadeRps=2"), 15, "QuantidadeRps=" + std::to_string(std::max(notes, 2)));
    return text;
}

} // namespace

std::string MakeProgramFolder()
{
    const std::string root = TempDir() + "programa/";
    std::filesystem::create_directories(root);
    std::filesystem::copy(SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // The print driver lies beside the program, as installed.
    std::filesystem::remove(root + "Grafivo.so");
    std::filesystem::create_symlink(ProgramDir() + "Grafivo.so", root + "Grafivo.so");
    return root;
}

BatchFixture::BatchFixture(int ambiente, int notes)
    : City(SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/")
{
    City.Install(Sim, "/nfse");
    Sim.Start();
    Root = MakeProgramFolder();
    Certificate = MakeTestCertificate(TempDir(), "empresa");
    WriteFile(Root + "nfseConfig.ini",
              "[NFSE]\nCIDADE=PIRACICABA\nAmbiente=" + std::to_string(ambiente) +
                  "\nTipoCertificado=FILE\nCaminhoCertificado=" + Certificate.PfxFile +
                  "\nSenhaCertificado=" + Certificate.Password +
                  "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                  "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                  "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                  "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                  "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                  "DiretorioLogErro=\\NFSe\\Engine\\Log\\\n"
                  "ValidarEsquema=1\n");
    WriteFile(Root + "nfseLocais.ini", "[PIRACICABA]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n");
    const std::string servers = "[PIRACICABA]\nNFSe=" + Sim.BaseUrl() + "/nfse\n";
    // Ambiente 1 writes the production servers file; any other value writes the homologation one.
    WriteFile(Root + (ambiente == 1 ? "nfseServidoresProd.ini" : "nfseServidoresHom.ini"), servers);
    std::filesystem::create_directories(Root + "NFSe/Engine/PadraoTx2");
    WriteFile(Root + "NFSe/Engine/PadraoTx2/Lote12.tx2", Tx2WithNotes(notes));

    DatabasePath = CopySchemaDatabase();
    WriteFile(Root + "connection.ini", "[CONNECTION]\nDATABASENAME=" + DatabasePath + "\n");
    Db = std::make_unique<DatabaseSession>(DatabasePath);
    // Lot '12' matches the Lote12.tx2 file written above.
    Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE) values (?, '12')", {framework::SqlValue::Integer(kIdRps)});
    Db->Commit();
}

std::string BatchFixture::Row(const std::string& column)
{
    Db->Commit();
    return Db->Value("select " + column + " from NFSE_RPS where ID = ?", {framework::SqlValue::Integer(kIdRps)});
}

std::vector<std::string> BatchFixture::LogTexts()
{
    Db->Commit();
    std::vector<std::string> texts;
    for (const auto& row : Db->Rows("select LOG from USUARIO_LOG where FORMNAME = 'frmGerenciadorRPS' order by ID")) {
        texts.push_back(row.at(0));
    }
    return texts;
}

int BatchFixture::LotsSent() const
{
    int lots = 0;
    for (const std::string& document : City.Documents()) {
        // A document counts as one lot when it contains the EnviarLoteRpsEnvio element, so other
        // requests are ignored.
        lots += document.find("EnviarLoteRpsEnvio") != std::string::npos ? 1 : 0;
    }
    return lots;
}

} // namespace tests
