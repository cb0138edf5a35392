/*
 * Holds the table of NFS-e provider collections and answers questions about them by name. Each row
 * gives a collection's maker (null when no class builds it), the collection whose data it reuses,
 * and its facts: line-break marker, signing variant and options, extra parameter keys,
 * homologation and synchronous-only flags, and layout. The lookup functions scan the table by
 * name, ignoring case, and fall back to defaults for unknown names. RegisterCollections hands
 * every row to the collection factory once per process, together with the data references the rows
 * name.
 */
#include "providers/CollectionTable.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/CollectionReferences.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/mvlAbacoCollection.h"
#include "providers/mvlAbrasf22Collection.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlActconCollection.h"
#include "providers/mvlBeloHorizonteCollection.h"
#include "providers/mvlCSMCollection.h"
#include "providers/mvlConsistCollection.h"
#include "providers/mvlDSFCollection.h"
#include "providers/mvlEReceitaCollection.h"
#include "providers/mvlGinfesCollection.h"
#include "providers/mvlIssDigitalCollection.h"
#include "providers/mvlIssWebCollection.h"
#include "providers/mvlLightCollections.h"
#include "providers/mvlMakerPlanetCollection.h"
#include "providers/mvlMaringaCollection.h"
#include "providers/mvlMetropolisCollection.h"
#include "providers/mvlNacionalCollection.h"
#include "providers/mvlSIGISSCollection.h"
#include "providers/mvlSaatriCollection.h"
#include "providers/mvlSaoPauloCollection.h"
#include "providers/mvlSimCollection.h"
#include "providers/mvlSimplissCollection.h"
#include "providers/mvlSistemas4RCollection.h"
#include "providers/mvlTecnoSistemasCollection.h"
#include "providers/mvlThinCollections.h"

#include <algorithm>
#include <mutex>

namespace providers {
namespace {

// A reference collection with the facts of its row: no class of its own.
template <class Parent>
std::unique_ptr<TmvlNFSeCollection> MakeThin()
{
    // Each Parent type gives one function, so all thin rows over the same parent share one maker
    // pointer; every thin row also sets ClassName and DataFrom.
    return std::make_unique<TmvlThinCollection<Parent>>();
}

// Rows gain their maker as each collection is built.
constexpr CollectionRow kCollections[] = {
    {.Name = "ABRASF", .Make = &Make<TmvlAbrasfCollection>, .Layout = 1},
    {.Name = "ABACO",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlAbacoCollection",
     .Customise = &CustomiseAbaco,
     .LineBreak = "#BR#",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "Curitiba",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlCuritibaCollection",
     .Customise = &CustomiseCuritiba,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "RioDeJaneiro",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlRioDeJaneiroCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "ABRASF22",
     .Make = &Make<TmvlAbrasf22Collection>,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 2},
    {.Name = "GovDigital",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlGovDigitalCollection",
     .Customise = &CustomiseGovDigital,
     .LineBreak = "#$D#$A",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 2},
    {.Name = "BeloHorizonte",
     .Make = &Make<TmvlBeloHorizonteCollection>,
     .DataFrom = "ABRASF",
     .LineBreak = "|",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "DSF",
     .Make = &Make<TmvlDSFCollection>,
     .LineBreak = "&amp;lt;br /&amp;gt;",
     .Signing = SigningVariant::OwnFlow,
     .Extras = {"CnpjMatriz", "CodigoVerificacao", "ConsultaCompleta", "MotivoCancelamento"},
     .Layout = 4},
    {.Name = "SaoPaulo",
     .Make = &Make<TmvlSaoPauloCollection>,
     .LineBreak = "|",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 1, .LotKind = 13},
     .Layout = 3},
    {.Name = "GINFES",
     .Make = &Make<TmvlGinfesCollection>,
     .DataFrom = "ABRASF",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 3, .SignatureOption = 0},
     .Layout = 1},
    {.Name = "TIPLAN",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlTiplanCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .WithoutHomologation = true,
     .Layout = 3,
     .Utf8Layout = true},
    {.Name = "BLUMENAU",
     .Make = &Make<TmvlBlumenauCollection>,
     .LineBreak = "|",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 3, .LotKind = 13},
     .Layout = 3},
    {.Name = "EQUIPLANO",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 3, .LotKind = 20}},
    {.Name = "BETHA",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlBethaCollection",
     .Customise = &CustomiseBetha,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "GOVBR",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlGovBrCollection",
     .Customise = &CustomiseGovBr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "CSM",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlCSMCollection",
     .Customise = &CustomiseCsm,
     .LineBreak = "|",
     .Extras = {"Login", "Senha"},
     .Layout = 1},
    {.Name = "FissLex",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlFissLexCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "WebIss",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlWebIssCollection",
     .Customise = &CustomiseWebIss,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "SIMPLISS",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlSimplissCollection",
     .Customise = &CustomiseSimpliss,
     .LineBreak = "|",
     .Extras = {"Login", "Senha"},
     .Layout = 1},
    {.Name = "PontaGrossa", .Make = nullptr, .LineBreak = "#13#10", .Signing = SigningVariant::OwnFlow},
    {.Name = "THEMA",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlThemaCollection",
     .Customise = &CustomiseThema,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "PUBLICA",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlPublicaCollection",
     .Customise = &CustomisePublica,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "Maringa",
     .Make = &Make<TmvlMaringaCollection>,
     .DataFrom = "ABRASF22",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::OwnFlow,
     .Layout = 2},
    {.Name = "Lexsom",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlLexsomCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerX,
     .Layout = 1},
    {.Name = "SAATRI",
     .Make = &Make<TmvlSaatriCollection>,
     .DataFrom = "ABRASF22",
     .LineBreak = "&#xD;&#xA;",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"login", "senha"},
     .Layout = 1},
    {.Name = "ISSSIMPLES",
     .Make = &Make<TmvlISSSimplesCollection>,
     .DataFrom = "ABRASF22",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::Unsigned,
     .SynchronousOnly = true,
     .Layout = 1},
    {.Name = "Saturno",
     .Make = nullptr,
     .LineBreak = "&amp;lt;br /&amp;gt;",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"senha", "Senha", "Ano", "Mes"}},
    {.Name = "MaisISS",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.LotKind = 26},
     .Extras = {"Senha", "ChaveAcesso"}},
    {.Name = "SIL",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::OwnFlow,
     .Extras = {"CpfUsuario", "Login", "Senha", "HashSenha", "ProtocoloSimplificado", "Serie", "InscricaoMunicipal",
                "motivocancelamento", "datacancelamento"},
     .WithoutHomologation = true},
    {.Name = "GOIANIA",
     .Make = nullptr,
     .LineBreak = "\\s\\n",
     .Signing = SigningVariant::OwnFlow,
     .WithoutHomologation = true},
    {.Name = "INFISC", .Make = nullptr, .LineBreak = "\r\n", .Signing = SigningVariant::OwnFlow},
    {.Name = "ISSONLINE",
     .Make = nullptr,
     .LineBreak = "<br>",
     .Signing = SigningVariant::NormalisedOnly,
     .Extras = {"Login", "Senha", "Sequencia", "Lote", "SeqFinal", "Justificativa", "InscricaoMunicipal"}},
    {.Name = "AUAD",
     .Make = nullptr,
     .LineBreak = "&#xD;",
     .Signing = SigningVariant::OwnFlow,
     .Extras = {"Certificado"}},
    {.Name = "Osasco",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::NormalisedOnly,
     .Extras = {"ChaveAutenticacao"}},
    {.Name = "LONDRINA", .Make = nullptr, .LineBreak = "\\n", .Extras = {"CpfUsuario", "Login", "Senha", "Email"}},
    {.Name = "IPM",
     .Make = nullptr,
     .LineBreak = "&lt;br /&gt;",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"Login", "Senha", "CodMunicipio", "SerieNFSe", "MotivoCancelamento"},
     .WithoutHomologation = true},
    {.Name = "Fiorilli",
     .Make = nullptr,
     .LineBreak = "\\s\\n",
     .Signing = SigningVariant::OwnFlow,
     .Extras = {"Login", "Senha"}},
    {.Name = "ISSNETONLINE",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlIssNetOnlineCollection",
     .Customise = &CustomiseIssNetOnline,
     .LineBreak = "&lt;br&gt;",
     .Signing = SigningVariant::OwnFlow,
     .Layout = 1},
    {.Name = "NATAL",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlNatalCollection",
     .Customise = &CustomiseNatal,
     .LineBreak = "",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 2, .SignatureOption = 0},
     .Layout = 1},
    {.Name = "SIGISS",
     .Make = &Make<TmvlSIGISSCollection>,
     .LineBreak = "|",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"senha", "email", "motivo", "crc", "crc_estado", "aliquota_simples"},
     .SynchronousOnly = true,
     .Layout = 5},
    {.Name = "Abrasf21",
     .Make = &Make<TmvlAbrasf21Collection>,
     .DataFrom = "ABRASF22",
     .LineBreak = "&amp;lt;br /&amp;gt;",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 2},
    {.Name = "FGMAISS",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"login", "senha", "cnpj_prefeitura", "cnpj_emitente", "tipo", "observacao"},
     .WithoutHomologation = true},
    {.Name = "SIM",
     .Make = &Make<TmvlSimCollection>,
     .DataFrom = "ABRASF22",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 3},
     .Layout = 2},
    {.Name = "ISSIntel",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlIssIntelCollection",
     .LineBreak = "\r\n",
     .Layout = 1},
    {.Name = "SEMFAZONLINE",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlSemfazOnlineCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 1},
    {.Name = "Prodata",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlProdataCollection",
     .LineBreak = "&amp;lt;br /&amp;gt;",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 2},
    {.Name = "ISSWEB",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlIssWebCollection",
     .Customise = &CustomiseIssWeb,
     .LineBreak = "&#xd;",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Extras = {"Senha", "ChavePrivada", "CodigoVerificacao", "MotivoCancelamento"},
     .Layout = 2},
    {.Name = "METROPOLIS",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlMetropolisCollection",
     .Customise = &CustomiseMetropolis,
     .LineBreak = "&#xd;",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 1},
    {.Name = "DEVEL",
     .Make = &Make<TmvlDevelCollection>,
     .DataFrom = "GINFES",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::OwnFlow,
     .Layout = 1},
    {.Name = "TECSYSTEM",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "METROPOLIS",
     .ClassName = "TmvlTecSystemCollection",
     .Customise = &CustomiseTecSystem,
     .LineBreak = "&lt;BR&gt;",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 1, .SignatureOption = 0, .NodeKind = 27},
     .Layout = 1},
    {.Name = "EReceita",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlEReceitaCollection",
     .Customise = &CustomiseEReceita,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Layout = 2},
    {.Name = "Tinus",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlTinusCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXChanged,
     .SignerX = {.SecondOption = 3, .SignatureOption = 0, .IdAttribute = "Id"},
     .Layout = 1},
    {.Name = "ISSDIGITAL",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlIssDigitalCollection",
     .Customise = &CustomiseIssDigital,
     .LineBreak = "|?|",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Extras = {"Login", "Senha", "FraseSecreta"},
     .Layout = 2},
    {.Name = "MAKERPLANET",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlMakerPlanetCollection",
     .Customise = &CustomiseMakerPlanet,
     .Signing = SigningVariant::Unsigned,
     .Extras = {"login", "senha", "DataCancelamento"},
     .Layout = 1},
    {.Name = "Governa",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"ChaveAcesso", "CodigoVerificacao", "MotivoCancelamento"}},
    {.Name = "INTERSOL",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlIntersolCollection",
     .LineBreak = "\r\n",
     .Signing = SigningVariant::Unsigned,
     .Layout = 1},
    {.Name = "Actcon",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlActconCollection",
     .Customise = &CustomiseActcon,
     .LineBreak = "&amp;lt;br /&amp;gt;",
     .Signing = SigningVariant::Unsigned,
     .Layout = 2},
    {.Name = "TecnoSistemas",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlTecnoSistemasCollection",
     .Customise = &CustomiseTecnoSistemas,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::OwnFlow,
     .Extras = {"RazaoSocial"},
     .Layout = 2},
    {.Name = "El",
     .Make = nullptr,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::SignerXAbrasf2,
     .Extras = {"Senha"}},
    {.Name = "Consist",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlConsistCollection",
     .Customise = &CustomiseConsist,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"Senha"},
     .Layout = 2},
    {.Name = "Agili",
     .Make = nullptr,
     .LineBreak = "&#xD;&#xA;",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"Senha"},
     .WithoutHomologation = true},
    {.Name = "GovBR20",
     .Make = &MakeThin<TmvlAbrasf22Collection>,
     .DataFrom = "ABRASF22",
     .ClassName = "TmvlGovBR20Collection",
     .Customise = &CustomiseGovBr20,
     .LineBreak = "&#xD;",
     .Signing = SigningVariant::OwnFlow,
     .Layout = 2},
    {.Name = "Conam",
     .Make = nullptr,
     .LineBreak = "\\\\",
     .Signing = SigningVariant::Unsigned,
     .Extras = {"CodigoContribuinte", "CodigoUsuario", "MotivoCancelamento", "PodeCancelarGuia"}},
    {.Name = "SISTEMAS4R",
     .Make = &MakeThin<TmvlAbrasfCollection>,
     .DataFrom = "ABRASF",
     .ClassName = "TmvlSistemas4RCollection",
     .Customise = &CustomiseSistemas4R,
     .LineBreak = "\r\n",
     .Signing = SigningVariant::Unsigned,
     .Layout = 1},
    {.Name = "Salvador", .Make = nullptr, .LineBreak = "\r\n", .Signing = SigningVariant::SignerX},
    // The national service, beside the cities' own providers.
    {.Name = "Nacional", .Make = &Make<TmvlNacionalCollection>, .Layout = 1},
};

} // namespace

// The whole table in declaration order, pointing into static storage that lasts for the whole
// program. Rows with a null maker leave DataFrom and Layout unset, rows built by Make name no
// ClassName, and every DataFrom names a row written higher in the table: ABRASF, ABRASF22, GINFES
// or METROPOLIS. TIPLAN is the only row with Utf8Layout.
std::span<const CollectionRow> CollectionRows()
{
    return kCollections;
}

const CollectionRow* FindCollectionRow(std::string_view name)
{
    // A linear scan in table order; no two names in the table are equal when case is ignored, so
    // at most one row can match.
    for (const CollectionRow& row : kCollections) {
        if (platform::EqualsIgnoreCase(row.Name, name)) {
            return &row;
        }
    }
    // Null for an unknown name; the lookups below turn that into their defaults.
    return nullptr;
}

const CollectionRow& RowMadeBy(TmvlCollectionFactory::TMaker maker)
{
    // Returns the first row in table order whose maker matches, so rows that share a maker all
    // resolve to the earliest of them: &MakeThin<TmvlAbrasfCollection> gives the ABACO row.
    for (const CollectionRow& row : kCollections) {
        if (row.Make == maker) {
            return row;
        }
    }
    // Raised for a maker that no row holds.
    throw EmvlNFSeCollectionException("A coleção não tem linha na tabela de coleções.");
}

// The text a provider uses to mark a line break inside a field.
std::string_view LineBreakText(std::string_view collection)
{
    const CollectionRow* row = FindCollectionRow(collection);
    // Unknown names get the value of a default-built row, the same value that rows such as ABRASF
    // or Nacional carry by leaving LineBreak out. The markers are C++ literals: "\r\n" is a real
    // CR LF pair, while "\\n" is a backslash followed by n and "\\\\" is two backslashes;
    // "&amp;lt;br /&amp;gt;" and "&lt;br /&gt;" are different depths of entity escaping and must
    // be kept apart.
    return row ? row->LineBreak : CollectionRow {}.LineBreak;
}

// Which signing path a collection's documents take.
SigningVariant SigningVariantOf(std::string_view collection)
{
    const CollectionRow* row = FindCollectionRow(collection);
    // Rows that leave Signing out, such as ABRASF, CSM, LONDRINA or ISSIntel, carry the
    // default-built value, just as unknown names do.
    return row ? row->Signing : CollectionRow {}.Signing;
}

SignerXOptions SignerXOptionsOf(std::string_view collection)
{
    const CollectionRow* row = FindCollectionRow(collection);
    // A row's omitted SignerX fields take the SignerXOptions defaults, as designated initialisers
    // leave them; every row that sets SignerX has the SignerXChanged variant, and every
    // SignerXChanged row sets it.
    return row ? row->SignerX : SignerXOptions {};
}

// The extra parameter keys a collection reads, exactly as written, so Saturno's senha and Senha
// are two distinct keys.
std::span<const std::string_view> ExtrasKeys(std::string_view collection)
{
    const CollectionRow* row = FindCollectionRow(collection);
    if (!row) {
        return {};
    }
    // Extras is a fixed-size array padded with empty views, and the keys end at the first empty
    // one. Example: CSM gives Login and Senha; a row without extras gives an empty span, and a
    // completely filled array would give all its entries.
    const auto end = std::ranges::find(row->Extras, std::string_view());
    // The span points into the static table, so it stays valid after the call.
    return {row->Extras.begin(), end};
}

// True only for rows marked WithoutHomologation, such as TIPLAN, SIL, GOIANIA and IPM.
bool RefusesHomologation(std::string_view collection)
{
    const CollectionRow* row = FindCollectionRow(collection);
    // Unknown names never refuse homologation.
    return row && row->WithoutHomologation;
}

bool SendsSynchronouslyOnly(std::string_view collection)
{
    const CollectionRow* row = FindCollectionRow(collection);
    // Only ISSSIMPLES and SIGISS set SynchronousOnly; unknown names give false.
    return row && row->SynchronousOnly;
}

// Fills the factory from the table; calling it again does nothing.
void RegisterCollections()
{
    // call_once makes concurrent callers wait for the first run to finish and makes later calls
    // skip it, so each row is registered once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        TmvlCollectionFactory& factory = TmvlCollectionFactory::Instance();
        for (const CollectionRow& row : kCollections) {
            // Every row is passed on, null makers included, under its name as written in the
            // table.
            factory.Registrar(row.Name, row.Make);
            // Only rows that name a data source pass one on, for example DEVEL with GINFES or
            // TECSYSTEM with METROPOLIS.
            if (row.DataFrom) {
                SetCollectionDataReference(row.Name, row.DataFrom);
            }
        }
    });
}

} // namespace providers
