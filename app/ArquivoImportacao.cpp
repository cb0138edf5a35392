/*
 * Reads an RPS import file into a case-insensitive map from key to value and line number, and
 * records the first reason the file must be refused instead of throwing for it. Ler reads the
 * file, capped at kTamanhoMaximo, and throws a Portuguese runtime_error for each way that read can
 * fail. DeTexto does all the parsing and can also be called on text already in memory. It strips a
 * UTF-8 BOM, converts text that is not UTF-8 from CP1252, then walks the lines, skipping blanks
 * and comments. Contem, Valor and Linha all go through Find, which folds the asked key the same
 * way stored keys were folded.
 */
#include "app/ArquivoImportacao.h"

#include "platform/Cp1252.h"
#include "platform/ProgramFolder.h"
#include "platform/RegularFile.h"
#include "platform/TextRules.h"

#include <cstring>
#include <stdexcept>

namespace app {
namespace {

bool IsControl(unsigned char c)
{
    // Tab and CR count as control here, so they are refused in keys; the value check in DeTexto
    // lets them through on its own.
    return c < 0x20 || c == 0x7F;
}

// Blanks around a key: what users type, never part of its name.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Builds the "linha N" fragment that every refusal message shares.
std::string NaLinha(int number)
{
    return "linha " + std::to_string(number);
}

} // namespace

ArquivoImportacao ArquivoImportacao::Ler(const std::string& fileName)
{
    using Outcome = platform::BoundedFile::Outcome;
    // Only the Read outcome returns; every other outcome throws a message naming the file.
    platform::BoundedFile file = platform::ReadRegularFile(fileName, kTamanhoMaximo);
    switch (file.Result) {
    case Outcome::Read:
        return DeTexto(file.Bytes);
    case Outcome::Missing:
        throw std::runtime_error("O arquivo " + fileName +
                                 " não existe: confira o caminho passado ao programa e gere o arquivo de novo.");
    case Outcome::Folder:
        throw std::runtime_error(fileName +
                                 " é uma pasta, não um arquivo RPS: passe ao programa o caminho do arquivo.");
    case Outcome::NotRegular:
        throw std::runtime_error(fileName +
                                 " não é um arquivo comum (é um FIFO, um dispositivo ou um socket) e não foi lido: "
                                 "grave o RPS num arquivo de texto e passe o caminho dele.");
    case Outcome::TooLarge:
        throw std::runtime_error("O arquivo " + fileName + " tem " + std::to_string(file.Size) +
                                 " bytes, mais que o limite de 1 MiB (" + std::to_string(kTamanhoMaximo) +
                                 " bytes) de um arquivo RPS, e não foi lido: confira se é mesmo o arquivo do RPS.");
    // Unreadable leaves the switch and reaches the throw below, where file.Error supplies the
    // system's text through strerror; any outcome not listed ends there too.
    case Outcome::Unreadable:
        break;
    }
    throw std::runtime_error("Não foi possível ler o arquivo " + fileName + " (" + std::strerror(file.Error) +
                             "): confira as permissões do arquivo e da pasta.");
}

ArquivoImportacao ArquivoImportacao::DeTexto(std::string_view bytes)
{
    // The BOM is removed before anything else so that it never becomes part of the first key's
    // name.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    // After this line all work is on UTF-8: valid UTF-8 is kept byte for byte, and anything else
    // goes through Cp1252ToUtf8Lossy.
    const std::string text = platform::IsValidUtf8(bytes) ? std::string(bytes) : platform::Cp1252ToUtf8Lossy(bytes);
    ArquivoImportacao arquivo;
    // Only the first reason is kept, so Recusa names the earliest problem; parsing goes on after a
    // refusal and still fills the map.
    const auto refuse = [&arquivo](std::string reason) {
        if (arquivo.m_recusa.empty()) {
            arquivo.m_recusa = std::move(reason);
        }
    };
    int section = 0; // the line of a "[section]" met, 0 while none
    std::string sectionName;
    // Counts every physical line, skipped ones included, so Linha gives the line an editor shows.
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without LF makes both next and end text.size(), which ends the loop after
        // it: for "a=1\nb=2", the first pass gives end 3 and next 4, and the second gives end and
        // next 7.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        end = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + start, end - start);
        start = next;
        ++number;
        // Only a CR right before the LF is dropped; a CR anywhere else stays in the value.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';') {
            continue;
        }
        // Only the first section line is remembered, and it refuses nothing by itself; the refusal
        // comes only when a key line follows it.
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            if (section == 0) {
                section = number;
                sectionName = trimmed;
            }
            continue;
        }
        // The '=' is searched in the untrimmed line, and the value is cut after it without
        // trimming, so blanks inside the value are kept. A non-empty line with no '=' is skipped
        // without a refusal.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = TrimBlanks(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        if (section != 0) {
            // What follows a section line belongs to another section: read as this RPS it would
            // be dropped without a word.
            refuse("A " + NaLinha(section) + " abre a seção " + sectionName + " e a " + NaLinha(number) +
                   " traz uma chave depois dela, que seria ignorada: o arquivo RPS não tem seções; remova a linha " +
                   sectionName + ".");
            continue;
        }
        // For example "=5" or "  =5".
        if (key.empty()) {
            refuse("A " + NaLinha(number) + " tem um valor sem chave antes do \"=\": corrija ou remova a linha.");
            continue;
        }
        bool controlInKey = false;
        for (const char c : key) {
            controlInKey = controlInKey || IsControl(static_cast<unsigned char>(c));
        }
        if (controlInKey) {
            refuse("A chave da " + NaLinha(number) +
                   " tem um caractere de controle (um byte nulo, por exemplo): corrija a linha e gere o arquivo de "
                   "novo.");
            continue;
        }
        bool controlInValue = false;
        for (const char c : value) {
            // Unlike a key, a value may hold tab and CR. This refusal does not skip the line, so
            // the value is still stored.
            controlInValue = controlInValue || (IsControl(static_cast<unsigned char>(c)) && c != '\t' && c != '\r');
        }
        if (controlInValue) {
            refuse("O valor de " + std::string(key) + " na " + NaLinha(number) +
                   " tem um caractere de controle (um byte nulo, por exemplo): corrija a linha e gere o arquivo de "
                   "novo.");
        }
        // A single try_emplace both tests and inserts. The real value is set only when the key is
        // new, so the first occurrence wins. A repeat with the very same value is accepted
        // silently. The comparison is exact, so "1" and "1 " differ and refuse.
        const auto [found, inserted] = arquivo.m_items.try_emplace(platform::FoldCase(key), Item {});
        if (inserted) {
            found->second = Item {std::string(value), number};
        } else if (found->second.Value != value) {
            refuse("A chave " + std::string(key) + " aparece na " + NaLinha(found->second.Line) + " e na " +
                   NaLinha(number) + " com valores diferentes: deixe uma só.");
        }
    }
    return arquivo;
}

const ArquivoImportacao::Item* ArquivoImportacao::Find(std::string_view key) const
{
    // The asked key is trimmed and folded as stored keys were, so " rps_numero " finds a key
    // written as "RPS_NUMERO".
    const auto found = m_items.find(platform::FoldCase(TrimBlanks(key)));
    return found == m_items.end() ? nullptr : &found->second;
}

bool ArquivoImportacao::Contem(std::string_view key) const
{
    return Find(key) != nullptr;
}

std::string ArquivoImportacao::Valor(std::string_view key) const
{
    const Item* item = Find(key);
    // An absent key and a key written with an empty value both give ""; Contem tells them apart.
    return item ? item->Value : std::string();
}

int ArquivoImportacao::Linha(std::string_view key) const
{
    const Item* item = Find(key);
    return item ? item->Line : 0;
}

} // namespace app
