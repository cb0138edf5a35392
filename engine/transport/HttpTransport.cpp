/*
 * Sends the engine's HTTP and SOAP requests through one reused libcurl easy handle. Post, PostAs,
 * Request, Fetch and PostForm each fill an Exchange (method, encoded body, header list, form,
 * fetch options) and hand it to Perform, which resets the handle, applies the connection settings
 * and the exchange, runs the transfer and turns each curl failure into a TransportError with its
 * own message. Bodies are encoded into the service's charset on the way out and answers are
 * decoded by their bytes on the way back, except fetched files, which keep raw bytes. SoapCall and
 * PostForm then judge the answer: faults, HTTP errors, HTML pages and empty bodies.
 */
#include "engine/transport/HttpTransport.h"

#include "engine/crypto/OpenSslHandles.h"
#include "engine/transport/CurlHandles.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <openssl/err.h>

#include <algorithm>
#include <mutex>

namespace engine {

void EnsureCurlInitialised()
{
    // Concurrent first callers wait while one of them runs the setup; every later call returns at
    // once.
    static std::once_flag once;
    std::call_once(once, [] {
        // Old A1 certificates are RC2-40 PKCS#12 files, which curl opens only with the legacy provider.
        EnsureOpenSsl();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

namespace {

enum class Charset
{
    Utf8,
    Latin1,
    Cp1252
};

// Names are trimmed and lowered; anything unrecognised, an empty name included, means UTF-8.
// Example: " ISO-8859-1 " gives Latin1.
Charset CharsetOf(const std::string& encoding)
{
    const std::string name = platform::LowerAscii(platform::Trim(encoding));
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "latin-1") {
        return Charset::Latin1;
    }
    if (name == "windows-1252" || name == "cp1252") {
        return Charset::Cp1252;
    }
    return Charset::Utf8;
}

// The bytes decide, not the label: servers declare ISO-8859-1 and send UTF-8, or declare UTF-8
// and send Windows-1252, and trusting the label garbles every accent of the answer. Eight-bit
// Portuguese text is next to never valid UTF-8 once it holds an accent, and ASCII reads alike
// either way. ISO-8859-1 is read as its superset, Windows-1252.
std::string DecodeAnswer(const std::string& bytes)
{
    return platform::IsValidUtf8(bytes) ? bytes : platform::Cp1252ToUtf8Lossy(bytes);
}

bool LooksLikeHtml(std::string_view body)
{
    // Only the first 64 characters after leading blanks are lowered and looked at, so a body of
    // any size costs the same.
    const std::string head = platform::LowerAscii(platform::TrimLeft(body).substr(0, 64));
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

// "(Not Found)" from an HTML page's title, so the user sees what the server said.
std::string HtmlTitle(std::string_view body)
{
    // Offsets found in the lowered copy index the original body too, since lowering ASCII keeps
    // the length; only the first 4096 bytes are searched.
    const std::string lower = platform::LowerAscii(body.substr(0, 4096));
    const size_t start = lower.find("<title>");
    const size_t end = lower.find("</title>");
    if (start == std::string::npos || end == std::string::npos || end <= start) {
        return {};
    }
    // Seven is the length of "<title>"; the title is trimmed and cut at 120.
    std::string title(platform::Trim(body.substr(start + 7, end - start - 7)));
    if (title.size() > 120) {
        title.resize(120);
    }
    return title;
}

struct WriteTarget
{
    std::string Bytes;
    bool TooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* userData) noexcept
{
    auto* target = static_cast<WriteTarget*>(userData);
    const size_t length = size * count;
    // Returning less than the length handed in makes libcurl stop with CURLE_WRITE_ERROR; TooLarge
    // lets Perform tell the size limit apart from a failed append.
    if (target->Bytes.size() + length > HttpTransport::kMaxAnswerBytes) {
        target->TooLarge = true;
        return 0;
    }
    try {
        target->Bytes.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}
// A C library calls this: an exception leaving it would unwind through C frames.
static_assert(noexcept(WriteBody(nullptr, 0, 0, nullptr)));

int TellBytes(void* userData, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) noexcept
{
    try {
        // libcurl passes the total before the count received, and the callback takes received
        // first. Returning nonzero aborts the transfer, which Perform reports as
        // TransferCancelled; an exception from the callback cancels too.
        return (*static_cast<const std::function<bool(long long, long long)>*>(userData))(received, expected) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}
static_assert(noexcept(TellBytes(nullptr, 0, 0, 0, 0)));

// Used for fetches only; one redirect beyond it ends in CURLE_TOO_MANY_REDIRECTS.
constexpr long kMaxRedirects = 10;

void AppendHeader(CurlSlistPtr& list, const std::string& line)
{
    // On failure curl_slist_append returns null and leaves the list as it was, so its owner still
    // frees it.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) {
        throw TransportError("Não foi possível montar os cabeçalhos da requisição.");
    }
    // The head stays the same once the list has an entry; only the first append makes a new one.
    if (head != list.get()) {
        list.release();
        list.reset(head);
    }
}

template <typename T>
void SetOption(CURL* handle, CURLoption option, T value)
{
    // Any refused option stops the request with curl's own text, rather than sending with half a
    // configuration.
    const CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK) {
        throw TransportError(platform::Format("Não foi possível configurar a conexão: %s", curl_easy_strerror(code)));
    }
}

} // namespace

struct HttpTransport::Handles
{
    // Created on first use and kept, so its connection cache lasts as long as the transport.
    CurlEasyPtr Easy;
};

struct HttpTransport::Exchange
{
    // The defaults suit a plain POST that may create a document; Request and Fetch change them.
    RequestEffect Effect = RequestEffect::MayCreate;
    std::string Method = "POST";
    // CURLOPT_POSTFIELDS points into this buffer without copying, so the Exchange must outlive
    // curl_easy_perform, as it does inside Perform.
    std::string Body;
    CurlSlistPtr Headers;
    CurlMimePtr Mime;
    // A fetch: redirects followed, the body kept as bytes.
    const FetchOptions* Fetch = nullptr;
};

HttpTransport::HttpTransport()
    : m_handles(std::make_unique<Handles>())
{
    // Every transport makes sure of the global setup before any handle exists.
    EnsureCurlInitialised();
}

HttpTransport::~HttpTransport() = default;

std::string HttpTransport::ContentTypeFor(const std::string& mediaType, const std::string& encoding)
{
    std::string charset;
    switch (CharsetOf(encoding)) {
    case Charset::Latin1:
        charset = "ISO-8859-1";
        break;
    case Charset::Cp1252:
        charset = "windows-1252";
        break;
    case Charset::Utf8:
        charset = "utf-8";
        break;
    }
    const std::string type = mediaType.empty() ? std::string("text/xml") : mediaType;
    // Any parameters of the media type are dropped and the charset replaces them. Example:
    // "application/soap+xml; action=x" with "latin1" gives application/soap+xml;
    // charset="ISO-8859-1"; an empty media type gives text/xml.
    return platform::Format("%s; charset=\"%s\"", type.substr(0, type.find(';')), charset);
}

std::string HttpTransport::EncodeBody(const std::string& utf8, const std::string& encoding)
{
    // Returns the UTF-8 text as bytes in the service's charset: Windows-1252 through the platform
    // converter, Latin-1 by the loop below.
    switch (CharsetOf(encoding)) {
    case Charset::Utf8:
        return utf8;
    case Charset::Cp1252:
        try {
            return platform::Utf8ToCp1252(utf8);
        } catch (const platform::EncodingError& error) {
            throw TransportError(platform::Format(
                "O texto enviado não pode ser escrito na codificação windows-1252 do serviço: %s", error.what()));
        }
    case Charset::Latin1:
        break;
    }
    // Latin-1 holds exactly the code points up to U+00FF.
    if (!platform::IsValidUtf8(utf8)) {
        throw TransportError("O texto enviado não é UTF-8 válido e não pode ser convertido para ISO-8859-1.");
    }
    std::string bytes;
    bytes.reserve(utf8.size());
    // The input is already known to be valid UTF-8, so the lead byte's length decides the step and
    // its continuation bytes are present.
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Lead bytes C2 and C3 encode U+0080 to U+00FF, the upper half of Latin-1. Example: "é" is
        // C3 A9, and (0x03 << 6) | 0x29 gives E9.
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (length == 2 && lead <= 0xC3) {
            bytes += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
            continue;
        }
        // A lead of C4 or above, such as "€" (three bytes), has no Latin-1 byte; the message
        // quotes the whole character.
        throw TransportError(platform::Format(
            "O texto enviado contém o caractere \"%s\", que não existe na codificação ISO-8859-1 do serviço.",
            utf8.substr(i, length)));
    }
    return bytes;
}

void HttpTransport::Progress(const std::string& message)
{
    if (m_onProgress) {
        m_onProgress(message);
    }
}

HttpAnswer HttpTransport::Perform(const std::string& address, Exchange& exchange)
{
    // Cheap checks come before any handle is made, so a blank address or a missing file fails with
    // its own message.
    if (platform::Trim(address).empty()) {
        throw TransportError("O endereço do serviço está vazio.");
    }
    if (!m_settings.CertificateFile.empty() && !platform::FileExists(m_settings.CertificateFile)) {
        throw TransportError(
            platform::Format("O arquivo do certificado digital não foi encontrado: %s", m_settings.CertificateFile));
    }
    if (!m_settings.CaBundle.empty() && !platform::FileExists(m_settings.CaBundle)) {
        throw TransportError(
            platform::Format("O arquivo de autoridades certificadoras não foi encontrado: %s", m_settings.CaBundle));
    }
    // One easy handle per transport, made on the first request and reused after that.
    if (!m_handles->Easy) {
        m_handles->Easy.reset(curl_easy_init());
        if (!m_handles->Easy) {
            throw TransportError("Não foi possível iniciar a biblioteca de comunicação.");
        }
    }
    CURL* handle = m_handles->Easy.get();
    // A reset keeps the open connections and TLS sessions, so the next call to the same city reuses them.
    curl_easy_reset(handle);

    char errorText[CURL_ERROR_SIZE] = {};
    WriteTarget target;
    // A timeout of zero or less in the settings falls back to kDefaultTimeoutMs; the same value
    // gives the seconds in the timeout message.
    const int timeoutMs = m_settings.TimeoutMs > 0 ? m_settings.TimeoutMs : kDefaultTimeoutMs;
    SetOption(handle, CURLOPT_URL, address.c_str());
    // Timeouts must not rely on signals, since other threads run in the process.
    SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    SetOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    // errorText lives on this frame until perform returns and is read right after it.
    SetOption(handle, CURLOPT_ERRORBUFFER, errorText);
    SetOption(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    SetOption(handle, CURLOPT_WRITEDATA, &target);
    // Only http and https are allowed for the first request; fetch redirects are limited the same
    // way further on.
    SetOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (m_settings.IgnoreInvalidCertificates) {
        SetOption(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        SetOption(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        SetOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // VERIFYHOST 2 checks the server certificate's name against the host.
        SetOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_settings.CaBundle.empty()) {
            SetOption(handle, CURLOPT_CAINFO, m_settings.CaBundle.c_str());
        }
    }
    // The blob is built either way but used only for PEM; CURL_BLOB_COPY makes curl keep its own
    // copy.
    curl_blob pem {m_settings.CertificatePem.data(), m_settings.CertificatePem.size(), CURL_BLOB_COPY};
    if (!m_settings.CertificatePem.empty()) {
        // The same PEM text serves as certificate and as key, so it holds both.
        SetOption(handle, CURLOPT_SSLCERTTYPE, "PEM");
        SetOption(handle, CURLOPT_SSLCERT_BLOB, &pem);
        SetOption(handle, CURLOPT_SSLKEYTYPE, "PEM");
        SetOption(handle, CURLOPT_SSLKEY_BLOB, &pem);
    } else if (!m_settings.CertificateFile.empty()) {
        // Without PEM text, a PKCS#12 file is opened with its password.
        SetOption(handle, CURLOPT_SSLCERTTYPE, "P12");
        SetOption(handle, CURLOPT_SSLCERT, m_settings.CertificateFile.c_str());
        SetOption(handle, CURLOPT_KEYPASSWD, m_settings.CertificatePassword.c_str());
    }
    switch (m_settings.MinimumTls) {
    case TlsFloor::Default:
        break;
    case TlsFloor::Tls10:
    case TlsFloor::Tls11:
        SetOption(handle, CURLOPT_SSLVERSION,
                  m_settings.MinimumTls == TlsFloor::Tls10 ? CURL_SSLVERSION_TLSv1_0 : CURL_SSLVERSION_TLSv1_1);
        // Servers that old also use keys and ciphers below the system's default security level.
        SetOption(handle, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
        break;
    case TlsFloor::Tls12:
        SetOption(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        break;
    case TlsFloor::Tls13:
        SetOption(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
        break;
    }
    // A blank proxy setting means a direct connection; the user and password go along only with a
    // proxy and a user.
    if (!platform::Trim(m_settings.Proxy).empty()) {
        SetOption(handle, CURLOPT_PROXY, m_settings.Proxy.c_str());
        if (!m_settings.ProxyUser.empty()) {
            SetOption(handle, CURLOPT_PROXYUSERNAME, m_settings.ProxyUser.c_str());
            SetOption(handle, CURLOPT_PROXYPASSWORD, m_settings.ProxyPassword.c_str());
        }
    }
    // A form takes precedence over the method; otherwise GET and HEAD send no body and any other
    // method sends Body. Example: "PUT" sets CUSTOMREQUEST and still sends its body through
    // POSTFIELDS.
    if (exchange.Mime) {
        SetOption(handle, CURLOPT_MIMEPOST, exchange.Mime.get());
    } else if (exchange.Method == "GET") {
        SetOption(handle, CURLOPT_HTTPGET, 1L);
    } else if (exchange.Method == "HEAD") {
        SetOption(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (exchange.Method != "POST") {
            SetOption(handle, CURLOPT_CUSTOMREQUEST, exchange.Method.c_str());
        }
        SetOption(handle, CURLOPT_POST, 1L);
        SetOption(handle, CURLOPT_POSTFIELDS, exchange.Body.data());
        // The explicit size keeps a body with zero bytes inside it whole.
        SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.Body.size()));
    }
    // libcurl sends a request again, by itself, when the kept connection it went on turns out
    // closed before any answer came; the server may have acted on the first copy. It never does
    // so on a connection it has just opened, so a request that may create a document (a lot the
    // city would issue twice) always opens one, and a lost answer reaches the engine, which asks
    // the city before sending again. A consultation may be repeated harmlessly.
    if (exchange.Effect == RequestEffect::MayCreate) {
        SetOption(handle, CURLOPT_FRESH_CONNECT, 1L);
    }
    // Only Fetch sets these options, and it keeps them alive until the call returns.
    if (const FetchOptions* fetch = exchange.Fetch) {
        SetOption(handle, CURLOPT_FOLLOWLOCATION, 1L);
        SetOption(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        if (!fetch->User.empty()) {
            SetOption(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            SetOption(handle, CURLOPT_USERNAME, fetch->User.c_str());
            SetOption(handle, CURLOPT_PASSWORD, fetch->Password.c_str());
        }
        if (fetch->OnBytes) {
            SetOption(handle, CURLOPT_NOPROGRESS, 0L);
            SetOption(handle, CURLOPT_XFERINFOFUNCTION, &TellBytes);
            // The address of the std::function inside the options is what TellBytes casts back.
            SetOption(handle, CURLOPT_XFERINFODATA, &fetch->OnBytes);
        }
    }
    // A large body would otherwise wait a second for "100 Continue" that many city servers never send.
    AppendHeader(exchange.Headers, "Expect:");
    // The list belongs to the exchange, which outlives the transfer.
    SetOption(handle, CURLOPT_HTTPHEADER, exchange.Headers.get());

    Progress(platform::Format("Conectando a %s", address));
    // curl reports the newest OpenSSL error of this thread; an older one would name the wrong cause.
    ERR_clear_error();
    const CURLcode code = curl_easy_perform(handle);
    // curl's error buffer is more specific; when it stays empty, the code's generic text is used.
    const std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
    // Rounded up to whole seconds: 30000 ms gives 30, 1500 ms gives 2.
    const int seconds = (timeoutMs + 999) / 1000;
    switch (code) {
    case CURLE_OK:
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        throw TransferCancelled("Download cancelado.");
    case CURLE_TOO_MANY_REDIRECTS:
        throw TransportError(
            platform::Format("O endereço %s redirecionou mais de %d vezes e foi abandonado.", address, kMaxRedirects));
    case CURLE_WRITE_ERROR:
        // Both the size limit and a failed append end as a write error; TooLarge says which one it
        // was.
        if (target.TooLarge) {
            throw TransportError(platform::Format("A resposta do servidor %s passou do limite de %d MB e foi recusada.",
                                                  address, kMaxAnswerBytes / (1024 * 1024)));
        }
        throw TransportError(platform::Format("Falha ao receber a resposta do servidor %s: %s", address, detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        throw TransportError(platform::Format("O endereço do serviço não é válido: %s", address));
    case CURLE_COULDNT_RESOLVE_HOST:
        throw TransportError(platform::Format(
            "O servidor %s não foi encontrado (nome desconhecido); confira o endereço e a rede.", address));
    case CURLE_COULDNT_RESOLVE_PROXY:
        throw TransportError(platform::Format("O proxy %s não foi encontrado.", m_settings.Proxy));
    case CURLE_COULDNT_CONNECT:
        throw TransportError(platform::Format(
            "Não foi possível conectar ao servidor %s: a conexão foi recusada ou o servidor está fora do ar (%s).",
            address, detail));
    case CURLE_OPERATION_TIMEDOUT:
        throw TransportError(
            platform::Format("O servidor %s não respondeu dentro do tempo limite de %d segundos.", address, seconds));
    case CURLE_PEER_FAILED_VERIFICATION:
        throw TransportError(platform::Format(
            "O certificado do servidor %s não é confiável (%s). Configure o arquivo de autoridades certificadoras.",
            address, detail));
    case CURLE_SSL_CERTPROBLEM:
        throw TransportError(
            platform::Format("Não foi possível usar o certificado digital %s: arquivo ou senha inválidos (%s).",
                             m_settings.CertificateFile, detail));
    case CURLE_SSL_CACERT_BADFILE:
        throw TransportError(platform::Format("O arquivo de autoridades certificadoras %s não pôde ser lido (%s).",
                                              m_settings.CaBundle, detail));
    case CURLE_SSL_CONNECT_ERROR:
        throw TransportError(platform::Format(
            "A conexão segura com o servidor %s falhou (%s). O servidor pode exigir um certificado digital ou "
            "uma versão de TLS diferente.",
            address, detail));
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: {
        // A TLS 1.3 server refuses a missing client certificate only after the handshake,
        // so the refusal looks like a cut connection.
        const bool hint = m_settings.CertificateFile.empty() && m_settings.CertificatePem.empty() &&
            platform::LowerAscii(address).starts_with("https:");
        throw TransportError(platform::Format(
            "A conexão com o servidor %s foi interrompida antes de a resposta chegar por inteiro (%s).%s", address,
            detail, hint ? " Se o serviço exige certificado digital, confira o certificado selecionado." : ""));
    }
    default:
        throw TransportError(platform::Format("Falha na comunicação com o servidor %s: %s", address, detail));
    }

    HttpAnswer answer;
    // Only a completed transfer gets here; an HTTP error status is still a success for curl and is
    // judged by the callers.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.Status);
    char* contentType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    // A missing Content-Type header gives an empty string rather than null.
    answer.ContentType = contentType ? contentType : "";
    // Fetched files keep their raw bytes; every other answer is text, decoded to UTF-8.
    answer.Body = exchange.Fetch ? std::move(target.Bytes) : DecodeAnswer(target.Bytes);
    Progress(platform::Format("Resposta recebida de %s (HTTP %d)", address, answer.Status));
    return answer;
}

HttpAnswer HttpTransport::Post(const std::string& address, const std::string& body, const std::string& mediaType,
                               const std::vector<std::string>& extraHeaders)
{
    // A plain Post is taken as one that may create, so it always opens a fresh connection.
    return PostAs(RequestEffect::MayCreate, address, body, mediaType, extraHeaders);
}

HttpAnswer HttpTransport::PostAs(RequestEffect effect, const std::string& address, const std::string& body,
                                 const std::string& mediaType, const std::vector<std::string>& extraHeaders)
{
    Exchange exchange;
    exchange.Effect = effect;
    exchange.Body = EncodeBody(body, m_settings.Encoding);
    // Content-Type always goes first, text/xml when no media type is given; the extra headers
    // follow in their order.
    std::vector<std::string> lines {"Content-Type: " + ContentTypeFor(mediaType, m_settings.Encoding)};
    lines.insert(lines.end(), extraHeaders.begin(), extraHeaders.end());
    for (const std::string& line : lines) {
        AppendHeader(exchange.Headers, line);
    }
    return Perform(address, exchange);
}

HttpAnswer HttpTransport::Request(const std::string& method, const std::string& address, const std::string& body,
                                  const std::string& mediaType, const std::vector<std::string>& extraHeaders)
{
    Exchange exchange;
    // Upper-cased so "get" and "GET" both skip the body; any other method counts as one that may
    // create.
    exchange.Method = platform::UpperAscii(method);
    const bool sendsBody = exchange.Method != "GET" && exchange.Method != "HEAD";
    exchange.Effect = sendsBody ? RequestEffect::MayCreate : RequestEffect::ReadOnly;
    if (sendsBody) {
        exchange.Body = EncodeBody(body, m_settings.Encoding);
        // Without a media type no Content-Type is sent, unlike PostAs.
        if (!mediaType.empty()) {
            AppendHeader(exchange.Headers, "Content-Type: " + ContentTypeFor(mediaType, m_settings.Encoding));
        }
    }
    for (const std::string& line : extraHeaders) {
        AppendHeader(exchange.Headers, line);
    }
    return Perform(address, exchange);
}

HttpAnswer HttpTransport::Fetch(const std::string& address, const FetchOptions& options)
{
    Exchange exchange;
    // A fetch is a GET that can be repeated without harm, so it may reuse a kept connection, and
    // it follows redirects.
    exchange.Method = "GET";
    exchange.Effect = RequestEffect::ReadOnly;
    exchange.Fetch = &options;
    for (const std::string& line : options.Headers) {
        AppendHeader(exchange.Headers, line);
    }
    return Perform(address, exchange);
}

std::string HttpTransport::SoapCall(const std::string& address, const std::string& xml, const std::string& actionUri,
                                    const std::string& /*resultName*/, const std::string& /*nameSpace*/,
                                    RequestEffect effect)
{
    // SOAP 1.1 wants the action quoted; an empty action is sent as "" so the server still sees the header.
    const HttpAnswer answer =
        PostAs(effect, address, xml, m_settings.ContentType, {"SOAPAction: \"" + actionUri + "\""});
    // Order matters: a blank body fails first, a fault then comes back whatever the status, and
    // only after that do HTTP errors and HTML pages fail.
    if (platform::Trim(answer.Body).empty()) {
        throw TransportError(
            platform::Format("O servidor %s não devolveu nenhuma resposta (HTTP %d).", address, answer.Status));
    }
    // A fault is the service's own answer (usually with HTTP 500): it goes back as text.
    if (platform::ContainsIgnoringCase(answer.Body, "</faultstring>")) {
        return answer.Body;
    }
    // Example: HTTP 404 with a page titled "Not Found" gives "respondeu com o erro HTTP 404 (Not
    // Found)".
    if (answer.Status >= 300) {
        const std::string title = HtmlTitle(answer.Body);
        throw TransportError(platform::Format("O servidor %s respondeu com o erro HTTP %d%s.", address, answer.Status,
                                              title.empty() ? std::string() : " (" + title + ")"));
    }
    // A 2xx answer that is an HTML page is refused rather than handed on as the service's answer.
    if (LooksLikeHtml(answer.Body)) {
        const std::string title = HtmlTitle(answer.Body);
        throw TransportError(platform::Format("O servidor %s devolveu uma página HTML em vez da resposta do serviço%s.",
                                              address, title.empty() ? std::string() : " (" + title + ")"));
    }
    return answer.Body;
}

std::string HttpTransport::PostForm(const std::string& address, const std::vector<FormField>& fields,
                                    const std::vector<FormFile>& files)
{
    // The handle must exist before the form, since curl_mime_init takes it; Perform then reuses
    // it.
    if (!m_handles->Easy) {
        m_handles->Easy.reset(curl_easy_init());
        if (!m_handles->Easy) {
            throw TransportError("Não foi possível iniciar a biblioteca de comunicação.");
        }
    }
    Exchange exchange;
    exchange.Mime.reset(curl_mime_init(m_handles->Easy.get()));
    if (!exchange.Mime) {
        throw TransportError("Não foi possível montar o formulário de envio.");
    }
    for (const FormField& field : fields) {
        curl_mimepart* part = curl_mime_addpart(exchange.Mime.get());
        // Field values go in as raw bytes with their size, not encoded into the service's charset.
        if (!part || curl_mime_name(part, field.Name.c_str()) != CURLE_OK ||
            curl_mime_data(part, field.Value.data(), field.Value.size()) != CURLE_OK) {
            throw TransportError(
                platform::Format("Não foi possível incluir o campo \"%s\" no formulário.", field.Name));
        }
    }
    for (const FormFile& file : files) {
        // Files are checked up front so a missing one has its own message; curl reads them during
        // the transfer.
        if (!platform::FileExists(file.Path)) {
            throw TransportError(platform::Format("O arquivo a enviar não foi encontrado: %s", file.Path));
        }
        curl_mimepart* part = curl_mime_addpart(exchange.Mime.get());
        if (!part || curl_mime_name(part, file.Name.c_str()) != CURLE_OK ||
            curl_mime_filedata(part, file.Path.c_str()) != CURLE_OK ||
            (!file.ContentType.empty() && curl_mime_type(part, file.ContentType.c_str()) != CURLE_OK)) {
            throw TransportError(platform::Format("Não foi possível incluir o arquivo %s no formulário.", file.Path));
        }
    }
    const HttpAnswer answer = Perform(address, exchange);
    // Here the status is checked before the empty body, the reverse of SoapCall, and no fault text
    // is let through.
    if (answer.Status >= 300) {
        const std::string title = HtmlTitle(answer.Body);
        throw TransportError(platform::Format("O servidor %s respondeu com o erro HTTP %d%s.", address, answer.Status,
                                              title.empty() ? std::string() : " (" + title + ")"));
    }
    if (platform::Trim(answer.Body).empty()) {
        throw TransportError(
            platform::Format("O servidor %s não devolveu nenhuma resposta (HTTP %d).", address, answer.Status));
    }
    return answer.Body;
}

} // namespace engine
