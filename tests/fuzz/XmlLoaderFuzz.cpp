// The XML loader and the text helpers every city answer goes through before it is read.

#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Paths of the kind the answer rows and the providers select with.
constexpr std::string_view kPaths[] = {
    "//*[local-name()='Protocolo']",
    "//*[local-name()='CompNfse']/*[local-name()='Nfse']//*[local-name()='Numero']",
    "count(//*)",
    "string(/*/@*[1])",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    const std::string_view text = fuzz::Text(data, size);

    const bool wellFormed = XmlIsWellFormed(text);
    std::string reason;
    engine::XmlDocPtr doc = engine::ParseXmlText(text, &reason);
    Check(wellFormed == (doc != nullptr));
    Check(doc || !reason.empty());
    if (doc) {
        // What the loader writes back, it reads back.
        const std::string again = engine::DocumentXml(doc.get(), engine::StartsWithDeclaration(text));
        Check(engine::ParseXmlText(again) != nullptr);
        (void)engine::NodeXml(xmlDocGetRootElement(doc.get()));
    }

    TmvlXPath xpath;
    std::string loadReason;
    if (xpath.TryLoadXML(text, &loadReason)) {
        for (const std::string_view path : kPaths) {
            (void)xpath.Evaluate(path);
            if (xpath.SelectNodes(path)) {
                for (const engine::XmlNode node : xpath.CurrentNodeList()) {
                    (void)node.Xml();
                    (void)node.Text();
                }
            }
        }
        (void)xpath.XML();
    }

    // The helpers that need XML refuse other text with the engine's error; none may fail otherwise.
    try {
        bool formatted = false;
        (void)FormatXml(text, &formatted);
        (void)CompactXml(text);
        (void)ExtractSoapBody(text);
        std::string value;
        (void)SelectNodeText(text, "//*[local-name()='Numero']", value);
        (void)StripNamespaces(text);
        (void)ElementXmlInRootNamespace(text, "Nfse");
        (void)RootOuterXml(text);
    } catch (const EmvlException&) {
    }
    return 0;
}
