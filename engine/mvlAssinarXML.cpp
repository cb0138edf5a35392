/*
 * Signs NFS-e documents with the signing component. The lot item reads NumeroLote and XML,
 * corrects the XML through the collection's CorrigirXml item, takes its ListaRps, counts the Rps
 * in it, and fills the lot template before signing. The proxy item signs the given XML as it
 * stands. Both go through AssinarDocumento, which builds a signer from the engine's certificate
 * settings, lets a subclass adjust it, and compacts and corrects the document again. Any other
 * std::exception becomes an EmvlNFSeSignatureException with the same message.
 */
#include "engine/mvlAssinarXML.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"

namespace {

// One name per line, with no trailing break; an empty list gives "".
std::string NamesText(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += text.empty() ? name : "\n" + name;
    }
    return text;
}

} // namespace

// Each "%s" or "%d" takes the next value whole; once the values run out, later places stay
// literal. Example: "a%sb%dc%x" with {"1","2"} gives "a1b2c%x". "%%s" is not an escape: the first
// "%" is copied and "%s" takes a value.
std::string FillTemplate(std::string_view text, std::initializer_list<std::string_view> values)
{
    std::string result;
    auto next = values.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
            next != values.end()) {
            result += *next++;
            // Skips the letter after "%" so it is not copied.
            ++i;
            continue;
        }
        result += text[i];
    }
    return result;
}

void TmvlAssinarXML::RegisterParams()
{
    // The base adds the "XML" parameter; this item adds only the lot number.
    TmvlXMLItem::RegisterParams();
    Parametros().Add("NumeroLote");
}

void TmvlAssinarXML::ConfigurarAssinador(TmvlSignerX&, engine::SignerXKinds&) const { }

std::string TmvlAssinarXML::AssinarDocumento(TmvlNFSeAbrasf& engine, std::string_view xml) const
{
    TmvlSignerX signer;
    signer.SetNomesCertificado(NamesText(engine.NomesCertificado()));
    signer.SetIdAttribute(engine.ConfiguracoesWebService().IdTag);
    signer.SetCaminhoCertificado(
        engine.CaminhoCertificado().empty() ? std::string() : engine.Utility().ExpandPath(engine.CaminhoCertificado()));
    signer.SetSenhaCertificado(engine.SenhaCertificado());
    signer.SetRemoveAccents(engine.RemoverAcentos());
    // The engine's kept certificate: no ".pfx" is decoded again for this document.
    signer.SetSignerSource([&engine](engine::SignatureDigest digest) { return engine.SelectedSigner(digest); });
    engine::SignerXKinds kinds;
    // Called after the engine's settings are applied, so a collection's choices override them; the
    // base version changes nothing.
    ConfigurarAssinador(signer, kinds);
    // Sent lots are compacted on their way out; a text line break compacted after signing
    // would change signed text, so the document is signed as it will travel.
    const std::string corrected = CorrigirXml(engine, CompactXml(xml));
    return engine::SignDocumentWithSignerX(corrected, engine.MakeSigningSettings(), signer, kinds);
}

void TmvlAssinarXML::Executar(TmvlNFSeAbrasf& engine)
{
    try {
        const std::string numeroLote = Parametros().Value("NumeroLote");
        const std::string xml = CorrigirXml(engine, Parametros().Value("XML", true));
        const std::string listaRps = ElementXmlInRootNamespace(xml, "ListaRps");
        TmvlXPath lista;
        lista.LoadXML(listaRps);
        // local-name() matches Rps elements under any prefix; the result is the XPath number as
        // text, put in the lot as it is.
        const std::string quantidade = lista.Evaluate(R"(count(/*/*[local-name()="Rps"]))");
        // The template is filled in this order: IdTag, lot number, CNPJ, municipal registration,
        // count and ListaRps, then an empty last value.
        const std::string lote = FillTemplate(CompactXml(engine.CarregarModelo("EnviarLoteRpsEnvio.xml")),
                                              {engine.ConfiguracoesWebService().IdTag, numeroLote, engine.CNPJ(),
                                               engine.InscricaoMunicipal(), quantidade, listaRps, ""});
        SetResponse(AssinarDocumento(engine, lote));
    } catch (const EmvlNFSeSignatureException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeSignatureException(error.what());
    }
}

void TmvlAssinar_ProxyNFSe_SignerX::RegisterParams()
{
    TmvlXMLItem::RegisterParams();
    Parametros().Add("Extras");
}

void TmvlAssinar_ProxyNFSe_SignerX::Executar(TmvlNFSeAbrasf& engine)
{
    try {
        // The XML goes to AssinarDocumento uncorrected here; AssinarDocumento compacts and
        // corrects it once before signing.
        SetResponse(AssinarDocumento(engine, Parametros().Value("XML", true)));
    } catch (const EmvlNFSeSignatureException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeSignatureException(error.what());
    }
}
