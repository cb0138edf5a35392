/*
 * Helpers shared by the ABRASF provider tests. They hold two expected operation name lists, build
 * TX2 input from a two-RPS fixture with chosen key values, and cut text between markers. They also
 * prepare a program folder copied from the source data with an nfseConfig.ini written into it.
 * ProgramFolder creates that folder itself, while WriteEngineConfig takes a root made by
 * InstalledProgramFolder. LogFileCount and PointerFiles then inspect what a run left inside it.
 */
#include "tests/providers/AbrasfTestSupport.h"

#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>

namespace tests {

const std::vector<std::string> kAbrasf100Operations = {"GerarXMLPorTX2",
                                                       "CorrigirXml",
                                                       "AssinarXML",
                                                       "EnviarLoteRPS",
                                                       "ConsultarSituacaoLoteRPS",
                                                       "ConsultarLoteRPS",
                                                       "ConsultarNFSe",
                                                       "ConsultarNFSePorRPS",
                                                       "CancelarNFSe",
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

// Compared with the list above, this one lacks AssinarXML, ConsultarSituacaoLoteRPS and
// ConsultarNFSe, and adds ConsultarNFSeServicoPrestado and ConsultarNfseServicoTomado.
const std::vector<std::string> kAbrasf22Operations = {"GerarXMLPorTX2",
                                                      "CorrigirXml",
                                                      "EnviarLoteRPS",
                                                      "ConsultarLoteRPS",
                                                      "ConsultarNFSeServicoPrestado",
                                                      "ConsultarNFSePorRPS",
                                                      "ConsultarNfseServicoTomado",
                                                      "CancelarNFSe",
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

// Reads the fixture and sets each given key on every line where it appears. The result is written
// under TempDir with the given name, and the path is returned.
std::string Tx2With(const std::vector<std::pair<std::string, std::string>>& values, const std::string& name,
                    bool oneRps)
{
    std::string text = tests::ReadFile(tests::SourceDir() + "tests/data/providers/Abrasf/LoteDoisTomadores.tx2");
    if (oneRps) {
        // The text is cut just before the INCLUIRRPS that follows the first SALVARRPS, keeping one
        // RPS. If either marker is missing, find yields npos and substr keeps the whole text.
        text = text.substr(0, text.find("INCLUIRRPS", text.find("SALVARRPS")));
    }
    for (const auto& [key, value] : values) {
        // Matching on a leading LF takes the key only at a line start, so "Valor=" does not hit
        // "OutroValor="; a key on the file's very first line is never matched.
        const std::string line = "\n" + key + "=";
        if (text.find(line) == std::string::npos) {
            // A key the program does not write: every RPS gets it.
            text = platform::ReplaceAll(text, "\nSALVARRPS", line + value + "\nSALVARRPS");
        }
        // Each pass replaces what lies between "=" and the next LF, and the search resumes past
        // the key so every RPS's copy is set. When no LF follows, end is npos and the count runs
        // to the end of the text.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
            const size_t end = text.find('\n', at + line.size());
            text.replace(at + line.size(), end - at - line.size(), value);
        }
    }
    const std::string file = tests::TempDir() + name;
    tests::WriteFile(file, text);
    return file;
}

// Returns the text after the first open marker up to the next close after it, or the rest of the
// text if close is absent, or empty if open is absent. For example, Between("<a>1</a>", "<a>",
// "</a>") gives "1".
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end == std::string::npos ? std::string::npos : end - start - open.size());
}

std::string InstalledProgramFolder()
{
    // Every call reuses the same folder. Copying with overwrite_existing refreshes the copied
    // files but keeps any extra file an earlier run left there.
    const std::string root = TempDir() + "programa/";
    std::filesystem::create_directories(root);
    std::filesystem::copy(SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return root;
}

// Ambiente is written as 1 for production and 2 otherwise, and the certificate's PFX path and
// password go in as given. Folders are given as backslash-separated paths.
void WriteEngineConfig(const std::string& root, const std::string& city, bool production,
                       const TestCertificate& certificate)
{
    WriteFile(root + "nfseConfig.ini",
              "[NFSE]\nCIDADE=" + city + "\nAmbiente=" + std::string(production ? "1" : "2") +
                  "\nCaminhoCertificado=" + certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password +
                  "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                  "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                  "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                  "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                  "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                  "DiretorioLogErro=\\NFSe\\Engine\\DiretorioLogErro\\\n"
                  "ValidarEsquema=1\nRemoverAcentos=1\n");
}

// Counts regular files at any depth under NFSe/Engine/Log, giving 0 before the folder exists.
size_t LogFileCount(const std::string& root)
{
    const std::string folder = root + "NFSe/Engine/Log";
    if (!platform::DirectoryExists(folder)) {
        return 0;
    }
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

// Returns the file names, not paths, of the folder's direct entries, skipping names that start
// with a dot. The names are sorted so a test can compare them with a fixed list, and a missing
// folder gives an empty list.
std::vector<std::string> PointerFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.path().filename().string().starts_with('.')) {
                names.push_back(entry.path().filename().string());
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Unlike WriteEngineConfig, this always writes Ambiente=1 and adds no certificate, CNPJ or
// error-log folder. The settings are inserted verbatim, so each one must end with its own line
// break.
std::string ProgramFolder(const std::string& city, const std::string& settings)
{
    const std::string root = InstalledProgramFolder();
    WriteFile(root + "nfseConfig.ini",
              "[NFSE]\nCIDADE=" + city + "\nAmbiente=1\n" + settings +
                  "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                  "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                  "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                  "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n");
    return root;
}

} // namespace tests
