#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

namespace providers::abaco {

// The provider's answers come escaped inside their envelope: read as markup, with any "&" the
// unescaping leaves bare escaped again so that a note's text cannot break the document.
std::string UnescapedAnswer(std::string_view answer);
// The document the provider's data element carries, when the XML is one of its messages.
std::string DataMessage(const std::string& xml);

} // namespace providers::abaco

// A SOAP operation whose request goes, escaped when the city escapes, into the provider's outer
// template before its envelope, and whose answer is read unescaped.
template <class Base>
class TmvlModeloExternoAbaco : public Base
{
public:
    explicit TmvlModeloExternoAbaco(std::string modelo, bool escapar = true)
        : m_modelo(std::move(modelo))
        , m_escapar(escapar)
    { }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        const std::string request = m_escapar ? this->EscaparXmlItem(engine, xml) : std::string(xml);
        return Base::MontarEnvelope(engine, FillTemplate(providers::CompactTemplate(engine, m_modelo), {request}));
    }
    std::string TratarRespostaBruta(std::string_view answer) override
    {
        return Base::TratarRespostaBruta(providers::abaco::UnescapedAnswer(answer));
    }

private:
    std::string m_modelo;
    bool m_escapar;
};

// The cancel order names the note by its number also as the signed element's Id; the provider
// has no reason "0" and reads an unnamed one as "MC01".
class TmvlCancelarNFSeAbaco : public TmvlCancelarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeAbaco"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
};

class TmvlCancelarNota_ProxyNFSeAbaco : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeAbaco"; }

protected:
    std::string ObterCodigoMunicipioIBGE(TmvlNFSeAbrasf& engine) const override;
};

// The provider marks a cancelled note in its free text, not with a cancellation element.
class TmvlConsultarLote_ProxyNFSeAbaco : public TmvlConsultarLote_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarLote_ProxyNFSeAbaco"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

class TmvlGerarRegisterXmlNFSeAbaco : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeAbaco"; }

protected:
    std::string RegisterFromLot(TmvlNFSeAbrasf& engine, const std::string& xml) override;
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};

namespace providers {

void CustomiseAbaco(TmvlCollection& collection);
inline constexpr std::string_view kNotaCanceladaAbaco = "NOTA CANCELADA EM:";
inline constexpr std::string_view kEnvioSincronoIndisponivel =
    "Envio Síncrono de NFS-e não disponível para este padrão";

} // namespace providers
