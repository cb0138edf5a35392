#pragma once

#include <optional>
#include <string>
#include <string_view>

class TCmIBSQL;

namespace app {

class ArquivoImportacao;

// The keys of an integrator's RPS file that make the RPS the substitute of an issued note.
inline constexpr std::string_view kChaveNFSeSubstituida = "NumeroNFSeSubstituida";
inline constexpr std::string_view kChaveCodigoMotivo = "CodigoMotivoSubstituicao";
inline constexpr std::string_view kChaveMotivo = "MotivoSubstituicao";

// A note to replace, named by its number among the provider's notes, and the reason: the cancel
// code for ABRASF cities, or the national code (01 to 05, 99 "other") with its text.
struct PedidoSubstituicao
{
    std::string NumeroNFSe;
    std::string CodigoMotivo;
    std::string Motivo;
};

// The request a file carries; nothing when it names no note to replace.
std::optional<PedidoSubstituicao> LerSubstituicao(const ArquivoImportacao& arquivo);

// The row of the provider's note `numeroNFSe`. Raises the reason it cannot be replaced: not
// found, cancelled, or already replaced by another row.
int LocalizarSubstituida(TCmIBSQL& sql, const std::string& cpfCnpjPrestador, const std::string& numeroNFSe);

// Writes the link columns of the substitute row; the replaced row is marked by the library
// once the city answers.
void VincularSubstituicao(TCmIBSQL& sql, int idNovo, int idSubstituido, const PedidoSubstituicao& pedido);

// A new row holding the RPS, provider and taker columns of `idOrigem`, under its own id, RPS
// number and lot number, with no answer of the city yet. Answers the new id.
int CopiarRps(TCmIBSQL& sql, int idOrigem, const std::string& numeroRps, const std::string& numeroLote);

} // namespace app
