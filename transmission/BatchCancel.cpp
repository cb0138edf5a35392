#include "transmission/BatchCancel.h"

#include "engine/answers/mvlLavantoX.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "transmission/BatchRun.h"
#include "transmission/BatchStore.h"
#include "transmission/NacionalBatch.h"
#include "transmission/NoteMail.h"
#include "transmission/dtmImpressaoNFSe.h"
#include "transmission/mvlNfsePrint.h"

namespace transmission {

std::string CancelKey(const std::string& numeroNFSe, int codigoMunicipio)
{
    switch (codigoMunicipio) {
    case 3106200: // Belo Horizonte
        return numeroNFSe + "_2";
    case 3501608:
        return numeroNFSe + "_" + numeroNFSe;
    default:
        return numeroNFSe;
    }
}

void BatchRun::RunMode()
{
    if (Mode() == BatchMode::Lote) {
        if (m_substitution) {
            RunSubstitution();
        } else {
            RunPhases();
        }
        return;
    }
    // The user asked for this one note: whatever stops it is shown in the window, not only logged.
    try {
        ApplyCertificateChoice();
        if (Mode() == BatchMode::Cancelamento) {
            RunCancel();
        } else {
            RunConsult();
        }
    } catch (const std::exception& error) {
        m_view->ShowFailure(error.what());
        throw;
    }
}

bool BatchRun::RequestStep(const std::function<std::string()>& request)
{
    Mark(1, PhaseState::Running);
    m_arquivoResposta.clear();
    std::string answer;
    try {
        answer = request();
    } catch (...) {
        Mark(1, PhaseState::Failed);
        throw;
    }
    if (IsFailedAnswer(answer)) {
        Mark(1, PhaseState::Failed);
        return false;
    }
    Mark(1, PhaseState::Done);
    // The logged answer is the city's own bytes; the operation's result has been re-escaped.
    const std::string logged = ReadResponseFile();
    m_retorno = logged.empty() ? answer : logged;
    Show(m_retorno);
    return true;
}

void BatchRun::RunCancel()
{
    if (m_nacional) {
        RunCancelNacional();
        return;
    }
    const std::string& numero = m_options.NumeroNFSe;
    if (!RequestStep(
            [&] { return m_proxy->CancelarNota(CancelKey(numero, m_options.CodigoMunicipio), Param(kParamCancel)); })) {
        return;
    }
    m_historico += "NFSe Nº " + numero + " Cancelamento enviado,";
    const engine::AnswerResult result = ReadAnswer(engine::AnswerKind::Cancel, m_retorno);
    Mark(2, PhaseState::Running);
    if (result.Status != engine::AnswerStatus::Success) {
        m_view->ShowFields(std::string(result.Status == engine::AnswerStatus::Processing ? "Status: EMPROCESSAMENTO\n"
                                                                                         : "Status: ERRO\n") +
                           "Motivo: " + result.Reason + "\n");
        m_historico += "Falha cancelamento:" + result.Reason;
        Mark(2, PhaseState::Failed);
        return;
    }
    // A confirmation of another note's cancel says nothing of this one: the row stays as it is.
    if (const std::string wrong = engine::CancelMismatch(result, numero); !wrong.empty()) {
        Mark(2, PhaseState::Failed);
        throw std::runtime_error("Processo cancelado.\r" + wrong);
    }
    m_view->ShowFields("Status: SUCESSO\nData do Cancelamento: " + result.CancelDate + "\n");
    // Homologation too: the user asked for the row to leave the list of live notes.
    m_store->WriteCancel(m_options.IdRps, result.CancelDate, result.Reason);
    Mark(2, PhaseState::Done);
    m_historico += "NFSe Nº " + numero + " Cancelamento retornado,";
    m_resultado = true;
    KeepCancelDocument(numero);
    ReprintStored(m_options.IdRps);
    MailTaker(true, m_retorno);
}

void BatchRun::KeepCancelDocument(const std::string& numero)
{
    // The row keeps no answer of these cities: the file beside the PDF is what the accountant's
    // export finds. Homologation cancels nothing real.
    if (!Producao()) {
        return;
    }
    try {
        platform::WriteFileAtomically(CancelDocumentFile(m_programFolder, m_numeroLote, numero), m_retorno,
                                      platform::kPrivateFileMode);
    } catch (const std::exception& error) {
        Account(std::string("O documento do cancelamento não foi guardado: ") + error.what());
    }
}

// The number alone names no national note: the key comes from the note the row keeps, and the
// event the service registers stays with the row.
void BatchRun::RunCancelNacional()
{
    Mark(1, PhaseState::Running);
    NacionalCancellation done;
    try {
        done = CancelNacional(*m_store, *m_proxy, *m_lavantoX, m_options.IdRps, Param(kParamCancel));
    } catch (...) {
        Mark(1, PhaseState::Failed);
        throw;
    }
    Mark(1, PhaseState::Done);
    m_historico += "NFSe Nº " + m_options.NumeroNFSe + " Cancelamento enviado,";
    Show(done.Event);
    m_view->ShowFields("Status: SUCESSO\nData do Cancelamento: " + done.CancelDate + "\n");
    Mark(2, PhaseState::Done);
    m_historico += "NFSe Nº " + m_options.NumeroNFSe + " Cancelamento retornado,";
    m_resultado = true;
    ReprintStored(m_options.IdRps);
    MailTaker(true, done.Event);
}

void BatchRun::ReprintStored(int idRps)
{
    // That file is what the manager opens, the taker's e-mail carries and the period's export
    // hands on: left as it was, the note would still look in force. A note the city prints by
    // link stays as the city gave it, and one never printed is printed from the row when first
    // asked for.
    StoredNote note;
    try {
        note = m_store->Note(idRps);
        const std::string target = PdfTarget(m_programFolder, note.Lot, note.Number);
        const PrintLinks links = PrintLinks::Load(m_programFolder);
        if (!platform::FileExists(target) || platform::Trim(note.Xml).empty() || links.HasImpressaoLink(note.Xml) ||
            links.HasLink(note.Xml)) {
            return;
        }
        TmvlNfsePrint print(*m_engine);
        (void)RenderNote(print, *m_engine, StoredRender(note, WriteLogoFile(m_programFolder, m_store->Logo()), target));
    } catch (const std::exception& error) {
        // The city's answer stands; only the old print could not follow it.
        Account("Falha ao imprimir de novo a NFS-e Nº " + note.Number + ": " + error.what());
    }
}

void BatchRun::RunConsult()
{
    const std::string& numeroRps = m_options.NumeroRps;
    // The consult has no parameters of its own: it takes the cancel's.
    if (!RequestStep(
            [&] { return m_proxy->ConsultarNFSePorRPS(numeroRps, kSerieRps, kTipoRps, Param(kParamCancel)); })) {
        return;
    }
    m_historico += "Consultar RPS Nº " + numeroRps + " enviado,";
    const engine::AnswerResult result = ReadAnswer(engine::AnswerKind::RpsQuery, m_retorno);
    Mark(2, PhaseState::Running);
    ListResult(result, false);
    if (result.Status != engine::AnswerStatus::Success || result.Notes.empty()) {
        Mark(2, PhaseState::Failed);
        return;
    }
    m_fase = {true, true, true, true, false};
    // The national DPS carries a series of its own: only its number is compared.
    const engine::SentBatch consulted = {
        {{numeroRps, m_nacional ? std::string() : kSerieRps, m_nacional ? std::string() : kTipoRps, {}}}, {}, {}};
    StoreNotes(result, consulted);
    Mark(2, PhaseState::Done);
    m_historico += "Consulta RPS Nº " + numeroRps + " retornado,";
    m_resultado = true;
}

} // namespace transmission
