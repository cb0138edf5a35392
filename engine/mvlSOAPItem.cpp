/*
 * Runs one SOAP command in two steps: MontarXMLEnvio turns the caller's XML parameter into the
 * request to send, and Transmitir logs it, calls the service and stores the handled answer as the
 * command's response. Each stage of both steps is a virtual method, most of them pass-through or
 * no-op here, so a city's item can change one stage and keep the rest. Errors that are not engine
 * exceptions are wrapped by UnknownError.
 */
#include "engine/mvlSOAPItem.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"

void TmvlSOAPItem::Executar(TmvlNFSeAbrasf& engine)
{
    try {
        const std::string xml = MontarXMLEnvio(engine);
        Transmitir(engine, xml);
    } catch (const EmvlException&) {
        throw;
    } catch (const std::exception& error) {
        throw UnknownError(error);
    }
}

std::string TmvlSOAPItem::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    // Required with no default: an empty XML parameter throws EmvlNFSeCheckParams.
    std::string xml = Parametros().Value("XML", true);
    // Handed to SetXmlEnvio before any change, so it gets the caller's XML as given.
    SetXmlEnvio(xml);
    ValidarXmlItem(engine, xml);
    // Compacted before escaping and again after the envelope is built, so the envelope's own
    // layout is compacted too.
    xml = CompactarXml(xml);
    xml = EscaparXmlItem(engine, xml);
    xml = MontarEnvelope(engine, xml);
    return CompactarXml(xml);
}

void TmvlSOAPItem::ValidarXmlItem(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // Schema validation runs only when enabled, against the service named by RetornaNomeServico.
    if (engine.ValidarEsquemaAntesEnvio()) {
        engine.ValidarXmlDoServico(RetornaNomeServico(), xml);
    }
}

std::string TmvlSOAPItem::CompactarXml(std::string_view xml) const
{
    return CompactXml(xml);
}

std::string TmvlSOAPItem::EscaparXmlItem(TmvlNFSeAbrasf& engine, std::string_view xml) const
{
    // With EscaparXml the whole payload is entity-escaped, to travel as text inside the envelope.
    if (engine.ConfiguracoesWebService().EscaparXml) {
        return EscapeXml(xml);
    }
    return std::string(xml);
}

std::string TmvlSOAPItem::MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    return engine.MontarEnvelopeSoap(xml);
}

void TmvlSOAPItem::PrepararEnvio(TmvlNFSeAbrasf&) { }

void TmvlSOAPItem::SalvarXmlImpressao(TmvlNFSeAbrasf&, std::string_view) { }

std::string TmvlSOAPItem::ObterIdentificadorEnvio(std::string_view) const
{
    return {};
}

std::string TmvlSOAPItem::TratarRespostaBruta(std::string_view answer)
{
    return std::string(answer);
}

std::string TmvlSOAPItem::TratarResposta(TmvlNFSeAbrasf&, std::string_view answer)
{
    return std::string(answer);
}

std::string TmvlSOAPItem::ExtrairConteudoEscapado(std::string_view text) const
{
    return ExtractEmbeddedXml(text);
}

std::string TmvlSOAPItem::ChamarServico(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    return engine.ChamarWebService(TipoServico(), xml, RetornaSoapActionName(), RetornaNomeServico());
}

void TmvlSOAPItem::Transmitir(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // CorrigirXml runs before the identifier and the log, so the log holds exactly what is sent.
    const std::string toSend = CorrigirXml(engine, xml);

    const std::string id = ObterIdentificadorEnvio(toSend);
    // Both log paths are cleared first, so a failed call does not leave the previous call's paths
    // behind.
    m_LogEnvio.clear();
    m_LogResposta.clear();
    // The request is logged before the call, so it is on disk even when the service cannot be
    // reached.
    m_LogEnvio = engine.SalvarLog(toSend, PrefixoLog() + "envio", {}, id);

    // TratarRespostaBruta runs before the answer is logged, so the log holds the answer as it
    // reads after that step.
    const std::string answer = TratarRespostaBruta(ChamarServico(engine, toSend));
    // From here on the city has answered: a protocol it issued must reach the caller, or the
    // lot would be sent again and issued twice. A failure to write the log is recorded instead.
    try {
        m_LogResposta = engine.SalvarLog(answer, PrefixoLog() + "resposta", {}, id);
    } catch (const std::exception& error) {
        // The exception is built and not thrown, so the answer still reaches TratarResposta and
        // SetResponse.
        const EmvlNFSeException recorded(
            platform::Format("A resposta do servidor foi recebida, mas não pôde ser gravada no log: %s", error.what()));
        (void)recorded;
    }
    SetResponse(TratarResposta(engine, answer));
}
