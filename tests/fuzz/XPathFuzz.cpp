// The XPath helpers: paths come from mapping files and answer rows written by hand, and values
// found in documents become literals of other paths.

#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Cp1252.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view kDocument =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<a:ConsultarLoteRpsResposta xmlns:a="http://www.abrasf.org.br/nfse" xmlns="urn:outro">)"
    R"(<a:ListaNfse><CompNfse Id="n1"><Nfse><Numero>1</Numero><Texto>a'b"c</Texto></Nfse></CompNfse>)"
    R"(<CompNfse Id="n2"><Nfse><Numero>2</Numero></Nfse></CompNfse></a:ListaNfse>)"
    R"(<a:Protocolo>P1</a:Protocolo></a:ConsultarLoteRpsResposta>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    static TmvlXPath* const s_document = [] {
        static TmvlXPath document;
        document.SetSelectionNamespaces(R"(xmlns:nfse="http://www.abrasf.org.br/nfse")");
        document.LoadXML(kDocument);
        return &document;
    }();
    const std::string_view text = fuzz::Text(data, size);

    // A value that XPath can carry at all comes back from its literal unchanged, whatever
    // quotes it holds.
    const std::string literal = engine::XPathLiteral(text);
    if (platform::IsValidUtf8(text) && text.find('\0') == std::string_view::npos) {
        try {
            if (s_document->Evaluate("string(" + literal + ")") != text) {
                std::abort();
            }
        } catch (const EmvlException&) {
        }
    }

    for (const std::string& path : {std::string(text), engine::LocalNameXPath(text)}) {
        try {
            if (s_document->SelectNodes(path)) {
                for (const engine::XmlNode node : s_document->CurrentNodeList()) {
                    (void)node.Text();
                }
            }
            (void)s_document->SelectText(path);
            (void)s_document->Evaluate(path);
        } catch (const EmvlException&) {
        }
    }
    return 0;
}
