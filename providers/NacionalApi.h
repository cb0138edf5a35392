#pragma once

#include <string>
#include <string_view>
#include <vector>

// The national service's REST bodies: documents travel gzip-compressed and base64-encoded
// inside JSON.
namespace providers::nacional {

std::string GzipBase64(std::string_view document);
// The document back; a text that is not base64 of a gzip stream fails with a Portuguese message.
std::string GunzipBase64(std::string_view text);

// {"dpsXmlGZipB64": …} and {"pedidoRegistroEventoXmlGZipB64": …}.
std::string DpsRequestBody(std::string_view signedDps);
std::string EventRequestBody(std::string_view signedEvent);

struct ServiceMessage
{
    std::string Codigo;
    std::string Descricao;
    std::string Complemento;
};

// One answer of the service, whatever its route: the fields are empty when absent.
struct ServiceAnswer
{
    long Status = 0;   // 0 when it is not known
    bool Json = false; // false: an HTML page or another text where JSON was expected
    std::string IdDps;
    std::string ChaveAcesso;
    std::string NfseXml;              // from nfseXmlGZipB64
    std::string EventoXml;            // from eventoXmlGZipB64
    std::vector<std::string> Eventos; // from eventos[].arquivoXml
    std::vector<ServiceMessage> Erros;
    std::vector<ServiceMessage> Alertas;
    // Why a document the answer carries could not be decoded; the rest of the answer (the
    // key above all) is still read.
    std::string Unreadable;
};

// Reads `erros[]` and `erro` (an object or a list), with the key spellings seen in
// production (codigo/Codigo, idDps/idDPS).
ServiceAnswer ReadAnswer(long status, std::string_view body);

// The answer as the collection logs it: "HTTP 201 POST /nfse", a line break, the body.
std::string LoggedAnswer(long status, std::string_view method, std::string_view route, std::string_view body);
// A saved answer: the logged form, or the body alone (its status then unknown).
ServiceAnswer ReadSavedAnswer(std::string_view saved);

// The element that holds the notes of one national batch, so that the answer reader reads
// them at once as it reads a lot of any other city.
inline constexpr std::string_view kNotesRoot = "NotasNacionais";

// The NFS-e documents the service returned, in one document whose root is kNotesRoot; each
// note keeps its bytes (only its XML declaration goes).
std::string JoinNotes(const std::vector<std::string>& notes);

// "E0712 - Descrição (complemento)" for each message, one a line.
std::string MessagesText(const std::vector<ServiceMessage>& messages);

} // namespace providers::nacional
