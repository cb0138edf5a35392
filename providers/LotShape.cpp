#include "providers/LotShape.h"

#include "engine/mvlNFSe.h"
#include "engine/xml/XmlHandles.h"
#include "platform/TextRules.h"

#include <libxml/tree.h>

namespace providers {
namespace {

using engine::ToString;
using engine::ToXmlChar;

bool IsNamed(const xmlNode* node, std::string_view name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && ToString(node->name) == name;
}

void RenameIdAttribute(xmlNode* node, const std::string& idTag)
{
    // A signature's own Id belongs to the signature's layout, not to the city's.
    if (node->ns != nullptr && ToString(node->ns->href) == "http://www.w3.org/2000/09/xmldsig#") {
        return;
    }
    xmlAttr* id = xmlHasProp(node, BAD_CAST "Id");
    if (id == nullptr || id->ns != nullptr || xmlHasProp(node, ToXmlChar(idTag)) != nullptr) {
        return;
    }
    xmlNodeSetName(reinterpret_cast<xmlNode*>(id), ToXmlChar(idTag));
}

// 2026-01-15T10:00:00 → 2026-01-15: the TX2 carries the RPS's moment, the layout its day.
void CutToDate(xmlNode* node)
{
    const std::string text(platform::Trim(ToString(engine::XmlCharPtr(xmlNodeGetContent(node)).get())));
    if (text.size() > 10 && text[10] == 'T') {
        xmlNodeSetContent(node, ToXmlChar(text.substr(0, 10)));
    }
}

// 2026-01-15 → 2026-01-15T00:00:00: the desktop keeps only the RPS's day, and layout 1 wants a
// moment; without it every lot of such a row is refused by the schema and by the city.
void ExtendToMoment(xmlNode* node)
{
    const std::string text(platform::Trim(ToString(engine::XmlCharPtr(xmlNodeGetContent(node)).get())));
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        xmlNodeSetContent(node, ToXmlChar(text + "T00:00:00"));
    }
}

void DotServiceItem(xmlNode* node)
{
    const std::string text(platform::Trim(ToString(engine::XmlCharPtr(xmlNodeGetContent(node)).get())));
    if (text.size() == 4 && platform::DigitsOnly(text) == text) {
        xmlNodeSetContent(node, ToXmlChar(text.substr(0, 2) + "." + text.substr(2)));
    } else if (text.size() == 4 && text[1] == '.' && platform::DigitsOnly(text).size() == 3) {
        // The list's own writing ("1.07"), as the desktop keeps an item: the layout pads it.
        xmlNodeSetContent(node, ToXmlChar("0" + text));
    }
}

void ShapeLayout2(xmlNode* node, bool dottedServiceItem)
{
    if (dottedServiceItem && IsNamed(node, "ItemListaServico")) {
        DotServiceItem(node);
    }
    if (IsNamed(node, "Cnpj") && IsNamed(node->parent, "CpfCnpj")) {
        const std::string text(platform::Trim(ToString(engine::XmlCharPtr(xmlNodeGetContent(node)).get())));
        if (text.size() == 11) {
            xmlNodeSetName(node, BAD_CAST "Cpf");
        }
    }
    const bool rpsDate = IsNamed(node, "DataEmissao") && IsNamed(node->parent, "Rps") &&
        IsNamed(node->parent->parent, "InfDeclaracaoPrestacaoServico");
    const bool competence = IsNamed(node, "Competencia") && IsNamed(node->parent, "InfDeclaracaoPrestacaoServico");
    if (rpsDate || competence) {
        CutToDate(node);
    }
}

// "2.03", "1.00": the form the models' schemas give the lot's version.
bool IsLotVersion(std::string_view text)
{
    const size_t dot = text.find('.');
    const auto digits = [](std::string_view part) { return !part.empty() && platform::DigitsOnly(part) == part; };
    return dot != std::string_view::npos && dot <= 2 && digits(text.substr(0, dot)) && text.size() - dot - 1 == 2 &&
        digits(text.substr(dot + 1));
}

} // namespace

std::string ShapeLot(std::string_view xml, const LotShape& shape)
{
    engine::XmlDocPtr doc = engine::ParseXmlText(xml);
    if (!doc) {
        return std::string(xml);
    }
    ShapeLotDocument(doc.get(), shape);
    return engine::DocumentXml(doc.get(), platform::TrimLeft(xml).starts_with("<?xml"));
}

void ShapeLotDocument(xmlDoc* doc, const LotShape& shape)
{
    const std::string idTag(platform::Trim(shape.IdTag));
    const std::string versao(platform::Trim(shape.Versao));
    engine::ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        if (!idTag.empty() && idTag != "Id") {
            RenameIdAttribute(node, idTag);
        }
        if (!versao.empty() && IsNamed(node, "LoteRps")) {
            const std::string current = ToString(engine::XmlCharPtr(xmlGetNoNsProp(node, BAD_CAST "versao")).get());
            // The desktop's batch writes "Versao=1" for a 2.x city, which marks its layout kind and is
            // no lot version at all: the city's own version stands in for it.
            if (!IsLotVersion(platform::Trim(current))) {
                xmlSetProp(node, BAD_CAST "versao", ToXmlChar(versao));
            }
        }
        if (shape.Layout2) {
            ShapeLayout2(node, shape.DottedServiceItem);
        } else if (IsNamed(node, "DataEmissao") && IsNamed(node->parent, "InfRps")) {
            ExtendToMoment(node);
        }
    });
}

} // namespace providers

namespace providers {

LotShape LotShapeOf(const TmvlNFSeAbrasf& engine, std::string_view defaultVersion, bool layout2)
{
    LotShape shape;
    shape.IdTag = engine.ConfiguracoesWebService().IdTag;
    shape.Versao = engine.ValorLocal("VersaoLoteRps", defaultVersion);
    shape.Layout2 = layout2;
    // 2.04 writes "01.07"; so do the 2.03 services that followed it, when the city says so.
    shape.DottedServiceItem = layout2 &&
        (platform::Trim(shape.Versao) == "2.04" ||
         platform::Trim(engine.ValorLocal("ItemListaServicoComPonto")) == "1");
    return shape;
}

} // namespace providers
