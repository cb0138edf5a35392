/*
 * Each call opens a fresh IniFile on the store's file in UTF-8 after CheckedFile has tested the
 * file and its folder. Nothing is cached between calls, and every write reaches the disk before it
 * returns. Key paths pass through NormalKey to become section names, and writes rewrite the file
 * with mode 0600 through UpdateFile.
 */
#include "platform/KeyStore.h"

#include "platform/IniFile.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"

namespace platform {
namespace {

// "\Software\Brevant\Servers\" and "software\brevant\servers" are the same key.
std::string NormalKey(std::string_view keyPath)
{
    size_t start = 0;
    size_t end = keyPath.size();
    while (start < end && (keyPath[start] == '\\' || keyPath[start] == '/')) {
        ++start;
    }
    // The two loops share their bounds, so a path made only of separators, such as "\/", gives an
    // empty key, and "/Software/Brevant/" becomes "Software\Brevant". Case is kept because the
    // IniFile section lookup ignores it.
    while (end > start && (keyPath[end - 1] == '\\' || keyPath[end - 1] == '/')) {
        --end;
    }
    std::string key(keyPath.substr(start, end - start));
    for (char& c : key) {
        if (c == '/') {
            c = '\\';
        }
    }
    return key;
}

} // namespace

std::string KeyStore::DefaultFileName()
{
    // The last argument names the store in the error thrown when neither variable gives an
    // absolute folder.
    const std::string folder = UserBaseFolder("XDG_CONFIG_HOME", ".config", "as configurações do usuário");
    return JoinPath(JoinPath(folder, "Brevant"), "registry.ini");
}

KeyStore::KeyStore(std::string fileName)
    : m_fileName(std::move(fileName))
{ }

const std::string& KeyStore::CheckedFile() const
{
    // A missing folder or file passes both checks, so reads on a store that was never written give
    // the defaults of an empty file.
    CheckPrivateFolder(ExtractFilePath(m_fileName));
    CheckPrivateFile(m_fileName);
    return m_fileName;
}

bool KeyStore::KeyExists(std::string_view keyPath) const
{
    return IniFile(CheckedFile(), IniFile::Encoding::Utf8).SectionExists(NormalKey(keyPath));
}

bool KeyStore::ValueExists(std::string_view keyPath, std::string_view name) const
{
    return IniFile(CheckedFile(), IniFile::Encoding::Utf8).ValueExists(NormalKey(keyPath), name);
}

std::string KeyStore::ReadString(std::string_view keyPath, std::string_view name, std::string_view defaultValue) const
{
    return IniFile(CheckedFile(), IniFile::Encoding::Utf8).ReadString(NormalKey(keyPath), name, defaultValue);
}

long long KeyStore::ReadInteger(std::string_view keyPath, std::string_view name, long long defaultValue) const
{
    return IniFile(CheckedFile(), IniFile::Encoding::Utf8).ReadInteger(NormalKey(keyPath), name, defaultValue);
}

void KeyStore::WriteString(std::string_view keyPath, std::string_view name, std::string_view value)
{
    // The folder is created, or closed to others, first, because CheckedFile only inspects it.
    EnsurePrivateFolder(ExtractFilePath(m_fileName));
    IniFile ini(CheckedFile(), IniFile::Encoding::Utf8);
    ini.WriteString(NormalKey(keyPath), name, value);
    ini.UpdateFile(kPrivateFileMode);
}

void KeyStore::WriteInteger(std::string_view keyPath, std::string_view name, long long value)
{
    WriteString(keyPath, name, std::to_string(value));
}

void KeyStore::DeleteValue(std::string_view keyPath, std::string_view name)
{
    IniFile ini(CheckedFile(), IniFile::Encoding::Utf8);
    ini.DeleteKey(NormalKey(keyPath), name);
    ini.UpdateFile(kPrivateFileMode);
}

} // namespace platform
