/*
 * Converts between XML documents and the national service's JSON bodies, and reads its answers.
 * Gzip and Gunzip run zlib in gzip framing, and GzipBase64 and GunzipBase64 add the base64 layer.
 * Body wraps the result under one JSON key for the DPS and event requests. ReadAnswer parses an
 * answer once, keeping the keys, decoded documents and messages it finds. ReadSavedAnswer first
 * strips the status line that LoggedAnswer writes, so a logged answer reads back as it was
 * received, and JoinNotes and MessagesText turn parsed results into one XML document and one text.
 */
#include "providers/NacionalApi.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Digests.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

namespace providers::nacional {
namespace {

// zlib's streams own memory until their End call.
struct Deflater
{
    z_stream Stream {};
    // Set only after the Init call succeeds, so the destructor never ends a stream that was not
    // initialised.
    bool Open = false;
    ~Deflater()
    {
        if (Open) {
            deflateEnd(&Stream);
        }
    }
};

struct Inflater
{
    z_stream Stream {};
    bool Open = false;
    ~Inflater()
    {
        if (Open) {
            inflateEnd(&Stream);
        }
    }
};

constexpr int kGzipWindow = 15 + 16; // deflate with the gzip header and trailer

// Larger answers are not NFS-e documents; refusing them bounds memory.
constexpr size_t kMaxDocumentBytes = 64u * 1024u * 1024u;

std::string Gzip(std::string_view bytes)
{
    Deflater deflater;
    if (deflateInit2(&deflater.Stream, Z_BEST_SPEED, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw EmvlNFSeException("Falha ao compactar a DPS (zlib).");
    }
    deflater.Open = true;
    // deflateBound gives the worst-case size for this input, so a single deflate call with
    // Z_FINISH has room to end the stream; anything short of Z_STREAM_END is a failure.
    std::string out(deflateBound(&deflater.Stream, static_cast<uLong>(bytes.size())), '\0');
    deflater.Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    deflater.Stream.avail_in = static_cast<uInt>(bytes.size());
    deflater.Stream.next_out = reinterpret_cast<Bytef*>(out.data());
    deflater.Stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&deflater.Stream, Z_FINISH) != Z_STREAM_END) {
        throw EmvlNFSeException("Falha ao compactar a DPS (zlib).");
    }
    // total_out is the compressed length; the spare bytes of the bound are cut off.
    out.resize(deflater.Stream.total_out);
    return out;
}

std::string Gunzip(std::string_view bytes)
{
    Inflater inflater;
    if (inflateInit2(&inflater.Stream, kGzipWindow) != Z_OK) {
        throw EmvlNFSeException("Falha ao descompactar o documento (zlib).");
    }
    inflater.Open = true;
    inflater.Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    inflater.Stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    // The compressed text does not tell its decompressed size, so the output grows one 16 KiB
    // chunk at a time.
    std::array<char, 16384> chunk {};
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        inflater.Stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        inflater.Stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&inflater.Stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            throw EmvlNFSeException("O documento recebido não é um gzip válido.");
        }
        out.append(chunk.data(), chunk.size() - inflater.Stream.avail_out);
        // Checked after each chunk, so memory reaches at most the limit plus one chunk before the
        // answer is refused.
        if (out.size() > kMaxDocumentBytes) {
            throw EmvlNFSeException("O documento recebido é grande demais para uma NFS-e.");
        }
        // zlib made progress but used all the input without filling the chunk and without reaching
        // the stream's end: the rest of the stream never came.
        if (result == Z_OK && inflater.Stream.avail_in == 0 && inflater.Stream.avail_out != 0) {
            throw EmvlNFSeException("O documento recebido está truncado.");
        }
    }
    return out;
}

// Value of the first key that is present and not null; a non-string value comes back as its JSON
// text, so a numeric code 5 reads "5". Not an object, or no key found: empty.
std::string Text(const nlohmann::json& object, std::initializer_list<const char*> keys)
{
    if (!object.is_object()) {
        return {};
    }
    for (const char* key : keys) {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null()) {
            continue;
        }
        return found->is_string() ? found->get<std::string>() : found->dump();
    }
    return {};
}

void ReadMessages(const nlohmann::json& node, std::vector<ServiceMessage>& into)
{
    // A message with neither code nor description is dropped; a complement alone is not kept.
    const auto one = [&](const nlohmann::json& item) {
        ServiceMessage message {Text(item, {"codigo", "Codigo"}), Text(item, {"descricao", "Descricao"}),
                                Text(item, {"complemento", "Complemento"})};
        if (!message.Codigo.empty() || !message.Descricao.empty()) {
            into.push_back(std::move(message));
        }
    };
    if (node.is_array()) {
        for (const nlohmann::json& item : node) {
            one(item);
        }
    } else if (node.is_object()) {
        one(node);
    }
}

std::string Body(std::string_view key, std::string_view document)
{
    nlohmann::json body;
    body[std::string(key)] = GzipBase64(document);
    return body.dump();
}

} // namespace

std::string GzipBase64(std::string_view document)
{
    return engine::Base64(Gzip(document));
}

std::string GunzipBase64(std::string_view text)
{
    const std::string bytes = engine::Base64Decode(text);
    // Gzip streams start with 0x1f 0x8b; checking them first gives this message instead of zlib's
    // failure.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
        static_cast<unsigned char>(bytes[1]) != 0x8b) {
        throw EmvlNFSeException("O documento recebido não é um gzip em base64.");
    }
    return Gunzip(bytes);
}

std::string DpsRequestBody(std::string_view signedDps)
{
    return Body("dpsXmlGZipB64", signedDps);
}

std::string EventRequestBody(std::string_view signedEvent)
{
    return Body("pedidoRegistroEventoXmlGZipB64", signedEvent);
}

ServiceAnswer ReadAnswer(long status, std::string_view body)
{
    ServiceAnswer answer;
    answer.Status = status;
    // Parsed without exceptions: a body that is not JSON leaves Json false, and the answer holds
    // only the status.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return answer;
    }
    answer.Json = true;
    answer.IdDps = Text(json, {"idDps", "idDPS", "IdDps"});
    answer.ChaveAcesso = Text(json, {"chaveAcesso", "ChaveAcesso"});
    // A document that does not decode takes nothing else with it: the key tells which note the
    // service issued, and the codes what it said.
    const auto decode = [&](std::string_view what, const std::string& text, auto&& read) {
        // Only the first failure is kept in Unreadable; the failed document comes back empty and
        // reading goes on with the other fields.
        try {
            return read(text);
        } catch (const EmvlNFSeException& error) {
            if (answer.Unreadable.empty()) {
                answer.Unreadable = platform::Format("%s da resposta não pôde ser lido: %s", what, error.what());
            }
            return std::string();
        }
    };
    if (const std::string nfse = Text(json, {"nfseXmlGZipB64"}); !nfse.empty()) {
        answer.NfseXml = decode("O XML da NFS-e", nfse, GunzipBase64);
    }
    if (const std::string event = Text(json, {"eventoXmlGZipB64"}); !event.empty()) {
        answer.EventoXml = decode("O XML do evento", event, GunzipBase64);
    }
    if (const auto events = json.find("eventos"); events != json.end() && events->is_array()) {
        // The events route wraps each gzip in a second base64 layer.
        const auto twice = [](const std::string& text) {
            // After one decoding, the gzip magic bytes mean the text had one layer only; otherwise
            // it is base64 once more and goes through GunzipBase64.
            const std::string once = engine::Base64Decode(text);
            return once.starts_with("\x1f\x8b") ? Gunzip(once) : GunzipBase64(once);
        };
        for (const nlohmann::json& item : *events) {
            if (const std::string file = Text(item, {"arquivoXml", "ArquivoXml"}); !file.empty()) {
                // An event that does not decode, or decodes to nothing, is left out of Eventos.
                if (std::string xml = decode("O XML do evento", file, twice); !xml.empty()) {
                    answer.Eventos.push_back(std::move(xml));
                }
            }
        }
    }
    // Every spelling found is read, so messages under two of these keys all land in Erros, in this
    // key order.
    for (const char* key : {"erros", "Erros", "erro", "Erro"}) {
        if (const auto found = json.find(key); found != json.end()) {
            ReadMessages(*found, answer.Erros);
        }
    }
    for (const char* key : {"alertas", "Alertas"}) {
        if (const auto found = json.find(key); found != json.end()) {
            ReadMessages(*found, answer.Alertas);
        }
    }
    return answer;
}

std::string LoggedAnswer(long status, std::string_view method, std::string_view route, std::string_view body)
{
    return platform::Format("HTTP %d %s %s\n%s", static_cast<int>(status), std::string(method), std::string(route),
                            std::string(body));
}

ServiceAnswer ReadSavedAnswer(std::string_view saved)
{
    // A UTF-8 byte order mark from the saved file is dropped first, so "HTTP " can match.
    if (saved.starts_with("\xEF\xBB\xBF")) {
        saved.remove_prefix(3);
    }
    long status = 0;
    if (saved.starts_with("HTTP ")) {
        const size_t end = saved.find('\n');
        const std::string_view head = saved.substr(5, end == std::string_view::npos ? std::string_view::npos : end - 5);
        // The status is the number right after "HTTP ", ended by a space, a carriage return or the
        // line's end: "HTTP 201 POST /nfse\n{...}" gives 201 and the body "{...}".
        const auto [last, error] = std::from_chars(head.data(), head.data() + head.size(), status);
        if (error != std::errc() || (last != head.data() + head.size() && *last != ' ' && *last != '\r')) {
            // Not a status line after all: the status stays 0 and the whole text, head included,
            // goes to ReadAnswer as the body.
            status = 0;
        } else {
            saved.remove_prefix(end == std::string_view::npos ? saved.size() : end + 1);
        }
    }
    return ReadAnswer(status, saved);
}

std::string JoinNotes(const std::vector<std::string>& notes)
{
    std::string text = "<" + std::string(kNotesRoot) + ">";
    for (const std::string& note : notes) {
        // Each note is trimmed and loses a byte order mark and its XML declaration, since a
        // declaration inside the root element would not be well-formed XML.
        std::string_view body = platform::Trim(note);
        if (body.starts_with("\xEF\xBB\xBF")) {
            body.remove_prefix(3);
        }
        if (body.starts_with("<?xml")) {
            const size_t end = body.find("?>");
            body.remove_prefix(end == std::string_view::npos ? body.size() : end + 2);
        }
        text += platform::Trim(body);
    }
    return text + "</" + std::string(kNotesRoot) + ">";
}

std::string MessagesText(const std::vector<ServiceMessage>& messages)
{
    std::string text;
    for (const ServiceMessage& message : messages) {
        if (!text.empty()) {
            text += "\n";
        }
        // Code "E0712", description "D" and complement "C" give "E0712 - D (C)"; without a code
        // only the description is written.
        text += message.Codigo.empty() ? message.Descricao : message.Codigo + " - " + message.Descricao;
        if (!message.Complemento.empty()) {
            text += " (" + message.Complemento + ")";
        }
    }
    return text;
}

} // namespace providers::nacional
