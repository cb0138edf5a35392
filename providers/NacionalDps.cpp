/*
 * Builds the national service's XML from TX2 text: the DPS that asks for a note, the event that
 * cancels one, their ids and their signatures. ParseTx2 splits the text into a header record and
 * one record per RPS. BuildDps takes the header, one RPS and the city's settings, checks each
 * field and writes the DPS through Writer in one pass, the elements in the order of the calls;
 * SignDps then signs its infDPS. Each refusal throws EmvlNFSeCheckParams with a Portuguese
 * message, so building stops at the first bad field.
 */
#include "providers/NacionalDps.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>

namespace providers::nacional {
namespace {

[[noreturn]] void Fail(const std::string& message)
{
    throw EmvlNFSeCheckParams(message);
}

size_t Characters(std::string_view utf8)
{
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "ação" is 6 bytes but 4
    // characters, which is what the 15-to-255 limits on reasons count.
    return static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string PadLeft(std::string_view text, size_t width)
{
    // Longer text is kept whole, not cut: PadLeft("123", 5) is "00123", PadLeft("123456", 5) stays
    // "123456".
    return text.size() >= width ? std::string(text) : std::string(width - text.size(), '0') + std::string(text);
}

std::string WithoutLeadingZeros(std::string_view digits)
{
    const size_t first = digits.find_first_not_of('0');
    // All zeros, or empty, give an empty string, which DpsId refuses as a number.
    return first == std::string_view::npos ? std::string() : std::string(digits.substr(first));
}

// "1000.5", "1000,50" or "0" as the layout's decimal with two places; empty stays empty.
std::optional<double> Amount(std::string_view text, std::string_view field)
{
    // Empty means the field was not given, so callers can tell an absent value from zero.
    if (text.empty()) {
        return std::nullopt;
    }
    std::string normal(text);
    // Both decimal marks are accepted: "1000,50" becomes "1000.50" and parses to 1000.5.
    for (char& c : normal) {
        if (c == ',') {
            c = '.';
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // The whole text must parse, so "10 reais" fails, and so does "1.000,50", which becomes
    // "1.000.50" and stops at the second dot; negatives fail too.
    if (error != std::errc() || end != normal.data() + normal.size() || value < 0) {
        Fail(platform::Format("Valor inválido em %s: \"%s\".", field, text));
    }
    return value;
}

std::string Decimal2(double value)
{
    char buffer[40];
    // Rounded to cents before printing: 1000.5 gives "1000.50".
    std::snprintf(buffer, sizeof buffer, "%.2f", std::round(value * 100) / 100);
    return std::string(buffer) == "0.00" ? "0.00" : buffer;
}

bool Positive(const std::optional<double>& value)
{
    // Compared in cents, so 0.004 counts as zero, and an absent value is never positive.
    return value && std::round(*value * 100) > 0;
}

// Writes elements in order; empty optional values are left out.
class Writer
{
public:
    // The attribute text is appended as given, leading space included; only element values pass
    // through EscapeXml.
    void Open(std::string_view name, std::string_view attributes = {})
    {
        m_xml += "<" + std::string(name) + std::string(attributes) + ">";
    }
    void Close(std::string_view name) { m_xml += "</" + std::string(name) + ">"; }
    void Element(std::string_view name, std::string_view value)
    {
        m_xml += "<" + std::string(name) + ">" + EscapeXml(value) + "</" + std::string(name) + ">";
    }
    void Optional(std::string_view name, std::string_view value)
    {
        if (!value.empty()) {
            Element(name, value);
        }
    }
    const std::string& Text() const { return m_xml; }

private:
    std::string m_xml;
};

// Digits and the letters the 2026 CNPJ may carry, without the punctuation of its mask.
std::string Registration(std::string_view cpfCnpj)
{
    // Keeps letters and digits, upper-cased, and drops the rest, so an 18-character masked CNPJ
    // becomes its 14 characters.
    std::string clean;
    for (const char c : cpfCnpj) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            clean += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return clean;
}

// CPF or CNPJ by length; the 2026 CNPJ may carry letters in its first twelve places.
void WriteDocument(Writer& out, std::string_view cpfCnpj, std::string_view who)
{
    const std::string clean = Registration(cpfCnpj);
    // Only eleven digits make a CPF; any fourteen letters or digits make a CNPJ; any other length
    // is refused with the role named in `who`.
    if (clean.size() == 11 && platform::AllDigits(clean)) {
        out.Element("CPF", clean);
    } else if (clean.size() == 14) {
        out.Element("CNPJ", clean);
    } else {
        Fail(platform::Format("CPF/CNPJ do %s inválido: \"%s\".", who, cpfCnpj));
    }
}

std::string Phone(const Tx2Record& rps, std::string_view dddKey, std::string_view phoneKey)
{
    // DDD and number are joined and kept only with 6 to 20 digits; outside that range the phone is
    // left out and the RPS is not refused.
    const std::string phone = platform::DigitsOnly(rps.Get(dddKey) + rps.Get(phoneKey));
    return phone.size() >= 6 && phone.size() <= 20 ? phone : std::string();
}

// "2026-12-10" or "2026-12-10T10:00:00" (seconds optional) as the layout's local time.
std::string DateTime(std::string_view text, std::string_view zone)
{
    // Only the first ten characters are checked as a date, and only for the two dashes.
    const std::string date(text.substr(0, std::min<size_t>(10, text.size())));
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
        Fail(platform::Format("Data de emissão inválida: \"%s\".", text));
    }
    // The time starts after the date's separator: "2026-12-10T10:00" gives "10:00", which becomes
    // "10:00:00"; a bare date becomes midnight. The zone from the settings is appended as given.
    std::string time = text.size() > 11 ? std::string(text.substr(11, 8)) : std::string("00:00:00");
    if (time.size() == 5) {
        time += ":00";
    }
    return date + "T" + time + std::string(zone);
}

std::string ServiceCode(const Tx2Record& rps, const DpsSettings& settings)
{
    // A code set for the city overrides the RPS's item, and it must be six digits.
    if (!settings.CodigoTributacaoNacional.empty()) {
        if (settings.CodigoTributacaoNacional.size() != 6 || !platform::AllDigits(settings.CodigoTributacaoNacional)) {
            Fail(platform::Format("CodigoTributacaoNacional deve ter seis dígitos: \"%s\".",
                                  settings.CodigoTributacaoNacional));
        }
        return settings.CodigoTributacaoNacional;
    }
    // "1.07", "01.07", "107" or "0107": item and subitem of the service list, two digits each.
    const std::string item = rps.Get("CodigoItemListaServico");
    std::string code;
    if (const size_t dot = item.find('.'); dot != std::string::npos) {
        // Each side of the dot pads to two digits: "1.07" gives "01" + "07" = "0107"; without a
        // dot, "107" pads to "0107".
        code = PadLeft(platform::DigitsOnly(item.substr(0, dot)), 2) +
            PadLeft(platform::DigitsOnly(item.substr(dot + 1)), 2);
    } else {
        code = PadLeft(platform::DigitsOnly(item), 4);
    }
    // A part of more than two digits leaves the code longer than four and is refused here, as is
    // "0000".
    if (code.size() != 4 || !platform::AllDigits(code) || code == "0000") {
        Fail(platform::Format("Item da lista de serviços inválido para o código de tributação nacional: \"%s\". "
                              "Informe CodigoTributacaoNacional na seção da cidade em nfseLocais.ini.",
                              item));
    }
    if (settings.DesdobroNacional.size() != 2 || !platform::AllDigits(settings.DesdobroNacional)) {
        Fail(platform::Format("DesdobroNacional deve ter dois dígitos: \"%s\".", settings.DesdobroNacional));
    }
    // The four digits of the item plus the two of DesdobroNacional: "0107" and "01" give "010701".
    return code + settings.DesdobroNacional;
}

std::string Series(const Tx2Record& rps, const DpsSettings& settings)
{
    // The city's SerieDPS, when set, takes the place of the RPS's series.
    const std::string series = settings.Serie.empty() ? rps.Get("SerieRps") : settings.Serie;
    // Non-digits, more than five digits, and a five-digit series that starts with 9 are all
    // refused.
    if (!platform::AllDigits(series) || series.size() > 5 || (series.size() == 5 && series[0] == '9')) {
        Fail(platform::Format("A série da DPS deve ter de um a cinco dígitos (série do RPS: \"%s\"). "
                              "Informe SerieDPS na seção da cidade em nfseLocais.ini.",
                              rps.Get("SerieRps")));
    }
    return series;
}

// 1 not an option, 3 ME/EPP; the MEI (2) is told by the regime.
std::string SimplesNacional(const Tx2Record& rps)
{
    // Not an option gives 1; an option with special regime 5 gives 2; any other option gives 3.
    if (rps.Get("OptanteSimplesNacional") != "1") {
        return "1";
    }
    return rps.Get("RegimeEspecialTributacao") == "5" ? "2" : "3";
}

// The TX2 keeps the regimes of the municipal model; the national list numbers them apart.
std::string SpecialRegime(const Tx2Record& rps)
{
    // Any regime outside 1 to 4, an empty one included, maps to 0.
    const std::string regime = rps.Get("RegimeEspecialTributacao");
    if (regime == "1") {
        return "3"; // municipal microenterprise
    }
    if (regime == "2") {
        return "2"; // estimate
    }
    if (regime == "3") {
        return "6"; // society of professionals
    }
    if (regime == "4") {
        return "1"; // cooperative act
    }
    return "0";
}

// Whether the taker lives abroad: a foreign country named, or a foreign city.
bool ForeignTaker(const Tx2Record& rps)
{
    // Brazil is recognised as "BR", "1058" or "BRASIL" after upper-casing; any other country
    // named, or any foreign city, makes the taker foreign.
    const std::string country = platform::UpperAscii(rps.Get("PaisTomador"));
    return (!country.empty() && country != "BR" && country != "1058" && country != "BRASIL") ||
        !rps.Get("CidadeEstrangeiraTomador").empty();
}

void WriteTaker(Writer& out, const Tx2Record& rps)
{
    // CpfCnpjTomador takes precedence; CpfTomador is read only when it is empty.
    const std::string document = rps.Get("CpfCnpjTomador").empty() ? rps.Get("CpfTomador") : rps.Get("CpfCnpjTomador");
    const bool foreign = ForeignTaker(rps);
    if (document.empty() && !foreign) {
        return; // a consumer not identified
    }
    out.Open("toma");
    if (foreign) {
        // A foreign taker without a document is written with cNaoNIF 0 in place of the NIF.
        if (document.empty()) {
            out.Element("cNaoNIF", "0");
        } else {
            out.Element("NIF", document);
        }
    } else {
        WriteDocument(out, document, "tomador");
    }
    const std::string name = rps.Get("RazaoSocialTomador");
    // Once any taker is written its name is required; this check runs after the document's, so a
    // bad document is reported first.
    if (name.empty()) {
        Fail(platform::Format("Razão social do tomador não informada no RPS %s.", rps.Get("NumeroRps")));
    }
    if (!foreign) {
        out.Optional("IM", rps.Get("InscricaoMunicipalTomador"));
    }
    out.Element("xNome", name);
    const std::string street = rps.Get("EnderecoTomador");
    // The address group is written only when the street is given; its other fields take
    // placeholders such as "-" and "S/N" when empty.
    if (!street.empty()) {
        out.Open("end");
        if (foreign) {
            const std::string country = platform::UpperAscii(rps.Get("PaisTomador"));
            // A foreign address needs the country as two letters, so numeric country codes are
            // refused here.
            if (country.size() != 2 || !std::isalpha(static_cast<unsigned char>(country[0])) ||
                !std::isalpha(static_cast<unsigned char>(country[1]))) {
                Fail(platform::Format("País do tomador estrangeiro deve ser o código ISO de duas letras: \"%s\".",
                                      rps.Get("PaisTomador")));
            }
            out.Open("endExt");
            out.Element("cPais", country);
            // An empty postal code is written as "0".
            out.Element("cEndPost", rps.Get("CepTomador").empty() ? "0" : rps.Get("CepTomador"));
            const std::string city = rps.Get("CidadeEstrangeiraTomador").empty() ? rps.Get("DescricaoCidadeTomador")
                                                                                 : rps.Get("CidadeEstrangeiraTomador");
            out.Element("xCidade", city.empty() ? "-" : city);
            out.Element("xEstProvReg", rps.Get("UfTomador").empty() ? "-" : rps.Get("UfTomador"));
            out.Close("endExt");
        } else {
            out.Open("endNac");
            out.Element("cMun", rps.Get("CodigoCidadeTomador"));
            // Only the digits of the CEP are kept; the city code goes as the RPS gives it.
            out.Element("CEP", platform::DigitsOnly(rps.Get("CepTomador")));
            out.Close("endNac");
        }
        out.Element("xLgr", street);
        out.Element("nro", rps.Get("NumeroTomador").empty() ? "S/N" : rps.Get("NumeroTomador"));
        out.Optional("xCpl", rps.Get("ComplementoTomador"));
        out.Element("xBairro", rps.Get("BairroTomador").empty() ? "-" : rps.Get("BairroTomador"));
        out.Close("end");
    }
    out.Optional("fone", Phone(rps, "DDDTomador", "TelefoneTomador"));
    out.Optional("email", rps.Get("EmailTomador"));
    out.Close("toma");
}

void WriteIntermediary(Writer& out, const Tx2Record& rps)
{
    // No intermediary document means no interm group; with one, the name is required.
    const std::string document = rps.Get("CpfCnpjIntermediario");
    if (document.empty()) {
        return;
    }
    const std::string name = rps.Get("RazaoSocialIntermediario");
    if (name.empty()) {
        Fail(platform::Format("Razão social do intermediário não informada no RPS %s.", rps.Get("NumeroRps")));
    }
    out.Open("interm");
    WriteDocument(out, document, "intermediário");
    out.Optional("IM", rps.Get("InscricaoMunicipalIntermediario"));
    out.Element("xNome", name);
    out.Close("interm");
}

// The municipal model's ISS demand as the national taxation of the operation.
std::string IssTaxation(const Tx2Record& rps)
{
    // Any other demand, an empty one included, is written as taxable (1).
    const std::string demand = rps.Get("ExigibilidadeISS");
    if (demand == "2") {
        return "4"; // not levied
    }
    if (demand == "4") {
        return "3"; // export
    }
    if (demand == "5") {
        return "2"; // immunity
    }
    return "1";
}

// The approximate total of taxes: an ME/EPP of the Simples Nacional must give its rate (the
// service refuses the "not informed" indicator from them, E0712); the others may leave it untold.
void WriteTotalTaxes(Writer& out, const Tx2Record& rps, const DpsSettings& settings)
{
    out.Open("totTrib");
    // Only the ME/EPP case (3) needs the rate, and it must be below 100; every other case writes
    // indTotTrib 0.
    if (SimplesNacional(rps) == "3") {
        const std::optional<double> rate = Amount(settings.PercentualTributosSN, "PercentualTributosSN");
        if (!rate || *rate >= 100) {
            Fail("Empresa do Simples Nacional (ME/EPP): informe PercentualTributosSN, o percentual aproximado dos "
                 "tributos, na seção da cidade em nfseLocais.ini.");
        }
        out.Element("pTotTribSN", Decimal2(*rate));
    } else {
        out.Element("indTotTrib", "0");
    }
    out.Close("totTrib");
}

void WriteValues(Writer& out, const Tx2Record& rps, const DpsSettings& settings)
{
    // Every amount goes through Amount, so a malformed value in any of these fields refuses the
    // whole RPS, even one that is not written in the end.
    const auto amount = [&](std::string_view key) { return Amount(rps.Get(key), key); };
    const std::optional<double> services = amount("ValorServicos");
    if (!services) {
        Fail(platform::Format("Valor dos serviços não informado no RPS %s.", rps.Get("NumeroRps")));
    }
    out.Open("valores");
    out.Open("vServPrest");
    out.Element("vServ", Decimal2(*services));
    out.Close("vServPrest");
    const std::optional<double> unconditional = amount("DescontoIncondicionado");
    const std::optional<double> conditional = amount("DescontoCondicionado");
    // The discount group is written only when a discount is at least a cent, and within it only
    // the positive ones.
    if (Positive(unconditional) || Positive(conditional)) {
        out.Open("vDescCondIncond");
        out.Optional("vDescIncond", Positive(unconditional) ? Decimal2(*unconditional) : "");
        out.Optional("vDescCond", Positive(conditional) ? Decimal2(*conditional) : "");
        out.Close("vDescCondIncond");
    }
    out.Open("trib");
    out.Open("tribMun");
    const std::string taxation = IssTaxation(rps);
    out.Element("tribISSQN", taxation);
    // Immunity (2) also needs its type, written as 0.
    if (taxation == "2") {
        out.Element("tpImunidade", "0");
    }
    // Withheld ISS is written as 2 and not withheld as 1; the rate goes only with a withheld ISS
    // and only when positive.
    const bool withheld = rps.Get("IssRetido") == "1";
    out.Element("tpRetISSQN", withheld ? "2" : "1");
    if (withheld) {
        if (const std::optional<double> rate = amount("AliquotaISS"); Positive(rate)) {
            out.Element("pAliq", Decimal2(*rate));
        }
    }
    out.Close("tribMun");

    const std::optional<double> pis = amount("ValorPis");
    const std::optional<double> cofins = amount("ValorCofins");
    const std::optional<double> inss = amount("ValorInss");
    const std::optional<double> ir = amount("ValorIr");
    const std::optional<double> csll = amount("ValorCsll");
    // The federal group appears only when one of the five amounts is positive; PIS/COFINS get
    // their own subgroup only when one of those two is.
    if (Positive(pis) || Positive(cofins) || Positive(inss) || Positive(ir) || Positive(csll)) {
        out.Open("tribFed");
        if (Positive(pis) || Positive(cofins)) {
            // The TX2's federal amounts are the ones withheld from the net value.
            out.Open("piscofins");
            out.Element("CST", "01");
            const std::optional<double> base = amount("BaseCalculo");
            // The base falls back to the services value when BaseCalculo is absent.
            out.Element("vBCPisCofins", Decimal2(base ? *base : *services));
            if (const std::optional<double> rate = amount("AliquotaPIS"); Positive(rate)) {
                out.Element("pAliqPis", Decimal2(*rate));
            }
            if (const std::optional<double> rate = amount("AliquotaCOFINS"); Positive(rate)) {
                out.Element("pAliqCofins", Decimal2(*rate));
            }
            // Once the subgroup exists, a missing PIS or COFINS is written as 0.00.
            out.Element("vPis", Decimal2(pis.value_or(0)));
            out.Element("vCofins", Decimal2(cofins.value_or(0)));
            // The withholding type depends on the CSLL: 3 when it is positive, 4 otherwise.
            out.Element("tpRetPisCofins", Positive(csll) ? "3" : "4");
            out.Close("piscofins");
        }
        out.Optional("vRetCP", Positive(inss) ? Decimal2(*inss) : "");
        out.Optional("vRetIRRF", Positive(ir) ? Decimal2(*ir) : "");
        out.Optional("vRetCSLL", Positive(csll) ? Decimal2(*csll) : "");
        out.Close("tribFed");
    }
    // WriteTotalTaxes writes one of its two forms in every case, so each DPS closes trib with
    // totTrib.
    WriteTotalTaxes(out, rps, settings);
    out.Close("trib");
    out.Close("valores");
}

bool Digits(std::string_view text, size_t count)
{
    // Exactly `count` characters, all of them digits.
    return text.size() == count && platform::AllDigits(text);
}

// The recipient who is not the taker (indDest 1).
void WriteRecipient(Writer& out, const engine::IbsCbsDeclaration& d)
{
    // Any other IndDest, empty included, writes no dest group.
    if (d.IndDest != "1") {
        return;
    }
    if (d.DestCpfCnpj.empty() || d.DestRazaoSocial.empty()) {
        Fail("Com IndDest 1 (destinatário diferente do tomador), informe DestCpfCnpj e DestRazaoSocial no RPS.");
    }
    out.Open("dest");
    WriteDocument(out, d.DestCpfCnpj, "destinatário");
    out.Element("xNome", d.DestRazaoSocial);
    out.Optional("email", d.DestEmail);
    out.Close("dest");
}

// Layout 1.01's IBS/CBS group. The DPS declares the classification only; the service computes
// the amounts.
void WriteIbsCbs(Writer& out, const engine::IbsCbsDeclaration& d, const DpsSettings& settings)
{
    // Nothing is written for layout 1.00 or when the declaration holds nothing.
    if (d.Empty() || settings.Versao == "1.00") {
        return;
    }
    // CIndOp, CstIbsCbs and CClassTrib are required once the group is written; they come from the
    // RPS or the city's defaults through IbsCbsOf.
    if (!Digits(d.CIndOp, 6) || !Digits(d.CstIbsCbs, 3) || !Digits(d.CClassTrib, 6)) {
        Fail(platform::Format("Grupo IBS/CBS incompleto: informe no RPS CIndOp (seis dígitos: \"%s\"), CstIbsCbs "
                              "(três dígitos: \"%s\") e CClassTrib (seis dígitos: \"%s\"), ou os padrões "
                              "IbsCbsIndicadorOperacao, IbsCbsCst e IbsCbsClassificacao na seção da cidade em "
                              "nfseLocais.ini.",
                              d.CIndOp, d.CstIbsCbs, d.CClassTrib));
    }
    // An empty value passes; a set one must be a single character from `allowed`, so FinNFSe can
    // only be "0".
    const auto oneOf = [](std::string_view field, const std::string& value, std::string_view allowed) {
        if (!value.empty() && (value.size() != 1 || allowed.find(value[0]) == std::string_view::npos)) {
            Fail(platform::Format("Valor inválido em %s: \"%s\".", field, value));
        }
    };
    oneOf("FinNFSe", d.FinNFSe, "0");
    oneOf("IndFinal", d.IndFinal, "01");
    oneOf("TpOper", d.TpOper, "12345");
    oneOf("TpEnteGov", d.TpEnteGov, "1234");
    oneOf("IndDest", d.IndDest, "01");
    if (!d.CCredPres.empty() && !Digits(d.CCredPres, 2)) {
        Fail(platform::Format("Valor inválido em CCredPres (dois dígitos): \"%s\".", d.CCredPres));
    }
    out.Open("IBSCBS");
    // When no purpose is given, it is written as 0.
    out.Element("finNFSe", d.FinNFSe.empty() ? "0" : d.FinNFSe);
    out.Optional("indFinal", d.IndFinal);
    out.Element("cIndOp", d.CIndOp);
    out.Optional("tpOper", d.TpOper);
    out.Optional("tpEnteGov", d.TpEnteGov);
    // Unsaid, the taker is the one who receives the service.
    out.Element("indDest", d.IndDest.empty() ? "0" : d.IndDest);
    WriteRecipient(out, d);
    // Only the classification goes into this nested valores/trib; no amount is written here.
    out.Open("valores");
    out.Open("trib");
    out.Open("gIBSCBS");
    out.Element("CST", d.CstIbsCbs);
    out.Element("cClassTrib", d.CClassTrib);
    out.Optional("cCredPres", d.CCredPres);
    out.Close("gIBSCBS");
    out.Close("trib");
    out.Close("valores");
    out.Close("IBSCBS");
}

// The NBS code as the layout writes it: nine digits, the dots of its printed form dropped.
std::string NbsCode(const std::string& nbs)
{
    // An empty code gives an empty result, so the optional cNBS is left out.
    const std::string digits = platform::DigitsOnly(nbs);
    if (nbs.empty()) {
        return {};
    }
    // Only digits, dots and spaces may appear, and there must be nine digits: "1.1502.10.00" gives
    // "115021000".
    if (digits.size() != 9 || nbs.find_first_not_of("0123456789. ") != std::string::npos) {
        Fail(platform::Format("CodigoNBS deve ter nove dígitos: \"%s\".", nbs));
    }
    return digits;
}

} // namespace

engine::IbsCbsDeclaration IbsCbsOf(const Tx2Record& rps, const DpsSettings& settings)
{
    // An RPS field that is set wins over the city's default, even when later checks refuse it;
    // only an empty field falls back.
    const auto field = [&](std::string_view key, const std::string& fallback = {}) {
        const std::string value = rps.Get(key);
        return value.empty() ? fallback : value;
    };
    engine::IbsCbsDeclaration d;
    d.FinNFSe = field("FinNFSe");
    d.IndFinal = field("IndFinal", settings.IbsCbsConsumoFinal);
    d.CIndOp = field("CIndOp", settings.IbsCbsIndicadorOperacao);
    d.TpOper = field("TpOper");
    d.TpEnteGov = field("TpEnteGov");
    d.IndDest = field("IndDest");
    d.CstIbsCbs = field("CstIbsCbs", settings.IbsCbsCst);
    d.CClassTrib = field("CClassTrib", settings.IbsCbsClassificacao);
    d.CCredPres = field("CCredPres");
    d.CodigoNBS = field("CodigoNBS");
    d.DestCpfCnpj = field("DestCpfCnpj");
    d.DestRazaoSocial = field("DestRazaoSocial");
    d.DestEmail = field("DestEmail");
    // The consumption flag alone declares nothing: before the per-RPS fields it was written
    // only beside the codes, and a city that sets it alone must not start sending a group.
    engine::IbsCbsDeclaration withoutFlag = d;
    withoutFlag.IndFinal.clear();
    // A city with IbsCbsConsumoFinal set, and an RPS with no IBS/CBS field of its own, gets
    // IndFinal cleared; an RPS that sets IndFinal itself keeps it.
    if (withoutFlag.Empty() && rps.Get("IndFinal").empty()) {
        d.IndFinal.clear();
    }
    return d;
}

void Tx2Record::Set(std::string_view key, std::string_view value)
{
    // Keys are trimmed and lower-cased, so "ValorServicos" and " valorservicos " are one field; a
    // repeated key keeps its last value.
    m_values[platform::LowerAscii(platform::Trim(key))] = std::string(value);
}

std::string Tx2Record::Get(std::string_view key) const
{
    const auto found = m_values.find(platform::LowerAscii(key));
    // The asked key is lower-cased but not trimmed; the stored value comes back trimmed, and an
    // absent key as empty.
    return found == m_values.end() ? std::string() : std::string(platform::Trim(found->second));
}

Tx2Batch ParseTx2(std::string_view text)
{
    Tx2Batch batch;
    Tx2Record* current = nullptr;
    for (const std::string& raw : platform::SplitLines(text)) {
        const std::string line(platform::Trim(raw));
        const std::string command = platform::UpperAscii(line);
        // Commands match in any case: INCLUIR opens the header, INCLUIRRPS appends a new RPS, and
        // SALVAR and SALVARRPS close the current record.
        if (command == "INCLUIR") {
            current = &batch.Header;
        } else if (command == "INCLUIRRPS") {
            current = &batch.Rps.emplace_back();
        } else if (command == "SALVAR" || command == "SALVARRPS") {
            current = nullptr;
        } else if (const size_t equals = line.find('='); equals != std::string::npos && current != nullptr) {
            current->Set(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return batch;
}

std::string DpsId(std::string_view codigoMunicipio, std::string_view cpfCnpj, std::string_view serie,
                  std::string_view numero)
{
    // The id is "DPS", the city's seven digits, 1 for a CPF or 2 for a CNPJ, then the registration
    // padded to 14, the series to 5 and the number to 15: 3+7+1+14+5+15 = 45 characters, the form
    // DpsIdIn looks for.
    if (codigoMunicipio.size() != 7 || !platform::AllDigits(codigoMunicipio)) {
        Fail(platform::Format("Código IBGE do município emissor inválido: \"%s\".", codigoMunicipio));
    }
    const std::string registration = Registration(cpfCnpj);
    const bool cpf = registration.size() == 11 && platform::AllDigits(registration);
    if (!cpf && registration.size() != 14) {
        Fail(platform::Format("CPF/CNPJ do prestador inválido: \"%s\".", cpfCnpj));
    }
    const std::string number = WithoutLeadingZeros(platform::DigitsOnly(numero));
    // The number must be digits only as given and, without leading zeros, one to fifteen long; "0"
    // and "" are refused.
    if (number.empty() || number.size() > 15 || platform::DigitsOnly(numero) != numero) {
        Fail(platform::Format("Número da DPS inválido: \"%s\".", numero));
    }
    if (!platform::AllDigits(serie) || serie.size() > 5) {
        Fail(platform::Format("Série da DPS inválida: \"%s\".", serie));
    }
    return "DPS" + std::string(codigoMunicipio) + (cpf ? "1" : "2") + PadLeft(registration, 14) + PadLeft(serie, 5) +
        PadLeft(number, 15);
}

void CheckAccessKey(std::string_view chaveAcesso)
{
    if (chaveAcesso.size() != 50 || Registration(chaveAcesso) != chaveAcesso) {
        Fail(platform::Format("Chave de acesso da NFS-e inválida: \"%s\" (são 50 posições).", chaveAcesso));
    }
    // The mod-11 check digit is compared only for all-digit keys; a key with letters passes on its
    // length and characters alone.
    if (AccessKeyCheckDigit(chaveAcesso.substr(0, 49)) != chaveAcesso.back() && platform::AllDigits(chaveAcesso)) {
        Fail(platform::Format("Chave de acesso da NFS-e com dígito verificador inválido: \"%s\".", chaveAcesso));
    }
}

// The note this DPS replaces, when the RPS names one; its reason as the layout codes it.
void WriteSubstitution(Writer& out, const Tx2Record& rps)
{
    const std::string replaced = rps.Get(kTx2ChaveSubstituida);
    if (replaced.empty()) {
        return;
    }
    CheckAccessKey(replaced);
    const std::string code =
        rps.Get(kTx2CodigoMotivoSubstituicao).empty() ? std::string("99") : rps.Get(kTx2CodigoMotivoSubstituicao);
    // Any code outside this list is refused; an empty code has already become 99.
    static constexpr std::string_view kCodes[] = {"01", "02", "03", "04", "05", "99"};
    if (std::find(std::begin(kCodes), std::end(kCodes), code) == std::end(kCodes)) {
        Fail(platform::Format("Código do motivo da substituição deve ser 01, 02, 03, 04, 05 ou 99: \"%s\".", code));
    }
    const std::string reason = rps.Get(kTx2MotivoSubstituicao);
    // "Other reasons" says nothing by itself: the service and the taker need the words.
    if ((code == "99" || !reason.empty()) && (Characters(reason) < 15 || Characters(reason) > 255)) {
        Fail("O motivo da substituição deve ter de 15 a 255 caracteres.");
    }
    out.Open("subst");
    out.Element("chSubstda", replaced);
    out.Element("cMotivo", code);
    out.Optional("xMotivo", reason);
    out.Close("subst");
}

std::string BuildDps(const Tx2Record& header, const Tx2Record& rps, const DpsSettings& settings,
                     const engine::TaxReformTables* tables)
{
    // Versions other than 1.00 and 1.01 are refused before any field is read.
    if (settings.Versao != "1.00" && settings.Versao != "1.01") {
        Fail(platform::Format("VersaoDPS deve ser 1.00 ou 1.01: \"%s\".", settings.Versao));
    }
    // The header's sender city wins; the settings supply it only when the header has none.
    std::string city = header.Get("CodigoCidadeRemetente");
    if (city.empty()) {
        city = settings.CodigoMunicipioEmissor;
    }
    const std::string provider =
        rps.Get("CpfCnpjPrestador").empty() ? header.Get("CpfCnpjRemetente") : rps.Get("CpfCnpjPrestador");
    const std::string series = Series(rps, settings);
    // Leading zeros go before the id is made, so RPS 00012 becomes number 12 in both the id and
    // nDPS.
    const std::string number = WithoutLeadingZeros(rps.Get("NumeroRps"));
    const std::string id = DpsId(city, provider, series, number);
    const std::string issued = rps.Get("DataEmissao");
    const std::string competence = rps.Get("Competencia").empty() ? issued : rps.Get("Competencia");
    const engine::IbsCbsDeclaration ibsCbs = IbsCbsOf(rps, settings);
    // When tables are given, they judge the IBS/CBS declaration by the competence date; layout
    // 1.00 skips this.
    if (tables != nullptr && settings.Versao != "1.00") {
        if (const std::string refusal = tables->Refusal(ibsCbs, competence.substr(0, 10)); !refusal.empty()) {
            Fail(platform::Format("RPS %s: %s", rps.Get("NumeroRps"), refusal));
        }
    }

    Writer out;
    // The namespace and version go on DPS; the Id on infDPS is what SignDps looks for.
    out.Open("DPS", platform::Format(" xmlns=\"%s\" versao=\"%s\"", kNamespace, settings.Versao));
    out.Open("infDPS", platform::Format(" Id=\"%s\"", id));
    out.Element("tpAmb", settings.TipoAmbiente);
    out.Element("dhEmi", DateTime(issued, settings.FusoHorario));
    out.Element("verAplic", settings.VersaoAplicativo);
    out.Element("serie", series);
    out.Element("nDPS", number);
    // Only the date part of the competence is written; the competence falls back to the issue
    // date.
    out.Element("dCompet", competence.substr(0, 10));
    out.Element("tpEmit", "1");
    out.Element("cLocEmi", city);
    // Written right after cLocEmi, which is where AddSubstitution inserts the same group in a
    // finished DPS.
    WriteSubstitution(out, rps);

    out.Open("prest");
    WriteDocument(out, provider, "prestador");
    out.Optional("IM", rps.Get("InscricaoMunicipalPrestador"));
    out.Optional("fone", Phone(rps, "DDDPrestador", "TelefonePrestador"));
    out.Open("regTrib");
    const std::string simples = SimplesNacional(rps);
    out.Element("opSimpNac", simples);
    if (simples == "3") {
        out.Element("regApTribSN",
                    settings.RegimeApuracaoSimplesNacional.empty() ? "1" : settings.RegimeApuracaoSimplesNacional);
    }
    out.Element("regEspTrib", SpecialRegime(rps));
    out.Close("regTrib");
    out.Close("prest");

    WriteTaker(out, rps);
    WriteIntermediary(out, rps);

    out.Open("serv");
    out.Open("locPrest");
    // The place of the service falls back to the issuing city.
    const std::string place = rps.Get("CodigoCidadePrestacao").empty() ? city : rps.Get("CodigoCidadePrestacao");
    out.Element("cLocPrestacao", place);
    out.Close("locPrest");
    out.Open("cServ");
    out.Element("cTribNac", ServiceCode(rps, settings));
    const std::string description = rps.Get("DiscriminacaoServico");
    if (description.empty()) {
        Fail(platform::Format("Discriminação do serviço não informada no RPS %s.", rps.Get("NumeroRps")));
    }
    out.Element("xDescServ", description);
    out.Optional("cNBS", NbsCode(ibsCbs.CodigoNBS));
    out.Close("cServ");
    out.Close("serv");

    WriteValues(out, rps, settings);
    WriteIbsCbs(out, ibsCbs, settings);
    out.Close("infDPS");
    out.Close("DPS");
    // The declaration is put in front of the body, which Writer builds as one line with no added
    // blanks.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + out.Text();
}

std::string AddSubstitution(std::string_view dps, std::string_view chaveSubstituida, std::string_view codigoMotivo,
                            std::string_view motivo)
{
    const size_t first = dps.find("<infDPS");
    // Exactly one infDPS must be present; none, or a second one, is refused.
    if (first == std::string_view::npos || dps.find("<infDPS", first + 1) != std::string_view::npos) {
        Fail("A substituição leva uma DPS e somente uma.");
    }
    if (dps.find("<subst>") != std::string_view::npos) {
        Fail("A DPS já indica a nota que substitui.");
    }
    constexpr std::string_view kPlace = "</cLocEmi>";
    const size_t place = dps.find(kPlace);
    if (place == std::string_view::npos) {
        Fail("DPS sem o município emissor (cLocEmi).");
    }
    // The substitution goes through WriteSubstitution with a record holding only its three fields,
    // so the checks and the written group match BuildDps's.
    Tx2Record rps;
    rps.Set(kTx2ChaveSubstituida, chaveSubstituida);
    rps.Set(kTx2CodigoMotivoSubstituicao, codigoMotivo);
    rps.Set(kTx2MotivoSubstituicao, motivo);
    Writer out;
    WriteSubstitution(out, rps);
    // WriteSubstitution writes nothing when the key is empty.
    if (out.Text().empty()) {
        Fail("Informe a chave de acesso da NFS-e a substituir.");
    }
    std::string result(dps);
    // This changes what infDPS holds, so a signature made before would no longer match; it belongs
    // before SignDps.
    result.insert(place + kPlace.size(), out.Text());
    return result;
}

std::string SignDps(std::string_view dps, const engine::XmlSigner& signer)
{
    return SignInfo(dps, "infDPS", signer);
}

std::string EventRequestId(std::string_view chaveAcesso, std::string_view tipoEvento)
{
    CheckAccessKey(chaveAcesso);
    // "PRE", the 50-character key and the six-digit event type: 59 characters for a cancellation,
    // whose type is 101101.
    return "PRE" + std::string(chaveAcesso) + std::string(tipoEvento);
}

std::string BuildCancelEvent(const CancelRequest& request, const DpsSettings& settings)
{
    const std::string id = EventRequestId(request.ChaveAcesso, "101101");
    if (request.CodigoMotivo != "1" && request.CodigoMotivo != "2" && request.CodigoMotivo != "9") {
        Fail(platform::Format("Código do motivo do cancelamento deve ser 1, 2 ou 9: \"%s\".", request.CodigoMotivo));
    }
    // The reason is trimmed first and its length counted in characters, not bytes.
    const std::string reason(platform::Trim(request.Motivo));
    if (Characters(reason) < 15 || Characters(reason) > 255) {
        Fail("O motivo do cancelamento deve ter de 15 a 255 caracteres.");
    }
    Writer out;
    out.Open("pedRegEvento", platform::Format(" xmlns=\"%s\" versao=\"%s\"", kNamespace, settings.Versao));
    out.Open("infPedReg", platform::Format(" Id=\"%s\"", id));
    out.Element("tpAmb", settings.TipoAmbiente);
    out.Element("verAplic", settings.VersaoAplicativo);
    out.Element("dhEvento", DateTime(request.DataHora, settings.FusoHorario));
    // Same rule as WriteDocument, with the author's element names.
    const std::string author = Registration(request.CpfCnpjAutor);
    if (author.size() == 11 && platform::AllDigits(author)) {
        out.Element("CPFAutor", author);
    } else if (author.size() == 14) {
        out.Element("CNPJAutor", author);
    } else {
        Fail(platform::Format("CPF/CNPJ do autor do cancelamento inválido: \"%s\".", request.CpfCnpjAutor));
    }
    out.Element("chNFSe", request.ChaveAcesso);
    out.Open("e101101");
    out.Element("xDesc", "Cancelamento de NFS-e");
    out.Element("cMotivo", request.CodigoMotivo);
    out.Element("xMotivo", reason);
    out.Close("e101101");
    out.Close("infPedReg");
    out.Close("pedRegEvento");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + out.Text();
}

std::string SignInfo(std::string_view xml, std::string_view element, const engine::XmlSigner& signer)
{
    std::string reason;
    engine::XmlDocPtr doc = engine::ParseXmlText(xml, &reason);
    if (!doc) {
        Fail("Documento inválido para assinar: " + reason);
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* info = nullptr;
    // Only the root's direct children are searched, and the first one with this name is taken.
    for (xmlNode* child = root != nullptr ? root->children : nullptr; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && engine::ToString(child->name) == element) {
            info = child;
            break;
        }
    }
    // The element must carry an Id attribute; the attribute goes to the signer with the element.
    xmlAttr* id = info != nullptr ? xmlHasProp(info, engine::ToXmlChar("Id")) : nullptr;
    if (id == nullptr) {
        Fail(platform::Format("O documento não tem o elemento %s com o atributo Id para assinar.", element));
    }
    signer.SignElement(doc.get(), info, id, engine::SignatureTransforms {}, false);
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &bytes, &size, "UTF-8");
    // XmlCharPtr owns libxml's buffer, so the buffer is freed once it is copied into text.
    const engine::XmlCharPtr owned(bytes);
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    // One line: the service takes the document as it is signed, with no added blanks.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Only the first newline after the declaration is removed, which joins the declaration and the
    // root on one line.
    if (const size_t declarationEnd = text.find("?>\n"); declarationEnd != std::string::npos) {
        text.erase(declarationEnd + 2, 1);
    }
    return text;
}

std::optional<long long> Hundredths(std::string_view text)
{
    double value = 0;
    // Unlike Amount, only '.' is accepted as the decimal mark; any stray character, or empty text,
    // gives nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Rounded to the nearest cent: "12.5" gives 1250.
    return std::llround(value * 100);
}

std::string FromHundredths(long long hundredths)
{
    // Sign and magnitude are written apart, so -150 gives "-1.50" and 5 gives "0.05".
    return platform::Format("%s%d.%02d", hundredths < 0 ? "-" : "", static_cast<int>(std::llabs(hundredths) / 100),
                            static_cast<int>(std::llabs(hundredths) % 100));
}

namespace {

std::string FirstId(std::string_view xml, const std::regex& pattern)
{
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(xml.begin(), xml.end(), match, pattern)) {
        return {};
    }
    // The first capture group of the first match; no match gives an empty string.
    return match[1];
}

} // namespace

std::string DpsIdIn(std::string_view xml)
{
    // Matches infDPS with or without a namespace prefix, either kind of quote, and an id of "DPS"
    // plus 42 digits or capitals.
    static const std::regex id(R"re(<(?:[A-Za-z_][\w.-]*:)?infDPS\b[^>]*\sId\s*=\s*["'](DPS[0-9A-Z]{42})["'])re");
    return FirstId(xml, id);
}

std::string AccessKeyOf(std::string_view nfseXml)
{
    // Only the 50 characters after "NFS" in infNFSe's Id are returned.
    static const std::regex id(R"re(<(?:[A-Za-z_][\w.-]*:)?infNFSe\b[^>]*\sId\s*=\s*["']NFS([0-9A-Z]{50})["'])re");
    return FirstId(nfseXml, id);
}

bool IsAccessKey(std::string_view text)
{
    // Only the length and the characters are checked here; the check digit is not.
    return text.size() == 50 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

char AccessKeyCheckDigit(std::string_view first49)
{
    int sum = 0;
    int weight = 2;
    // Weights run from 2 to 9 starting at the right, then repeat: the last of the 49 digits gets
    // 2, the eighth from the end 9, the ninth 2 again.
    for (auto it = first49.rbegin(); it != first49.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int rest = sum % 11;
    // A remainder of 0 or 1 gives '0', any other gives 11 minus it: a sum of 101 leaves 2 and
    // gives '9'.
    return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

} // namespace providers::nacional
