/*
 * Shared behaviour of collection items: the response text, initialization by the owning
 * collection, the XML parameter, and correction of XML through the sibling item aliased
 * "CorrigirXml".
 */
#include "engine/mvlCollectionItem.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollection.h"
#include "platform/TextRules.h"

std::string TmvlCollectionItem::GetResponse() const
{
    // Only a response containing a CDATA section has "&amp;amp;" reduced to "&amp;": "a&amp;amp;b"
    // becomes "a&amp;b". Other responses are returned as stored.
    if (m_response.find("<![CDATA[") != std::string::npos) {
        return platform::ReplaceAll(m_response, "&amp;amp;", "&amp;");
    }
    return m_response;
}

void TmvlCollectionItem::Inicializar(TmvlCollection* collection)
{
    m_collection = collection;
    RegisterParams();
    m_response.clear();
}

void TmvlXMLItem::RegisterParams()
{
    TmvlCollectionItem::RegisterParams();
    Parametros().Add("XML");
}

std::string TmvlCollectionItem::CorrigirXml(TmvlNFSeAbrasf& engine, std::string_view xml) const
{
    if (!m_collection) {
        throw EmvlNFSeCollectionException("Item não pertence a nenhuma coleção");
    }
    // Item throws when the collection has no "CorrigirXml"; that one shared item's XML parameter
    // and response are overwritten on every call.
    TmvlCollectionItem& corrigir = m_collection->Item("CorrigirXml");
    corrigir.Parametros().SetValue("XML", xml);
    corrigir.Executar(engine);
    return corrigir.GetResponse();
}
