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
    long Status = 0;
    bool Json = false; // false: an HTML page or another text where JSON was expected
    std::string IdDps;
    std::string ChaveAcesso;
    std::string NfseXml;   // from nfseXmlGZipB64
    std::string EventoXml; // from eventoXmlGZipB64
    std::vector<ServiceMessage> Erros;
    std::vector<ServiceMessage> Alertas;
};

// Reads `erros[]` and `erro` (an object or a list), with the key spellings seen in
// production (codigo/Codigo, idDps/idDPS).
ServiceAnswer ReadAnswer(long status, std::string_view body);

// "E0712 - Descrição (complemento)" for each message, one a line.
std::string MessagesText(const std::vector<ServiceMessage>& messages);

} // namespace providers::nacional
