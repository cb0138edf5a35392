/*
 * Exercises TmvlXPath on a SOAP-style answer whose three Numero elements sit in different
 * namespaces or under different prefixes. The tests cover selection by local name, selection by
 * prefixes bound with SetSelectionNamespaces, writing one node out with the namespace declarations
 * it inherits, quoting text values with XPathLiteral, errors on bad XML or XPath, and keeping the
 * declaration and top-level nodes on output. Each test loads a document first. SelectNode and
 * SelectNodes then set CurrentNode or CurrentNodeList, which the assertions read.
 */
#include "engine/xml/mvlXPath.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Numero 101 uses the tipos prefix, 102 declares its own default namespace, and 103 uses ns2 and
// carries a prefixed attribute. A prefix-blind query therefore finds all three, while a
// namespace-bound query finds one at a time.
constexpr std::string_view kAnswer = R"(<?xml version="1.0" encoding="UTF-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:tipos="http://www.exemplo.gov.br/tipos">
  <soap:Body>
    <ns2:ConsultarLoteRpsResposta xmlns:ns2="http://www.exemplo.gov.br/nfse">
      <ns2:ListaNfse>
        <tipos:Numero>101</tipos:Numero>
        <Numero xmlns="http://www.outro.gov.br">102</Numero>
        <ns2:Numero tipos:Origem="lote">103</ns2:Numero>
      </ns2:ListaNfse>
    </ns2:ConsultarLoteRpsResposta>
  </soap:Body>
</soap:Envelope>)";

} // namespace

TEST(TmvlXPath, SelectsByLocalNameWhateverThePrefix)
{
    TmvlXPath doc;
    doc.LoadXML(kAnswer);
    // local-name() ignores both prefix and namespace, so all three match, in document order: 101,
    // 102, 103.
    ASSERT_TRUE(doc.SelectNodes("//*[local-name()='Numero']"));
    std::vector<std::string> numbers;
    for (const engine::XmlNode& node : doc.CurrentNodeList()) {
        numbers.push_back(node.Text());
    }
    EXPECT_EQ(numbers, (std::vector<std::string> {"101", "102", "103"}));

    // The test expects plain step names to match elements whatever their prefix. Numero[3] is the
    // third Numero child of ListaNfse, which is 103.
    EXPECT_EQ(doc.SelectText(engine::LocalNameXPath("//ListaNfse/Numero[3]")), "103");
    // With several matches, SelectText returns the first one (101). The * step matches
    // ConsultarLoteRpsResposta.
    EXPECT_EQ(doc.SelectText(engine::LocalNameXPath("/Envelope/Body/*/ListaNfse/Numero")), "101");
    EXPECT_EQ(doc.Evaluate("count(//*[local-name()='Numero'])"), "3");

    // The bound prefixes need not be the document's own: n names the namespace the document writes
    // as ns2. Both single and double quotes are accepted around the URIs.
    doc.SetSelectionNamespaces(R"(xmlns:n="http://www.exemplo.gov.br/nfse" xmlns:t='http://www.exemplo.gov.br/tipos')");
    // Only 103 is in the namespace bound to n. 101 and 102 are in other namespaces.
    ASSERT_TRUE(doc.SelectNode("//n:ListaNfse/n:Numero"));
    EXPECT_EQ(doc.CurrentNode().Text(), "103");
    // The attribute is found by its local name even though it is written with the tipos prefix.
    EXPECT_EQ(doc.CurrentNode().Attribute("Origem"), "lote");
    EXPECT_EQ(doc.SelectText("//t:Numero"), "101");
    // A failed selection clears CurrentNode instead of leaving the previous match (103) current.
    EXPECT_FALSE(doc.SelectNode("//n:Inexistente"));
    EXPECT_FALSE(doc.CurrentNode());
}

TEST(TmvlXPath, NodeWrittenAloneCarriesTheNamespacesItInherits)
{
    TmvlXPath doc;
    doc.LoadXML(kAnswer);
    ASSERT_TRUE(doc.SelectNode("//*[local-name()='ListaNfse']"));
    // Written alone, the element must also declare the prefixes it uses that were declared on its
    // ancestors: ns2 from its parent and tipos from the envelope.
    const std::string xml = doc.CurrentNode().Xml();
    EXPECT_TRUE(xml.starts_with("<ns2:ListaNfse")) << xml;
    EXPECT_NE(xml.find(R"(xmlns:ns2="http://www.exemplo.gov.br/nfse")"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(xmlns:tipos="http://www.exemplo.gov.br/tipos")"), std::string::npos) << xml;

    // The fragment stands on its own: parsed again, it keeps every element in its namespace.
    TmvlXPath again;
    // Parsing the fragment again proves it is self-contained. Without the copied declarations, its
    // prefixed names would not resolve.
    again.LoadXML(xml);
    again.SetSelectionNamespaces(R"(xmlns:t="http://www.exemplo.gov.br/tipos" xmlns:o="http://www.outro.gov.br")");
    EXPECT_EQ(again.SelectText("//t:Numero"), "101");
    EXPECT_EQ(again.SelectText("//o:Numero"), "102");
    EXPECT_EQ(again.SelectText("//*[@*[local-name()='Origem']]"), "103");

    // A default namespace declared on an ancestor comes along as well.
    TmvlXPath plain;
    plain.LoadXML(
        R"(<Envio xmlns="http://www.abrasf.org.br/nfse.xsd"><LoteRps Id="L1"><Numero>7</Numero></LoteRps></Envio>)");
    ASSERT_TRUE(plain.SelectNode("//*[local-name()='LoteRps']"));
    // The inherited default namespace goes on the fragment's root, before its own Id attribute.
    // The Numero child gets no declaration because it inherits it.
    EXPECT_EQ(plain.CurrentNode().Xml(),
              R"(<LoteRps xmlns="http://www.abrasf.org.br/nfse.xsd" Id="L1"><Numero>7</Numero></LoteRps>)");
}

TEST(TmvlXPath, ValuesWithQuotesAreQuotedForXPath)
{
    struct Row
    {
        const char* Name;
        std::string Value;
    };
    // XPath 1.0 string literals have no escape for their own quote character. So the rows with
    // both kinds of quote cannot be written as one quoted literal.
    const std::vector<Row> rows {
        {"plain", "Padaria Central"},           {"apostrophe", "Padaria D'Ouro"},
        {"double quote", "Oficina \"Boa\""},    {"both quotes", "D'Ouro \"Boa\" 'x'"},
        {"apostrophes at the edges", "'a''b'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TmvlXPath doc;
        doc.LoadXML("<r><Razao>outra</Razao><Razao>" + EscapeXml(row.Value) + "</Razao></r>");
        EXPECT_TRUE(doc.SelectNode("//Razao[text()=" + engine::XPathLiteral(row.Value) + "]"))
            << engine::XPathLiteral(row.Value);
        EXPECT_EQ(doc.CurrentNode().Text(), row.Value);
    }
}

TEST(TmvlXPath, LoadFailureNamesTheReasonAndTheText)
{
    TmvlXPath doc;
    try {
        // The element b is never closed. The message must start with a fixed prefix and quote the
        // input in square brackets.
        doc.LoadXML("<a><b></a>");
        FAIL() << "no error";
    } catch (const EmvlException& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("could not load xml ")) << message;
        EXPECT_NE(message.find("[<a><b></a>]"), std::string::npos) << message;
    }
    EXPECT_THROW(doc.LoadXML(""), EmvlException);
    doc.LoadXML("<a/>");
    // A broken XPath throws the same exception type as a failed load. The good load just before it
    // makes sure the error comes from the expression.
    EXPECT_THROW(doc.SelectNode("//a[@"), EmvlException);
}

TEST(TmvlXPath, KeepsDeclarationAndTopLevelNodesAsLoaded)
{
    TmvlXPath withDeclaration;
    withDeclaration.LoadXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>São</a><!--fim-->");
    // The declared ISO-8859-1 is written back as UTF-8. The trailing comment is kept, with each
    // top-level node on its own line.
    EXPECT_EQ(withDeclaration.XML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>São</a>\n<!--fim-->");
    EXPECT_EQ(withDeclaration.LastTopLevelNode().Xml(), "<!--fim-->");

    TmvlXPath without;
    without.LoadXML("<a><b x=\"1\">t</b></a>");
    // When the input has no declaration, none is added and the text comes back unchanged.
    EXPECT_EQ(without.XML(), "<a><b x=\"1\">t</b></a>");
}
