/*
 * Loads the note's XML after ExtractEmbeddedXml takes it out of any wrapper, then finds the note's
 * own IBSCBS group by local names. Each computed value is the text of one element path below that
 * group. A load failure throws with the parser's reason.
 */
#include "engine/answers/IbsCbsValues.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/TextRules.h"

namespace engine {

IbsCbsValues ReadIbsCbsValues(const std::string& nfseXml)
{
    TmvlXPath doc;
    std::string reason;
    if (!doc.TryLoadXML(ExtractEmbeddedXml(nfseXml), &reason)) {
        throw EmvlNFSeException("A NFS-e não pôde ser lida para obter o IBS e a CBS: " + reason);
    }
    // Only the note's own group: the DPS inside it has an IBSCBS of the same name that holds
    // the declaration, not the values.
    IbsCbsValues values;
    if (!doc.SelectNode(R"(//*[local-name()="infNFSe"]/*[local-name()="IBSCBS"])")) {
        return values;
    }
    // The group is kept so that each query below takes it as its context rather than the whole
    // document.
    const XmlNode group = doc.CurrentNode();
    values.Present = true;
    // "valores/uf/pIBSUF" by local names, whatever prefix the answer gives them.
    const auto text = [&](const char* path) {
        return doc.SelectText("*[local-name()=\"" + platform::ReplaceAll(path, "/", "\"]/*[local-name()=\"") + "\"]",
                              group);
    };
    values.CodigoLocalidadeIncidencia = text("cLocalidadeIncid");
    values.LocalidadeIncidencia = text("xLocalidadeIncid");
    values.BaseCalculo = text("valores/vBC");
    values.AliquotaIbsUf = text("valores/uf/pIBSUF");
    values.ReducaoIbsUf = text("valores/uf/pRedAliqUF");
    values.AliquotaEfetivaIbsUf = text("valores/uf/pAliqEfetUF");
    values.AliquotaIbsMun = text("valores/mun/pIBSMun");
    values.ReducaoIbsMun = text("valores/mun/pRedAliqMun");
    values.AliquotaEfetivaIbsMun = text("valores/mun/pAliqEfetMun");
    values.AliquotaCbs = text("valores/fed/pCBS");
    values.ReducaoCbs = text("valores/fed/pRedAliqCBS");
    values.AliquotaEfetivaCbs = text("valores/fed/pAliqEfetCBS");
    values.ValorTotalNota = text("totCIBS/vTotNF");
    values.ValorIbsTotal = text("totCIBS/gIBS/vIBSTot");
    values.ValorIbsUf = text("totCIBS/gIBS/gIBSUFTot/vIBSUF");
    values.ValorIbsMun = text("totCIBS/gIBS/gIBSMunTot/vIBSMun");
    values.ValorCbs = text("totCIBS/gCBS/vCBS");
    return values;
}

} // namespace engine
