/*
 * Sends one e-mail over SMTP with libcurl. Send first checks the server, recipients, sender and
 * attachment files, then builds three things on a new easy handle: the envelope recipient list
 * (To, Cc and Bcc), the headers (without Bcc) and a MIME body of a quoted-printable text part plus
 * base64 attachments. It then runs a single transfer. A debug callback keeps the server's own
 * reply lines, so both the returned text and the failure messages can quote what the server said.
 * Every failure is a TransportError with a message in Portuguese chosen by curl's result code.
 */
#include "engine/transport/MailSender.h"

#include "engine/transport/CurlHandles.h"
#include "engine/transport/HttpTransport.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <openssl/evp.h>

namespace engine {

namespace {

std::string Base64(std::string_view bytes)
{
    // Base64 yields 4 characters per 3 bytes, rounded up, and EVP_EncodeBlock also writes a
    // terminating NUL, hence the extra byte; 4 input bytes give 4*((4+2)/3)+1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count excludes the NUL, so resizing to it drops the terminator; an empty input
    // gives an empty string.
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

bool IsAscii(std::string_view text)
{
    for (const char c : text) {
        // CR and LF are treated as non-ASCII so that a line break never reaches a header raw;
        // EncodeHeaderWord then takes the encoding path.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') {
            return false;
        }
    }
    return true;
}

// "<a@b>" from "Nome <a@b>" or "a@b"; what SMTP's envelope wants.
std::string EnvelopeAddress(const std::string& address)
{
    const size_t open = address.find('<');
    // The search for '>' starts at '<', so a '>' before it is ignored; "Nome <a@b>" gives "<a@b>",
    // and "a@b" has no '<' and is wrapped as "<a@b>".
    const size_t close = address.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
        return address.substr(open, close - open + 1);
    }
    return "<" + address + ">";
}

// The server's replies as curl hands them over. Its first refusal (4xx, 5xx) is what a user
// needs to read, since curl's own text keeps only the reply code; otherwise its last answer
// before the goodbye, which names the queued message.
struct ServerReplies
{
    std::string Last;
    std::string Refusal;

    // The first refusal wins over the last reply, so an early rejected recipient is not hidden by
    // later replies.
    const std::string& Told() const { return Refusal.empty() ? Last : Refusal; }
};

int RecordReply(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept
{
    // Only lines received from the server are kept; the callback returns 0 in every case, as
    // libcurl expects from a debug function.
    if (type != CURLINFO_HEADER_IN || !user) {
        return 0;
    }
    try {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        auto* replies = static_cast<ServerReplies*>(user);
        // The 221 goodbye is skipped so that Last keeps the reply before it, which names the
        // queued message.
        if (line.starts_with("221")) {
            return 0;
        }
        if ((line.starts_with('4') || line.starts_with('5')) && replies->Refusal.empty()) {
            replies->Refusal = line;
        }
        if (!line.empty()) {
            replies->Last = line;
        }
    } catch (...) {
        // Out of memory while keeping a reply: the message still goes, only less is told.
    }
    // Returning 0 here also covers the out-of-memory path, so the transfer goes on.
    return 0;
}

std::string JoinAddresses(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses) {
        // ", " goes before every address but the first; an empty list gives an empty string.
        text += text.empty() ? address : ", " + address;
    }
    return text;
}

} // namespace

MailSender::MailSender(MailSettings settings)
    : m_settings(std::move(settings))
{
    EnsureCurlInitialised();
}

std::string MailSender::EncodeHeaderWord(const std::string& utf8)
{
    // Plain ASCII goes unchanged; any other text becomes a UTF-8 base64 encoded word, with line
    // breaks first turned into spaces so the header stays on one line.
    if (IsAscii(utf8)) {
        return utf8;
    }
    std::string clean = utf8;
    for (char& c : clean) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return "=?UTF-8?B?" + Base64(clean) + "?=";
}

std::vector<std::string> MailSender::SplitAddresses(const std::string& list)
{
    std::vector<std::string> addresses;
    size_t start = 0;
    // The <= bound reads the segment after the last separator; "a@b; ;c@d," yields two addresses
    // because empty items are skipped, and an empty list yields none.
    while (start <= list.size()) {
        size_t end = list.find_first_of(";,", start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string_view item = platform::Trim(std::string_view(list).substr(start, end - start));
        if (!item.empty()) {
            addresses.emplace_back(item);
        }
        start = end + 1;
    }
    return addresses;
}

std::string MailSender::Send(const std::string& recipients, const std::vector<std::string>& attachments) const
{
    const std::string server(platform::Trim(m_settings.Server));
    if (server.empty()) {
        throw TransportError("O servidor de e-mail (SMTP) não foi informado.");
    }
    const std::vector<std::string> to = SplitAddresses(recipients);
    const std::vector<std::string> cc = SplitAddresses(m_settings.Cc);
    const std::vector<std::string> bcc = SplitAddresses(m_settings.Bcc);
    if (to.empty()) {
        throw TransportError("Nenhum destinatário foi informado para o e-mail.");
    }
    if (platform::Trim(m_settings.From).empty()) {
        throw TransportError("O remetente do e-mail não foi informado.");
    }
    // Every attachment is checked before anything is built, so a missing file fails before any
    // connection is made.
    for (const std::string& file : attachments) {
        if (!platform::FileExists(file)) {
            throw TransportError(platform::Format("O anexo não foi encontrado: %s", file));
        }
    }

    CurlEasyPtr easy(curl_easy_init());
    if (!easy) {
        throw TransportError("Não foi possível iniciar a biblioteca de comunicação.");
    }
    CURL* handle = easy.get();
    // A port of 0 or less means 587; only port 465 uses implicit TLS (smtps), and any other port
    // uses plain smtp with STARTTLS governed below.
    const int port = m_settings.Port > 0 ? m_settings.Port : 587;
    const bool implicitTls = port == 465;
    const std::string url = platform::Format("%s://%s:%d", implicitTls ? "smtps" : "smtp", server, port);

    CurlSlistPtr rcpt;
    // On the first append the list is null and curl returns a new head, which the pointer must
    // take over; release before reset keeps the old head from being freed, since it is now part of
    // the new list.
    auto append = [](CurlSlistPtr& list, const std::string& line) {
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (!head) {
            throw TransportError("Não foi possível montar a mensagem de e-mail.");
        }
        if (head != list.get()) {
            list.release();
            list.reset(head);
        }
    };
    // All three groups go into the envelope, so Bcc recipients still receive the message.
    for (const auto* group : {&to, &cc, &bcc}) {
        for (const std::string& address : *group) {
            append(rcpt, EnvelopeAddress(address));
        }
    }

    // Bcc addresses go only into the envelope, never into a header.
    CurlSlistPtr headers;
    append(headers, "From: " + m_settings.From);
    append(headers, "To: " + JoinAddresses(to));
    if (!cc.empty()) {
        append(headers, "Cc: " + JoinAddresses(cc));
    }
    append(headers, "Subject: " + EncodeHeaderWord(m_settings.Subject));

    CurlMimePtr mime(curl_mime_init(handle));
    curl_mimepart* text = mime ? curl_mime_addpart(mime.get()) : nullptr;
    if (!text) {
        throw TransportError("Não foi possível montar a mensagem de e-mail.");
    }
    curl_mime_data(text, m_settings.Message.data(), m_settings.Message.size());
    curl_mime_type(text, m_settings.IsContentHtml ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
    curl_mime_encoder(text, "quoted-printable");
    for (const std::string& file : attachments) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (!part || curl_mime_filedata(part, file.c_str()) != CURLE_OK ||
            curl_mime_encoder(part, "base64") != CURLE_OK) {
            throw TransportError(platform::Format("Não foi possível anexar o arquivo %s.", file));
        }
        curl_mime_type(part, "application/octet-stream");
    }

    // The error buffer must outlive curl_easy_perform, which fills it with curl's own text on
    // failure.
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string from = EnvelopeAddress(m_settings.From);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    ServerReplies replies;
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &RecordReply);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &replies);
    // Verbose mode is what makes curl call RecordReply at all; without it the server's replies
    // would not be seen.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(m_settings.TimeoutMs > 0 ? m_settings.TimeoutMs : 30000));
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    // With authentication STARTTLS is required, so the password never travels in clear; without it
    // TLS is only tried, and the mail may go unencrypted.
    if (!implicitTls) {
        curl_easy_setopt(handle, CURLOPT_USE_SSL,
                         static_cast<long>(m_settings.Authentication ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    }
    // Ignoring invalid certificates takes precedence, so CaBundle is then not applied.
    if (m_settings.IgnoreInvalidCertificates) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (!m_settings.CaBundle.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, m_settings.CaBundle.c_str());
    }
    if (m_settings.Authentication) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, m_settings.User.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, m_settings.Password.c_str());
    }
    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) {
        // On success the caller gets the server's line naming the queued message, or the first
        // refusal if one came.
        return replies.Told();
    }
    const std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
    // The server's line is appended only where it helps: to a denied login and to the generic
    // failure.
    const std::string said = replies.Told().empty() ? std::string() : " O servidor respondeu: " + replies.Told();
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        throw TransportError(
            platform::Format("Não foi possível conectar ao servidor de e-mail %s:%d (%s).", server, port, detail));
    case CURLE_LOGIN_DENIED:
        throw TransportError(
            platform::Format("O servidor de e-mail %s recusou o usuário ou a senha informados.%s", server, said));
    // This code arises only when TLS was required, that is with authentication on, so the message
    // can say the password was not sent.
    case CURLE_USE_SSL_FAILED:
        throw TransportError(platform::Format(
            "O servidor de e-mail %s não oferece conexão segura (STARTTLS); a senha não foi enviada.", server));
    case CURLE_OPERATION_TIMEDOUT:
        throw TransportError(platform::Format("O servidor de e-mail %s não respondeu a tempo.", server));
    default:
        throw TransportError(
            platform::Format("Falha ao enviar o e-mail pelo servidor %s: %s.%s", server, detail, said));
    }
}

} // namespace engine
