/*
 * Answers the per-provider facts a collection's row is filled from: its line-break text, signing
 * variant, signing component options, extra "Extras" keys, and whether it refuses homologation or
 * asynchronous sends. Each fact sits in its own static table keyed by collection names. Every
 * lookup walks its table in order and compares names ignoring case, either through Names or the
 * same test written inline. A name that no table row holds gets that table's default.
 */
#include "providers/CollectionTraits.h"

#include "platform/TextRules.h"

#include <algorithm>
#include <initializer_list>

namespace providers {
namespace {

// One line-break text and the collections that answer with it. LineBreakText returns the Text of
// the first row whose list names the collection.
struct LineBreakRow
{
    std::string_view Text;
    std::initializer_list<std::string_view> Collections;
};

// Each provider shows a line break of a note's free text its own way; several write it as the
// escaped or literal text their own viewer expands.
const LineBreakRow kLineBreaks[] = {
    {" ", {"ABRASF", "MAKERPLANET"}},
    {"\r\n", {"ABRASF22",      "Consist",      "Curitiba",   "DEVEL",        "El",      "EQUIPLANO", "EReceita",
              "BETHA",         "FGMAISS",      "FissLex",    "GINFES",       "GOVBR",   "Governa",   "INFISC",
              "INTERSOL",      "ISSIntel",     "ISSSIMPLES", "Lexsom",       "MaisISS", "Maringa",   "Osasco",
              "PUBLICA",       "RioDeJaneiro", "Salvador",   "SEMFAZONLINE", "SIL",     "SIM",       "SISTEMAS4R",
              "TecnoSistemas", "THEMA",        "Tinus",      "TIPLAN",       "WebIss"}},
    {"|", {"BeloHorizonte", "BLUMENAU", "CSM", "SaoPaulo", "SIGISS", "SIMPLISS"}},
    {"&amp;lt;br /&amp;gt;", {"Abrasf21", "Actcon", "DSF", "Prodata", "Saturno"}},
    {"&lt;br /&gt;", {"IPM"}},
    {"&lt;br&gt;", {"ISSNETONLINE"}},
    {"&lt;BR&gt;", {"TECSYSTEM"}},
    {"<br>", {"ISSONLINE"}},
    {"&#xD;&#xA;", {"Agili", "SAATRI"}},
    {"&#xD;", {"AUAD", "GovBR20"}},
    {"&#xd;", {"ISSWEB", "METROPOLIS"}},
    {"#BR#", {"ABACO"}},
    {"#$D#$A", {"GovDigital"}},
    {"#13#10", {"PontaGrossa"}},
    {"|?|", {"ISSDIGITAL"}},
    {"\\s\\n", {"Fiorilli", "GOIANIA"}},
    {"\\n", {"LONDRINA"}},
    {"\\\\", {"Conam"}},
    {"", {"NATAL"}},
};

// Groups the collections that share one SigningVariant. A name absent from every group is signed
// EngineByNode, the same as the ABRASF group.
struct SigningRow
{
    SigningVariant Variant;
    std::initializer_list<std::string_view> Collections;
};

const SigningRow kSigning[] = {
    {SigningVariant::EngineByNode, {"ABRASF", "CSM", "ISSIntel", "LONDRINA", "SIMPLISS"}},
    {SigningVariant::SignerX,
     {"ABACO", "BeloHorizonte", "BETHA", "Curitiba", "FissLex", "GOVBR", "Lexsom", "PUBLICA", "RioDeJaneiro",
      "Salvador", "THEMA", "TIPLAN", "WebIss"}},
    {SigningVariant::SignerXAbrasf2,
     {"ABRASF22", "Abrasf21", "El", "EReceita", "GovDigital", "ISSDIGITAL", "ISSWEB", "METROPOLIS", "Prodata",
      "SEMFAZONLINE"}},
    {SigningVariant::SignerXChanged,
     {"GINFES", "NATAL", "Tinus", "SIM", "EQUIPLANO", "SaoPaulo", "BLUMENAU", "MaisISS", "TECSYSTEM"}},
    {SigningVariant::Unsigned,
     {"Actcon", "Agili", "Conam", "Consist", "FGMAISS", "INTERSOL", "IPM", "ISSSIMPLES", "MAKERPLANET", "SAATRI",
      "Saturno", "SIGISS", "SISTEMAS4R", "Governa"}},
    {SigningVariant::NormalisedOnly, {"Osasco", "ISSONLINE"}},
    {SigningVariant::OwnFlow,
     {"AUAD", "DEVEL", "DSF", "Fiorilli", "GOIANIA", "GovBR20", "INFISC", "ISSNETONLINE", "Maringa", "PontaGrossa",
      "SIL", "TecnoSistemas"}},
};

struct SignerXOptionsRow
{
    std::string_view Collection;
    SignerXOptions Options;
};

// Only the fields set here change the component; the rest keep -1 or null. For example, "MaisISS"
// yields LotKind 26, with SecondOption, SignatureOption and NodeKind left at -1. The names are the
// nine of the SignerXChanged group in kSigning.
const SignerXOptionsRow kSignerXOptions[] = {
    {"GINFES", {.SecondOption = 3, .SignatureOption = 0}},
    {"NATAL", {.SecondOption = 2, .SignatureOption = 0}},
    {"Tinus", {.SecondOption = 3, .SignatureOption = 0, .IdAttribute = "Id"}},
    {"SIM", {.SecondOption = 3}},
    {"EQUIPLANO", {.SecondOption = 3, .LotKind = 20}},
    {"SaoPaulo", {.SecondOption = 1, .LotKind = 13}},
    {"BLUMENAU", {.SecondOption = 3, .LotKind = 13}},
    {"MaisISS", {.LotKind = 26}},
    {"TECSYSTEM", {.SecondOption = 1, .SignatureOption = 0, .NodeKind = 27}},
};

// Collections that read the same extra keys share one row, as "CSM", "SIMPLISS" and "Fiorilli" do
// with Login and Senha.
struct ExtrasRow
{
    std::initializer_list<std::string_view> Collections;
    std::initializer_list<std::string_view> Keys;
};

// Only collection names are compared ignoring case here; the keys are handed out exactly as
// written, case included.
const ExtrasRow kExtras[] = {
    {{"SAATRI"}, {"login", "senha"}},
    {{"MAKERPLANET"}, {"login", "senha", "DataCancelamento"}},
    {{"FGMAISS"}, {"login", "senha", "cnpj_prefeitura", "cnpj_emitente", "tipo", "observacao"}},
    {{"CSM", "SIMPLISS", "Fiorilli"}, {"Login", "Senha"}},
    {{"ISSONLINE"}, {"Login", "Senha", "Sequencia", "Lote", "SeqFinal", "Justificativa", "InscricaoMunicipal"}},
    {{"IPM"}, {"Login", "Senha", "CodMunicipio", "SerieNFSe", "MotivoCancelamento"}},
    {{"SIL"},
     {"CpfUsuario", "Login", "Senha", "HashSenha", "ProtocoloSimplificado", "Serie", "InscricaoMunicipal",
      "motivocancelamento", "datacancelamento"}},
    {{"LONDRINA"}, {"CpfUsuario", "Login", "Senha", "Email"}},
    {{"SIGISS"}, {"senha", "email", "motivo", "crc", "crc_estado", "aliquota_simples"}},
    {{"Saturno"}, {"senha", "Senha", "Ano", "Mes"}},
    {{"Agili", "Consist", "El"}, {"Senha"}},
    {{"MaisISS"}, {"Senha", "ChaveAcesso"}},
    {{"ISSDIGITAL"}, {"Login", "Senha", "FraseSecreta"}},
    {{"ISSWEB"}, {"Senha", "ChavePrivada", "CodigoVerificacao", "MotivoCancelamento"}},
    {{"Osasco"}, {"ChaveAutenticacao"}},
    {{"Governa"}, {"ChaveAcesso", "CodigoVerificacao", "MotivoCancelamento"}},
    {{"Conam"}, {"CodigoContribuinte", "CodigoUsuario", "MotivoCancelamento", "PodeCancelarGuia"}},
    {{"DSF"}, {"CnpjMatriz", "CodigoVerificacao", "ConsultaCompleta", "MotivoCancelamento"}},
    {{"AUAD"}, {"Certificado"}},
    {{"TecnoSistemas"}, {"RazaoSocial"}},
};

// RefusesHomologation compares these ignoring case, so "tiplan" counts as "TIPLAN".
constexpr std::string_view kWithoutHomologation[] = {"Agili", "FGMAISS", "GOIANIA", "IPM", "SIL", "TIPLAN"};

// Their services issue one note per call and have no lot to consult later.
constexpr std::string_view kSynchronousOnly[] = {"ISSSIMPLES", "SIGISS"};

// True when any entry of names equals collection ignoring case. An empty list never matches.
bool Names(std::initializer_list<std::string_view> names, std::string_view collection)
{
    return std::ranges::any_of(names,
                               [&](std::string_view name) { return platform::EqualsIgnoreCase(name, collection); });
}

} // namespace

// Walks kLineBreaks in order and returns the first matching row's text, so a name listed in two
// rows takes the earlier one. An unknown name gets a single space.
std::string_view LineBreakText(std::string_view collection)
{
    for (const LineBreakRow& row : kLineBreaks) {
        if (Names(row.Collections, collection)) {
            return row.Text;
        }
    }
    return " ";
}

// Returns the variant of the first group naming the collection; for example, "tinus" lands in
// SignerXChanged. An unknown collection falls back to EngineByNode.
SigningVariant SigningVariantOf(std::string_view collection)
{
    for (const SigningRow& row : kSigning) {
        if (Names(row.Collections, collection)) {
            return row.Variant;
        }
    }
    return SigningVariant::EngineByNode;
}

// Each row holds a single name, compared ignoring case. For "tinus" this returns SecondOption 3,
// SignatureOption 0, LotKind and NodeKind -1, and IdAttribute "Id". For an unknown name, every
// field keeps its default.
SignerXOptions SignerXOptionsOf(std::string_view collection)
{
    for (const SignerXOptionsRow& row : kSignerXOptions) {
        if (platform::EqualsIgnoreCase(row.Collection, collection)) {
            return row.Options;
        }
    }
    return {};
}

// The span views the row's initializer list, so it covers exactly that row's keys in their written
// order. An unknown name gets an empty span, meaning no extra keys.
std::span<const std::string_view> ExtrasKeys(std::string_view collection)
{
    for (const ExtrasRow& row : kExtras) {
        if (Names(row.Collections, collection)) {
            return {row.Keys.begin(), row.Keys.size()};
        }
    }
    return {};
}

bool RefusesHomologation(std::string_view collection)
{
    return std::ranges::any_of(kWithoutHomologation,
                               [&](std::string_view name) { return platform::EqualsIgnoreCase(name, collection); });
}

// Uses the same case-insensitive membership test as RefusesHomologation, over kSynchronousOnly
// instead.
bool SendsSynchronouslyOnly(std::string_view collection)
{
    return std::ranges::any_of(kSynchronousOnly,
                               [&](std::string_view name) { return platform::EqualsIgnoreCase(name, collection); });
}

} // namespace providers
