#pragma once

#include "transmission/BatchStore.h"
#include "transmission/NotaviaNFSeExports.h"

#include <string>
#include <vector>

namespace transmission {

// The key store value of an issuer's SMTP password (under kMailPasswordKey).
std::string MailPasswordName(int idCliente);

// Where a note's cancellation document is kept beside its PDF, for rows whose city returns it
// only in its answer: <program>NFSe/Engine/PadraoTx2/Lote<n>/Cancelamento_NFSe_<número>.xml.
std::string CancelDocumentFile(const std::string& programFolder, int lot, const std::string& number);

// The subject and body of a note's message to its taker, in Portuguese.
struct MailText
{
    std::string Subject;
    std::string Body;
};
MailText NoteMailText(const MailRow& row, bool cancellation);

enum class MailOutcome
{
    Sent,
    Failed,
    NotWanted,   // the issuer does not mail its notes, and nobody asked
    NoAddress,   // the row has no taker e-mail
    AlreadySent, // sent before, and nobody asked again
    NoNote       // nothing issued (or cancelled) to send
};

struct MailResult
{
    MailOutcome Outcome = MailOutcome::NoNote;
    std::string Recipients;
    // What to tell the user: the server's own answer when it gave one.
    std::string Message;
};

// The SMTP settings a message goes out with, gathered from the issuer's row, the user's key
// store and the program's nfseConfig.ini (trusted roots, timeout).
struct MailServer
{
    std::string Server;
    int Port = 0;
    std::string User;
    std::string Password;
    std::string From;
    std::string Cc;
    std::string Bcc;
    std::string CaBundle;
    int TimeoutMs = 30000;
};

// The server an issuer's settings name, with the program's trusted roots and timeout.
MailServer MailServerOf(const std::string& programFolder, const IssuerMailSettings& issuer, std::string password);

// Sends a message with the given settings; answers the server's last reply. Raises the
// transport's error, whose text is the user's message.
std::string SendMail(const MailServer& server, const std::string& recipients, const std::string& subject,
                     const std::string& body, const std::vector<std::string>& attachments);

// The configuration window's test: a short message to `recipient`; answers the server's last
// reply and raises like SendMail.
std::string SendTestMail(const MailServer& server, const std::string& recipient);

// The taker's copy of an issued or cancelled note: the PDF and the stored XML (for a
// cancellation, its document). A failure is written on the row and answered, never raised:
// the note is issued whatever happens to its message.
class NoteMailer
{
public:
    NoteMailer(std::string programFolder, BatchStore& store);

    // `asked` is a user's explicit request: it sends even when the issuer's setting is off or
    // the message went before. `cancelDocument` is the city's answer to a cancellation, for
    // rows that keep no cancellation event of their own.
    MailResult Send(int idRps, bool cancellation, bool asked, const std::string& cancelDocument = {});

private:
    std::vector<std::string> Attachments(int idRps, const MailRow& row, bool cancellation,
                                         const std::string& cancelDocument) const;

    std::string m_programFolder;
    BatchStore& m_store;
};

} // namespace transmission
