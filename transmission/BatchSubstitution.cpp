/*
 * Carries out the replacement of an issued note by a new RPS row. BatchStore::Substitution reads
 * the new row's link columns together with the replaced row as it stands, and SubstitutionBlock
 * decides from that link whether the replacement may go on. BatchRun::RunSubstitution then
 * generates the RPS. On the national route it puts the replacement into the single DPS, signs it
 * and sends it. On any other route it sends the provider's own substitution request and looks up
 * the new note by its RPS number. Once the return phase succeeds, MarkReplaced links the replaced
 * row to the new note through WriteSubstitution, which commits at once. A failure of that mark is
 * held back until the new note has been exported and mailed.
 */
#include "transmission/BatchSubstitution.h"

#include "engine/mvlNFSe.h"
#include "platform/TextRules.h"
#include "providers/NacionalDps.h"
#include "providers/Substitution.h"
#include "transmission/BatchRun.h"
#include "transmission/BatchStore.h"
#include "transmission/NacionalBatch.h"

namespace transmission {

namespace {

// Raised for every stop of a substitution, with the text "Processo cancelado." followed by the
// reason.
class SubstitutionStopped : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// The checks run in order: replaced row missing or without a note, then replaced by some other
// row, then cancelled. A row already marked as replaced by this same idRps passes all three even
// though WriteSubstitution also set its cancel date, so a rerun of the same substitute is not
// blocked.
std::string SubstitutionBlock(const SubstitutionLink& link, int idRps)
{
    if (!link.Encontrada || link.NumeroAtual.empty()) {
        return "O RPS da NFS-e a substituir não foi encontrado ou não tem NFS-e.";
    }
    if (link.IdSubstituto != 0 && link.IdSubstituto != idRps) {
        return "A NFS-e Nº " + link.NumeroAtual + " já foi substituída por outra nota.";
    }
    // A cancelled note is refused only when no row replaced it; the case where this row replaced
    // it was let through by the previous check.
    if (link.Cancelada && link.IdSubstituto == 0) {
        return "A NFS-e Nº " + link.NumeroAtual + " está cancelada e não pode ser substituída.";
    }
    return {};
}

// Gives nothing when disconnected or when the row has no SUB_ID_RPS_SUBSTITUIDO, because the where
// clause filters those rows out. The left join keeps the row when the replaced row no longer
// exists; ID_VELHA is then null and Encontrada is false.
std::optional<SubstitutionLink> BatchStore::Substitution(int idRps)
{
    if (!Connected()) {
        return std::nullopt;
    }
    Begin();
    m_sql->SetSQL("select N.RPS_NUMERORPS, N.SUB_ID_RPS_SUBSTITUIDO, N.SUB_NFSE_SUBSTITUIDA, N.SUB_CODIGO_MOTIVO, "
                  "N.SUB_MOTIVO, V.ID as ID_VELHA, V.RET_NFSE_NUMERO, V.RET_NFSE_XML, V.RET_NFSE_DATA_CANCELAMENTO, "
                  "V.SUB_ID_RPS_SUBSTITUTO from NFSE_RPS N left join NFSE_RPS V on V.ID = N.SUB_ID_RPS_SUBSTITUIDO "
                  "where N.ID = :ID and N.SUB_ID_RPS_SUBSTITUIDO is not null");
    m_sql->SetParam("ID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    std::optional<SubstitutionLink> link;
    if (!m_sql->Eof()) {
        const auto text = [&](const char* field) {
            return std::string(platform::Trim(m_sql->FieldByName(field).AsString()));
        };
        link.emplace();
        link->IdSubstituido = static_cast<int>(m_sql->FieldByName("SUB_ID_RPS_SUBSTITUIDO").AsInteger());
        link->NumeroRps = text("RPS_NUMERORPS");
        link->NotaSubstituida = text("SUB_NFSE_SUBSTITUIDA");
        link->CodigoMotivo = text("SUB_CODIGO_MOTIVO");
        link->Motivo = text("SUB_MOTIVO");
        link->Encontrada = !m_sql->FieldByName("ID_VELHA").IsNull();
        link->NumeroAtual = text("RET_NFSE_NUMERO");
        link->Xml = m_sql->FieldByName("RET_NFSE_XML").AsString();
        link->Cancelada = !m_sql->FieldByName("RET_NFSE_DATA_CANCELAMENTO").IsNull();
        // A null substitute column reads as 0, which SubstitutionBlock takes as "not replaced
        // yet".
        link->IdSubstituto = m_sql->FieldByName("SUB_ID_RPS_SUBSTITUTO").IsNull()
            ? 0
            : static_cast<int>(m_sql->FieldByName("SUB_ID_RPS_SUBSTITUTO").AsInteger());
    }
    m_sql->Close();
    return link;
}

void BatchStore::WriteSubstitution(int idSubstituido, int idSubstituto, const std::string& numeroSubstituta)
{
    if (!Connected()) {
        return;
    }
    Begin();
    WhileLocked([&] {
        // The replaced note leaves the live notes as a cancelled one does, so that every list,
        // export and cancel that skips cancelled notes skips it too; its own date is kept.
        m_sql->SetSQL("update NFSE_RPS set SUB_ID_RPS_SUBSTITUTO = :SUBSTITUTO, SUB_NFSE_SUBSTITUTA = :NUMERO, "
                      "SUB_DATA_SUBSTITUICAO = current_date, RET_NFSE_DATA_CANCELAMENTO = "
                      "coalesce(RET_NFSE_DATA_CANCELAMENTO, current_date) where ID = :ID");
        m_sql->SetParam("SUBSTITUTO", framework::SqlValue::Integer(idSubstituto));
        m_sql->SetParam("NUMERO", framework::SqlValue::Text(numeroSubstituta));
        m_sql->SetParam("ID", framework::SqlValue::Integer(idSubstituido));
        m_sql->ExecQuery();
        m_sql->Close();
    });
    // Commits now and keeps the transaction open for the run's later steps, so the mark survives
    // whatever the run does next.
    m_transaction.CommitRetaining();
}

// Route None refuses with the provider's fixed text; any other route is checked by
// SubstitutionBlock. Every refusal marks phase 1 failed, shows the reason and throws, before
// anything is signed or sent.
providers::SubstitutionRoute BatchRun::CheckSubstitution()
{
    const providers::SubstitutionRoute route = providers::SubstitutionRouteOf(*m_engine);
    std::string block = route == providers::SubstitutionRoute::None
        ? std::string(providers::kSemSubstituicao)
        : SubstitutionBlock(*m_substitution, m_options.IdRps);
    // The national request names the replaced note by the access key read from its stored XML, so
    // a note without a key cannot be replaced that way.
    if (block.empty() && route == providers::SubstitutionRoute::Nacional && AccessKey(m_substitution->Xml).empty()) {
        block = "A NFS-e Nº " + m_substitution->NumeroAtual + " não tem a chave de acesso guardada no RPS.";
    }
    if (!block.empty()) {
        Mark(1, PhaseState::Failed);
        m_view->ShowFailure(block);
        throw SubstitutionStopped("Processo cancelado.\r" + block);
    }
    return route;
}

providers::SubstitutionRequest BatchRun::SubstitutionRequestOf(providers::SubstitutionRoute route) const
{
    providers::SubstitutionRequest request;
    // The replaced row's own note is the authority: the number the link was typed with may
    // be the key's short form.
    request.NotaSubstituida =
        route == providers::SubstitutionRoute::Nacional ? AccessKey(m_substitution->Xml) : m_substitution->NumeroAtual;
    request.CodigoMotivo = m_substitution->CodigoMotivo;
    request.Motivo = m_substitution->Motivo;
    return request;
}

// The order matters: the certificate choice is applied and the link checked before generating. The
// replaced row is marked, exported and mailed only when m_fase[3] is set after the return phase.
void BatchRun::RunSubstitution()
{
    m_fase = {};
    ApplyCertificateChoice();
    const providers::SubstitutionRoute route = CheckSubstitution();
    CheckCertificateBeforeSigning();
    Phase1Generate(true);
    if (route == providers::SubstitutionRoute::Nacional) {
        const providers::SubstitutionRequest request = SubstitutionRequestOf(route);
        try {
            // A generation that produced several DPS cannot carry one replacement, so it stops
            // here as phase 2 failed.
            if (SplitDps(m_xmlGerado).size() != 1) {
                throw std::runtime_error("Uma substituição leva um único RPS.");
            }
            m_xmlGerado = providers::nacional::AddSubstitution(m_xmlGerado, request.NotaSubstituida,
                                                               request.CodigoMotivo, request.Motivo);
        } catch (const std::exception& error) {
            Mark(2, PhaseState::Failed);
            m_view->ShowFailure(error.what());
            throw SubstitutionStopped(std::string("Processo cancelado.\r") + error.what());
        }
        Phase2Sign();
        Phase3Send(true);
    } else {
        // The request signs the RPS and itself: there is nothing to sign before it.
        Mark(2, PhaseState::Done);
        m_historico += "XML Assinado,";
        SendSubstitution(route);
    }
    Phase4Return(true);
    if (m_fase[3]) {
        MarkReplaced();
        Phase5Export(true);
        MailTaker();
    }
    // A failure kept by MarkReplaced is raised only after the new note was exported and mailed,
    // and the run is reported as unsuccessful.
    if (!m_failureAfterNotes.empty()) {
        m_resultado = false;
        throw SubstitutionStopped(m_failureAfterNotes);
    }
}

// m_arquivoResposta is cleared before each proxy call. The consult's logged response is preferred
// to the string the consult returns when ReadResponseFile gives one.
void BatchRun::SendSubstitution(providers::SubstitutionRoute route)
{
    Mark(3, PhaseState::Running);
    std::string answer;
    try {
        m_arquivoResposta.clear();
        // A retry after a lost answer gets the consult of the RPS that already became a note.
        answer = providers::SubstituirXml(*m_engine, *m_proxy, m_xmlGerado, SubstitutionRequestOf(route),
                                          Param(kParamSendExtras));
        Show(answer);
        // A refusal throws inside the try, so the catch below marks phase 3 failed before the
        // exception leaves.
        if (const std::string refusal = providers::SubstitutionRefusal(answer); !refusal.empty()) {
            m_view->ShowFailure(refusal);
            throw SubstitutionStopped("Processo cancelado.\rA prefeitura não substituiu a NFS-e Nº " +
                                      m_substitution->NumeroAtual + ": " + refusal);
        }
        m_historico += "Substituição da NFSe Nº " + m_substitution->NumeroAtual + " enviada,";
        // The substitute note is read as any note the city keeps for an RPS, by the rows every
        // collection has for that answer.
        m_arquivoResposta.clear();
        const std::string found =
            m_proxy->ConsultarNFSePorRPS(m_substitution->NumeroRps, kSerieRps, kTipoRps, Param(kParamCancel));
        const std::string logged = ReadResponseFile();
        m_retorno = logged.empty() ? found : logged;
    } catch (...) {
        Mark(3, PhaseState::Failed);
        throw;
    }
    // Records the consult just made (the RPS is known at the city, queried by number, series and
    // type) and sets m_fase[2] for the send phase.
    m_foundAtTheCity = true;
    m_consultedRps = {{{m_substitution->NumeroRps, kSerieRps, kTipoRps, {}}}, {}, {}};
    m_fase[2] = true;
    Mark(3, PhaseState::Done);
    m_historico += "XML Enviado,";
}

// Reads the new note's number from this run's row, links the replaced row to it and reprints the
// replaced row's stored note. An exception is not rethrown: it is shown and kept in
// m_failureAfterNotes, which RunSubstitution raises after export and mail.
void BatchRun::MarkReplaced()
{
    // Homologation notes never reach the row: nothing real was replaced.
    if (!Producao()) {
        return;
    }
    // The substitute note came back: the city issues it only by replacing the old one.
    const std::string numero = m_store->Note(m_options.IdRps).Number;
    try {
        m_store->WriteSubstitution(m_substitution->IdSubstituido, m_options.IdRps, numero);
        m_historico += "NFSe Nº " + m_substitution->NumeroAtual + " substituída pela NFSe Nº " + numero + ",";
        ReprintStored(m_substitution->IdSubstituido);
    } catch (const std::exception& error) {
        const std::string text = "A NFS-e Nº " + m_substitution->NumeroAtual + " foi substituída pela NFS-e Nº " +
            numero + ", mas o RPS substituído não pôde ser marcado: " + error.what();
        m_view->ShowFailure(text);
        m_failureAfterNotes = text;
    }
}

} // namespace transmission
