#pragma once

#include "engine/answers/AnswerRows.h"

#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class AnswerStatus
{
    Success = 0,
    Processing = 1,
    Error = 2
};

// One note the city issued, with its XML exactly as the city sent it.
struct AnswerNote
{
    std::string Cnpj;
    std::string MunicipalRegistration;
    std::string RpsSeries;
    std::string RpsNumber;
    std::string NfseNumber;
    std::string IssueDate;
    std::string VerificationCode;
    std::string Situation;
    std::string CancelDate;
    std::string CancelKey;
    std::string Type;
    std::string Reason;
    std::string DpsId;
    std::string Xml;
};

struct AnswerMessage
{
    std::string Code;
    std::string Text;
    std::string Correction;
};

struct AnswerResult
{
    AnswerStatus Status = AnswerStatus::Error;
    std::string Reason;
    std::string Protocol;
    std::string Lot;
    // The note a cancel answer says it cancelled.
    std::string NfseNumber;
    std::string CancelDate;
    // The answer says two things where it may say one (two protocols, two notes for one RPS): it
    // is an error whose reason names both, and nothing of it may be stored. A consult that reads
    // it must not take it for "the city has nothing".
    bool Ambiguous = false;
    // The rows say this kind of answer never names a note's RPS.
    bool NotesWithoutRps = false;
    std::vector<AnswerMessage> Messages;
    // The city's warnings: they never make the answer an error, and the user sees them.
    std::vector<AnswerMessage> Alerts;
    std::vector<AnswerNote> Notes;
};

// The reason of every answer the rows cannot read: it is never a success and never waits.
inline constexpr std::string_view kUnrecognisedAnswer = "Resposta não reconhecida";

// Reads the answers of one provider collection by its rows. The answer may be a SOAP
// envelope, the bare document, or the document escaped or in CDATA inside a wrapper; HTML
// entity names are decoded before parsing. Nothing outside the text is ever loaded.
class AnswerReader
{
public:
    explicit AnswerReader(AnswerRows rows)
        : m_rows(std::move(rows))
    { }

    // An answer the rows cannot read is an error with kUnrecognisedAnswer as its reason, and
    // the answer is kept in the engine's error log.
    AnswerResult Read(AnswerKind kind, std::string_view answer) const;

    const AnswerRows& Rows() const { return m_rows; }

private:
    AnswerRows m_rows;
};

// The city's warnings as one line for display ("Alertas da prefeitura: 208 - …; 307 - …"), empty
// when there are none.
std::string AlertsLine(const AnswerResult& result);

// The result for display: a header line and one line per note (one line without note
// fields when there is none). A field holding the delimiter, a quote or a line break is
// quoted, its quotes doubled. The notes' XML is left out; the city's warnings follow the
// reason of an answer that is not an error.
std::string AnswerCsv(const AnswerResult& result, std::string_view fieldDelimiter = ";",
                      std::string_view lineDelimiter = "\r\n");

} // namespace engine
