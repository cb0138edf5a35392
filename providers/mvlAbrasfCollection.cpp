/*
 * Implements the Abrasf collection of NFSe operations: building the RPS lot from a TX2 batch,
 * signing it, sending it, consulting lots, notes and RPS, cancelling notes, and producing the
 * printing register. Each operation is a command registered under a name on the engine; commands
 * reach one another only through those names, by setting parameters and running the command with
 * RunOperation. The plain commands build a request from a compact template, keep the unwrapped XML
 * with SetXmlEnvio, and wrap it in the SOAP envelope. The proxy commands sit on top of them,
 * adding Extras options such as a delimiter or a header, and reshaping the answers into small
 * summary documents. Sending a lot links to the printing register through pointer files: each
 * accepted RPS gets a file named by its key, and that file holds the send log the register later
 * reads back.
 */
#include "providers/mvlAbrasfCollection.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/crypto/XmlSigner.h"
#include "engine/crypto/mvlAssinadorNFSeX.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/datasets/mvlMappingFile.h"
#include "engine/datasets/mvlNFSeDataset.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/FieldRows.h"
#include "providers/LotShape.h"

#include <algorithm>
#include <charconv>

namespace {

// Root and record element names of the printing register that both register builders write.
constexpr std::string_view kRegisterRoot = "Impressao";
constexpr std::string_view kRegisterRecord = "Registro";
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

// An answer counts as a SOAP fault when it holds a closing faultstring tag in any letter case. For
// example, "</FAULTSTRING>" also matches.
bool IsFault(std::string_view answer)
{
    return platform::ContainsIgnoringCase(answer, "</faultstring>");
}

// The mapping file of the engine's city: its own folder, its provider's, or the schemas folder.
std::string MappingFileOf(TmvlNFSeAbrasf& engine)
{
    // The collection name narrows the lookup to this provider's folders when more than one
    // provider serves a city.
    const std::string& collection = engine.ConfiguracoesWebService().CollectionName;
    try {
        return FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(), engine.Cidade(),
                              TEngineFileKind::efkSchema, engine.MappingFileName(), collection, engine.BaseFolder());
    } catch (const EmvlNFSeFileNotFoundException&) {
        // Left to the dataset facade, which knows which provider serves a city folder.
        return platform::JoinPath(engine.DiretorioEsquemas(), engine.Cidade() + "/" + engine.MappingFileName());
    }
}

// The schema of the lot: looked up always (a mapping that names none stops the send), used
// only when the engine validates before sending.
void ValidateLot(TmvlNFSeAbrasf& engine, std::string_view lot)
{
    // Both the schema loading and the schema lookup below can throw, so a bad mapping stops the
    // send even when validation is off.
    const std::string& collection = engine.ConfiguracoesWebService().CollectionName;
    const std::string mappingFile = TmvlNFSeDataSet::ResolveMappingFile(MappingFileOf(engine));
    TmvlMappingFile mapping;
    try {
        mapping.LoadFromFile(mappingFile);
    } catch (const std::exception&) {
        // Any load failure, whatever its type, is rethrown as an engine exception that names the
        // file.
        throw EmvlNFSeException(platform::Format("Erro ao carregar arquivo de Mapping: %s", mappingFile));
    }
    // A ValidarXML section takes precedence; only mappings without one fall back to the XSDFile
    // key of the ENVIAR section.
    std::string schema = mapping.SectionExists("ValidarXML") ? mapping.ReadString("ValidarXML", "Enviar")
                                                             : mapping.ReadString("ENVIAR", "XSDFile");
    if (platform::Trim(schema).empty()) {
        throw EmvlNFSeException(
            platform::Format("O Mapping não indica o esquema do envio do lote (ValidarXML/Enviar): %s", mappingFile));
    }
    const std::string folder = platform::ExtractFilePath(mappingFile);
    // A schema file sitting beside the mapping wins over the general engine lookup.
    const std::string beside = folder + std::string(platform::Trim(schema));
    const std::string file = platform::FileExists(beside)
        ? beside
        : FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(), engine.Cidade(),
                         TEngineFileKind::efkSchema, schema, collection, engine.BaseFolder());
    if (engine.ValidarEsquemaAntesEnvio()) {
        engine.ValidarXmlComEsquema(lot, file);
    }
}

// The text of the XML as the signing component takes it: accents folded when the engine
// removes them.
std::string Normalize(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // Nothing is folded when RemoverAcentos is off; the text is only copied.
    return engine.RemoverAcentos() ? platform::FoldAccents(xml) : std::string(xml);
}

// Yields null when the named command is not a SOAP item. Callers must check for that before
// reading its logs.
TmvlSOAPItem* SoapItem(TmvlNFSeAbrasf& engine, std::string_view name)
{
    return dynamic_cast<TmvlSOAPItem*>(&engine.ObterComando(name));
}

// The failure marker of the proxy sends: "-1" alone, or "-1;" followed by the log path when there
// is one, for example "-1;C:\logs\envio.xml".
std::string FailedSend(const std::string& logPath)
{
    return logPath.empty() ? std::string("-1") : "-1;" + logPath;
}

// The line-break text of the answers turned into the printing's line delimiter.
std::string WithLineDelimiter(TmvlNFSeAbrasf& engine, const std::string& xml)
{
    const std::string& lineBreak = engine.ConfiguracoesWebService().StringQuebraDeLinha;
    const std::string& delimiter = engine.ConfiguracoesImpressao().LineDelimiter;
    // When either setting is empty there is nothing to map, and the XML comes back unchanged.
    if (lineBreak.empty() || delimiter.empty()) {
        return xml;
    }
    return platform::ReplaceAll(xml, lineBreak, delimiter);
}

std::string CleanAnswer(std::string_view answer)
{
    // Takes the SOAP body first and then undoes the escaping the city applied to its answer, so
    // XPath can read the elements.
    return TmvlNFSeAbrasf::DesescaparRetorno(ExtractSoapBody(answer));
}

// The request with the lot's RPS, whatever the provider wrapped around it.
std::string SentDocument(std::string_view request)
{
    std::string xml = ExtractSoapBody(request);
    // A body with an Rps element holds the lot as plain XML; otherwise the lot travels escaped
    // inside it and has to be pulled out.
    if (!providers::NodeExists(xml, R"(//*[local-name()="Rps"])")) {
        xml = ExtractEmbeddedXml(xml);
    }
    return xml;
}

} // namespace

namespace providers {

// Every pair is set on the named command before it runs, so a parameter left out keeps whatever
// value that command already held.
std::string RunOperation(TmvlNFSeAbrasf& engine, std::string_view name,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    for (const auto& [parameter, value] : values) {
        engine.ObterComando(name).Parametros().SetValue(parameter, value);
    }
    return engine.ExecutarComando(name);
}

// Returns an empty string both when the node is missing and when it is present but empty. Callers
// cannot tell these two cases apart.
std::string NodeText(std::string_view xml, std::string_view xpath)
{
    std::string value;
    return SelectNodeText(xml, xpath, value) ? value : std::string();
}

// Text that does not parse counts as a missing node rather than an error.
bool NodeExists(std::string_view xml, std::string_view xpath)
{
    TmvlXPath doc;
    return doc.TryLoadXML(xml) && doc.SelectNode(xpath);
}

std::string CompactTemplate(TmvlNFSeAbrasf& engine, std::string_view name)
{
    return CompactXml(engine.CarregarModelo(name));
}

} // namespace providers

using providers::AsNFSeError;
using providers::RunOperation;

// The names given here are the ones other commands use through ObterComando and RunOperation, such
// as CorrigirXml, EnviarLoteRPS and ConsultarLote_ViaProxy. Renaming one breaks every caller that
// runs it.
void TmvlAbrasfCollection::RegistrarItens()
{
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_Abrasf>(), "GerarXMLPorTX2");
    Registrar(std::make_unique<TmvlCorrigeXmlAbrasf>(), "CorrigirXml");
    Registrar(std::make_unique<TmvlAssinarXMLAbrasf>(), "AssinarXML");
    Registrar(std::make_unique<TmvlEnviarLoteRPSAbrasf>(), "EnviarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarSituacaoLoteRpsAbrasf>(), "ConsultarSituacaoLoteRPS");
    Registrar(std::make_unique<TmvlConsultarLoteRpsAbrasf>(), "ConsultarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarNFSeAbrasf>(), "ConsultarNFSe");
    Registrar(std::make_unique<TmvlConsultarNFSePorRpsAbrasf>(), "ConsultarNFSePorRPS");
    Registrar(std::make_unique<TmvlCancelarNFSeAbrasf>(), "CancelarNFSe");
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf>(), "GerarRegisterXml");
    Registrar(std::make_unique<TmvlRetornaChaveAbrasf>(), "RetornaChave");
    // The common-field command gets the collection's row name, which selects the table of XPaths
    // it reads fields through.
    Registrar(std::make_unique<TmvlRetornaCampoComumAbrasf>(providers::RowOf<TmvlAbrasfCollection>().Name),
              "RetornaCampoComum");
    Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaAbrasf>(), "RetornaStringQuebraDeLinha");
    Registrar(std::make_unique<TmvlExtractEscapedContentAbrasf>(), "ExtractEscapedContent");
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf>(), "GerarXMLPorTX2_ViaProxy");
    Registrar(std::make_unique<TmvlAssinar_ProxyNFSeAbrasf>(), "AssinarXML_ViaProxy");
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf>(), "Enviar_ViaProxy");
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf>(), "EnviarSincrono_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf>(), "ConsultarLote_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf>(), "ConsultarNota_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), "ConsultarNFSePorRPS_ViaProxy");
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf>(), "CancelarNota_ViaProxy");
}

// ---- GerarXMLPorTX2

void TmvlGerarXMLPorTX2_Abrasf::RegisterParams()
{
    Parametros().Add("ArquivoTX2");
}

void TmvlGerarXMLPorTX2_Abrasf::PrepararDatasetParaGeracaoDeXml(TmvlNFSeAbrasf&, TmvlNFSeDataSet& dataSet)
{
    // The TX2 batch has one key for the taker's document; the schema has a Cpf and a Cnpj.
    // An 11-digit document is a person's: it goes to Cpf, or the lot would not validate.
    TMvlXSDClientDataSet* rps = dataSet.Tree().FindDataSet("Rps");
    // A mapping without an Rps dataset leaves nothing to move.
    if (rps == nullptr) {
        return;
    }
    std::vector<std::pair<ImvlXSDField*, ImvlXSDField*>> pairs; // Cnpj field, Cpf field
    for (const auto& field : rps->Fields()) {
        if (field->XPath().empty() || !field->XPath().front().ends_with("/CpfCnpj/Cnpj")) {
            continue;
        }
        // Drops the four letters "Cnpj" and appends "Cpf", so ".../CpfCnpj/Cnpj" becomes
        // ".../CpfCnpj/Cpf". Pairs are kept only when the sibling Cpf field exists.
        const std::string cpfPath = field->XPath().front().substr(0, field->XPath().front().size() - 4) + "Cpf";
        if (ImvlXSDField* cpf = rps->FindFieldByXPath(cpfPath)) {
            pairs.emplace_back(field.get(), cpf);
        }
    }
    const auto moveCpf = [&] {
        for (rps->First(); !rps->Eof(); rps->Next()) {
            for (const auto& [cnpj, cpf] : pairs) {
                const std::string value = cnpj->AsString();
                // Only a value of exactly eleven digits moves, and only when Cpf is still empty.
                // "12345678901" goes to Cpf, while a 14-digit CNPJ or "123.456.789-0" stays in
                // Cnpj.
                if (value.size() == 11 && platform::DigitsOnly(value) == value && cpf->AsString().empty()) {
                    rps->Edit();
                    cpf->SetAsString(value);
                    cnpj->SetAsString({});
                    rps->Post();
                }
            }
        }
    };
    // The RPS records are seen through their list's current record.
    if (TMvlXSDClientDataSet* master = rps->MasterDataSet()) {
        // Walking the master positions each of its records in turn, so moveCpf sees every RPS of
        // every list, not just those of the current one.
        for (master->First(); !master->Eof(); master->Next()) {
            moveCpf();
        }
    } else {
        moveCpf();
    }
}

std::string TmvlGerarXMLPorTX2_Abrasf::GenerateXml(TmvlNFSeAbrasf& engine, const std::string& arquivoTx2)
{
    // The file is checked first, so a wrong path fails as a parameter error before any mapping is
    // loaded.
    if (!platform::FileExists(arquivoTx2)) {
        throw EmvlNFSeCheckParams(platform::Format("Arquivo TX2 não foi encontrado no caminho \"%s\"", arquivoTx2));
    }
    std::string xml;
    {
        // The dataset lives only inside this block, so it is released before the adjustment and
        // the delimiter replacement run on the text.
        TmvlNFSeDataSet dataSet;
        dataSet.SetConfigSection(ConfigSection());
        dataSet.SetMappingFileName(MappingFileOf(engine));
        dataSet.Prepare();
        dataSet.LoadTx2File(arquivoTx2);
        // The Cpf fix has to run after the TX2 is loaded and before any XML is written, or the
        // values would still sit in Cnpj.
        PrepararDatasetParaGeracaoDeXml(engine, dataSet);
        // Shaped on the tree the dataset built, then written once; a mapping that puts a header
        // of its own in front is shaped through its text.
        if (dataSet.Tree().XMLHeader().empty()) {
            engine::XmlDocPtr doc = dataSet.GetXmlDocument();
            providers::ShapeLotDocument(doc.get(), FormaDoLote(engine));
            xml = engine::DocumentXml(doc.get(), false);
        } else {
            xml = providers::ShapeLot(dataSet.GetXml(), FormaDoLote(engine));
        }
    }
    // The hook returns its input unchanged here; derived providers can override it to rework the
    // generated text.
    xml = AjustarXmlGerado(engine, xml);
    const std::string& delimiter = engine.ConfiguracoesImpressao().LineDelimiter;
    if (!delimiter.empty()) {
        // The printing delimiter that came from the TX2 becomes the line-break text of the web
        // service. When no break text is configured, RetornaStringQuebraDeLinha answers with a
        // single space. This is the reverse of WithLineDelimiter.
        xml = platform::ReplaceIgnoringCase(xml, delimiter, engine.ExecutarComando("RetornaStringQuebraDeLinha"));
    }
    return xml;
}

providers::LotShape TmvlGerarXMLPorTX2_Abrasf::FormaDoLote(TmvlNFSeAbrasf& engine)
{
    // Derived commands can override this to give a lot shape different from the engine's.
    return providers::LotShapeOf(engine);
}

std::string TmvlGerarXMLPorTX2_Abrasf::AjustarXmlGerado(TmvlNFSeAbrasf&, const std::string& xml)
{
    return xml;
}

void TmvlGerarXMLPorTX2_Abrasf::Executar(TmvlNFSeAbrasf& engine)
{
    // NativePath turns the given path into the platform's own form before the existence check.
    const std::string file = platform::NativePath(Parametros().Value("ArquivoTX2", true));
    SetResponse(GenerateXml(engine, file));
}

// ---- CorrigirXml

void TmvlCorrigeXmlAbrasf::Executar(TmvlNFSeAbrasf&)
{
    // Echoes the XML unchanged; derived providers override it to correct it. AssinarXML and the
    // proxy signer always pass their XML through this command by name.
    SetResponse(Parametros().Value("XML", true));
}

// ---- AssinarXML

void TmvlAssinarXMLAbrasf::RegisterParams()
{
    // Keeps the base XML parameter and adds the lot number, which ends up both in the lot and in
    // the signature Id.
    TmvlXMLItem::RegisterParams();
    Parametros().Add("NumeroLote");
}

void TmvlAssinarXMLAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string numeroLote = Parametros().Value("NumeroLote");
    // Accents are folded before correction and signing, so the signature covers the text that is
    // actually sent.
    const std::string xml = Normalize(engine, Parametros().Value("XML"));
    const std::string corrected = RunOperation(engine, "CorrigirXml", {{"XML", xml}});
    // Signs the RPS list on its own first; its signed text then fills the list slot of the lot
    // template.
    const std::string listaRps = engine.AssinarXml(std::string_view(corrected));

    const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    const std::string loteTemplate = providers::CompactTemplate(engine, "EnviarLoteRpsEnvio.xml");
    const std::string signatureId = "Ass_Lote_" + numeroLote;
    std::string fragment;
    // With lot signing off, the signature slot is filled with an empty string.
    if (ws.GerarAssinaturaXml) {
        fragment = engine::SignatureSkeleton(engine.CarregarModelo(engine::kSignatureTemplate), signatureId,
                                             ws.UsarIdLoteRps ? "#L1" : "");
    }
    const std::string quantidade = std::to_string(engine.QuantidadeRPS());
    // The values follow the order of the template's slots. Turning on UsarIdLoteRps puts IdTag in
    // the first slot, so the template must have that extra slot.
    std::string lote = ws.UsarIdLoteRps
        ? FillTemplate(
              loteTemplate,
              {ws.IdTag, numeroLote, engine.CNPJ(), engine.InscricaoMunicipal(), quantidade, listaRps, fragment})
        : FillTemplate(loteTemplate,
                       {numeroLote, engine.CNPJ(), engine.InscricaoMunicipal(), quantidade, listaRps, fragment});
    lote = providers::ShapeLot(lote, providers::LotShapeOf(engine));
    // The signature is added to the shaped lot; without signing, the lot is only compacted.
    lote = ws.GerarAssinaturaXml ? engine.AssinarXml(lote, signatureId) : CompactXml(lote);
    // Validation runs on the final signed lot and before any escaping, since escaped text is no
    // longer XML the schema could read.
    ValidateLot(engine, lote);
    if (ws.EscaparXml) {
        lote = EscapeXml(lote);
    }
    // The lot, escaped or not, fills the single slot of the RecepcionarLoteRps envelope template.
    SetResponse(FillTemplate(providers::CompactTemplate(engine, "RecepcionarLoteRps.xml"), {lote}));
}

// ---- EnviarLoteRPS

std::string TmvlEnviarLoteRPSAbrasf::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    const std::string xml = Parametros().Value("XML");
    // The unwrapped lot is kept because TratarResposta later reads the RPS keys back from XmlEnvio
    // when it writes pointer files.
    SetXmlEnvio(xml);
    return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
}

std::string TmvlEnviarLoteRPSAbrasf::ObterIdentificadorEnvio(std::string_view xml) const
{
    // The lot number identifies the send; it is read from the lot embedded in the request.
    return providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="NumeroLote"])");
}

std::string TmvlEnviarLoteRPSAbrasf::TratarResposta(TmvlNFSeAbrasf& engine, std::string_view answer)
{
    // Removes encoded carriage returns before the protocol is read.
    const std::string document = platform::ReplaceAll(ExtractEmbeddedXml(answer), "&#xD;", "");
    // Pointer files are written only for a lot the city accepted; a refused lot leaves none.
    if (LoteAceito(document)) {
        // The city has accepted the lot: its protocol must reach the caller whatever happens to
        // the pointer files, or the lot would be sent again and issued twice. A failure here is
        // recorded in the error log and costs only the RPS part of the prints.
        try {
            WritePointerFiles(engine, XmlEnvio());
        } catch (const std::exception& error) {
            // The protocol is put into the message so the failure can be matched to the accepted
            // lot.
            const std::string protocolo(
                platform::Trim(providers::NodeText(document, R"(//*[local-name()="Protocolo"])")));
            const EmvlNFSeException recorded(std::string("Lote aceito (protocolo ") + protocolo +
                                             "), mas os arquivos-ponteiros não foram gravados: " + error.what());
            (void)recorded;
        }
    }
    // The raw answer is returned in every case, whether the lot was accepted or the pointer files
    // failed.
    return std::string(answer);
}

bool TmvlEnviarLoteRPSAbrasf::LoteAceito(std::string_view answer) const
{
    const std::string protocolo(platform::Trim(providers::NodeText(answer, R"(//*[local-name()="Protocolo"])")));
    // An answer counts as accepted only with a protocol that is neither empty nor "0". For
    // example, "  0 " trims to "0" and counts as refused.
    return !protocolo.empty() && protocolo != "0";
}

void TmvlEnviarLoteRPSAbrasf::WritePointerFiles(TmvlNFSeAbrasf& engine, std::string_view request)
{
    TmvlXPath doc;
    // Only the RPS nodes that SentRpsXPath selects in the sent document get pointer files.
    doc.LoadXML(SentDocument(request));
    doc.SelectNodes(SentRpsXPath());
    const std::vector<engine::XmlNode> rpsList = doc.CurrentNodeList();
    // All keys are built before any file is written, so one RPS missing its issuer, Numero, Serie
    // or Tipo stops the whole batch with no file written.
    std::vector<std::string> keys;
    for (const engine::XmlNode& rps : rpsList) {
        const std::string issuer = engine::IssuerDocument(rps, "Prestador");
        if (issuer.empty()) {
            throw EmvlNFSeException("Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do "
                                    "Prestador no XML de envio");
        }
        const engine::XmlNode identification = engine::FirstDescendant(rps, "IdentificacaoRps");
        std::string parts[3];
        const char* names[3] = {"Numero", "Serie", "Tipo"};
        for (int i = 0; i < 3; ++i) {
            engine::XmlNode node;
            // Only the direct children of IdentificacaoRps are searched, and the first child with
            // a matching local name wins. An empty identification yields nothing and leads to the
            // exception below.
            for (const engine::XmlNode& child :
                 identification ? identification.Children() : std::vector<engine::XmlNode>()) {
                if (!node && child.LocalName() == names[i]) {
                    node = child;
                }
            }
            if (!node) {
                throw EmvlNFSeException(platform::Format(
                    "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", names[i]));
            }
            parts[i] = node.Text();
        }
        // The file name comes from issuer, number, series and type. RegisterFromConsult rebuilds
        // the same name from a consulted note to find this file again.
        keys.push_back(engine::PointerFileName(issuer, parts[0], parts[1], parts[2]));
    }
    const std::string folder = ResolvePath(engine.DiretorioXmlImpressao(), engine.BaseFolder());
    for (const std::string& key : keys) {
        // Each pointer file records the send log, which RegisterFromConsult reads back to recover
        // the RPS that produced a note.
        engine::WritePointerFile(folder, key, LogEnvio());
    }
}

// ---- the consultations and the cancellation

void TmvlConsultarSituacaoLoteRpsAbrasf::RegisterParams()
{
    Parametros().Add("Protocolo");
}

std::string TmvlConsultarSituacaoLoteRpsAbrasf::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        const std::string protocolo = Parametros().Value("Protocolo", true);
        // The template slots are filled in order: the issuer document chosen for the city, then
        // the municipal registration, then the protocol. Each value is escaped so that characters
        // such as "&" cannot break the request.
        const std::string xml = FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                                             {EscapeXml(CnpjOrCpfForCity(engine.Cidade(), engine.CNPJ())),
                                              EscapeXml(engine.InscricaoMunicipal()), EscapeXml(protocolo)});
        // The unwrapped request is kept before the envelope and text handling are applied to it.
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarSituacaoLoteRpsAbrasf::ObterIdentificadorEnvio(std::string_view xml) const
{
    // The protocol identifies a status consultation; it is read from the embedded request.
    return providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="Protocolo"])");
}

void TmvlConsultarNFSePorRpsAbrasf::RegisterParams()
{
    Parametros().Add("NumeroRPS");
    Parametros().Add("SerieRPS");
    Parametros().Add("TipoRPS");
}

std::string TmvlConsultarNFSePorRpsAbrasf::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        // The slots are filled in this order: RPS number, series and type, then the issuer
        // document and the municipal registration.
        const std::string xml = FillTemplate(
            providers::CompactTemplate(engine, NomeModelo()),
            {EscapeXml(Parametros().Value("NumeroRPS")), EscapeXml(Parametros().Value("SerieRPS")),
             EscapeXml(Parametros().Value("TipoRPS")), EscapeXml(CnpjOrCpfForCity(engine.Cidade(), engine.CNPJ())),
             EscapeXml(engine.InscricaoMunicipal())});
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(std::string_view xml) const
{
    const std::string document = ExtractEmbeddedXml(xml);
    // Each part takes the first element of its name in document order.
    const std::string numero = providers::NodeText(document, R"((//*[local-name()="Numero"])[1])");
    // Without a number, the send has no identifier at all, whatever the series and type hold.
    if (numero.empty()) {
        return {};
    }
    // Number 15, series "A" and type 1 give "15-A-1".
    return platform::Format("%s-%s-%s", numero, providers::NodeText(document, R"((//*[local-name()="Serie"])[1])"),
                            providers::NodeText(document, R"((//*[local-name()="Tipo"])[1])"));
}

void TmvlConsultarNFSeAbrasf::RegisterParams()
{
    for (const char* name : {"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                             "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"}) {
        Parametros().Add(name);
    }
}

std::string TmvlConsultarNFSeAbrasf::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        // Plain values are escaped: an "&" or a "<" would break the request or add elements to it.
        const auto value = [&](const char* name) { return EscapeXml(Parametros().Value(name)); };
        std::string numero;
        std::string periodo;
        std::string tomador;
        std::string intermediario;
        // Each optional filter is filled only when given. Otherwise its slot is left empty and the
        // request omits that block.
        if (!value("NumeroNFSe").empty()) {
            numero = FillTemplate(providers::CompactTemplate(engine, "NumeroNfse.xml"), {value("NumeroNFSe")});
        }
        // A period needs both dates; one date on its own is dropped.
        if (!value("DataInicial").empty() && !value("DataFinal").empty()) {
            periodo = FillTemplate(providers::CompactTemplate(engine, "PeriodoEmissao.xml"),
                                   {value("DataInicial"), value("DataFinal")});
        }
        if (!value("TomadorCPFCNPJ").empty()) {
            // The document goes to DocumentoConsulta raw, without the escaping the other values
            // get.
            tomador = FillTemplate(providers::CompactTemplate(engine, "Tomador.xml"),
                                   {DocumentoConsulta(Parametros().Value("TomadorCPFCNPJ")), value("TomadorIM")});
            // A taker without a municipal registration loses the empty element entirely, instead
            // of sending it blank.
            tomador = platform::ReplaceIgnoringCase(tomador, "<InscricaoMunicipal></InscricaoMunicipal>", "");
        }
        if (!value("IntermediarioCPFCNPJ").empty()) {
            intermediario =
                FillTemplate(providers::CompactTemplate(engine, "IntermediarioServico.xml"),
                             {value("IntermediarioRazaoSocial"),
                              DocumentoConsulta(Parametros().Value("IntermediarioCPFCNPJ")), value("IntermediarioIM")});
        }
        const std::string xml =
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {EscapeXml(CnpjOrCpfForCity(engine.Cidade(), engine.CNPJ())),
                          EscapeXml(engine.InscricaoMunicipal()), numero, periodo, tomador, intermediario});
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarNFSeAbrasf::ObterIdentificadorEnvio(std::string_view xml) const
{
    // The note number of the filter is the identifier; without one it comes back empty.
    return providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="NumeroNfse"])");
}

void TmvlCancelarNFSeAbrasf::RegisterParams()
{
    Parametros().Add("NumeroNFSe");
    Parametros().Add("CodigoMunicipioIBGE");
    Parametros().Add("CodigoCancelamento");
}

std::string TmvlCancelarNFSeAbrasf::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        const std::string numero = EscapeXml(Parametros().Value("NumeroNFSe", true));
        std::string ibge = EscapeXml(Parametros().Value("CodigoMunicipioIBGE"));
        // A blank city code is sent as "0", which is also what the cancel proxy relies on when it
        // passes an empty one.
        if (platform::Trim(ibge).empty()) {
            ibge = "0";
        }
        const std::string codigo = EscapeXml(Parametros().Value("CodigoCancelamento"));
        const std::string cnpj = EscapeXml(engine.CNPJ());
        const std::string inscricao = EscapeXml(engine.InscricaoMunicipal());
        const std::string pedido = providers::CompactTemplate(engine, "PedidoCancelamento.xml");
        const std::string signature = engine.CarregarModelo(engine::kSignatureTemplate);
        std::string xml;
        // With ids turned on, note 123 gets the Id "Cancelamento_123", and the signature points to
        // "#Cancelamento_123". Without ids, the reference is empty and the template has one slot
        // fewer.
        if (engine.ConfiguracoesWebService().UsarIdCancelamento) {
            const std::string fragment =
                engine::SignatureSkeleton(signature, "Assinatura_Cancelamento", "#Cancelamento_" + numero);
            xml = FillTemplate(pedido, {"Cancelamento_" + numero, numero, cnpj, inscricao, ibge, codigo, fragment});
        } else {
            const std::string fragment = engine::SignatureSkeleton(signature, "Assinatura_Cancelamento", "");
            xml = FillTemplate(pedido, {numero, cnpj, inscricao, ibge, codigo, fragment});
        }
        // CompletarPedido can add to the request before it is compacted and signed. The signature
        // goes into the skeleton already in the request, so no element Id is passed.
        const std::string signedXml = engine.AssinarXml(CompactXml(CompletarPedido(engine, std::move(xml))), {});
        // The signed request fills the single slot of the operation's own template.
        const std::string request = FillTemplate(providers::CompactTemplate(engine, NomeModelo()), {signedXml});
        SetXmlEnvio(request);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(request)));
    });
}

std::string TmvlCancelarNFSeAbrasf::ObterIdentificadorEnvio(std::string_view xml) const
{
    // The element that identifies a cancellation is chosen by the command through
    // ComandoIdentificadorCancelamento.
    return providers::NodeText(ExtractEmbeddedXml(xml), ComandoIdentificadorCancelamento());
}

// ---- GerarRegisterXml

std::string TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromLot(TmvlNFSeAbrasf&, const std::string& xml)
{
    TmvlXPath doc;
    // Namespaces are removed first so that RpsXPath matches the elements by their plain names.
    doc.LoadXML(StripNamespaces(xml));
    if (!doc.SelectNodes(RpsXPath())) {
        throw EmvlNFSeException("Não foi possível encontrar RPS na lista");
    }
    // The result starts with the XML declaration, then one Registro for each RPS inside Impressao,
    // in document order.
    std::string result = platform::Format("%s<%s>", kDeclaration, kRegisterRoot);
    for (const engine::XmlNode& rps : doc.CurrentNodeList()) {
        result += platform::Format("<%s>%s</%s>", kRegisterRecord, rps.Xml(), kRegisterRecord);
    }
    result += platform::Format("</%s>", kRegisterRoot);
    return FormatXml(result);
}

std::string TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                                const std::string& rpsLogEnvio)
{
    std::string answer = ExtractEmbeddedXml(xml);
    // Some answers hold bare InfNfse elements; wrapping each one in CompNfse and Nfse lets the
    // same NoteXPath select them.
    if (!providers::NodeExists(answer, NoteXPath())) {
        answer = platform::ReplaceIgnoringCase(answer, "<InfNfse id=", "<CompNfse><Nfse><InfNfse id=");
        answer = platform::ReplaceIgnoringCase(answer, "<InfNfse>", "<CompNfse><Nfse><InfNfse>");
        answer = platform::ReplaceIgnoringCase(answer, "</InfNfse>", "</InfNfse></Nfse></CompNfse>");
    }
    TmvlXPath doc;
    // An answer that does not parse, or one with no notes, ends in the same exception.
    if (!doc.TryLoadXML(answer) || !doc.SelectNodes(NoteXPath())) {
        throw EmvlNFSeException("Não foi possível encontrar NFSe na consulta");
    }
    const std::vector<engine::XmlNode> notes = doc.CurrentNodeList();
    const std::string pointerFolder = ResolvePath(engine.DiretorioXmlImpressao(), engine.BaseFolder());
    std::string result = platform::Format("%s<%s>", kDeclaration, kRegisterRoot);
    // Counts the notes from 1 so the missing-InfNfse message can name the note's position.
    int n = 0;
    for (const engine::XmlNode& note : notes) {
        ++n;
        result += platform::Format("<%s><Rps>", kRegisterRecord);
        const engine::XmlNode identification = engine::FirstDescendant(note, "IdentificacaoRps");
        const auto part = [&](const char* name) {
            const engine::XmlNode node = engine::FirstDescendant(identification, name);
            return node ? std::string(platform::Trim(node.Text())) : std::string();
        };
        const std::string issuer = engine::IssuerDocument(note, "IdentificacaoPrestador");
        const std::string numero = part("Numero");
        const std::string serie = part("Serie");
        const std::string tipo = part("Tipo");
        // The RPS part is looked up only when issuer, number, series and type are all present;
        // otherwise the Rps element stays empty.
        if (!issuer.empty() && !numero.empty() && !serie.empty() && !tipo.empty()) {
            // A send log passed in by the caller takes precedence; only without one is the pointer
            // file of this RPS consulted.
            std::string log = rpsLogEnvio;
            if (log.empty()) {
                const std::string logFile =
                    engine::ReadPointerFile(pointerFolder, engine::PointerFileName(issuer, numero, serie, tipo));
                // A missing pointer file or a missing log file leaves the Rps part empty instead
                // of failing.
                if (!logFile.empty() && platform::FileExists(logFile)) {
                    log = engine::ReadTextFile(logFile);
                }
            }
            if (!log.empty()) {
                const std::string rps = engine::FindRpsInLog(log, issuer, numero, serie, tipo);
                // A log that exists but does not hold this RPS is an error, unlike a log that is
                // missing altogether.
                if (rps.empty()) {
                    throw EmvlNFSeException("Não foi possível encontrar o RPS no arquivo de log");
                }
                result += RootOuterXml(StripNamespaces(rps));
            }
        }
        result += "</Rps><Nfse>";
        const engine::XmlNode infNfse = engine::FirstDescendant(note, "InfNfse");
        if (!infNfse) {
            throw EmvlNFSeException(platform::Format("Não foi possível encontrar a NFSe nº %d na consulta", n));
        }
        // The note element itself is written without namespaces, after the check that it holds an
        // InfNfse.
        result += RootOuterXml(StripNamespaces(NoteElement(note).Xml()));
        result += platform::Format("</Nfse></%s>", kRegisterRecord);
    }
    result += platform::Format("</%s>", kRegisterRoot);
    return FormatXml(result);
}

// ---- local helpers

void TmvlRetornaChaveAbrasf::RegisterParams()
{
    Parametros().Add("NumeroNFSe");
}

void TmvlRetornaChaveAbrasf::Executar(TmvlNFSeAbrasf&)
{
    // The note number itself is the key.
    SetResponse(Parametros().Value("NumeroNFSe", true));
}

void TmvlRetornaCampoComumAbrasf::RegisterParams()
{
    Parametros().Add("XML");
    Parametros().Add("CampoComum");
    // The index defaults to "1", so a field with index slots reads the first occurrence.
    Parametros().Add("Indice", "1");
}

void TmvlRetornaCampoComumAbrasf::Executar(TmvlNFSeAbrasf&)
{
    constexpr int kHighest = static_cast<int>(TmvlCampoComum::cacDataAutorizacao);
    try {
        std::string xml = ExtractEmbeddedXml(ExtractSoapBody(Parametros().Value("XML", true)));
        xml = platform::ReplaceAll(xml, "<br>", "\n");
        const std::string campoText(platform::Trim(Parametros().Value("CampoComum", true)));
        int campo = -1;
        // from_chars accepts an optional minus sign and the digits only. "3a" leaves characters
        // unread and fails, and "-1" parses but fails the range check.
        const auto [end, error] = std::from_chars(campoText.data(), campoText.data() + campoText.size(), campo);
        if (error != std::errc() || end != campoText.data() + campoText.size() || campo < 0 || campo > kHighest) {
            throw EmvlNFSeCheckParams(
                platform::Format("Valor inválido para o parâmetro CampoComum (use um valor entre 0 e %d)", kHighest));
        }
        // The value is a valid index because the range was checked against cacDataAutorizacao just
        // above.
        std::string xpath = providers::FieldRows::Of(m_model).XPaths[static_cast<size_t>(campo)];
        const std::string indice = Parametros().Value("Indice", true, "1");
        // Up to three "%d" marks get the index. With Indice "2", "(//Nfse)[%d]/Numero" becomes
        // "(//Nfse)[2]/Numero".
        for (int i = 0; i < 3; ++i) {
            const size_t at = xpath.find("%d");
            if (at == std::string::npos) {
                break;
            }
            xpath.replace(at, 2, indice);
        }
        TmvlXPath doc;
        doc.LoadXML(xml);
        doc.SelectNodes(xpath);
        const auto& nodes = doc.CurrentNodeList();
        // A path that matches several nodes is refused rather than answered with one of them.
        if (nodes.size() > 1) {
            throw EmvlNFSeException(
                "Erro na seleção do campo comum: encontrado mais de um campo para o comando de seleção.\rComando: " +
                xpath);
        }
        // A field that is missing answers "<NULL>"; a field that is present but empty answers an
        // empty string.
        SetResponse(nodes.empty() ? std::string("<NULL>") : nodes.front().Text());
    } catch (const EmvlException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeException(error.what());
    }
}

void TmvlRetornaStringQuebraDeLinhaAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string& text = engine.ConfiguracoesWebService().StringQuebraDeLinha;
    // Empty break text is answered with one space, never with an empty string.
    SetResponse(text.empty() ? std::string(" ") : text);
}

void TmvlExtractEscapedContentAbrasf::Executar(TmvlNFSeAbrasf&)
{
    SetResponse(ExtractEmbeddedXml(Parametros().Value("XML", true)));
}

// ---- the proxy operations

void TmvlGerarXMLPorTX2_ProxyNFSeAbrasf::RegisterParams()
{
    TmvlGerarXMLPorTX2_Abrasf::RegisterParams();
    Parametros().Add("Extras");
}

std::string TmvlGerarXMLPorTX2_ProxyNFSeAbrasf::Delimit(const std::string& xml, const std::string& delimiter) const
{
    TmvlXPath doc;
    doc.LoadXML(xml);
    // A document without an RPS element is returned as it came in.
    if (!doc.SelectNode(RpsElementXPath())) {
        return xml;
    }
    const engine::XmlNode rps = doc.CurrentNode();
    const std::string rpsName = rps.Name();
    // Without a parent, the list name is empty and no delimiter goes before a closing list tag.
    const std::string listName = rps.Parent() ? rps.Parent().Name() : std::string();
    // Only whole tags: "<Rps" also begins "<RpsSubstituido", which must stay untouched.
    const auto isTagEnd = [&](size_t at) {
        return at >= xml.size() || xml[at] == '>' || xml[at] == '/' || xml[at] == ' ' || xml[at] == '\t' ||
            xml[at] == '\r' || xml[at] == '\n';
    };
    std::string result;
    const std::string open = "<" + rpsName;
    const std::string closeRps = "</" + rpsName + ">";
    const std::string close = "</" + listName;
    bool listClosed = listName.empty();
    // The 2.x RPS holds an element of its own name (InfDeclaracaoPrestacaoServico/Rps): only an RPS
    // that no other one encloses is a place for the delimiter.
    int depth = 0;
    // With delimiter "|", the text "<ListaRps><Rps>a</Rps><Rps>b</Rps></ListaRps>" becomes
    // "<ListaRps>|<Rps>a</Rps>|<Rps>b</Rps>|</ListaRps>". A nested Rps inside an outer one gets no
    // mark.
    for (size_t at = 0; at < xml.size();) {
        if (xml.compare(at, open.size(), open) == 0 && isTagEnd(at + open.size())) {
            // Only the tag's name is consumed here; the rest of the tag is copied one character at
            // a time by the last branch.
            result += (depth == 0 ? delimiter : std::string()) + open;
            const size_t end = xml.find('>', at);
            // A self-closing "<Rps/>" leaves the depth unchanged, since it has no closing tag to
            // take it back down.
            depth += end != std::string::npos && xml[end - 1] == '/' ? 0 : 1;
            at += open.size();
        } else if (xml.compare(at, closeRps.size(), closeRps) == 0) {
            depth = std::max(depth - 1, 0);
            result += closeRps;
            at += closeRps.size();
        } else if (!listClosed && xml.compare(at, close.size(), close) == 0 && isTagEnd(at + close.size())) {
            result += delimiter + close;
            at += close.size();
            listClosed = true;
        } else {
            result += xml[at++];
        }
    }
    return result;
}

void TmvlGerarXMLPorTX2_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string file = platform::NativePath(Parametros().Value("ArquivoTX2", true));
    std::string xml = GenerateXml(engine, file);
    const std::string delimiter = ReadExtra(Parametros().Value("Extras"), "Delimitador");
    if (!delimiter.empty()) {
        xml = Delimit(xml, delimiter);
    }
    // Collapses doubled escaping, so "&amp;amp;" in the generated text comes back as "&amp;".
    SetResponse(platform::ReplaceAll(xml, "&amp;amp;", "&amp;"));
}

void TmvlAssinar_ProxyNFSeAbrasf::RegisterParams()
{
    TmvlXMLItem::RegisterParams();
    Parametros().Add("Extras");
}

void TmvlAssinar_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    std::string xml = Parametros().Value("XML", true);
    // Unlike AssinarXML, the correction runs first, and the accents are folded after compacting.
    xml = RunOperation(engine, "CorrigirXml", {{"XML", xml}});
    xml = Normalize(engine, CompactXml(xml));
    const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    const std::shared_ptr<const engine::XmlSigner> signer = engine.SelectedSigner();
    const engine::SigningSettings settings = engine.MakeSigningSettings();
    // InfRps in the 1.00 layout, InfDeclaracaoPrestacaoServico in 2.x; the lot after its RPS,
    // all in one parsed document.
    std::vector<engine::SigningPass> passes;
    std::vector<const char*> passSettings;
    if (ws.GerarAssinaturaRps) {
        passes.push_back({{"InfRps", "InfDeclaracaoPrestacaoServico"}});
        passSettings.push_back("GerarAssinaturaRps");
    }
    if (ws.GerarAssinaturaXml) {
        passes.push_back({{"LoteRps"}});
        passSettings.push_back("GerarAssinaturaXml");
    }
    if (!passes.empty()) {
        // All passes run on one parsed document and each records how many elements it signed.
        // Because the lot pass runs after the RPS pass, the lot signature covers RPS signatures
        // that already exist.
        xml = engine::SignEveryElementByNodes(xml, passes, ws.IdTag, settings, *signer);
    }
    // A setting the document gives nothing to is said in the log, never silently dropped.
    for (size_t i = 0; i < passes.size(); ++i) {
        if (passes[i].Signed > 0) {
            continue;
        }
        std::string names;
        for (const std::string_view name : passes[i].ElementNames) {
            // Alternative names are joined with " ou ", for example "InfRps ou
            // InfDeclaracaoPrestacaoServico".
            names += (names.empty() ? "" : " ou ") + std::string(name);
        }
        const std::string message = platform::Format(
            "%s: nenhum elemento %s com o atributo %s foi encontrado para assinar.", passSettings[i], names, ws.IdTag);
        EmvlNFSeException::WriteErrorLog(ClassName(), message);
        engine.RepassarProgresso(message);
    }
    SetResponse(xml);
}

void TmvlEnviar_ProxyNFSeAbrasf::RegisterParams()
{
    Parametros().Add("XML");
    Parametros().Add("Extras");
}

std::pair<std::string, std::string> TmvlEnviar_ProxyNFSeAbrasf::SendLot(TmvlNFSeAbrasf& engine)
{
    std::string lote = Parametros().Value("XML");
    // Validation runs on the plain lot, before escaping, and a validation error stops the send.
    ValidarLote(engine, lote);
    if (engine.ConfiguracoesWebService().EscaparXml) {
        lote = EscapeXml(lote);
    }
    const std::string request = FillTemplate(providers::CompactTemplate(engine, ModeloEnvelope()), {lote});
    const std::string answer = EnviarLote(engine, request);
    // The response log is read from the EnviarLoteRPS command after it ran. When that command is
    // not a SOAP item, the log is empty.
    const TmvlSOAPItem* item = SoapItem(engine, "EnviarLoteRPS");
    return {answer, item ? item->LogResposta() : std::string()};
}

void TmvlEnviar_ProxyNFSeAbrasf::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    ValidateLot(engine, lote);
}

std::string TmvlEnviar_ProxyNFSeAbrasf::EnviarLote(TmvlNFSeAbrasf& engine, const std::string& request)
{
    return RunOperation(engine, "EnviarLoteRPS", {{"XML", request}});
}

void TmvlEnviar_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const auto [answer, log] = SendLot(engine);
    const std::string document = platform::ReplaceAll(ExtractEmbeddedXml(answer), "&#xD;", "");
    const std::string protocolo(platform::Trim(providers::NodeText(document, R"(//*[local-name()="Protocolo"])")));
    // The response is the protocol of an accepted lot; anything else becomes "-1", or "-1;"
    // followed by the log path.
    SetResponse(!protocolo.empty() && protocolo != "0" ? protocolo : FailedSend(log));
}

void TmvlEnviarSincrono_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const auto [raw, log] = SendLot(engine);
    // A fault carries no MensagemRetorno, and an empty answer nothing at all: neither is a lot
    // the city took, and neither may count as sent.
    if (IsFault(raw) || platform::Trim(raw).empty()) {
        SetResponse(FailedSend(log));
        return;
    }
    // Only after the fault and empty checks is the answer unwrapped and unescaped.
    const std::string answer = CleanAnswer(raw);
    const char* codigo = R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])";
    // Any error code in a MensagemRetorno, or an answer that does not parse, counts as a failed
    // send.
    if (providers::NodeExists(answer, codigo) || !XmlIsWellFormed(answer)) {
        SetResponse(FailedSend(log));
        return;
    }
    // Without Cabecalho set to "true" in any letter case, the cleaned answer is returned bare.
    if (!platform::EqualsIgnoreCase(ReadExtra(Parametros().Value("Extras"), "Cabecalho"), "true")) {
        SetResponse(answer);
        return;
    }
    const std::string xml = RootOuterXml(WithLineDelimiter(engine, answer));
    // The return type is "LoteNotas" when a note number is present; otherwise it falls back to an
    // error list or to "undefined".
    const char* tipo =
        providers::NodeExists(xml, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])")
        ? "LoteNotas"
        : providers::NodeExists(xml, codigo) ? "ListaErros"
                                             : "undefined";
    SetResponse(platform::Format("<EnviarLoteSincrono><Header><TipoRetorno>%s</TipoRetorno></Header>"
                                 "<EnvioLoteSincrono>%s</EnvioLoteSincrono></EnviarLoteSincrono>",
                                 tipo, xml));
}

std::string TmvlConsultaBase_ProxyNFSeAbrasf::ExtrasProtocol() const
{
    // Without an Extras parameter on the command, the protocol is empty, and ReadExtra is not
    // called at all.
    return Parametros().Exists("Extras") ? ReadExtra(Parametros().Value("Extras"), "Protocolo") : std::string();
}

std::string TmvlConsultaBase_ProxyNFSeAbrasf::ConsultThroughLot(TmvlNFSeAbrasf& engine, std::string_view protocolo,
                                                                std::string_view xpath, std::string_view templateName,
                                                                bool extract)
{
    const std::string extras = Parametros().Exists("Extras") ? Parametros().Value("Extras") : std::string();
    // Runs the lot proxy with the same Extras, so the answer can come back wrapped in its header
    // document.
    std::string answer =
        ExtractSoapBody(RunOperation(engine, "ConsultarLote_ViaProxy", {{"Protocolo", protocolo}, {"Extras", extras}}));
    if (extract) {
        answer = ExtractEmbeddedXml(answer);
    }
    answer = RootOuterXml(answer);
    TmvlXPath doc;
    doc.LoadXML(answer);
    // When the path matches nothing, the template is filled with an empty string.
    const std::string node = doc.SelectNode(xpath) ? doc.CurrentNode().Xml() : std::string();
    // An extracted node is escaped again, because it goes back into the template as text.
    return FillTemplate(providers::CompactTemplate(engine, templateName), {extract ? EscapeXml(node) : node});
}

void TmvlConsultarLote_ProxyNFSeAbrasf::RegisterParams()
{
    Parametros().Add("Protocolo");
    Parametros().Add("Extras");
}

std::string TmvlConsultarLote_ProxyNFSeAbrasf::LotSituation(TmvlNFSeAbrasf& engine, std::string_view protocolo)
{
    // Runs the plain status consultation and returns only the Situacao text of its answer, which
    // is empty when the element is missing.
    const std::string answer = RunOperation(engine, "ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}});
    return providers::NodeText(CleanAnswer(answer),
                               R"(//*[local-name()="ConsultarSituacaoLoteRpsResposta"]/*[local-name()="Situacao"])");
}

void TmvlConsultarLote_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    std::string answer = RunOperation(engine, "ConsultarLoteRPS", {{"Protocolo", Parametros().Value("Protocolo")}});
    // A fault answer is passed on as it came, without being cleaned.
    if (!IsFault(answer)) {
        // A note that holds "&lt;" or "&#231;" must come back as the city wrote it: only an "&"
        // that begins no entity is escaped.
        answer = platform::ReplaceAll(EscapeBareAmpersands(CleanAnswer(answer)), "&amp;amp;", "&amp;");
    }
    if (!platform::EqualsIgnoreCase(ReadExtra(Parametros().Value("Extras"), "Cabecalho"), "true")) {
        SetResponse(answer);
        return;
    }
    const std::string xml = RootOuterXml(WithLineDelimiter(engine, answer));
    std::string canceladas;
    TmvlXPath doc;
    doc.LoadXML(xml);
    // The numbers of cancelled notes are collected from every NfseCancelamento, each one escaped
    // into a NumeroNfse element.
    if (doc.SelectNodes(
            R"(//*[local-name()="NfseCancelamento"]//*[local-name()="IdentificacaoNfse"]/*[local-name()="Numero"])")) {
        for (const engine::XmlNode& numero : doc.CurrentNodeList()) {
            canceladas += platform::Format("<NumeroNfse>%s</NumeroNfse>", EscapeXml(numero.Text()));
        }
    }
    const bool notas =
        providers::NodeExists(xml, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])");
    const bool erros = providers::NodeExists(xml, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])");
    // The header pairs its two values: notes give "LoteNotas" with "4", errors give "ListaErros"
    // with "3", and anything else gives "undefined" with "1". Notes win when both are present.
    SetResponse(platform::Format("<ConsultarLote><Header><TipoRetorno>%s</TipoRetorno><SituacaoLote>%s</SituacaoLote>"
                                 "<NotasCanceladas>%s</NotasCanceladas></Header><ConsultaLote>%s</ConsultaLote>"
                                 "</ConsultarLote>",
                                 notas       ? "LoteNotas"
                                     : erros ? "ListaErros"
                                             : "undefined",
                                 notas       ? "4"
                                     : erros ? "3"
                                             : "1",
                                 canceladas, xml));
}

void TmvlConsultarNota_ProxyNFSeAbrasf::RegisterParams()
{
    Parametros().Add("NumeroNota");
    Parametros().Add("Extras");
}

void TmvlConsultarNota_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string numero = Parametros().Value("NumeroNota", true);
    // Every other filter is set empty, clearing values an earlier call may have left on the shared
    // ConsultarNFSe command, so only the number block is sent.
    SetResponse(RunOperation(engine, "ConsultarNFSe",
                             {{"NumeroNFSe", numero},
                              {"DataInicial", ""},
                              {"DataFinal", ""},
                              {"TomadorCPFCNPJ", ""},
                              {"TomadorIM", ""},
                              {"IntermediarioRazaoSocial", ""},
                              {"IntermediarioCPFCNPJ", ""},
                              {"IntermediarioIM", ""}}));
}

void TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf::RegisterParams()
{
    Parametros().Add("NumeroRPS");
    Parametros().Add("SerieRPS");
    Parametros().Add("TipoRPS");
    Parametros().Add("Extras");
}

void TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    // Only the RPS identification is passed on; Extras play no part in this consultation.
    SetResponse(RunOperation(engine, "ConsultarNFSePorRPS",
                             {{"NumeroRPS", Parametros().Value("NumeroRPS")},
                              {"SerieRPS", Parametros().Value("SerieRPS")},
                              {"TipoRPS", Parametros().Value("TipoRPS")}}));
}

void TmvlCancelarNota_ProxyNFSeAbrasf::RegisterParams()
{
    Parametros().Add("ChaveNota");
    Parametros().Add("Extras");
}

std::string TmvlCancelarNota_ProxyNFSeAbrasf::ObterCodigoMunicipioIBGE(TmvlNFSeAbrasf&) const
{
    // Returns an empty code, which CancelarNFSe then sends as "0".
    return {};
}

std::string TmvlCancelarNota_ProxyNFSeAbrasf::ObterCodigoCancelamento(TmvlNFSeAbrasf&) const
{
    const std::string codigo(platform::Trim(ReadExtra(Parametros().Value("Extras"), "CodigoCancelamento")));
    // A missing or blank CodigoCancelamento in Extras is sent as "0".
    return codigo.empty() ? std::string("0") : codigo;
}

void TmvlCancelarNota_ProxyNFSeAbrasf::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string chave = Parametros().Value("ChaveNota");
    // The note number is the part of the key before the first underscore: "123_ABC" gives "123". A
    // key without an underscore is used whole.
    const std::string numero = chave.substr(0, chave.find('_'));
    if (platform::Trim(numero).empty()) {
        throw EmvlNFSeCheckParams("Erro ao obter valor da chave do Cancelamento de NFSe");
    }
    // PrepararCancelamento runs before the cancellation command is filled and executed.
    PrepararCancelamento(engine);
    const std::string answer = RunOperation(engine, "CancelarNFSe",
                                            {{"NumeroNFSe", numero},
                                             {"CodigoMunicipioIBGE", ObterCodigoMunicipioIBGE(engine)},
                                             {"CodigoCancelamento", ObterCodigoCancelamento(engine)}});
    if (!platform::EqualsIgnoreCase(ReadExtra(Parametros().Value("Extras"), "Cabecalho"), "true")) {
        SetResponse(answer);
        return;
    }
    const std::string xml = RootOuterXml(CleanAnswer(answer));
    const bool cancelada = providers::NodeExists(xml, R"(//*[local-name()="InfPedidoCancelamento"])");
    const bool erro = providers::NodeExists(xml, R"(//*[local-name()="MensagemRetorno"])");
    // A message is reported only when there are errors and no cancellation; the text of the first
    // Mensagem is used.
    const std::string obs = erro && !cancelada
        ? providers::NodeText(xml, R"(//*[local-name()="MensagemRetorno"]//*[local-name()="Mensagem"])")
        : "";
    // Cancelada is "true" when a cancellation is present, "false" when there are only errors, and
    // "undefined" when neither appears. The message is escaped because it is placed inside the
    // header as text.
    SetResponse(platform::Format("<CancelarNota><Header><Cancelada>%s</Cancelada><Obs>%s</Obs></Header>"
                                 "<Cancelamento>%s</Cancelamento></CancelarNota>",
                                 cancelada  ? "true"
                                     : erro ? "false"
                                            : "undefined",
                                 EscapeXml(obs), xml));
}
