/*
 * The city-dependent part of the NFS-e engine. It resolves a city name to a key of the LOCAIS list
 * and reads that city's section of the locais file and of the servers file for the environment. It
 * decides which collection serves the city, and finds service addresses and templates, falling
 * back to the municipality table. LoadLocais fills m_ConfiguracoesWebService, which
 * CarregarModelo, ChamarWebService, MakeSigningSettings and Transporte then read. Template and
 * communication failures surface as the engine's own exception kinds. NameValueList keeps ordered
 * name/value lines with names compared without regard to case.
 */
#include "engine/mvlCustomNFSe.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/BuiltInLocais.h"
#include "engine/config/EngineFiles.h"
#include "engine/config/InstalledCities.h"
#include "engine/datasets/mvlMappingDataset.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/transport/HttpTransport.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <optional>

namespace engine {

// Appends without checking, so a name can appear twice; Find and Value see only the first.
void NameValueList::Add(std::string_view name, std::string_view value)
{
    m_lines.emplace_back(std::string(name), std::string(value));
}

// The first match is updated in place, keeping its position and the name as first written; only a
// new name is appended.
void NameValueList::SetValue(std::string_view name, std::string_view value)
{
    for (auto& line : m_lines) {
        if (platform::EqualsIgnoreCase(line.first, name)) {
            line.second = std::string(value);
            return;
        }
    }
    Add(name, value);
}

const std::pair<std::string, std::string>* NameValueList::Find(std::string_view name) const
{
    for (const auto& line : m_lines) {
        if (platform::EqualsIgnoreCase(line.first, name)) {
            return &line;
        }
    }
    return nullptr;
}

// nullopt tells a missing name from one with an empty value.
std::optional<std::string> NameValueList::Value(std::string_view name) const
{
    const auto* line = Find(name);
    if (line == nullptr) {
        return std::nullopt;
    }
    return line->second;
}

} // namespace engine

TmvlCustomNFSe::TmvlCustomNFSe(std::string_view baseFolder)
    : TmvlNFSeGov(baseFolder)
{
    m_printDatasets = std::make_unique<TmvlPrintNfseDatasets>();
    // Built-in entries come first; LoadLocais later overwrites and extends them with the file's
    // LOCAIS section.
    for (const engine::LocalEntry& entry : engine::BuiltInLocais()) {
        m_Locais.Add(entry.Name, entry.Value);
    }
}

TmvlCustomNFSe::~TmvlCustomNFSe() = default;

void TmvlCustomNFSe::SetCidade(std::string_view value)
{
    // An empty value leaves the current city as it was.
    if (value.empty()) {
        return;
    }
    const std::optional<std::string> target = m_Locais.Value(value);
    // A name not in the list is resolved through the municipality table, which may add an entry
    // for it.
    if (!target) {
        m_Cidade = ChaveDaTabela(value);
        return;
    }
    // One level of alias: "BELOHORIZONTEMG" stands for the key "BELOHORIZONTE".
    m_Cidade = m_Locais.Contains(*target) ? *target : std::string(value);
}

std::string TmvlCustomNFSe::ChaveDaTabela(std::string_view value)
{
    const std::shared_ptr<const engine::MunicipalityTable> table = TabelaMunicipios();
    const engine::MunicipalityTable::Found found = table->Find(value);
    // A non-empty States means the name matched cities in several states; the message suggests the
    // key with the first of them.
    if (!found.States.empty()) {
        std::string states;
        for (const std::string& state : found.States) {
            states += (states.empty() ? "" : ", ") + state;
        }
        throw EmvlNFSeLocaisIniException(
            platform::Format("A cidade \"%s\" existe em mais de um estado (%s): informe também a UF, por exemplo "
                             "%s%s.",
                             value, states, engine::MunicipalityKey(value), found.States.front()));
    }
    if (found.City == nullptr) {
        throw EmvlNFSeLocaisIniException(platform::Format("Valor inválido para Local: %s", value));
    }
    // The engine's own key for that code keeps its sections and folders; a city the list does
    // not name gets its key with the state, as the engine's aliases are written.
    for (const auto& [name, code] : m_Locais.Lines()) {
        // The first list line holding the city's code gives the key.
        if (code == found.City->Code) {
            return name;
        }
    }
    std::string key = found.City->Key + found.City->State;
    // Added so that CodigoIBGECidade, which reads m_Locais by the city key, finds the code for
    // this new key.
    m_Locais.Add(key, found.City->Code);
    return key;
}

std::shared_ptr<const engine::MunicipalityTable> TmvlCustomNFSe::TabelaMunicipios() const
{
    const std::string locais = Resolve(m_ArquivoLocais);
    const size_t slash = locais.rfind('/');
    // The municipality file is looked for in the locais file's folder; a resolved path with no '/'
    // gives just the bare file name.
    return engine::MunicipalityTable::Load((slash == std::string::npos ? std::string() : locais.substr(0, slash + 1)) +
                                           std::string(engine::kArquivoMunicipios));
}

const engine::Municipality* TmvlCustomNFSe::MunicipioDaTabela(const engine::MunicipalityTable& table) const
{
    const std::string code = CodigoIBGECidade();
    // An empty code returns null without consulting the table.
    return code.empty() ? nullptr : table.ByCode(code);
}

std::string TmvlCustomNFSe::CodigoIBGECidade() const
{
    return m_Locais.Value(m_Cidade).value_or(std::string());
}

void TmvlCustomNFSe::CarregarLocais()
{
    // A configuration being read may name another city: that always loads again.
    std::string settings = m_ArquivoLocais + '\n' + m_Cidade + '\n' + ArquivoServidoresHom() + '\n' +
        ArquivoServidoresProd() + '\n' + std::to_string(static_cast<int>(Ambiente())) + (RotaNacional() ? "N" : "") +
        (RotaMunicipal() ? "M" : "");
    // Skipped only during an operation, with no configuration INI being read, with a locais INI
    // held, and with the memo equal to the current settings; anything else loads again.
    if (InOperation() && m_ConfigINI == nullptr && m_locaisIni && Memo().Locais == settings) {
        return;
    }
    // If LoadLocais throws, the memo is not updated, so the next call loads again.
    LoadLocais();
    if (InOperation() && m_ConfigINI == nullptr) {
        Memo().Locais = std::move(settings);
    }
}

void TmvlCustomNFSe::LoadLocais()
{
    const std::string path = Resolve(m_ArquivoLocais);
    // Dropping the held INI also keeps CarregarLocais from skipping on its memo, since the skip
    // needs m_locaisIni.
    if (!platform::FileExists(path)) { // a folder is no file either
        m_locaisIni.reset();
        throw EmvlNFSeFileNotFoundException(platform::Format("O arquivo de locais informado não existe: %s", path));
    }
    // Every operation reloads the cities' settings, so that an edited file counts at once; an
    // unchanged file is not parsed again for that. Its bytes decide, not its time stamp: a
    // setting rewritten within one clock tick, same size, must still count.
    const std::string state = path + '\n' + platform::ReadFileBytes(path);
    // The whole file content is part of the state, so any byte changed means a new parse; an
    // unchanged file keeps the parsed INI.
    if (!m_locaisIni || state != m_locaisState) {
        m_locaisIni = std::make_unique<platform::IniFile>(path);
        m_locaisState = state;
        RecordRepeatedSections(*m_locaisIni);
    }
    // Values are merged over the current list, so entries the file lacks, such as built-ins and
    // keys added by ChaveDaTabela, stay.
    for (const auto& [name, value] : m_locaisIni->ReadSectionValues("LOCAIS")) {
        m_Locais.SetValue(name, value);
    }
    if (m_ConfigINI != nullptr) {
        // Only while a configuration is read; "CURITIBA" is the default, and SetCidade may throw
        // for a name it cannot resolve.
        SetCidade(m_ConfigINI->ReadString(SecaoConfig(), "CIDADE", "CURITIBA"));
    }
    RequireSingleSection(*m_locaisIni, m_Cidade);

    TConfiguracoesWebService& ws = m_ConfiguracoesWebService;
    // ArquivoServidoresIni throws for an invalid environment, so SoapURI is read only for a valid
    // one and otherwise keeps its last value.
    if (AmbienteValido()) {
        ws.SoapURI = ArquivoServidoresIni().ReadString(m_Cidade, "SoapURI", kDefaultSoapURI);
    }
    const platform::IniFile& ini = *m_locaisIni;
    const std::string& c = m_Cidade;
    SetConexaoSegura(ini.ReadBool(c, "ConexaoSegura", false));
    ws.IdTag = ini.ReadString(c, "IdTag", "Id");
    ws.GerarAssinaturaXml = ini.ReadBool(c, "GerarAssinaturaXml", true);
    ws.GerarAssinaturaRps = ini.ReadBool(c, "GerarAssinaturaRps", true);
    ws.UsarIdCancelamento = ini.ReadBool(c, "UsarIdCancelamento", true);
    ws.IdRpsAutomatico = ini.ReadBool(c, "IdRpsAutomatico", true);
    // RPS signing forces UsarIdLoteRps true, whatever the file says.
    ws.UsarIdLoteRps = ini.ReadBool(c, "UsarIdLoteRps", true) || ws.GerarAssinaturaRps;
    ws.SoapActionRecepcionarLoteRps = ini.ReadString(c, "SoapActionRecepcionarLoteRps", "RecepcionarLoteRps");
    ws.SoapActionConsultarSituacaoLoteRps =
        ini.ReadString(c, "SoapActionConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps");
    ws.SoapActionConsultarLoteRps = ini.ReadString(c, "SoapActionConsultarLoteRps", "ConsultarLoteRps");
    ws.SoapActionConsultarNfsePorRps = ini.ReadString(c, "SoapActionConsultarNfsePorRps", "ConsultarNfsePorRps");
    ws.SoapActionConsultarNfse = ini.ReadString(c, "SoapActionConsultarNfse", "ConsultarNfse");
    ws.SoapActionCancelarNfse = ini.ReadString(c, "SoapActionCancelarNfse", "CancelarNfse");
    // The file key is "EscapeXml", not the field's name.
    ws.EscaparXml = ini.ReadBool(c, "EscapeXml", false);
    // ColecaoDaCidade runs first and records its origin; a national or municipal route below
    // overrides both the collection and the origin.
    ws.CollectionName = ColecaoDaCidade(ini);
    // The city's own settings still apply to the DPS of an issuer sent the national way.
    if (RotaNacional()) {
        ws.CollectionName = "Nacional";
        m_origemColecao = "emissão pelo serviço nacional escolhida para o emissor (RotaNacional)";
    } else if (RotaMunicipal() && !platform::Trim(ini.ReadString(c, "ColecaoMunicipal", "")).empty()) {
        ws.CollectionName = platform::Trim(ini.ReadString(c, "ColecaoMunicipal", ""));
        m_origemColecao = "provedor anterior da cidade escolhido para o emissor (RotaMunicipal)";
    }
    ws.WebserviceEncoding = ini.ReadString(c, "WebserviceEncoding", "UTF-8");
    ws.StringQuebraDeLinha = ini.ReadString(c, "LineBreak", "");
    ws.VersaoMinimaTLS = ini.ReadString(c, "VersaoMinimaTLS", "");
    // Presence decides, not value: "TargetNamespace=" keeps an empty namespace, while a missing
    // key resets it so ChamarWebService falls back to SoapURI.
    if (ini.ValueExists(c, "TargetNamespace")) {
        ws.TargetNamespace = ini.ReadString(c, "TargetNamespace", "");
    } else {
        ws.TargetNamespace.reset();
    }
}

// Tried in order: the section's CollectionName, then a city key that names a collection, then the
// municipality table's collection, then the key itself. Each branch records in m_origemColecao
// where the choice came from.
std::string TmvlCustomNFSe::ColecaoDaCidade(const platform::IniFile& ini)
{
    const std::string& c = m_Cidade;
    if (ini.ValueExists(c, "CollectionName")) {
        m_origemColecao = m_ArquivoLocais + ", seção [" + c + "]";
        return ini.ReadString(c, "CollectionName", c);
    }
    // A key named after a collection is served by it, as it always was: a collection of the
    // registry, or one the installation gives a layout row.
    const std::string locais = Resolve(m_ArquivoLocais);
    // Without a '/', rfind gives npos, and npos + 1 wraps to 0, so substr yields "" and only the
    // layouts file name remains.
    const std::string layouts = locais.substr(0, locais.rfind('/') + 1) + std::string(engine::kArquivoLayouts);
    if (TmvlCollectionFactory::Instance().Existe(c) ||
        platform::IniFile(platform::FindFileIgnoringCase(layouts)).ValueExists("COLECOES", c)) {
        m_origemColecao = "a chave da cidade é o nome da coleção";
        return c;
    }
    const std::shared_ptr<const engine::MunicipalityTable> table = TabelaMunicipios();
    const engine::Municipality* city = MunicipioDaTabela(*table);
    if (city != nullptr && !city->Collection.empty()) {
        m_origemColecao = "fonte: " + city->Source + ", " + city->Date;
        return city->Collection;
    }
    // Neither source named a collection, so the city key itself is returned; the origin says why.
    m_origemColecao = city == nullptr ? "nenhuma: a cidade não está na tabela de municípios"
                                      : "nenhuma: a tabela de municípios não roteia a cidade";
    return c;
}

std::string TmvlCustomNFSe::ValorLocal(std::string_view key, std::string_view fallback) const
{
    // Without a loaded locais file, or without the key in the city's section, the fallback is
    // returned.
    if (!m_locaisIni || !m_locaisIni->ValueExists(m_Cidade, key)) {
        return std::string(fallback);
    }
    return m_locaisIni->ReadString(m_Cidade, key, fallback);
}

const platform::IniFile& TmvlCustomNFSe::ArquivoServidoresIni()
{
    if (!AmbienteValido()) {
        // The environment enum counts from 0 and the message from 1, hence the + 1.
        throw EmvlNFSeAddressException(platform::Format("Ambiente inválido: %d. Use 1 (produção) ou 2 (homologação).",
                                                        static_cast<int>(Ambiente()) + 1));
    }
    const std::string configured =
        Ambiente() == TAmbienteKind::akProducao ? ArquivoServidoresProd() : ArquivoServidoresHom();
    const std::string path = Resolve(configured);
    // The kept INI is reused while the resolved path is the same; its content is not compared,
    // unlike the locais file's.
    if (m_servidoresIni && m_servidoresIni->FileName() == path) {
        RequireSingleSection(*m_servidoresIni, m_Cidade);
        return *m_servidoresIni;
    }
    // Reset before the existence check, so a failed lookup leaves no INI of another environment
    // behind.
    m_servidoresIni.reset();
    if (!platform::FileExists(path)) { // a folder is no file either
        throw EmvlNFSeFileNotFoundException(platform::Format("O arquivo de servidores informado não existe: %s", path));
    }
    m_servidoresIni = std::make_unique<platform::IniFile>(path);
    RecordRepeatedSections(*m_servidoresIni);
    RequireSingleSection(*m_servidoresIni, m_Cidade);
    return *m_servidoresIni;
}

std::string TmvlCustomNFSe::ObterUrlServico(TTipoServico tipo, std::string_view nome)
{
    return ObterEnderecoServico(tipo, nome).Url;
}

TmvlCustomNFSe::TEnderecoServico TmvlCustomNFSe::ObterEnderecoServico(TTipoServico tipo, std::string_view nome)
{
    // Indexed by the TTipoServico value, so this order has to match the enum's first six services.
    static constexpr std::string_view kKeys[] = {"NFSeRecepcionarLoteRps", "NFSeConsultarSituacaoLoteRps",
                                                 "NFSeConsultarLoteRps",   "NFSeConsultarNfsePorRps",
                                                 "NFSeConsultarNfse",      "NFSeCancelarNfse"};
    const platform::IniFile& servers = ArquivoServidoresIni();
    // An issuer sent the national way from a city of another provider: the city's "NFSe" is that
    // provider's address, never the national service's.
    const bool nationalRoute = RotaNacional() && m_locaisIni &&
        !platform::EqualsIgnoreCase(platform::Trim(m_locaisIni->ReadString(m_Cidade, "CollectionName", "")),
                                    "Nacional");
    const std::string fallback = nationalRoute ? std::string() : servers.ReadString(m_Cidade, "NFSe", "");
    std::string url;
    if (tipo == TTipoServico::tsOutro) {
        if (platform::Trim(nome).empty()) {
            throw EmvlNFSeAddressException("Nome do serviço não definido.");
        }
        // For tsOutro the given name is itself the key in the city's section.
        url = servers.ReadString(m_Cidade, nome, fallback);
    } else {
        url = servers.ReadString(m_Cidade, kKeys[static_cast<int>(tipo)], fallback);
    }
    // A blank or whitespace-only URL counts as not configured.
    if (!platform::Trim(url).empty()) {
        return {url, servers.FileName() + " (arquivo do escritório)"};
    }
    const std::shared_ptr<const engine::MunicipalityTable> table = TabelaMunicipios();
    const engine::Municipality* city = MunicipioDaTabela(*table);
    const std::string& collection = m_ConfiguracoesWebService.CollectionName;
    // The table's address is used only when its collection is the one in use, picked by
    // environment.
    if (city != nullptr && !city->Collection.empty() && platform::EqualsIgnoreCase(city->Collection, collection)) {
        const std::string& address = Ambiente() == TAmbienteKind::akProducao ? city->Production : city->Homologation;
        if (!platform::Trim(address).empty()) {
            // The national service's address is documented without a date.
            return {address,
                    "fonte: " + city->AddressSource +
                        (city->AddressDate.empty() ? std::string() : ", " + city->AddressDate)};
        }
    }
    std::string message = platform::Format("Servidor para NFSe não definido no arquivo: %s", servers.FileName());
    message += platform::Format(". Informe o endereço na chave NFSe da seção [%s] desse arquivo", m_Cidade);
    // The hint names the table's other collection when it differs, or else the table's note about
    // the city.
    if (city != nullptr && !city->Collection.empty() && !platform::EqualsIgnoreCase(city->Collection, collection)) {
        message += platform::Format(" (a tabela de municípios dá endereços da coleção %s, fonte: %s, %s)",
                                    city->Collection, city->Source, city->Date);
    } else if (city != nullptr && !city->Note.empty()) {
        message += platform::Format(" (a tabela de municípios não o tem: %s)", city->Note);
    }
    throw EmvlNFSeAddressException(message + ".");
}

std::string TmvlCustomNFSe::CarregarModelo(std::string_view fileName)
{
    try {
        if (m_ConfiguracoesWebService.CollectionName.empty()) {
            // An empty collection name means the locais settings were not loaded yet.
            CarregarLocais();
        }
        const std::string located =
            FindEngineFile(DiretorioTemplates(), DiretorioEsquemas(), m_Cidade, TEngineFileKind::efkTemplate, fileName,
                           m_ConfiguracoesWebService.CollectionName, BaseFolder());
        // "envelope_soap.xml" may be overridden by "envelope_soapcustom.xml" beside it. Only
        // the file name's own extension takes the mark: a dot in a folder name must not.
        const size_t slash = located.rfind('/');
        const size_t dot = located.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            // Example: "/t/abrasf/envelope_soap.xml" looks for
            // "/t/abrasf/envelope_soapcustom.xml"; "/t/v1.0/envelope" has no dot after its last
            // slash and looks for nothing.
            const std::optional<std::string> custom =
                platform::FindRegularFile(located.substr(0, dot) + "custom" + located.substr(dot));
            if (custom) {
                return Utility().ReadTextFile(*custom);
            }
        }
        // A custom file is returned even when the located file itself does not exist; only without
        // one is the located file required.
        if (!platform::FileExists(located)) {
            throw EmvlTemplateNotFoundException(
                platform::Format("Arquivo de template não encontrado: \"%s\"", located));
        }
        return Utility().ReadTextFile(located);
    } catch (const EmvlNFSeLoadTemplateException&) {
        // An exception already of the template-loading kind passes unchanged; any other becomes
        // one with the same message.
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeLoadTemplateException(error.what());
    }
}

void TmvlCustomNFSe::LerConfiguracoes(const platform::IniFile& ini)
{
    TmvlNFSeGov::LerConfiguracoes(ini);
    const std::string& s = SecaoConfig();
    m_DiretorioXmlImpressao = ini.ReadString(s, "DiretorioXmlImpressao", "XmlImpressao\\");
    m_MappingFileName = ini.ReadString(s, "MappingFileName", "Mapping.txt");
    m_InscricaoMunicipal = ini.ReadString(s, "InscricaoMunicipal", "");
    // The current value is the default, so a section without the key keeps the locais file set
    // before.
    m_ArquivoLocais = ini.ReadString(s, "ArquivoLocais", m_ArquivoLocais);
    m_RemoverAcentos = ini.ReadBool(s, "RemoverAcentos", true);
    m_ArquivoAutoridadesCertificadoras = ini.ReadString(s, "ArquivoAutoridadesCertificadoras", "");
    // The city's settings are applied at once from the configuration just read.
    CarregarLocais();
}

void TmvlCustomNFSe::GravarConfiguracoes(platform::IniFile& ini) const
{
    TmvlNFSeGov::GravarConfiguracoes(ini);
    const std::string& s = SecaoConfig();
    ini.WriteString(s, "CIDADE", m_Cidade);
    ini.WriteString(s, "DiretorioXmlImpressao", m_DiretorioXmlImpressao);
    ini.WriteString(s, "MappingFileName", m_MappingFileName);
    ini.WriteString(s, "InscricaoMunicipal", m_InscricaoMunicipal);
    ini.WriteString(s, "ArquivoLocais", m_ArquivoLocais);
    ini.WriteBool(s, "RemoverAcentos", m_RemoverAcentos);
    // Written only when set, so an empty value adds no key.
    if (!m_ArquivoAutoridadesCertificadoras.empty()) {
        ini.WriteString(s, "ArquivoAutoridadesCertificadoras", m_ArquivoAutoridadesCertificadoras);
    }
}

engine::SigningSettings TmvlCustomNFSe::MakeSigningSettings()
{
    engine::SigningSettings settings;
    settings.IdTag = m_ConfiguracoesWebService.IdTag;
    settings.GerarAssinaturaRps = m_ConfiguracoesWebService.GerarAssinaturaRps;
    settings.GerarAssinaturaXml = m_ConfiguracoesWebService.GerarAssinaturaXml;
    settings.IdRpsAutomatico = m_ConfiguracoesWebService.IdRpsAutomatico;
    settings.UsarIdLoteRps = m_ConfiguracoesWebService.UsarIdLoteRps;
    // The callback captures this, so the settings must not outlive the engine.
    settings.CarregarModelo = [this](const std::string& fileName) { return CarregarModelo(fileName); };
    return settings;
}

std::string TmvlCustomNFSe::AssinarXml(std::string_view xml, std::string_view signatureId)
{
    const std::shared_ptr<const engine::XmlSigner> signer = SelectedSigner();
    return engine::SignAtSignature(xml, signatureId, m_ConfiguracoesWebService.IdTag, *signer);
}

std::string TmvlCustomNFSe::AssinarXml(std::string_view listaRps)
{
    const std::shared_ptr<const engine::XmlSigner> signer = SelectedSigner();
    int quantidade = 0;
    // SignRpsList reports through the pointer how many RPS it handled; that count is stored on the
    // engine.
    std::string result = engine::SignRpsList(listaRps, MakeSigningSettings(), *signer, &quantidade);
    SetQuantidadeRPS(quantidade);
    return result;
}

namespace {

// Only exact texts after trimming: "1" and "1.0" both give TLS 1.0; "1.2.0", "TLS1.2" or "" give
// Default.
engine::TlsFloor TlsFloorFromText(std::string_view text)
{
    const std::string_view version = platform::Trim(text);
    if (version == "1.0" || version == "1") {
        return engine::TlsFloor::Tls10;
    }
    if (version == "1.1") {
        return engine::TlsFloor::Tls11;
    }
    if (version == "1.2") {
        return engine::TlsFloor::Tls12;
    }
    if (version == "1.3") {
        return engine::TlsFloor::Tls13;
    }
    return engine::TlsFloor::Default;
}

} // namespace

namespace {

constexpr std::string_view kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";

// Malformed XML counts as not an envelope; only an Envelope root in the SOAP 1.1 namespace is
// passed on without wrapping.
bool IsSoapEnvelope(std::string_view xml)
{
    TmvlXPath doc;
    if (!doc.TryLoadXML(xml)) {
        return false;
    }
    doc.SetSelectionNamespaces(platform::Format("xmlns:soapenv=\"%s\"", kSoap11Namespace));
    return doc.SelectNode("/soapenv:Envelope");
}

} // namespace

std::string TmvlCustomNFSe::MontarEnvelopeSoap(std::string_view xml)
{
    if (IsSoapEnvelope(xml)) {
        return std::string(xml);
    }
    // The template is data, not a format: only its first "%s" is filled, a "%" elsewhere stays.
    std::string envelope = CompactXml(CarregarModelo(kEnvelopeTemplate));
    // Only the first "%s" is replaced, two characters long. In the error text, "%%s" prints as
    // "%s".
    const size_t slot = envelope.find("%s");
    if (slot == std::string::npos) {
        throw EmvlNFSeLoadTemplateException(
            platform::Format("O modelo \"%s\" não tem o lugar (%%s) do conteúdo do envelope.", kEnvelopeTemplate));
    }
    envelope.replace(slot, 2, xml);
    return envelope;
}

engine::HttpSettings TmvlCustomNFSe::ConfiguracoesHttp() const
{
    engine::HttpSettings http;
    http.TimeoutMs = TimeOut();
    http.IgnoreInvalidCertificates = IgnoreInvalidCertificates();
    // An empty CA file setting gives an empty bundle instead of a resolved path.
    http.CaBundle =
        m_ArquivoAutoridadesCertificadoras.empty() ? std::string() : Resolve(m_ArquivoAutoridadesCertificadoras);
    http.Proxy = Proxy();
    http.ProxyUser = Usuario();
    http.ProxyPassword = Senha();
    return http;
}

engine::HttpTransport& TmvlCustomNFSe::Transporte()
{
    // The transport is created once and kept; its settings are rebuilt on every call, so settings
    // changed since the last call apply.
    if (!m_transport) {
        m_transport = std::make_unique<engine::HttpTransport>();
    }
    engine::HttpSettings& http = m_transport->Settings();
    http = ConfiguracoesHttp();
    http.MinimumTls = TlsFloorFromText(m_ConfiguracoesWebService.VersaoMinimaTLS);
    http.ContentType = "text/xml";
    http.Encoding = m_ConfiguracoesWebService.WebserviceEncoding;
    // A certificate file takes precedence over installed certificate names.
    if (!CaminhoCertificado().empty()) {
        http.CertificateFile = Resolve(CaminhoCertificado());
        http.CertificatePassword = SenhaCertificado();
    } else if (!NomesCertificado().empty()) {
        // An installed certificate: handed to the TLS layer from memory, never written out.
        http.CertificatePem = SelectedCertificate().ToPem();
    }
    // The progress callback captures this and forwards each message through RepassarProgresso.
    m_transport->SetOnProgress([this](const std::string& message) { RepassarProgresso(message); });
    return *m_transport;
}

std::string TmvlCustomNFSe::ChamarWebService(TTipoServico tipo, std::string_view xml, std::string_view actionName,
                                             std::string_view serviceName)
{
    try {
        const TConfiguracoesWebService& ws = m_ConfiguracoesWebService;
        std::string action;
        switch (tipo) {
        case TTipoServico::tsRecepcionarLoteRps:
            action = ws.SoapActionRecepcionarLoteRps;
            break;
        case TTipoServico::tsConsultarSituacaoLoteRps:
            action = ws.SoapActionConsultarSituacaoLoteRps;
            break;
        case TTipoServico::tsConsultarLoteRps:
            action = ws.SoapActionConsultarLoteRps;
            break;
        case TTipoServico::tsConsultarNfsePorRps:
            action = ws.SoapActionConsultarNfsePorRps;
            break;
        case TTipoServico::tsConsultarNfse:
            action = ws.SoapActionConsultarNfse;
            break;
        case TTipoServico::tsCancelarNfse:
            action = ws.SoapActionCancelarNfse;
            break;
        case TTipoServico::tsOutro:
            action = std::string(actionName);
            break;
        }
        const std::string address = ObterUrlServico(tipo, serviceName);
        std::string resultName = action + "Result";
        // Only ':' and '#' are removed: action "ns:RecepcionarLoteRps" gives
        // "nsRecepcionarLoteRpsResult".
        std::erase_if(resultName, [](char c) { return c == ':' || c == '#'; });
        std::string actionUri;
        std::string nameSpace;
        // A set TargetNamespace, even an empty one, sends the action as it is; otherwise the
        // action is appended to SoapURI, as "SoapURI/Action", and SoapURI is the namespace.
        if (ws.TargetNamespace) {
            actionUri = action;
            nameSpace = *ws.TargetNamespace;
        } else {
            actionUri = ws.SoapURI + "/" + action;
            nameSpace = ws.SoapURI;
        }
        // A consultation may go on a kept connection; anything else may create a document.
        const bool consultation = tipo == TTipoServico::tsConsultarSituacaoLoteRps ||
            tipo == TTipoServico::tsConsultarLoteRps || tipo == TTipoServico::tsConsultarNfsePorRps ||
            tipo == TTipoServico::tsConsultarNfse;
        // Everything not a consultation, tsOutro included, is sent as MayCreate.
        return Transporte().SoapCall(address, std::string(xml), actionUri, resultName, nameSpace,
                                     consultation ? engine::RequestEffect::ReadOnly : engine::RequestEffect::MayCreate);
    } catch (const std::exception& error) {
        throw EmvlNFSeComunicationServerErrorException(
            std::string("Ocorreu um erro durante a comunicação com o servidor: ") + error.what());
    }
}

std::string TmvlCustomNFSe::EnviarFormulario(std::string_view address,
                                             const std::vector<std::pair<std::string, std::string>>& fields,
                                             const std::vector<std::pair<std::string, std::string>>& files,
                                             std::string_view fileContentType)
{
    try {
        std::vector<engine::FormField> formFields;
        for (const auto& [name, value] : fields) {
            formFields.push_back({name, value});
        }
        std::vector<engine::FormFile> formFiles;
        for (const auto& [name, path] : files) {
            // Each file path is resolved, and every file gets the same content type.
            formFiles.push_back({name, Resolve(path), std::string(fileContentType)});
        }
        return Transporte().PostForm(std::string(address), formFields, formFiles);
    } catch (const std::exception& error) {
        throw EmvlNFSeComunicationServerErrorException(
            std::string("Ocorreu um erro durante a comunicação com o servidor: ") + error.what());
    }
}
