#pragma once

#include "engine/xml/XmlHandles.h"

#include <string>
#include <string_view>

class TmvlNFSeAbrasf;

namespace providers {

// What the city's settings change in a lot written from the TX2 mapping, which always writes
// the attribute "Id" and knows nothing of the layout's version.
struct LotShape
{
    // The name of the Id attribute of the lot, the RPS and their parts.
    std::string IdTag = "Id";
    // The LoteRps "versao" attribute; empty: none is added.
    std::string Versao;
    // Layout 2: a CpfCnpj/Cnpj of 11 characters is a person's and becomes Cpf; the RPS's
    // DataEmissao and the Competencia are dates, not date-times. Layout 1: the RPS's
    // DataEmissao is a date-time, and a bare date becomes its midnight.
    bool Layout2 = false;
    // Layout 2.04 writes the service item as "01.07"; the TX2 carries "0107".
    bool DottedServiceItem = false;
};

// The document reshaped; text that is not XML is returned unchanged for the schema check to
// refuse with its own words.
std::string ShapeLot(std::string_view xml, const LotShape& shape);
// The same, in place, on the document as it was built.
void ShapeLotDocument(xmlDoc* doc, const LotShape& shape);

// The shape the engine's city asks for: its IdTag, and its "VersaoLoteRps" (locals file), or
// `defaultVersion` when the city says nothing; "2.04", or "ItemListaServicoComPonto=1", also asks for
// the dotted service item.
LotShape LotShapeOf(const TmvlNFSeAbrasf& engine, std::string_view defaultVersion = {}, bool layout2 = false);

} // namespace providers
