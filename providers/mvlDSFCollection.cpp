/*
 * Implements the DSF provider's operations: building a lot from a TX2 file, hashing and signing
 * each RPS, sending, consulting, cancelling, producing printable registers, and the proxy variants
 * of these. The SOAP operations share TmvlBaseDSFItem. It builds each request from a DSF template,
 * signs it through the collection's AssinarXML operation where needed, and wraps it in the city's
 * envelope. AssinarXML in turn fills GerarAssinaturaAdicional once per RPS to set its hash. Proxy
 * items call the SOAP items by their registered names and reshape the answers. City codes come
 * from a Cidades.ini lookup, and each supported city's registration width from kCities.
 */
#include "providers/mvlDSFCollection.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/crypto/Digests.h"
#include "engine/crypto/mvlSignerX.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlSOAPItem.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/NacionalDps.h"
#include "providers/OwnModel.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

#include <array>

namespace {

// The lot namespace opens the lot request. It is also the namespace part of the schema locations
// stripped before validation and of the text cut from the send's answer.
constexpr std::string_view kLoteNamespace = "http://localhost:8080/WsNFe2/lote";
// Matches RPS elements in any namespace; used to find the RPS of a lot, of a signing request and
// of a sent log.
constexpr std::string_view kRpsXPath = R"(//*[local-name()="RPS"])";
constexpr std::string_view kCidadesFile = "Cidades.ini";

// One supported city and the number of digits its municipal registration is padded to.
struct DsfCity
{
    std::string_view Name;
    size_t Width;
};

// RegistrationWidth looks cities up here by name, ignoring case. A city missing here makes every
// operation that pads a registration fail.
constexpr std::array<DsfCity, 8> kCities = {{{"Teresina", 7},
                                             {"Belem", 7},
                                             {"Campinas", 9},
                                             {"CampoGrande", 11},
                                             {"Uberlandia", 8},
                                             {"NovaIguacu", 6},
                                             {"SaoLuisMA", 11},
                                             {"Sorocaba", 9}}};

std::string Element(std::string_view name, std::string_view value)
{
    // Builds the element with the value trimmed and then passed through EscapeXml; the name goes
    // in as given, unescaped.
    return platform::Format("<%s>%s</%s>", std::string(name), EscapeXml(platform::Trim(value)), std::string(name));
}

std::string Money(double value)
{
    // Two decimals, so 12.5 gives 12.50; used for the lot totals and for the values handed to the
    // hash.
    return platform::Format("%.2f", value);
}

bool EqualsTrue(std::string_view value)
{
    // Case-insensitive after trimming: " True " counts, while "1" or "yes" do not.
    return platform::EqualsIgnoreCase(platform::Trim(value), "true");
}

// The city's SIAFI code, from the codes file of the installation (IBGE code = SIAFI code).
std::string SiafiCode(TmvlNFSeAbrasf& engine, std::string_view ibge)
{
    // Every failure, including the empty-code and not-found ones thrown here, leaves through the
    // catch below with its prefix added.
    try {
        if (platform::Trim(ibge).empty()) {
            throw EmvlNFSeException("Informação do município não encontrada: CodIBGE; Valor buscado: ");
        }
        // Cidades.ini is found the same way as other schema-kind files, with the collection row's
        // name standing for the collection.
        const std::string file = FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(),
                                                engine.Cidade(), TEngineFileKind::efkSchema, kCidadesFile,
                                                providers::RowOf<TmvlDSFCollection>().Name, engine.BaseFolder());
        const platform::IniFile codes(file);
        // The IBGE code is the key in section CIDADES; a missing or blank value counts as not
        // found.
        const std::string siafi(platform::Trim(codes.ReadString("CIDADES", ibge, "")));
        if (siafi.empty()) {
            throw EmvlNFSeException("Informação do município não encontrada: CodIBGE; Valor buscado: " +
                                    std::string(ibge));
        }
        return siafi;
    } catch (const std::exception& error) {
        throw EmvlNFSeException(std::string("Problema ao buscar informações da cidades no arquivos Cidades.db: ") +
                                error.what());
    }
}

std::string CitySiafi(TmvlNFSeAbrasf& engine)
{
    // Always the installation's own city, so a failed lookup stops every request that carries the
    // city code.
    return SiafiCode(engine, engine.CodigoIBGECidade());
}

std::string NameSpaceCidade(TmvlNFSeAbrasf& engine)
{
    // Read from the city's local settings for every envelope; a blank value throws before any
    // request leaves.
    const std::string nameSpace(platform::Trim(engine.ValorLocal("NameSpaceCidade")));
    if (nameSpace.empty()) {
        throw EmvlNFSeLocaisIniException("NameSpaceCidade não encontrado no arquivo nfseLocais.ini.");
    }
    return nameSpace;
}

std::string ModelTemplate(TmvlNFSeAbrasf& engine, std::string_view name)
{
    // DSF templates live in their own subfolder, so envelope_soap.xml is read as
    // DSF/envelope_soap.xml.
    return providers::CompactTemplate(engine, "DSF/" + std::string(name));
}

// ---- the lot out of the TX2

std::string Digits(std::string_view text)
{
    // Keeps only the digits, so 123.456-7 gives 1234567.
    return platform::DigitsOnly(text);
}

// Turns one TX2 record into an RPS element. Blank fields get DSF defaults: Assinatura 40 zeros,
// series NF, provision series 99, operation A, taxation T, quantity 1, taxable S and money fields
// 0. The unit price falls back to ValorServicos. A ten-character date gains T00:00:00.
// SituacaoNota 2 becomes C and anything else N; IssRetido 1 becomes R and anything else A.
std::string RpsXml(TmvlNFSeAbrasf& engine, const std::string& city, const providers::nacional::Tx2Record& rps)
{
    const auto get = [&](std::string_view key) { return rps.Get(key); };
    // Both value and orZero give 0 for an empty field.
    const auto value = [&](std::string_view key) { return get(key).empty() ? std::string("0") : get(key); };
    const auto orZero = [&](std::string_view key) { return get(key).empty() ? std::string("0") : get(key); };
    const std::string cidadeTomador = get("CodigoCidadeTomador");
    std::string siafiTomador = cidadeTomador;
    try {
        // An empty taker city stays empty rather than going to the lookup.
        siafiTomador = cidadeTomador.empty() ? std::string() : SiafiCode(engine, cidadeTomador);
    } catch (const EmvlNFSeException&) {
        // A taker's city outside the codes file keeps the code it came with.
    }
    // The place of provision defaults to the installation's city. Unlike the taker's city, it must
    // be in the codes file or the whole lot fails.
    const std::string prestacao =
        get("CodigoCidadePrestacao").empty() ? engine.CodigoIBGECidade() : get("CodigoCidadePrestacao");
    const std::string assinatura = get("Assinatura").empty() ? std::string(40, '0') : get("Assinatura");
    const std::string quantidade = get("QuantidadeServicos").empty() ? std::string("1") : get("QuantidadeServicos");
    const std::string unitario =
        get("ValorUnitarioServico").empty() ? value("ValorServicos") : get("ValorUnitarioServico");
    std::string deducoes;
    // The deduction block appears only when TipoDeducao is filled; its ValorDeduzir takes
    // ValorDeducoes.
    if (!get("TipoDeducao").empty()) {
        deducoes = "<Deducoes><Deducao>" + Element("DeducaoPor", get("DeducaoPor")) +
            Element("TipoDeducao", get("TipoDeducao")) + Element("CPFCNPJReferencia", get("CPFCNPJReferencia")) +
            Element("NumeroNFReferencia", get("NumeroNfReferencia")) +
            Element("ValorTotalReferencia", orZero("ValorTotalReferencia")) +
            Element("PercentualDeduzir", orZero("PercentualDeduzir")) +
            Element("ValorDeduzir", value("ValorDeducoes")) + "</Deducao></Deducoes>";
    }
    const std::string data = get("DataEmissao");
    // The RPS Id is rps: plus its number, as in rps:15. The provider's registration is padded for
    // the installation's city and the taker's documents keep digits only.
    return platform::Format("<RPS Id=\"rps:%s\">", EscapeXml(get("NumeroRps"))) + Element("Assinatura", assinatura) +
        Element("InscricaoMunicipalPrestador",
                providers::dsf::PaddedRegistration(city, get("InscricaoMunicipalPrestador"))) +
        Element("RazaoSocialPrestador", get("RazaoSocialPrestador")) + Element("TipoRPS", "RPS") +
        Element("SerieRPS", get("SerieRps").empty() ? std::string("NF") : get("SerieRps")) +
        Element("NumeroRPS", get("NumeroRps")) +
        Element("DataEmissaoRPS", data.size() == 10 ? data + "T00:00:00" : data) +
        Element("SituacaoRPS", get("SituacaoNota") == "2" ? "C" : "N") +
        Element("SeriePrestacao", get("SeriePrestacao").empty() ? std::string("99") : get("SeriePrestacao")) +
        Element("InscricaoMunicipalTomador", Digits(get("InscricaoMunicipalTomador"))) +
        Element("CPFCNPJTomador", Digits(get("CpfCnpjTomador"))) +
        Element("RazaoSocialTomador", get("RazaoSocialTomador")) +
        Element("TipoLogradouroTomador", get("TipoLogradouroTomador")) +
        Element("LogradouroTomador", get("EnderecoTomador")) + Element("NumeroEnderecoTomador", get("NumeroTomador")) +
        Element("ComplementoEnderecoTomador", get("ComplementoTomador")) +
        Element("TipoBairroTomador", get("TipoBairroTomador")) + Element("BairroTomador", get("BairroTomador")) +
        Element("CidadeTomador", siafiTomador) + Element("CidadeTomadorDescricao", get("DescricaoCidadeTomador")) +
        Element("CEPTomador", Digits(get("CepTomador"))) + Element("EmailTomador", get("EmailTomador")) +
        Element("CodigoAtividade", Digits(get("CodigoTributacaoMunicipio"))) +
        Element("AliquotaAtividade", orZero("AliquotaISS")) +
        Element("TipoRecolhimento", get("IssRetido") == "1" ? "R" : "A") +
        Element("MunicipioPrestacao", SiafiCode(engine, prestacao)) +
        Element("MunicipioPrestacaoDescricao", get("DescricaoCidadePrestacao")) +
        Element("Operacao", get("Operacao").empty() ? std::string("A") : get("Operacao")) +
        Element("Tributacao", get("TributacaoDSF").empty() ? std::string("T") : get("TributacaoDSF")) +
        Element("ValorPIS", orZero("ValorPis")) + Element("ValorCOFINS", orZero("ValorCofins")) +
        Element("ValorINSS", orZero("ValorInss")) + Element("ValorIR", orZero("ValorIr")) +
        Element("ValorCSLL", orZero("ValorCsll")) + Element("AliquotaPIS", orZero("AliquotaPIS")) +
        Element("AliquotaCOFINS", orZero("AliquotaCOFINS")) + Element("AliquotaINSS", orZero("AliquotaINSS")) +
        Element("AliquotaIR", orZero("AliquotaIR")) + Element("AliquotaCSLL", orZero("AliquotaCSLL")) +
        Element("DescricaoRPS", get("DescricaoRPS")) + Element("DDDPrestador", get("DDDPrestador")) +
        Element("TelefonePrestador", get("TelefonePrestador")) + Element("DDDTomador", get("DDDTomador")) +
        Element("TelefoneTomador", get("TelefoneTomador")) + deducoes + "<Itens><Item>" +
        Element("DiscriminacaoServico", get("DiscriminacaoServico")) + Element("Quantidade", quantidade) +
        Element("ValorUnitario", unitario) + Element("ValorTotal", value("ValorServicos")) +
        Element("Tributavel", get("Tributavel").empty() ? std::string("S") : get("Tributavel")) +
        "</Item></Itens></RPS>";
}

// Wraps every RPS of the batch in the lot request. The sender is CnpjMatriz when given, else the
// header's CpfCnpjRemetente, else the engine's CNPJ, digits only in each case. The lot Id is the
// header's IdLote or lote: plus NumeroLote, as in lote:7. transacao defaults to true and is
// lowercased otherwise.
std::string LotFromTx2(TmvlNFSeAbrasf& engine, const providers::nacional::Tx2Batch& batch, std::string_view matriz)
{
    // SummarizeLot supplies the start and end dates and the two totals written in the header.
    const providers::own::LotSummary summary = providers::own::SummarizeLot(batch);
    std::string rpsList;
    for (const providers::nacional::Tx2Record& rps : batch.Rps) {
        // RPS are built in file order; any one whose place of provision cannot be coded aborts the
        // whole lot.
        rpsList += RpsXml(engine, engine.Cidade(), rps);
    }
    const std::string& header = batch.Header.Get("CpfCnpjRemetente");
    const std::string remetente = Digits(!matriz.empty()      ? std::string(matriz)
                                             : header.empty() ? engine.CNPJ()
                                                              : header);
    const std::string idLote =
        batch.Header.Get("IdLote").empty() ? "lote:" + batch.Header.Get("NumeroLote") : batch.Header.Get("IdLote");
    return platform::Format(
        "<ns1:ReqEnvioLoteRPS xmlns:ns1=\"%s\" xmlns:tipos=\"http://localhost:8080/WsNFe2/tp\">"
        "<Cabecalho>%s%s%s%s%s%s%s%s%s<Versao>1</Versao><MetodoEnvio>WS</MetodoEnvio></Cabecalho>"
        "<Lote Id=\"%s\">%s</Lote></ns1:ReqEnvioLoteRPS>",
        kLoteNamespace, Element("CodCidade", CitySiafi(engine)), Element("CPFCNPJRemetente", remetente),
        Element("RazaoSocialRemetente", batch.Header.Get("RazaoSocialRemetente")),
        Element("transacao",
                batch.Header.Get("Transacao").empty() ? std::string("true")
                                                      : platform::LowerAscii(batch.Header.Get("Transacao"))),
        Element("dtInicio", summary.Inicio), Element("dtFim", summary.Fim),
        Element("QtdRPS", std::to_string(batch.Rps.size())), Element("ValorTotalServicos", Money(summary.Servicos)),
        Element("ValorTotalDeducoes", Money(summary.Deducoes)), EscapeXml(idLote), rpsList);
}

// ---- the operations

class TmvlGerarXMLPorTX2DSF : public providers::own::LotFromTx2Item
{
public:
    // The proxy flag chooses the class name and whether CnpjMatriz and the line delimiter are read
    // from Extras.
    explicit TmvlGerarXMLPorTX2DSF(bool proxy)
        : LotFromTx2Item(kRpsXPath)
        , m_proxy(proxy)
    { }
    const char* ClassName() const override
    {
        return m_proxy ? "TmvlGerarXMLPorTX2_ProxyNFSeDSF" : "TmvlGerarXMLPorTX2DSF";
    }
    void RegisterParams() override
    {
        // CnpjMatriz is added to the base parameters; the proxy variant registers it too but reads
        // the value from Extras instead.
        TmvlGerarXMLPorTX2_ProxyNFSeAbrasf::RegisterParams();
        Parametros().Add("CnpjMatriz");
    }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The TX2 path is required and is converted to the platform's native form before reading.
        const providers::nacional::Tx2Batch batch =
            providers::ReadTx2Batch(platform::NativePath(Parametros().Value("ArquivoTX2", true)));
        const std::string matriz = m_proxy ? providers::ExtrasValue(Parametros(), "CnpjMatriz")
                                           : std::string(platform::Trim(Parametros().Value("CnpjMatriz")));
        // Only the proxy has a line delimiter; the direct call hands Deliver an empty one.
        const std::string lineDelimiter = m_proxy ? providers::ExtrasValue(Parametros(), "Delimitador") : std::string();
        SetResponse(Deliver(engine, LotFromTx2(engine, batch, matriz), lineDelimiter));
    }

private:
    bool m_proxy;
};

class TmvlGerarAssinaturaAdicionalDSF : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlGerarAssinaturaAdicionalDSF"; }
    // One parameter per input of the RPS hash. An empty date reaches RpsHashText and is refused
    // there as invalid.
    void RegisterParams() override
    {
        for (const char* name :
             {"InscMunPrestador", "SerieRPS", "NumeroRPS", "DataEmissaoRPS", "Tributacao", "SituacaoRPS",
              "TipoRecolhimento", "ValorServico", "ValorDeducao", "CodigoAtividade", "CPFCNPJTomador"}) {
            Parametros().Add(name);
        }
    }
    void Executar(TmvlNFSeAbrasf&) override
    {
        // Each value is read as given; trimming, cleaning and padding are left to RpsHashText.
        const auto value = [&](const char* name) { return Parametros().Value(name); };
        // The values go in by position, so this order must follow the fields of RpsHashFields.
        SetResponse(providers::dsf::RpsHash({value("InscMunPrestador"), value("SerieRPS"), value("NumeroRPS"),
                                             value("DataEmissaoRPS"), value("Tributacao"), value("SituacaoRPS"),
                                             value("TipoRecolhimento"), value("ValorServico"), value("ValorDeducao"),
                                             value("CodigoAtividade"), value("CPFCNPJTomador")}));
    }
};

std::vector<engine::XmlNode> Nodes(TmvlXPath& doc, std::string_view xpath, engine::XmlNode context)
{
    // Returns an empty list when nothing matches, so callers can loop without checking.
    return doc.SelectNodes(xpath, context) ? doc.CurrentNodeList() : std::vector<engine::XmlNode>();
}

// Adds the dot-decimal text of every match under one RPS: item totals 10.50 and 2.25 give 12.75,
// and no match gives 0.
double SumOf(TmvlXPath& doc, engine::XmlNode rps, std::string_view xpath)
{
    double sum = 0;
    for (const engine::XmlNode& node : Nodes(doc, xpath, rps)) {
        sum += DotDecimalToFloat(node.Text());
    }
    return sum;
}

// Hashes every RPS of a lot, then signs the element named by ElementoXML and IdElementoXML, using
// the head office's CNPJ when CnpjMatriz is given.
class TmvlAssinarXMLDSF : public TmvlXMLItem
{
public:
    const char* ClassName() const override { return "TmvlAssinarXMLDSF"; }
    void RegisterParams() override
    {
        TmvlXMLItem::RegisterParams();
        // The element name and its Id are required when signing; CnpjMatriz may stay blank.
        for (const char* name : {"ElementoXML", "IdElementoXML", "CnpjMatriz"}) {
            Parametros().Add(name);
        }
    }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // A blank CnpjMatriz leaves the engine's own CNPJ for the signer.
        const std::string matriz(platform::Trim(Parametros().Value("CnpjMatriz")));
        const std::string cnpj = engine.CNPJ();
        // The head office signs for its branches; the engine's CNPJ comes back however this ends.
        const platform::ScopeExit restore([&engine, cnpj] { engine.SetCNPJ(cnpj); });
        if (!matriz.empty()) {
            engine.SetCNPJ(matriz);
        }
        try {
            SetResponse(Sign(engine));
        } catch (const EmvlNFSeSignatureException&) {
            throw;
        } catch (const EmvlNFSeCheckParams&) {
            throw;
        } catch (const std::exception& error) {
            throw EmvlNFSeSignatureException(error.what());
        }
    }

private:
    std::string Sign(TmvlNFSeAbrasf& engine)
    {
        // Fields copied from the RPS by the same local name. The registration, service value and
        // deduction value are filled separately below.
        static constexpr std::array<const char*, 8> kFields = {"SerieRPS",        "NumeroRPS",     "DataEmissaoRPS",
                                                               "Tributacao",      "SituacaoRPS",   "TipoRecolhimento",
                                                               "CodigoAtividade", "CPFCNPJTomador"};
        const std::string elemento = Parametros().Value("ElementoXML", true);
        const std::string id = Parametros().Value("IdElementoXML", true);
        TmvlXPath doc;
        // Accents are folded before parsing, so the hashes and the signed document are built from
        // unaccented text.
        doc.LoadXML(platform::FoldAccents(Parametros().Value("XML", true)));
        // Every RPS in the document is hashed, wherever it sits.
        const std::vector<engine::XmlNode> rpsList = Nodes(doc, kRpsXPath, {});
        for (const engine::XmlNode& rps : rpsList) {
            // An RPS without an Assinatura element is left as it is and gets no hash.
            if (!doc.SelectNode(R"(.//*[local-name()="Assinatura"])", rps)) {
                continue;
            }
            engine::XmlNode assinatura = doc.CurrentNode();
            // The parameters are set on the GerarAssinaturaAdicional item fetched here, and
            // ExecutarComando then runs that item by the same name. The hash it returns replaces
            // the Assinatura text.
            TmvlCollectionItem& item = engine.ObterComando("GerarAssinaturaAdicional");
            item.Parametros().SetValue("InscMunPrestador",
                                       doc.SelectText(R"(.//*[local-name()="InscricaoMunicipalPrestador"])", rps));
            for (const char* field : kFields) {
                item.Parametros().SetValue(field,
                                           doc.SelectText(platform::Format(R"(.//*[local-name()="%s"])", field), rps));
            }
            // The service value is the sum of every item's ValorTotal and the deduction value the
            // sum of every ValorDeduzir, each with two decimals; no matches give 0.00.
            item.Parametros().SetValue(
                "ValorServico", Money(SumOf(doc, rps, R"(.//*[local-name()="Item"]//*[local-name()="ValorTotal"])")));
            item.Parametros().SetValue(
                "ValorDeducao",
                Money(SumOf(doc, rps, R"(.//*[local-name()="Deducao"]//*[local-name()="ValorDeduzir"])")));
            assinatura.SetText(engine.ExecutarComando("GerarAssinaturaAdicional"));
        }
        // The hashed document is compacted, and folded again when the engine removes accents,
        // before signing.
        const std::string xml = CompactXml(engine.RemoverAcentos() ? platform::FoldAccents(doc.XML()) : doc.XML());
        // The attribute that carries the Id comes from the web-service configuration and is given
        // to the signer as well.
        const std::string idTag = engine.ConfiguracoesWebService().IdTag;
        TmvlXPath target;
        target.LoadXML(xml);
        // The element to sign is found by local name and IdTag attribute, both quoted as XPath
        // literals. When none matches, the hashed but unsigned XML goes back without an error.
        if (!target.SelectNode(platform::Format(R"(//*[local-name()=%s and @%s=%s])", engine::XPathLiteral(elemento),
                                                idTag, engine::XPathLiteral(id)))) {
            return xml;
        }
        TmvlSignerX signer;
        // The text already has accents handled as the engine asks, so the signer must not change
        // it again.
        signer.SetRemoveAccents(false);
        // The certificate comes from the engine for whichever digest the signer asks for.
        signer.SetSignerSource([&engine](engine::SignatureDigest digest) { return engine.SelectedSigner(digest); });
        signer.SetIdAttribute(idTag);
        signer.SetSecondOption(3);
        OstreloX& component = signer.Component();
        component.SetElementName(elemento);
        // The component signs the element of that name whose Id attribute equals id.
        return component.Sign(xml, id);
    }
};

// Removes the DSF schema locations a lot may name, which validation must not try to load.
std::string WithoutSchemaLocations(std::string xml)
{
    // Each schema is removed in two forms: the lot namespace followed by either the schema's full
    // address under the xsd folder or its bare file name. Case is ignored, and any other location
    // text stays.
    static constexpr std::array<std::string_view, 6> kSchemas = {"ReqEnvioLoteRPS.xsd",     "ReqConsultaLote.xsd",
                                                                 "ReqConsultaNotas.xsd",    "ConsultaSeqRps.xsd",
                                                                 "ReqCancelamentoNFSe.xsd", "ReqConsultaNFSeRPS.xsd"};
    for (const std::string_view schema : kSchemas) {
        for (const char* prefix : {"http://localhost:8080/WsNFe2/xsd/", ""}) {
            xml = platform::ReplaceIgnoringCase(
                xml, platform::Format(" xsi:schemaLocation=\"%s %s%s\"", kLoteNamespace, prefix, std::string(schema)),
                "");
        }
    }
    return xml;
}

// Shared base of the DSF SOAP operations. Each subclass names its class, service and log prefix.
// The base adds CnpjMatriz, strips schema locations before validating and wraps requests in the
// city's envelope.
class TmvlBaseDSFItem : public TmvlSOAPItem
{
public:
    // The class name and prefix are stored as pointers, not copied, so they must outlive the item;
    // every subclass here passes string literals.
    TmvlBaseDSFItem(const char* className, const char* servico, const char* prefixo)
        : m_servico(servico)
        , m_className(className)
        , m_prefixo(prefixo)
    { }
    const char* ClassName() const override { return m_className; }
    void RegisterParams() override
    {
        TmvlSOAPItem::RegisterParams();
        // Every DSF SOAP operation accepts CnpjMatriz, used by Cnpj and passed on to the signer.
        Parametros().Add("CnpjMatriz");
    }
    // Reads m_servico on each call, so the value that MontarXMLEnvio sets is what the envelope and
    // validation use.
    std::string RetornaNomeServico() const override { return m_servico; }
    std::string PrefixoLog() const override { return m_prefixo; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    // Schema locations are removed only from the copy being checked; the request that is sent
    // keeps them.
    void ValidarXmlItem(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        if (engine.ValidarEsquemaAntesEnvio()) {
            engine.ValidarXmlDoServico(RetornaNomeServico(), WithoutSchemaLocations(std::string(xml)));
        }
    }
    // The synchronous template takes the namespace and the request. The asynchronous one takes the
    // namespace, service name, request and service name again, in that order.
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        const std::string nameSpace = NameSpaceCidade(engine);
        if (Sincrono()) {
            return FillTemplate(ModelTemplate(engine, "envelopeSincrono_soap.xml"), {nameSpace, xml});
        }
        return FillTemplate(ModelTemplate(engine, "envelope_soap.xml"),
                            {nameSpace, RetornaNomeServico(), xml, RetornaNomeServico()});
    }

protected:
    // Only TmvlEnviarDSF answers true, and only when its EnvioSincrono parameter says so.
    virtual bool Sincrono() const { return false; }
    // The request signed at the element of that Id through the collection's "AssinarXML".
    std::string Assinar(TmvlNFSeAbrasf& engine, const std::string& xml, std::string_view elemento, std::string_view id,
                        std::string_view matriz)
    {
        // Hands the request to the collection's AssinarXML operation, registered below as
        // TmvlAssinarXMLDSF, which also hashes any RPS it finds.
        return providers::RunOperation(
            engine, "AssinarXML",
            {{"XML", xml}, {"ElementoXML", elemento}, {"IdElementoXML", id}, {"CnpjMatriz", matriz}});
    }
    std::string Cnpj(TmvlNFSeAbrasf& engine, std::string_view matriz) const
    {
        // Digits of CnpjMatriz when it is not blank, otherwise of the engine's CNPJ.
        return platform::DigitsOnly(platform::Trim(matriz).empty() ? engine.CNPJ() : matriz);
    }
    std::string Wrap(TmvlNFSeAbrasf& engine, const std::string& request)
    {
        // The unescaped request is kept as the sent XML, while the envelope carries the form that
        // EscaparXmlItem produces.
        SetXmlEnvio(request);
        return CompactarXml(MontarEnvelope(engine, EscaparXmlItem(engine, request)));
    }

    // Protected so that TmvlEnviarDSF can switch between its production and test services before
    // each send.
    std::string m_servico;

private:
    const char* m_className;
    const char* m_prefixo;
};

class TmvlEnviarDSF : public TmvlBaseDSFItem
{
public:
    TmvlEnviarDSF()
        : TmvlBaseDSFItem("TmvlEnviarDSF", "enviar", "enviar_lote_rps_")
    { }
    void RegisterParams() override
    {
        TmvlBaseDSFItem::RegisterParams();
        // EnvioSincrono defaults to false; the send proxy sets it before each send and puts false
        // back afterwards.
        Parametros().Add("EnvioSincrono", "false");
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        // Homologation goes to the testeEnviar service. The choice is made on each build, so a
        // change of environment takes effect on the next send.
        m_servico = engine.Ambiente() == TAmbienteKind::akHomologacao ? "testeEnviar" : "enviar";
        // Kept for TratarResposta, which writes pointer files after the answer comes back.
        m_city = engine.Cidade();
        const std::string xml = Parametros().Value("XML", true);
        ValidarXmlItem(engine, xml);
        const std::string compact = CompactXml(xml);
        // The synchronous service takes exactly one RPS directly under Lote. None, or two or more,
        // are refused before anything is sent.
        if (Sincrono()) {
            TmvlXPath doc;
            doc.LoadXML(compact);
            const size_t count = Nodes(doc, R"(//*[local-name()="Lote"]/*[local-name()="RPS"])", {}).size();
            if (count == 0) {
                throw EmvlNFSeCheckParams("Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o "
                                          "campo ListaRps do tipo complexo tcLoteRps)");
            }
            if (count > 1) {
                throw EmvlNFSeCheckParams("Envio de lote síncrono com mais de 1 Rps não disponivel para este padrão");
            }
            SetXmlEnvio(compact);
            // Unlike Wrap, the synchronous envelope carries the lot without EscaparXmlItem.
            return CompactarXml(MontarEnvelope(engine, compact));
        }
        return Wrap(engine, compact);
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        // The lot's NumeroRPS identifies the send.
        return providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="NumeroRPS"])");
    }
    std::string TratarResposta(TmvlNFSeAbrasf& engine, std::string_view answer) override
    {
        std::string document = providers::CleanAnswer(answer);
        // Only the first occurrence of the lot namespace followed by a space is cut before the
        // answer is read.
        const size_t at = document.find(std::string(kLoteNamespace) + " ");
        if (at != std::string::npos) {
            document.erase(at, kLoteNamespace.size() + 1);
        }
        // WritePointerFilesOfAcceptedLot gets the trimmed text at kLoteAceito and the pointer-file
        // writer; the answer itself goes back unchanged.
        providers::WritePointerFilesOfAcceptedLot(
            platform::Trim(providers::NodeText(document, providers::own::kLoteAceito)),
            [&] { WritePointerFiles(engine); });
        return std::string(answer);
    }

protected:
    bool Sincrono() const override { return EqualsTrue(Parametros().Value("EnvioSincrono")); }

private:
    void WritePointerFiles(TmvlNFSeAbrasf& engine)
    {
        // The four parts read from each RPS, in the order the name lambda uses them: registration,
        // number, series, type.
        static const char* const kKey[4] = {"InscricaoMunicipalPrestador", "NumeroRPS", "SerieRPS", "TipoRPS"};
        // Uses the city stored when the request was built, not the engine's current one.
        const std::string city = m_city;
        // Each file name is built from the registration padded for that city, then the number,
        // series and type. The sent log goes along with them.
        providers::WritePointerFiles(
            engine, ExtractEmbeddedXml(XmlEnvio()), kRpsXPath, kKey,
            [&city](const std::string(&parts)[4]) {
                return engine::PointerFileName(providers::dsf::PaddedRegistration(city, parts[0]), parts[1], parts[2],
                                               parts[3]);
            },
            LogEnvio());
    }

    std::string m_city;
};

class TmvlConsultarLoteDSF : public TmvlBaseDSFItem
{
public:
    TmvlConsultarLoteDSF()
        : TmvlBaseDSFItem("TmvlConsultarLoteDSF", "consultarLote", "consultar_lote_rps_")
    { }
    void RegisterParams() override
    {
        TmvlBaseDSFItem::RegisterParams();
        Parametros().Add("NumeroLote");
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return providers::AsNFSeError([&] {
            // The template takes the city's SIAFI code, the CNPJ and the required lot number, in
            // that order; this request is not signed.
            const std::string request =
                FillTemplate(ModelTemplate(engine, "consultarLoteRequest.xml"),
                             {CitySiafi(engine), EscapeXml(Cnpj(engine, Parametros().Value("CnpjMatriz"))),
                              EscapeXml(Parametros().Value("NumeroLote", true))});
            return Wrap(engine, request);
        });
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        return providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="NumeroLote"])");
    }
};

class TmvlConsultarNotaDSF : public TmvlBaseDSFItem
{
public:
    TmvlConsultarNotaDSF()
        : TmvlBaseDSFItem("TmvlConsultarNotaDSF", "consultarNota", "consultar_nota_")
    { }
    void RegisterParams() override
    {
        TmvlBaseDSFItem::RegisterParams();
        Parametros().Add("dtInicio");
        Parametros().Add("dtFim");
        Parametros().Add("NotaInicial", "1");
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return providers::AsNFSeError([&] {
            const std::string matriz = Parametros().Value("CnpjMatriz");
            // Template values in order: SIAFI code, CNPJ, padded registration, start and end
            // dates, and the first note number, which defaults to 1.
            const std::string request = CompactXml(FillTemplate(
                ModelTemplate(engine, "consultarNotaRequest.xml"),
                {CitySiafi(engine), EscapeXml(Cnpj(engine, matriz)),
                 EscapeXml(providers::dsf::PaddedRegistration(engine.Cidade(), engine.InscricaoMunicipal())),
                 EscapeXml(Parametros().Value("dtInicio", true)), EscapeXml(Parametros().Value("dtFim", true)),
                 EscapeXml(Parametros().Value("NotaInicial", true, "1"))}));
            // The Cabecalho whose Id is Consulta:notas is what gets signed.
            return Wrap(engine, Assinar(engine, request, "Cabecalho", "Consulta:notas", matriz));
        });
    }
};

class TmvlConsultaSequencialRps : public TmvlBaseDSFItem
{
public:
    TmvlConsultaSequencialRps()
        : TmvlBaseDSFItem("TmvlConsultaSequencialRps", "consultarSequencialRps", "consultar_sequencial_rps_")
    { }
    void RegisterParams() override
    {
        TmvlBaseDSFItem::RegisterParams();
        Parametros().Add("SeriePrestacao");
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return providers::AsNFSeError([&] {
            // The CNPJ here is the engine's, since an empty matriz is passed, and this request is
            // not signed.
            const std::string request = FillTemplate(
                ModelTemplate(engine, "consultaSeqRps.xml"),
                {CitySiafi(engine),
                 EscapeXml(providers::dsf::PaddedRegistration(engine.Cidade(), engine.InscricaoMunicipal())),
                 EscapeXml(Cnpj(engine, "")), EscapeXml(Parametros().Value("SeriePrestacao", true))});
            return Wrap(engine, request);
        });
    }
};

class TmvlCancelarDSF : public TmvlBaseDSFItem
{
public:
    TmvlCancelarDSF()
        : TmvlBaseDSFItem("TmvlCancelarDSF", "cancelar", "cancelar_nfse_")
    { }
    void RegisterParams() override
    {
        TmvlBaseDSFItem::RegisterParams();
        Parametros().Add("IdLote");
        Parametros().Add("NumeroNota");
        Parametros().Add("Extras");
        Parametros().Add("CodigoVerificacaoNota");
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return providers::AsNFSeError([&] {
            // Both IdLote and NumeroNota are required; IdLote is also the Id of the signed
            // element.
            const std::string idLote = Parametros().Value("IdLote", true);
            const std::string numero = Parametros().Value("NumeroNota", true);
            // The verification code and the reason come from Extras; a blank code is sent as
            // CANCELARNOTA.
            std::string codigo = providers::ExtrasValue(Parametros(), "CodigoVerificacao");
            std::string motivo = providers::ExtrasValue(Parametros(), "MotivoCancelamento");
            // The CnpjMatriz used here comes from Extras, not from the CnpjMatriz parameter that
            // the base registers.
            const std::string matriz = providers::ExtrasValue(Parametros(), "CnpjMatriz");
            const std::string inscricao(platform::Trim(engine.InscricaoMunicipal()));
            codigo = codigo.empty() ? std::string("CANCELARNOTA") : codigo;
            // The city takes 80 characters of reason; a longer one is sent as the plain word
            // rather than cut, as the service has always been given it.
            if (motivo.empty() || motivo.size() > 80) {
                motivo = "CANCELAMENTO";
            }
            // Registrations of up to five characters are padded with zeros to six, while longer
            // ones go as given. The note's Id is nota: plus its number.
            const std::string request = CompactXml(FillTemplate(
                ModelTemplate(engine, "cancelamentoNFSe.xml"),
                {CitySiafi(engine), EscapeXml(Cnpj(engine, matriz)), EscapeXml(idLote), EscapeXml("nota:" + numero),
                 EscapeXml(inscricao.size() <= 5 ? PadText(inscricao, 6, "0", true) : inscricao), EscapeXml(numero),
                 EscapeXml(codigo), EscapeXml(motivo)}));
            // The Lote element whose Id is the IdLote parameter is signed.
            return Wrap(engine, Assinar(engine, request, "Lote", idLote, matriz));
        });
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        return providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="NumeroNota"])");
    }
};

class TmvlConsultarNFSeRpsDSF : public TmvlBaseDSFItem
{
public:
    TmvlConsultarNFSeRpsDSF()
        : TmvlBaseDSFItem("TmvlConsultarNFSeRpsDSF", "consultarNFSeRps", "consultar_nfse_rps_")
    { }
    void RegisterParams() override
    {
        TmvlBaseDSFItem::RegisterParams();
        for (const char* name : {"IdLote", "NumeroNota", "CodigoVerificacaoNota", "NumeroRps", "SeriePrestacao"}) {
            Parametros().Add(name);
        }
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return providers::AsNFSeError([&] {
            // IdLote is required and becomes the Id of the signed Lote; here CnpjMatriz is read as
            // a plain parameter.
            const std::string idLote = Parametros().Value("IdLote", true);
            const std::string matriz = Parametros().Value("CnpjMatriz");
            const std::string inscricao =
                EscapeXml(providers::dsf::PaddedRegistration(engine.Cidade(), engine.InscricaoMunicipal()));
            // A blank note number or RPS number leaves its part out; both parts can go in one
            // request.
            const std::string nota(platform::Trim(Parametros().Value("NumeroNota")));
            const std::string rps(platform::Trim(Parametros().Value("NumeroRps")));
            const std::string notaPart = nota.empty()
                ? std::string()
                : CompactXml(FillTemplate(ModelTemplate(engine, "notaConsulta.xml"),
                                          {EscapeXml("nota:" + nota), inscricao, EscapeXml(nota),
                                           EscapeXml(Parametros().Value("CodigoVerificacaoNota"))}));
            // RPS 15 becomes the part with Id rps:15, and the SeriePrestacao parameter is its
            // series.
            const std::string rpsPart = rps.empty()
                ? std::string()
                : CompactXml(FillTemplate(ModelTemplate(engine, "rpsConsulta.xml"),
                                          {EscapeXml("rps:" + rps), inscricao, EscapeXml(rps),
                                           EscapeXml(Parametros().Value("SeriePrestacao"))}));
            const std::string request = CompactXml(FillTemplate(
                ModelTemplate(engine, "consultaNFSeRPS.xml"),
                {CitySiafi(engine), EscapeXml(Cnpj(engine, matriz)), EscapeXml(idLote), notaPart, rpsPart}));
            return Wrap(engine, Assinar(engine, request, "Lote", idLote, matriz));
        });
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        const std::string document = ExtractEmbeddedXml(xml);
        // A document naming an RPS is identified as number-series, as in 15-99; otherwise it is
        // identified by the note number.
        const std::string numero = providers::NodeText(document, R"((//*[local-name()="NumeroRPS"])[1])");
        if (!numero.empty()) {
            return numero + "-" + providers::NodeText(document, R"((//*[local-name()="SeriePrestacao"])[1])");
        }
        return providers::NodeText(document, R"(//*[local-name()="NumeroNota"])");
    }
};

// The lot's register: each RPS as sent; a consult's: each note with the RPS its pointer file
// leads to. The send's and the lot consult's answers hold no printable note.
class TmvlGerarRegisterXmlNFSeDSF : public providers::own::RegisterItem
{
public:
    // Registers are read from the RPS of a lot and the Nota of a consult, keyed by registration,
    // number and series.
    TmvlGerarRegisterXmlNFSeDSF()
        : RegisterItem("TmvlGerarRegisterXmlNFSeDSF", kRpsXPath, R"(//*[local-name()="Nota"])",
                       {"InscricaoMunicipalPrestador", "NumeroRPS", "SerieRPS"})
    { }

protected:
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override
    {
        const std::string answer = ExtractEmbeddedXml(xml);
        // Send and lot-consult answers are recognised by their root names in the embedded XML and
        // refused before anything else is read.
        if (providers::NodeExists(answer, R"(//*[local-name()="RetornoEnvioLoteRPS"])")) {
            throw EmvlNFSeImpressaoException(
                "Não é possível a impressão de NFSe com retorno do Envio. Favor usar o retorno das outras rotinas de "
                "consulta (Consulta de Nota ou Consulta de NFSe/RPS).");
        }
        if (providers::NodeExists(answer, R"(//*[local-name()="RetornoConsultaLote"])")) {
            throw EmvlNFSeImpressaoException(
                "Não é possível a impressão de NFSe com retorno de Consulta de Lote. Favor usar o retorno das outras "
                "rotinas de consulta (Consulta de Nota ou Consulta de NFSe/RPS).");
        }
        // RpsOfLog uses this line break, so it is set before the base class runs.
        m_lineBreak = engine.ExecutarComando("RetornaStringQuebraDeLinha");
        return RegisterItem::RegisterFromConsult(engine, xml, rpsLogEnvio);
    }
    // The city's padded registration first, then the registration as the note gives it.
    std::vector<std::string> PointerNames(TmvlNFSeAbrasf& engine, const std::vector<std::string>& key) const override
    {
        // Both candidate names use the RPS type, whatever the key holds.
        return {
            engine::PointerFileName(providers::dsf::PaddedRegistration(engine.Cidade(), key[0]), key[1], key[2], "RPS"),
            engine::PointerFileName(key[0], key[1], key[2], "RPS")};
    }
    std::string RpsOfLog(const std::string& log, const std::vector<std::string>& key) const override
    {
        // The log's RPS is matched by number, series and type RPS. Each value is quoted as an
        // XPath literal, so quotes in it cannot break the expression.
        const std::string xpath = platform::Format(
            R"(//*[local-name()="RPS"]/*[local-name()="NumeroRPS" and text()=%s]/../*[local-name()="SerieRPS" and text()=%s]/../*[local-name()="TipoRPS" and text()="RPS"]/..)",
            engine::XPathLiteral(key[1]), engine::XPathLiteral(key[2]));
        // The RPS found in the log has its line breaks marked with the string the collection
        // reported.
        return MarkLineBreaks(providers::RpsInLog(log, xpath), m_lineBreak);
    }

private:
    std::string m_lineBreak;
};

// ---- the proxy operations

void RefuseHomologation(TmvlNFSeAbrasf& engine)
{
    // The consult and cancel proxies call this first, so homologation stops them before any
    // request is built.
    if (engine.Ambiente() == TAmbienteKind::akHomologacao) {
        throw EmvlNFSeProxyException(std::string(providers::kSemServidoresHomologacao));
    }
}

class TmvlAssinar_ProxyNFSeDSF : public providers::own::ProxyItem
{
public:
    TmvlAssinar_ProxyNFSeDSF()
        : ProxyItem("TmvlAssinar_ProxyNFSeDSF", {"XML"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string xml = CompactXml(Parametros().Value("XML", true));
        // The Id is read from the compacted XML, which is also what gets signed; CnpjMatriz comes
        // from Extras.
        const std::string id = providers::NodeText(xml, R"(//*[local-name()="Lote"]/@Id)");
        if (id.empty()) {
            throw EmvlNFSeSignatureException(
                "Não foi possível encontrar o atributo \"Id\" do Lote para efetuar a assinatura");
        }
        SetResponse(providers::RunOperation(engine, "AssinarXML",
                                            {{"XML", xml},
                                             {"ElementoXML", "Lote"},
                                             {"IdElementoXML", id},
                                             {"CnpjMatriz", providers::ExtrasValue(Parametros(), "CnpjMatriz")}}));
    }
};

class TmvlConsultarLote_ProxyNFSeDSF : public providers::own::ProxyItem
{
public:
    TmvlConsultarLote_ProxyNFSeDSF()
        : ProxyItem("TmvlConsultarLote_ProxyNFSeDSF", {"Protocolo"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        RefuseHomologation(engine);
        // The protocol serves as the lot number of the consult.
        const std::string answer =
            providers::RunOperation(engine, "ConsultaLote",
                                    {{"NumeroLote", Parametros().Value("Protocolo", true)},
                                     {"CnpjMatriz", providers::ExtrasValue(Parametros(), "CnpjMatriz")}});
        // The XPath picks the numbers of notes whose MotCancelamento has text, so LotConsultAnswer
        // can tell those notes apart.
        SetResponse(providers::own::LotConsultAnswer(
            Parametros(), answer,
            R"(//*[local-name()="Nota"]//*[local-name()="MotCancelamento" and text()!=""]/../*[local-name()="NumeroNota"])"));
    }
};

class TmvlCancelarNota_ProxyNFSeDSF : public providers::own::ProxyItem
{
public:
    TmvlCancelarNota_ProxyNFSeDSF()
        : ProxyItem("TmvlCancelarNota_ProxyNFSeDSF", {"ChaveNota"})
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        RefuseHomologation(engine);
        // The cancel always uses the literal lot Id Lote, and the whole Extras is passed on
        // unchanged.
        const std::string numero = providers::own::CancelKeyNumber(Parametros());
        const std::string answer = providers::RunOperation(
            engine, "Cancelar", {{"IdLote", "Lote"}, {"NumeroNota", numero}, {"Extras", Parametros().Value("Extras")}});
        // Without the header the raw answer goes back; with it, the cleaned root is read to build
        // the result.
        if (!providers::WantsHeader(Parametros())) {
            SetResponse(answer);
            return;
        }
        const std::string xml = RootOuterXml(providers::CleanAnswer(answer));
        // The note counts as cancelled when a NumeroNota sits under NotasCanceladas, and as
        // refused when Alertas or Erros hold a Codigo. Their Descricao becomes the remark.
        const bool cancelada =
            providers::NodeExists(xml, R"(//*[local-name()="NotasCanceladas"]//*[local-name()="NumeroNota"])");
        const char* refused = R"(//*[local-name()="Alertas" or local-name()="Erros"]//*[local-name()="%s"])";
        const bool erro = providers::NodeExists(xml, platform::Format(refused, "Codigo"));
        const std::string obs = providers::NodeText(xml, platform::Format(refused, "Descricao"));
        SetResponse(providers::CancelResult(cancelada, erro, obs, xml));
    }
};

class TmvlEnviar_ProxyNFSeDSF : public providers::own::ProxyItem
{
public:
    explicit TmvlEnviar_ProxyNFSeDSF(bool sincrono)
        : ProxyItem(sincrono ? "TmvlEnviarSincrono_ProxyNFSeDSF" : "TmvlEnviar_ProxyNFSeDSF", {"XML"})
        , m_sincrono(sincrono)
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The synchronous send runs the EnviarLoteRPS instance and the asynchronous send runs
        // Enviar. Both are TmvlEnviarDSF, each with its own parameters.
        const char* operacao = m_sincrono ? "EnviarLoteRPS" : "Enviar";
        TmvlCollectionItem& item = engine.ObterComando(operacao);
        // A failed synchronous send must not leave the next asynchronous one on the
        // synchronous service.
        item.Parametros().SetValue("EnvioSincrono", m_sincrono ? "true" : "false");
        const platform::ScopeExit restore([&item] { item.Parametros().SetValue("EnvioSincrono", "false"); });
        // CnpjMatriz is set on the item directly, since the call below passes only the XML.
        item.Parametros().SetValue("CnpjMatriz", providers::ExtrasValue(Parametros(), "CnpjMatriz"));
        const std::string answer =
            providers::RunOperation(engine, operacao, {{"XML", Parametros().Value("XML", true)}});
        const auto* soap = dynamic_cast<const TmvlSOAPItem*>(&item);
        // The response log is read only from a SOAP item; any other item gives the failure text an
        // empty log.
        const std::string log = soap ? soap->LogResposta() : std::string();
        const std::string document = providers::CleanAnswer(answer);
        if (!m_sincrono) {
            const std::string lote(platform::Trim(providers::NodeText(document, R"(//*[local-name()="NumeroLote"])")));
            // An empty lot number, or 0, counts as a failed send.
            SetResponse(!lote.empty() && lote != "0" ? lote : providers::FailedSend(log));
            return;
        }
        // A SOAP fault, any Erro with a Codigo, or a missing RetornoEnvioLoteRPS makes the
        // synchronous send a failure.
        if (platform::ContainsIgnoringCase(answer, "</faultstring>") ||
            providers::NodeExists(document, R"(//*[local-name()="Erro"]/*[local-name()="Codigo"])") ||
            !providers::NodeExists(document, R"(//*[local-name()="RetornoEnvioLoteRPS"])")) {
            SetResponse(providers::FailedSend(log));
            return;
        }
        // The cleaned answer goes back as it is, or inside an EnviarLoteSincrono header of type
        // LoteNotas when the caller asks for the header.
        SetResponse(!providers::WantsHeader(Parametros())
                        ? document
                        : platform::Format("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas"
                                           "</TipoRetorno></Header><EnvioLoteSincrono>%s"
                                           "</EnvioLoteSincrono></EnviarLoteSincrono>",
                                           RootOuterXml(document)));
    }

private:
    bool m_sincrono;
};

class TmvlConsultarNota_ProxyNFSeDSF : public providers::own::ProxyItem
{
public:
    // The RPS variant asks for NumeroRPS, SerieRPS and TipoRPS; the note variant asks only for
    // NumeroNota.
    explicit TmvlConsultarNota_ProxyNFSeDSF(bool porRps)
        : ProxyItem(porRps ? "TmvlConsultarNFSeRps_ProxyNFSeDSF" : "TmvlConsultarNota_ProxyNFSeDSF",
                    porRps ? std::initializer_list<const char*> {"NumeroRPS", "SerieRPS", "TipoRPS"}
                           : std::initializer_list<const char*> {"NumeroNota"})
        , m_porRps(porRps)
    { }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // Note and RPS consults both run ConsultarNFSeRps with lot Id Lote and verification code
        // CONSULTARNOTA; the number a variant does not use is sent empty.
        RefuseHomologation(engine);
        const std::string matriz = providers::ExtrasValue(Parametros(), "CnpjMatriz");
        // The series of the provision is always 99 here, whatever the RPS's own series.
        SetResponse(
            providers::RunOperation(engine, "ConsultarNFSeRps",
                                    {{"IdLote", "Lote"},
                                     {"NumeroNota", m_porRps ? std::string() : Parametros().Value("NumeroNota", true)},
                                     {"CodigoVerificacaoNota", "CONSULTARNOTA"},
                                     {"NumeroRps", m_porRps ? Parametros().Value("NumeroRPS", true) : std::string()},
                                     {"SeriePrestacao", m_porRps ? "99" : ""},
                                     {"CnpjMatriz", matriz}}));
    }

private:
    bool m_porRps;
};

} // namespace

void TmvlDSFCollection::RegistrarItens()
{
    // The names registered here are looked up by name elsewhere in this file. AssinarXML,
    // GerarAssinaturaAdicional, Enviar, EnviarLoteRPS, ConsultaLote, Cancelar and ConsultarNFSeRps
    // must keep them.
    Registrar(std::make_unique<TmvlGerarXMLPorTX2DSF>(false), "GerarXMLPorTX2");
    Registrar(std::make_unique<TmvlCorrigeXmlAbrasf>(), "CorrigirXml");
    Registrar(std::make_unique<TmvlAssinarXMLDSF>(), "AssinarXML");
    Registrar(std::make_unique<TmvlGerarAssinaturaAdicionalDSF>(), "GerarAssinaturaAdicional");
    // Enviar and EnviarLoteRPS get separate instances, so the EnvioSincrono value set on one never
    // touches the other.
    Registrar(std::make_unique<TmvlEnviarDSF>(), "Enviar");
    Registrar(std::make_unique<TmvlEnviarDSF>(), "EnviarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarLoteDSF>(), "ConsultaLote");
    Registrar(std::make_unique<TmvlConsultarNotaDSF>(), "ConsultarNota");
    Registrar(std::make_unique<TmvlConsultaSequencialRps>(), "ConsultaSequencialRps");
    Registrar(std::make_unique<TmvlCancelarDSF>(), "Cancelar");
    Registrar(std::make_unique<TmvlConsultarNFSeRpsDSF>(), "ConsultarNFSeRps");
    const providers::CollectionRow& row = providers::RowOf<TmvlDSFCollection>();
    // The register item and the reading operations use the collection row's name and line break.
    providers::own::RegisterReadingOperations(*this, std::make_unique<TmvlGerarRegisterXmlNFSeDSF>(), row.Name,
                                              row.LineBreak);
    // The proxy variants go under their _ViaProxy names; the two TX2 builders differ only in where
    // CnpjMatriz and the delimiter come from.
    Registrar(std::make_unique<TmvlGerarXMLPorTX2DSF>(true), "GerarXMLPorTX2_ViaProxy");
    Registrar(std::make_unique<TmvlAssinar_ProxyNFSeDSF>(), "AssinarXML_ViaProxy");
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeDSF>(false), "Enviar_ViaProxy");
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeDSF>(true), "EnviarSincrono_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeDSF>(), "ConsultarLote_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeDSF>(false), "ConsultarNota_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeDSF>(true), "ConsultarNFSePorRPS_ViaProxy");
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeDSF>(), "CancelarNota_ViaProxy");
}

namespace providers::dsf {

// Builds the fixed-width text of an RPS that is hashed. Its parts, in order: registration 11
// zero-padded, series 5 space-padded, number 12 zero-padded, date as YYYYMMDD, taxation 2
// space-padded, situation as given, one withholding letter, service and deduction values 15 each,
// activity code 10 and taker document 14, all zero-padded.
std::string RpsHashText(const RpsHashFields& f)
{
    // Trims, then drops every character listed in drop, so 1.234,50 with ".," gives 123450.
    const auto cleaned = [](std::string_view text, std::string_view drop) {
        std::string out;
        for (const char c : platform::Trim(text)) {
            if (drop.find(c) == std::string_view::npos) {
                out += c;
            }
        }
        return out;
    };
    const std::string data(platform::Trim(f.DataEmissaoRPS));
    std::string yyyymmdd;
    // Only a date starting YYYY-MM-DD is accepted; anything after the day, such as a time, is
    // ignored.
    if (data.size() >= 10 && data[4] == '-' && data[7] == '-') {
        yyyymmdd = data.substr(0, 4) + data.substr(5, 2) + data.substr(8, 2);
    }
    // Non-digits in the year, month or day also make the date invalid; the check does not test the
    // calendar.
    if (yyyymmdd.size() != 8 || platform::DigitsOnly(yyyymmdd) != yyyymmdd) {
        throw EmvlNFSeCheckParams(platform::Format("Data inválida: \"%s\"", data));
    }
    // A withholding type of A or N gives N; anything else, such as R or blank, gives S.
    const std::string recolhimento(platform::Trim(f.TipoRecolhimento));
    return PadText(platform::Trim(f.InscMunPrestador), 11, "0", true) +
        PadText(platform::Trim(f.SerieRPS), 5, " ", false) + PadText(platform::Trim(f.NumeroRPS), 12, "0", true) +
        yyyymmdd + PadText(platform::Trim(f.Tributacao), 2, " ", false) + std::string(platform::Trim(f.SituacaoRPS)) +
        (recolhimento == "A" || recolhimento == "N" ? "N" : "S") +
        PadText(cleaned(f.ValorServico, ".,"), 15, "0", true) + PadText(cleaned(f.ValorDeducao, ".,"), 15, "0", true) +
        PadText(platform::Trim(f.CodigoAtividade), 10, "0", true) +
        PadText(cleaned(f.CPFCNPJTomador, ".-/"), 14, "0", true);
}

std::string RpsHash(const RpsHashFields& fields)
{
    // A lot without its hashes is refused whole by the city: no digest is never an empty one.
    try {
        // Parameter errors such as a bad date keep their type; any other failure in building or
        // hashing becomes a signature error.
        return engine::Sha1Hex(RpsHashText(fields));
    } catch (const EmvlNFSeCheckParams&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeSignatureException(std::string("Não foi possível calcular o resumo do RPS: ") + error.what());
    }
}

size_t RegistrationWidth(std::string_view city)
{
    for (const DsfCity& known : kCities) {
        // The match is trimmed and case-insensitive, so " campinas " finds Campinas and its width
        // of 9.
        if (platform::EqualsIgnoreCase(known.Name, platform::Trim(city))) {
            return known.Width;
        }
    }
    // Any other city gets a collection exception rather than a default width.
    throw EmvlNFSeCollectionException("Cidade DSF não suportada");
}

std::string PaddedRegistration(std::string_view city, std::string_view inscricao)
{
    // The city is checked first, so an unsupported city fails before the registration is looked
    // at.
    const size_t width = RegistrationWidth(city);
    const std::string text(platform::Trim(inscricao));
    // Blank input, or any non-digit such as a dot or dash, is refused rather than cleaned.
    if (text.empty() || platform::DigitsOnly(text) != text) {
        throw EmvlNFSeCheckParams(
            platform::Format("Inscrição municipal do prestador inválida (só algarismos): \"%s\"", text));
    }
    // Leading zeros are dropped before padding, so 00123 for Campinas comes out as 123 zero-padded
    // to nine characters. An all-zero value becomes 0, padded the same way.
    const size_t first = text.find_first_not_of('0');
    const std::string number = first == std::string::npos ? std::string("0") : text.substr(first);
    return PadText(number, width, "0", true);
}

} // namespace providers::dsf
