#pragma once

#include "engine/mvlSOAPItem.h"
#include "providers/mvlAbrasfCollection.h"

#include <string>
#include <string_view>

// The cities whose service follows São Paulo's own model: a lot of RPS each carrying a signed
// text of its key fields, every request signed whole, answers with a Cabecalho/Sucesso.
class TmvlSaoPauloCollection : public TmvlNFSeCollection
{
public:
    const char* ClassName() const override { return "TmvlSaoPauloCollection"; }
    void RegistrarItens() override;

protected:
    // Blumenau has its own signing option, no switch to the test service and its print link.
    virtual bool Blumenau() const { return false; }
};

class TmvlBlumenauCollection : public TmvlSaoPauloCollection
{
public:
    const char* ClassName() const override { return "TmvlBlumenauCollection"; }
    void RegistrarItens() override;

protected:
    bool Blumenau() const override { return true; }
};

namespace providers::saopaulo {

// The key fields of one RPS as the lot writes them.
struct RpsSignatureFields
{
    std::string InscricaoPrestador;
    std::string SerieRPS;
    std::string NumeroRPS;
    std::string DataEmissao;
    std::string TributacaoRPS;
    std::string StatusRPS;
    std::string ISSRetido;
    std::string ValorServicos;
    std::string ValorDeducoes;
    std::string CodigoServico;
    std::string CPFCNPJTomador;
};

// The 86 characters the city checks each RPS's signature against; a value outside its list
// fails with EmvlNFSeCheckParams naming the parameter.
std::string RpsSignatureText(const RpsSignatureFields& fields);
// The 20 characters of a cancel's signature: registration (8) and note number (12).
std::string CancelSignatureText(std::string_view inscricaoPrestador, std::string_view numeroNFe);

// The city's registration as the layout holds it: its digits, eight of them.
std::string InscricaoOito(std::string_view inscricao);

} // namespace providers::saopaulo

// The print link of each note of a consult answer on the city's site, one per line.
class TmvlGerarLinkNfse : public TmvlXMLItem
{
public:
    explicit TmvlGerarLinkNfse(std::string path)
        : m_path(std::move(path))
    { }
    const char* ClassName() const override { return "TmvlGerarLinkNfse"; }
    void Executar(TmvlNFSeAbrasf& engine) override;

private:
    std::string m_path;
};
