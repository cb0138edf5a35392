#pragma once

#include <span>
#include <string_view>

namespace providers {

// What varies between provider collections in a regular way, read from each collection's row of
// CollectionTable.cpp, so that a collection that differs from its reference only there is a row
// and not a class of its own. Names are looked up ignoring case; a name no row has gets the
// defaults of an empty row.

// The text "RetornaStringQuebraDeLinha" answers when the city's LineBreak setting is empty.
// The texts are literal: "#13#10" is six characters, not a line break.
std::string_view LineBreakText(std::string_view collection);

// How "AssinarXML_ViaProxy" signs a finished document.
enum class SigningVariant
{
    EngineByNode,   // every InfRps and the lot, by the engine's own signer
    SignerX,        // the signing component with its default kinds
    SignerXAbrasf2, // the signing component with the 2.x kinds
    SignerXChanged, // the signing component with the options of SignerXOptionsOf
    Unsigned,       // the document returned as given: the provider takes it unsigned
    NormalisedOnly, // accents and spacing brought to the provider's rules, no signature
    OwnFlow,        // the collection's own operation
};
SigningVariant SigningVariantOf(std::string_view collection);

// The component's settings of the collections that change them; -1 keeps the default.
struct SignerXOptions
{
    int SecondOption = -1;
    int SignatureOption = -1;
    int LotKind = -1;
    int NodeKind = -1;
    const char* IdAttribute = nullptr;
};
SignerXOptions SignerXOptionsOf(std::string_view collection);

// The provider's own keys read from "Extras", besides those every collection reads.
std::span<const std::string_view> ExtrasKeys(std::string_view collection);

// Providers without homologation servers: their operations refuse to run in homologation.
bool RefusesHomologation(std::string_view collection);

// Providers that refuse the asynchronous send: a batch for their cities goes synchronously
// whatever the stored send mode says, since the other road is refused before anything is sent.
bool SendsSynchronouslyOnly(std::string_view collection);

// The text of every refusal of an operation a provider does not offer.
inline constexpr std::string_view kOperacaoNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr std::string_view kSemServidoresHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as "
    "seguintes configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";

} // namespace providers
