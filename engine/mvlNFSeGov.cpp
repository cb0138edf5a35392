/*
 * Holds the engine's settings and the services built on them. It loads and saves the configuration
 * section (default "NFSE") plus "MAIL", resolves the template, schema and log folders, writes log
 * files, validates XML against schemas, selects the signing certificate and sends mail.
 * OperationScope counts nested operations in m_operationDepth; while the count is above zero,
 * m_operationMemo keeps resolved folders and certificate settings, and the outermost scope's end
 * clears it. The decoded certificate is kept across operations in m_keptCertificate with one
 * signer per digest, and ConfigScope points m_ConfigINI at the INI during a load or save.
 */
#include "engine/mvlNFSeGov.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/CertificateStore.h"
#include "engine/transport/HttpTransport.h"
#include "engine/transport/MailSender.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace {

// Bounds for ReadIntegerInRange, widened to long long, so a value meant for an int field is
// checked before it is narrowed.
constexpr long long kIntMin = std::numeric_limits<int>::min();
constexpr long long kIntMax = std::numeric_limits<int>::max();

// One certificate kind, with the text used in the configuration and the store name written as
// "Repositorio".
struct CertificadoText
{
    TCertificadoKind Kind;
    std::string_view Text;
    std::string_view Repositorio;
};

// Text lookups go by the Kind field. GravarConfiguracoes, however, picks "Repositorio" by using
// the kind's numeric value as an index, so a row's position matters there.
constexpr std::array<CertificadoText, 5> kCertificados {{
    {TCertificadoKind::ckMemory, "MEMORY", "MEMORY_STORE"},
    {TCertificadoKind::ckLocalMachine, "LOCALMACHINE", "LOCAL_MACHINE_STORE"},
    {TCertificadoKind::ckFile, "FILE", "CURRENT_USER_STORE"},
    {TCertificadoKind::ckActiveDiretory, "ACTIVEDIRECTORY", "ACTIVE_DIRECTORY_USER_STORE"},
    {TCertificadoKind::ckSmartCard, "SMARTCARD", "SMART_CARD_USER_STORE"},
}};

// Only an empty value falls back; a value made of spaces is returned as it is.
std::string WithDefault(const std::string& value, std::string_view fallback)
{
    return value.empty() ? std::string(fallback) : value;
}

} // namespace

// The text is trimmed and matched ignoring case, so " smartcard " gives ckSmartCard. Empty or
// unknown text gives ckFile.
TCertificadoKind CertificadoKindFromText(std::string_view text)
{
    for (const CertificadoText& row : kCertificados) {
        if (platform::EqualsIgnoreCase(platform::Trim(text), row.Text)) {
            return row.Kind;
        }
    }
    return TCertificadoKind::ckFile;
}

// A kind with no row is written as "FILE", the same kind that unknown text loads as.
std::string_view CertificadoKindText(TCertificadoKind kind)
{
    for (const CertificadoText& row : kCertificados) {
        if (row.Kind == kind) {
            return row.Text;
        }
    }
    return "FILE";
}

TmvlNFSeGov::TmvlNFSeGov(std::string_view baseFolder)
    : m_utility(baseFolder)
{ }

TmvlNFSeGov::~TmvlNFSeGov() = default;

// Loading accepts any integer for Ambiente, so this is the check that lets only the two known
// environments through.
bool TmvlNFSeGov::AmbienteValido() const
{
    return m_Ambiente == TAmbienteKind::akProducao || m_Ambiente == TAmbienteKind::akHomologacao;
}

std::string TmvlNFSeGov::ArquivoServidoresHom() const
{
    return WithDefault(m_ArquivoServidoresHom, "nfseServidoresHom.ini");
}

std::string TmvlNFSeGov::ArquivoServidoresProd() const
{
    return WithDefault(m_ArquivoServidoresProd, "nfseServidoresProd.ini");
}

// An empty member gives "Log\\". A value of only spaces is returned unchanged, and SalvarLog then
// refuses it.
std::string TmvlNFSeGov::DiretorioLog() const
{
    return WithDefault(m_DiretorioLog, "Log\\");
}

std::string TmvlNFSeGov::DiretorioTemplates() const
{
    return InstalledFolder(WithDefault(m_DiretorioTemplates, "Templates\\"));
}

std::string TmvlNFSeGov::DiretorioEsquemas() const
{
    return InstalledFolder(WithDefault(m_DiretorioEsquemas, "Esquemas\\"));
}

// Inside an operation, the first resolution of each configured name is memoised; outside one,
// every call resolves again. The result always ends with a separator, so callers such as
// ArquivoElementosPermitidos append file names directly.
std::string TmvlNFSeGov::InstalledFolder(const std::string& configured) const
{
    // Templates and schemas are installed, never made by an operation: one resolution serves
    // the whole operation's lookups.
    if (InOperation()) {
        const auto found = m_operationMemo.Folders.find(configured);
        if (found != m_operationMemo.Folders.end()) {
            return found->second;
        }
    }
    std::string folder = platform::IncludeTrailingSeparator(Resolve(configured));
    if (InOperation()) {
        m_operationMemo.Folders.emplace(configured, folder);
    }
    return folder;
}

std::string TmvlNFSeGov::ArquivoElementosPermitidos() const
{
    return DiretorioTemplates() + "ElementosPermitidos.bin";
}

// The raw value is stored and saved back as read; only the error-log folder receives the resolved
// path.
void TmvlNFSeGov::SetDiretorioLogErro(std::string_view value)
{
    m_DiretorioLogErro = value;
    // Unset, the log sits in the engine's own folder, like every other file it keeps.
    EmvlNFSeException::SetErrorLogFolder(value.empty() ? m_utility.BaseFolder() : Resolve(value));
}

// Without a callback, progress messages are dropped.
void TmvlNFSeGov::RepassarProgresso(const std::string& message) const
{
    if (m_OnProgresso) {
        m_OnProgresso(message);
    }
}

// A blank name means "nfseConfig.ini" in the base folder; any other name goes through Resolve.
std::string TmvlNFSeGov::CaminhoArquivoConfig(std::string_view fileName) const
{
    if (platform::Trim(fileName).empty()) {
        return BaseFolder() + "nfseConfig.ini";
    }
    return Resolve(fileName);
}

namespace {

// Clears the open-configuration pointer however loading or saving ends.
class ConfigScope
{
public:
    // Holds a reference, so the slot must outlive the scope. On destruction it writes nullptr, not
    // the previous pointer.
    ConfigScope(const platform::IniFile*& slot, const platform::IniFile* ini)
        : m_slot(slot)
    {
        m_slot = ini;
    }
    ~ConfigScope() { m_slot = nullptr; }
    ConfigScope(const ConfigScope&) = delete;
    ConfigScope& operator=(const ConfigScope&) = delete;

private:
    const platform::IniFile*& m_slot;
};

// Whatever error reached the load's catch is rethrown as an EmvlNFSeException whose message quotes
// the original.
[[noreturn]] void RaiseLoadError(const std::exception& error)
{
    throw EmvlNFSeException(platform::Format(
        "Um problema foi encontrado durante o carregamento do arquivo de configuração: \"%s\"", error.what()));
}

} // namespace

// Each repeated section builds an exception object that is discarded without being thrown, so
// loading goes on. The message says the first section counts.
void RecordRepeatedSections(const platform::IniFile& ini)
{
    for (const std::string& section : ini.RepeatedSections()) {
        const EmvlNFSeException recorded(platform::Format(
            "A seção [%s] aparece mais de uma vez no arquivo %s; vale a primeira.", section, ini.FileName()));
        (void)recorded;
    }
}

// Only the configuration section is checked. A repeat of it is fatal because its values set the
// environment and the destination address.
void RequireSingleSection(const platform::IniFile& ini, std::string_view section)
{
    if (ini.SectionRepeated(section)) {
        throw EmvlNFSeException(platform::Format(
            "A seção [%s] aparece mais de uma vez no arquivo %s, e não há como saber qual delas vale (ela decide o "
            "ambiente ou o endereço para onde as notas vão). Deixe uma só seção [%s] no arquivo e tente de novo.",
            platform::Trim(section), ini.FileName(), platform::Trim(section)));
    }
}

// Path resolution, the existence check, the section check and reading all sit in one try, so every
// failure leaves through RaiseLoadError.
void TmvlNFSeGov::LoadConfig(std::string_view fileName)
{
    try {
        const std::string path = CaminhoArquivoConfig(fileName);
        if (!platform::FileExists(path)) {
            throw EmvlConfigINIException(platform::Format("Arquivo de configuração \"%s\" não foi encontrado", path));
        }
        const platform::IniFile ini(path);
        ConfigScope scope(m_ConfigINI, &ini);
        // A section name set before loading is kept; only an empty one becomes "NFSE", and that
        // default stays in the member for later saves.
        if (m_SecaoConfig.empty()) {
            m_SecaoConfig = "NFSE";
        }
        RequireSingleSection(ini, m_SecaoConfig);
        LerConfiguracoes(ini);
        RecordRepeatedSections(ini); // once the configuration has said where errors go
    } catch (const std::exception& error) {
        RaiseLoadError(error);
    }
}

// The caller keeps ownership of ini. A null one is refused before any scope opens, and this path
// records no repeated sections.
void TmvlNFSeGov::LoadConfig(const platform::IniFile* ini)
{
    if (ini == nullptr) {
        throw EmvlConfigINIException("O parâmetro não pode ser nil para realizar o LoadConfig");
    }
    try {
        ConfigScope scope(m_ConfigINI, ini);
        if (m_SecaoConfig.empty()) {
            m_SecaoConfig = "NFSE";
        }
        RequireSingleSection(*ini, m_SecaoConfig);
        LerConfiguracoes(*ini);
    } catch (const std::exception& error) {
        RaiseLoadError(error);
    }
}

void TmvlNFSeGov::LerConfiguracoes(const platform::IniFile& ini)
{
    const std::string& s = m_SecaoConfig;
    m_TipoCertificado = CertificadoKindFromText(ini.ReadString(s, "TipoCertificado", ""));
    // One name per line. Only exactly empty lines are removed; a line of spaces stays in the list.
    m_NomesCertificado = platform::SplitLines(ini.ReadString(s, "NomeCertificado", ""));
    std::erase(m_NomesCertificado, std::string());
    // The stored PIN goes through DecodePin here; saving applies EncodePin.
    m_PinCode = m_utility.DecodePin(ini.ReadString(s, "PINCODE", ""));
    m_CaminhoCertificado = ini.ReadString(s, "CaminhoCertificado", "");
    m_SenhaCertificado = ini.ReadString(s, "SenhaCertificado", "");
    m_CNPJ = ini.ReadString(s, "CNPJ", "");
    m_ArquivoServidoresHom = ini.ReadString(s, "ArquivoServidoresHom", "nfseServidoresHom.ini");
    m_ArquivoServidoresProd = ini.ReadString(s, "ArquivoServidoresProd", "nfseServidoresProd.ini");
    // A value that is no environment is kept and refused when a service is addressed; only one
    // that cannot even be held is refused here.
    m_Ambiente = static_cast<TAmbienteKind>(ini.ReadIntegerInRange(s, "Ambiente", 2, kIntMin + 1, kIntMax) - 1);
    // A missing key gives "\\Log", which DiretorioLog returns unchanged because the member is then
    // not empty.
    m_DiretorioLog = ini.ReadString(s, "DiretorioLog", "\\Log");
    m_ValidarEsquemaAntesEnvio = ini.ReadBool(s, "ValidarEsquema", false);
    m_RotaNacional = ini.ReadBool(s, "RotaNacional", false);
    m_RotaMunicipal = ini.ReadBool(s, "RotaMunicipal", false);
    m_DiretorioTemplates = ini.ReadString(s, "DiretorioTemplates", "\\Templates");
    m_DiretorioEsquemas = ini.ReadString(s, "DiretorioEsquemas", "\\Esquemas");
    // Goes through the setter, so the error-log folder changes as soon as it is read, before
    // RecordRepeatedSections runs.
    SetDiretorioLogErro(ini.ReadString(s, "DiretorioLogErro", ""));
    m_Proxy = ini.ReadString(s, "Proxy", "");
    m_Usuario = ini.ReadString(s, "Usuario", "");
    m_Senha = ini.ReadString(s, "Senha", "");
    // Any int is accepted; a missing key gives 0.
    m_TimeOut = static_cast<int>(ini.ReadIntegerInRange(s, "TimeOut", 0, kIntMin, kIntMax));

    m_EmailSettings = ReadEmailSettings(ini);
}

// Mail settings always come from "MAIL", whatever m_SecaoConfig names. Porta must lie within 0 to
// 65535 and defaults to 0; TimeOut defaults to 30000.
TmvlEmailSettings ReadEmailSettings(const platform::IniFile& ini)
{
    TmvlEmailSettings mail;
    mail.ServidorSmtp = ini.ReadString("MAIL", "Servidor", "");
    mail.EmailRemetente = ini.ReadString("MAIL", "EmailRemetente", "");
    mail.EmailDestinatario = ini.ReadString("MAIL", "EmailDestinatario", "");
    mail.Assunto = ini.ReadString("MAIL", "Assunto", "");
    mail.Mensagem = ini.ReadString("MAIL", "Mensagem", "");
    mail.Usuario = ini.ReadString("MAIL", "Usuario", "");
    mail.Senha = ini.ReadString("MAIL", "Senha", "");
    mail.CCo = ini.ReadString("MAIL", "CCo", "");
    mail.CC = ini.ReadString("MAIL", "CC", "");
    mail.Porta = static_cast<int>(ini.ReadIntegerInRange("MAIL", "Porta", 0, 0, 65535));
    mail.Autenticacao = ini.ReadBool("MAIL", "Autenticacao", false);
    mail.IsContentHTML = ini.ReadBool("MAIL", "IsContentHTML", false);
    mail.TimeOut = static_cast<int>(ini.ReadIntegerInRange("MAIL", "TimeOut", 30000, kIntMin, kIntMax));
    return mail;
}

void TmvlNFSeGov::SaveConfig(std::string_view fileName)
{
    platform::IniFile ini(CaminhoArquivoConfig(fileName));
    SaveConfig(&ini);
    // A password the file already holds stays in it (nothing here writes one): its owner only.
    ini.UpdateFile(platform::kPrivateFileMode);
}

// Only fills the given IniFile. Writing it to disk is left to its owner, as SaveConfig(fileName)
// does with UpdateFile.
void TmvlNFSeGov::SaveConfig(platform::IniFile* ini)
{
    if (ini == nullptr) {
        throw EmvlConfigINIException("O parâmetro não pode ser nil para realizar o SaveConfig");
    }
    ConfigScope scope(m_ConfigINI, ini);
    if (m_SecaoConfig.empty()) {
        m_SecaoConfig = "NFSE";
    }
    GravarConfiguracoes(*ini);
}

// Passwords (the certificate's, the proxy's, the mail server's) are never written: they are
// read from the file when an office keeps them there, and a caller that sets one keeps it in
// memory, where a saved configuration cannot leak it.
void TmvlNFSeGov::GravarConfiguracoes(platform::IniFile& ini) const
{
    const std::string& s = m_SecaoConfig;
    // A kind beyond the table's five rows writes an empty "Repositorio".
    const auto kind = static_cast<size_t>(m_TipoCertificado);
    ini.WriteString(s, "Repositorio", kind < kCertificados.size() ? kCertificados[kind].Repositorio : "");
    // Loading reads "TipoCertificado"; without it a saved configuration comes back as a
    // file certificate.
    ini.WriteString(s, "TipoCertificado", CertificadoKindText(m_TipoCertificado));
    // An INI value holds one line, and loading takes one name per line: the first name is
    // the one that survives a round trip.
    ini.WriteString(s, "NomeCertificado", m_NomesCertificado.empty() ? std::string() : m_NomesCertificado.front());
    ini.WriteString(s, "PINCODE", m_utility.EncodePin(m_PinCode));
    ini.WriteString(s, "CaminhoCertificado", m_CaminhoCertificado);
    ini.WriteString(s, "CNPJ", m_CNPJ);
    ini.WriteString(s, "ArquivoServidoresHom", m_ArquivoServidoresHom);
    ini.WriteString(s, "ArquivoServidoresProd", m_ArquivoServidoresProd);
    // The file holds the environment one above the enum value, so enum value 1 is written as 2,
    // and loading subtracts 1 again.
    ini.WriteInteger(s, "Ambiente", static_cast<int>(m_Ambiente) + 1);
    ini.WriteString(s, "DiretorioLog", m_DiretorioLog);
    ini.WriteBool(s, "ValidarEsquema", m_ValidarEsquemaAntesEnvio);
    ini.WriteString(s, "DiretorioTemplates", m_DiretorioTemplates);
    ini.WriteString(s, "DiretorioEsquemas", m_DiretorioEsquemas);
    ini.WriteString(s, "DiretorioLogErro", m_DiretorioLogErro);
    ini.WriteString(s, "Proxy", m_Proxy);
    ini.WriteString(s, "Usuario", m_Usuario);
    ini.WriteInteger(s, "TimeOut", m_TimeOut);

    const TmvlEmailSettings& mail = m_EmailSettings;
    ini.WriteString("MAIL", "Servidor", mail.ServidorSmtp);
    ini.WriteString("MAIL", "EmailRemetente", mail.EmailRemetente);
    ini.WriteString("MAIL", "EmailDestinatario", mail.EmailDestinatario);
    ini.WriteString("MAIL", "Assunto", mail.Assunto);
    ini.WriteString("MAIL", "Mensagem", mail.Mensagem);
    ini.WriteString("MAIL", "Usuario", mail.Usuario);
    ini.WriteString("MAIL", "CCo", mail.CCo);
    ini.WriteString("MAIL", "CC", mail.CC);
    ini.WriteInteger("MAIL", "Porta", mail.Porta);
    ini.WriteBool("MAIL", "Autenticacao", mail.Autenticacao);
    ini.WriteBool("MAIL", "IsContentHTML", mail.IsContentHTML);
    ini.WriteInteger("MAIL", "TimeOut", mail.TimeOut);
}

std::string TmvlNFSeGov::NomeArquivoLog(std::string_view nome, std::string_view id) const
{
    const std::string when =
        platform::FormatDateTime("yyyy-mm-dd-hh-nn-ss-z", platform::Clock::Now(), platform::BrazilianFormatSettings());
    // The id may be a city's protocol: whatever it holds, it names a file inside the log folder.
    std::string plain(id);
    // Every character other than a letter, a digit, '-' or '.' becomes '_', so no path separator
    // survives; for example, "12/3 4" becomes "12_3_4".
    std::replace_if(
        plain.begin(), plain.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.'; }, '_');
    // An empty id gives "<when>-Envio.xml" for nome "Envio". The id "7" gives
    // "<when>_7_Envio.xml".
    const std::string separator = plain.empty() ? std::string("-") : "_" + plain + "_";
    return when + separator + std::string(nome) + ".xml";
}

std::string TmvlNFSeGov::SalvarLog(std::string_view content, std::string_view nome, std::string_view fileName,
                                   std::string_view id)
{
    const std::string configured = DiretorioLog();
    std::string folder = platform::Trim(configured).empty() ? std::string() : Resolve(configured);
    // The logs hold requests with credentials: the folder is the owner's alone when we make it.
    if (folder.empty() || !platform::ForceDirectories(folder, 0700)) {
        throw EmvlLogException(platform::Format("Diretório de log não pode ser criado ou está vazio: %s",
                                                folder.empty() ? configured : folder));
    }
    folder = platform::IncludeTrailingSeparator(folder);
    std::string path;
    // After NativePath, a given name starting with '/' is used as it is, and any other name goes
    // under the log folder. Without a given name, NomeArquivoLog builds one.
    if (!platform::Trim(fileName).empty()) {
        const std::string native = platform::NativePath(fileName);
        path = native.starts_with('/') ? native : folder + native;
    } else {
        path = folder + NomeArquivoLog(nome, id);
    }
    m_utility.WriteTextFile(path, content, true);
    // The callback and m_UltimoLog are reached only after WriteTextFile returns, and both see the
    // final path.
    if (m_OnLog) {
        m_OnLog(std::string(nome), std::string(id), path);
    }
    m_UltimoLog = path;
    return path;
}

void TmvlNFSeGov::ValidarXml(std::string_view xml)
{
    // Schema checks before sending are opt-in through "ValidarEsquema". When the setting is off,
    // m_ErrosValidador keeps the previous validation's messages.
    if (!m_ValidarEsquemaAntesEnvio) {
        return;
    }
    const bool valid = m_utility.ValidateXml(xml, DiretorioEsquemas());
    // The validator's messages replace the list even on success. On failure, the last error is
    // appended and also becomes the exception message.
    m_ErrosValidador = m_utility.ValidationMessages();
    if (!valid) {
        m_ErrosValidador.push_back(m_utility.LastError());
        throw EmvlSchemaValidationException(m_utility.LastError());
    }
}

// Unlike ValidarXml, this runs whatever the ValidarEsquema setting says.
void TmvlNFSeGov::ValidarXmlComEsquema(std::string_view xml, std::string_view schema)
{
    TmvlXPath doc;
    // XML that does not parse, or whose root has no local name, is reported as an unavailable
    // operation rather than a schema error.
    if (!doc.TryLoadXML(xml) || doc.DocumentElement().LocalName().empty()) {
        throw EmvlNFSeOperacaoIndisponivelException("Operação não suportada para o padrão atual");
    }
    const std::string native = platform::NativePath(schema);
    // After NativePath, a schema path starting with '/' is used directly; any other path is joined
    // to the schema folder.
    const std::string file = native.starts_with('/') ? native : platform::JoinPath(DiretorioEsquemas(), native);
    const bool valid = m_utility.ValidateXmlWithSchema(xml, file);
    m_ErrosValidador = m_utility.ValidationMessages();
    if (!valid) {
        m_ErrosValidador.push_back(m_utility.LastError());
        throw EmvlSchemaValidationException(m_utility.LastError());
    }
}

namespace {

// Each name is followed by "\n", so {"A","B"} gives "A\nB\n" and an empty list gives "".
std::string CertificateNameText(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += name + "\n";
    }
    return text;
}

} // namespace

void TmvlNFSeGov::ListarCertificados(std::vector<std::string>* list) const
{
    // These three calls each build a fresh CertificateStore and never touch the kept certificate.
    engine::ListarCertificados(list, engine::CertificateStore());
}

bool TmvlNFSeGov::VerificarCertificado(std::string_view name) const
{
    return engine::VerificarCertificado(name, engine::CertificateStore());
}

platform::DateTime TmvlNFSeGov::ValidadeCertificado(std::string_view name) const
{
    return engine::ValidadeCertificado(name, engine::CertificateStore());
}

// Selection is the key that KeepSelectedCertificate compares. Signers slot 1 holds the SHA-256
// signer and slot 0 the signer for any other digest.
struct TmvlNFSeGov::KeptCertificate
{
    std::string Selection;
    engine::Certificate Certificate;
    // By digest. Shared by the engine's cache and the operations signing with them.
    std::array<std::shared_ptr<const engine::XmlSigner>, 2> Signers;
};

// With no names and no path there is nothing to check. Otherwise the full selection runs and
// throws when the certificate cannot be found or used now.
void TmvlNFSeGov::CheckSelectedCertificate() const
{
    if (platform::Trim(CertificateNameText(m_NomesCertificado)).empty() &&
        platform::Trim(m_CaminhoCertificado).empty()) {
        return;
    }
    SelectedCertificate();
}

// Decodes anew on every call, bypassing m_keptCertificate and the operation memo.
std::optional<engine::Certificate> TmvlNFSeGov::ConfiguredCertificate() const
{
    const std::string names = CertificateNameText(m_NomesCertificado);
    if (platform::Trim(names).empty() && platform::Trim(m_CaminhoCertificado).empty()) {
        return std::nullopt;
    }
    const std::string file =
        platform::Trim(m_CaminhoCertificado).empty() ? std::string() : Resolve(m_CaminhoCertificado);
    return engine::SelectCertificate(names, file, m_SenhaCertificado, engine::CertificateStore());
}

TmvlNFSeGov::OperationScope::OperationScope(TmvlNFSeGov& engine)
    : m_engine(engine)
{
    // Scopes nest: Executar's scope plus the one in ExecutarComando make the depth 2, and the memo
    // survives until the count returns to 0.
    ++m_engine.m_operationDepth;
}

TmvlNFSeGov::OperationScope::~OperationScope()
{
    // Only the outermost scope clears the memo, so the next operation resolves folders and
    // certificate settings again.
    if (--m_engine.m_operationDepth == 0) {
        m_engine.m_operationMemo = {};
    }
}

const engine::Certificate& TmvlNFSeGov::SelectedCertificate() const
{
    const std::string names = CertificateNameText(m_NomesCertificado);
    std::string settings = names + '\n' + m_CaminhoCertificado + '\n' + m_SenhaCertificado;
    // Inside an operation, selection is repeated only when names, path or password changed since
    // the last call. Outside one, KeepSelectedCertificate runs every time and compares its fuller
    // key, which includes file state.
    if (!InOperation() || !m_keptCertificate || m_operationMemo.Certificate != settings) {
        KeepSelectedCertificate(names);
        if (InOperation()) {
            m_operationMemo.Certificate = std::move(settings);
        }
    }
    // Usability is checked against the current time on every call, whether the certificate was
    // cached or not.
    m_keptCertificate->Certificate.CheckUsable(platform::Clock::Now());
    return m_keptCertificate->Certificate;
}

void TmvlNFSeGov::KeepSelectedCertificate(const std::string& names) const
{
    // An empty path resolves to the program folder, which is no certificate.
    const std::string file =
        platform::Trim(m_CaminhoCertificado).empty() ? std::string() : Resolve(m_CaminhoCertificado);
    const engine::CertificateStore store;
    // Decoding a ".pfx" costs many times a signature; the password is part of what was
    // decoded, so it is compared here, never written anywhere.
    std::string selection = names + '\n' + file + '\n' +
        platform::FileState(file.empty() ? store.Folder() : platform::NativePath(file)) + '\n' + m_SenhaCertificado;
    // The file state is part of the key. Replacing the certificate file, or a change in the store
    // folder when no file is set, decodes again even with the same names and password.
    if (!m_keptCertificate || m_keptCertificate->Selection != selection) {
        // The entry is reset first, so a throwing selection leaves no certificate from older
        // settings. The new entry starts with no signers; operations still holding old signers
        // keep them through their shared pointers.
        m_keptCertificate.reset();
        engine::Certificate certificate = engine::SelectCertificate(names, file, m_SenhaCertificado, store);
        // Braces: clang (the fuzzing build) has no parenthesised aggregate initialisation.
        m_keptCertificate =
            std::make_unique<KeptCertificate>(KeptCertificate {std::move(selection), std::move(certificate), {}});
    }
}

std::shared_ptr<const engine::XmlSigner> TmvlNFSeGov::SelectedSigner(engine::SignatureDigest digest) const
{
    // SelectedCertificate runs first, so the slot belongs to the current certificate. Each slot's
    // signer is built once and reused until another certificate is kept.
    const engine::Certificate& certificate = SelectedCertificate();
    std::shared_ptr<const engine::XmlSigner>& signer =
        m_keptCertificate->Signers[digest == engine::SignatureDigest::Sha256 ? 1 : 0];
    if (!signer) {
        signer = std::make_shared<const engine::XmlSigner>(certificate, digest);
    }
    return signer;
}

// A field-by-field copy of the mail settings. IgnoreInvalidCertificates comes from the engine
// member, not from the INI.
engine::MailSettings TmvlNFSeGov::MailSettings() const
{
    const TmvlEmailSettings& email = m_EmailSettings;
    engine::MailSettings settings;
    settings.Server = email.ServidorSmtp;
    settings.User = email.Usuario;
    settings.Password = email.Senha;
    settings.Subject = email.Assunto;
    settings.Message = email.Mensagem;
    settings.Bcc = email.CCo;
    settings.Cc = email.CC;
    settings.From = email.EmailRemetente;
    settings.Authentication = email.Autenticacao;
    settings.Port = email.Porta;
    settings.TimeoutMs = email.TimeOut;
    settings.IsContentHtml = email.IsContentHTML;
    settings.IgnoreInvalidCertificates = m_IgnoreInvalidCertificates;
    return settings;
}

// The recipient is the argument, not EmailDestinatario from the configuration, and attachment
// paths go through Resolve.
bool TmvlNFSeGov::EnviarEmail(std::string_view destinatario, const std::vector<std::string>& anexos)
{
    const engine::MailSettings settings = MailSettings();
    std::vector<std::string> files;
    for (const std::string& anexo : anexos) {
        files.push_back(Resolve(anexo));
    }
    try {
        engine::MailSender(settings).Send(std::string(destinatario), files);
    } catch (const engine::TransportError& error) {
        throw EmvlNFSeException(platform::Format("Não foi possível enviar o e-mail: %s", error.what()));
    }
    return true;
}
