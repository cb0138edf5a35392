#include "transmission/BatchRun.h"

#include "engine/answers/mvlLavantoX.h"
#include "engine/base/TextFile.h"
#include "engine/crypto/CertificateExpiry.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/DatabaseError.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/OutsideValue.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/NacionalDps.h"
#include "transmission/BatchStore.h"
#include "transmission/NacionalBatch.h"
#include "transmission/NoteMail.h"
#include "transmission/dtmImpressaoNFSe.h"
#include "transmission/mvlNfsePrint.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace transmission {

namespace {

constexpr const char* kFormName = "frmGerenciadorRPS";
constexpr const char* kTela = "Gerenciamento RPS";
constexpr const char* kWindowFormName = "frmProcessarLoteRPS";

// The entity names whose closing ";" is part of the text, not a field separator.
constexpr std::array<std::string_view, 31> kEntityNames = {
    "Aacute", "aacute", "Acirc",  "acirc",  "Agrave", "agrave", "Atilde", "atilde", "Eacute", "eacute", "Ecirc",
    "ecirc",  "Iacute", "iacute", "Icirc",  "Oacute", "oacute", "Ocirc",  "Otilde", "otilde", "Uacute", "uacute",
    "Ucirc",  "Ccedil", "ccedil", "Ntilde", "ntilde", "lt",     "gt",     "amp",    "quot"};

constexpr const char* kUnansweredSend =
    "Processo cancelado.\rO envio do lote não chegou ao fim e a prefeitura pode tê-lo recebido; o próximo envio "
    "consultará a prefeitura antes de enviar o lote de novo.";
constexpr const char* kUnknownAtTheCity =
    "Processo cancelado.\rO envio anterior deste lote ficou sem resposta e não foi possível saber se a prefeitura "
    "o recebeu; o lote não foi enviado de novo: ";

class PhaseCancelled : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

const std::vector<std::string>& StoredParamNames()
{
    static const std::vector<std::string> names = {kParamPinCode,    kParamEnvio,    kParamTx2Xml,
                                                   kParamSendExtras, kParamLotQuery, kParamCancel};
    return names;
}

std::string StatusText(engine::AnswerStatus status)
{
    switch (status) {
    case engine::AnswerStatus::Success:
        return "SUCESSO";
    case engine::AnswerStatus::Processing:
        return "EM PROCESSAMENTO";
    case engine::AnswerStatus::Error:
        break;
    }
    return "ERRO";
}

std::string NoteFields(const engine::AnswerNote& note)
{
    std::string text;
    const std::pair<const char*, const std::string*> fields[] = {{"CNPJ: ", &note.Cnpj},
                                                                 {"Inscricao Municipal: ", &note.MunicipalRegistration},
                                                                 {"Serie do RPS: ", &note.RpsSeries},
                                                                 {"Número do RPS: ", &note.RpsNumber},
                                                                 {"Número da NFS-e: ", &note.NfseNumber},
                                                                 {"Data de Emissão: ", &note.IssueDate},
                                                                 {"Código de Verificação: ", &note.VerificationCode},
                                                                 {"Situação: ", &note.Situation},
                                                                 {"Data De Cancelamento: ", &note.CancelDate},
                                                                 {"Chave de Cancelamento: ", &note.CancelKey},
                                                                 {"Tipo: ", &note.Type},
                                                                 {"Motivo: ", &note.Reason},
                                                                 {"XML: ", &note.Xml}};
    text += "Status: SUCESSO\n";
    for (const auto& [label, value] : fields) {
        text += std::string(label) + *value + "\n";
    }
    text += "\n" + std::string(48, '=') + "\n\n";
    return text;
}

// "&#231" or "&#xE7" just before a ";".
bool EndsWithCharacterReference(std::string_view text)
{
    size_t at = text.size();
    while (at > 0 && std::isxdigit(static_cast<unsigned char>(text[at - 1]))) {
        --at;
    }
    if (at == text.size()) {
        return false;
    }
    const std::string_view digits = text.substr(at);
    if (at >= 2 && text.substr(at - 2, 2) == "&#") {
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return at >= 3 && (text.substr(at - 3, 3) == "&#x" || text.substr(at - 3, 3) == "&#X");
}

// The result as the CSV pane shows it: every text through the semicolon rule.
engine::AnswerResult ForCsv(engine::AnswerResult result)
{
    const auto rule = [](std::string& text) { text = SemicolonRule(text); };
    rule(result.Reason);
    rule(result.Protocol);
    for (engine::AnswerMessage& message : result.Messages) {
        rule(message.Code);
        rule(message.Text);
        rule(message.Correction);
    }
    for (engine::AnswerNote& note : result.Notes) {
        for (std::string* field : {&note.Cnpj, &note.MunicipalRegistration, &note.RpsSeries, &note.RpsNumber,
                                   &note.NfseNumber, &note.IssueDate, &note.VerificationCode, &note.Situation,
                                   &note.CancelDate, &note.CancelKey, &note.Type, &note.Reason}) {
            rule(*field);
        }
    }
    return result;
}

// A city refuses in its own codes; an answer without any names no refusal.
bool NamesErrorCodes(const engine::AnswerResult& result)
{
    return std::any_of(result.Messages.begin(), result.Messages.end(),
                       [](const engine::AnswerMessage& message) { return !message.Code.empty(); });
}

} // namespace

bool IsFailedAnswer(std::string_view answer)
{
    const std::string_view text = platform::Trim(answer);
    return text.empty() || text == "-1" || text.find("-1;") != std::string_view::npos;
}

std::string SemicolonRule(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ';') {
            result += text[at];
            continue;
        }
        const std::string_view before = text.substr(0, at);
        const bool entity = std::any_of(kEntityNames.begin(), kEntityNames.end(),
                                        [before](std::string_view name) { return before.ends_with(name); });
        result += entity || EndsWithCharacterReference(before) ? ';' : ':';
    }
    return result;
}

std::string ParameterValue(const std::string& parameterString, std::string_view key)
{
    std::string text = "[General];" + parameterString;
    std::replace(text.begin(), text.end(), ';', '\n');
    return platform::IniFile::FromText(text).ReadString("General", key, "");
}

BatchRun::BatchRun(std::string programFolder, BatchOptions options)
    : m_programFolder(platform::IncludeTrailingSeparator(programFolder))
    , m_options(options)
    , m_sendSynchronous(options.Sincrono)
{ }

BatchRun::~BatchRun()
{
    if (m_engine) {
        m_engine->SetOnLog({});
        m_engine->SetOnProgresso({});
    }
}

void BatchRun::Prepare()
{
    const platform::IniFile connection(m_programFolder + "connection.ini");
    try {
        m_store = std::make_unique<BatchStore>(connection.ReadString("CONNECTION", "DATABASENAME", ""));
    } catch (const std::exception&) {
        throw BatchError("Atenção!\nNão foi possível conectar ao banco de dados.");
    }

    providers::RegisterCollections();
    m_engine = std::make_unique<TmvlNFSe>(m_programFolder);
    m_engine->LoadConfig();
    m_engine->SetOnLog([this](const std::string& nome, const std::string&, const std::string& fileName) {
        m_arquivoResposta.clear();
        if (platform::ContainsIgnoringCase(nome, "resposta")) {
            m_arquivoResposta = fileName;
        }
    });
    // The engine reports a refusal in its own words before it answers "-1;" and the log's path.
    m_engine->SetOnProgresso([this](const std::string& message) { m_engineSentence = message; });
    m_proxy = std::make_unique<TmvlProxyNFSe>(m_engine.get());
    m_lavantoX = std::make_unique<TmvlLavantoX>(m_engine.get());
    m_nacional = IsNacional(*m_engine);
    try {
        m_lavantoX->CarregarRegras();
    } catch (const std::exception& error) {
        // A lot that reached the city with an answer nobody can read leaves the user unsure
        // whether it left: nothing goes out, whoever calls Execute next.
        m_ran = true;
        throw BatchError(platform::Format(
            "Processo cancelado: a cidade \"%s\" usa a coleção \"%s\", cujas respostas o programa ainda não sabe "
            "ler, e por isso nada foi enviado. Atualize o programa ou fale com o suporte.\n%s",
            m_engine->Cidade(), m_engine->ConfiguracoesWebService().CollectionName, error.what()));
    }
    if (!m_engine->AmbienteValido()) {
        throw std::runtime_error(
            "Processo cancelado.\rNão há configuração no Config.ini sobre o tipo de ambitente de envio.");
    }

    m_numeroLote = m_store->LotNumber(m_options.IdRps);
    m_substitution = m_store->Substitution(m_options.IdRps);
    const std::vector<std::string> values = m_store->GetParams(StoredParamNames());
    for (size_t i = 0; i < values.size(); ++i) {
        m_storedParams[StoredParamNames()[i]] = values[i];
    }
    m_params = m_storedParams;
    const std::string envio = m_storedParams[kParamEnvio];
    if (envio == "0" || envio == "1") {
        m_sendSynchronous = envio == "0";
    }
    if (const std::string& pin = m_params[kParamPinCode]; !pin.empty()) {
        m_engine->SetPinCode(pin);
    }
}

std::vector<std::string> BatchRun::Certificates() const
{
    std::vector<std::string> names;
    m_engine->ListarCertificados(&names);
    return names;
}

std::string BatchRun::StoredCertificateName() const
{
    return platform::IniFile(m_programFolder + "nfseConfig.ini").ReadString("NFSE", "NomeCertificado", "");
}

TAmbienteKind BatchRun::Ambiente() const
{
    return m_engine->Ambiente();
}

bool BatchRun::Synchronous(const std::string& parameterString) const
{
    // The national service has no lots: every DPS is issued at once or not at all; nor have
    // the providers that issue one note per call.
    if (m_nacional || providers::SendsSynchronouslyOnly(m_engine->ConfiguracoesWebService().CollectionName)) {
        return true;
    }
    const std::string value = ParameterValue(parameterString, "EnvioSincrono");
    if (m_sendSynchronous && value.empty()) {
        return true;
    }
    return platform::LowerAscii(value) == "true";
}

std::string BatchRun::Param(const std::string& name) const
{
    const auto found = m_params.find(name);
    return found == m_params.end() || found->second == framework::kParamReadFailure ? std::string() : found->second;
}

void BatchRun::SetParam(const std::string& name, std::string value)
{
    m_params[name] = std::move(value);
}

void BatchRun::SaveChangedParams(const std::string& tela, bool envioChangeable)
{
    if (!m_store) {
        return;
    }
    m_params[kParamEnvio] = m_sendSynchronous ? "0" : "1";
    for (const std::string& name : StoredParamNames()) {
        if (name == kParamEnvio && !envioChangeable) {
            continue;
        }
        const std::string before = m_store->GetParam(name);
        const std::string after = Param(name);
        // A value that could not be read is never overwritten from an empty edit.
        if (before == after || before == framework::kParamReadFailure || !m_store->SetParam(name, after)) {
            continue;
        }
        m_store->WriteUserLog(m_options.IdUsuario, 0, kWindowFormName, tela,
                              "Parametro: \"" + name + "\" alterado de \"" + before + "\" para \"" + after + "\".");
        m_store->Commit();
    }
}

std::string BatchRun::Tx2Path() const
{
    return platform::JoinPath(m_programFolder, "NFSe/Engine/PadraoTx2/Lote" + std::to_string(m_numeroLote) + ".tx2");
}

void BatchRun::Mark(int phase, PhaseState state)
{
    if (state == PhaseState::Done) {
        m_fase.at(phase - 1) = true;
    }
    m_view->PhaseChanged(phase, state);
}

void BatchRun::Show(const std::string& raw)
{
    std::string formatted;
    try {
        formatted = FormatXml(TmvlNFSeAbrasf::DesescaparRetorno(raw));
    } catch (const std::exception&) {
        formatted = raw;
    }
    m_view->ShowDocument(raw, formatted);
}

std::string BatchRun::ReadResponseFile() const
{
    if (m_arquivoResposta.empty() || !platform::FileExists(m_arquivoResposta)) {
        return {};
    }
    return engine::ReadTextFile(m_arquivoResposta);
}

void BatchRun::ApplyCertificateChoice()
{
    if (!m_certificateName.empty()) {
        platform::IniFile config(m_programFolder + "nfseConfig.ini");
        config.WriteString("NFSE", "NomeCertificado", m_certificateName);
        config.UpdateFile(platform::kPrivateFileMode); // it may hold the certificate's password
        m_engine->LoadConfig();
    }
    if (const std::string pin = Param(kParamPinCode); !pin.empty()) {
        m_engine->SetPinCode(pin);
    }
}

std::string BatchRun::CertificateNotice() const
{
    try {
        const std::optional<engine::Certificate> certificate =
            m_engine ? m_engine->ConfiguredCertificate() : std::nullopt;
        return certificate ? engine::ExpiryNotice(*certificate, platform::Clock::Now()) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

void BatchRun::CheckCertificateBeforeSigning()
{
    std::optional<engine::Certificate> certificate;
    try {
        certificate = m_engine->ConfiguredCertificate();
    } catch (const std::exception&) {
        return; // unreadable or missing: the signing phase tells why
    }
    if (!certificate) {
        return;
    }
    const platform::DateTime now = platform::Clock::Now();
    const std::string notice = engine::ExpiryNotice(*certificate, now);
    switch (engine::ExpiryOf(*certificate, now).Validity) {
    case engine::CertificateValidity::Valid:
        return;
    case engine::CertificateValidity::Expiring:
        m_view->CertificateWarning(notice);
        Account(notice);
        return;
    case engine::CertificateValidity::Expired:
    case engine::CertificateValidity::NotYetValid:
        break;
    }
    Mark(2, PhaseState::Failed);
    m_view->ShowFailure(notice);
    throw PhaseCancelled("Processo cancelado.\r" + notice);
}

bool BatchRun::Execute()
{
    // A window runs once: a second press would send an accepted lot again.
    if (m_ran || !m_engine) {
        return false;
    }
    m_ran = true;
    try {
        RunMode();
        Account(m_historico);
    } catch (const std::exception& error) {
        try {
            Account(error.what());
            Account(m_historico);
            if (!m_arquivoResposta.empty() && platform::FileExists(m_arquivoResposta)) {
                Account("Arquivo:" + m_arquivoResposta);
            }
        } catch (...) {
            // The database is gone: the row and its phases say what happened.
        }
    } catch (...) {
        try {
            Account("Erro desconhecido no processamento do lote.");
            Account(m_historico);
        } catch (...) {
        }
    }
    try {
        m_store->Commit();
    } catch (...) {
        m_store->Rollback();
    }
    return m_resultado;
}

void BatchRun::Account(const std::string& text)
{
    m_store->WriteUserLog(m_options.IdUsuario, m_options.IdRps, kFormName, kTela, text);
}

void BatchRun::AccountWhole(const std::string& label, const std::string& value)
{
    // An entry of the account holds 255 characters: a longer value goes in consecutive parts.
    constexpr size_t kPart = 200;
    std::string_view rest = value;
    do {
        const std::string_view part = platform::Utf8Left(rest, kPart);
        Account(label + std::string(part));
        rest.remove_prefix(part.size());
    } while (!rest.empty());
}

void BatchRun::RunPhases()
{
    m_fase = {};
    if (!m_options.NovoEnvio) {
        m_fase = {true, true, true, false, false};
        if (Producao()) {
            m_protocolo = m_store->StoredProtocol(m_options.IdRps);
        }
    }
    ApplyCertificateChoice();
    if (!m_fase[1]) {
        CheckCertificateBeforeSigning();
    }

    Phase1Generate(Synchronous(Param(kParamTx2Xml)));
    Phase2Sign();
    const bool synchronous = Synchronous(Param(kParamSendExtras));
    Phase3Send(synchronous);
    // A resumed batch has no answer of its own send to read: it always consults its protocol.
    Phase4Return(synchronous && m_options.NovoEnvio);
    if (m_fase[3]) {
        Phase5Export(synchronous && m_options.NovoEnvio);
        MailTaker();
    }
    if (!m_failureAfterNotes.empty()) {
        m_resultado = false;
        throw PhaseCancelled(m_failureAfterNotes);
    }
}

void BatchRun::Phase1Generate(bool synchronous)
{
    Mark(1, PhaseState::Running);
    // The converter's own reason (a code the tax tables refuse, a missing value) is what the
    // user can act on; the generic sentence alone would send them to the log.
    std::string reason;
    if (!m_fase[0]) {
        try {
            std::string extras = synchronous ? ";EnvioSincrono=true" : "";
            if (m_nacional) {
                extras += ";Delimitador=" + std::string(kDpsDelimiter);
            }
            m_xmlGerado = m_lavantoX->ConverterTx2(Tx2Path(), extras);
        } catch (const std::exception& error) {
            m_xmlGerado.clear();
            reason = error.what();
        }
        Show(m_xmlGerado);
        m_fase[0] = !m_xmlGerado.empty();
    }
    if (!m_fase[0]) {
        Mark(1, PhaseState::Failed);
        const std::string generic = "Não foi possível transformar o arquivo tx2 em xml.";
        throw PhaseCancelled("Processo cancelado.\r" + generic +
                             (reason.empty() || reason == generic ? std::string() : "\r" + reason));
    }
    Mark(1, PhaseState::Done);
    m_historico += "XML Gerado,";
}

void BatchRun::Phase2Sign()
{
    Mark(2, PhaseState::Running);
    // As in the conversion, the signer's own reason (a value the city's signed text cannot hold,
    // a certificate that does not open) is what the user can act on.
    std::string reason;
    if (!m_fase[1]) {
        try {
            m_xmlAssinado = m_proxy->AssinarXML(m_xmlGerado, std::to_string(m_numeroLote));
        } catch (const std::exception& error) {
            m_xmlAssinado.clear();
            reason = error.what();
        }
        Show(m_xmlAssinado);
        m_fase[1] = !m_xmlAssinado.empty();
    }
    if (!m_fase[1]) {
        Mark(2, PhaseState::Failed);
        throw PhaseCancelled("Processo cancelado.\rNão foi possível assinar o xml." +
                             (reason.empty() ? std::string() : "\r" + reason));
    }
    Mark(2, PhaseState::Done);
    m_historico += "XML Assinado,";
}

void BatchRun::Phase3Send(bool synchronous)
{
    Mark(3, PhaseState::Running);
    // Only a real lot of a city is watched: a homologation note is not one, and the national
    // road asks the service about each DPS itself.
    const bool watched = !m_nacional && Producao();
    if (!m_fase[2] && watched && FoundAtTheCity()) {
        m_fase[2] = true;
    }
    if (!m_fase[2]) {
        if (watched) {
            try {
                m_store->MarkSent(m_options.IdRps, true);
            } catch (const framework::DatabaseError& error) {
                Mark(3, PhaseState::Failed);
                Account(error.what());
                throw PhaseCancelled(
                    "Processo cancelado.\rO RPS está em uso por outra conexão; o lote não foi enviado.");
            }
        }
        // The send's own answer, and no earlier one, is what says whether the city refused it.
        m_arquivoResposta.clear();
        try {
            if (m_nacional) {
                SendNacional();
            } else if (synchronous) {
                m_retorno = m_proxy->EnviarSincrono(m_xmlAssinado, Param(kParamSendExtras));
                Show(m_retorno);
                m_view->ShowCsv({});
            } else {
                m_protocolo = m_proxy->Enviar(m_xmlAssinado, Param(kParamSendExtras));
                m_view->ShowDocument(m_protocolo, {});
                ReadSendAnswer();
            }
        } catch (const std::exception& error) {
            Mark(3, PhaseState::Failed);
            if (!watched) {
                throw;
            }
            // The row stays marked as sent: the next run asks the city before sending again. The
            // cause is accounted on its own so that the log's column keeps both texts whole.
            Account(error.what());
            throw PhaseCancelled(kUnansweredSend);
        } catch (...) {
            Mark(3, PhaseState::Failed);
            throw;
        }
        if (IsFailedAnswer(synchronous ? m_retorno : m_protocolo)) {
            if (watched && SendRefused(synchronous)) {
                // The city answered, and refused: nothing of the lot is there.
                m_store->MarkSent(m_options.IdRps, false);
            } else if (watched) {
                Account(
                    "A resposta da prefeitura ao envio não traz protocolo nem os códigos de uma recusa: o lote pode "
                    "ter sido recebido, e o próximo envio consultará a prefeitura antes de enviá-lo de novo.");
            }
            const std::string& answer = synchronous ? m_retorno : m_protocolo;
            m_view->ShowFailure(
                std::string(synchronous ? "Envio de RPS no modo Síncrono sem sucesso." : "Envio de RPS sem sucesso.") +
                " A resposta do servidor está gravada no arquivo de log localizado em: " +
                (answer.size() > 3 ? answer.substr(3) : std::string()));
            if (!synchronous) {
                m_protocolo.clear();
            }
        } else {
            m_fase[2] = true;
            if (!synchronous && Producao()) {
                // Committed now: a run that dies after this point resumes by consulting.
                KeepProtocol(3);
            }
        }
    }
    if (!m_fase[2]) {
        Mark(3, PhaseState::Failed);
        throw PhaseCancelled("Processo cancelado.\rNão foi possível enviar o xml para o servidor da prefeitura.");
    }
    Mark(3, PhaseState::Done);
    m_historico += "XML Enviado,";
}

bool BatchRun::SendRefused(bool synchronous)
{
    // Only an answer carrying the city's own error codes says the lot is not there. A fault, or an
    // answer the reader does not know, leaves its fate unknown. An operation that logged no answer
    // at all has only its own failure to go by.
    const std::string logged = ReadResponseFile();
    if (logged.empty()) {
        return true;
    }
    const engine::AnswerResult result =
        m_lavantoX->LerResposta(synchronous ? engine::AnswerKind::SyncSend : engine::AnswerKind::AsyncSend, logged);
    return result.Status == engine::AnswerStatus::Error && NamesErrorCodes(result);
}

void BatchRun::KeepProtocol(int phase)
{
    try {
        m_store->StoreProtocol(m_options.IdRps, m_protocolo);
    } catch (const ValueDoesNotFit& error) {
        // The city took the lot: its protocol goes whole into the account (the answer's log
        // has it too), and the row stays marked as sent, so the next run asks the city about
        // the RPS before anything goes again.
        Mark(phase, PhaseState::Failed);
        AccountWhole("Protocolo da prefeitura, que não coube no RPS: ", m_protocolo);
        throw PhaseCancelled(
            "Processo cancelado.\r" + std::string(error.what()) +
            " A prefeitura recebeu o lote; o protocolo está no histórico do RPS e no arquivo de log da "
            "resposta, e o próximo envio consultará a prefeitura antes de enviar de novo.");
    } catch (const framework::DatabaseError& error) {
        // The account keeps the protocol the row could not take, and the row stays marked as
        // sent, so the next run asks the city before the lot goes again.
        Mark(phase, PhaseState::Failed);
        Account(error.what());
        throw PhaseCancelled("Processo cancelado.\rProtocolo " + m_protocolo +
                             ": a prefeitura recebeu o lote, mas o protocolo não pôde ser gravado no RPS (em uso por "
                             "outra conexão); o próximo envio consultará a prefeitura antes de enviar de novo.");
    }
}

// Sending an accepted lot again would issue each of its notes twice, so a lot whose send got
// no answer is looked for at the city, by the row's RPS, before it goes again.
bool BatchRun::FoundAtTheCity()
{
    const std::optional<std::string> rps = m_store->UnansweredRps(m_options.IdRps);
    if (!rps) {
        return false;
    }
    std::string answer;
    try {
        if (rps->empty()) {
            throw std::runtime_error("o RPS do lote não tem número para a consulta.");
        }
        m_arquivoResposta.clear();
        answer = m_proxy->ConsultarNFSePorRPS(*rps, kSerieRps, kTipoRps, Param(kParamCancel));
        const std::string logged = ReadResponseFile();
        answer = logged.empty() ? answer : logged;
    } catch (const std::exception& error) {
        Mark(3, PhaseState::Failed);
        Account(error.what());
        throw PhaseCancelled(std::string(kUnknownAtTheCity) + "a consulta do RPS falhou.");
    }
    Show(answer);
    const engine::AnswerResult result = ReadAnswer(engine::AnswerKind::RpsQuery, answer);
    // An answer that is ambiguous, or whose note is another RPS's, tells nothing of this one: the
    // lot is neither taken as found nor sent again.
    m_consultedRps = {{{*rps, kSerieRps, kTipoRps, {}}}, {}, {}};
    if (result.Ambiguous || (result.Status == engine::AnswerStatus::Success && !result.Notes.empty())) {
        CheckAnswer(result, m_consultedRps, 3);
    }
    if (result.Status == engine::AnswerStatus::Success && !result.Notes.empty()) {
        m_retorno = answer;
        m_foundAtTheCity = true;
        return true;
    }
    // The city answered that it has no note of the RPS: the earlier lot never reached it.
    if (result.Status == engine::AnswerStatus::Error && !IsFailedAnswer(answer)) {
        return false;
    }
    Mark(3, PhaseState::Failed);
    throw PhaseCancelled(std::string(kUnknownAtTheCity) + "a prefeitura ainda não informou a NFS-e do RPS " + *rps +
                         ".");
}

void BatchRun::SendNacional()
{
    std::vector<std::string> notes;
    std::string failure;
    for (const std::string& dps : SplitDps(m_xmlAssinado)) {
        // The engine asks the service about each DPS before sending it, so a DPS that became a
        // note in a run whose answer was lost comes back as that note, never as a second one.
        std::string answer;
        m_engineSentence.clear();
        try {
            answer = m_proxy->EnviarSincrono(dps, Param(kParamSendExtras));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure.empty() && IsFailedAnswer(answer)) {
            // The service's refusal in the engine's words (a refused certificate, a service down, a
            // note of another DPS), then where its answer is kept.
            const std::string log = answer.size() > 3 ? answer.substr(3) : std::string();
            failure =
                m_engineSentence.empty() ? std::string("Envio de RPS no modo Síncrono sem sucesso.") : m_engineSentence;
            if (!log.empty() && failure.find(log) == std::string::npos) {
                failure += " A resposta do servidor está gravada no arquivo de log localizado em: " + log;
            }
        }
        if (!failure.empty()) {
            // The rest waits for the next run: what failed here (a refused certificate, a service
            // down) would fail them too.
            break;
        }
        Show(answer);
        notes.push_back(std::move(answer));
    }
    if (notes.empty()) {
        m_retorno = "-1";
        if (!failure.empty()) {
            m_view->ShowFailure(failure);
            throw PhaseCancelled(failure);
        }
        return;
    }
    m_retorno = JoinNotes(notes);
    m_view->ShowCsv({});
    if (!failure.empty()) {
        m_view->ShowFailure(failure);
        m_failureAfterNotes = failure;
    }
}

engine::AnswerResult BatchRun::ReadAnswer(engine::AnswerKind kind, const std::string& answer)
{
    // The notes, their XML above all, are read from the answer as the city signed it; the
    // semicolon rule touches only what the CSV pane shows.
    engine::AnswerResult result = m_lavantoX->LerResposta(kind, answer);
    m_view->ShowCsv(
        engine::AnswerCsv(ForCsv(result), m_lavantoX->DelimitadorDoCampo(), m_lavantoX->DelimitadorDaLinha()));
    return result;
}

void BatchRun::ReadSendAnswer()
{
    const std::string answer = ReadResponseFile();
    if (answer.empty()) {
        return;
    }
    const engine::AnswerResult result = ReadAnswer(engine::AnswerKind::AsyncSend, answer);
    // The protocol of another lot, or one of two, must not be kept as this lot's.
    CheckAnswer(result, SentLot(), 3);
    m_view->ShowFields("Status: " + StatusText(result.Status) + "\nMotivo: " + result.Reason +
                       "\nProtocolo: " + result.Protocol + "\n");
    if (result.Status == engine::AnswerStatus::Error) {
        m_historico += "Falha Envio Assincrono:" + result.Reason;
    }
}

void BatchRun::Phase4Return(bool synchronous)
{
    Mark(4, PhaseState::Running);
    engine::AnswerResult result;
    engine::SentBatch sent;
    try {
        if (m_foundAtTheCity) {
            sent = m_consultedRps;
            result = m_lavantoX->LerResposta(engine::AnswerKind::RpsQuery, m_retorno);
        } else if (synchronous) {
            sent = SentLot();
            // The national service's logged answer is its JSON envelope: the notes it carried
            // are what the send gathered.
            const std::string logged = m_nacional ? std::string() : ReadResponseFile();
            m_retorno = logged.empty() ? m_retorno : logged;
            result = ReadAnswer(engine::AnswerKind::SyncSend, m_retorno);
            CheckAnswer(result, sent, 4);
            // A city that took the lot without issuing its notes yet gave a protocol: it is kept
            // like an asynchronous one, so that the lot is consulted later and never sent again.
            if (result.Status == engine::AnswerStatus::Processing && !result.Protocol.empty()) {
                m_protocolo = result.Protocol;
                if (Producao()) {
                    KeepProtocol(4);
                }
            }
        } else {
            m_view->ShowFailure({});
            m_view->ShowDocument({}, "Protocolo: " + m_protocolo);
            m_arquivoResposta.clear();
            const std::string answer = m_proxy->ConsultarLote(m_protocolo, Param(kParamLotQuery));
            // The logged answer is the city's own bytes; the operation's result has been re-escaped.
            const std::string logged = ReadResponseFile();
            m_retorno = logged.empty() ? answer : logged;
            Show(m_retorno);
            sent = SentLot(m_protocolo);
            result = ReadAnswer(engine::AnswerKind::LotQuery, m_retorno);
        }
        CheckAnswer(result, sent, 4);
    } catch (...) {
        Mark(4, PhaseState::Failed);
        throw;
    }
    ListResult(result, synchronous);
    if (result.Status != engine::AnswerStatus::Success) {
        Mark(4, PhaseState::Failed);
        return;
    }
    m_fase[3] = true;
    try {
        StoreNotes(result, sent);
    } catch (const ValueDoesNotFit& error) {
        m_fase[3] = false;
        Mark(4, PhaseState::Failed);
        throw PhaseCancelled(
            "Processo cancelado.\rA prefeitura devolveu a NFS-e, mas ela não pôde ser gravada no RPS: " +
            std::string(error.what()) + " A resposta está no arquivo de log; o lote não será enviado de novo.");
    } catch (const framework::DatabaseError& error) {
        m_fase[3] = false;
        Mark(4, PhaseState::Failed);
        Account(error.what());
        throw PhaseCancelled("Processo cancelado.\rA prefeitura devolveu a NFS-e, mas ela não pôde ser gravada no RPS "
                             "(em uso por outra conexão); o próximo envio consultará a prefeitura de novo.");
    }
    Mark(4, PhaseState::Done);
    m_historico += "NFSe Retornado,";
}

engine::SentBatch BatchRun::SentLot(const std::string& consultedProtocol) const
{
    engine::SentBatch sent;
    sent.Protocol = consultedProtocol;
    sent.Lot = std::to_string(m_numeroLote);
    if (m_nacional) {
        // The national note names its DPS by the Id, which holds the DPS's own series and number.
        for (const std::string& dps : SplitDps(m_xmlAssinado)) {
            if (std::string id = providers::nacional::DpsIdIn(dps); !id.empty()) {
                sent.Rps.push_back({{}, {}, {}, std::move(id)});
            }
        }
        // A resumed batch consults the DPS whose Id stands for its protocol.
        if (sent.Rps.empty() && m_protocolo.starts_with("DPS") && m_protocolo.size() == 45) {
            sent.Rps.push_back({{}, {}, {}, m_protocolo});
        }
        sent.Protocol.clear();
        return sent;
    }
    // The TX2 is what every collection's lot was made from. When it cannot be read, nothing is
    // known to compare with, and nothing is stored.
    try {
        const providers::nacional::Tx2Batch batch = providers::nacional::ParseTx2(engine::ReadTextFile(Tx2Path()));
        if (const std::string lot = batch.Header.Get("NumeroLote"); !lot.empty()) {
            sent.Lot = lot;
        }
        for (const providers::nacional::Tx2Record& rps : batch.Rps) {
            sent.Rps.push_back({rps.Get("NumeroRps"), rps.Get("SerieRps"), rps.Get("TipoRps"), {}});
        }
    } catch (const std::exception&) {
        sent.Rps.clear();
    }
    return sent;
}

void BatchRun::CheckAnswer(const engine::AnswerResult& result, const engine::SentBatch& sent, int phase)
{
    std::string wrong = m_lavantoX->Mismatch(result, sent);
    if (wrong.empty() && m_nacional) {
        // The key names the note's requests and files: a note without one of its form is not kept.
        for (const engine::AnswerNote& note : result.Notes) {
            if (AccessKey(note.Xml).empty()) {
                wrong = "A NFS-e nacional " + platform::QuotedValue(note.NfseNumber) +
                    " da resposta não tem a chave de acesso de 50 posições: nada foi gravado.";
                break;
            }
        }
    }
    if (wrong.empty()) {
        return;
    }
    Mark(phase, PhaseState::Failed);
    m_view->ShowFailure(wrong);
    throw PhaseCancelled("Processo cancelado.\r" + wrong);
}

void BatchRun::StoreNotes(const engine::AnswerResult& result, const engine::SentBatch& sent)
{
    // The one gate every stored note passes: nothing reaches the row unless it names what was sent.
    CheckAnswer(result, sent, 4);
    // Homologation notes are not real and never reach the row.
    if (!Producao()) {
        return;
    }
    for (const engine::AnswerNote& note : result.Notes) {
        NoteRow row;
        row.Fase1 = m_fase[0];
        row.Fase2 = m_fase[1];
        row.Fase3 = m_fase[2];
        row.Fase4 = m_fase[3];
        row.IssueDate = note.IssueDate;
        row.CancelDate = note.CancelDate;
        row.CancelKey = note.CancelKey;
        row.Number = note.NfseNumber;
        // A national note's key does not fit the column: it keeps the key's random code.
        row.VerificationCode = m_nacional ? VerificationCodeOfKey(AccessKey(note.Xml)) : note.VerificationCode;
        row.Xml = note.Xml;
        m_store->WriteNote(m_options.IdRps, row);
    }
}

void BatchRun::ListResult(const engine::AnswerResult& result, bool synchronous)
{
    if (result.Status == engine::AnswerStatus::Processing) {
        m_view->ShowFields("Status: EMPROCESSAMENTO\n");
        return;
    }
    if (result.Status == engine::AnswerStatus::Error) {
        m_view->ShowFields("Status: ERRO\nMotivo: " + result.Reason + "\n");
        // "Falha Retorno:" is the city's refusal of the lot, in its own codes: the RPS manager
        // offers to send such a lot again under a new number. An answer it could not read, or
        // one that names no error, says nothing of the lot, which may still give its notes.
        const bool refused = NamesErrorCodes(result);
        m_historico += (synchronous   ? "Falha envio sincrono:"
                            : refused ? "Falha Retorno:"
                                      : "Retorno sem recusa da prefeitura:") +
            result.Reason;
        return;
    }
    std::string text;
    for (const engine::AnswerNote& note : result.Notes) {
        text += NoteFields(note);
    }
    if (!result.Alerts.empty()) {
        text += engine::AlertsLine(result) + "\n";
    }
    m_view->ShowFields(text);
}

void BatchRun::Phase5Export(bool synchronous)
{
    Mark(5, PhaseState::Running);
    size_t exported = 0;
    size_t notes = 0;
    try {
        const std::string logo = WriteLogoFile(m_programFolder, m_store->Logo());
        // Read from the answer as the city signed it: the semicolon rule is for the CSV pane, and
        // a note printed with ":" where the city wrote ";" is not the note that was issued.
        const engine::AnswerKind kind = m_foundAtTheCity ? engine::AnswerKind::RpsQuery
            : synchronous                                ? engine::AnswerKind::SyncSend
                                                         : engine::AnswerKind::LotQuery;
        const engine::AnswerResult result = m_lavantoX->LerResposta(kind, m_retorno);
        if (result.Status == engine::AnswerStatus::Success) {
            notes = result.Notes.size();
            for (size_t i = 0; i < notes; ++i) {
                m_view->PhaseCaption(5,
                                     platform::Format("5. Exportar NFSe em PDF ( Exportando %d de %d )",
                                                      static_cast<int>(i + 1), static_cast<int>(notes)));
                exported += ExportNote(result.Notes[i], synchronous, logo) ? 1 : 0;
            }
            m_view->PhaseCaption(
                5,
                platform::Format("5. Exportar NFSe em PDF ( Total Notas exportadas: %d )", static_cast<int>(exported)));
        }
    } catch (const std::exception& error) {
        m_view->ShowFailure(std::string("Falha ao exportar o PDF da NFSe: ") + error.what());
        Account(std::string("Falha ao exportar o PDF da NFSe: ") + error.what());
    }
    // A batch is done only when every note of it has its PDF: the program opens that file, and
    // a note without one would be reported as issued and printable when it is not.
    if (notes == 0 || exported != notes) {
        Mark(5, PhaseState::Failed);
        return;
    }
    m_fase[4] = true;
    Mark(5, PhaseState::Done);
    m_historico += "NFSe Exportado,";
    m_resultado = true;
}

void BatchRun::MailTaker(bool cancellation, const std::string& cancelDocument)
{
    // Homologation notes never reach the row, and a taker must not get a note without value.
    if (!m_resultado || !Producao()) {
        return;
    }
    try {
        const MailResult mail =
            NoteMailer(m_programFolder, *m_store).Send(m_options.IdRps, cancellation, false, cancelDocument);
        if (mail.Outcome == MailOutcome::Sent || mail.Outcome == MailOutcome::Failed) {
            Account(mail.Outcome == MailOutcome::Sent ? mail.Message : "Falha no envio do e-mail: " + mail.Message);
        }
    } catch (const std::exception& error) {
        Account(std::string("Falha no envio do e-mail: ") + error.what());
    }
}

bool BatchRun::ExportNote(const engine::AnswerNote& note, bool synchronous, const std::string& logo)
{
    try {
        return ExportNoteTo(note, synchronous, logo);
    } catch (const std::exception& error) {
        m_view->ShowFailure("Falha ao exportar o PDF da NFSe " + note.NfseNumber + ": " + error.what());
        Account("Falha ao exportar o PDF da NFSe " + note.NfseNumber + ": " + error.what());
        return false;
    }
}

bool BatchRun::ExportNoteTo(const engine::AnswerNote& note, bool synchronous, const std::string& logo)
{
    const std::string target = PdfTarget(m_programFolder, m_numeroLote, note.NfseNumber);
    const PrintLinks links = PrintLinks::Load(m_programFolder);
    DownloadSettings settings;
    settings.Http = m_engine->ConfiguracoesHttp();
    if (links.HasImpressaoLink(note.Xml)) {
        return DownloadNote(PrintLink(note.Xml, "<LinkImpressao", "</LinkImpressao>"), target, settings, nullptr);
    }
    if (synchronous && links.HasLink(note.Xml)) {
        return DownloadNote(PrintLink(note.Xml, "<link", "</link>"), target, settings, nullptr);
    }
    TmvlNfsePrint print(*m_engine);
    return RenderNote(print, *m_engine, {note.Xml, logo, target, synchronous, synchronous, {}, {}});
}

} // namespace transmission
