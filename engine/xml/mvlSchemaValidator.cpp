/*
 * Validates the document loaded into a TmvlSchemaValidator against its added schemas with libxml2,
 * collecting every error through a callback rather than stopping at the first. Each distinct list
 * of namespace/file pairs is compiled once and kept in a process-wide stamped cache. The stamp is
 * the state of every .xsd file in the schemas' folders, so changing any of them compiles the set
 * again. SetSchemaFolder must come before AddSchema for relative names to resolve inside it, and
 * each Validate call starts from an empty error list.
 */
#include "engine/xml/mvlSchemaValidator.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/StampedCache.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Warnings are dropped, and each error becomes one entry with its line and trimmed message, so
// Validate sees the full list. A failed allocation is swallowed instead of leaving this noexcept
// callback.
void CollectValidationError(void* data, xmlErrorPtr error) noexcept
{
    try {
        auto* errors = static_cast<std::vector<TmvlSchemaValidator::Error>*>(data);
        if (error == nullptr || error->level == XML_ERR_WARNING) {
            return;
        }
        std::string reason = error->message ? std::string(platform::Trim(error->message)) : std::string();
        errors->push_back({error->line, std::move(reason)});
    } catch (...) {
    }
}

// Keeps only the first non-warning error of the schema parse. The file and line are added when
// libxml2 names a file, e.g. "reason (a.xsd, linha 12)".
void CollectSchemaError(void* data, xmlErrorPtr error) noexcept
{
    try {
        auto* text = static_cast<std::string*>(data);
        if (error == nullptr || error->level == XML_ERR_WARNING || !text->empty()) {
            return;
        }
        std::string reason = error->message ? std::string(platform::Trim(error->message)) : std::string();
        *text = error->file ? platform::Format("%s (%s, linha %d)", reason, error->file, error->line) : reason;
    } catch (...) {
    }
}

void IgnoreGenericError(void*, const char*, ...) noexcept { }

// A C library calls these: an exception leaving it would unwind through C frames.
static_assert(noexcept(CollectValidationError(nullptr, nullptr)) && noexcept(
    CollectSchemaError(nullptr, nullptr)) && noexcept(IgnoreGenericError(nullptr, "")));

// Turns a native path into a URI so it can stand in the schemaLocation attribute of the import
// wrapper.
std::string FileUrl(const std::string& path)
{
    engine::XmlCharPtr uri(xmlPathToURI(engine::ToXmlChar(path)));
    return engine::ToString(uri.get());
}

engine::SchemaPtr ParseSchema(const std::vector<std::pair<std::string, std::string>>& schemas)
{
    // Every file is checked before libxml2 is involved, so a missing one fails with its own name.
    for (const auto& entry : schemas) {
        if (!platform::FileExists(entry.second)) {
            throw EmvlSchemaValidationException(
                platform::Format("Arquivo de esquema não encontrado: %s", entry.second));
        }
    }
    engine::SchemaParserCtxtPtr parser;
    std::string wrapper;
    // A single schema is parsed straight from its file, and its namespace is not used. Two or more
    // pairs become an in-memory schema with one xs:import per pair.
    if (schemas.size() == 1) {
        parser.reset(xmlSchemaNewParserCtxt(schemas.front().second.c_str()));
    } else {
        // Several namespaces: one schema that imports each of them.
        wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
        for (const auto& [ns, file] : schemas) {
            wrapper += platform::Format("<xs:import namespace=\"%s\" schemaLocation=\"%s\"/>", ns, FileUrl(file));
        }
        wrapper += "</xs:schema>";
        parser.reset(xmlSchemaNewMemParserCtxt(wrapper.data(), static_cast<int>(wrapper.size())));
    }
    if (!parser) {
        throw std::bad_alloc();
    }
    std::string firstError;
    xmlSchemaSetParserStructuredErrors(parser.get(), CollectSchemaError, &firstError);
    // Includes that fail to load would otherwise be reported on stderr as well.
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    engine::SchemaPtr schema(xmlSchemaParse(parser.get()));
    // The generic handler is process-wide, so libxml2's default is restored right after the parse.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (!schema) {
        // The message lists every file comma-separated, e.g. "a.xsd, b.xsd", followed by the first
        // error collected.
        std::string names;
        for (const auto& entry : schemas) {
            names += (names.empty() ? "" : ", ") + entry.second;
        }
        throw EmvlSchemaValidationException(
            platform::Format("Não foi possível carregar o esquema %s: %s", names, firstError));
    }
    return schema;
}

using SchemaList = std::vector<std::pair<std::string, std::string>>;

// What every schema file beside the ones named holds: includes and imports live there, and a
// schema edited or replaced, even within the same clock tick, must not be validated against the
// old compiled set. Stamping a folder of schemas costs a small part of compiling them.
std::string SchemaFolderState(const SchemaList& schemas)
{
    // Each folder is stamped once, in the order first seen.
    std::vector<std::string> folders;
    for (const auto& entry : schemas) {
        const std::string folder = platform::ExtractFilePath(entry.second);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    std::string state;
    for (const std::string& folder : folders) {
        std::vector<std::string> names = platform::FolderEntries(folder);
        // Only names longer than four characters that end in .xsd, in any case, are stamped; every
        // other entry in the folder is ignored.
        std::erase_if(names, [](const std::string& name) {
            return name.size() <= 4 ||
                !platform::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".xsd");
        });
        // Sorting makes the state independent of the listing order, e.g.
        // "/s/a.xsd=…\n/s/b.XSD=…\n" however the folder lists them.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            state += folder + name + '=' + platform::FileStamp(folder + name) + '\n';
        }
    }
    return state;
}

// Compiling a schema set costs far more than validating a lot against it, and a batch
// validates against the same few sets again and again. A compiled schema is read-only while
// documents are validated against it, so one copy serves every thread.
std::shared_ptr<xmlSchema> CompiledSchema(const SchemaList& schemas)
{
    static platform::StampedCache<std::shared_ptr<xmlSchema>> kept(16);
    // The key is one "namespace<TAB>file" line per pair, in the order added. The same schemas
    // added in another order therefore form a separate entry.
    std::string key;
    for (const auto& [ns, file] : schemas) {
        key += ns + '\t' + file + '\n';
    }
    // The folder state goes in as the stamp. When the lambda compiles, the unique handle is
    // released into a shared_ptr with the same libxml2 deleter.
    return kept.Get(key, SchemaFolderState(schemas),
                    [&] { return std::shared_ptr<xmlSchema>(ParseSchema(schemas).release(), engine::XmlDeleter()); });
}

} // namespace

TmvlSchemaValidator::TmvlSchemaValidator() = default;
TmvlSchemaValidator::~TmvlSchemaValidator() = default;

void TmvlSchemaValidator::SetSchemaFolder(std::string_view folder)
{
    const std::string native = platform::NativePath(folder);
    if (native.empty() || !platform::DirectoryExists(native)) {
        throw EmvlSchemaValidationException(
            platform::Format("Invalid Schema Folder %s. Directory doesn´t exist.", folder));
    }
    m_schemaFolder = platform::IncludeTrailingSeparator(native);
}

void TmvlSchemaValidator::AddSchema(std::string_view namespaceUri, std::string_view fileName)
{
    std::string path = platform::NativePath(fileName);
    // Only paths not starting with '/' are joined to the folder, and only when a folder is set;
    // otherwise the name is used as given.
    if (!path.starts_with('/') && !m_schemaFolder.empty()) {
        path = platform::JoinPath(m_schemaFolder, path);
    }
    m_schemas.emplace_back(std::string(namespaceUri), platform::FindFileIgnoringCase(path));
}

bool TmvlSchemaValidator::Validate()
{
    m_errors.clear();
    if (!Loaded()) {
        m_errors.push_back({0, "Nenhum documento XML carregado para validar."});
        return false;
    }
    if (m_schemas.empty()) {
        return true;
    }
    // Holding the shared_ptr keeps the compiled schema alive for this validation even if the cache
    // drops it meanwhile.
    const std::shared_ptr<xmlSchema> schema = CompiledSchema(m_schemas);
    engine::SchemaValidCtxtPtr validator(xmlSchemaNewValidCtxt(schema.get()));
    if (!validator) {
        throw std::bad_alloc();
    }
    xmlSchemaSetValidStructuredErrors(validator.get(), CollectValidationError, &m_errors);
    const int result = xmlSchemaValidateDoc(validator.get(), Document());
    // A nonzero result with nothing collected, such as an internal failure, still yields one error
    // carrying the code. A failed validation thus never returns true with an empty list.
    if (result != 0 && m_errors.empty()) {
        m_errors.push_back({0, platform::Format("Falha interna na validação de esquema (%d).", result)});
    }
    return m_errors.empty();
}

std::string TmvlSchemaValidator::ErrorsAsText() const
{
    std::string text;
    for (const Error& error : m_errors) {
        // Each reason ends with CRLF, the last one too, and line numbers are left out.
        text += error.Reason + "\r\n";
    }
    return text;
}

std::vector<std::string> TmvlSchemaValidator::ErrorsAsList() const
{
    std::vector<std::string> list;
    for (const Error& error : m_errors) {
        list.push_back(error.Reason);
    }
    return list;
}
