#include "providers/mvlNacionalCollection.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/transport/HttpTransport.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/OutsideValue.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/NacionalApi.h"
#include "providers/OwnModel.h"
#include "providers/mvlAbrasfCollection.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

namespace providers::nacional {

bool IsNacional(TmvlNFSeAbrasf& engine)
{
    engine.CarregarLocais();
    return platform::EqualsIgnoreCase(engine.ConfiguracoesWebService().CollectionName,
                                      providers::RowOf<TmvlNacionalCollection>().Name);
}

DpsSettings ReadDpsSettings(TmvlNFSeAbrasf& engine)
{
    DpsSettings settings;
    settings.Versao = engine.ValorLocal("VersaoDPS", settings.Versao);
    settings.TipoAmbiente = engine.Ambiente() == TAmbienteKind::akProducao ? "1" : "2";
    settings.Serie = engine.ValorLocal("SerieDPS");
    settings.CodigoTributacaoNacional = engine.ValorLocal("CodigoTributacaoNacional");
    settings.DesdobroNacional = engine.ValorLocal("DesdobroNacional", settings.DesdobroNacional);
    settings.RegimeApuracaoSimplesNacional = engine.ValorLocal("RegimeApuracaoSimplesNacional");
    settings.PercentualTributosSN = engine.ValorLocal("PercentualTributosSN");
    settings.IbsCbsIndicadorOperacao = engine.ValorLocal("IbsCbsIndicadorOperacao");
    settings.IbsCbsCst = engine.ValorLocal("IbsCbsCst");
    settings.IbsCbsClassificacao = engine.ValorLocal("IbsCbsClassificacao");
    settings.IbsCbsConsumoFinal = engine.ValorLocal("IbsCbsConsumoFinal");
    settings.FusoHorario = engine.ValorLocal("FusoHorario", settings.FusoHorario);
    settings.CodigoMunicipioEmissor = engine.CodigoIBGECidade();
    return settings;
}

engine::TaxReformTables ReadTaxTables(TmvlNFSeAbrasf& engine)
{
    const std::filesystem::path templates =
        std::filesystem::path(platform::NativePath(engine.DiretorioTemplates())).parent_path();
    const std::filesystem::path besideTemplates = templates.parent_path();
    if (std::filesystem::is_directory(besideTemplates / "ReformaTributaria")) {
        return engine::TaxReformTables::Load(besideTemplates);
    }
    return engine::TaxReformTables::Load(std::filesystem::path(engine.BaseFolder()) / "NFSe" / "Engine");
}

engine::SignatureDigest ReadDigest(TmvlNFSeAbrasf& engine)
{
    const std::string digest = platform::UpperAscii(engine.ValorLocal("AlgoritmoAssinatura", "SHA256"));
    if (digest == "SHA1" || digest == "SHA-1") {
        return engine::SignatureDigest::Sha1;
    }
    if (digest == "SHA256" || digest == "SHA-256") {
        return engine::SignatureDigest::Sha256;
    }
    throw EmvlNFSeCheckParams(platform::Format("AlgoritmoAssinatura deve ser SHA256 ou SHA1: \"%s\".",
                                               engine.ValorLocal("AlgoritmoAssinatura")));
}

} // namespace providers::nacional

namespace {

// Every RPS of the TX2 as a DPS; with the "Delimitador" extra before each, so that the batch
// sends them one by one.
std::string GerarXMLPorTX2(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    const std::string file = platform::NativePath(params.Value("ArquivoTX2", true));
    if (!platform::FileExists(file)) {
        throw EmvlNFSeCheckParams(platform::Format("Arquivo TX2 não foi encontrado no caminho \"%s\"", file));
    }
    const providers::nacional::Tx2Batch batch = providers::nacional::ParseTx2(engine::ReadTextFile(file));
    if (batch.Rps.empty()) {
        throw EmvlNFSeCheckParams(platform::Format("O arquivo TX2 \"%s\" não tem RPS.", file));
    }
    const std::string delimiter = ReadExtra(params.Value("Extras"), "Delimitador");
    if (batch.Rps.size() > 1 && delimiter.empty()) {
        throw EmvlNFSeCheckParams(platform::Format(
            "O serviço nacional recebe uma DPS por vez e o TX2 tem %d RPS: informe o Delimitador nos Extras.",
            static_cast<int>(batch.Rps.size())));
    }
    const providers::nacional::DpsSettings settings = providers::nacional::ReadDpsSettings(engine);
    // Read only for a batch that declares the group: an installation without the tables still
    // sends notes without it.
    std::optional<engine::TaxReformTables> tables;
    std::string result;
    for (const providers::nacional::Tx2Record& rps : batch.Rps) {
        if (!tables && !providers::nacional::IbsCbsOf(rps, settings).Empty()) {
            tables = providers::nacional::ReadTaxTables(engine);
        }
        result += delimiter + providers::nacional::BuildDps(batch.Header, rps, settings, tables ? &*tables : nullptr);
    }
    return result;
}

// Each DPS of the text signed at its infDPS; the text between them is kept.
std::string Assinar(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    const std::string text = params.Value("XML", true);
    const std::shared_ptr<const engine::XmlSigner> signer =
        engine.SelectedSigner(providers::nacional::ReadDigest(engine));
    // Each DPS starts at its declaration or at its root; whatever stands between them (the
    // batch's delimiters) goes back as it came.
    std::string result;
    size_t at = 0;
    int count = 0;
    while (at < text.size()) {
        size_t start = text.find("<?xml", at);
        const size_t root = text.find("<DPS", at);
        if (start == std::string::npos || (root != std::string::npos && root < start)) {
            start = root;
        }
        if (start == std::string::npos) {
            break;
        }
        const size_t end = text.find("</DPS>", start);
        if (end == std::string::npos) {
            throw EmvlNFSeCheckParams("DPS incompleta: falta </DPS>.");
        }
        result += text.substr(at, start - at);
        result += providers::nacional::SignDps(std::string_view(text).substr(start, end + 6 - start), *signer);
        at = end + 6;
        ++count;
    }
    if (count == 0) {
        throw EmvlNFSeCheckParams("Nenhuma DPS foi encontrada para assinar.");
    }
    result += text.substr(at);
    return result;
}

// The national service has no lots: the asynchronous send refuses.
std::string Enviar(TmvlNFSeAbrasf&, TmvlParams&)
{
    throw EmvlNFSeEnvioAssincronoInexistente(
        "O serviço nacional de NFS-e não recebe lotes: use o envio síncrono, uma DPS por vez.");
}

namespace nacional = providers::nacional;

// When the servers file names no "SefinNacional" address.
constexpr const char* kProducao = "https://sefin.nfse.gov.br/SefinNacional";
constexpr const char* kProducaoRestrita = "https://sefin.producaorestrita.nfse.gov.br/SefinNacional";

std::string BaseUrl(TmvlNFSeAbrasf& engine)
{
    std::string url;
    try {
        url = engine.ObterUrlServico(TTipoServico::tsOutro, "SefinNacional");
    } catch (const EmvlNFSeAddressException&) {
        url = engine.Ambiente() == TAmbienteKind::akProducao ? kProducao : kProducaoRestrita;
    }
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

struct ServiceCall
{
    nacional::ServiceAnswer Answer;
    std::string Log; // the answer's log file
};

ServiceCall Call(TmvlNFSeAbrasf& engine, const std::string& method, const std::string& route, const std::string& body,
                 std::string_view logName, std::string_view logId)
{
    engine::HttpAnswer raw;
    try {
        raw = engine.Transporte().Request(method, BaseUrl(engine) + route, body,
                                          body.empty() ? std::string() : std::string("application/json"),
                                          {"Accept: application/json"});
    } catch (const engine::TransportError& error) {
        throw EmvlNFSeComunicationServerErrorException(error.what());
    }
    // Logged before it is read: an answer that cannot be decoded still carries the service's key
    // and codes, and the log is the only place that keeps them.
    ServiceCall call;
    call.Log = engine.SalvarLog(nacional::LoggedAnswer(raw.Status, method, route, raw.Body), logName, {}, logId);
    call.Answer = nacional::ReadAnswer(raw.Status, raw.Body);
    if (!call.Answer.Unreadable.empty()) {
        throw EmvlNFSeException(platform::Format("%s A resposta do serviço nacional (HTTP %d) está gravada em: %s",
                                                 call.Answer.Unreadable, static_cast<int>(raw.Status), call.Log));
    }
    return call;
}

// What went wrong, in the service's own codes and words when it gave them.
std::string Failure(const nacional::ServiceAnswer& answer)
{
    if (answer.Status == 403) {
        return "O serviço nacional recusou o certificado digital do emissor (HTTP 403). Confira o certificado "
               "selecionado e se ele pertence ao prestador.";
    }
    if (!answer.Erros.empty()) {
        return platform::Format("O serviço nacional recusou o pedido (HTTP %d):\n%s", static_cast<int>(answer.Status),
                                nacional::MessagesText(answer.Erros));
    }
    if (answer.Status >= 500) {
        return platform::Format("O serviço nacional está indisponível (HTTP %d). Tente de novo mais tarde.",
                                static_cast<int>(answer.Status));
    }
    if (!answer.Json) {
        return platform::Format("O serviço nacional devolveu uma resposta que não é JSON (HTTP %d): confira o "
                                "endereço do serviço.",
                                static_cast<int>(answer.Status));
    }
    return platform::Format("O serviço nacional não atendeu o pedido (HTTP %d).", static_cast<int>(answer.Status));
}

bool Succeeded(const nacional::ServiceAnswer& answer)
{
    return (answer.Status == 200 || answer.Status == 201) && answer.Erros.empty();
}

std::string FailedSend(const std::string& log)
{
    return log.empty() ? std::string("-1") : "-1;" + log;
}

std::string DpsIdOf(const std::string& xml)
{
    const std::string id = nacional::DpsIdIn(xml);
    if (id.empty()) {
        throw EmvlNFSeCheckParams("A DPS não tem o Id de 45 posições no elemento infDPS.");
    }
    return id;
}

// Why the note an answer carries is not the note of the DPS `id`; empty when it is. The answer's
// idDps, the key it gives and the note's own DPS reference and key must all name that DPS: a
// note of another DPS kept for this one would be a false record, and its own note would be lost.
std::string OtherDps(const std::string& id, const std::string& answerIdDps, const std::string& answerKey,
                     const std::string& nfseXml, const std::string& log)
{
    const std::string noteDps = nacional::DpsIdIn(nfseXml);
    const std::string noteKey = nacional::AccessKeyOf(nfseXml);
    const std::string keyText =
        noteKey.empty() ? std::string("sem chave de acesso de 50 posições") : "chave " + noteKey;
    std::string reason;
    if (!answerIdDps.empty() && answerIdDps != id) {
        reason = platform::Format("a resposta é da DPS %s", platform::QuotedValue(answerIdDps));
    } else if (noteDps != id) {
        reason = platform::Format("a resposta traz a NFS-e da DPS %s (%s)",
                                  noteDps.empty() ? std::string("sem Id") : noteDps, keyText);
    } else if (noteKey.empty()) {
        reason = "a NFS-e da resposta não tem a chave de acesso de 50 posições";
    } else if (!answerKey.empty() && answerKey != noteKey) {
        reason = platform::Format("a resposta dá a chave %s e traz a NFS-e de chave %s",
                                  platform::QuotedValue(answerKey), noteKey);
    } else {
        return {};
    }
    return platform::Format("O serviço nacional não devolveu a NFS-e da DPS enviada: %s, mas foi enviada a DPS %s. "
                            "Nada foi gravado; a resposta está gravada em: %s",
                            reason, id, log);
}

// What became of a DPS: not found (the service's 404), its NFS-e, or a failure to tell.
struct DpsFate
{
    bool Unknown = false;    // the service does not know the Id
    std::string ChaveAcesso; // set when the DPS became a note
    std::string NfseXml;
    std::string Failure; // set when the service could not say, or the note could not be fetched
    std::string Log;     // the last answer's log
};

DpsFate FateOf(TmvlNFSeAbrasf& engine, const std::string& id)
{
    DpsFate fate;
    const ServiceCall known = Call(engine, "GET", "/dps/" + id, {}, "consultar_dps_resposta", id);
    fate.Log = known.Log;
    if (known.Answer.Status == 404) {
        fate.Unknown = true;
        return fate;
    }
    if (!Succeeded(known.Answer) || known.Answer.ChaveAcesso.empty()) {
        fate.Failure = Failure(known.Answer);
        return fate;
    }
    // Neither another DPS's key nor a key of another shape may name the next request.
    if (!known.Answer.IdDps.empty() && known.Answer.IdDps != id) {
        fate.Failure = OtherDps(id, known.Answer.IdDps, {}, {}, fate.Log);
        return fate;
    }
    if (!nacional::IsAccessKey(known.Answer.ChaveAcesso)) {
        fate.Failure = platform::Format("O serviço nacional deu para a DPS %s a chave de acesso \"%s\", que não tem "
                                        "a forma publicada (50 dígitos). A resposta está gravada em: %s",
                                        id, platform::QuotedValue(known.Answer.ChaveAcesso), fate.Log);
        return fate;
    }
    fate.ChaveAcesso = known.Answer.ChaveAcesso;
    const ServiceCall note = Call(engine, "GET", "/nfse/" + fate.ChaveAcesso, {}, "consultar_nfse_resposta", id);
    fate.Log = note.Log;
    if (Succeeded(note.Answer) && !note.Answer.NfseXml.empty()) {
        fate.Failure = OtherDps(id, note.Answer.IdDps, fate.ChaveAcesso, note.Answer.NfseXml, fate.Log);
        if (fate.Failure.empty()) {
            fate.NfseXml = note.Answer.NfseXml;
        }
    } else {
        fate.Failure = Failure(note.Answer);
    }
    return fate;
}

// The NFS-e of a DPS the service must know; anything else is a failure with the service's words.
std::string NoteOfDps(TmvlNFSeAbrasf& engine, const std::string& id)
{
    const DpsFate fate = FateOf(engine, id);
    if (fate.Unknown) {
        throw EmvlNFSeException(
            platform::Format("O serviço nacional não tem NFS-e para a DPS %s: ela não foi emitida.", id));
    }
    if (!fate.Failure.empty()) {
        throw EmvlNFSeException(fate.Failure);
    }
    return fate.NfseXml;
}

// The local time as the layout writes it, before the zone.
std::string LocalNow()
{
    const platform::DateTime now = platform::Clock::Now();
    const platform::FormatSettings& settings = platform::BrazilianFormatSettings();
    return platform::FormatDateTime("yyyy-mm-dd", now, settings) + "T" +
        platform::FormatDateTime("hh:nn:ss", now, settings);
}

// One DPS sent, after asking whether its Id already became an NFS-e: a lost answer is
// recovered, never sent twice. The answer is the NFS-e document, or "-1;" + the answer's log.
std::string EnviarSincrono(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    std::string dps(platform::Trim(params.Value("XML", true)));
    if (dps.find("<Signature") == std::string::npos) {
        dps = nacional::SignDps(dps, *engine.SelectedSigner(nacional::ReadDigest(engine)));
    }
    const std::string id = DpsIdOf(dps);

    // An earlier send whose answer was lost may have issued the note: ask before sending.
    const DpsFate fate = FateOf(engine, id);
    if (!fate.ChaveAcesso.empty() && fate.Failure.empty()) {
        engine.RepassarProgresso(platform::Format(
            "A DPS %s já gerou a NFS-e %s: a nota é recuperada, não enviada de novo.", id, fate.ChaveAcesso));
        return fate.NfseXml;
    }
    if (!fate.Unknown) {
        // Without knowing whether the DPS became a note, sending it could issue a second one.
        EmvlNFSeException::WriteErrorLog("TmvlEnviarSincrono_ProxyNFSeNacional", fate.Failure);
        engine.RepassarProgresso(fate.Failure);
        return FailedSend(fate.Log);
    }

    engine.SalvarLog(dps, "enviar_dps_envio", {}, id);
    const ServiceCall sent = Call(engine, "POST", "/nfse", nacional::DpsRequestBody(dps), "enviar_dps_resposta", id);
    if (Succeeded(sent.Answer) && !sent.Answer.NfseXml.empty()) {
        const std::string other =
            OtherDps(id, sent.Answer.IdDps, sent.Answer.ChaveAcesso, sent.Answer.NfseXml, sent.Log);
        if (!other.empty()) {
            // The DPS may have become a note the answer does not carry: the next run asks the
            // service about this DPS before anything is sent again.
            EmvlNFSeException::WriteErrorLog("TmvlEnviarSincrono_ProxyNFSeNacional", other);
            engine.RepassarProgresso(other);
            return FailedSend(sent.Log);
        }
        if (!sent.Answer.Alertas.empty()) {
            engine.RepassarProgresso(nacional::MessagesText(sent.Answer.Alertas));
        }
        return sent.Answer.NfseXml;
    }
    EmvlNFSeException::WriteErrorLog("TmvlEnviarSincrono_ProxyNFSeNacional", Failure(sent.Answer));
    engine.RepassarProgresso(Failure(sent.Answer));
    return FailedSend(sent.Log);
}

// The NFS-e of an access key.
std::string ConsultarNota(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    const std::string chave(platform::Trim(params.Value("NumeroNota", true)));
    (void)nacional::EventRequestId(chave, "000000"); // the key's shape, before any request
    const ServiceCall note = Call(engine, "GET", "/nfse/" + chave, {}, "consultar_nfse_resposta", chave);
    if (!Succeeded(note.Answer) || note.Answer.NfseXml.empty()) {
        throw EmvlNFSeException(Failure(note.Answer));
    }
    return note.Answer.NfseXml;
}

// The national service has no lots: what stands for a lot's protocol is the DPS Id the batch
// sent, and the answer is the NFS-e that DPS became.
std::string ConsultarLote(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    const std::string protocolo(platform::Trim(params.Value("Protocolo", true)));
    static const std::regex dpsId("DPS[0-9]{42}");
    if (!std::regex_match(protocolo, dpsId)) {
        throw EmvlNFSeCheckParams(platform::Format(
            "O serviço nacional não tem lotes nem protocolos: consulte pelo Id da DPS (\"DPS\" e 42 dígitos), "
            "não por \"%s\".",
            protocolo));
    }
    return NoteOfDps(engine, protocolo);
}

// The NFS-e of an RPS: its DPS Id is composed from the city, the configuration's CNPJ, the
// series ("SerieDPS" when the city sets one) and the number.
std::string ConsultarNFSePorRPS(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    const providers::nacional::DpsSettings settings = providers::nacional::ReadDpsSettings(engine);
    const std::string serie =
        settings.Serie.empty() ? std::string(platform::Trim(params.Value("SerieRPS"))) : settings.Serie;
    const std::string id = providers::nacional::DpsId(settings.CodigoMunicipioEmissor, engine.CNPJ(), serie,
                                                      platform::Trim(params.Value("NumeroRPS", true)));
    return NoteOfDps(engine, id);
}

// Event 101101, signed; the extras "Motivo", "CodigoMotivo" and "CpfCnpjAutor" (the
// configuration's CNPJ by default). The answer is the registered event.
std::string CancelarNota(TmvlNFSeAbrasf& engine, TmvlParams& params)
{
    const std::string extras = params.Value("Extras");
    nacional::CancelRequest request;
    request.ChaveAcesso = platform::Trim(params.Value("ChaveNota", true));
    request.CpfCnpjAutor = ReadExtra(extras, "CpfCnpjAutor");
    if (request.CpfCnpjAutor.empty()) {
        request.CpfCnpjAutor = engine.CNPJ();
    }
    const std::string code = ReadExtra(extras, "CodigoMotivo");
    if (!code.empty()) {
        request.CodigoMotivo = code;
    }
    request.Motivo = ReadExtra(extras, "Motivo");
    if (request.Motivo.empty()) {
        request.Motivo = "Erro na emissão da NFS-e";
    }
    request.DataHora = LocalNow();
    const nacional::DpsSettings settings = nacional::ReadDpsSettings(engine);
    const std::string event = nacional::SignInfo(nacional::BuildCancelEvent(request, settings), "infPedReg",
                                                 *engine.SelectedSigner(nacional::ReadDigest(engine)));
    engine.SalvarLog(event, "cancelar_nfse_envio", {}, request.ChaveAcesso);
    const ServiceCall answer = Call(engine, "POST", "/nfse/" + request.ChaveAcesso + "/eventos",
                                    nacional::EventRequestBody(event), "cancelar_nfse_resposta", request.ChaveAcesso);
    if (!Succeeded(answer.Answer) || answer.Answer.EventoXml.empty()) {
        throw EmvlNFSeException(Failure(answer.Answer));
    }
    return answer.Answer.EventoXml;
}

} // namespace

void TmvlNacionalCollection::RegistrarItens()
{
    using providers::own::MakeStep;
    Registrar(MakeStep("TmvlGerarXMLPorTX2_ProxyNFSeNacional", {"ArquivoTX2"}, &GerarXMLPorTX2),
              "GerarXMLPorTX2_ViaProxy");
    Registrar(MakeStep("TmvlAssinar_ProxyNFSeNacional", {"XML"}, &Assinar), "AssinarXML_ViaProxy");
    Registrar(MakeStep("TmvlEnviar_ProxyNFSeNacional", {"XML"}, &Enviar), "Enviar_ViaProxy");
    Registrar(MakeStep("TmvlEnviarSincrono_ProxyNFSeNacional", {"XML"}, &EnviarSincrono), "EnviarSincrono_ViaProxy");
    Registrar(MakeStep("TmvlConsultarLote_ProxyNFSeNacional", {"Protocolo"}, &ConsultarLote), "ConsultarLote_ViaProxy");
    Registrar(MakeStep("TmvlConsultarNota_ProxyNFSeNacional", {"NumeroNota"}, &ConsultarNota),
              "ConsultarNota_ViaProxy");
    Registrar(MakeStep("TmvlConsultarNFSePorRPS_ProxyNFSeNacional", {"NumeroRPS", "SerieRPS", "TipoRPS"},
                       &ConsultarNFSePorRPS),
              "ConsultarNFSePorRPS_ViaProxy");
    Registrar(MakeStep("TmvlCancelarNota_ProxyNFSeNacional", {"ChaveNota"}, &CancelarNota), "CancelarNota_ViaProxy");
    Registrar(std::make_unique<TmvlExtractEscapedContentAbrasf>(), "ExtractEscapedContent");
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeNacional>(), "GerarRegisterXml");
    Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaAbrasf>(), "RetornaStringQuebraDeLinha");
}

std::string TmvlGerarRegisterXmlNFSeNacional::RegisterFromLot(TmvlNFSeAbrasf&, const std::string&)
{
    throw EmvlNFSeCollectionException("O serviço nacional não imprime a DPS: imprima a NFS-e emitida.");
}

namespace {

// The two IBS/CBS figures the DANFSe prints and the note does not hold: the total of both
// taxes, and what the service took off the price to reach its base (in 2026 the ISSQN, PIS and
// COFINS). Empty when the note has no computed group or a value does not read as a number.
std::string IbsCbsSums(TmvlXPath& doc, const engine::XmlNode& note)
{
    const auto value = [&](const char* path) {
        return providers::nacional::Hundredths(
            doc.SelectText(std::string(R"(*[local-name()="infNFSe"]/)") + path, note));
    };
    const auto ibs = value(R"(*[local-name()="IBSCBS"]/*[local-name()="totCIBS"]/*[local-name()="gIBS"]/)"
                           R"(*[local-name()="vIBSTot"])");
    const auto cbs = value(R"(*[local-name()="IBSCBS"]/*[local-name()="totCIBS"]/*[local-name()="gCBS"]/)"
                           R"(*[local-name()="vCBS"])");
    const auto base = value(R"(*[local-name()="IBSCBS"]/*[local-name()="valores"]/*[local-name()="vBC"])");
    const auto service = value(R"(*[local-name()="DPS"]/*[local-name()="infDPS"]/*[local-name()="valores"]/)"
                               R"(*[local-name()="vServPrest"]/*[local-name()="vServ"])");
    std::string sums;
    if (ibs && cbs) {
        sums += "<TotalIbsCbs>" + providers::nacional::FromHundredths(*ibs + *cbs) + "</TotalIbsCbs>";
    }
    if (base && service) {
        sums += "<ExclusoesIbsCbs>" + providers::nacional::FromHundredths(*service - *base) + "</ExclusoesIbsCbs>";
    }
    return sums;
}

} // namespace

std::string TmvlGerarRegisterXmlNFSeNacional::RegisterFromConsult(TmvlNFSeAbrasf&, const std::string& xml,
                                                                  const std::string&)
{
    TmvlXPath doc;
    if (!doc.TryLoadXML(StripNamespaces(ExtractEmbeddedXml(xml))) || !doc.SelectNodes(R"(//*[local-name()="NFSe"])")) {
        throw EmvlNFSeException("Não foi possível encontrar NFS-e nacional no XML");
    }
    const std::vector<engine::XmlNode> notes = doc.CurrentNodeList();
    std::vector<engine::XmlNode> events;
    if (doc.SelectNodes(R"(//*[local-name()="evento"])")) {
        events = doc.CurrentNodeList();
    }
    std::string result = R"(<?xml version="1.0" encoding="utf-8"?><Impressao>)";
    for (const engine::XmlNode& note : notes) {
        const std::string id = doc.SelectText(R"(*[local-name()="infNFSe"]/@Id)", note);
        // The key and the note's fate are what the layout needs and the NFS-e does not say in
        // one element: the key is the Id without its prefix, the fate is in the events.
        std::string situation;
        std::string eventsXml;
        for (const engine::XmlNode& event : events) {
            if (id.empty() || "NFS" + doc.SelectText(R"(.//*[local-name()="chNFSe"])", event) != id) {
                continue;
            }
            eventsXml += RootOuterXml(event.Xml());
            if (doc.SelectNode(R"(.//*[local-name()="e105102"])", event)) {
                situation = "SUBSTITUÍDA";
            } else if (situation.empty() && doc.SelectNode(R"(.//*[local-name()="e101101"])", event)) {
                situation = "CANCELADA";
            }
        }
        result += "<Registro><ChaveAcesso>" + (id.starts_with("NFS") ? id.substr(3) : id) + "</ChaveAcesso>";
        if (!situation.empty()) {
            result += "<Situacao>" + situation + "</Situacao>";
        }
        // The fixed texts the layout prints where the note lacks a party or has no legal force.
        if (platform::Trim(doc.SelectText(R"(.//*[local-name()="infDPS"]/*[local-name()="tpAmb"])", note)) == "2") {
            result += "<SemValidade>NFS-e SEM VALIDADE JURÍDICA</SemValidade>";
        }
        if (!doc.SelectNode(R"(.//*[local-name()="infDPS"]/*[local-name()="toma"])", note)) {
            result += "<TomadorAusente>TOMADOR/ADQUIRENTE DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</TomadorAusente>";
        }
        result += IbsCbsSums(doc, note);
        result += "<Nfse>" + RootOuterXml(note.Xml()) + eventsXml + "</Nfse></Registro>";
    }
    return FormatXml(result + "</Impressao>");
}
