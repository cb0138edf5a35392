#pragma once

#include "engine/answers/AnswerIdentity.h"
#include "engine/answers/AnswerReader.h"
#include "engine/mvlNFSeGov.h"
#include "engine/mvlProxyNFSe.h"
#include "providers/Substitution.h"
#include "transmission/BatchSubstitution.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class TmvlNFSe;
class TmvlLavantoX;

namespace transmission {

class BatchStore;

enum class PhaseState
{
    Waiting,
    Running,
    Done,
    Failed
};

// What a batch shows while it runs. Every call may come before the run ends; a view that
// throws ends the run like a failing phase.
class BatchView
{
public:
    virtual ~BatchView() = default;
    virtual void PhaseChanged(int /*phase*/, PhaseState /*state*/) { }
    // The caption of a phase while it counts its work ("5. Exportar NFSe em PDF ( … )").
    virtual void PhaseCaption(int /*phase*/, const std::string& /*text*/) { }
    // A document of the city or of the batch: raw and indented.
    virtual void ShowDocument(const std::string& /*raw*/, const std::string& /*formatted*/) { }
    // A failure the user must read, in place of the formatted document.
    virtual void ShowFailure(const std::string& /*text*/) { }
    virtual void ShowCsv(const std::string& /*csv*/) { }
    virtual void ShowFields(const std::string& /*text*/) { }
    // The certificate expires soon: the run goes on, and the user is told the date and what to do.
    virtual void CertificateWarning(const std::string& /*text*/) { }
};

// An error that ends the preparation of a batch; its text is the user's message.
class BatchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a run of the window does: a batch, or the cancel or the consult of one note.
enum class BatchMode
{
    Lote,
    Cancelamento,
    Consulta
};

struct BatchOptions
{
    int IdRps = 0;
    int IdUsuario = 0;
    bool NovoEnvio = true;
    bool Sincrono = false;
    // A number to cancel selects the cancel; otherwise an RPS number selects the consult.
    std::string NumeroNFSe;
    int CodigoMunicipio = 0;
    std::string NumeroRps;

    BatchMode Mode() const
    {
        if (!NumeroNFSe.empty()) {
            return BatchMode::Cancelamento;
        }
        return NumeroRps.empty() ? BatchMode::Lote : BatchMode::Consulta;
    }
};

// The stored parameters a batch reads and the window edits.
inline constexpr const char* kParamPinCode = "PAR_NFSE_PINCONDE";
inline constexpr const char* kParamEnvio = "PAR_NFSE_ENVIO";
inline constexpr const char* kParamTx2Xml = "PAR_TX2_XML";
inline constexpr const char* kParamSendExtras = "PAR_ENVIO";
inline constexpr const char* kParamLotQuery = "PAR_CONSU_LOTE";
inline constexpr const char* kParamCancel = "PAR_CANCELA";

// The series and type the program gives every RPS it writes, which a consultation by RPS names.
inline constexpr const char* kSerieRps = "NF";
inline constexpr const char* kTipoRps = "1";

// One batch of one RPS row through its five phases: the TX2 file becomes the city's XML,
// it is signed, sent, its notes come back into the row, and they are exported as PDF. The
// run holds every state the window shows; the window only draws it. Nothing outlives the
// object: it opens its own connection and its own engine.
class BatchRun
{
public:
    BatchRun(std::string programFolder, BatchOptions options);
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    void SetView(BatchView* view) { m_view = view ? view : &m_silent; }

    // Opens the database of connection.ini, loads the engine's configuration, reads the lot
    // number and the stored parameters. Raises BatchError with the user's message.
    void Prepare();

    // The installed certificates; raises when the store cannot be read.
    std::vector<std::string> Certificates() const;
    std::string StoredCertificateName() const;
    // Chosen in the window; written to nfseConfig.ini before the run. Empty keeps the file's.
    void SetCertificateName(std::string name) { m_certificateName = std::move(name); }
    // What the user must know about the configured certificate's validity: empty while it has
    // more than 30 days ahead, or when it cannot be read (signing then says why).
    std::string CertificateNotice() const;

    TAmbienteKind Ambiente() const;
    bool Producao() const { return Ambiente() == TAmbienteKind::akProducao; }
    int NumeroLote() const { return m_numeroLote; }

    // The send mode the window shows; a stored "0" or "1" wins over the caller's choice.
    bool SendSynchronous() const { return m_sendSynchronous; }
    void SetSendSynchronous(bool value) { m_sendSynchronous = value; }
    // Synchronous or not, as the key "EnvioSincrono" of a parameter string decides.
    bool Synchronous(const std::string& parameterString) const;

    // The stored parameters as the window edits them.
    std::string Param(const std::string& name) const;
    void SetParam(const std::string& name, std::string value);
    // Writes every parameter changed since Prepare and accounts each change under `tela`.
    // "PAR_NFSE_ENVIO" only when the send mode could be changed.
    void SaveChangedParams(const std::string& tela, bool envioChangeable);

    // The engine of the run and the operations it calls (another set of operations serves a
    // city whose answers must be staged).
    TmvlNFSe& Engine() { return *m_engine; }
    void ReplaceProxy(std::unique_ptr<IProxyNFSe> proxy) { m_proxy = std::move(proxy); }

    // The whole run; never raises. True only when every phase is done.
    bool Execute();

    bool Fase(int phase) const { return m_fase.at(phase - 1); }
    const std::string& Historico() const { return m_historico; }
    const std::string& Protocolo() const { return m_protocolo; }
    const std::string& XmlAssinado() const { return m_xmlAssinado; }
    const std::string& Retorno() const { return m_retorno; }
    const std::string& ArquivoResposta() const { return m_arquivoResposta; }
    bool Resultado() const { return m_resultado; }
    BatchMode Mode() const { return m_options.Mode(); }
    const BatchOptions& Options() const { return m_options; }

private:
    // The work of the run's mode; raises like a failing phase.
    void RunMode();
    // The request of a cancel or a consult: true, the answer shown, when the city gave one.
    bool RequestStep(const std::function<std::string()>& request);
    void RunCancel();
    void RunCancelNacional();
    // The city's answer to an accepted cancel, kept beside the note's PDF.
    void KeepCancelDocument(const std::string& numero);
    void RunConsult();
    void RunPhases();
    // A row made to replace an issued note: the same phases, the new RPS sent by the city's
    // route for a substitute, and the replaced row marked once the city returns the new note.
    void RunSubstitution();
    // Refuses, before anything is read or sent, a city without substitution and a note that
    // can no longer be replaced.
    providers::SubstitutionRoute CheckSubstitution();
    providers::SubstitutionRequest SubstitutionRequestOf(providers::SubstitutionRoute route) const;
    void SendSubstitution(providers::SubstitutionRoute route);
    void MarkReplaced();
    // A PDF already on disk was printed while its note was in force; once the row records the
    // note replaced or cancelled, it is printed again with that fate.
    void ReprintStored(int idRps);
    void Phase1Generate(bool synchronous);
    void Phase2Sign();
    void Phase3Send(bool synchronous);
    // True when a lot whose earlier send went unanswered turns out to be at the city already.
    bool FoundAtTheCity();
    // True when the failed send's logged answer is the city's refusal in its own codes (or when
    // no answer was logged); only then may the row lose its mark as sent.
    bool SendRefused(bool synchronous);
    // Stores the city's protocol, or stops the run with a text that keeps it.
    void KeepProtocol(int phase);
    // The national road: each DPS of the batch in its own request, the notes gathered.
    void SendNacional();
    void Phase4Return(bool synchronous);
    void Phase5Export(bool synchronous);
    // One note's PDF; a failure is shown and accounted, and the next note still gets its own.
    bool ExportNote(const engine::AnswerNote& note, bool synchronous, const std::string& logo);
    bool ExportNoteTo(const engine::AnswerNote& note, bool synchronous, const std::string& logo);
    // The taker's copy of the issued (or cancelled) note; its outcome is logged and never fails
    // the run. `cancelDocument` is the city's answer, for rows that keep no event of their own.
    void MailTaker(bool cancellation = false, const std::string& cancelDocument = {});
    void ReadSendAnswer();
    // Reads an answer: the CSV shown, the result from the untouched text.
    engine::AnswerResult ReadAnswer(engine::AnswerKind kind, const std::string& answer);
    void ListResult(const engine::AnswerResult& result, bool synchronous);
    // The notes of an answer into the row, in production, with the phases reached so far; only
    // once CheckAnswer found them to be the notes of what was sent.
    void StoreNotes(const engine::AnswerResult& result, const engine::SentBatch& sent);
    // What the batch's lot sent: the RPS of its TX2 (the national DPS by their Ids), its number,
    // and the protocol when `consultedProtocol` is given.
    engine::SentBatch SentLot(const std::string& consultedProtocol = {}) const;
    // Stops the run, keeping nothing, when the answer names something other than what was sent,
    // is ambiguous, or holds a value that is not of its published form; the message names both.
    void CheckAnswer(const engine::AnswerResult& result, const engine::SentBatch& sent, int phase);
    void Account(const std::string& text);
    // A value of the city's answer kept whole in the account, in as many entries as it takes.
    void AccountWhole(const std::string& label, const std::string& value);
    void Mark(int phase, PhaseState state);
    void Show(const std::string& raw);
    std::string ReadResponseFile() const;
    std::string Tx2Path() const;
    void ApplyCertificateChoice();
    // An expired or not yet valid certificate ends the run here, before anything is signed,
    // with that reason rather than the city's refusal.
    void CheckCertificateBeforeSigning();

    std::string m_programFolder;
    BatchOptions m_options;
    BatchView m_silent;
    BatchView* m_view = &m_silent;
    std::unique_ptr<BatchStore> m_store;
    std::unique_ptr<TmvlNFSe> m_engine;
    std::unique_ptr<IProxyNFSe> m_proxy;
    std::unique_ptr<TmvlLavantoX> m_lavantoX;

    int m_numeroLote = 0;
    bool m_sendSynchronous = false;
    std::string m_certificateName;
    std::map<std::string, std::string> m_storedParams;
    std::map<std::string, std::string> m_params;

    std::array<bool, 5> m_fase {};
    std::string m_historico;
    std::string m_xmlGerado;
    std::string m_xmlAssinado;
    std::string m_protocolo;
    std::string m_retorno;
    std::string m_arquivoResposta;
    bool m_resultado = false;
    bool m_ran = false;
    bool m_nacional = false;
    // The notes came from asking the city about a lot sent before, not from this run's send.
    bool m_foundAtTheCity = false;
    // The RPS that consult asked about: its notes must be that RPS's.
    engine::SentBatch m_consultedRps;
    // The engine's own sentence for the last failure it reported, which the batch shows in
    // place of a bare pointer to the log.
    std::string m_engineSentence;
    // A national batch whose later DPS failed after earlier ones became notes: those notes
    // are stored and printed, and the run still ends with this failure.
    std::string m_failureAfterNotes;
    // Set when the row replaces an issued note.
    std::optional<SubstitutionLink> m_substitution;
};

// A send or consultation answer that reports a failure instead of a protocol or a document:
// empty, the bare "-1" of an operation without log, or "-1;" followed by the log's path.
bool IsFailedAnswer(std::string_view answer);

// Every ";" that does not close an entity name or a character reference becomes ":", so
// that the values shown as CSV keep to their columns.
std::string SemicolonRule(std::string_view text);

// The value of `key` in a parameter string ("A=1;EnvioSincrono=true"); empty when absent.
std::string ParameterValue(const std::string& parameterString, std::string_view key);

} // namespace transmission
