/*
 * Helpers for batches sent to the national service. They tell whether the engine's configured
 * collection is the national one, split one TX2 into its DPS documents, extract a note's access
 * key and the nine-digit code kept from it, and build the XML that printing reads. CancelNacional
 * ties these together: it reads the stored row, takes the key from the row's XML, sends the cancel
 * through the proxy and reads the answer with TmvlLavantoX. It writes the cancellation to the row
 * only after the service confirms it.
 */
#include "transmission/NacionalBatch.h"

#include "engine/answers/mvlLavantoX.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/NacionalDps.h"
#include "providers/mvlNacionalCollection.h"
#include "transmission/BatchRun.h"
#include "transmission/BatchStore.h"

namespace transmission {

namespace {

// IBGE code (7), environment (1), registration type (1), registration (14), number (13) and
// year and month (4) come before the random code.
constexpr size_t kKeyCodeStart = 40;
// 7 + 1 + 1 + 14 + 13 + 4 = 40, so the code occupies characters 40 to 48 of the key.
constexpr size_t kKeyCodeLength = 9;
constexpr size_t kKeyLength = 50;

} // namespace

bool IsNacional(TmvlNFSe& engine)
{
    // The local configuration must be loaded before ConfiguracoesWebService names the collection.
    engine.CarregarLocais();
    return platform::EqualsIgnoreCase(engine.ConfiguracoesWebService().CollectionName,
                                      providers::RowOf<TmvlNacionalCollection>().Name);
}

std::vector<std::string> SplitDps(std::string_view text)
{
    std::vector<std::string> documents;
    // For example, "A |@DPS@||@DPS@| B" yields "A" and "B": pieces are trimmed, and the empty
    // middle piece is dropped.
    while (!text.empty()) {
        const size_t at = text.find(kDpsDelimiter);
        const std::string_view piece = platform::Trim(text.substr(0, at));
        if (!piece.empty()) {
            documents.emplace_back(piece);
        }
        if (at == std::string_view::npos) {
            break;
        }
        // This skips the delimiter itself; text with no further delimiter has already ended the
        // loop above.
        text.remove_prefix(at + kDpsDelimiter.size());
    }
    return documents;
}

std::string JoinNotes(const std::vector<std::string>& notes)
{
    std::string text = "<" + std::string(kNacionalNotesRoot) + ">";
    for (const std::string& note : notes) {
        std::string_view body = platform::Trim(note);
        // A UTF-8 byte-order mark would otherwise land inside the joined root element.
        if (body.starts_with("\xEF\xBB\xBF")) {
            body.remove_prefix(3);
        }
        if (body.starts_with("<?xml")) {
            const size_t end = body.find("?>");
            // A declaration with no closing "?>" makes the whole note drop out of the result.
            body.remove_prefix(end == std::string_view::npos ? body.size() : end + 2);
        }
        text += platform::Trim(body);
    }
    return text + "</" + std::string(kNacionalNotesRoot) + ">";
}

std::string AccessKey(std::string_view nfseXml)
{
    return providers::nacional::AccessKeyOf(nfseXml);
}

std::string VerificationCodeOfKey(std::string_view accessKey)
{
    // A key of any other length, including an empty one, gives an empty code.
    if (accessKey.size() != kKeyLength) {
        return {};
    }
    return std::string(accessKey.substr(kKeyCodeStart, kKeyCodeLength));
}

NacionalCancellation CancelNacional(BatchStore& store, IProxyNFSe& proxy, TmvlLavantoX& answers, int idRps,
                                    const std::string& extras)
{
    const StoredNote note = store.Note(idRps);
    NacionalCancellation result;
    result.AccessKey = AccessKey(note.Xml);
    // The service is never contacted without a key, and the row stays untouched.
    if (result.AccessKey.empty()) {
        throw BatchError("O RPS não tem NFS-e nacional gravada com a chave de acesso: não há nota a cancelar.");
    }
    result.Event = proxy.CancelarNota(result.AccessKey, extras);
    const engine::AnswerResult read = answers.LerResposta(engine::AnswerKind::Cancel, result.Event);
    // A successful status without a cancel date is also treated as not registered.
    if (read.Status != engine::AnswerStatus::Success || read.CancelDate.empty()) {
        throw BatchError("O serviço nacional não registrou o cancelamento da NFS-e " + note.Number +
                         (read.Reason.empty() ? std::string(".") : ": " + read.Reason));
    }
    result.CancelDate = read.CancelDate;
    // The row is marked only after the answer is read, so any throw above leaves it as it was.
    store.StoreCancellation(idRps, result.CancelDate, providers::nacional::EventRequestId(result.AccessKey, "101101"),
                            result.Event);
    return result;
}

std::string PrintableNote(const StoredNote& note)
{
    // A note with no event prints alone; otherwise the note and its event are wrapped together
    // under kNacionalNotesRoot.
    return platform::Trim(note.Event).empty() ? note.Xml : JoinNotes({note.Xml, note.Event});
}

} // namespace transmission
