/*
 * Table-driven checks of the free string and XML helpers used to build and read NFS-e messages.
 * Most tests fill a vector of HelperCase rows, each holding a name, a lambda that produces a
 * string and the expected string, and compare them under SCOPED_TRACE. Bool turns boolean results
 * into text so they fit the same shape. The remaining tests check thrown exceptions and their
 * Portuguese messages, date-time parsing into platform::DateTime, and ampersand escaping.
 */
#include "engine/xml/mvlNFSeXmlUtils.h"

#include "engine/base/mvlExceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Run is a lambda so each row can call a different helper with its own arguments and hand back the
// result as text.
struct HelperCase
{
    const char* Name;
    std::function<std::string()> Run;
    std::string Expected;
};

// Lets a flag be joined with other output, as the SelectNodeText rows do with the result and the
// value in one string.
std::string Bool(bool value)
{
    return value ? "true" : "false";
}

} // namespace

TEST(mvlNFSeXmlUtils, ExtractEmbeddedXmlTakesEscapedAndCDataAnswers)
{
    // Escaped markup inside a wrapper is unescaped up to the wrapper's closing tag, CDATA content
    // comes back verbatim, and plain XML is unchanged. A real note whose text merely starts with
    // escaped markup or CDATA is not a wrapper. An escaped note is unescaped exactly one level, so
    // &amp;lt; inside it becomes &lt;.
    const std::vector<HelperCase> rows {
        {"escaped answer stops at the wrapper's closing tag",
         [] {
             return ExtractEmbeddedXml(
                 "<ns:Return>&lt;Lote&gt;&lt;Numero&gt;1&lt;/Numero&gt;&lt;/Lote&gt;</ns:Return>");
         },
         "<Lote><Numero>1</Numero></Lote>"},
        {"escaped answer without a real tag after it is taken to its end",
         [] { return ExtractEmbeddedXml("&lt;Lote&gt;&lt;Numero&gt;1&lt;/Numero&gt;&lt;/Lote&gt;"); },
         "<Lote><Numero>1</Numero></Lote>"},
        {"CDATA answer keeps the text between the markers",
         [] { return ExtractEmbeddedXml("<r><![CDATA[<Lote a=\"&amp;\"/>]]></r>"); }, "<Lote a=\"&amp;\"/>"},
        {"text without embedded XML is unchanged", [] { return ExtractEmbeddedXml("<r>ok</r>"); }, "<r>ok</r>"},
        {"a note whose description opens with markup is no wrapper",
         [] {
             return ExtractEmbeddedXml("<Nfse><Discriminacao>&lt;/Discriminacao&gt;&lt;![CDATA[x]]&gt;&amp;amp;&amp;lt;"
                                       "</Discriminacao></Nfse>");
         },
         "<Nfse><Discriminacao>&lt;/Discriminacao&gt;&lt;![CDATA[x]]&gt;&amp;amp;&amp;lt;</Discriminacao></Nfse>"},
        {"a note whose description is a CDATA section is no wrapper",
         [] { return ExtractEmbeddedXml("<Nfse><Discriminacao><![CDATA[</x> & y]]></Discriminacao></Nfse>"); },
         "<Nfse><Discriminacao><![CDATA[</x> & y]]></Discriminacao></Nfse>"},
        {"an escaped note with such a description comes out whole",
         [] {
             return ExtractEmbeddedXml(
                 "<r>&lt;Nfse&gt;&lt;D&gt;&amp;lt;/D&amp;gt;&amp;amp;&lt;/D&gt;&lt;/Nfse&gt;</r>");
         },
         "<Nfse><D>&lt;/D&gt;&amp;</D></Nfse>"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, CompactXmlAndRemoveCData)
{
    // CompactXml trims each line and joins the lines, leaving one blank only where a break stood
    // before text, as in "<a> texto</a>". A break before a tag leaves nothing. RemoveCData matches
    // the markers in any case and keeps the content unescaped.
    const std::vector<HelperCase> rows {
        {"compact trims lines and keeps one blank before text", [] { return CompactXml("<a>\n  texto\n</a>"); },
         "<a> texto</a>"},
        {"compact drops CR, LF and TAB", [] { return CompactXml("<a>\r\n\t<b>1</b>\r\n</a>"); }, "<a><b>1</b></a>"},
        {"CDATA markers removed ignoring case", [] { return RemoveCData("<x><![cdata[<a/>]]></x>"); }, "<x><a/></x>"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, EscapeAndUnescape)
{
    // Unescape reads left to right and decodes each entity once, so &amp;bull; gives &bull; and
    // not a bullet. Forms it does not know or that lack a semicolon, such as &ampx&; or &lt, stay
    // as written, while the &gt; right after the bare &lt is still decoded. &bull; is decoded
    // alongside the five XML entities.
    const std::vector<HelperCase> rows {
        {"escape", [] { return EscapeXml("a&b<c>\"d\"'e'"); }, "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;"},
        {"unescape, bullet included", [] { return UnescapeXml("&lt;a&gt;&amp;lt;&bull;&quot;&apos;"); }, "<a>&lt;•\"'"},
        {"unescape reads each entity once", [] { return UnescapeXml("&amp;bull;&amp;amp;&ampx&;&lt&gt;"); },
         "&bull;&amp;&ampx&;&lt>"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, TextBetweenTags)
{
    // Only the first pair of Link tags is read, and the ? and = of the query pass through
    // untouched. An absent tag gives an empty string.
    const std::vector<HelperCase> rows {
        {"text between tags", [] { return TextBetweenTags("x<Link>http://a?b=1</Link><Link>2</Link>", "Link"); },
         "http://a?b=1"},
        {"text between tags, absent", [] { return TextBetweenTags("<Outro>1</Outro>", "Link"); }, ""},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, ReadExtra)
{
    // Extras are Name=value pairs separated by ';'. Names match regardless of case, values keep
    // their inner blanks, and a missing name gives an empty string.
    const std::vector<HelperCase> rows {
        {"extra without case", [] { return ReadExtra("Delimitador=##;Cabecalho=true", "cabecalho"); }, "true"},
        {"extra keeps inner blanks", [] { return ReadExtra("Motivo=erro na emissao;X=1", "motivo"); },
         "erro na emissao"},
        {"extra missing", [] { return ReadExtra("X=1", "Y"); }, ""},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, CnpjOrCpfForCity)
{
    // Only FORTALEZA prefixes CPF, and only to the 11-digit number. A 14-digit number, or any
    // other city, comes back unchanged.
    const std::vector<HelperCase> rows {
        {"Fortaleza CPF", [] { return CnpjOrCpfForCity("FORTALEZA", "12345678901"); }, "CPF12345678901"},
        {"Fortaleza CNPJ", [] { return CnpjOrCpfForCity("FORTALEZA", "12345678000199"); }, "12345678000199"},
        {"other city CPF", [] { return CnpjOrCpfForCity("CURITIBA", "12345678901"); }, "12345678901"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, PadText)
{
    // Width counts characters, not bytes, so the two-byte ã in São counts once: three characters
    // plus two dots make five. A text already longer than the width is returned whole.
    const std::vector<HelperCase> rows {
        {"pad left with zeros", [] { return PadText("123", 6, "0", true); }, "000123"},
        {"pad right counts characters", [] { return PadText("São", 5, ".", false); }, "São.."},
        {"pad never cuts", [] { return PadText("123456", 3, "0", true); }, "123456"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, KeepCharsAndCountOccurrences)
{
    // KeepChars keeps ç as a whole multi-byte character from the allowed set. CountOccurrences
    // resumes after each match, so "aaaa" holds "aa" twice, not three times.
    const std::vector<HelperCase> rows {
        {"keep chars", [] { return KeepChars("12.345-67/ç", "0123456789ç"); }, "1234567ç"},
        {"count occurrences", [] { return std::to_string(CountOccurrences("aaaa<Rps>b<Rps>", "<Rps>")); }, "2"},
        {"count without overlap", [] { return std::to_string(CountOccurrences("aaaa", "aa")); }, "2"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, HasUtf8Accents)
{
    // The first two rows are UTF-8 that was read as single-byte text and encoded again, which the
    // helper flags. Properly encoded accents give false.
    const std::vector<HelperCase> rows {
        {"UTF-8 read as single-byte", [] { return Bool(HasUtf8Accents("ServiÃ§o prestado")); }, "true"},
        {"UTF-8 read as single-byte, undefined byte", [] { return Bool(HasUtf8Accents("\xC3\x83\xC2\x81gua")); },
         "true"},
        {"proper accents", [] { return Bool(HasUtf8Accents("Serviço prestado em São José")); }, "false"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, DotDecimal)
{
    // Blanks around the number are accepted, and the output uses a dot with two decimals: 1234.5
    // gives 1234.50.
    const std::vector<HelperCase> rows {
        {"dot decimal", [] { return FloatToDotDecimal(DotDecimalToFloat(" 1234.5 ")); }, "1234.50"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, NamespacesAndRootElements)
{
    // RootOuterXml keeps only the root element. StripNamespaces drops prefixes and declarations.
    // ElementXmlInRootNamespace skips x:ListaRps, takes the ListaRps in the root's namespace and
    // declares that namespace on it. Under a root without a namespace it finds a nested element,
    // and it gives an empty string when there is none.
    const std::vector<HelperCase> rows {
        {"root outer XML drops the declaration and comments",
         [] { return RootOuterXml("<?xml version=\"1.0\"?><!--c--><a><b/></a>"); }, "<a><b/></a>"},
        {"strip namespaces",
         [] {
             return StripNamespaces(
                 R"(<n:Lote xmlns:n="urn:n" xmlns:x="urn:x" x:Id="1"><x:Numero>5</x:Numero></n:Lote>)");
         },
         R"(<Lote Id="1"><Numero>5</Numero></Lote>)"},
        {"element in the root namespace",
         [] {
             return ElementXmlInRootNamespace(
                 R"(<E xmlns="urn:e"><x:ListaRps xmlns:x="urn:x"/><ListaRps><Rps/></ListaRps></E>)", "ListaRps");
         },
         R"(<ListaRps xmlns="urn:e"><Rps/></ListaRps>)"},
        {"element of a root without namespace",
         [] { return ElementXmlInRootNamespace("<E><A><ListaRps>1</ListaRps></A></E>", "ListaRps"); },
         "<ListaRps>1</ListaRps>"},
        {"element absent", [] { return ElementXmlInRootNamespace("<E/>", "ListaRps"); }, ""},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, ExtractSoapBody)
{
    // The body's child comes out carrying the envelope's in-scope declarations, so s is declared
    // even though nothing uses it. Text that is not XML, or XML that is not an envelope, is
    // returned unchanged.
    const std::vector<HelperCase> rows {
        {"SOAP body",
         [] {
             return ExtractSoapBody(R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
                                    R"(<s:Body><R xmlns="urn:r"><Ok>1</Ok></R></s:Body></s:Envelope>)");
         },
         R"(<R xmlns="urn:r" xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><Ok>1</Ok></R>)"},
        {"SOAP body of a text that is no XML", [] { return ExtractSoapBody("Erro 500 &"); }, "Erro 500 &"},
        {"SOAP body of XML that is no envelope", [] { return ExtractSoapBody("<a xmlns=\"urn:a\"/>"); },
         "<a xmlns=\"urn:a\"/>"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, SelectNodeText)
{
    // On bad XML the output keeps its earlier value "kept". On success it receives the text of
    // every descendant joined together, "x" then "y".
    const std::vector<HelperCase> rows {
        {"node text of bad XML",
         [] {
             std::string value = "kept";
             return Bool(SelectNodeText("<a>", "//a", value)) + value;
         },
         "falsekept"},
        {"node text",
         [] {
             std::string value;
             return Bool(SelectNodeText("<a><b>x<c>y</c></b></a>", "//b", value)) + value;
         },
         "truexy"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, FormatXml)
{
    // When the text does not parse, tags are only split onto separate lines. When it parses, it is
    // re-indented by two spaces and the existing newline does not double.
    const std::vector<HelperCase> rows {
        {"format of a text that is not well-formed still splits the tags", [] { return FormatXml("<a><b>1</b><c>"); },
         "<a>\n<b>1</b>\n<c>"},
        {"format of well-formed XML indents it", [] { return FormatXml("<a>\n<b>1</b><c/></a>"); },
         "<a>\n  <b>1</b>\n  <c/>\n</a>"},
    };
    for (const HelperCase& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Run(), row.Expected);
    }
}

// With the required flag, an empty value throws EmvlNFSeCheckParams, whose message quotes the name
// as it was asked for.
TEST(mvlNFSeXmlUtils, RequiredExtraWithoutValueNamesIt)
{
    try {
        (void)ReadExtra("Senha=;Usuario=x", "Senha", true);
        FAIL() << "no error";
    } catch (const EmvlNFSeCheckParams& error) {
        EXPECT_STREQ(error.what(), "Parâmetro Extra \"Senha\" não possui valor");
    }
}

TEST(mvlNFSeXmlUtils, ParsesXsdDateTimes)
{
    struct Row
    {
        const char* Text;
        platform::DateTime Expected;
    };
    // Both the XSD form, with or without fraction and zone, and the dd/mm/yyyy form with a 24-hour
    // or AM/PM clock are read. Fractions are truncated to milliseconds: .1234567 gives 123 and .5
    // gives 500. The zone offset does not shift the time, and 12 AM is hour 0.
    const std::vector<Row> rows {
        {"2024-03-05T14:07:09", {2024, 3, 5, 14, 7, 9, 0}},
        {"2024-03-05T14:07:09.1234567-03:00", {2024, 3, 5, 14, 7, 9, 123}},
        {"2024-03-05T14:07:09.5Z", {2024, 3, 5, 14, 7, 9, 500}},
        {"05/03/2024 14:07:09", {2024, 3, 5, 14, 7, 9, 0}},
        {"05/03/2024 02:07:09 PM", {2024, 3, 5, 14, 7, 9, 0}},
        {"05/03/2024 12:00:00 AM", {2024, 3, 5, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(ParseXsdDateTime(row.Text), row.Expected);
    }
    // An empty string, an impossible date, a space in place of T, 13 PM and a leading minus are
    // all refused with the same message.
    for (const char* bad :
         {"", "2024-02-30T10:00:00", "2024-03-05 14:07:09", "05/03/2024 13:00:00 PM", "-2024-01-01T00:00:00"}) {
        SCOPED_TRACE(bad);
        try {
            (void)ParseXsdDateTime(bad);
            ADD_FAILURE() << "accepted";
        } catch (const EmvlException& error) {
            EXPECT_STREQ(error.what(),
                         "xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
        }
    }
    // A comma decimal is refused rather than read as a dot.
    EXPECT_THROW((void)DotDecimalToFloat("1,50"), EmvlException);
}

TEST(mvlNFSeXmlUtils, ClassicMethodsServeTheirCitiesOnly)
{
    // A listed city given in lower case is accepted. SAOPAULO is refused with a message that names
    // the city as it was given.
    EXPECT_NO_THROW(CheckClassicCity("belohorizonte"));
    try {
        CheckClassicCity("SAOPAULO");
        FAIL() << "accepted";
    } catch (const EmvlNFSeException& error) {
        EXPECT_STREQ(
            error.what(),
            "O método utilizado não é compatível com SAOPAULO. Favor utilizar o componente ProxyNFSe ou Comandos.");
    }
}

TEST(mvlNFSeXmlUtils, BareAmpersandsAreEscapedAndEntitiesKept)
{
    struct Row
    {
        const char* Text;
        const char* Expected;
    };
    // An ampersand stays only when it opens a named or numeric entity with at least one name
    // character or digit and a closing semicolon; anything else becomes &amp;. So &amp written
    // without its semicolon is escaped too.
    const Row rows[] = {
        {"A & B", "A &amp; B"},
        {"A &amp; B", "A &amp; B"},
        {"x &lt; y &gt; z", "x &lt; y &gt; z"},
        {"servi&#231;o servi&#xE7;o", "servi&#231;o servi&#xE7;o"},
        {"&#; &#x; &; & ;", "&amp;#; &amp;#x; &amp;; &amp; ;"},
        {"fim &", "fim &amp;"},
        {"&amp", "&amp;amp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(EscapeBareAmpersands(row.Text), row.Expected);
    }
}

TEST(mvlNFSeXmlUtils, ADocumentWhoseTextHoldsAnEscapedLessThanIsNoEmbeddedDocument)
{
    // An escaped less-than in ordinary text does not make the document embedded. An element whose
    // text is an escaped element is, and the r and x around it are dropped.
    EXPECT_EQ(ExtractEmbeddedXml("<Nota><D>x &lt; y</D></Nota>"), "<Nota><D>x &lt; y</D></Nota>");
    EXPECT_EQ(ExtractEmbeddedXml("<r><x>&lt;Nota/&gt;</x></r>"), "<Nota/>");
}
