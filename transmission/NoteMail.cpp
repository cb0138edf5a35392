/*
 * Builds and sends the taker's e-mail for an issued or a cancelled note. NoteMailer::Send reads
 * the row through BatchStore and returns early with an outcome when there is nothing to send.
 * Otherwise it loads the issuer's settings and reads the password from the key store. It composes
 * the text with NoteMailText, writes the attachments with Attachments and sends through SendMail,
 * which maps a MailServer onto the engine's MailSettings. MailServerOf adds the nfseConfig.ini
 * trust file and timeout, and is shared with SendTestMail. A send that is attempted, whether it
 * goes or fails, is recorded in the row with WriteMailOutcome.
 */
#include "transmission/NoteMail.h"

#include "engine/transport/HttpTransport.h"
#include "engine/transport/MailSender.h"
#include "platform/AtomicFile.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/KeyStore.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "transmission/NacionalBatch.h"
#include "transmission/dtmImpressaoNFSe.h"

namespace transmission {

namespace {

// "13/12/2026" from "2026-12-13".
std::string BrazilianDate(const std::string& iso)
{
    // Text shorter than 10 characters is returned unchanged, and anything after the tenth is
    // ignored, so "2026-12-13T10:00" gives "13/12/2026".
    if (iso.size() < 10) {
        return iso;
    }
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// The result's Recipients stays empty: nothing was sent.
MailResult Skipped(MailOutcome outcome, std::string message)
{
    MailResult result;
    result.Outcome = outcome;
    result.Message = std::move(message);
    return result;
}

} // namespace

std::string MailPasswordName(int idCliente)
{
    // For example, customer 42 gives "Senha_42".
    return kMailPasswordPrefix + std::to_string(idCliente);
}

std::string CancelDocumentFile(const std::string& programFolder, int lot, const std::string& number)
{
    // The cancellation document sits in the same folder as the note's PDF.
    return platform::ExtractFilePath(PdfTarget(programFolder, lot, number)) + "Cancelamento_NFSe_" + number + ".xml";
}

MailText NoteMailText(const MailRow& row, bool cancellation)
{
    // A national note is found by its access key; the key's short code means nothing to a taker.
    const std::string key = AccessKey(row.Xml);
    // The key is empty for a note that is not national, which then shows the row's verification
    // code.
    const std::string verification =
        key.empty() ? "Código de verificação: " + row.VerificationCode : "Chave de acesso: " + key;
    // With the Brazilian settings, 1234.5 becomes "R$ 1.234,50".
    const std::string value = "R$ " + platform::FormatFloat("#,##0.00", row.Value, platform::BrazilianFormatSettings());
    MailText text;
    // With no issuer name, the subject has no " - " suffix.
    const std::string issuer = row.IssuerName.empty() ? std::string() : " - " + row.IssuerName;
    text.Subject = (cancellation ? "Cancelamento da NFS-e nº " : "NFS-e nº ") + row.Number + issuer;
    // Lines end in CRLF, the line ending mail text uses.
    text.Body = "Prezado(a) " + (row.TakerName.empty() ? std::string("cliente") : row.TakerName) + ",\r\n\r\n";
    text.Body += cancellation ? "Informamos que a nota fiscal de serviço eletrônica abaixo foi cancelada.\r\n\r\n"
                              : "Segue a nota fiscal de serviço eletrônica emitida para V.Sa.\r\n\r\n";
    text.Body += "Número da NFS-e: " + row.Number + "\r\n";
    text.Body += "Data de emissão: " + BrazilianDate(row.IssueDate) + "\r\n";
    text.Body += "Valor dos serviços: " + value + "\r\n";
    text.Body += verification + "\r\n\r\n";
    text.Body += cancellation ? "Em anexo, o documento do cancelamento e o XML da nota.\r\n"
                              : "Em anexo, o PDF e o XML da nota.\r\n";
    text.Body += "\r\nAtenciosamente,\r\n" + (row.IssuerName.empty() ? std::string() : row.IssuerName + "\r\n");
    return text;
}

std::string SendMail(const MailServer& server, const std::string& recipients, const std::string& subject,
                     const std::string& body, const std::vector<std::string>& attachments)
{
    engine::MailSettings settings;
    settings.Server = server.Server;
    settings.Port = server.Port;
    settings.User = server.User;
    settings.Password = server.Password;
    // The mailer authenticates only when a user is set; the password alone does not turn it on.
    settings.Authentication = !server.User.empty();
    settings.From = server.From;
    settings.Cc = server.Cc;
    settings.Bcc = server.Bcc;
    settings.CaBundle = server.CaBundle;
    settings.TimeoutMs = server.TimeoutMs;
    settings.Subject = subject;
    settings.Message = body;
    return engine::MailSender(settings).Send(recipients, attachments);
}

MailServer MailServerOf(const std::string& programFolder, const IssuerMailSettings& issuer, std::string password)
{
    MailServer server;
    server.Server = issuer.Server;
    server.Port = issuer.Port;
    server.User = issuer.User;
    server.Password = std::move(password);
    server.From = issuer.From;
    server.Cc = issuer.Cc;
    server.Bcc = issuer.Bcc;
    // A mail server is trusted through the system's roots unless the office names its own.
    const platform::IniFile config(programFolder + "nfseConfig.ini");
    const std::string roots = config.ReadString("MAIL", "ArquivoAutoridadesCertificadoras", "");
    if (!roots.empty()) {
        // A path starting with "/" is kept as it is; any other path, such as "certs/ca.pem", is
        // joined to the program folder.
        server.CaBundle = roots.front() == '/' ? roots : platform::JoinPath(programFolder, roots);
    }
    // The timeout is read in milliseconds from 1000 to 600000, with 30000 as the default.
    server.TimeoutMs = static_cast<int>(config.ReadIntegerInRange("MAIL", "TimeOut", 30000, 1000, 600000));
    return server;
}

std::string SendTestMail(const MailServer& server, const std::string& recipient)
{
    return SendMail(server, recipient, "Mensagem de teste do Notavia",
                    "Esta mensagem confirma que o Notavia consegue enviar e-mails com a configuração informada.\r\n",
                    {});
}

// Only a reference to the store is kept, so the store must outlive the mailer.
NoteMailer::NoteMailer(std::string programFolder, BatchStore& store)
    : m_programFolder(std::move(programFolder))
    , m_store(store)
{ }

std::vector<std::string> NoteMailer::Attachments(int idRps, const MailRow& row, bool cancellation,
                                                 const std::string& cancelDocument) const
{
    const std::string pdf = PdfTarget(m_programFolder, row.Lot, row.Number);
    const std::string folder = platform::ExtractFilePath(pdf);
    std::vector<std::string> files;
    if (cancellation) {
        // The event stored in the row comes before the document passed in. With neither, only the
        // note's XML is attached.
        const std::string document = row.Event.empty() ? cancelDocument : row.Event;
        if (!document.empty()) {
            files.push_back(CancelDocumentFile(m_programFolder, row.Lot, row.Number));
            // The file is rewritten on every send, readable by its owner only.
            platform::WriteFileAtomically(files.back(), document, platform::kPrivateFileMode);
        }
    } else {
        // A PDF lost since the batch printed it is printed again from the row.
        if (!IsPdf(pdf)) {
            TdmImpressaoNFSe print(m_programFolder);
            // Making a connection error throw turns it into a Failed outcome in Send instead of an
            // export that merely returns false.
            print.OnErroConexao = [](const std::string&, const std::string& text) {
                throw engine::TransportError(text);
            };
            // The file is checked again after export, because a successful export is not proof
            // that the target holds a PDF.
            if (!print.ExportarPDF(idRps) || !IsPdf(pdf)) {
                throw engine::TransportError("O PDF da NFS-e " + row.Number + " não pôde ser gerado: " + print.Erro());
            }
        }
        files.push_back(pdf);
    }
    // The note's XML is always the last attachment, for a note and for a cancellation alike.
    files.push_back(folder + "NFSe_" + row.Number + ".xml");
    platform::WriteFileAtomically(files.back(), row.Xml, platform::kPrivateFileMode);
    return files;
}

MailResult NoteMailer::Send(int idRps, bool cancellation, bool asked, const std::string& cancelDocument)
{
    MailRow row;
    try {
        // A read failure returns before any outcome is written to the row.
        row = m_store.MailRowOf(idRps);
    } catch (const std::exception& error) {
        return Skipped(MailOutcome::Failed, std::string("Não foi possível ler o RPS: ") + error.what());
    }
    // A cancellation mail also needs the row to be marked cancelled; a plain note needs only a
    // number.
    if (!row.Found || row.Number.empty() || (cancellation && !row.Cancelled)) {
        return Skipped(MailOutcome::NoNote,
                       cancellation ? "O RPS não tem NFS-e cancelada para enviar por e-mail."
                                    : "O RPS não tem NFS-e emitida para enviar por e-mail.");
    }
    if (engine::MailSender::SplitAddresses(row.TakerEmail).empty()) {
        return Skipped(MailOutcome::NoAddress, "O tomador não tem e-mail cadastrado.");
    }
    // A request from the user sends again; an automatic send after issue goes only once.
    if (!asked && (cancellation ? row.CancelMailed : row.NoteMailed)) {
        return Skipped(MailOutcome::AlreadySent, "O e-mail desta NFS-e já foi enviado.");
    }
    MailResult result;
    result.Recipients = row.TakerEmail;
    try {
        const IssuerMailSettings issuer = m_store.MailSettingsOf(row.IssuerDocument);
        // This return leaves the function before WriteMailOutcome, so the row records nothing.
        if (!asked && !issuer.SendAfterIssue) {
            return Skipped(MailOutcome::NotWanted, "O emissor não envia as NFS-e por e-mail.");
        }
        // IdCliente 0 means that no customer carries the issuer's document, so there is no
        // key-store entry to read a password from.
        if (issuer.IdCliente == 0) {
            throw engine::TransportError("Nenhum cliente tem o CNPJ/CPF do prestador " + row.IssuerDocument +
                                         "; o e-mail não tem configuração.");
        }
        const MailText text = NoteMailText(row, cancellation);
        // The key store is read only when a user is set, matching the authentication rule in
        // SendMail.
        const std::string password = issuer.User.empty()
            ? std::string()
            : platform::KeyStore().ReadString(kMailPasswordKey, MailPasswordName(issuer.IdCliente));
        const std::string reply =
            SendMail(MailServerOf(m_programFolder, issuer, password), row.TakerEmail, text.Subject, text.Body,
                     Attachments(idRps, row, cancellation, cancelDocument));
        result.Outcome = MailOutcome::Sent;
        result.Message = platform::Format("E-mail da NFS-e %s enviado para %s.", row.Number, row.TakerEmail);
        if (!reply.empty()) {
            result.Message += " O servidor respondeu: " + reply;
        }
    } catch (const std::exception& error) {
        // Any failure from the settings, the password, the attachments or the send ends up here
        // with its message.
        result.Outcome = MailOutcome::Failed;
        result.Message = error.what();
    }
    try {
        // A sent mail records an empty error; a failure records its message.
        m_store.WriteMailOutcome(idRps, cancellation, row.TakerEmail,
                                 result.Outcome == MailOutcome::Sent ? std::string() : result.Message);
    } catch (const std::exception& error) {
        // A message that went must still be reported as gone: only the record of it failed.
        result.Message += std::string(" (não foi possível registrar no RPS: ") + error.what() + ")";
    }
    return result;
}

} // namespace transmission
