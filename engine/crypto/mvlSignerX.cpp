/*
 * Wraps a signing component with the settings one signing task needs, and signs NFS-e documents
 * with it. Each setter only records a value; Component() copies all of them into the component
 * before every use, so a change takes effect on the next signature. SignDocumentWithSignerX folds
 * accents and parses the text once. It then signs the RPS and the lot in that same tree, switching
 * the node kind between the two passes, and writes the document once at the end.
 */
#include "engine/crypto/mvlSignerX.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/mvlSigningDocument.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <array>

namespace {

// Element names by node kind, indexed from 0. SetNodeKind takes its element name from here, and
// the empty entry leaves the current name in place.
constexpr std::array<std::string_view, 29> kNodeKinds = {
    "Rps",
    "InfRps",
    "LoteRPS",
    "InfDeclaracaoPrestacaoServico",
    "",
    "InfPedidoCancelamento",
    "InfRpsComplementar",
    "DadosComplementares",
    "ConsultarSituacaoLoteRpsEnvio",
    "ConsultarLoteRpsEnvio",
    "ConsultarNfseRpsEnvio",
    "ConsultarNfseEnvio",
    "CancelarNfseEnvio",
    "PedidoEnvioLoteRPS",
    "PedidoConsultaNFe",
    "PedidoConsultaNFePeriodo",
    "PedidoConsultaLote",
    "PedidoInformacoesLote",
    "PedidoCancelamentoNFe",
    "PedidoConsultaCNPJ",
    "enviarLoteRpsEnvio",
    "esConsultarNfseEnvio",
    "esConsultarLoteRpsEnvio",
    "esConsultarNfsePorRpsEnvio",
    "esCancelarNfseEnvio",
    "esConsultarSituacaoLoteRpsEnvio",
    "WsSecurity",
    "EnviarLoteRpsEnvio",
    "CancelarNfse",
};

// Copies every setting into the component. It runs on each Component() access, so the component
// always signs with the signer's current settings.
void PrepareComponent(OstreloX& component, const std::string& names, const std::string& file,
                      const std::string& password, const std::string& idAttribute, int signatureOption,
                      const std::string& elementName, int secondOption)
{
    component.SetNomesCertificado(names);
    component.SetCaminhoCertificado(file);
    component.SetSenhaCertificado(password);
    component.SetIdAttribute(idAttribute);
    component.SetSignatureOption(signatureOption);
    component.SetElementName(elementName);
    component.SetSecondOption(secondOption);
}

} // namespace

TmvlSignerX::TmvlSignerX()
{
    // Kind 2 selects "LoteRPS" from the table, so a new signer signs the lot element until it is
    // told otherwise.
    SetNodeKind(2);
}

std::string_view TmvlSignerX::NodeKindElement(int kind)
{
    // Out-of-range kinds give an empty name here, while SetNodeKind throws for the same values.
    if (kind < 0 || kind >= static_cast<int>(kNodeKinds.size())) {
        return {};
    }
    return kNodeKinds[static_cast<size_t>(kind)];
}

void TmvlSignerX::SetNodeKind(int kind)
{
    if (kind < 0 || kind >= static_cast<int>(kNodeKinds.size())) {
        throw EmvlNFSeSignatureException(platform::Format("Tipo de nó de assinatura inválido: %d", kind));
    }
    m_nodeKind = kind;
    // The kind is stored even when its entry is empty; only the element name keeps its previous
    // value then.
    if (!kNodeKinds[static_cast<size_t>(kind)].empty()) {
        m_elementName = std::string(kNodeKinds[static_cast<size_t>(kind)]);
    }
}

std::string TmvlSignerX::Normalise(std::string_view document) const
{
    return m_removeAccents ? platform::FoldAccents(document) : std::string(document);
}

OstreloX& TmvlSignerX::Component()
{
    PrepareComponent(m_component, m_nomesCertificado, m_caminhoCertificado, m_senhaCertificado, m_idAttribute,
                     m_signatureOption, m_elementName, m_secondOption);
    return m_component;
}

std::string TmvlSignerX::Sign(std::string_view document, std::string_view idValue)
{
    return Component().Sign(Normalise(document), idValue);
}

std::string TmvlSignerX::SignAll(std::string_view document, const std::vector<std::string>& idValues)
{
    // Folding happens before parsing, so every Id is signed over the same folded text.
    const std::string text = Normalise(document);
    std::string reason;
    engine::XmlDocPtr doc = engine::ParseXmlText(text, &reason);
    if (!doc) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: XML inválido (%s)", reason));
    }
    Component().SignInDocument(doc.get(), idValues);
    // The flag tells DocumentXml whether the input, past leading whitespace, began with an XML
    // declaration.
    return engine::DocumentXml(doc.get(), platform::TrimLeft(text).starts_with("<?xml"));
}

namespace engine {

std::string SignDocumentWithSignerX(std::string_view document, const SigningSettings& settings, TmvlSignerX& signer,
                                    const SignerXKinds& kinds)
{
    // Both passes use the city's IdTag as the Id attribute; the lot pass without UsarIdLoteRps
    // clears it.
    signer.SetIdAttribute(settings.IdTag);
    // Accents are folded once, before any signature: folding afterwards would change signed text.
    const std::string text = signer.Normalise(document);
    std::string reason;
    XmlDocPtr doc = ParseXmlText(text, &reason);
    if (!doc) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: XML inválido (%s)", reason));
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::string rootName = ToString(root->name);

    if (settings.GerarAssinaturaRps) {
        signer.SetNodeKind(kinds.RpsKind);
        if (settings.IdRpsAutomatico) {
            // Complementary data uses its own RPS and identification paths. A root that is neither
            // this nor a lot document gets no automatic Ids, so its RPS are signed by whatever Ids
            // they already carry.
            if (rootName == "EnvioDadosComplementares") {
                AssignAutomaticRpsIdsInDocument(
                    doc.get(), settings.IdTag, R"(//*[local-name()="InfRPSComplementar"])",
                    R"(//*[local-name()="RPSComplementar"][%d]//*[local-name()="IdentificacaoRps"])");
            } else if (IsLotDocument(rootName)) {
                AssignAutomaticRpsIdsInDocument(doc.get(), settings.IdTag, signer.RpsIdXPath(),
                                                signer.RpsIdentificationXPath());
            }
        }
        // An empty RpsIdXPath in the kinds lets ListRpsIdsInDocument use its default selection.
        const std::vector<std::string> ids = ListRpsIdsInDocument(doc.get(), kinds.RpsIdXPath);
        signer.Component().SignInDocument(doc.get(), ids);
    }
    if (settings.GerarAssinaturaXml) {
        // The lot pass runs on the tree the RPS pass has already signed, with the node kind
        // switched to the lot's element.
        signer.SetNodeKind(kinds.LotKind);
        if (settings.UsarIdLoteRps) {
            std::string id;
            std::vector<xmlNode*> lots = SelectElements(doc.get(), R"(//*[local-name()="LoteRps"])");
            // Only the first LoteRps counts, and an Id it already has is reused as is.
            xmlAttr* idAttribute = lots.empty() ? nullptr : xmlHasProp(lots.front(), ToXmlChar(settings.IdTag));
            if (idAttribute != nullptr) {
                XmlCharPtr value(xmlNodeListGetString(doc.get(), idAttribute->children, 1));
                id = ToString(value.get());
            } else {
                if (lots.empty()) {
                    // With no LoteRps at all there is no element to name, so the lot cannot be
                    // signed by Id.
                    throw EmvlNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
                }
                // A LoteRps without the Id attribute is given "L1" in the tree, and the lot is
                // then signed by that value.
                xmlSetProp(lots.front(), ToXmlChar(settings.IdTag), ToXmlChar(std::string("L1")));
                id = "L1";
            }
            signer.Component().SignInDocument(doc.get(), {id});
        } else {
            // Without UsarIdLoteRps the component gets no Id attribute and a single empty Id
            // value.
            signer.SetIdAttribute({});
            signer.Component().SignInDocument(doc.get(), {std::string()});
        }
    }
    return DocumentXml(doc.get(), platform::TrimLeft(text).starts_with("<?xml"));
}

} // namespace engine
