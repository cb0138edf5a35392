#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniFile;
}

namespace engine {

// The answers the batch reads from a city, each with its own section in the rows.
enum class AnswerKind
{
    SyncSend,
    AsyncSend,
    LotQuery,
    Cancel,
    RpsQuery
};

// The section of a kind in the rows file ("EnvioSincrono", "EnvioAssincrono", …).
std::string_view AnswerKindSection(AnswerKind kind);

// Where a value lies below an element: alternatives separated by "|", the first that
// matches wins; each one is element local names separated by "/", "//" reaching any depth
// and a last step "@name" taking an attribute. "ListaNfse/CompNfse|//Confirmacao/DataHora".
class AnswerPath
{
public:
    struct Step
    {
        std::string Name;
        bool AnyDepth = false;
        bool Attribute = false;
    };

    AnswerPath() = default;
    explicit AnswerPath(std::string_view text);

    bool Empty() const { return m_alternatives.empty(); }
    const std::vector<std::vector<Step>>& Alternatives() const { return m_alternatives; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    std::vector<std::vector<Step>> m_alternatives;
};

// What tells one kind of answer apart and where its values are, relative to the answer's
// own element (the first element, in document order, whose local name is one of Roots).
struct AnswerKindRows
{
    // Compared without case: providers spell the same root "enviarLoteRpsResposta".
    std::vector<std::string> Roots;
    // The operation's result elements ("RecepcionarLoteRpsResult") of a service that leaves the
    // root out and puts the answer's elements directly in them: read as the root only when no
    // root is found, and only when they hold elements.
    std::vector<std::string> Results;
    AnswerPath Notes;
    AnswerPath Protocol;
    // The lot number the answer repeats, which must be the one sent.
    AnswerPath Lot;
    // The note a cancel answer names, which must be the one asked.
    AnswerPath NoteNumber;
    AnswerPath CancelDate;
    // A "true"/"false" confirmation; "false" makes the answer an error.
    AnswerPath Confirmed;
    // A processing state with its values for "in processing", "error" and "success".
    AnswerPath Situation;
    std::vector<std::string> SituationProcessing;
    std::vector<std::string> SituationError;
    std::vector<std::string> SituationSuccess;
    AnswerPath Messages;
    AnswerPath MessageCode;
    AnswerPath MessageText;
    AnswerPath MessageCorrection;
    // Warnings beside the answer (São Paulo's and DSF's Alerta): shown, never an error; an answer
    // that proves nothing but carries them is an error that names them.
    AnswerPath Alerts;
    AnswerPath AlertCode;
    AnswerPath AlertText;
    // Message codes, and fragments of message texts (compared without case), that say the
    // city has not processed the request yet.
    std::vector<std::string> ProcessingCodes;
    std::vector<std::string> ProcessingTexts;
    // Which values prove success: "Notas", "Protocolo", "DataCancelamento", "Confirmacao";
    // any one of them present is enough.
    std::vector<std::string> SuccessWhen;
    // A protocol without the values of success means the lot waits to be processed.
    bool ProtocolMeansProcessing = false;
    // The reason given with a success (what the cancel flow keeps as the cancel key).
    AnswerPath SuccessReason;
    // The provider's answer of this kind never says which RPS a note came from (SIGISS's
    // GerarNota): a note without one is then taken for a lot of one RPS.
    bool NotesWithoutRps = false;
};

// Where each field of a note lies, relative to the note's element.
struct AnswerNoteRows
{
    AnswerPath Cnpj;
    AnswerPath MunicipalRegistration;
    AnswerPath RpsSeries;
    AnswerPath RpsNumber;
    AnswerPath NfseNumber;
    AnswerPath IssueDate;
    AnswerPath VerificationCode;
    AnswerPath Situation;
    AnswerPath CancelDate;
    AnswerPath CancelKey;
    AnswerPath Type;
    AnswerPath Reason;
    // The Id of the declaration the note came from (the national DPS).
    AnswerPath DpsId;
};

// The rows of one provider collection: what differs between providers' answers is data, so
// a collection makes its answers readable by adding rows, not code.
struct AnswerRows
{
    AnswerKindRows Kinds[5];
    AnswerNoteRows Note;

    const AnswerKindRows& Kind(AnswerKind kind) const { return Kinds[static_cast<int>(kind)]; }

    // Every kind needs its section with at least one root; a missing one fails with
    // EmvlNFSeException naming it, so a collection without rows is told apart from an
    // answer that is not understood.
    static AnswerRows FromIni(const platform::IniFile& ini);
};

// The file name of the rows beside a collection's other templates.
inline constexpr std::string_view kAnswerRowsFile = "Respostas.ini";

} // namespace engine
