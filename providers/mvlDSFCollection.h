#pragma once

#include "providers/mvlAbrasfCollection.h"

#include <string>
#include <string_view>

// The cities whose service follows DSF's own model: a lot of RPS each carrying the SHA-1 of
// its key fields, requests naming the city by its SIAFI code, every request in an envelope of
// the city's own namespace, answers with a Cabecalho/Sucesso.
class TmvlDSFCollection : public TmvlNFSeCollection
{
public:
    const char* ClassName() const override { return "TmvlDSFCollection"; }
    void RegistrarItens() override;
};

namespace providers::dsf {

// The key fields of one RPS as the lot writes them; the values are the sums of its items and
// deductions with two decimals.
struct RpsHashFields
{
    std::string InscMunPrestador;
    std::string SerieRPS;
    std::string NumeroRPS;
    std::string DataEmissaoRPS;
    std::string Tributacao;
    std::string SituacaoRPS;
    std::string TipoRecolhimento;
    std::string ValorServico;
    std::string ValorDeducao;
    std::string CodigoAtividade;
    std::string CPFCNPJTomador;
};

// The text the city hashes, and its SHA-1 in 40 lower-case hexadecimal digits.
std::string RpsHashText(const RpsHashFields& fields);
std::string RpsHash(const RpsHashFields& fields);

// The width of the municipal registration in each city of the model; "Cidade DSF não
// suportada" for any other city.
size_t RegistrationWidth(std::string_view city);
// The registration as the city keys it: a number, left-padded with zeros to its width.
// Anything but digits fails: a key 0 would let two RPS share one pointer file.
std::string PaddedRegistration(std::string_view city, std::string_view inscricao);

} // namespace providers::dsf
