#pragma once

#include <string>
#include <string_view>

class IProxyNFSe;
class TmvlNFSeAbrasf;

namespace providers {

inline constexpr const char* kSemSubstituicao = "Esta cidade não aceita substituição: cancele e emita uma nova nota";

// How the city's collection replaces a note it issued.
enum class SubstitutionRoute
{
    None,
    SubstituirNFSe, // one RPS and the replaced note's number and cancel code, in one request
    Nacional,       // a DPS carrying the replaced note's access key and the reason
};
SubstitutionRoute SubstitutionRouteOf(TmvlNFSeAbrasf& engine);

struct SubstitutionRequest
{
    // The number of the note replaced; for the national service its 50-character access key.
    std::string NotaSubstituida;
    // The cancel code of the replaced note (1 when empty); for the national service the reason's
    // code, 01 to 05 or 99 "other" (the default).
    std::string CodigoMotivo;
    // The reason in words (national service: 15 to 255 characters, required with 99).
    std::string Motivo;
};

// Sends the one RPS of the TX2 file as the substitute of the note, signed, by the route the
// city's collection has, and answers what the city answered (or "-1;<log>" as every send).
// A city without a route is refused with kSemSubstituicao before anything is read or sent.
// Nothing is sent twice: the national send first asks whether that DPS already became a note.
std::string Substituir(TmvlNFSeAbrasf& engine, IProxyNFSe& proxy, const std::string& tx2File,
                       const SubstitutionRequest& request, std::string_view extras);

// The same for one RPS already turned into the city's unsigned XML, by the SubstituirNFSe route:
// a retry after a lost answer gets the consult of the RPS that already became a note.
std::string SubstituirXml(TmvlNFSeAbrasf& engine, IProxyNFSe& proxy, const std::string& xml,
                          const SubstitutionRequest& request, std::string_view extras);

// Why the city did not replace the note, from its answer to SubstituirNFSe (or to the consult
// of a retry): empty when the answer carries the substitute note.
std::string SubstitutionRefusal(const std::string& answer);

} // namespace providers
