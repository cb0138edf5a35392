/*
 * Builds, signs and sends the SOAP requests of the São Paulo note model, which Blumenau shares
 * through a flag that changes the signer's option, the homologation rules and the register's line
 * break. GerarXMLPorTX2 turns a TX2 batch into a PedidoEnvioLoteRPS lot in layout 1 or layout 2;
 * layout 2 also writes each RPS's tax-reform declaration and checks it against tables loaded from
 * the engine's folder. AssinarXML fills each RPS's Assinatura by running GerarAssinaturaAdicional
 * over a fixed-width text, then signs the whole request. Each SOAP item builds its request, signs
 * it when its service descriptor has a node kind, escapes it into an outer template and wraps it
 * in the envelope. The proxy operations run these registered operations by name and reduce their
 * answers, and RegisterModel registers all of them under the names the engine asks for.
 */
#include "providers/mvlSaoPauloCollection.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/config/TaxReformTables.h"
#include "engine/crypto/Digests.h"
#include "engine/crypto/mvlSignerX.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/NacionalDps.h"
#include "providers/OwnModel.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

using providers::CleanAnswer;
using providers::FailedSend;
using providers::NodeExists;
using providers::NodeText;
using providers::RunOperation;
using providers::WantsHeader;

namespace {

// The lot's root carries this namespace, while LotFromTx2 and the RPS builders reset Cabecalho and
// each RPS to the empty namespace with xmlns="".
constexpr std::string_view kNamespace = "http://www.prefeitura.sp.gov.br/nfe";
// Every template of the model holds this token where the layout version goes; ModelTemplate
// replaces it with the "1" or "2" that VersaoSchema returns.
constexpr std::string_view kVersaoToken = "{VersaoSchema}";
// Matches RPS elements by local name at any depth, so it finds them with or without a prefix or
// namespace; the TX2 item, the signer, the pointer files and the register all select RPS through
// it.
constexpr std::string_view kRpsXPath = R"(//*[local-name()="RPS"])";
// MontarXMLEnvio throws this for São Paulo services whose descriptor is marked as refused in
// homologation.
constexpr std::string_view kForaDeHomologacao =
    "Esta operação não está mais disponível para o ambiente de homologação.";
// The signer's second option for each city, picked by the Blumenau flag and handed unread to
// SignRequest by both AssinarXML and the signed consults.
constexpr int kSecondOptionSaoPaulo = 1;
constexpr int kSecondOptionBlumenau = 3;

// Layout 1 and layout 2 (the tax reform's groups) stand side by side at the city; a lot
// announced as one layout and written as another would be refused whole.
std::string VersaoSchema(TmvlNFSeAbrasf& engine)
{
    // The setting is trimmed and defaults to "1" when absent; any other value throws, naming the
    // trimmed text, so " 3 " is reported as "3".
    const std::string versao(platform::Trim(engine.ValorLocal("VersaoSchema", "1")));
    if (versao != "1" && versao != "2") {
        throw EmvlNFSeLocaisIniException(platform::Format(
            "VersaoSchema=%s no arquivo nfseLocais.ini: São Paulo aceita somente os leiautes 1 e 2.", versao));
    }
    return versao;
}

// A template of the model, compacted, with the layout version in place. The cities of the
// model share the folder of São Paulo's templates.
std::string ModelTemplate(TmvlNFSeAbrasf& engine, std::string_view name)
{
    // VersaoSchema runs on every fill, so an invalid setting fails on the first template an
    // operation fills rather than when the collection registers its items.
    return platform::ReplaceAll(providers::CompactTemplate(engine, "SaoPaulo/" + std::string(name)), kVersaoToken,
                                VersaoSchema(engine));
}

// The values go to FillTemplate as given: callers escape plain values with EscapeXml themselves
// and pass parts already built as XML, such as Remetente or a key, unescaped.
std::string Fill(TmvlNFSeAbrasf& engine, std::string_view name, std::initializer_list<std::string_view> values)
{
    return FillTemplate(ModelTemplate(engine, name), values);
}

// A CPF or CNPJ in its own element, by its length.
std::string DocumentPart(TmvlNFSeAbrasf& engine, std::string_view document, std::string_view parameter)
{
    // Only the trimmed length decides, and digits are not checked here: 11 characters become the
    // CPF template, 14 the CNPJ template, and anything else, empty included, throws naming the
    // parameter.
    const std::string digits(platform::Trim(document));
    if (digits.size() == 11) {
        return Fill(engine, "CPF.xml", {EscapeXml(digits)});
    }
    if (digits.size() == 14) {
        return Fill(engine, "CNPJ.xml", {EscapeXml(digits)});
    }
    throw EmvlNFSeCheckParams(
        platform::Format("Parâmetro %s inválido (deve ter 11 ou 14 caracteres).", std::string(parameter)));
}

// The sender is the engine's CNPJ stripped to its digits, so a punctuated CNPJ still has 14
// characters; an 11-digit value would be sent as a CPF.
std::string Remetente(TmvlNFSeAbrasf& engine)
{
    return DocumentPart(engine, platform::DigitsOnly(engine.CNPJ()), "CNPJ");
}

// ---- the text signatures

bool InList(std::string_view value, std::initializer_list<std::string_view> list)
{
    // Exact, case-sensitive comparison: "t" is not in a list holding "T".
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Every invalid value of the signature texts ends here, naming only the parameter, never the
// value.
[[noreturn]] void Invalid(std::string_view parameter)
{
    throw EmvlNFSeCheckParams(platform::Format("Valor inválido para o parâmetro %s", std::string(parameter)));
}

// Money in cents, as the city reads the signed text: "100.5" is 10050 and "100" is 10000, not
// the 1005 and 100 that dropping the separators alone would give. Text in any other form
// keeps only what is left when the separators go.
std::string Cents(std::string_view value)
{
    // Trimmed first; a comma anywhere, more than two decimals or a non-digit makes the text not
    // plain.
    const std::string text(platform::Trim(value));
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // "0.5" is plain (whole "0", fraction "5"), while ".5" is not, since the whole part must not
    // be empty, and so becomes "5".
    const bool plain = !whole.empty() && platform::DigitsOnly(whole) == whole && fraction.size() <= 2 &&
        platform::DigitsOnly(fraction) == fraction && text.find(',') == std::string::npos;
    if (plain) {
        // The fraction has at most two digits here, so the pad count never underflows: "7" gives
        // "700", "7.05" gives "705". The leading zeros are then stripped, and "0.00" gives "000"
        // with no non-zero digit, hence "0".
        const std::string cents = whole + fraction + std::string(2 - fraction.size(), '0');
        const size_t first = cents.find_first_not_of('0');
        return first == std::string::npos ? std::string("0") : cents.substr(first);
    }
    return KeepChars(text, "0123456789");
}

// Too long a value throws rather than being cut, since cutting would shift every later field of
// the fixed-width text; shorter values are padded by PadText with the fill character on the side
// the flag selects.
std::string Padded(std::string_view text, size_t width, char fill, bool left, std::string_view parameter)
{
    if (text.size() > width) {
        Invalid(parameter);
    }
    return PadText(text, width, std::string(1, fill), left);
}

// "yyyy-mm-dd" (a time may follow) or "dd/mm/yyyy", as "yyyyMMdd".
std::string DateText(std::string_view value)
{
    // The ISO form takes only its first ten characters, so any time after them is ignored; the
    // slash form must be exactly ten characters. Either form must yield eight digits, else the
    // parameter is refused.
    const std::string text(platform::Trim(value));
    std::string digits;
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    } else if (text.size() == 10 && text[2] == '/' && text[5] == '/') {
        digits = text.substr(6, 4) + text.substr(3, 2) + text.substr(0, 2);
    }
    if (digits.size() != 8 || platform::DigitsOnly(digits) != digits) {
        Invalid("DataEmissao");
    }
    // std::stoi cannot fail here, since all eight characters were checked to be digits; the month
    // and day are then range-checked, including the month's length in that year through
    // DaysInMonth.
    const int year = std::stoi(digits.substr(0, 4));
    const int month = std::stoi(digits.substr(4, 2));
    const int day = std::stoi(digits.substr(6, 2));
    if (month < 1 || month > 12 || day < 1 || day > platform::DaysInMonth(year, month)) {
        Invalid("DataEmissao");
    }
    return digits;
}

// ---- the lot out of the TX2

std::string Element(std::string_view name, std::string_view value)
{
    // Only the value is escaped; every caller passes a literal element name.
    return platform::Format("<%s>%s</%s>", std::string(name), EscapeXml(value), std::string(name));
}

std::string Optional(std::string_view name, std::string_view value)
{
    // The value is trimmed twice, once to test and once to write, so whitespace-only TX2 fields
    // are omitted and others lose their surrounding spaces.
    return platform::Trim(value).empty() ? std::string() : Element(name, platform::Trim(value));
}

std::string CpfCnpjElement(std::string_view name, std::string_view document)
{
    // Any non-empty digit count other than 11 is written as a CNPJ: 13 digits still go into a CNPJ
    // element. An empty document omits the whole group.
    const std::string digits = platform::DigitsOnly(document);
    if (digits.empty()) {
        return {};
    }
    return platform::Format("<%s>%s</%s>", std::string(name), Element(digits.size() == 11 ? "CPF" : "CNPJ", digits),
                            std::string(name));
}

// The TX2's codes "1", "2" and "3" map to the city's names; any other trimmed value, already a
// name or not, is written as it stands.
std::string TipoRps(std::string_view tipo)
{
    static const std::map<std::string, std::string, std::less<>> kTipos = {
        {"1", "RPS"}, {"2", "RPS-M"}, {"3", "RPS-C"}};
    const auto found = kTipos.find(platform::Trim(tipo));
    return found != kTipos.end() ? found->second : std::string(platform::Trim(tipo));
}

std::string StatusRps(std::string_view situacao)
{
    const std::string_view value = platform::Trim(situacao);
    // "2" is cancelled ("C"), "1" and an empty field are normal ("N"), and any other value, such
    // as "E", passes through unchanged.
    return value == "2" ? "C" : value == "1" || value.empty() ? "N" : std::string(value);
}

std::string Money(double value)
{
    // Two decimals with a dot, as printf formats them, for the layout-1 header totals.
    return platform::Format("%.2f", value);
}

std::string Endereco(const providers::nacional::Tx2Record& rps)
{
    // Each part is optional and the CEP keeps only its digits; when every part is empty the
    // EnderecoTomador group itself is left out rather than written empty.
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    const std::string endereco = Optional("TipoLogradouro", get("TipoLogradouroTomador")) +
        Optional("Logradouro", get("EnderecoTomador")) + Optional("NumeroEndereco", get("NumeroTomador")) +
        Optional("ComplementoEndereco", get("ComplementoTomador")) + Optional("Bairro", get("BairroTomador")) +
        Optional("Cidade", get("CodigoCidadeTomador")) + Optional("UF", get("UfTomador")) +
        Optional("CEP", platform::DigitsOnly(get("CepTomador")));
    return endereco.empty() ? endereco : "<EnderecoTomador>" + endereco + "</EnderecoTomador>";
}

// The RPS's opening, from its signature to its tax classification: the same in both layouts.
std::string RpsHead(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps)
{
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    // The TX2 value wins; otherwise the local TributacaoRPS setting, defaulting to "T".
    const std::string tributacao =
        !get("TributacaoRPS").empty() ? get("TributacaoRPS") : engine.ValorLocal("TributacaoRPS", "T");
    // A missing signature becomes forty zeros, a placeholder that AssinarXML replaces, since it
    // only signs RPS that have an Assinatura element. DataEmissao keeps its first ten characters,
    // dropping any time.
    const std::string assinatura = get("Assinatura").empty() ? std::string(40, '0') : get("Assinatura");
    return Element("Assinatura", assinatura) + "<ChaveRPS>" +
        Element("InscricaoPrestador", providers::saopaulo::InscricaoOito(get("InscricaoMunicipalPrestador"))) +
        Optional("SerieRPS", get("SerieRps")) + Element("NumeroRPS", get("NumeroRps")) + "</ChaveRPS>" +
        Element("TipoRPS", TipoRps(get("TipoRps"))) + Element("DataEmissao", get("DataEmissao").substr(0, 10)) +
        Element("StatusRPS", StatusRps(get("SituacaoNota"))) + Element("TributacaoRPS", tributacao);
}

std::string CodigoServico(const providers::nacional::Tx2Record& rps)
{
    // CodigoTributacaoMunicipio is used only when CodigoServico is empty; either way only digits
    // remain, so "01.234" becomes "01234".
    return platform::DigitsOnly(!rps.Get("CodigoServico").empty() ? rps.Get("CodigoServico")
                                                                  : rps.Get("CodigoTributacaoMunicipio"));
}

// From the service code to the taker's e-mail: the same in both layouts.
std::string RpsTaker(const providers::nacional::Tx2Record& rps)
{
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    // An empty rate is written as "0", and ISSRetido is "true" only for the TX2 value "1";
    // anything else, empty included, is "false".
    return Element("CodigoServico", CodigoServico(rps)) +
        Element("AliquotaServicos", get("AliquotaISS").empty() ? "0" : get("AliquotaISS")) +
        Element("ISSRetido", get("IssRetido") == "1" ? "true" : "false") +
        CpfCnpjElement("CPFCNPJTomador", get("CpfCnpjTomador")) +
        Optional("InscricaoMunicipalTomador", platform::DigitsOnly(get("InscricaoMunicipalTomador"))) +
        Optional("InscricaoEstadualTomador", platform::DigitsOnly(get("InscricaoEstadualTomador"))) +
        Optional("RazaoSocialTomador", get("RazaoSocialTomador")) + Endereco(rps) +
        Optional("EmailTomador", get("EmailTomador"));
}

std::string RpsXml(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps)
{
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    // Layout 1: ValorServicos and ValorDeducoes are always written, "0" when empty, while the
    // federal withholdings appear only when given.
    return "<RPS xmlns=\"\">" + RpsHead(engine, rps) +
        Element("ValorServicos", get("ValorServicos").empty() ? "0" : get("ValorServicos")) +
        Element("ValorDeducoes", get("ValorDeducoes").empty() ? "0" : get("ValorDeducoes")) +
        Optional("ValorPIS", get("ValorPis")) + Optional("ValorCOFINS", get("ValorCofins")) +
        Optional("ValorINSS", get("ValorInss")) + Optional("ValorIR", get("ValorIr")) +
        Optional("ValorCSLL", get("ValorCsll")) + RpsTaker(rps) +
        Element("Discriminacao", get("DiscriminacaoServico")) +
        Optional("MunicipioPrestacao", get("CodigoCidadePrestacao")) + "</RPS>";
}

// ---- layout 2: the tax reform's declaration of each RPS

bool Digits(std::string_view text, size_t size)
{
    // Exactly that many characters, all digits: "12345" fails a check for six.
    return text.size() == size && platform::DigitsOnly(text) == text;
}

// Layout 2 makes these values required: the lot is refused at home, naming the RPS, the value and
// where it comes from, rather than by the city after the office has sent it.
[[noreturn]] void Recusa(const providers::nacional::Tx2Record& rps, const std::string& what)
{
    // Each refusal names the RPS number and what layout 2 requires, and it stops the whole lot,
    // since nothing catches it between here and the operation.
    throw EmvlNFSeCheckParams(
        platform::Format("RPS %s: o leiaute 2 de São Paulo exige %s.", rps.Get("NumeroRps"), what));
}

// A TX2 field of the declaration, else the city's default for it.
std::string Declared(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps, std::string_view field,
                     std::string_view setting = {})
{
    // A TX2 value is kept as it is; only when it is empty and a setting name is given is the
    // trimmed local setting used, which may itself be empty.
    const std::string value = rps.Get(field);
    return value.empty() && !setting.empty() ? std::string(platform::Trim(engine.ValorLocal(setting, ""))) : value;
}

std::string Choice(const providers::nacional::Tx2Record& rps, const std::string& value, std::string_view field,
                   std::initializer_list<std::string_view> allowed, bool required)
{
    // An empty optional value returns empty, so Optional omits the element. No allowed list holds
    // "", so an empty required value is refused.
    if (value.empty() && !required) {
        return value;
    }
    if (!InList(value, allowed)) {
        // The error lists the allowed values, e.g. "IndFinal ou IbsCbsConsumoFinal entre 0, 1
        // (valor informado: "2")".
        std::string list;
        for (const std::string_view item : allowed) {
            list += (list.empty() ? "" : ", ") + std::string(item);
        }
        Recusa(rps, platform::Format("%s entre %s (valor informado: \"%s\")", std::string(field), list, value));
    }
    return value;
}

// A CPF or CNPJ without its punctuation; the CNPJ may carry letters in its first twelve places.
std::string Documento(std::string_view text)
{
    // Uppercased before filtering, so "ab.123.456/0001-xy" keeps letters and digits only, as
    // "AB1234560001XY".
    return KeepChars(platform::UpperAscii(text), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// The RPS's declaration as the lot writes it and the tables check it: its TX2 fields, with the
// city's defaults under the empty ones.
engine::IbsCbsDeclaration DeclarationOf(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps)
{
    engine::IbsCbsDeclaration d;
    // FinNFSe and IndDest default to "0" in the TX2 itself; IndFinal, CIndOp, CClassTrib and the
    // CST fall back to local settings.
    d.FinNFSe = rps.Get("FinNFSe").empty() ? std::string("0") : rps.Get("FinNFSe");
    d.IndFinal = Declared(engine, rps, "IndFinal", "IbsCbsConsumoFinal");
    d.CIndOp = Declared(engine, rps, "CIndOp", "IbsCbsIndicadorOperacao");
    d.TpOper = rps.Get("TpOper");
    d.TpEnteGov = rps.Get("TpEnteGov");
    d.IndDest = rps.Get("IndDest").empty() ? std::string("0") : rps.Get("IndDest");
    d.CClassTrib = Declared(engine, rps, "CClassTrib", "IbsCbsClassificacao");
    // The layout has no CST: the classification's first three digits are its CST, as the tables
    // build every classification code, so a contradicting CST is still caught.
    d.CstIbsCbs = Declared(engine, rps, "CstIbsCbs", "IbsCbsCst");
    // substr copes with any length: an empty classification gives an empty CST and a
    // four-character one gives three characters. IbsCbs later refuses a classification that is not
    // six digits anyway.
    if (d.CstIbsCbs.empty()) {
        d.CstIbsCbs = d.CClassTrib.substr(0, 3);
    }
    d.CCredPres = rps.Get("CCredPres");
    d.CodigoNBS = rps.Get("CodigoNBS");
    d.DestCpfCnpj = rps.Get("DestCpfCnpj");
    d.DestRazaoSocial = rps.Get("DestRazaoSocial");
    d.DestEmail = rps.Get("DestEmail");
    return d;
}

std::string Destinatario(const providers::nacional::Tx2Record& rps, const engine::IbsCbsDeclaration& d)
{
    // The group exists only for IndDest "1"; any other value writes nothing, and the DestCpfCnpj,
    // DestRazaoSocial and DestEmail fields are then ignored.
    if (d.IndDest != "1") {
        return {};
    }
    const std::string documento = Documento(d.DestCpfCnpj);
    // A CPF must be eleven digits, while a CNPJ only needs fourteen letters or digits after
    // Documento; a twelve-character value is refused.
    const bool cpf = documento.size() == 11 && platform::DigitsOnly(documento) == documento;
    if (!cpf && documento.size() != 14) {
        Recusa(rps,
               platform::Format("o CPF ou CNPJ do destinatário em DestCpfCnpj quando IndDest é 1 (valor "
                                "informado: \"%s\")",
                                d.DestCpfCnpj));
    }
    if (d.DestRazaoSocial.empty()) {
        Recusa(rps, "o nome do destinatário em DestRazaoSocial quando IndDest é 1");
    }
    return "<dest>" + Element(cpf ? "CPF" : "CNPJ", documento) + Element("xNome", d.DestRazaoSocial) +
        Optional("email", d.DestEmail) + "</dest>";
}

// The IBSCBS group: the classification the city computes the taxes from. The layout has no
// place for the CST nor for a presumed credit.
std::string IbsCbs(const providers::nacional::Tx2Record& rps, const engine::IbsCbsDeclaration& d)
{
    // The two six-digit codes are checked before anything is built, so a bad CIndOp is reported
    // ahead of a bad FinNFSe.
    if (!Digits(d.CIndOp, 6)) {
        Recusa(rps,
               platform::Format("o indicador da operação em CIndOp ou IbsCbsIndicadorOperacao, seis dígitos "
                                "(valor informado: \"%s\")",
                                d.CIndOp));
    }
    if (!Digits(d.CClassTrib, 6)) {
        Recusa(rps,
               platform::Format("a classificação tributária em CClassTrib ou IbsCbsClassificacao, seis "
                                "dígitos (valor informado: \"%s\")",
                                d.CClassTrib));
    }
    // Only "0" is accepted as FinNFSe; tpOper and tpEnteGov are optional and omitted when empty,
    // while indFinal and indDest are required.
    return "<IBSCBS>" + Element("finNFSe", Choice(rps, d.FinNFSe, "FinNFSe", {"0"}, true)) +
        Element("indFinal", Choice(rps, d.IndFinal, "IndFinal ou IbsCbsConsumoFinal", {"0", "1"}, true)) +
        Element("cIndOp", d.CIndOp) +
        Optional("tpOper", Choice(rps, d.TpOper, "TpOper", {"1", "2", "3", "4", "5"}, false)) +
        Optional("tpEnteGov", Choice(rps, d.TpEnteGov, "TpEnteGov", {"1", "2", "3", "4"}, false)) +
        Element("indDest", Choice(rps, d.IndDest, "IndDest", {"0", "1"}, true)) + Destinatario(rps, d) +
        "<valores><trib><gIBSCBS>" + Element("cClassTrib", d.CClassTrib) + "</gIBSCBS></trib></valores></IBSCBS>";
}

// The engine's folder, where the tax reform's tables are installed: the parent of its schemas.
std::filesystem::path EngineFolder(TmvlNFSeAbrasf& engine)
{
    // Trailing slashes are removed first, because std::filesystem's parent_path of "/a/Schemas/"
    // is "/a/Schemas" itself, not "/a". A lone "/" is kept.
    std::string schemas = engine.DiretorioEsquemas();
    while (schemas.size() > 1 && schemas.back() == '/') {
        schemas.pop_back();
    }
    return std::filesystem::path(schemas).parent_path();
}

// A code the tables refuse would only come back refused by the city: it never leaves.
void CheckDeclaration(const providers::nacional::Tx2Record& rps, const engine::IbsCbsDeclaration& d,
                      const engine::TaxReformTables& tables)
{
    // The tables check against the Competencia when given, else the emission date, cut to ten
    // characters.
    const std::string competencia =
        (!rps.Get("Competencia").empty() ? rps.Get("Competencia") : rps.Get("DataEmissao")).substr(0, 10);
    // An empty refusal text means the tables accept the declaration; any other text is thrown with
    // the RPS number in front.
    const std::string refusal = tables.Refusal(d, competencia);
    if (!refusal.empty()) {
        throw EmvlNFSeCheckParams(platform::Format("RPS %s: %s", rps.Get("NumeroRps"), refusal));
    }
}

// The NBS code as the layout holds it: nine digits, written with or without its dots.
std::string Nbs(const providers::nacional::Tx2Record& rps)
{
    const std::string nbs = KeepChars(rps.Get("CodigoNBS"), "0123456789");
    if (nbs.size() != 9 || KeepChars(rps.Get("CodigoNBS"), "0123456789.") != rps.Get("CodigoNBS")) {
        Recusa(rps,
               platform::Format("o código NBS do serviço em CodigoNBS, nove dígitos (valor informado: \"%s\")",
                                rps.Get("CodigoNBS")));
    }
    return nbs;
}

std::string LocalPrestacao(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps)
{
    // Without CodigoCidadePrestacao the engine's own IBGE code is used; either must be seven
    // digits. MunicipioPrestacao, by contrast, is still written only from the TX2 field.
    const std::string cidade =
        !rps.Get("CodigoCidadePrestacao").empty() ? rps.Get("CodigoCidadePrestacao") : engine.CodigoIBGECidade();
    if (!Digits(cidade, 7)) {
        Recusa(rps,
               platform::Format("o código IBGE do município da prestação em CodigoCidadePrestacao, sete "
                                "dígitos (valor informado: \"%s\")",
                                cidade));
    }
    return cidade;
}

// Court or administrative suspension of the ISS, in the desktop's own terms.
std::string ExigibilidadeSuspensa(const providers::nacional::Tx2Record& rps)
{
    const std::string exigibilidade = rps.Get("ExigibilidadeISS");
    // Any other value, empty included, gives "0".
    return exigibilidade == "6" || exigibilidade == "7" ? "1" : "0";
}

std::string ZeroWhenEmpty(const std::string& value)
{
    return value.empty() ? std::string("0") : value;
}

// Layout 2 replaces the service value by the value charged, before taxes unless the TX2 gives the
// final one; the federal withholdings, IPI and the ISS suspension become required.
std::string RpsXml2(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps,
                    const engine::TaxReformTables& tables)
{
    // Refusal order matters for the message the user sees: NBS, place of service, the
    // declaration's own checks, then the tables.
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    // What the layout itself requires is refused first, in its own words; then the tables.
    const std::string nbs = Nbs(rps);
    const std::string local = LocalPrestacao(engine, rps);
    const engine::IbsCbsDeclaration declaration = DeclarationOf(engine, rps);
    const std::string ibsCbs = IbsCbs(rps, declaration);
    CheckDeclaration(rps, declaration, tables);
    // ValorFinalCobrado is used when the TX2 gives it; otherwise ValorInicialCobrado carries
    // ValorServicos, "0" when empty. SignedField reads the same two elements when it builds the
    // signed text.
    const std::string cobrado = !get("ValorFinalCobrado").empty()
        ? Element("ValorFinalCobrado", get("ValorFinalCobrado"))
        : Element("ValorInicialCobrado", ZeroWhenEmpty(get("ValorServicos")));
    // Unlike layout 1, every withholding is written, "0" when empty, and the IBSCBS group closes
    // the RPS.
    return "<RPS xmlns=\"\">" + RpsHead(engine, rps) + Element("ValorDeducoes", ZeroWhenEmpty(get("ValorDeducoes"))) +
        Element("ValorPIS", ZeroWhenEmpty(get("ValorPis"))) +
        Element("ValorCOFINS", ZeroWhenEmpty(get("ValorCofins"))) +
        Element("ValorINSS", ZeroWhenEmpty(get("ValorInss"))) + Element("ValorIR", ZeroWhenEmpty(get("ValorIr"))) +
        Element("ValorCSLL", ZeroWhenEmpty(get("ValorCsll"))) + RpsTaker(rps) +
        Element("Discriminacao", get("DiscriminacaoServico")) +
        Optional("MunicipioPrestacao", get("CodigoCidadePrestacao")) + cobrado +
        Element("ValorIPI", ZeroWhenEmpty(get("ValorIpi"))) +
        Element("ExigibilidadeSuspensa", ExigibilidadeSuspensa(rps)) + Element("NBS", nbs) +
        Element("cLocPrestacao", local) + ibsCbs + "</RPS>";
}

std::string LotFromTx2(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Batch& batch)
{
    // The version is read once per lot, and the tables are loaded only for layout 2, once for all
    // of its RPS.
    const std::string versao = VersaoSchema(engine);
    std::optional<engine::TaxReformTables> tables;
    if (versao == "2") {
        tables = engine::TaxReformTables::Load(EngineFolder(engine));
    }
    // The summary supplies the dates and the totals; QtdRPS counts the TX2's RPS records directly.
    const providers::own::LotSummary summary = providers::own::SummarizeLot(batch);
    std::string rpsList;
    for (const providers::nacional::Tx2Record& rps : batch.Rps) {
        rpsList += tables ? RpsXml2(engine, rps, *tables) : RpsXml(engine, rps);
    }
    // The header's Transacao defaults to "true" and is lowercased, so "TRUE" is written as "true".
    const std::string transacao = batch.Header.Get("Transacao").empty() ? "true" : batch.Header.Get("Transacao");
    // Without CpfCnpjRemetente in the header the engine's CNPJ is used; CpfCnpjElement strips it
    // to digits and omits the group if none remain.
    const std::string remetente =
        batch.Header.Get("CpfCnpjRemetente").empty() ? engine.CNPJ() : batch.Header.Get("CpfCnpjRemetente");
    // Layout 2's header carries no totals.
    const std::string totais = versao == "2" ? std::string()
                                             : Element("ValorTotalServicos", Money(summary.Servicos)) +
            Element("ValorTotalDeducoes", Money(summary.Deducoes));
    return platform::Format("<PedidoEnvioLoteRPS xmlns=\"%s\"><Cabecalho xmlns=\"\" Versao=\"%s\">%s%s%s%s%s%s"
                            "</Cabecalho>%s</PedidoEnvioLoteRPS>",
                            kNamespace, versao, CpfCnpjElement("CPFCNPJRemetente", remetente),
                            Element("transacao", platform::LowerAscii(transacao)), Element("dtInicio", summary.Inicio),
                            Element("dtFim", summary.Fim), Element("QtdRPS", std::to_string(batch.Rps.size())), totais,
                            rpsList);
}

// ---- the operations

class TmvlGerarXMLPorTX2SaoPaulo : public providers::own::LotFromTx2Item
{
public:
    // The RPS XPath tells the shared TX2 lot item where the RPS of the built lot are.
    TmvlGerarXMLPorTX2SaoPaulo()
        : LotFromTx2Item(kRpsXPath)
    { }
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2SaoPaulo"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The TX2 path is required; the optional Extras value may give a line delimiter, passed to
        // Deliver with the lot.
        const providers::nacional::Tx2Batch batch =
            providers::ReadTx2Batch(platform::NativePath(Parametros().Value("ArquivoTX2", true)));
        const std::string lineDelimiter =
            Parametros().Exists("Extras") ? ReadExtra(Parametros().Value("Extras"), "Delimitador") : std::string();
        SetResponse(Deliver(engine, LotFromTx2(engine, batch), lineDelimiter));
    }
};

class TmvlGerarAssinaturaAdicionalSaoPaulo : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlGerarAssinaturaAdicionalSaoPaulo"; }
    // The eleven fields of the RPS's signed text, under the names AssinarXMLSaoPaulo sets before
    // each run.
    void RegisterParams() override
    {
        for (const char* name :
             {"InscricaoPrestador", "SerieRPS", "NumeroRPS", "DataEmissao", "TributacaoRPS", "StatusRPS", "ISSRetido",
              "ValorServicos", "ValorDeducoes", "CodigoServico", "CPFCNPJTomador"}) {
            Parametros().Add(name);
        }
    }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const auto value = [&](const char* name) { return Parametros().Value(name); };
        // The values go in their positional order into RpsSignatureText, which validates and pads
        // them; any invalid value throws before signing.
        const std::string text = providers::saopaulo::RpsSignatureText(
            {value("InscricaoPrestador"), value("SerieRPS"), value("NumeroRPS"), value("DataEmissao"),
             value("TributacaoRPS"), value("StatusRPS"), value("ISSRetido"), value("ValorServicos"),
             value("ValorDeducoes"), value("CodigoServico"), value("CPFCNPJTomador")});
        // The text is signed with the engine's selected certificate and returned as the
        // operation's response, which AssinarXML writes into Assinatura.
        SetResponse(engine::SignRsaSha1Base64(text, engine.SelectedCertificate()));
    }
};

// Signs the fixed-width text of a cancel; CancelamentoNFe runs it through RunOperation and puts
// its response in the request.
class TmvlGerarAssinaturaAdicionalCancelamentoSaoPaulo : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlGerarAssinaturaAdicionalCancelamentoSaoPaulo"; }
    void RegisterParams() override
    {
        Parametros().Add("InscricaoPrestador");
        Parametros().Add("NumeroNFe");
    }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // Inscription and note number come as given; CancelSignatureText strips, pads and checks
        // them.
        const std::string text = providers::saopaulo::CancelSignatureText(Parametros().Value("InscricaoPrestador"),
                                                                          Parametros().Value("NumeroNFe"));
        SetResponse(engine::SignRsaSha1Base64(text, engine.SelectedCertificate()));
    }
};

// A request signed whole at its root, with the model's node kind and the collection's option.
std::string SignRequest(TmvlNFSeAbrasf& engine, std::string_view xml, int nodeKind, int secondOption)
{
    TmvlSignerX signer;
    // The engine keeps the certificate open: no ".pfx" is decoded again for each request.
    signer.SetRemoveAccents(engine.RemoverAcentos());
    // The lambda holds the engine by reference and the signer lives only within this call, so the
    // reference never outlives the engine.
    signer.SetSignerSource([&engine](engine::SignatureDigest digest) { return engine.SelectedSigner(digest); });
    signer.SetNodeKind(nodeKind);
    signer.SetSecondOption(secondOption);
    // No Id attribute is set, so the signature refers to the request as a whole.
    signer.SetIdAttribute({});
    // The input is compacted before it is signed.
    return signer.Sign(CompactXml(xml), {});
}

// The value an RPS's signed text takes for one of its fields. Layout 2 has no service value: the
// value charged (before taxes, or the final one) stands in its place, so that the signed text
// stays the one of layout 1.
std::string SignedField(TmvlXPath& doc, const engine::XmlNode& rps, std::string_view field)
{
    // Searches the RPS's descendants by local name, so a field inside ChaveRPS, such as NumeroRPS,
    // is found as well as direct children.
    const auto text = [&](std::string_view name) {
        return doc.SelectText(platform::Format(R"(.//*[local-name()="%s"])", std::string(name)), rps);
    };
    // Every field other than ValorServicos is read directly. ValorServicos is read directly only
    // when the RPS has it as a child, which is layout 1.
    if (field != "ValorServicos" || doc.SelectNode(R"(./*[local-name()="ValorServicos"])", rps)) {
        return text(field);
    }
    // Layout 2 without a ValorInicialCobrado falls back to ValorFinalCobrado; with neither the
    // text is empty and Cents turns it into zeros.
    const std::string inicial = text("ValorInicialCobrado");
    return inicial.empty() ? text("ValorFinalCobrado") : inicial;
}

class TmvlAssinarXMLSaoPaulo : public TmvlXMLItem
{
public:
    // The second option is fixed at registration from the Blumenau flag.
    explicit TmvlAssinarXMLSaoPaulo(int secondOption)
        : m_secondOption(secondOption)
    { }
    const char* ClassName() const override { return "TmvlAssinarXMLSaoPaulo"; }
    void RegisterParams() override
    {
        TmvlXMLItem::RegisterParams();
        Parametros().Add("ElementoXML");
    }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // Any failure while signing is reported as a signature exception; one already of that type
        // is rethrown as it is rather than wrapped again.
        try {
            SetResponse(Sign(engine, CompactXml(Parametros().Value("XML", true))));
        } catch (const EmvlNFSeSignatureException&) {
            throw;
        } catch (const std::exception& error) {
            throw EmvlNFSeSignatureException(error.what());
        }
    }

private:
    std::string Sign(TmvlNFSeAbrasf& engine, const std::string& xml)
    {
        // The fields are set by name, so their order here need not match the registered order.
        static constexpr std::array<const char*, 11> kFields = {
            "InscricaoPrestador", "SerieRPS",      "NumeroRPS",     "DataEmissao",   "TributacaoRPS", "StatusRPS",
            "ISSRetido",          "ValorServicos", "ValorDeducoes", "CodigoServico", "CPFCNPJTomador"};
        TmvlXPath doc;
        doc.LoadXML(xml);
        doc.SelectNodes(kRpsXPath);
        // The node list is copied before the loop, because each SelectNode below replaces the
        // document's current node and list.
        const std::vector<engine::XmlNode> rpsList = doc.CurrentNodeList();
        for (const engine::XmlNode& rps : rpsList) {
            // An RPS without an Assinatura element is left as it is; the later root signature
            // still covers it.
            if (!doc.SelectNode(R"(.//*[local-name()="Assinatura"])", rps)) {
                continue;
            }
            // Taken right after SelectNode, before SignedField moves the current node.
            engine::XmlNode assinatura = doc.CurrentNode();
            // The signer is fetched and run by its registered name, so whichever item a collection
            // registers as GerarAssinaturaAdicional is the one used; its parameters are
            // overwritten for each RPS.
            TmvlCollectionItem& item = engine.ObterComando("GerarAssinaturaAdicional");
            for (const char* field : kFields) {
                item.Parametros().SetValue(field, SignedField(doc, rps, field));
            }
            assinatura.SetText(engine.ExecutarComando("GerarAssinaturaAdicional"));
        }
        const std::string filled = doc.XML();
        // The RPS signatures are written first, so the root signature, made with node kind 13,
        // covers them.
        return SignRequest(engine, filled, 13, m_secondOption);
    }

    int m_secondOption;
};

// What each SOAP operation of the model sends, under which name, in which template.
struct SaoPauloService
{
    // The SOAP operation's name, used for both the service name and the SOAP action.
    const char* Servico;
    // The prefix of the operation's log files.
    const char* Prefixo;
    // The outer template that receives the escaped request.
    const char* Modelo;
    int NodeKind = 0; // 0: the request is the lot, signed before
    // When set, the filled outer template is compacted before the envelope is built.
    bool CompactOuter = false;
    // Honoured only outside Blumenau; the default refuses the service in São Paulo's homologation
    // environment.
    bool RefusedInHomologation = true;
};

// The sends have node kind 0, so MontarXMLEnvio does not sign them; the lot arrives already signed
// by AssinarXML. Both are allowed in homologation.
constexpr SaoPauloService kEnvio = {"envioLoteRPS", "envio_lote_rps_", "EnvioLoteRPSRequest.xml", 0, true, false};
// The city's test service takes the same lot, checks it and issues nothing.
constexpr SaoPauloService kTesteEnvio = {
    "testeEnvioLoteRPS", "teste_envio_lote_rps_", "TesteEnvioLoteRPSRequest.xml", 0, true, false};
// Every consult and the cancel are signed at send time with their own node kind. Only consultaNFe,
// consultaInformacoesLote and cancelamentoNFe keep their outer template uncompacted, and all of
// them are refused in São Paulo's homologation environment.
constexpr SaoPauloService kConsultaNFe = {"consultaNFe", "consulta_nfe_", "ConsultaNFeRequest.xml", 14};
constexpr SaoPauloService kRecebidas = {"consultaNFeRecebidas", "consulta_nfe_recebidas_",
                                        "ConsultaNFeRecebidasRequest.xml", 15, true};
constexpr SaoPauloService kEmitidas = {"consultaNFeEmitidas", "consulta_nfe_emitidas_",
                                       "ConsultaNFeEmitidasRequest.xml", 15, true};
constexpr SaoPauloService kConsultaLote = {"consultaLote", "consulta_lote_", "ConsultaLoteRequest.xml", 16, true};
constexpr SaoPauloService kInformacoesLote = {"consultaInformacoesLote", "consulta_informacoes_lote_",
                                              "ConsultaInformacoesLoteRequest.xml", 17};
constexpr SaoPauloService kCancelamento = {"cancelamentoNFe", "cancelamento_nfe_", "CancelamentoNfeRequest.xml", 18};
constexpr SaoPauloService kConsultaCnpj = {"consultaCNPJ", "consulta_cnpj_", "ConsultaCNPJRequest.xml", 19, true};

// The shared SOAP item: the descriptor gives its names and template, and subclasses supply only
// the unsigned request.
class TmvlBaseSaoPauloItem : public TmvlSOAPItem
{
public:
    TmvlBaseSaoPauloItem(const SaoPauloService& service, bool blumenau)
        : m_service(&service)
        , m_blumenau(blumenau)
    { }
    std::string RetornaNomeServico() const override { return Service().Servico; }
    std::string RetornaSoapActionName() const override { return Service().Servico; }
    std::string PrefixoLog() const override { return Service().Prefixo; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    std::string NomeModelo() const override { return Service().Modelo; }

    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        // The environment is stored on each build, so Homologacao() reflects the latest request.
        m_homologacao = engine.Ambiente() == TAmbienteKind::akHomologacao;
        // This check runs outside AsNFSeError, so the collection exception reaches the caller
        // unwrapped.
        if (!m_blumenau && m_homologacao && Service().RefusedInHomologation) {
            throw EmvlNFSeCollectionException(std::string(kForaDeHomologacao));
        }
        // Steps in order: request, signature when the node kind is not zero, the request stored
        // for the answer's handling, escape into the outer template, optional compaction,
        // envelope, and compaction of the whole.
        return providers::AsNFSeError([&] {
            std::string request = MontarPedido(engine);
            if (Service().NodeKind != 0) {
                request = SignRequest(engine, request, Service().NodeKind,
                                      m_blumenau ? kSecondOptionBlumenau : kSecondOptionSaoPaulo);
            }
            // The stored request is the signed inner one, not the envelope; the send's pointer
            // files read it back through XmlEnvio.
            SetXmlEnvio(request);
            std::string outer = Fill(engine, NomeModelo(), {EscaparXmlItem(engine, request)});
            if (Service().CompactOuter) {
                outer = CompactXml(outer);
            }
            return CompactarXml(MontarEnvelope(engine, outer));
        });
    }

protected:
    // The request before its signature.
    virtual std::string MontarPedido(TmvlNFSeAbrasf& engine) = 0;
    // Virtual so the lot send can switch its descriptor to the test service at build time.
    virtual const SaoPauloService& Service() const { return *m_service; }
    bool Blumenau() const { return m_blumenau; }
    bool Homologacao() const { return m_homologacao; }

private:
    const SaoPauloService* m_service;
    bool m_blumenau;
    bool m_homologacao = false;
};

// Serves both the real send and the test send; the flag picks the descriptor and the class name
// reported.
class TmvlEnvioLoteRPSSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    TmvlEnvioLoteRPSSaoPaulo(bool blumenau, bool teste = false)
        : TmvlBaseSaoPauloItem(teste ? kTesteEnvio : kEnvio, blumenau)
        , m_teste(teste)
    { }
    const char* ClassName() const override
    {
        return m_teste ? "TmvlTesteEnvioLoteRPSSaoPaulo" : "TmvlEnvioLoteRPSSaoPaulo";
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        // In São Paulo's homologation environment even the real send goes to the test service. The
        // flag is set before the base builds the request, so Service() there, and the names read
        // afterwards, all see the test descriptor.
        m_testeAgora = m_teste || (!Blumenau() && engine.Ambiente() == TAmbienteKind::akHomologacao);
        return TmvlBaseSaoPauloItem::MontarXMLEnvio(engine);
    }
    // The accepted-lot text is trimmed and handed to WritePointerFilesOfAcceptedLot with the
    // writer as a callback; the answer itself is returned unchanged.
    std::string TratarResposta(TmvlNFSeAbrasf& engine, std::string_view answer) override
    {
        const std::string document = CleanAnswer(answer);
        providers::WritePointerFilesOfAcceptedLot(platform::Trim(NodeText(document, providers::own::kLoteAceito)),
                                                  [&] { WritePointerFiles(engine); });
        return std::string(answer);
    }

protected:
    const SaoPauloService& Service() const override { return m_testeAgora ? kTesteEnvio : kEnvio; }
    // The lot is sent as given, only compacted, since its descriptor has no node kind.
    std::string MontarPedido(TmvlNFSeAbrasf&) override { return CompactXml(Parametros().Value("XML", true)); }

private:
    void WritePointerFiles(TmvlNFSeAbrasf& engine)
    {
        // Each RPS of the sent request is keyed by these four fields, read in this order into
        // PointerFileName, and the file is written from the send's log.
        static const char* const kKey[4] = {"InscricaoPrestador", "NumeroRPS", "SerieRPS", "TipoRPS"};
        providers::WritePointerFiles(
            engine, XmlEnvio(), kRpsXPath, kKey,
            [](const std::string(&parts)[4]) {
                return engine::PointerFileName(parts[0], parts[1], parts[2], parts[3]);
            },
            LogEnvio());
    }

    bool m_teste;
    bool m_testeAgora = false;
};

// Consults a note either by its number or by an RPS's number and series.
class TmvlConsultaNFeSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    explicit TmvlConsultaNFeSaoPaulo(bool blumenau)
        : TmvlBaseSaoPauloItem(kConsultaNFe, blumenau)
    { }
    const char* ClassName() const override { return "TmvlConsultaNFeSaoPaulo"; }
    void RegisterParams() override
    {
        Parametros().Add("NumeroNFe");
        Parametros().Add("NumeroRPS");
        Parametros().Add("SerieRPS");
    }

protected:
    std::string MontarPedido(TmvlNFSeAbrasf& engine) override
    {
        const std::string nfe(platform::Trim(Parametros().Value("NumeroNFe")));
        const std::string rps(platform::Trim(Parametros().Value("NumeroRPS")));
        const std::string serie(platform::Trim(Parametros().Value("SerieRPS")));
        // Giving all three is refused. A note number with only an RPS number yields just the note
        // key, and with none of them the request carries no key at all.
        if (!nfe.empty() && !rps.empty() && !serie.empty()) {
            throw EmvlNFSeCheckParams("Não é possível realizar uma consulta de NFe buscando por NFe e por RPS. Favor "
                                      "especificar ou somente o número da NFe ou o número e a série do RPS.");
        }
        // The engine's inscription is padded by InscricaoOito and written into whichever key is
        // built.
        const std::string inscricao = EscapeXml(providers::saopaulo::InscricaoOito(engine.InscricaoMunicipal()));
        const std::string chaveNFe =
            nfe.empty() ? std::string() : Fill(engine, "DetalheChaveNFe.xml", {inscricao, EscapeXml(nfe), ""});
        const std::string chaveRps = rps.empty() || serie.empty()
            ? std::string()
            : Fill(engine, "DetalheChaveRPS.xml", {inscricao, EscapeXml(serie), EscapeXml(rps)});
        return Fill(engine, "PedidoConsultaNFe.xml", {Remetente(engine), chaveNFe, chaveRps, ""});
    }
};

class TmvlConsultaNFeRecebidasSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    // One class serves the received and the issued notes; the flag switches the parameter names
    // and which of them are required.
    TmvlConsultaNFeRecebidasSaoPaulo(bool blumenau, bool emitidas = false)
        : TmvlBaseSaoPauloItem(emitidas ? kEmitidas : kRecebidas, blumenau)
        , m_emitidas(emitidas)
    { }
    const char* ClassName() const override
    {
        return m_emitidas ? "TmvlConsultaNFeEmitidasSaoPaulo" : "TmvlConsultaNFeRecebidasSaoPaulo";
    }
    void RegisterParams() override
    {
        Parametros().Add(Documento());
        Parametros().Add(Inscricao());
        Parametros().Add("DtInicio");
        Parametros().Add("DtFim");
        Parametros().Add("NumeroPagina", "1");
    }

protected:
    std::string MontarPedido(TmvlNFSeAbrasf& engine) override
    {
        // The document is required and must be 11 or 14 characters after trimming.
        const std::string documento(platform::Trim(Parametros().Value(Documento(), true)));
        if (documento.size() != 11 && documento.size() != 14) {
            throw EmvlNFSeCheckParams("Parâmetro CPFCNPJTomador inválido (deve ter 11 ou 14 caracteres).");
        }
        // The inscription is required only for issued notes; an empty one for received notes omits
        // its part.
        const std::string inscricao(platform::Trim(Parametros().Value(Inscricao(), m_emitidas)));
        const std::string inscricaoPart = inscricao.empty()
            ? std::string()
            : Fill(engine, "Inscricao.xml", {EscapeXml(providers::saopaulo::InscricaoOito(inscricao))});
        // The dates are required only for received notes; the page defaults to "1".
        const auto value = [&](const char* name) { return EscapeXml(Parametros().Value(name, !m_emitidas)); };
        return Fill(engine, "PedidoConsultaNFePeriodo.xml",
                    {Remetente(engine), DocumentPart(engine, documento, "CPFCNPJTomador"), inscricaoPart,
                     value("DtInicio"), value("DtFim"), EscapeXml(Parametros().Value("NumeroPagina", true, "1")), ""});
    }

private:
    const char* Documento() const { return m_emitidas ? "CNPJNotavia" : "CPFCNPJTomador"; }
    const char* Inscricao() const { return m_emitidas ? "InscricaoPrestador" : "InscricaoTomador"; }
    bool m_emitidas;
};

class TmvlConsultaLoteSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    explicit TmvlConsultaLoteSaoPaulo(bool blumenau)
        : TmvlBaseSaoPauloItem(kConsultaLote, blumenau)
    { }
    const char* ClassName() const override { return "TmvlConsultaLoteSaoPaulo"; }
    void RegisterParams() override { Parametros().Add("NumeroLote"); }

protected:
    std::string MontarPedido(TmvlNFSeAbrasf& engine) override
    {
        // The lot number is required and escaped into the template.
        return Fill(engine, "PedidoConsultaLote.xml",
                    {Remetente(engine), EscapeXml(Parametros().Value("NumeroLote", true)), ""});
    }
};

class TmvlConsultaInformacoesLoteSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    explicit TmvlConsultaInformacoesLoteSaoPaulo(bool blumenau)
        : TmvlBaseSaoPauloItem(kInformacoesLote, blumenau)
    { }
    const char* ClassName() const override { return "TmvlConsultaInformacoesLoteSaoPaulo"; }
    void RegisterParams() override { Parametros().Add("NumeroLote"); }

protected:
    std::string MontarPedido(TmvlNFSeAbrasf& engine) override
    {
        // The lot number is optional; without it the request carries no NumeroLote part.
        const std::string lote(platform::Trim(Parametros().Value("NumeroLote")));
        const std::string lotePart = lote.empty() ? std::string() : Fill(engine, "NumeroLote.xml", {EscapeXml(lote)});
        return Fill(engine, "PedidoInformacoesLote.xml",
                    {Remetente(engine), lotePart,
                     EscapeXml(providers::saopaulo::InscricaoOito(engine.InscricaoMunicipal())), ""});
    }
};

class TmvlCancelamentoNFeSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    explicit TmvlCancelamentoNFeSaoPaulo(bool blumenau)
        : TmvlBaseSaoPauloItem(kCancelamento, blumenau)
    { }
    const char* ClassName() const override { return "TmvlCancelamentoNFeSaoPaulo"; }
    void RegisterParams() override { Parametros().Add("NumeroNFe"); }
    // A cancel returns no send identifier.
    std::string ObterIdentificadorEnvio(std::string_view) const override { return {}; }

protected:
    std::string MontarPedido(TmvlNFSeAbrasf& engine) override
    {
        // The note number is required and trimmed; the engine's inscription is padded to eight
        // before it is signed and written.
        const std::string numero(platform::Trim(Parametros().Value("NumeroNFe", true)));
        const std::string inscricao = providers::saopaulo::InscricaoOito(engine.InscricaoMunicipal());
        // The signature comes from the registered GerarAssinaturaAdicionalCancelamento, and is
        // placed inside the note key, which the whole request signature then covers.
        const std::string assinatura = RunOperation(engine, "GerarAssinaturaAdicionalCancelamento",
                                                    {{"InscricaoPrestador", inscricao}, {"NumeroNFe", numero}});
        const std::string assinaturaPart = Fill(engine, "AssinaturaCancelamento.xml", {assinatura});
        const std::string chave =
            Fill(engine, "DetalheChaveNFe.xml", {EscapeXml(inscricao), EscapeXml(numero), assinaturaPart});
        return Fill(engine, "PedidoCancelamentoNFe.xml", {Remetente(engine), chave, ""});
    }
};

class TmvlConsultaCNPJSaoPaulo : public TmvlBaseSaoPauloItem
{
public:
    explicit TmvlConsultaCNPJSaoPaulo(bool blumenau)
        : TmvlBaseSaoPauloItem(kConsultaCnpj, blumenau)
    { }
    const char* ClassName() const override { return "TmvlConsultaCNPJSaoPaulo"; }
    void RegisterParams() override { Parametros().Add("CNPJContribuinte"); }

protected:
    std::string MontarPedido(TmvlNFSeAbrasf& engine) override
    {
        // Only digits are kept, so DocumentPart accepts 11 digits as a CPF and 14 as a CNPJ.
        const std::string contribuinte = platform::DigitsOnly(Parametros().Value("CNPJContribuinte", true));
        return Fill(engine, "PedidoConsultaCNPJ.xml",
                    {Remetente(engine), DocumentPart(engine, contribuinte, "CNPJContribuinte"), ""});
    }
};

// The lot's register: each RPS as sent; a consult's: each note with the RPS its pointer file
// leads to.
class TmvlGerarRegisterXmlNFSeSaoPaulo : public providers::own::RegisterItem
{
public:
    // The four fields identify an RPS, in the order PointerNames reads them.
    TmvlGerarRegisterXmlNFSeSaoPaulo()
        : RegisterItem("TmvlGerarRegisterXmlNFSeSaoPaulo", kRpsXPath, R"(//*[local-name()="NFe"])",
                       {"InscricaoPrestador", "NumeroRPS", "SerieRPS", "TipoRPS"})
    { }

protected:
    std::vector<std::string> PointerNames(TmvlNFSeAbrasf&, const std::vector<std::string>& key) const override
    {
        // The inscription is padded as RpsHead writes it, so a key read unpadded names the same
        // pointer file as the one written from the sent lot.
        return {engine::PointerFileName(providers::saopaulo::InscricaoOito(key[0]), key[1], key[2], key[3])};
    }
    std::string RpsOfLog(const std::string& log, const std::vector<std::string>& key) const override
    {
        // Matches the RPS whose ChaveRPS holds both the padded inscription and the number; the
        // series is not part of the match. XPathLiteral quotes each value.
        const std::string xpath = platform::Format(
            R"(//*[local-name()="RPS"]/*[local-name()="ChaveRPS"]/*[local-name()="InscricaoPrestador" and text()=%s]/../*[local-name()="NumeroRPS" and text()=%s]/../..)",
            engine::XPathLiteral(providers::saopaulo::InscricaoOito(key[0])), engine::XPathLiteral(key[1]));
        return providers::RpsInLog(log, xpath);
    }
};

// ---- the proxy operations

class TmvlAssinar_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    TmvlAssinar_ProxyNFSeSaoPaulo()
        : ProxyItem("TmvlAssinar_ProxyNFSeSaoPaulo", {"XML"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The proxy signs the lot through the registered AssinarXML, passing the root element's
        // name.
        SetResponse(RunOperation(
            engine, "AssinarXML",
            {{"XML", CompactXml(Parametros().Value("XML", true))}, {"ElementoXML", "PedidoEnvioLoteRPS"}}));
    }
};

class TmvlEnviar_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    explicit TmvlEnviar_ProxyNFSeSaoPaulo(bool blumenau)
        : ProxyItem("TmvlEnviar_ProxyNFSeSaoPaulo", {"XML"})
        , m_blumenau(blumenau)
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The send goes through the registered EnvioLoteRPS; its log is read from that item when
        // it is a SOAP item, else stays empty.
        const std::string answer = RunOperation(engine, "EnvioLoteRPS", {{"XML", Parametros().Value("XML", true)}});
        const auto* item = dynamic_cast<const TmvlSOAPItem*>(&engine.ObterComando("EnvioLoteRPS"));
        const std::string log = item ? item->LogResposta() : std::string();
        const std::string lote(platform::Trim(NodeText(CleanAnswer(answer), providers::own::kLoteAceito)));
        // The test service of São Paulo issues nothing and numbers its lots "0"; the program
        // takes that as the send's success in homologation, never in production.
        const bool teste = !m_blumenau && engine.Ambiente() == TAmbienteKind::akHomologacao;
        // An empty lot number fails. "0" fails in production and in Blumenau, but passes in São
        // Paulo's homologation; any other number is returned as the protocol.
        SetResponse(!lote.empty() && (lote != "0" || teste) ? lote : FailedSend(log));
    }

private:
    bool m_blumenau;
};

class TmvlEnviarSincrono_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    TmvlEnviarSincrono_ProxyNFSeSaoPaulo()
        : ProxyItem("TmvlEnviarSincrono_ProxyNFSeSaoPaulo", {"XML"})
    { }
    void Executar(TmvlNFSeAbrasf&) override
    {
        // The model has no synchronous send, so this operation throws on every call.
        throw EmvlNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
    }
};

class TmvlConsultarLote_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    TmvlConsultarLote_ProxyNFSeSaoPaulo()
        : ProxyItem("TmvlConsultarLote_ProxyNFSeSaoPaulo", {"Protocolo"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The proxy's Protocolo is the city's lot number.
        const std::string answer =
            RunOperation(engine, "ConsultaLote", {{"NumeroLote", Parametros().Value("Protocolo", true)}});
        // The first XPath picks the numbers of notes with status "C", the second every note of the
        // answer; LotConsultAnswer builds the response from them.
        SetResponse(providers::own::LotConsultAnswer(
            Parametros(), answer,
            R"(//*[local-name()="NFe"]//*[local-name()="StatusNFe" and text()="C"]/../*[local-name()="ChaveNFe"]/*[local-name()="NumeroNFe"])",
            R"(//*[local-name()="NFe"])"));
    }
};

class TmvlConsultarNota_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    TmvlConsultarNota_ProxyNFSeSaoPaulo()
        : ProxyItem("TmvlConsultarNota_ProxyNFSeSaoPaulo", {"NumeroNota"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The RPS number and series are passed empty so ConsultaNFe builds only the note key and
        // never meets the three-key refusal.
        SetResponse(
            RunOperation(engine, "ConsultaNFe",
                         {{"NumeroNFe", Parametros().Value("NumeroNota", true)}, {"NumeroRPS", ""}, {"SerieRPS", ""}}));
    }
};

class TmvlConsultarNFSePorRPS_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    TmvlConsultarNFSePorRPS_ProxyNFSeSaoPaulo()
        : ProxyItem("TmvlConsultarNFSePorRPS_ProxyNFSeSaoPaulo", {"NumeroRPS", "SerieRPS", "TipoRPS"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // Only the RPS number and series are forwarded; ConsultaNFe has no parameter for TipoRPS.
        SetResponse(RunOperation(engine, "ConsultaNFe",
                                 {{"NumeroNFe", ""},
                                  {"NumeroRPS", Parametros().Value("NumeroRPS", true)},
                                  {"SerieRPS", Parametros().Value("SerieRPS", true)}}));
    }
};

class TmvlCancelarNota_ProxyNFSeSaoPaulo : public providers::own::ProxyItem
{
public:
    TmvlCancelarNota_ProxyNFSeSaoPaulo()
        : ProxyItem("TmvlCancelarNota_ProxyNFSeSaoPaulo", {"ChaveNota"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The note number is taken from the proxy's key by CancelKeyNumber.
        const std::string answer =
            RunOperation(engine, "CancelamentoNFe", {{"NumeroNFe", providers::own::CancelKeyNumber(Parametros())}});
        // Without a header the city's answer is returned as it came.
        if (!WantsHeader(Parametros())) {
            SetResponse(answer);
            return;
        }
        const std::string xml = RootOuterXml(CleanAnswer(answer));
        // Counted as cancelled only when the return holds a single child, its Cabecalho, with
        // Sucesso "true"; a success that also carries alerts does not count.
        const bool cancelada = NodeExists(
            xml,
            R"(//*[local-name()="RetornoCancelamentoNFe" and count((//*[local-name()="RetornoCancelamentoNFe"]/child::*))=1]/*[local-name()="Cabecalho"]/*[local-name()="Sucesso" and text()="true"])");
        // %s is filled twice: with Codigo to test for any alert or error, and with Descricao for
        // the text returned as the observation.
        const char* refused =
            R"(//*[local-name()="RetornoCancelamentoNFe"]/*[local-name()="Cabecalho"]/*[local-name()="Sucesso"]/../..//*[local-name()="Alerta" or local-name()="Erro"]//*[local-name()="%s"])";
        const bool erro = NodeExists(xml, platform::Format(refused, "Codigo"));
        const std::string obs = erro ? NodeText(xml, platform::Format(refused, "Descricao")) : std::string();
        SetResponse(providers::CancelResult(cancelada, erro, obs, xml));
    }
};

void RegisterModel(TmvlCollection& collection, bool blumenau)
{
    // Both the signer's option and each SOAP item follow the same flag.
    const int secondOption = blumenau ? kSecondOptionBlumenau : kSecondOptionSaoPaulo;
    // The operation names are those the engine and the proxy items call by name; AssinarXML and
    // the cancel rely on the two signature names.
    collection.Registrar(std::make_unique<TmvlGerarXMLPorTX2SaoPaulo>(), "GerarXMLPorTX2");
    collection.Registrar(std::make_unique<TmvlGerarAssinaturaAdicionalSaoPaulo>(), "GerarAssinaturaAdicional");
    collection.Registrar(std::make_unique<TmvlGerarAssinaturaAdicionalCancelamentoSaoPaulo>(),
                         "GerarAssinaturaAdicionalCancelamento");
    collection.Registrar(std::make_unique<TmvlCorrigeXmlAbrasf>(), "CorrigirXml");
    collection.Registrar(std::make_unique<TmvlAssinarXMLSaoPaulo>(secondOption), "AssinarXML");
    collection.Registrar(std::make_unique<TmvlEnvioLoteRPSSaoPaulo>(blumenau), "EnvioLoteRPS");
    collection.Registrar(std::make_unique<TmvlEnvioLoteRPSSaoPaulo>(blumenau, true), "TesteEnvioLoteRPS");
    collection.Registrar(std::make_unique<TmvlConsultaNFeSaoPaulo>(blumenau), "ConsultaNFe");
    collection.Registrar(std::make_unique<TmvlConsultaNFeRecebidasSaoPaulo>(blumenau), "ConsultaNFeRecebidas");
    collection.Registrar(std::make_unique<TmvlConsultaNFeRecebidasSaoPaulo>(blumenau, true), "ConsultaNFeEmitidas");
    collection.Registrar(std::make_unique<TmvlConsultaLoteSaoPaulo>(blumenau), "ConsultaLote");
    collection.Registrar(std::make_unique<TmvlConsultaInformacoesLoteSaoPaulo>(blumenau), "ConsultaInformacoesLote");
    collection.Registrar(std::make_unique<TmvlCancelamentoNFeSaoPaulo>(blumenau), "CancelamentoNFe");
    collection.Registrar(std::make_unique<TmvlConsultaCNPJSaoPaulo>(blumenau), "ConsultaCNPJ");
    // The register keeps São Paulo's row name for both cities, but takes the line break from the
    // row of the city being registered.
    providers::own::RegisterReadingOperations(
        collection, std::make_unique<TmvlGerarRegisterXmlNFSeSaoPaulo>(),
        providers::RowOf<TmvlSaoPauloCollection>().Name,
        (blumenau ? providers::RowOf<TmvlBlumenauCollection>() : providers::RowOf<TmvlSaoPauloCollection>()).LineBreak);
    // The proxy's TX2 operation is a second instance of the same item.
    collection.Registrar(std::make_unique<TmvlGerarXMLPorTX2SaoPaulo>(), "GerarXMLPorTX2_ViaProxy");
    collection.Registrar(std::make_unique<TmvlAssinar_ProxyNFSeSaoPaulo>(), "AssinarXML_ViaProxy");
    collection.Registrar(std::make_unique<TmvlEnviar_ProxyNFSeSaoPaulo>(blumenau), "Enviar_ViaProxy");
    collection.Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeSaoPaulo>(), "EnviarSincrono_ViaProxy");
    collection.Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeSaoPaulo>(), "ConsultarLote_ViaProxy");
    collection.Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeSaoPaulo>(), "ConsultarNota_ViaProxy");
    collection.Registrar(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeSaoPaulo>(), "ConsultarNFSePorRPS_ViaProxy");
    collection.Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeSaoPaulo>(), "CancelarNota_ViaProxy");
}

} // namespace

void TmvlSaoPauloCollection::RegistrarItens()
{
    // The flag comes from the collection, so a Blumenau collection reaching here registers the
    // Blumenau variants.
    RegisterModel(*this, Blumenau());
}

void TmvlBlumenauCollection::RegistrarItens()
{
    TmvlSaoPauloCollection::RegistrarItens();
    // Blumenau keeps every São Paulo operation and adds a print link; the path's three %s take the
    // inscription, the note number and the verification code, in that order.
    Registrar(std::make_unique<TmvlGerarLinkNfse>("/contribuinte/notaprint.aspx?inscricao=%s&nf=%s&verificacao=%s"),
              "GerarLinkImpressaoNfse");
}

namespace providers::saopaulo {

std::string InscricaoOito(std::string_view inscricao)
{
    // Only digits count; fewer than eight are padded with zeros by PadText, so "1.234-5" gives
    // eight characters from "12345", while nine or more digits are kept whole.
    const std::string digits = platform::DigitsOnly(inscricao);
    return digits.size() >= 8 ? digits : PadText(digits, 8, "0", true);
}

std::string RpsSignatureText(const RpsSignatureFields& fields)
{
    // The tax code, the status and the retention flag are checked before any padding, so the first
    // invalid one is the one named.
    const std::string tributacao(platform::Trim(fields.TributacaoRPS));
    // The published layout adds I (exempt) and J (suspended by a court) to the older list.
    if (!InList(tributacao, {"T", "F", "A", "B", "M", "N", "X", "V", "P", "C", "I", "J"})) {
        Invalid("TributacaoRPS");
    }
    const std::string status(platform::Trim(fields.StatusRPS));
    if (!InList(status, {"N", "C", "E"})) {
        Invalid("StatusRPS");
    }
    // Compared lowercased, so "TRUE" and "False" are accepted.
    const std::string retido = platform::LowerAscii(platform::Trim(fields.ISSRetido));
    if (retido != "true" && retido != "false") {
        Invalid("ISSRetido");
    }
    const std::string tomador = KeepChars(fields.CPFCNPJTomador, "0123456789");
    std::string indicador;
    // An empty taker gives indicator "3" and fourteen zeros. A value of punctuation alone, such as
    // "-", is not empty yet leaves no digits, and is refused.
    if (platform::Trim(fields.CPFCNPJTomador).empty()) {
        indicador = "3";
    } else if (tomador.size() == 11) {
        indicador = "1";
    } else if (tomador.size() == 14) {
        indicador = "2";
    } else {
        Invalid("CPFCNPJTomador");
    }
    // Fixed widths: 8, 5, 12, 8, then one character each for tax, status and retention, 15, 15, 5,
    // one for the indicator and 14, a total of 86 characters. The series is padded with spaces,
    // every number with zeros.
    return Padded(platform::DigitsOnly(fields.InscricaoPrestador), 8, '0', true, "InscricaoPrestador") +
        Padded(platform::Trim(fields.SerieRPS), 5, ' ', false, "SerieRPS") +
        Padded(platform::Trim(fields.NumeroRPS), 12, '0', true, "NumeroRPS") + DateText(fields.DataEmissao) +
        tributacao + status + (retido == "true" ? "S" : "N") +
        Padded(Cents(fields.ValorServicos), 15, '0', true, "ValorServicos") +
        Padded(Cents(fields.ValorDeducoes), 15, '0', true, "ValorDeducoes") +
        Padded(KeepChars(fields.CodigoServico, "0123456789"), 5, '0', true, "CodigoServico") + indicador +
        PadText(tomador, 14, "0", true);
}

std::string CancelSignatureText(std::string_view inscricaoPrestador, std::string_view numeroNFe)
{
    // Eight characters of inscription and twelve of note number, twenty in all; either too long
    // throws.
    return Padded(platform::DigitsOnly(inscricaoPrestador), 8, '0', true, "InscricaoPrestador") +
        Padded(platform::Trim(numeroNFe), 12, '0', true, "NumeroNFe");
}

} // namespace providers::saopaulo

void TmvlGerarLinkNfse::Executar(TmvlNFSeAbrasf& engine)
{
    // Every "&" is escaped before parsing, so a raw ampersand in the extracted XML does not stop
    // the load.
    const std::string xml = platform::ReplaceAll(ExtractEmbeddedXml(Parametros().Value("XML", true)), "&", "&amp;");
    TmvlXPath doc;
    if (!doc.TryLoadXML(xml) || !doc.SelectNodes(R"(//*[local-name()="NFe"])")) {
        throw EmvlNFSeImpressaoException("Não foi possível encontrar NFS-e no XML");
    }
    // The site is read under the engine's city name from the servers file, trimmed, and is empty
    // when absent.
    const std::string site(platform::Trim(engine.ArquivoServidoresIni().ReadString(engine.Cidade(), "Site", "")));
    const std::vector<engine::XmlNode> notes = doc.CurrentNodeList();
    std::string links;
    for (const engine::XmlNode& note : notes) {
        // Each of the three values is read inside the note's ChaveNFe; a missing one stops the
        // whole operation with its own message.
        const auto text = [&](const char* name, const char* message) {
            if (!doc.SelectNode(platform::Format(R"(.//*[local-name()="ChaveNFe"]//*[local-name()="%s"])", name),
                                note)) {
                throw EmvlNFSeException(message);
            }
            return std::string(platform::Trim(doc.CurrentNode().Text()));
        };
        const std::string inscricao = text("InscricaoPrestador", "Erro ao obter a Inscrição Municipal do Prestador");
        const std::string numero = text("NumeroNFe", "Erro ao obter o Número da Nota");
        const std::string codigo = text("CodigoVerificacao", "Erro ao obter o Código de Verificacão");
        // One link per note, joined by CRLF; each is trimmed, so with no site configured only the
        // path remains.
        links += (links.empty() ? "" : "\r\n") +
            std::string(platform::Trim(site + platform::Format(m_path.c_str(), inscricao, numero, codigo)));
    }
    SetResponse(links);
}
