/*
 * Maps a display name and state to the engine's record for that city. Cities in the built-in table
 * are confirmed by finding their IBGE code in nfseLocais.ini; any other city is resolved from the
 * installation data. The record then takes its collection, and for table cities its layout kind,
 * from the city's section. It also gets its test-server flag from nfseServidoresHom.ini or the
 * municipality table, and notes whether a synchronous mapping file exists. Files are looked up
 * under the given folder, or the program folder when none is given.
 */
#include "engine/config/CityLookup.h"

#include "engine/config/InstalledCities.h"
#include "engine/config/Municipalities.h"
#include "platform/Cp1252.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <fstream>
#include <sstream>

namespace engine {
namespace {

// Returns the file as lines with any trailing CR removed, and finds the file even when its name
// differs in case. Text that is not valid UTF-8 goes through the lossy Windows-1252 conversion. A
// file that cannot be opened yields no lines.
std::vector<std::string> ReadLines(const std::string& fileName)
{
    std::ifstream in(platform::FindFileIgnoringCase(fileName), std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (!platform::IsValidUtf8(text)) {
        text = platform::Cp1252ToUtf8Lossy(text);
    }
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

const std::vector<TCidadeEngine>& CidadesEngine()
{
    // Each row holds the display name, state, key, engine name (left empty here and filled by the
    // lookup), IBGE code and layout kind.
    static const std::vector<TCidadeEngine> kCities {
        {"São Paulo", "SP", "SAOPAULO", "", "3550308", 3},
        {"Belo Horizonte", "MG", "BELOHORIZONTE", "", "3106200", 1},
        {"São Bernardo do Campo", "SP", "SAOBERNARDODOCAMPO", "", "3548708", 1},
        {"Botucatu", "SP", "BOTUCATU", "", "3507506", 5},
        {"Americana", "SP", "AMERICANA", "", "3501608", 3},
        {"Santo André", "SP", "SANTOANDRE", "", "3547809", 1},
        {"Imperatriz", "MA", "IMPERATRIZ", "", "2105302", 1},
        {"Rio de Janeiro", "RJ", "RIODEJANEIRO", "", "3304557", 1},
        {"Piracicaba", "SP", "PIRACICABA", "", "3538709", 1},
        {"Sorocaba", "SP", "SOROCABA", "", "3552205", 2},
    };
    return kCities;
}

TCidadeEngine LocalizarCidade(std::string_view nome, std::string_view uf, std::string_view programFolder,
                              bool rotaMunicipal)
{
    const std::string folder = programFolder.empty()
        ? platform::ProgramFolder()
        : platform::IncludeTrailingSeparator(platform::NativePath(programFolder));
    // Both the state and the key must match exactly, so a lower-case "sp" finds no row and the
    // lookup falls through to the installed cities.
    const std::string key = platform::CityKey(nome);
    const TCidadeEngine* candidate = nullptr;
    for (const TCidadeEngine& row : CidadesEngine()) {
        if (row.UF == uf && row.Chave == key) {
            candidate = &row;
            break;
        }
    }
    TCidadeEngine result;
    if (candidate == nullptr) {
        result = LocalizarCidadeInstalada(nome, uf, folder);
    } else {
        // The IBGE code is searched anywhere in the line, key or value. The engine name is the
        // text before the first '=', or the whole line when the line has none.
        for (const std::string& line : ReadLines(folder + "nfseLocais.ini")) {
            if (line.find(candidate->CodigoIBGE) != std::string::npos) {
                result = *candidate;
                result.CidadeEngine = line.substr(0, line.find('='));
                // The engine's layouts of these two cities read their batch as UTF-8.
                result.Utf8 = result.CodigoIBGE == "3304557" || result.CodigoIBGE == "3501608";
                break;
            }
        }
    }
    // Both branches leave CidadeEngine empty when they find nothing, and that is what this tests.
    if (result.CidadeEngine.empty()) {
        return {};
    }
    const platform::IniFile locais(platform::FindFileIgnoringCase(folder + "nfseLocais.ini"));
    std::string collection(platform::Trim(locais.ReadString(result.CidadeEngine, "CollectionName", "")));
    const std::string former(platform::Trim(locais.ReadString(result.CidadeEngine, "ColecaoMunicipal", "")));
    // ColecaoMunicipal replaces CollectionName only when the caller asks for the municipal route
    // and the section actually sets it.
    if (!former.empty() && rotaMunicipal) {
        collection = former;
    }
    if (candidate != nullptr) {
        // A city of the table that moved to another provider writes that provider's batch: the
        // kind follows the collection its section names (or, for an issuer who keeps the
        // former provider, ColecaoMunicipal), where the installation gives that one a kind.
        if (const int kind = collection.empty() ? 0 : TipoLayoutDaColecao(collection, folder); kind != 0) {
            result.TipoLayout = kind;
        }
    }
    // Both sides are upper-cased, so "[name]" matches a line of nfseServidoresHom.ini whatever its
    // case.
    const std::string header = "[" + platform::UpperCp1252(result.CidadeEngine) + "]";
    for (const std::string& line : ReadLines(folder + "nfseServidoresHom.ini")) {
        if (platform::UpperCp1252(line).find(header) != std::string::npos) {
            result.ServidorHomologacao = true;
            break;
        }
    }
    if (!result.ServidorHomologacao) {
        // The municipality table's test server counts for the collection it routes the city to:
        // a batch meant as a test must not be moved to production while one is known.
        const std::shared_ptr<const MunicipalityTable> table =
            MunicipalityTable::Load(folder + std::string(kArquivoMunicipios));
        const Municipality* row = table->ByCode(result.CodigoIBGE);
        // A missing row or an empty Homologation entry means no test server. An empty collection
        // accepts the row's collection; otherwise the two names must match, ignoring case.
        result.ServidorHomologacao = row != nullptr && !row->Homologation.empty() &&
            (collection.empty() || platform::EqualsIgnoreCase(collection, row->Collection));
    }
    // Only whether the synchronous mapping file exists under the city's schema folder is recorded.
    result.MappingSincrono = platform::FileExists(platform::FindFileIgnoringCase(
        platform::JoinPath(folder, "NFSe\\Engine\\Esquemas\\" + result.CidadeEngine + "\\MappingEnvioSincrono.txt")));
    return result;
}

} // namespace engine
