/*
 * Runs provider operations by name through a collection chosen from the configured city. Every
 * lookup first calls EscolherColecao, which reloads the city and replaces the collection when its
 * name changes. ExecutarComando checks the certificate, clears the item's response, runs the item
 * against this engine and returns its answer. The public operations set named parameters through
 * Executar, whose OperationScope lets the repeated lookups share one operation's cached folders
 * and certificate settings.
 */
#include "engine/mvlNFSe.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/datasets/mvlMappingFile.h"
#include "engine/mvlCollection.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

TmvlNFSeAbrasf::TmvlNFSeAbrasf(std::string_view baseFolder)
    : TmvlCustomNFSe(baseFolder)
{ }

TmvlNFSeAbrasf::~TmvlNFSeAbrasf() = default;

void TmvlNFSeAbrasf::EscolherColecao()
{
    // Any failure while choosing leaves as a plain EmvlNFSeException: a subclass keeps only its
    // message, and a foreign std::exception is wrapped the same way.
    try {
        CarregarLocais();
        if (platform::Trim(Cidade()).empty()) {
            throw EmvlNFSeException("É necessário selecionar uma Cidade antes de executar uma operação.");
        }
        const std::string& name = ConfiguracoesWebService().CollectionName;
        // Names compare ignoring case, so a collection already loaded under the same name in
        // another case is kept and not rebuilt.
        if (!m_colecao || !platform::EqualsIgnoreCase(m_colecao->Name(), name)) {
            // The old collection is dropped before the new one is made. If the factory returns
            // nothing, the check below throws instead of leaving the previous collection in use.
            m_colecao.reset();
            m_colecao = TmvlCollectionFactory::Instance().Criar(name);
        }
        if (!m_colecao) {
            throw EmvlNFSeException("Não existe nenhuma coleção carregada");
        }
    } catch (const EmvlNFSeException& error) {
        if (std::string_view(error.ClassName()) == "EmvlNFSeException") {
            throw;
        }
        throw EmvlNFSeException(error.what());
    } catch (const std::exception& error) {
        throw EmvlNFSeException(error.what());
    }
}

TmvlCollectionItem& TmvlNFSeAbrasf::ObterComando(std::string_view name)
{
    EscolherColecao();
    return m_colecao->Item(name);
}

bool TmvlNFSeAbrasf::PossuiComando(std::string_view name)
{
    EscolherColecao();
    return m_colecao->Itens().Find(name) != nullptr;
}

std::string TmvlNFSeAbrasf::ExecutarComando(std::string_view name)
{
    // Nested inside Executar's scope, this only raises the depth; the operation memo is cleared
    // when the outermost scope ends.
    const OperationScope scope(*this);
    try {
        // A configured but unusable certificate fails the call before any collection is chosen,
        // even for commands that sign nothing.
        CheckSelectedCertificate();
        TmvlCollectionItem& item = ObterComando(name);
        item.ClearResponse();
        item.Executar(*this);
        return item.GetResponse();
    } catch (const EmvlException&) {
        throw;
    } catch (const std::exception& error) {
        throw UnknownError(error);
    }
}

std::string TmvlNFSeAbrasf::Executar(std::string_view name,
                                     std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    const OperationScope scope(*this);
    // ObterComando runs once per value, so the collection is chosen again for each parameter; the
    // scope keeps those lookups within one operation.
    for (const auto& [parameter, value] : values) {
        ObterComando(name).Parametros().SetValue(parameter, value);
    }
    return ExecutarComando(name);
}

std::string TmvlNFSeAbrasf::GerarXMLPorTX2(std::string_view arquivoTX2)
{
    return Executar("GerarXMLPorTX2", {{"ArquivoTX2", arquivoTX2}});
}

std::string TmvlNFSeAbrasf::AssinarXML(std::string_view xml, std::string_view numeroLote)
{
    // The XML is compacted before signing. NumeroLote is set only when the item declares that
    // parameter, so items without it are left untouched.
    TmvlCollectionItem& item = ObterComando("AssinarXML");
    item.Parametros().SetValue("XML", CompactXml(xml));
    if (item.Parametros().Exists("NumeroLote")) {
        item.Parametros().SetValue("NumeroLote", numeroLote);
    }
    return ExecutarComando("AssinarXML");
}

std::string TmvlNFSeAbrasf::EnviarLoteRPS(std::string_view xml)
{
    // The city check runs before any parameter is set, so a refused city leaves the item's
    // parameters as they were.
    CheckClassicCity(Cidade());
    return Executar("EnviarLoteRPS", {{"XML", xml}});
}

std::string TmvlNFSeAbrasf::ConsultarSituacaoLoteRPS(std::string_view protocolo)
{
    CheckClassicCity(Cidade());
    return Executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}});
}

std::string TmvlNFSeAbrasf::ConsultarLoteRPS(std::string_view protocolo)
{
    CheckClassicCity(Cidade());
    return Executar("ConsultarLoteRPS", {{"Protocolo", protocolo}});
}

std::string TmvlNFSeAbrasf::ConsultarNFSePorRPS(std::string_view numero, std::string_view serie, std::string_view tipo)
{
    CheckClassicCity(Cidade());
    return Executar("ConsultarNFSePorRPS", {{"NumeroRPS", numero}, {"SerieRPS", serie}, {"TipoRPS", tipo}});
}

std::string TmvlNFSeAbrasf::ConsultarNFSe(std::string_view numeroNfse, std::string_view dataInicial,
                                          std::string_view dataFinal, std::string_view tomadorCpfCnpj,
                                          std::string_view tomadorIm, std::string_view intermediarioRazaoSocial,
                                          std::string_view intermediarioCpfCnpj, std::string_view intermediarioIm)
{
    CheckClassicCity(Cidade());
    return Executar("ConsultarNFSe",
                    {{"NumeroNfse", numeroNfse},
                     {"DataInicial", dataInicial},
                     {"DataFinal", dataFinal},
                     {"TomadorCPFCNPJ", tomadorCpfCnpj},
                     {"TomadorIM", tomadorIm},
                     {"IntermediarioRazaoSocial", intermediarioRazaoSocial},
                     {"IntermediarioCPFCNPJ", intermediarioCpfCnpj},
                     {"IntermediarioIM", intermediarioIm}});
}

std::string TmvlNFSeAbrasf::CancelarNFSe(std::string_view numeroNfse, std::string_view codigoMunicipioIbge,
                                         std::string_view codigoCancelamento)
{
    CheckClassicCity(Cidade());
    return Executar("CancelarNFSe",
                    {{"NumeroNFSe", numeroNfse},
                     {"CodigoMunicipioIBGE", codigoMunicipioIbge},
                     {"CodigoCancelamento", codigoCancelamento}});
}

void TmvlNFSeAbrasf::ValidarXmlDoServico(std::string_view nomeServico, std::string_view xml)
{
    const std::string& collection = ConfiguracoesWebService().CollectionName;
    const std::string mappingFile =
        FindEngineFile(DiretorioTemplates(), DiretorioEsquemas(), Cidade(), TEngineFileKind::efkSchema,
                       MappingFileName(), collection, BaseFolder());
    TmvlMappingFile mapping;
    try {
        mapping.LoadFromFile(mappingFile);
    } catch (const std::exception&) {
        throw EmvlNFSeException(platform::Format("Erro ao carregar arquivo de Mapping: %s", mappingFile));
    }
    // Without a "ValidarXML" section, every service is checked against the ENVIAR XSDFile. With
    // it, the key is the service name, for example "Enviar" for ValidarXmlEnvio.
    const std::string schema = mapping.SectionExists("ValidarXML") ? mapping.ReadString("ValidarXML", nomeServico)
                                                                   : mapping.ReadString("ENVIAR", "XSDFile");
    if (platform::Trim(schema).empty()) {
        // The mapping validates other services, not this one.
        return;
    }
    ValidarXmlComEsquema(xml,
                         FindEngineFile(DiretorioTemplates(), DiretorioEsquemas(), Cidade(), TEngineFileKind::efkSchema,
                                        schema, collection, BaseFolder()));
}

std::string TmvlNFSeAbrasf::DesescaparRetorno(std::string_view text)
{
    // Doubly escaped "(&amp;lt;" and "&amp;gt;)" become plain parentheses first.
    std::string result = platform::ReplaceAll(text, "(&amp;lt;", "(");
    result = platform::ReplaceAll(result, "&amp;gt;)", ")");
    // The three escaped br forms pass through ExtractEmbeddedXml as numbered placeholders and come
    // back escaped. Matching ignores case but restoring writes the lower-case form, so
    // "&lt;BR&gt;" comes back as "&lt;br&gt;".
    result = platform::ReplaceIgnoringCase(result, "&lt;br&gt;", "\u00AC1\u00AC");
    result = platform::ReplaceIgnoringCase(result, "&lt;br /&gt;", "\u00AC2\u00AC");
    result = platform::ReplaceIgnoringCase(result, "&lt;/br&gt;", "\u00AC3\u00AC");
    result = ExtractEmbeddedXml(result);
    result = platform::ReplaceAll(result, "\u00AC1\u00AC", "&lt;br&gt;");
    result = platform::ReplaceAll(result, "\u00AC2\u00AC", "&lt;br /&gt;");
    return platform::ReplaceAll(result, "\u00AC3\u00AC", "&lt;/br&gt;");
}
