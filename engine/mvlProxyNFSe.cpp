/*
 * Exposes the engine's proxy-routed operations as plain calls: each one fills the named parameters
 * of one engine command and runs it inside an OperationScope, so the settings and the certificate
 * are looked at once for the whole command. Answers of the consultation and cancellation calls are
 * unescaped unless they carry a SOAP fault, which goes back untouched. ConsultarNota runs a second
 * command to pull the escaped content out of its answer. After a TX2 conversion, a batch whose RPS
 * declare IBS/CBS fields that the generated XML lacks leaves a notice in the engine's log.
 */
#include "engine/mvlProxyNFSe.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionItem.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

// Lowering is ASCII-only and leaves accented bytes as they are, which is enough for the tag being
// sought; "</FaultString>" counts as a fault too.
bool IsFault(const std::string& answer)
{
    std::string lower(answer);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower.find("</faultstring>") != std::string::npos;
}

// The TX2 fields of an RPS's IBS/CBS declaration.
constexpr std::array<std::string_view, 13> kIbsCbsFields = {
    "finnfse",    "indfinal",  "cindop",    "tpoper",      "tpentegov",       "inddest",  "cstibscbs",
    "cclasstrib", "ccredpres", "codigonbs", "destcpfcnpj", "destrazaosocial", "destemail"};

// How many RPS of a TX2 batch declare any IBS/CBS field.
int RpsDeclaringIbsCbs(std::string_view tx2)
{
    int count = 0;
    bool inRps = false;
    bool declares = false;
    // Read in place: the whole batch is looked at once more after its conversion.
    while (!tx2.empty()) {
        const size_t end = platform::FindLineBreak(tx2);
        const std::string_view line = platform::Trim(tx2.substr(0, end));
        tx2.remove_prefix(end == std::string_view::npos ? tx2.size() : end + 1);
        // An RPS opens with INCLUIRRPS and closes with SALVARRPS, each matched against the whole
        // trimmed line in any case.
        if (platform::EqualsIgnoringAsciiCase(line, "INCLUIRRPS")) {
            inRps = true;
            declares = false;
        } else if (platform::EqualsIgnoringAsciiCase(line, "SALVARRPS")) {
            // An RPS is counted only when it is closed: one with no SALVARRPS, or a SALVARRPS with
            // no opening, adds nothing. Example: three RPS, two of them with a filled field, give
            // 2.
            count += inRps && declares ? 1 : 0;
            inRps = false;
        } else if (const size_t equals = line.find('='); inRps && !declares && equals != std::string_view::npos) {
            const std::string_view key = platform::Trim(line.substr(0, equals));
            const bool known = std::any_of(kIbsCbsFields.begin(), kIbsCbsFields.end(), [key](std::string_view field) {
                return platform::EqualsIgnoringAsciiCase(key, field);
            });
            // A key with an empty value does not count: "cstibscbs=" and "CClassTrib = " leave
            // declares false, while "cstibscbs=01" sets it.
            declares = known && !platform::Trim(line.substr(equals + 1)).empty();
        }
    }
    return count;
}

// Most city layouts have no place for the tax reform's group: the lot goes as it always did, and
// the office learns once per batch, in the engine's log, that the declaration stayed at home. A
// notice that cannot be written must not stop a lot that would have gone anyway.
void NoteIbsCbsLeftOut(TmvlNFSeAbrasf& engine, std::string_view arquivoTX2, const std::string& xml)
{
    try {
        // A generated XML that already holds the group needs no notice, and the TX2 file is then
        // not read at all.
        if (xml.find("IBSCBS") != std::string::npos) {
            return;
        }
        // The TX2 is read from the path the caller gave, after the conversion.
        const int rps = RpsDeclaringIbsCbs(engine::ReadTextFile(platform::NativePath(arquivoTX2)));
        if (rps == 0) {
            return;
        }
        const std::string text = platform::Format(
            "%d RPS do lote declaram o IBS e a CBS, mas o leiaute de %s (%s) não tem lugar para o grupo IBS/CBS: "
            "o lote foi gerado sem ele.",
            rps, engine.Cidade(), engine.ConfiguracoesWebService().CollectionName);
        (void)engine.SalvarLog("<AvisoIBSCBS>" + EscapeXml(text) + "</AvisoIBSCBS>", "aviso_ibscbs");
    } catch (const std::exception&) {
    }
}

} // namespace

TmvlNFSeAbrasf& TmvlProxyNFSe::Engine() const
{
    // Every public call comes through here first, so a missing component is reported before any
    // parameter check.
    if (!m_ComponenteNFSe) {
        throw EmvlNFSeProxyException("Componente NFSe não instanciado");
    }
    return *m_ComponenteNFSe;
}

std::string TmvlProxyNFSe::Run(std::string_view operation,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    TmvlNFSeAbrasf& engine = Engine();
    // The scope lasts until ExecutarComando returns, so the parameter writes and the run belong to
    // one operation.
    const TmvlNFSeAbrasf::OperationScope scope(engine);
    for (const auto& [parameter, value] : values) {
        // ObterComando is asked again for each value; SetValue throws EmvlNFSeCollectionException
        // when the command has no parameter of that name.
        engine.ObterComando(operation).Parametros().SetValue(parameter, value);
    }
    return engine.ExecutarComando(operation);
}

std::string TmvlProxyNFSe::UnlessFault(const std::string& answer)
{
    // A fault is passed through as received, so its text stays readable; any other answer goes
    // through DesescaparRetorno.
    return IsFault(answer) ? answer : TmvlNFSeAbrasf::DesescaparRetorno(answer);
}

std::string TmvlProxyNFSe::GerarXMLPorTX2(std::string_view arquivoTX2, std::string_view extras)
{
    std::string xml = Run("GerarXMLPorTX2_ViaProxy", {{"ArquivoTX2", arquivoTX2}, {"Extras", extras}});
    // The notice needs both the file and the finished XML, so it comes after the command; it never
    // throws.
    NoteIbsCbsLeftOut(Engine(), arquivoTX2, xml);
    return xml;
}

std::string TmvlProxyNFSe::AssinarXML(std::string_view xml, std::string_view extras)
{
    return Run("AssinarXML_ViaProxy", {{"XML", xml}, {"Extras", extras}});
}

std::string TmvlProxyNFSe::Enviar(std::string_view xml, std::string_view extras)
{
    return Run("Enviar_ViaProxy", {{"XML", xml}, {"Extras", extras}});
}

std::string TmvlProxyNFSe::EnviarSincrono(std::string_view xml, std::string_view extras)
{
    return Run("EnviarSincrono_ViaProxy", {{"XML", xml}, {"Extras", extras}});
}

std::string TmvlProxyNFSe::ConsultarLote(std::string_view protocolo, std::string_view extras)
{
    return UnlessFault(Run("ConsultarLote_ViaProxy", {{"Protocolo", protocolo}, {"Extras", extras}}));
}

std::string TmvlProxyNFSe::ConsultarNota(std::string_view numeroNota, std::string_view extras)
{
    // Called only for its check: without a component, the missing-component error comes before the
    // parameter error.
    Engine();
    if (numeroNota.empty()) {
        throw EmvlNFSeCheckParams(platform::Format("Parâmetro \"%s\" não possui valor", "aNumeroNota"));
    }
    const std::string answer = Run("ConsultarNota_ViaProxy", {{"NumeroNota", numeroNota}, {"Extras", extras}});
    if (IsFault(answer)) {
        return answer;
    }
    // A second command, in a scope of its own, extracts the escaped XML from an answer that is not
    // a fault.
    return Run("ExtractEscapedContent", {{"XML", answer}});
}

std::string TmvlProxyNFSe::ConsultarNFSePorRPS(std::string_view numeroRPS, std::string_view serieRPS,
                                               std::string_view tipoRPS, std::string_view extras)
{
    Engine();
    if (numeroRPS.empty()) {
        throw EmvlNFSeCheckParams(platform::Format("Parâmetro \"%s\" não possui valor", "aNumeroRPS"));
    }
    long long number = 0;
    // Example: "12a" stops at "a" and fails the end check; twenty nines overflow long long and
    // fail here with the invalid-parameter message, before the length rule is reached.
    const auto [end, error] = std::from_chars(numeroRPS.data(), numeroRPS.data() + numeroRPS.size(), number);
    // A leading "+" or blanks are no 64-bit integer either.
    if (error != std::errc() || end != numeroRPS.data() + numeroRPS.size()) {
        throw EmvlNFSeCheckParams(platform::Format("Parâmetro inválido: %s", "aNumeroRPS"));
    }
    // Checked after parsing: "1234567890123456" (16 digits) parses but is refused here.
    if (numeroRPS.size() > 15) {
        throw EmvlNFSeCheckParams("Número do RPS não deve ter mais do que 15 caracteres");
    }
    return UnlessFault(
        Run("ConsultarNFSePorRPS_ViaProxy",
            {{"NumeroRPS", numeroRPS}, {"SerieRPS", serieRPS}, {"TipoRPS", tipoRPS}, {"Extras", extras}}));
}

std::string TmvlProxyNFSe::CancelarNota(std::string_view chaveNota, std::string_view extras)
{
    return UnlessFault(Run("CancelarNota_ViaProxy", {{"ChaveNota", chaveNota}, {"Extras", extras}}));
}
