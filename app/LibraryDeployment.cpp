/*
 * Reads two ELF notes out of a library image held in memory and decides whether the embedded copy
 * must be written to disk. FindNoteInImage walks the 64-bit section header table and hands each
 * SHT_NOTE section to FindNote. ReadLibraryVersion keeps the text of the program's own note, and
 * ReadBuildId turns the GNU build-id note into hex. DeployLibrary keeps the file on disk only when
 * its bytes equal the embedded ones; otherwise it writes them atomically.
 */
#include "app/LibraryDeployment.h"

#include "platform/AtomicFile.h"
#include "platform/Format.h"

#include <elf.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace app {
namespace {

constexpr std::string_view kNoteName = "Notavia";
constexpr uint32_t kNoteType = 1;
constexpr std::string_view kBuildIdName = "GNU";
constexpr uint32_t kBuildIdType = NT_GNU_BUILD_ID;

template <typename T>
bool ReadAt(std::span<const unsigned char> image, uint64_t offset, T& out)
{
    // Checks offset before subtracting, so the unsigned subtraction cannot wrap around for an
    // offset past the end.
    if (offset > image.size() || image.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

uint64_t Align4(uint64_t value)
{
    // Note name and descriptor fields are padded to four bytes. For example, 5 rounds to 8, 8
    // stays 8, and 0 stays 0.
    return (value + 3) & ~uint64_t {3};
}

// The descriptor of the first note of that name and type in the section, as raw bytes.
std::optional<std::string> FindNote(std::span<const unsigned char> image, uint64_t offset, uint64_t size,
                                    std::string_view wantedName, uint32_t wantedType)
{
    // Refuses a section that extends past the image. Together with the `next > end` check, this
    // keeps every name and descriptor read inside the buffer.
    if (offset > image.size() || image.size() - offset < size) {
        return std::nullopt;
    }
    uint64_t pos = offset;
    const uint64_t end = offset + size;
    while (pos + sizeof(Elf64_Nhdr) <= end) {
        Elf64_Nhdr header {};
        ReadAt(image, pos, header);
        const uint64_t nameAt = pos + sizeof header;
        const uint64_t descAt = nameAt + Align4(header.n_namesz);
        const uint64_t next = descAt + Align4(header.n_descsz);
        if (next > end) {
            return std::nullopt;
        }
        const std::string_view name(reinterpret_cast<const char*>(image.data() + nameAt),
                                    header.n_namesz > 0 ? header.n_namesz - 1 : 0);
        // A matching note with an empty descriptor is passed over, and the search goes on to later
        // notes.
        if (header.n_type == wantedType && name == wantedName && header.n_descsz > 0) {
            return std::string(reinterpret_cast<const char*>(image.data() + descAt), header.n_descsz);
        }
        pos = next;
    }
    return std::nullopt;
}

int VersionPart(std::string_view part)
{
    int value = 0;
    auto result = std::from_chars(part.data(), part.data() + part.size(), value);
    return result.ec == std::errc() && result.ptr == part.data() + part.size() ? value : 0;
}

std::optional<std::string> FindNoteInImage(std::span<const unsigned char> image, std::string_view name, uint32_t type)
{
    Elf64_Ehdr header {};
    // Only 64-bit ELF images whose section header entries have the expected size are parsed.
    // Anything else counts as having no note.
    if (!ReadAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        return std::nullopt;
    }
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section {};
        // A section header lying outside the image ends the search with nothing found, even if a
        // note was expected.
        if (!ReadAt(image, header.e_shoff + uint64_t {i} * sizeof section, section)) {
            return std::nullopt;
        }
        if (section.sh_type == SHT_NOTE) {
            if (auto note = FindNote(image, section.sh_offset, section.sh_size, name, type)) {
                return note;
            }
        }
    }
    return std::nullopt;
}

// Whether the file holds exactly these bytes; read in pieces, since the library is large and
// is checked at every start.
bool FileHolds(const std::string& fileName, std::span<const unsigned char> bytes)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return false;
    }
    // Reads in 1 MiB pieces. A file longer than `bytes` fails when a piece exceeds what remains to
    // compare.
    std::vector<char> piece(1 << 20);
    size_t at = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got > bytes.size() - at || std::memcmp(piece.data(), bytes.data() + at, got) != 0) {
            return false;
        }
        at += got;
    }
    // A short file ends the loop with `at` below bytes.size(), so it is not reported as equal.
    return !in.bad() && at == bytes.size();
}

} // namespace

std::optional<std::string> ReadLibraryVersion(std::span<const unsigned char> image)
{
    std::optional<std::string> note = FindNoteInImage(image, kNoteName, kNoteType);
    if (note) {
        // Cuts the descriptor at its first NUL, dropping the terminator and any padding from the
        // version text.
        note->resize(strnlen(note->c_str(), note->size()));
    }
    return note;
}

std::optional<std::string> ReadBuildId(std::span<const unsigned char> image)
{
    const std::optional<std::string> note = FindNoteInImage(image, kBuildIdName, kBuildIdType);
    if (!note) {
        return std::nullopt;
    }
    std::string hex;
    for (const char byte : *note) {
        // Two lowercase hex digits per byte, so a 20-byte id gives 40 characters.
        hex += platform::Format("%02x", static_cast<unsigned char>(byte));
    }
    return hex;
}

std::string LibraryIdentity(std::span<const unsigned char> image)
{
    const std::string version = ReadLibraryVersion(image).value_or("sem versão");
    const std::optional<std::string> buildId = ReadBuildId(image);
    // Shows the first 12 hex characters of the build id, which are its first six bytes. A library
    // without a version note shows "sem versão".
    return buildId ? version + " (compilação " + buildId->substr(0, 12) + ")" : version;
}

std::optional<std::string> ReadLibraryVersion(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Reads the whole file into memory before parsing.
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadLibraryVersion(std::span<const unsigned char>(image));
}

std::string VersionKey(std::string_view version)
{
    std::array<int, 4> parts {};
    size_t start = 0;
    // At most four parts are read. In "1.2.3.4.5" the fifth part is ignored, and "2" alone gives
    // "0002.0000.0000.0000".
    for (size_t i = 0; i < parts.size() && start <= version.size(); ++i) {
        const size_t dot = version.find('.', start);
        parts[i] =
            VersionPart(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return platform::Format("%4.4d.%4.4d.%4.4d.%4.4d", parts[0], parts[1], parts[2], parts[3]);
}

DeployResult DeployLibrary(const std::string& targetPath, std::span<const unsigned char> embedded)
{
    struct stat info
    { };
    const bool exists = stat(targetPath.c_str(), &info) == 0;
    // A program that carries no library has nothing to put in place of the one it finds.
    if (exists &&
        (embedded.empty() ||
         (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == embedded.size() &&
          FileHolds(targetPath, embedded)))) {
        return DeployResult::Kept;
    }
    if (embedded.empty()) {
        // Reached only when nothing is embedded and no file exists at targetPath.
        throw std::runtime_error("Este programa não contém a biblioteca de transmissão.");
    }
    platform::WriteFileAtomically(
        targetPath, std::string_view(reinterpret_cast<const char*>(embedded.data()), embedded.size()), 0755);
    return exists ? DeployResult::Replaced : DeployResult::Written;
}

} // namespace app
