#pragma once

#include "framework/data/CmDatabase.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"
#include "transmission/BatchSubstitution.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {
struct AnswerNote;
}

namespace transmission {

// What the batch writes for one note of the city: the phases reached and the note itself.
struct NoteRow
{
    bool Fase1 = false;
    bool Fase2 = false;
    bool Fase3 = false;
    bool Fase4 = false;
    std::string IssueDate;  // as the city wrote it, ISO 8601 in its first ten characters
    std::string CancelDate; // empty when the note is not cancelled
    std::string CancelKey;
    std::string Number;
    std::string VerificationCode;
    std::string Xml;
};

// The issuer's logo as the company row keeps it; no extension, no logo.
struct CompanyLogo
{
    std::string Extension; // ".jpg", as stored
    std::string Bytes;
};

// The note an RPS row keeps, as printing reads it.
struct StoredNote
{
    int Lot = 0;
    std::string Xml;
    std::string Number;
    std::string Event;      // the cancellation a national service registered, as it returned it
    bool Replaced = false;  // another note, issued from this program, replaced it
    std::string CancelDate; // "2026-12-13" once the row is cancelled, empty while the note stands
};

// What a note's e-mail needs from its row.
struct MailRow
{
    bool Found = false;
    int Lot = 0;
    std::string TakerEmail;
    std::string TakerName;
    std::string IssuerName;
    std::string IssuerDocument;
    std::string Number;
    std::string IssueDate; // yyyy-mm-dd, empty when the row has no note
    std::string VerificationCode;
    double Value = 0;
    std::string Xml;
    std::string Event; // the cancellation a national service registered
    bool Cancelled = false;
    bool NoteMailed = false;
    bool CancelMailed = false;
};

// The e-mail settings of an issuer, kept in its customer row. The password is not there: it
// stays in the key store of the user who typed it.
struct IssuerMailSettings
{
    int IdCliente = 0;
    bool SendAfterIssue = false;
    std::string Server;
    int Port = 0;
    std::string User;
    std::string From;
    std::string Cc;
    std::string Bcc;
};

// A value of the city's answer that its column cannot hold, refused before it reaches the
// database. The city has acted by then: the caller keeps the value elsewhere, and the row stays
// as it was (marked as sent), so that the next run asks the city instead of sending again.
class ValueDoesNotFit : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The batch's own connection to the program's database: the RPS row, the stored parameters
// and the user's log. One transaction stays open for the run; the protocol of an accepted lot
// is committed at once so that a later run can resume from it.
class BatchStore
{
public:
    // An empty name opens nothing (every read gives its default and writes are skipped).
    explicit BatchStore(const std::string& databaseName);
    BatchStore(const BatchStore&) = delete;
    BatchStore& operator=(const BatchStore&) = delete;

    bool Connected() const { return m_database.Connected(); }

    // The lot number of the row; 0 when there is no row.
    int LotNumber(int idRps);
    std::string StoredProtocol(int idRps);
    // Stores the protocol and commits, keeping the transaction open. A row another connection
    // holds is tried again for a few seconds before this raises: the city already has the lot.
    // A protocol longer than its column raises ValueDoesNotFit, and nothing is written.
    void StoreProtocol(int idRps, const std::string& protocol);
    // Marks (or clears) the row's lot as on its way to the city, and commits: a run that dies or
    // loses the answer after this leaves a row the next run knows to ask the city about.
    void MarkSent(int idRps, bool sent);
    // The RPS number of a row whose lot went to the city without an answer the row kept (no
    // protocol, no note); nothing when the row's last send was answered or never made.
    std::optional<std::string> UnansweredRps(int idRps);
    // Raises ValueDoesNotFit, writing nothing, for a number, code or key longer than its column.
    void WriteNote(int idRps, const NoteRow& note);
    // Marks the row cancelled on the city's date ("yyyy-mm-dd…"), or on the server's date when
    // the city gave none it could read; the reason goes into the cancel key column.
    void WriteCancel(int idRps, const std::string& cancelDate, const std::string& reason);
    // The stored note of the row; empty when there is no row.
    StoredNote Note(int idRps);
    // Marks the row's note cancelled with the event the service returned, and commits: the
    // note is cancelled at the service whatever happens to this run afterwards.
    void StoreCancellation(int idRps, const std::string& cancelDate, const std::string& cancelKey,
                           const std::string& event);
    // The link of a row made to replace a note; nothing for any other row.
    std::optional<SubstitutionLink> Substitution(int idRps);
    // Marks the replaced row as substituted by the row and its note, on the server's date, and
    // commits: the city has replaced the note whatever happens to this run afterwards.
    void WriteSubstitution(int idSubstituido, int idSubstituto, const std::string& numeroSubstituta);
    // The logo of the company row 1000.
    CompanyLogo Logo();

    // The row as its e-mail reads it; Found false when there is no row.
    MailRow MailRowOf(int idRps);
    // The settings of the customer whose document is `document`; IdCliente 0 when none is.
    IssuerMailSettings MailSettingsOf(const std::string& document);
    // The outcome of one attempt, committed at once: an empty failure marks the note's (or the
    // cancellation's) message as sent, so that it is never sent again unasked; a failure keeps
    // the earlier success marks and says what the server answered.
    void WriteMailOutcome(int idRps, bool cancellation, const std::string& recipients, const std::string& failure);

    // A global parameter; a failed read gives the single character 255, as callers compare
    // with what they expect.
    std::string GetParam(const std::string& name);
    // Several at once, in one transaction: a batch reads them all before it starts.
    std::vector<std::string> GetParams(const std::vector<std::string>& names);
    bool SetParam(const std::string& name, const std::string& value);

    // One USUARIO_LOG row of module 13; a blank text writes nothing; texts cut to 255 characters.
    void WriteUserLog(int idUsuario, int tableId, const std::string& formName, const std::string& tela,
                      const std::string& text);

    void Commit();
    void Rollback();

private:
    void Begin();
    std::string ServerDate();
    // Runs a write of the row again while another connection holds it, for a bounded time.
    void WhileLocked(const std::function<void()>& write);
    void WriteNoteOnce(int idRps, const NoteRow& note);

    TCmDatabase m_database;
    TCmTransaction m_transaction;
    std::unique_ptr<TCmIBSQL> m_sql;
};

// The date an answer carries ("2026-12-13T10:00:00" or "2026-12-13"), when it is a valid one.
std::optional<std::string> IsoDate(const std::string& text);

} // namespace transmission
