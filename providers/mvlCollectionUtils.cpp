/*
 * Checks an outgoing request against the XSD that the collection's mapping file names, and reads a
 * printing link out of a provider's answer. ValidarXmlEnvio finds the mapping through
 * FindEngineFile, reads the schema file name from it, picks the folder that holds that schema and
 * runs TmvlSchemaValidator under the root element's namespace. TmvlObterLinkImpressao::Executar
 * relies on XPathLink and TagLink from a subclass to find the link, by XPath in well-formed XML or
 * as plain text otherwise.
 */
#include "providers/mvlCollectionUtils.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/datasets/mvlMappingFile.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

std::string TmvlCollectionUtils::ValidarXmlEnvio(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // With validation turned off nothing is loaded or checked, and the empty text goes back, the
    // same as a valid run with no messages.
    if (!engine.ValidarEsquemaAntesEnvio()) {
        return {};
    }
    TmvlXPath document;
    if (!document.TryLoadXML(xml)) {
        throw EmvlSchemaValidationException("XML de envio não é um XML válido");
    }
    // The schema is registered under the root element's namespace; a root without one gives an
    // empty namespace.
    const std::string nameSpace = document.Evaluate("namespace-uri(/*)");
    const std::string& collection = engine.ConfiguracoesWebService().CollectionName;
    TmvlMappingFile mapping;
    const std::string mappingFile =
        FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(), engine.Cidade(),
                       TEngineFileKind::efkSchema, engine.MappingFileName(), collection, engine.BaseFolder());
    try {
        // Any load failure is reported only by the mapping file's path; the first exception's own
        // message is dropped.
        mapping.LoadFromFile(mappingFile);
    } catch (const std::exception&) {
        throw EmvlNFSeException(platform::Format("Erro ao carregar arquivo de Mapping: %s", mappingFile));
    }
    // The schema's file name is read from key XSDFile of section ENVIAR, trimmed; a blank value
    // stops the send.
    const std::string schema(platform::Trim(mapping.ReadString("ENVIAR", "XSDFile")));
    if (schema.empty()) {
        throw EmvlSchemaValidationException("Não foi possível encontrar a arquivo XSD a partir do mapping");
    }
    // The schema lives beside the mapping that names it: in the city's folder when the city has
    // its own set, in its collection's folder otherwise.
    std::string folder = platform::IncludeTrailingSeparator(platform::ExtractFilePath(mappingFile));
    if (!platform::FileExists(folder + schema)) {
        folder = platform::IncludeTrailingSeparator(platform::JoinPath(engine.DiretorioEsquemas(), engine.Cidade()));
    }
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(folder);
    validator.AddSchema(nameSpace, folder + schema);
    validator.LoadXML(xml);
    // A failed validation stops the send and shows only the first message. A valid run still
    // returns every message, each ended by CRLF. An invalid run with no messages returns empty
    // text without throwing.
    const bool valid = validator.Validate();
    const std::vector<std::string> errors = validator.ErrorsAsList();
    std::string text;
    for (const std::string& error : errors) {
        text += error + "\r\n";
    }
    if (!valid && !errors.empty()) {
        throw EmvlSchemaValidationException(
            platform::Format("O arquivo contém 1 ou mais erros na validação de esquema:\r\n%s", errors.front()));
    }
    return text;
}

void TmvlObterLinkImpressao::Executar(TmvlNFSeAbrasf&)
{
    const std::string xml = Parametros().Value("XML", true);
    std::string link;
    // Answers that do not parse as XML are searched as plain text between the subclass's tag.
    if (XmlIsWellFormed(xml)) {
        TmvlXPath document;
        document.LoadXML(xml);
        link = document.SelectText(XPathLink());
    } else {
        link = TextBetweenTags(xml, TagLink());
    }
    // A blank or whitespace-only link counts as not found and is reported against the XML
    // parameter.
    if (platform::Trim(link).empty()) {
        throw EmvlNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    }
    SetResponse(link);
}
