/*
 * Turns one RPS of a TX2 file into a DescricaoRps record, sends it with the user's password
 * spliced into the request, and consults or cancels notes by number. Consult and cancel build
 * their requests from the provider identity that LerIdentidade checks. The proxy items do not
 * build requests themselves: they run the registered operations by name through
 * providers::RunOperation, passing the password and options read from the Extras parameter. They
 * then reshape the answer, judged by the Resultado element, into the header form when one is asked
 * for. Prints go only through the link that providers::sigiss::LinkImpressao pulls out of an
 * answer.
 */
#include "providers/mvlSIGISSCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/OwnModel.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

#include <charconv>
#include <cstdint>

namespace {

// Shared by the register item and by the TX2 conversion's RpsElementXPath, so the two agree on
// which element is the record.
constexpr std::string_view kRpsXPath = R"(//*[local-name()="DescricaoRps"])";
// Both paths match any Resultado element whatever its namespace, and its text must equal "1" or
// "0" exactly. An answer with neither element matches neither path.
constexpr std::string_view kResultadoOk = R"(//*[local-name() = "Resultado" and text() = "1"])";
constexpr std::string_view kResultadoErro = R"(//*[local-name() = "Resultado" and text() = "0"])";

// Trims and escapes the value but not the name, which is always a literal here. For example,
// Element("valor", " 10.5 ") gives "<valor>10.5</valor>", and an empty value still gives the
// element, as in "<crc></crc>".
std::string Element(std::string_view name, std::string_view value)
{
    return platform::Format("<%s>%s</%s>", std::string(name), EscapeXml(platform::Trim(value)), std::string(name));
}

// The password and the other values the user types travel inside the request: escaped, so
// that an "&" or "<" in them cannot break it or add elements of their own.
std::string Plain(const TmvlParams& params, std::string_view name, bool required = false)
{
    return EscapeXml(params.Value(name, required));
}

// Reads the named item out of the Extras parameter as required, then trims it.
std::string RequiredExtra(const TmvlParams& params, std::string_view name)
{
    return std::string(platform::Trim(ReadExtra(params.Value("Extras"), name, true)));
}

// Unlike RequiredExtra, yields whatever providers::ExtrasValue returns for an absent item instead
// of demanding it.
std::string OptionalExtra(const TmvlParams& params, std::string_view name)
{
    return providers::ExtrasValue(params, name);
}

// ---- the record out of the TX2

std::string TomadorTipo(const providers::nacional::Tx2Record& rps, std::string_view cityIbge)
{
    // Goes by the digit count of the taker's document only. "123.456.789-01" has 11 digits and
    // gives "2". A 14-digit document gives "3" when its city is empty or the engine's city, else
    // "4". Any other count, an empty document included, gives "1".
    const std::string documento = platform::DigitsOnly(rps.Get("CpfCnpjTomador"));
    if (documento.size() == 11) {
        return "2";
    }
    if (documento.size() == 14) {
        const std::string cidade = rps.Get("CodigoCidadeTomador");
        return cidade.empty() || cidade == cityIbge ? "3" : "4";
    }
    return "1";
}

std::string DescricaoRps(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Record& rps)
{
    // orZero keeps the numeric elements from going out empty: an absent ValorPis is sent as "0".
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    const auto orZero = [&](std::string_view key) { return get(key).empty() ? std::string("0") : get(key); };
    const std::string ibge = engine.CodigoIBGECidade();
    const std::string data = get("DataEmissao");
    // The record takes day, month and year from fixed positions 8-9, 5-6 and 0-3, so the date must
    // start with a yyyy-mm-dd shape. Without this check, a short value would make the substr calls
    // below throw std::out_of_range instead of giving a readable error.
    if (data.size() < 10 || data[4] != '-' || data[7] != '-') {
        throw EmvlNFSeCheckParams(platform::Format("Data de emissão do RPS inválida: \"%s\"", data));
    }
    // With no place of service in the TX2, the engine's city is used, so outro_municipio is "0"
    // and cod_outro_municipio stays empty.
    const std::string prestacao = get("CodigoCidadePrestacao").empty() ? ibge : get("CodigoCidadePrestacao");
    const bool foraDoMunicipio = prestacao != ibge;
    // A value in the TX2 wins over the engine's settings, for the municipal registration here and
    // for the CNPJ below.
    const std::string ccm =
        get("InscricaoMunicipalPrestador").empty() ? engine.InscricaoMunicipal() : get("InscricaoMunicipalPrestador");
    const std::string cnpj = get("CpfCnpjPrestador").empty() ? engine.CNPJ() : get("CpfCnpjPrestador");
    // The password is never written into the lot file: the send puts it into the request.
    return "<DescricaoRps>" + Element("ccm", platform::DigitsOnly(ccm)) + Element("cnpj", platform::DigitsOnly(cnpj)) +
        "<senha></senha>" + Element("crc", "") + Element("crc_estado", "") +
        Element("aliquota_simples", get("OptanteSimplesNacional") == "1" ? get("AliquotaISS") : "") +
        Element("id_sis_legado", get("IdentificadorSistemaLegado")) +
        Element("servico", platform::DigitsOnly(get("CodigoItemListaServico"))) +
        Element("situacao", get("IssRetido") == "1" ? "tt" : "tp") + Element("valor", orZero("ValorServicos")) +
        Element("base", get("BaseCalculo").empty() ? orZero("ValorServicos") : get("BaseCalculo")) +
        Element("descricaoNF", get("DiscriminacaoServico")) + Element("tomador_tipo", TomadorTipo(rps, ibge)) +
        Element("tomador_cnpj", platform::DigitsOnly(get("CpfCnpjTomador"))) +
        Element("tomador_email", get("EmailTomador")) +
        Element("tomador_ie", platform::DigitsOnly(get("InscricaoEstadualTomador"))) +
        Element("tomador_im", platform::DigitsOnly(get("InscricaoMunicipalTomador"))) +
        Element("tomador_razao", get("RazaoSocialTomador")) + Element("tomador_endereco", get("EnderecoTomador")) +
        Element("tomador_numero", get("NumeroTomador")) + Element("tomador_complemento", get("ComplementoTomador")) +
        Element("tomador_bairro", get("BairroTomador")) +
        Element("tomador_CEP", platform::DigitsOnly(get("CepTomador"))) +
        Element("tomador_cod_cidade", get("CodigoCidadeTomador")) +
        Element("tomador_fone", get("DDDTomador") + get("TelefoneTomador")) + Element("rps_num", get("NumeroRps")) +
        Element("rps_serie", get("SerieRps")) + Element("rps_dia", data.substr(8, 2)) +
        Element("rps_mes", data.substr(5, 2)) + Element("rps_ano", data.substr(0, 4)) +
        Element("outro_municipio", foraDoMunicipio ? "1" : "0") +
        Element("cod_outro_municipio", foraDoMunicipio ? prestacao : "") +
        Element("retencao_iss", orZero("ValorIssRetido")) + Element("pis", orZero("ValorPis")) +
        Element("cofins", orZero("ValorCofins")) + Element("inss", orZero("ValorInss")) +
        Element("irrf", orZero("ValorIr")) + Element("csll", orZero("ValorCsll")) + "</DescricaoRps>";
}

// ---- the operations

class TmvlCorrigeXmlSIGISS : public TmvlXMLItem
{
public:
    // Only compacts the text given and folds its accents when the engine removes them; it does not
    // check or change the record's fields.
    const char* ClassName() const override { return "TmvlCorrigeXmlSIGISS"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string xml = CompactXml(Parametros().Value("XML", true));
        SetResponse(engine.RemoverAcentos() ? platform::FoldAccents(xml) : xml);
    }
};

// Returns the XML parameter unchanged.
class TmvlExtractEscapedContentSIGISS : public TmvlXMLItem
{
public:
    const char* ClassName() const override { return "TmvlExtractEscapedContentSIGISS"; }
    void Executar(TmvlNFSeAbrasf&) override { SetResponse(Parametros().Value("XML", true)); }
};

class TmvlEnviarLoteRPSSIGISS : public TmvlEnviarLoteRPSAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSSIGISS"; }
    // Keeps the base parameters and adds the password, which the sync proxy passes in for each
    // send.
    void RegisterParams() override
    {
        TmvlEnviarLoteRPSAbrasf::RegisterParams();
        Parametros().Add("senha");
    }
    // The stored send text is the record as given, without the password. The password is read as
    // required before anything else can fail, and schema validation is refused outright. Only the
    // first "<senha></senha>" of the filled request receives the escaped password. If the request
    // has no such slot, it goes out without one and no error is raised.
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        const std::string xml = Parametros().Value("XML");
        SetXmlEnvio(xml);
        const std::string senha = Plain(Parametros(), "senha", true);
        if (engine.ValidarEsquemaAntesEnvio()) {
            throw EmvlNFSeOperacaoIndisponivelException(
                "A opção de validar esquema antes do envio não está disponível para esta cidade.");
        }
        std::string request = FillTemplate(providers::CompactTemplate(engine, "RecepcionarLoteRps.xml"), {xml});
        const size_t slot = request.find("<senha></senha>");
        if (slot != std::string::npos) {
            request.replace(slot, std::string_view("<senha></senha>").size(), "<senha>" + senha + "</senha>");
        }
        return CompactarXml(MontarEnvelope(engine, request));
    }
    // Identifies the send by rps_num, falling back to id_sis_legado when the record has no number.
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        const std::string numero = providers::NodeText(xml, R"(//*[local-name()="rps_num"])");
        return !numero.empty() ? numero : providers::NodeText(xml, R"(//*[local-name()="id_sis_legado"])");
    }
    // The answer is the note itself: nothing to point at for the prints, which go by the link.
    std::string TratarResposta(TmvlNFSeAbrasf&, std::string_view answer) override { return std::string(answer); }
};

// The provider identity every consult and cancel carries, checked in the order the user can
// fix it, and the note's number, which must be a whole number.
struct Identidade
{
    // Escaped for XML, like Cnpj and Senha. Numero is sent as the user typed it, trimmed, once it
    // has passed the whole-number check.
    std::string Inscricao;
    std::string Cnpj;
    std::string Numero;
    std::string Senha;
};

// Checks CNPJ first, then the municipal registration, then the number. from_chars must read the
// whole trimmed text as an int64. "0042" passes and is sent as "0042", while "", "42a" and values
// beyond the int64 range throw.
Identidade LerIdentidade(TmvlNFSeAbrasf& engine, const TmvlParams& params)
{
    const std::string cnpj(platform::Trim(engine.CNPJ()));
    if (cnpj.empty()) {
        throw EmvlNFSeCheckParams("Parâmetro \"CNPJ\" não possui valor");
    }
    const std::string inscricao(platform::Trim(engine.InscricaoMunicipal()));
    if (inscricao.empty()) {
        throw EmvlNFSeCheckParams("Parâmetro \"InscricaoMunicipal\" não possui valor");
    }
    const std::string numero(platform::Trim(params.Value("NumeroNFSe", true)));
    int64_t value = 0;
    const auto [end, error] = std::from_chars(numero.data(), numero.data() + numero.size(), value);
    if (error != std::errc() || end != numero.data() + numero.size()) {
        throw EmvlNFSeCheckParams("Valor inválido para o parâmetro NumeroNFSe");
    }
    return {EscapeXml(inscricao), EscapeXml(cnpj), numero, Plain(params, "senha", true)};
}

class TmvlConsultarNFSeSIGISS : public TmvlConsultarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeSIGISS"; }
    // Replaces the base registration rather than adding to it, so these five names are all this
    // item takes.
    void RegisterParams() override
    {
        for (const char* name : {"NumeroNFSe", "senha", "crc", "crc_estado", "aliquota_simples"}) {
            Parametros().Add(name);
        }
    }
    // The template's slots are filled in this order: registration, CNPJ, password, crc,
    // crc_estado, aliquota_simples, number. The optional ones go in empty when not given.
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        const Identidade id = LerIdentidade(engine, Parametros());
        const std::string xml =
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {id.Inscricao, id.Cnpj, id.Senha, Plain(Parametros(), "crc"),
                          Plain(Parametros(), "crc_estado"), Plain(Parametros(), "aliquota_simples"), id.Numero});
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, xml));
    }
    // The consult is identified by its Nota element; the cancel below looks for a lower-case
    // "nota", and local-name() tells the two apart.
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        return providers::NodeText(xml, R"(//*[local-name()="Nota"])");
    }
};

class TmvlCancelarNFSeSIGISS : public TmvlCancelarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeSIGISS"; }
    void RegisterParams() override
    {
        for (const char* name : {"NumeroNFSe", "senha", "motivo", "email"}) {
            Parametros().Add(name);
        }
    }
    // Slot order is registration, CNPJ, password, number, reason, e-mail.
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        const Identidade id = LerIdentidade(engine, Parametros());
        const std::string xml = FillTemplate(
            providers::CompactTemplate(engine, NomeModelo()),
            {id.Inscricao, id.Cnpj, id.Senha, id.Numero, Plain(Parametros(), "motivo"), Plain(Parametros(), "email")});
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, xml));
    }

protected:
    std::string ComandoIdentificadorCancelamento() const override { return R"(//*[local-name()="nota"])"; }
};

class TmvlObterLinkImpressaoSIGISS : public TmvlXMLItem
{
public:
    const char* ClassName() const override { return "TmvlObterLinkImpressaoSIGISS"; }
    void Executar(TmvlNFSeAbrasf&) override
    {
        SetResponse(providers::sigiss::LinkImpressao(Parametros().Value("XML", true)));
    }
};

// Registers from lot records found by kRpsXPath and notes found as CompNfse.
class TmvlGerarRegisterXmlNFSeSIGISS : public providers::own::RegisterItem
{
public:
    TmvlGerarRegisterXmlNFSeSIGISS()
        : RegisterItem("TmvlGerarRegisterXmlNFSeSIGISS", kRpsXPath, R"(//*[local-name()="CompNfse"])", {})
    { }

protected:
    // A consult answer carries no note to register, so the link command is the only way to print.
    std::string RegisterFromConsult(TmvlNFSeAbrasf&, const std::string&, const std::string&) override
    {
        throw EmvlNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.Para impressão, "
                                                    "utilize o comando auxiliar ObterLinkImpressaoNfse.");
    }
};

class TmvlGerarXMLPorTX2_ProxyNFSeSIGISS : public TmvlGerarXMLPorTX2_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_ProxyNFSeSIGISS"; }
    // The one record is built from the TX2 and returned, optionally between delimiters. Nothing is
    // signed or sent here.
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const providers::nacional::Tx2Batch batch =
            providers::ReadTx2Batch(platform::NativePath(Parametros().Value("ArquivoTX2", true)));
        // The provider issues one note per call: a second RPS would be dropped without a word.
        if (batch.Rps.size() != 1) {
            throw EmvlNFSeCheckParams(
                platform::Format("Esta cidade recebe um RPS por envio, e o arquivo TX2 tem %d RPS.",
                                 static_cast<int>(batch.Rps.size())));
        }
        // A batch with exactly one RPS reaches this point; the checks on that RPS, such as its
        // date, happen inside DescricaoRps.
        const std::string xml = DescricaoRps(engine, batch.Rps.front());
        // With a Delimitador of "|", the response is "|<DescricaoRps>…</DescricaoRps>|". Without
        // one, the record is returned untrimmed.
        const std::string delimiter = OptionalExtra(Parametros(), "Delimitador");
        SetResponse(delimiter.empty() ? xml : delimiter + std::string(platform::Trim(xml)) + delimiter);
    }

protected:
    std::string RpsElementXPath() const override { return std::string(kRpsXPath); }
};

class TmvlAssinar_ProxyNFSeSIGISS : public TmvlAssinar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlAssinar_ProxyNFSeSIGISS"; }
    // The provider takes the record unsigned, so signing returns the XML as given.
    void Executar(TmvlNFSeAbrasf&) override { SetResponse(Parametros().Value("XML", true)); }
};

class TmvlEnviarSincrono_ProxyNFSeSIGISS : public TmvlEnviarSincrono_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarSincrono_ProxyNFSeSIGISS"; }
    // Runs the EnviarLoteRPS command, which splices the password into the template. Both command
    // names must stay registered for this to work.
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // Read first: a missing password fails before anything is sent.
        const std::string senha = RequiredExtra(Parametros(), "senha");
        const std::string answer = providers::RunOperation(
            engine, "EnviarLoteRPS", {{"senha", senha}, {"XML", platform::Trim(Parametros().Value("XML"))}});
        // The log comes from the item registered as EnviarLoteRPS when it is a SOAP item;
        // otherwise FailedSend gets an empty log.
        const auto* item = dynamic_cast<const TmvlSOAPItem*>(&engine.ObterComando("EnviarLoteRPS"));
        const std::string log = item ? item->LogResposta() : std::string();
        // A SOAP fault is matched case-insensitively and kept as it came; any other answer goes
        // through CleanAnswer before it is checked.
        const bool fault = platform::ContainsIgnoringCase(answer, "</faultstring>");
        const std::string document = fault ? answer : providers::CleanAnswer(answer);
        // A fault or an empty answer issued nothing either: neither may count as sent.
        if (fault || platform::Trim(answer).empty() || providers::NodeExists(document, kResultadoErro)) {
            SetResponse(providers::FailedSend(log));
            return;
        }
        if (!providers::WantsHeader(Parametros())) {
            SetResponse(document);
            return;
        }
        // TipoRetorno is "LoteNotas" only when Resultado is 1. An answer with neither Resultado 1
        // nor 0 is still returned, marked "undefined".
        SetResponse(platform::Format("<EnviarLoteSincrono><Header><TipoRetorno>%s</TipoRetorno></Header>"
                                     "<EnvioLoteSincrono>%s</EnvioLoteSincrono></EnviarLoteSincrono>",
                                     providers::NodeExists(document, kResultadoOk) ? "LoteNotas" : "undefined",
                                     XmlIsWellFormed(document) ? RootOuterXml(document) : document));
    }
};

class TmvlConsultarNota_ProxyNFSeSIGISS : public TmvlConsultarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNota_ProxyNFSeSIGISS"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The caller's NumeroNota becomes the consult's NumeroNFSe. Only the password is demanded;
        // absent crc values go out as empty elements.
        SetResponse(providers::RunOperation(engine, "ConsultarNFSe",
                                            {{"senha", RequiredExtra(Parametros(), "senha")},
                                             {"crc", OptionalExtra(Parametros(), "crc")},
                                             {"crc_estado", OptionalExtra(Parametros(), "crc_estado")},
                                             {"aliquota_simples", OptionalExtra(Parametros(), "aliquota_simples")},
                                             {"NumeroNFSe", Parametros().Value("NumeroNota")}}));
    }
};

class TmvlCancelarNota_ProxyNFSeSIGISS : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeSIGISS"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string chave = Parametros().Value("ChaveNota");
        const std::string answer = providers::RunOperation(engine, "CancelarNFSe",
                                                           {{"senha", RequiredExtra(Parametros(), "senha")},
                                                            {"NumeroNFSe", chave.substr(0, chave.find('_'))},
                                                            {"motivo", OptionalExtra(Parametros(), "motivo")},
                                                            {"email", OptionalExtra(Parametros(), "email")}});
        if (!providers::WantsHeader(Parametros())) {
            SetResponse(answer);
            return;
        }
        // A note counts as cancelled only on Resultado 1. Erro is set only when it is not
        // cancelled and Resultado is 0, and only then is the DescricaoErro text read as the
        // observation.
        const std::string document = providers::CleanAnswer(answer);
        const std::string xml = XmlIsWellFormed(document) ? RootOuterXml(document) : document;
        const bool cancelada = providers::NodeExists(xml, kResultadoOk);
        const bool erro = !cancelada && providers::NodeExists(xml, kResultadoErro);
        const std::string obs = erro
            ? providers::NodeText(xml, R"(//*[local-name()="DescricaoErros"]//*[local-name()="DescricaoErro"])")
            : "";
        SetResponse(providers::CancelResult(cancelada, erro, obs, xml));
    }
};

// Builds Base under the given class name and hands it, with the exception type and message, to
// providers::Refused.
template <class Exception, class Base>
std::unique_ptr<TmvlCollectionItem> RefusedAs(const char* className, std::string_view text)
{
    return providers::Refused<Exception>(std::make_unique<providers::Renamed<Base>>(className), text);
}

} // namespace

// Each item is registered under the command name the engine and the proxies look it up by. The
// sync, consult and cancel proxies run "EnviarLoteRPS", "ConsultarNFSe" and "CancelarNFSe", so
// renaming these breaks them.
void TmvlSIGISSCollection::RegistrarItens()
{
    Registrar(std::make_unique<TmvlCorrigeXmlSIGISS>(), "CorrigirXml");
    Registrar(
        std::make_unique<TmvlRetornaStringQuebraDeLinhaTabela>(providers::RowOf<TmvlSIGISSCollection>().LineBreak),
        "RetornaStringQuebraDeLinha");
    Registrar(std::make_unique<TmvlEnviarLoteRPSSIGISS>(), "EnviarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarNFSeSIGISS>(), "ConsultarNFSe");
    Registrar(std::make_unique<TmvlCancelarNFSeSIGISS>(), "CancelarNFSe");
    Registrar(std::make_unique<TmvlExtractEscapedContentSIGISS>(), "ExtractEscapedContent");
    Registrar(std::make_unique<TmvlObterLinkImpressaoSIGISS>(), "ObterLinkImpressaoNfse");
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeSIGISS>(), "GerarRegisterXml");
    Registrar(std::make_unique<TmvlRetornaChaveAbrasf>(), "RetornaChave");
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeSIGISS>(), "GerarXMLPorTX2_ViaProxy");
    Registrar(std::make_unique<TmvlAssinar_ProxyNFSeSIGISS>(), "AssinarXML_ViaProxy");
    Registrar(RefusedAs<EmvlNFSeEnvioAssincronoInexistente, TmvlEnviar_ProxyNFSeAbrasf>(
                  "TmvlEnviar_ProxyNFSeSIGISS", "Envio Assíncrono de NFS-e não disponível para este padrão."),
              "Enviar_ViaProxy");
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeSIGISS>(), "EnviarSincrono_ViaProxy");
    Registrar(RefusedAs<EmvlNFSeOperacaoIndisponivelException, TmvlConsultarLote_ProxyNFSeAbrasf>(
                  "TmvlConsultarLote_ProxyNFSeSIGISS", providers::kOperacaoNaoSuportada),
              "ConsultarLote_ViaProxy");
    Registrar(RefusedAs<EmvlNFSeOperacaoIndisponivelException, TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(
                  "TmvlConsultarNFSePorRPS_ProxyNFSeSIGISS", providers::kOperacaoNaoSuportada),
              "ConsultarNFSePorRPS_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeSIGISS>(), "ConsultarNota_ViaProxy");
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeSIGISS>(), "CancelarNota_ViaProxy");
}

namespace providers::sigiss {

// Reads the print link out of an answer that may hold raw, unescaped query strings, and throws
// when none is found.
std::string LinkImpressao(std::string_view xml)
{
    // A link's query part joins its items with a bare "&", which no parser takes.
    const std::string text = platform::ReplaceAll(platform::ReplaceAll(xml, "&", "&amp;"), "&amp;amp;", "&amp;");
    std::string link;
    // Both branches give the link unescaped: the XPath text comes out of the parser, and the tag
    // text goes through UnescapeXml.
    if (XmlIsWellFormed(text)) {
        link = providers::NodeText(text, R"(//*[local-name()="LinkImpressao"])");
    } else {
        link = UnescapeXml(TextBetweenTags(text, "LinkImpressao"));
    }
    link = std::string(platform::Trim(link));
    if (link.empty()) {
        throw EmvlNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    }
    return link;
}

} // namespace providers::sigiss
