/*
 * Turns every line-break marker in the text of an XML document into "|" and then builds the print
 * register from it. Executar asks the engine for its line-break text, MarkLineBreaks parses the
 * document, rewrites it through MarkTextNodes and serialises it again, and the print mode then
 * picks the lot path or the consult path.
 */
#include "engine/mvlGerarRegisterXmlNFSeItem.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"

namespace {

// Walks a sibling chain and recurses into element children, so every text and CDATA node below the
// first node is rewritten. Attributes, comments and other node kinds keep their text, and the
// breaks are replaced in list order, ignoring case.
void MarkTextNodes(xmlNode* node, const std::vector<std::string>& breaks)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            std::string text = engine::ToString(node->content);
            for (const std::string& lineBreak : breaks) {
                text = platform::ReplaceIgnoringCase(text, lineBreak, "|");
            }
            xmlNodeSetContent(node, engine::ToXmlChar(text));
        } else if (node->type == XML_ELEMENT_NODE) {
            MarkTextNodes(node->children, breaks);
        }
    }
}

} // namespace

void TmvlGerarRegisterXmlNFSeItem::RegisterParams()
{
    TmvlXMLItem::RegisterParams();
    Parametros().Add("RpsLogEnvio");
}

std::string TmvlGerarRegisterXmlNFSeItem::MarkLineBreaks(std::string_view xml, std::string_view lineBreak)
{
    std::string reason;
    engine::XmlDocPtr doc = engine::ParseXmlText(xml, &reason);
    if (!doc) {
        throw EmvlNFSeCheckParams("XML inválido para a impressão: " + reason);
    }
    std::vector<std::string> breaks = {std::string(lineBreak), "&lt;br /&gt;", "&lt;br&gt;", "<br />",
                                       UnescapeXml(lineBreak)};
    // A blank line-break text would turn every blank into a line.
    std::erase_if(breaks, [](const std::string& text) { return platform::Trim(text).empty(); });
    // "\r\n" is replaced before "\n". In the other order a CRLF would become "\r|" and leave a
    // stray carriage return; in this order it becomes a single "|".
    breaks.push_back("\r\n");
    breaks.push_back("\n");
    MarkTextNodes(xmlDocGetRootElement(doc.get()), breaks);
    return engine::DocumentXml(doc.get(), engine::StartsWithDeclaration(xml));
}

void TmvlGerarRegisterXmlNFSeItem::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string xml = Parametros().Value("XML", true);
    const std::string rpsLog = Parametros().Value("RpsLogEnvio");
    const std::string marked = MarkLineBreaks(xml, engine.ExecutarComando("RetornaStringQuebraDeLinha"));
    // RPS printing registers from the lot and NFSe printing from the consult with the RPS log. Any
    // other mode throws before a response is set.
    switch (engine.ConfiguracoesImpressao().ModoImpressao) {
    case TmvlModoImpressaoNFSe::printRPS:
        SetResponse(RegisterFromLot(engine, marked));
        break;
    case TmvlModoImpressaoNFSe::printNFSe:
        SetResponse(RegisterFromConsult(engine, marked, rpsLog));
        break;
    default:
        throw EmvlNFSeCollectionException("Modo não suportado para essa rotina");
    }
}
