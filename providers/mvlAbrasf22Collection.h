/*
 * Declares the ABRASF 2.02 collection, the 2.01 collection derived from it, and the operation
 * classes they register. Each operation class overrides hooks of its 1.00 counterpart: template
 * names, service and SOAP action names, service type, and the XPaths used to find the RPS and the
 * note. A synchronous send is chosen per call by the EnvioSincrono parameter, and 2.01 changes
 * only the service name used for it. The cancel builds its request in a fixed order through three
 * virtual steps, namely the Id, the order prepared before signing, and the request around the
 * signed order, so a derived provider can change one step without touching the signature.
 * CpfCnpjPart is shared by the parties, the consults, the cancel and the substitution.
 */
#pragma once

#include "engine/mvlAssinarXML.h"
#include "providers/mvlAbrasfCollection.h"

#include <string>
#include <string_view>

// The national model, version 2: the RPS is an InfDeclaracaoPrestacaoServico, the provider is
// known by its CpfCnpj, and one RPS can become a note synchronously. Its own list of
// operations: none of the 1.00 list is kept.
class TmvlAbrasf22Collection : public TmvlAbrasfCollection
{
public:
    const char* ClassName() const override { return "TmvlAbrasf22Collection"; }
    void RegistrarItens() override;
};

// Version 2.01: the 2.2 list with its own synchronous send, print register and line break, and
// the substitution of a note.
class TmvlAbrasf21Collection : public TmvlAbrasf22Collection
{
public:
    const char* ClassName() const override { return "TmvlAbrasf21Collection"; }
    void RegistrarItens() override;
};

namespace providers {

// The CpfCnpj part of a document: "Cnpj.xml" for 14 characters, "Cpf.xml" for any other length.
std::string CpfCnpjPart(TmvlNFSeAbrasf& engine, std::string_view document);

} // namespace providers

class TmvlGerarXMLPorTX2_Abrasf22 : public TmvlGerarXMLPorTX2_Abrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_Abrasf22"; }
    // Extras carries EnvioSincrono, which the conversion reads to choose its mapping.
    void RegisterParams() override
    {
        TmvlGerarXMLPorTX2_Abrasf::RegisterParams();
        Parametros().Add("Extras");
    }
    void Executar(TmvlNFSeAbrasf& engine) override;

protected:
    providers::LotShape FormaDoLote(TmvlNFSeAbrasf& engine) override;
};

class TmvlCorrigeXmlAbrasf22 : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlAbrasf22"; }
};

class TmvlEnviarLoteRPSAbrasf22 : public TmvlEnviarLoteRPSAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSAbrasf22"; }
    void RegisterParams() override
    {
        TmvlEnviarLoteRPSAbrasf::RegisterParams();
        Parametros().Add("EnvioSincrono");
    }
    // A synchronous send names the synchronous service. An asynchronous one returns an empty name.
    std::string RetornaNomeServico() const override { return Sincrono() ? ServicoSincrono() : std::string(); }
    // The SOAP action always follows the service name, so both change together with EnvioSincrono.
    std::string RetornaSoapActionName() const override { return RetornaNomeServico(); }
    TTipoServico TipoServico() const override
    {
        return Sincrono() ? TTipoServico::tsOutro : TTipoServico::tsRecepcionarLoteRps;
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override;

protected:
    bool Sincrono() const;
    // The 2.02 synchronous service. The 2.01 send overrides only this name.
    virtual std::string ServicoSincrono() const { return "GerarNfse"; }
    std::string SentRpsXPath() const override;
    bool LoteAceito(std::string_view answer) const override;
};

class TmvlEnviarLoteRPSAbrasf21 : public TmvlEnviarLoteRPSAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSAbrasf21"; }

protected:
    std::string ServicoSincrono() const override { return "RecepcionarLoteRpsSincrono"; }
};

class TmvlConsultarLoteRpsAbrasf22 : public TmvlConsultarLoteRpsAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarLoteRpsAbrasf22"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
    // The lot consult is identified by the Protocolo element of the embedded, CDATA-free request.
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        return providers::NodeText(ExtractEmbeddedXml(RemoveCData(xml)), R"(//*[local-name()="Protocolo"])");
    }
};

class TmvlConsultarNFSePorRpsAbrasf22 : public TmvlConsultarNFSePorRpsAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePorRpsAbrasf22"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
    // The base reads the identifier only after CDATA is stripped from the request.
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        return TmvlConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(RemoveCData(xml));
    }
};

// The notes the provider issued, by number, periods, taker, intermediary, a page at a time.
class TmvlConsultarNFSeAbrasf22 : public TmvlConsultarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeAbrasf22"; }
    void RegisterParams() override
    {
        TmvlConsultarNFSeAbrasf::RegisterParams();
        // These are the competence period ends and the page. Both ends of a period must be given
        // for that period to count.
        providers::AddParams(Parametros(), {"CompetenciaDataInicial", "CompetenciaDataFinal", "Pagina"});
    }
    std::string NomeModelo() const override { return "consultarNfseServicoPrestado.xml"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
    // The answer is handed on as the SOAP body only.
    std::string TratarResposta(TmvlNFSeAbrasf&, std::string_view answer) override { return ExtractSoapBody(answer); }

protected:
    // The consulting party's part; only the consult of services taken has one.
    virtual std::string ConsulentePart(TmvlNFSeAbrasf&) { return {}; }
};

// The notes of services the consulting party took.
class TmvlConsultarNFSeServicoTomado : public TmvlConsultarNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeServicoTomado"; }
    void RegisterParams() override
    {
        TmvlConsultarNFSeAbrasf22::RegisterParams();
        providers::AddParams(Parametros(), {"ConsulenteCPFCNPJ", "ConsulenteIM"});
    }
    // The services-taken consult has its own template, SOAP action and service type, and inherits
    // everything else from the services-provided consult, including the period rules.
    std::string NomeModelo() const override { return "consultarNfseServicoTomado.xml"; }
    std::string RetornaSoapActionName() const override { return "ConsultarServicoTomado"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }

protected:
    std::string ConsulentePart(TmvlNFSeAbrasf& engine) override;
};

class TmvlCancelarNFSeAbrasf22 : public TmvlCancelarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeAbrasf22"; }
    void RegisterParams() override
    {
        TmvlCancelarNFSeAbrasf::RegisterParams();
        Parametros().Add("Extras");
    }
    // The order template has six slots: Id, number, CpfCnpj, registration, city and reason.
    std::string NomeModelo() const override { return "CancelarNfseEnvio.xml"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
    std::string TratarResposta(TmvlNFSeAbrasf&, std::string_view answer) override { return ExtractSoapBody(answer); }

protected:
    // The Id of InfPedidoCancelamento, by which the order is signed.
    virtual std::string IdPedidoCancelamento() const;
    // The order as it is signed: what the collection corrects in every request is corrected here
    // first, since nothing may change the order once signed.
    virtual std::string PrepararPedido(TmvlNFSeAbrasf& engine, const std::string& pedido)
    {
        return CorrigirXml(engine, pedido);
    }
    // The request around the signed order.
    virtual std::string MontarRequisicao(TmvlNFSeAbrasf& engine, const std::string& pedidoAssinado)
    {
        return FillTemplate(providers::CompactTemplate(engine, "CancelarNfse.xml"), {pedidoAssinado});
    }
};

class TmvlGerarRegisterXmlNFSeAbrasf22 : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeAbrasf22"; }

protected:
    // The RPS and the note are found by local name, so any namespace prefix matches.
    std::string RpsXPath() const override { return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])"; }
    std::string NoteXPath() const override { return R"(//*[local-name()="Nfse"])"; }
    engine::XmlNode NoteElement(const engine::XmlNode& note) const override;
};

// Version 2.01 answers name the cancel confirmation and request as 1.00 did.
class TmvlGerarRegisterXmlNFSeAbrasf21 : public TmvlGerarRegisterXmlNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeAbrasf21"; }

protected:
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};

class TmvlRetornaStringQuebraDeLinhaAbrasf22 : public TmvlRetornaStringQuebraDeLinhaAbrasf
{
public:
    const char* ClassName() const override { return "TmvlRetornaStringQuebraDeLinhaAbrasf22"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

class TmvlRetornaStringQuebraDeLinhaAbrasf21 : public TmvlRetornaStringQuebraDeLinhaAbrasf
{
public:
    const char* ClassName() const override { return "TmvlRetornaStringQuebraDeLinhaAbrasf21"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// For derived collections whose answers carry no escaped content: the XML as given.
class TmvlExtractEscapedContentAbrasf22 : public TmvlExtractEscapedContentAbrasf
{
public:
    const char* ClassName() const override { return "TmvlExtractEscapedContentAbrasf22"; }
    // Returns the XML parameter unchanged, without unescaping it.
    void Executar(TmvlNFSeAbrasf&) override { SetResponse(Parametros().Value("XML", true)); }
};

class TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22 : public TmvlGerarXMLPorTX2_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22"; }
    void Executar(TmvlNFSeAbrasf& engine) override;

protected:
    providers::LotShape FormaDoLote(TmvlNFSeAbrasf& engine) override;
};

class TmvlAssinarXMLAbrasf22 : public TmvlAssinar_ProxyNFSe_SignerX
{
public:
    const char* ClassName() const override { return "TmvlAssinarXMLAbrasf22"; }
    void Executar(TmvlNFSeAbrasf& engine) override;

protected:
    // Points the signer at InfDeclaracaoPrestacaoServico and its Id or id attribute.
    void ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const override;
};

class TmvlEnviar_ProxyNFSeAbrasf22 : public TmvlEnviar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeAbrasf22"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

class TmvlEnviarSincrono_ProxyNFSeAbrasf22 : public TmvlEnviarSincrono_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarSincrono_ProxyNFSeAbrasf22"; }
    void RegisterParams() override
    {
        TmvlEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
        Parametros().Add("EnvioSincrono");
    }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
    // The synchronous proxy wraps its single RPS in this template before sending.
    std::string ModeloEnvelope() const override { return "RecepcionarRpsSincrono.xml"; }
    // Runs the registered EnviarLoteRPS with EnvioSincrono on, then turns it off again.
    std::string EnviarLote(TmvlNFSeAbrasf& engine, const std::string& request) override;
};

class TmvlConsultarLote_ProxyNFSeAbrasf22 : public TmvlConsultarLote_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarLote_ProxyNFSeAbrasf22"; }
};

class TmvlConsultarNota_ProxyNFSeAbrasf22 : public TmvlConsultarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNota_ProxyNFSeAbrasf22"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

class TmvlCancelarNota_ProxyNFSeAbrasf22 : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeAbrasf22"; }

protected:
    // Copies the proxy's Extras to the cancel item before that item runs.
    void PrepararCancelamento(TmvlNFSeAbrasf& engine) override;
};

// A note replaced by a new RPS: the cancel request and the RPS travel together, each signed.
class TmvlSubstituirNFSeAbrasf21 : public TmvlSOAPItem
{
public:
    const char* ClassName() const override { return "TmvlSubstituirNFSeAbrasf21"; }
    void RegisterParams() override;
    std::string NomeModelo() const override { return "SubstituirNfseEnvio.xml"; }
    // The service name and the SOAP action are the same fixed name.
    std::string RetornaNomeServico() const override { return "SubstituirNfse"; }
    std::string RetornaSoapActionName() const override { return "SubstituirNfse"; }
    std::string PrefixoLog() const override { return "substituir_nfse_"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
};
