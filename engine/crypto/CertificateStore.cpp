/*
 * Keeps imported certificates as PEM files in a private per-user folder, one file per certificate
 * named by its thumbprint. Import opens a PKCS#12 file, requires its key and writes certificate
 * and unencrypted key atomically with private file mode. Certificates reads back every .pem file
 * that passes the private-file check, skips those that fail to parse, and sorts the rest. Find,
 * Remove and the free functions all work from that list. A store whose folder could not be
 * resolved keeps the reason and throws it only when used.
 */
#include "engine/crypto/CertificateStore.h"

#include "engine/base/mvlExceptions.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine {
namespace {

std::string ReadAll(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives empty text, which FromPem then rejects.
    bytes << in.rdbuf();
    return bytes.str();
}

// A key file is ours when the checks of a private store pass; a foreign one is left out as a
// damaged one is, so that it hides no good certificate and is never chosen to sign.
bool IsOwnFile(const std::string& fileName)
{
    try {
        // Any std::runtime_error from the check counts as not ours.
        platform::CheckPrivateFile(fileName);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Splits at each line break, trims each line and drops blank ones: "A\n\n B \n" gives {"A", "B"}.
std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = platform::FindLineBreak(text, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = platform::Trim(text.substr(start, end - start));
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        // After the last line start passes text.size(), which ends the loop; empty text makes one
        // pass and yields nothing.
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string CertificateStore::DefaultFolder()
{
    try {
        const std::string folder =
            platform::UserBaseFolder("XDG_DATA_HOME", ".local/share", "os certificados instalados");
        return platform::IncludeTrailingSeparator(platform::JoinPath(folder, "Brevant/Certificados"));
    } catch (const std::runtime_error& error) {
        // Turns the folder lookup's failure into the store's own exception type.
        throw EmvlCertStoreException(error.what());
    }
}

CertificateStore::CertificateStore()
{
    // The default store never throws on construction; a failure is kept in m_unavailable for
    // UsableFolder to report.
    try {
        m_folder = DefaultFolder();
    } catch (const EmvlCertStoreException& error) {
        m_unavailable = error.what();
    }
}

CertificateStore::CertificateStore(std::string folder)
    : m_folder(platform::IncludeTrailingSeparator(folder))
{ }

const std::string& CertificateStore::UsableFolder() const
{
    // An empty folder gives the kept reason, or a generic message when the store was given an
    // empty path.
    if (m_folder.empty()) {
        throw EmvlCertStoreException(m_unavailable.empty() ? "A pasta de certificados não foi informada."
                                                           : m_unavailable);
    }
    return m_folder;
}

Certificate CertificateStore::Import(const std::string& pfxFileName, std::string_view password)
{
    // The folder is checked first, so an unusable store fails before the PKCS#12 file is read.
    const std::string& folder = UsableFolder();
    Certificate certificate = Certificate::FromPkcs12File(pfxFileName, password);
    if (!certificate.HasPrivateKey()) {
        throw EmvlCertStoreException(
            platform::Format("O certificado \"%s\" não possui chave privada.", certificate.SubjectName()));
    }
    try {
        platform::EnsurePrivateFolder(folder);
        // Naming the file by thumbprint makes a second import of the same certificate overwrite
        // its file rather than add a duplicate.
        platform::WriteFileAtomically(folder + certificate.Thumbprint() + ".pem", certificate.ToPem(),
                                      platform::kPrivateFileMode);
    } catch (const std::runtime_error& error) {
        throw EmvlCertStoreException(
            platform::Format("O certificado não foi instalado. %s", std::string_view(error.what())));
    }
    return certificate;
}

std::vector<Certificate> CertificateStore::Certificates() const
{
    const std::string& folder = UsableFolder();
    try {
        // A folder that does not pass the check yields an empty list, while an error thrown by the
        // check becomes a store exception.
        if (!platform::CheckPrivateFolder(folder)) {
            return {};
        }
    } catch (const std::runtime_error& error) {
        throw EmvlCertStoreException(error.what());
    }
    std::vector<Certificate> certificates;
    std::error_code error;
    std::vector<std::string> files;
    // The error_code form keeps a folder that cannot be opened from throwing here.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".pem" && IsOwnFile(entry.path().string())) {
            files.push_back(entry.path().string());
        }
    }
    for (const std::string& file : files) {
        try {
            certificates.push_back(Certificate::FromPem(ReadAll(file), file));
        } catch (const EmvlCertStoreException&) {
            // A damaged or foreign file must not hide the good certificates from the list.
        }
    }
    // Case-folded CN first, thumbprint to break ties, so certificates with equal names keep the
    // same order on every call.
    std::sort(certificates.begin(), certificates.end(), [](const Certificate& a, const Certificate& b) {
        return std::make_pair(platform::FoldCase(a.SubjectName()), a.Thumbprint()) <
            std::make_pair(platform::FoldCase(b.SubjectName()), b.Thumbprint());
    });
    return certificates;
}

std::optional<Certificate> CertificateStore::Find(std::string_view selector) const
{
    // Every call reloads the folder; the first match in sorted order wins and is moved out of the
    // temporary list.
    for (Certificate& certificate : Certificates()) {
        if (certificate.Matches(selector)) {
            return std::move(certificate);
        }
    }
    return std::nullopt;
}

bool CertificateStore::Remove(std::string_view selector)
{
    const std::optional<Certificate> certificate = Find(selector);
    if (!certificate) {
        return false;
    }
    // False when nothing matches or the file named by the matched thumbprint cannot be unlinked.
    return ::unlink((UsableFolder() + certificate->Thumbprint() + ".pem").c_str()) == 0;
}

void ListarCertificados(std::vector<std::string>* list, const CertificateStore& store)
{
    if (!list) {
        throw EmvlNFSeCheckParams("A lista do certificado não foi instanciada. ");
    }
    try {
        // The list is cleared before loading, so a failure can leave it partly filled; store
        // exceptions pass through and any other exception is wrapped.
        list->clear();
        for (const Certificate& certificate : store.Certificates()) {
            list->push_back(certificate.SubjectName());
        }
    } catch (const EmvlCertStoreException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlCertStoreException(error.what());
    }
}

bool VerificarCertificado(std::string_view name, const CertificateStore& store)
{
    const std::optional<Certificate> certificate = store.Find(name);
    // A certificate that is missing, keyless or outside its period gives false, but an unusable
    // folder still throws from Find.
    return certificate && certificate->HasPrivateKey() && certificate->IsValidAt(platform::Clock::Now());
}

platform::DateTime ValidadeCertificado(std::string_view name, const CertificateStore& store)
{
    const std::optional<Certificate> certificate = store.Find(name);
    if (!certificate) {
        throw EmvlCertStoreException(platform::Format("Certificado não encontrado: %s", name));
    }
    return certificate->ValidTo();
}

Certificate SelectCertificate(std::string_view nomesCertificado, const std::string& caminhoCertificado,
                              std::string_view senhaCertificado, const CertificateStore& store)
{
    // A non-blank file path wins and the names are ignored; otherwise each listed name is tried in
    // order and the first one found is used.
    if (!platform::Trim(caminhoCertificado).empty()) {
        return Certificate::FromPkcs12File(platform::NativePath(caminhoCertificado), senhaCertificado);
    }
    const std::vector<std::string> names = Lines(nomesCertificado);
    if (names.empty()) {
        throw EmvlCertStoreException("Nenhum certificado foi informado para a assinatura.");
    }
    for (const std::string& name : names) {
        if (std::optional<Certificate> certificate = store.Find(name)) {
            return std::move(*certificate);
        }
    }
    // When no name matches, the error cites only the first one listed.
    throw EmvlCertStoreException(platform::Format("Certificado não encontrado: %s", names.front()));
}

void CheckSelectedCertificate(std::string_view nomesCertificado, const std::string& caminhoCertificado,
                              std::string_view senhaCertificado, const CertificateStore& store)
{
    // With neither names nor a path there is nothing to check; otherwise the selected certificate
    // must be able to sign now, and it is then discarded.
    if (platform::Trim(nomesCertificado).empty() && platform::Trim(caminhoCertificado).empty()) {
        return;
    }
    SelectCertificate(nomesCertificado, caminhoCertificado, senhaCertificado, store)
        .CheckUsable(platform::Clock::Now());
}

} // namespace engine
