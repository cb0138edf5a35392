/*
 * Helpers for the engine: resolving paths against a base folder, reading and writing text files,
 * storing PINs behind a base64 marker, and validating XML against XSD files in a folder.
 * ValidateXml finds a schema with FindSchemaFor and passes it to ValidateXmlWithSchema. Both
 * report failure through m_lastError and schema errors through m_messages, which the calls clear
 * at their start, so each result must be read before the next call.
 */
#include "engine/xml/GovX16Utility.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/AtomicFile.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace engine {
namespace {

// Prefix that tells an encoded PIN apart from one stored as plain text.
constexpr std::string_view kPinMarker = "b64:";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with '=' padding, where each 3 input bytes become 4 characters. For example, 4
// bytes give 4 characters, then 2 more and "==" for the last byte.
std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    size_t i = 0;
    while (i + 2 < bytes.size()) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];
        out += kBase64[n & 63];
        i += 3;
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects 6 bits per character and emits a byte whenever 8 or more are buffered. It stops at the
// first '=', and any character outside the alphabet, whitespace included, makes it fail.
bool Base64Decode(std::string_view text, std::string& out)
{
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        const size_t value = kBase64.find(c);
        if (value == std::string_view::npos) {
            return false;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

} // namespace

GovX16Utility::GovX16Utility(std::string_view baseFolder)
{
    SetBaseFolder(baseFolder);
}

void GovX16Utility::SetBaseFolder(std::string_view folder)
{
    // An empty folder means the program's own folder; any other is made native and given a
    // trailing separator.
    m_baseFolder =
        folder.empty() ? platform::ProgramFolder() : platform::IncludeTrailingSeparator(platform::NativePath(folder));
}

std::string GovX16Utility::ExpandPath(std::string_view path) const
{
    return ResolvePath(path, m_baseFolder);
}

std::string GovX16Utility::ReadTextFile(std::string_view fileName) const
{
    // The file name is matched ignoring case.
    const std::string path = platform::FindFileIgnoringCase(platform::NativePath(fileName));
    platform::FileBytes file = platform::ReadWholeFile(path);
    // A folder opens but cannot be read: asked about only then, not for every template read.
    if (!file.Opened || (!file.Complete && platform::DirectoryExists(path))) {
        throw EmvlNFSeFileNotFoundException(platform::Format("Arquivo não encontrado: \"%s\"", fileName));
    }
    std::string bytes = std::move(file.Bytes);
    // A UTF-8 byte order mark is stripped. Text that is not valid UTF-8 is then converted as
    // Windows-1252.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    }
    if (platform::IsValidUtf8(bytes)) {
        return bytes;
    }
    return platform::Cp1252ToUtf8Lossy(bytes);
}

void GovX16Utility::WriteTextFile(std::string_view fileName, std::string_view text, bool privateFile) const
{
    const std::string path = platform::NativePath(fileName);
    // The mode applies only when the file is created, and the process umask still narrows it.
    const mode_t mode = privateFile ? 0600 : 0644;
    // Never through a link: a log can hold credentials, and a link would send them elsewhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw EmvlException(
            platform::Format("Não foi possível gravar o arquivo %s: %s", path, platform::WriteErrorText(errno)));
    }
    // A file that already existed keeps its old mode through open(); a log must not.
    bool ok = !privateFile || ::fchmod(fd, 0600) == 0;
    size_t written = 0;
    // write may store fewer bytes than asked, so it loops; EINTR retries, and a zero or negative
    // result ends the loop as a failure.
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    // errno is saved before close() can overwrite it; a failed close also counts as a failed
    // write.
    const int error = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        // A cut log would later be read as the whole request or answer.
        ::unlink(path.c_str());
        throw EmvlException(
            platform::Format("Não foi possível gravar o arquivo %s: %s", path, platform::WriteErrorText(error)));
    }
}

std::string GovX16Utility::EncodePin(std::string_view pin) const
{
    // An empty PIN stays empty, with no marker.
    if (pin.empty()) {
        return {};
    }
    return std::string(kPinMarker) + Base64Encode(pin);
}

std::string GovX16Utility::DecodePin(std::string_view stored) const
{
    // A value without the marker, or whose tail is not valid base64, is returned as stored.
    if (!stored.starts_with(kPinMarker)) {
        return std::string(stored);
    }
    std::string pin;
    if (!Base64Decode(stored.substr(kPinMarker.size()), pin)) {
        return std::string(stored);
    }
    return pin;
}

// Returns the first .xsd file, in sorted path order, that declares a top-level element named as
// the root's local name and whose targetNamespace equals the root's namespace. If none matches, it
// returns an empty string and sets m_lastError.
std::string GovX16Utility::FindSchemaFor(std::string_view xml, std::string_view schemaFolder)
{
    m_lastError.clear();
    TmvlXPath doc;
    std::string reason;
    if (!doc.TryLoadXML(xml, &reason)) {
        m_lastError = "XML de envio não é um XML válido: " + reason;
        return {};
    }
    const std::string rootName = doc.DocumentElement().LocalName();
    const std::string rootNamespace = doc.DocumentElement().NamespaceURI();
    const std::string folder = ExpandPath(schemaFolder);
    std::vector<std::string> files;
    std::error_code ignored;
    // A missing or unreadable folder yields no files instead of throwing, and the search ends with
    // the no-schema message.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.is_regular_file(ignored) && platform::EqualsIgnoreCase(entry.path().extension().string(), ".xsd")) {
            files.push_back(entry.path().string());
        }
    }
    // Sorting makes the choice repeatable when several files match.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        TmvlXPath schema;
        try {
            schema.LoadFromFile(file);
        } catch (const EmvlException&) {
            // A file that fails to load is skipped, not reported.
            continue;
        }
        const std::string targetNamespace = schema.Evaluate("string(/*[local-name()='schema']/@targetNamespace)");
        // XPathLiteral quotes the root name so it can stand inside the XPath expression.
        const bool declares = schema.SelectNode(
            "/*[local-name()='schema']/*[local-name()='element'][@name=" + XPathLiteral(rootName) + "]");
        if (declares && targetNamespace == rootNamespace) {
            return file;
        }
    }
    m_lastError = platform::Format("Nenhum esquema da pasta %s declara o elemento %s", folder, rootName);
    return {};
}

bool GovX16Utility::ValidateXml(std::string_view xml, std::string_view schemaFolder)
{
    m_messages.clear();
    const std::string file = FindSchemaFor(xml, schemaFolder);
    if (file.empty()) {
        return false;
    }
    return ValidateXmlWithSchema(xml, file);
}

bool GovX16Utility::ValidateXmlWithSchema(std::string_view xml, std::string_view schemaFile)
{
    m_messages.clear();
    m_lastError.clear();
    try {
        TmvlSchemaValidator validator;
        std::string reason;
        if (!validator.TryLoadXML(xml, &reason)) {
            m_lastError = "XML de envio não é um XML válido: " + reason;
            return false;
        }
        const std::string file = ExpandPath(schemaFile);
        validator.SetSchemaFolder(platform::ExtractFilePath(file));
        // The schema is registered under the namespace of the document's root element.
        validator.AddSchema(validator.DocumentElement().NamespaceURI(), file);
        if (validator.Validate()) {
            return true;
        }
        // The full list is kept in m_messages, and only the first message goes into m_lastError.
        m_messages = validator.ErrorsAsList();
        m_lastError = "O arquivo contém 1 ou mais erros na validação de esquema:\r\n" + m_messages.front();
    } catch (const EmvlException& error) {
        // Load and validation exceptions become m_lastError, and the call returns false.
        m_lastError = error.what();
    }
    return false;
}

} // namespace engine
