/*
 * Signs one element of an XML document: the item adds the element's name and Id parameters to the
 * inherited XML parameter, and Executar signs that element with the signer the engine selects,
 * answering with the signed XML.
 */
#include "engine/mvlXMLNodeSigner.h"

#include "engine/crypto/XmlSigner.h"
#include "engine/crypto/mvlAssinadorNFSeX.h"
#include "engine/mvlNFSe.h"

void TmvlXMLNodeSigner::RegisterParams()
{
    TmvlXMLItem::RegisterParams();
    Parametros().Add("ElementoXML");
    Parametros().Add("IdElementoXML");
}

void TmvlXMLNodeSigner::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string xml = Parametros().Value("XML", true);
    const std::string element = Parametros().Value("ElementoXML", true);
    const std::string id = Parametros().Value("IdElementoXML", true);
    const std::shared_ptr<const engine::XmlSigner> signer = engine.SelectedSigner();
    SetResponse(engine::SignByNode(xml, element, engine.ConfiguracoesWebService().IdTag, id,
                                   engine.MakeSigningSettings(), *signer));
}
