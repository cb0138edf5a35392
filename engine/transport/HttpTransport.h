#pragma once

#include "engine/base/mvlExceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// A request that did not get a usable answer. The text names the address and the reason in
// words a user can act on; the engine prefixes it with its communication-error text.
class TransportError : public EmvlException
{
public:
    explicit TransportError(std::string message)
        : EmvlException(std::move(message))
    { }
    const char* ClassName() const noexcept override { return "TransportError"; }
};

// The caller ended a transfer while it ran (FetchOptions::OnBytes said stop).
class TransferCancelled : public TransportError
{
public:
    explicit TransferCancelled(std::string message)
        : TransportError(std::move(message))
    { }
    const char* ClassName() const noexcept override { return "TransferCancelled"; }
};

// The oldest TLS version a city's server may speak. Default follows the system's policy;
// a lower floor also relaxes the cipher security level, which old servers need as well.
enum class TlsFloor
{
    Default,
    Tls10,
    Tls11,
    Tls12,
    Tls13
};

struct HttpSettings
{
    // Milliseconds; 0 means kDefaultTimeoutMs, never "wait for ever" on the user's thread.
    int TimeoutMs = 0;
    // Client certificate as a PKCS#12 file; empty sends none.
    std::string CertificateFile;
    std::string CertificatePassword;
    // Or, for an installed certificate, the certificate and its key as PEM text in memory.
    std::string CertificatePem;
    // Trusted roots for the servers (the ICP-Brasil roots are not in the system store);
    // empty uses the system store.
    std::string CaBundle;
    bool IgnoreInvalidCertificates = false;
    // "host", "host:port" or a URL; empty goes direct.
    std::string Proxy;
    std::string ProxyUser;
    std::string ProxyPassword;
    TlsFloor MinimumTls = TlsFloor::Default;
    // Media type of a SOAP body; its charset parameter always follows Encoding.
    std::string ContentType = "text/xml";
    // Encoding of the body on the wire: "UTF-8" (also when empty), "ISO-8859-1" or "windows-1252".
    std::string Encoding = "UTF-8";
};

struct FormField
{
    std::string Name;
    std::string Value;
};

struct FormFile
{
    std::string Name;
    std::string Path;
    std::string ContentType;
};

// Whether a request may be sent a second time without anyone asking. A request that may create
// a document (a lot, a DPS, a cancel) must reach the server at most once per call: when its
// answer is lost, the engine asks the city what became of it before anything goes again.
enum class RequestEffect
{
    MayCreate,
    ReadOnly,
};

// A fetch of a file, such as a note's PDF at a provider's print link.
struct FetchOptions
{
    std::vector<std::string> Headers;
    // Basic authentication when not empty.
    std::string User;
    std::string Password;
    // Told the bytes received and expected (0 while unknown) as they come; false ends the
    // transfer with TransferCancelled. Runs on the caller's thread, inside the call.
    std::function<bool(long long received, long long expected)> OnBytes;
};

// What came back: status, headers of interest and the body already decoded to UTF-8.
struct HttpAnswer
{
    long Status = 0;
    std::string ContentType;
    std::string Body;
};

// One HTTP(S) client over libcurl. It keeps its connection between calls, so a sequence of
// consultations of one city pays the TLS handshake once. A request that may create a document
// goes on a new connection (see RequestEffect). Not for use from two threads at once.
class HttpTransport
{
public:
    static constexpr int kDefaultTimeoutMs = 60000;
    // A city answer larger than this is not an NFS-e answer; refusing it bounds memory.
    static constexpr size_t kMaxAnswerBytes = 64u * 1024u * 1024u;

    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    HttpSettings& Settings() { return m_settings; }
    const HttpSettings& Settings() const { return m_settings; }

    // Messages while a call runs ("Conectando a ...").
    void SetOnProgress(std::function<void(const std::string&)> handler) { m_onProgress = std::move(handler); }

    // SOAP 1.1: POST of the envelope with SOAPAction. Returns the whole answer text, which
    // may be a SOAP fault: a fault is an answer, and the callers recognise it. An HTTP error
    // without a fault, an empty answer or an HTML page raise TransportError. Only a ReadOnly
    // call (a consultation) goes on a kept connection.
    std::string SoapCall(const std::string& address, const std::string& xml, const std::string& actionUri,
                         const std::string& resultName, const std::string& nameSpace,
                         RequestEffect effect = RequestEffect::MayCreate);

    // multipart/form-data POST of fields and files; returns the answer text.
    std::string PostForm(const std::string& address, const std::vector<FormField>& fields,
                         const std::vector<FormFile>& files);

    // A plain POST of a text body with the given media type (charset from Settings().Encoding).
    HttpAnswer Post(const std::string& address, const std::string& body, const std::string& mediaType,
                    const std::vector<std::string>& extraHeaders = {});

    // A REST call: "GET" and "HEAD" send no body, any other method sends `body` (with its
    // media type when one is given). Every HTTP status comes back as an answer. "GET" and
    // "HEAD" go on a kept connection; any other method on a new one.
    HttpAnswer Request(const std::string& method, const std::string& address, const std::string& body = {},
                       const std::string& mediaType = {}, const std::vector<std::string>& extraHeaders = {});
    // A GET that follows redirects (http and https only) and returns the body as its bytes,
    // undecoded; every HTTP status comes back as an answer. The answer cap, timeout, proxy and
    // trust settings are those of every other call.
    HttpAnswer Fetch(const std::string& address, const FetchOptions& options);
    // "text/xml; charset=\"utf-8\"" for the settings' encoding.
    static std::string ContentTypeFor(const std::string& mediaType, const std::string& encoding);
    // UTF-8 text to the bytes of the encoding; TransportError for a character it cannot hold.
    static std::string EncodeBody(const std::string& utf8, const std::string& encoding);

private:
    struct Exchange;
    HttpAnswer PostAs(RequestEffect effect, const std::string& address, const std::string& body,
                      const std::string& mediaType, const std::vector<std::string>& extraHeaders);
    HttpAnswer Perform(const std::string& address, Exchange& exchange);
    void Progress(const std::string& message);

    HttpSettings m_settings;
    std::function<void(const std::string&)> m_onProgress;
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

} // namespace engine
