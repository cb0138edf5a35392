/*
 * Checks that a city's answer belongs to what was sent before any of it is stored. AnswerMismatch
 * tests the answer's own ambiguity, protocol and lot against the sent batch, then, note by note,
 * its form through FormProblem and its RPS or DPS through SentIndex, refusing two different notes
 * for one RPS; it returns an empty string to accept, or a refusal ending in kNothingStored.
 * Numbers are compared through NumberKey, without leading zeros, and series and types trimmed and
 * without case. SameRps and CancelMismatch apply the same comparisons to a pair of notes and to a
 * cancel confirmation.
 */
#include "engine/answers/AnswerIdentity.h"

#include "platform/Format.h"
#include "platform/OutsideValue.h"
#include "platform/TextRules.h"

#include <optional>

namespace engine {

using platform::QuotedValue;

namespace {

// The longest number a published layout gives a note (ABRASF's 15 digits) and the longest code
// or protocol any column keeps.
constexpr size_t kMaxNoteNumber = 15;
// Longest protocol or verification code accepted; a longer one is refused by FormProblem or
// AnswerMismatch.
constexpr size_t kMaxCode = 255;

// Ends every refusal made through Refused; CancelMismatch writes its own ending.
constexpr const char* kNothingStored =
    ": nada foi gravado. Consulte a NFS-e do RPS na prefeitura antes de enviá-lo de novo.";

// "000101" and "101" are one number; a text that is not digits compares as it stands.
std::string NumberKey(std::string_view text)
{
    // Trimmed digits lose leading zeros but keep one: " 000101 " gives "101" and "000" gives "0".
    std::string_view trimmed = platform::Trim(text);
    if (!platform::AllDigits(trimmed)) {
        return std::string(trimmed);
    }
    while (trimmed.size() > 1 && trimmed.front() == '0') {
        trimmed.remove_prefix(1);
    }
    return std::string(trimmed);
}

bool SameText(std::string_view a, std::string_view b)
{
    // Trimmed and compared without case, so " a1 " matches "A1".
    return platform::EqualsIgnoreCase(platform::Trim(a), platform::Trim(b));
}

std::string RpsName(std::string_view number, std::string_view series)
{
    std::string name = "o RPS " + QuotedValue(number);
    if (!platform::Trim(series).empty()) {
        name += " série " + QuotedValue(series);
    }
    return name;
}

// What was sent, as a message names it; a long lot by its first RPS.
std::string SentNames(const SentBatch& sent, bool dps)
{
    // A lot of five RPS names the first three and ends with " e mais 2".
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t i = 0; i < sent.Rps.size() && i < kNamed; ++i) {
        const SentRps& rps = sent.Rps[i];
        names +=
            (names.empty() ? "" : ", ") + (dps ? "a DPS " + QuotedValue(rps.DpsId) : RpsName(rps.Number, rps.Series));
    }
    if (sent.Rps.size() > kNamed) {
        names += platform::Format(" e mais %d", static_cast<int>(sent.Rps.size() - kNamed));
    }
    return names;
}

std::string NoteName(const AnswerNote& note)
{
    return "a NFS-e " + (note.NfseNumber.empty() ? std::string("sem número") : QuotedValue(note.NfseNumber));
}

// Why a note's own values may not be kept; empty when they may.
std::string FormProblem(const AnswerNote& note)
{
    // A number of 16 digits, or one with any non-digit, is refused before the note is matched.
    if (!platform::AllDigits(note.NfseNumber) || note.NfseNumber.size() > kMaxNoteNumber) {
        return platform::Format("A resposta traz o número de NFS-e \"%s\", que não é o número publicado (até %d "
                                "dígitos)",
                                QuotedValue(note.NfseNumber), static_cast<int>(kMaxNoteNumber));
    }
    // The verification code is optional: an empty one passes, a present one must be a plain name
    // of at most 255 characters.
    if (!note.VerificationCode.empty() &&
        (!platform::IsPlainName(note.VerificationCode) || note.VerificationCode.size() > kMaxCode)) {
        return platform::Format("A resposta traz para a NFS-e %s o código de verificação \"%s\", que não é um código "
                                "(letras, dígitos, \"-\", \"_\" e \".\")",
                                note.NfseNumber, QuotedValue(note.VerificationCode));
    }
    return {};
}

// The RPS (or DPS) of the lot the note names; a reason when it names none of them.
std::optional<size_t> SentIndex(const AnswerNote& note, const SentBatch& sent, const AnswerResult& result,
                                const AnswerNoteRows& rows, std::string& reason)
{
    if (sent.Rps.empty()) {
        reason = "Não foi possível saber que RPS o lote enviou para conferir a resposta que traz " + NoteName(note);
        return std::nullopt;
    }
    // Whether the lot was sent as DPS is decided by the first entry alone.
    const bool dps = !sent.Rps.front().DpsId.empty();
    if (dps) {
        for (size_t i = 0; i < sent.Rps.size(); ++i) {
            // DPS Ids are compared as text after trimming the note's, not as numbers.
            if (platform::Trim(note.DpsId) == sent.Rps[i].DpsId) {
                return i;
            }
        }
        reason = "A resposta traz " + NoteName(note) + " da DPS " +
            (note.DpsId.empty() ? std::string("sem Id") : QuotedValue(note.DpsId)) + ", mas o lote enviou " +
            SentNames(sent, true);
        return std::nullopt;
    }
    if (platform::Trim(note.RpsNumber).empty()) {
        // Only a collection whose answers never say the RPS, for a lot of one RPS, leaves no doubt.
        if ((rows.RpsNumber.Empty() || result.NotesWithoutRps) && sent.Rps.size() == 1 && result.Notes.size() == 1) {
            return 0;
        }
        reason = "A resposta traz " + NoteName(note) + " sem dizer de que RPS ela veio, e o lote enviou " +
            SentNames(sent, false);
        return std::nullopt;
    }
    for (size_t i = 0; i < sent.Rps.size(); ++i) {
        const SentRps& rps = sent.Rps[i];
        // RPS numbers match through NumberKey, so "0101" in the answer finds "101" sent.
        if (NumberKey(note.RpsNumber) != NumberKey(rps.Number)) {
            continue;
        }
        // A blank series on either side never counts as a difference.
        const bool seriesDiffer =
            !platform::Trim(note.RpsSeries).empty() && !rps.Series.empty() && !SameText(note.RpsSeries, rps.Series);
        // Only the layouts' numeric types are compared: São Paulo names its type "RPS".
        const bool typeDiffer = platform::AllDigits(platform::Trim(note.Type)) && !rps.Type.empty() &&
            NumberKey(note.Type) != NumberKey(rps.Type);
        // The first RPS with the note's number decides: a series or type conflict refuses the note
        // rather than trying a later RPS with the same number.
        if (seriesDiffer || typeDiffer) {
            reason = "A resposta traz " + NoteName(note) + " d" + RpsName(note.RpsNumber, note.RpsSeries) +
                (typeDiffer ? " tipo " + QuotedValue(note.Type) : std::string()) + ", mas o lote enviou " +
                RpsName(rps.Number, rps.Series) + (typeDiffer ? " tipo " + QuotedValue(rps.Type) : std::string());
            return std::nullopt;
        }
        return i;
    }
    reason = "A resposta traz " + NoteName(note) + " d" + RpsName(note.RpsNumber, note.RpsSeries) +
        ", mas o lote enviou " + SentNames(sent, false);
    return std::nullopt;
}

std::string Refused(const std::string& reason)
{
    return reason + kNothingStored;
}

} // namespace

bool SameRps(const AnswerNote& a, const AnswerNote& b)
{
    // When either note has a DPS Id, only the Ids decide, so a note with one and a note without
    // are different.
    if (!platform::Trim(a.DpsId).empty() || !platform::Trim(b.DpsId).empty()) {
        return platform::Trim(a.DpsId) == platform::Trim(b.DpsId);
    }
    // Otherwise a blank number matches nothing, and series and type must be equal ignoring case,
    // so here a blank series only matches a blank one.
    return !platform::Trim(a.RpsNumber).empty() && NumberKey(a.RpsNumber) == NumberKey(b.RpsNumber) &&
        SameText(a.RpsSeries, b.RpsSeries) && SameText(a.Type, b.Type);
}

std::string AnswerMismatch(const AnswerResult& result, const SentBatch& sent, const AnswerNoteRows& rows)
{
    if (result.Ambiguous) {
        return Refused(result.Reason);
    }
    // A protocol, when present, must be a plain name of at most 255 characters.
    if (!result.Protocol.empty() && (!platform::IsPlainName(result.Protocol) || result.Protocol.size() > kMaxCode)) {
        return Refused("A resposta traz o protocolo \"" + QuotedValue(result.Protocol) +
                       "\", que não é um protocolo (letras, dígitos, \"-\", \"_\" e \".\")");
    }
    if (!sent.Protocol.empty() && !result.Protocol.empty() && result.Protocol != sent.Protocol) {
        return Refused("A resposta é do protocolo " + QuotedValue(result.Protocol) +
                       ", mas o lote consultado tem o "
                       "protocolo " +
                       QuotedValue(sent.Protocol));
    }
    // Lots compare through NumberKey, so "0012" answers lot "12"; either side empty skips the
    // check.
    if (!sent.Lot.empty() && !result.Lot.empty() && NumberKey(result.Lot) != NumberKey(sent.Lot)) {
        return Refused("A resposta é do lote " + QuotedValue(result.Lot) + ", mas foi enviado o lote " +
                       QuotedValue(sent.Lot));
    }
    // taken holds, for each sent RPS, the note last matched to it; the same note number repeated
    // is accepted, two different numbers for one RPS are refused.
    std::vector<const AnswerNote*> taken(sent.Rps.size(), nullptr);
    for (const AnswerNote& note : result.Notes) {
        if (const std::string problem = FormProblem(note); !problem.empty()) {
            return Refused(problem);
        }
        std::string reason;
        const std::optional<size_t> index = SentIndex(note, sent, result, rows, reason);
        if (!index) {
            return Refused(reason);
        }
        if (const AnswerNote* earlier = taken[*index]; earlier != nullptr && earlier->NfseNumber != note.NfseNumber) {
            return Refused("A resposta traz duas NFS-e, " + QuotedValue(earlier->NfseNumber) + " e " +
                           QuotedValue(note.NfseNumber) + ", para " +
                           (sent.Rps[*index].DpsId.empty() ? RpsName(sent.Rps[*index].Number, sent.Rps[*index].Series)
                                                           : "a DPS " + sent.Rps[*index].DpsId));
        }
        taken[*index] = &note;
    }
    return {};
}

std::string CancelMismatch(const AnswerResult& result, std::string_view asked)
{
    // An answer naming no note passes, and numbers compare without leading zeros, so "00123"
    // confirms a cancel of "123".
    if (result.NfseNumber.empty() || NumberKey(result.NfseNumber) == NumberKey(asked)) {
        return {};
    }
    return "A resposta confirma o cancelamento da NFS-e " + QuotedValue(result.NfseNumber) +
        ", mas foi pedido o cancelamento da NFS-e " + QuotedValue(asked) +
        ": nada foi gravado. Consulte a NFS-e na prefeitura antes de pedir de novo.";
}

} // namespace engine
