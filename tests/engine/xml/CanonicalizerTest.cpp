/*
 * Checks the engine's canonical XML writer byte for byte against a reference canonicaliser from
 * the fuzz support code, in inclusive and exclusive form. Each case parses text with ParseXmlText
 * and uses FindElement to pick an apex element (none means the whole document) and an element to
 * leave out. It then compares CanonicalElement or CanonicalDocument with ReferenceCanonical given
 * the same choices. Options builds the CanonicalOptions these calls share. Other tests set Filled
 * and FillText to write text into an element, or ForEach to render the children on two threads,
 * and they expect an empty optional wherever the writer declines its input.
 */
#include "engine/xml/Canonicalizer.h"

#include "engine/xml/XmlHandles.h"
#include "tests/fuzz/ReferenceCanonical.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Returns the first element, in the order ForEachElement visits them, whose node->name equals the
// given name, or null when none does. In libxml2, node->name is the local name without its prefix,
// so "Rps" finds a:Rps.
xmlNode* FindElement(xmlDoc* doc, const std::string& name)
{
    xmlNode* found = nullptr;
    engine::ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        // The walk still visits every element, so the null check is what keeps the first match
        // instead of the last.
        if (found == nullptr && engine::ToString(node->name) == name) {
            found = node;
        }
    });
    return found;
}

// Maps the flag to the Exclusive or Inclusive form and sets the element to leave out. Every other
// field keeps the default from CanonicalOptions.
engine::CanonicalOptions Options(bool exclusive, const xmlNode* excluded = nullptr)
{
    engine::CanonicalOptions options;
    options.Form = exclusive ? engine::CanonicalForm::Exclusive : engine::CanonicalForm::Inclusive;
    options.Excluded = excluded;
    return options;
}

// Each row cuts an element out of a document the way a Reference does and must give the bytes
// of the general canonicaliser, inclusive and exclusive.
TEST(Canonicalizer, SubtreesCanonicaliseAsTheGeneralCanonicaliserDoes)
{
    struct Row
    {
        const char* Name;
        std::string Xml;
        std::string Apex;     // empty: the whole document
        std::string Excluded; // left out, as an enveloped signature
    };
    // One lot covers many rules at once: a processing instruction and a comment on each side of
    // the root, a prefixed root with default, xsi and xml: attributes, attribute values whose
    // character references must be re-escaped, an unused declaration, an undeclared default
    // namespace, CDATA and a nested signature.
    const std::string lot =
        R"(<?pi antes?><!-- fora --><a:Lote xmlns:a="http://www.abrasf.org.br/nfse.xsd" xmlns="urn:padrao" )"
        R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xml:lang="pt-BR" xml:space="preserve">)"
        R"(<a:Rps Id="R1" z="x&amp;y&#9;&#10;&#13;&lt;&gt;&quot;'" a="1" xsi:type="t" xmlns:nao="urn:naousado">)"
        R"(<Texto>Serviço de manutenção &lt;&amp;&gt; &#13;fim&#9;€</Texto><x xmlns=""><y xml:lang="en"/></x>)"
        R"(<![CDATA[a<b&c>]]><?p dados?><!-- dentro --><a:Vazio></a:Vazio></a:Rps>)"
        R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo Id="s"/></Signature></a:Lote><?pi depois?>)";
    const Row rows[] = {
        {"prefixed apex with inherited namespaces and xml attributes", lot, "Rps", ""},
        {"unprefixed child under a default namespace", lot, "Texto", ""},
        {"default namespace undeclared", lot, "x", ""},
        {"whole element with its signature left out", lot, "Lote", "Signature"},
        {"whole document with its signature left out", lot, "", "Signature"},
        {"signature element itself", lot, "SignedInfo", ""},
        {"prefix redeclared with another name", R"(<r xmlns:p="urn:p"><p:e xmlns:p="urn:p2" p:a="1"><p:f/></p:e></r>)",
         "e", ""},
        {"prefix redeclared with the same name", R"(<r xmlns:p="urn:p"><p:e xmlns:p="urn:p"><p:f/></p:e></r>)", "e",
         ""},
        {"attributes sorted by namespace then name",
         R"(<r xmlns:b="urn:b" xmlns:a="urn:z"><e b:x="1" a:x="2" x="3" a:a="4" c="5"/></r>)", "e", ""},
    };
    for (const Row& row : rows) {
        engine::XmlDocPtr doc = engine::ParseXmlText(row.Xml);
        ASSERT_TRUE(doc) << row.Name;
        // The apex and the excluded element come from the same parsed tree that the reference
        // receives, because both sides identify them by node pointer.
        const xmlNode* apex = row.Apex.empty() ? nullptr : FindElement(doc.get(), row.Apex);
        const xmlNode* excluded = row.Excluded.empty() ? nullptr : FindElement(doc.get(), row.Excluded);
        // Both forms run because inclusive form carries inherited namespace and xml: attributes
        // onto the apex, while exclusive form keeps only the prefixes the subtree visibly uses.
        for (const bool exclusive : {false, true}) {
            SCOPED_TRACE(std::string(row.Name) + (exclusive ? ", exclusive" : ", inclusive"));
            const std::optional<std::string> reference = fuzz::ReferenceCanonical(doc.get(), apex, exclusive, excluded);
            ASSERT_TRUE(reference);
            // A null apex selects the whole-document path, just as the reference call does when it
            // is given the same null apex.
            const std::optional<std::string> ours = apex
                ? engine::CanonicalElement(apex, Options(exclusive, excluded))
                : engine::CanonicalDocument(doc.get(), Options(exclusive, excluded));
            ASSERT_TRUE(ours);
            EXPECT_EQ(*ours, *reference);
        }
    }
}

TEST(Canonicalizer, FilledElementIsRenderedWithItsComingText)
{
    // The element d is empty in the tree but is named as Filled, so its text comes from FillText
    // and is escaped like any other text: '&' becomes &amp;, while '+', '/' and '=' pass through
    // unchanged.
    engine::XmlDocPtr doc = engine::ParseXmlText(R"(<s xmlns="urn:s"><d></d><v>x</v></s>)");
    engine::CanonicalOptions options;
    options.Filled = FindElement(doc.get(), "d");
    options.FillText = "ab+/=&";
    EXPECT_EQ(engine::CanonicalElement(xmlDocGetRootElement(doc.get()), options),
              R"(<s xmlns="urn:s"><d>ab+/=&amp;</d><v>x</v></s>)");
}

// The RPS of a large lot rendered apart, on several threads, then joined: the bytes of one
// writer and of the general canonicaliser, whatever order the pieces are made in.
TEST(Canonicalizer, ChildrenRenderedApartJoinToTheSameBytes)
{
    // Implements ForEach with two workers, the helper thread and the caller, which share an atomic
    // counter. Each worker takes the next index until count is reached, so jobs run in reverse and
    // interleaved. With count 3, the taken values 0, 1 and 2 run jobs 2, 1 and 0.
    const auto threaded = [](size_t count, const std::function<void(size_t)>& job) {
        std::atomic<size_t> next {0};
        const auto work = [&] {
            // Because next++ is atomic, each index goes to exactly one worker. A worker stops once
            // the index it takes reaches count.
            for (size_t taken = next++; taken < count; taken = next++) {
                job(count - 1 - taken); // last first, so that joining out of order would show
            }
        };
        // The jthread joins in its destructor when the lambda returns, so every job has finished
        // before ForEach returns.
        std::jthread helper(work);
        work();
    };
    std::string list;
    // Forty children of ListaRps cycle by n % 5. Every fifth child undeclares the default
    // namespace, one in five declares its own prefix p, and the rest use the lot's prefix a. Their
    // trailing newline and blank add whitespace text between the pieces.
    for (int n = 1; n <= 40; ++n) {
        const std::string number = std::to_string(n);
        switch (n % 5) {
        case 0:
            list += R"(<x xmlns=""><y a="1" xml:lang="en">sem espaço )" + number + "</y></x>";
            break;
        case 1:
            list += R"(<p:Rps xmlns:p="urn:outro" p:n=")" + number + R"("><p:e/></p:Rps>)";
            break;
        default:
            list += "<a:Rps Id=\"R" + number + "\"><Texto>Serviço &amp; " + number + " &#13;</Texto></a:Rps>\n ";
        }
        // After the 17th child, a comment, a processing instruction and the signature sit among
        // the pieces. This puts the excluded element and nodes that are not elements in the middle
        // of the split.
        if (n == 17) {
            list +=
                R"(<!-- nota --><?pi no meio?><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><V/></Signature>)";
        }
    }
    const std::string xml =
        R"(<a:Lote xmlns:a="http://www.abrasf.org.br/nfse.xsd" xmlns="urn:padrao" xml:lang="pt-BR"><a:Numero>1)"
        R"(</a:Numero><a:ListaRps xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)" +
        list + "</a:ListaRps></a:Lote>";
    engine::XmlDocPtr doc = engine::ParseXmlText(xml);
    ASSERT_TRUE(doc);
    const xmlNode* excluded = FindElement(doc.get(), "Signature");
    for (const std::string apexName : {"Lote", "ListaRps", ""}) {
        const xmlNode* apex = apexName.empty() ? nullptr : FindElement(doc.get(), apexName);
        for (const bool exclusive : {false, true}) {
            SCOPED_TRACE((apexName.empty() ? std::string("document") : apexName) +
                         (exclusive ? ", exclusive" : ", inclusive"));
            engine::CanonicalOptions apart = Options(exclusive, excluded);
            // ForEach is the only difference from a plain call, so any mismatch with the reference
            // comes from splitting and joining.
            apart.ForEach = threaded;
            const std::optional<std::string> ours =
                apex ? engine::CanonicalElement(apex, apart) : engine::CanonicalDocument(doc.get(), apart);
            ASSERT_TRUE(ours);
            // The optionals are compared whole, so the check also fails if only one side declines.
            EXPECT_EQ(ours, fuzz::ReferenceCanonical(doc.get(), apex, exclusive, excluded));
        }
    }

    // A value not yet written inside one piece is rendered in it.
    engine::CanonicalOptions filled = Options(false);
    // V sits inside the signature, which nothing excludes here, so its filled text has to appear
    // in the piece that holds it.
    filled.Filled = FindElement(doc.get(), "V");
    filled.FillText = "a&b";
    const std::optional<std::string> alone = engine::CanonicalDocument(doc.get(), filled);
    // ForEach is set only after the single-writer result is taken, so the second call compares the
    // split rendering with that result.
    filled.ForEach = threaded;
    ASSERT_TRUE(alone);
    EXPECT_NE(alone->find("<V>a&amp;b</V>"), std::string::npos);
    EXPECT_EQ(engine::CanonicalDocument(doc.get(), filled), alone);

    // A piece the writer declines declines the whole, as one writer would.
    const std::string relative =
        xml.substr(0, xml.find("</a:ListaRps>")) + R"(<r xmlns:r="relativo"/></a:ListaRps></a:Lote>)";
    // The added child declares a relative namespace name, which the writer declines. Since it is
    // one of the split pieces, the threaded call must yield no value either.
    engine::XmlDocPtr declined = engine::ParseXmlText(relative);
    ASSERT_TRUE(declined);
    engine::CanonicalOptions apart = Options(false);
    apart.ForEach = threaded;
    EXPECT_FALSE(engine::CanonicalDocument(declined.get(), Options(false)));
    EXPECT_FALSE(engine::CanonicalDocument(declined.get(), apart));
}

// What the writer does not render itself it declines, so that the signature is left to xmlsec.
TEST(Canonicalizer, DeclinesWhatItDoesNotRender)
{
    struct Row
    {
        const char* Name;
        std::string Xml;
        bool WholeDocument;
    };
    // In the namespace rows, element a has no fault of its own; what gets declined is the
    // declaration on r that a inherits.
    const Row rows[] = {
        {"entity reference in text", R"(<!DOCTYPE r [<!ENTITY e "v">]><r><a>&e;</a></r>)", false},
        {"entity reference in an attribute", R"(<!DOCTYPE r [<!ENTITY e "v">]><r><a b="&e;"/></r>)", false},
        {"relative namespace name", R"(<r xmlns:p="relativo"><a/></r>)", false},
        {"namespace name needing escapes", R"(<r xmlns:p="urn:a&amp;b"><a/></r>)", false},
        {"document with a DTD", R"(<!DOCTYPE r [<!ELEMENT r ANY>]><r><a/></r>)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        engine::XmlDocPtr doc = engine::ParseXmlText(row.Xml);
        ASSERT_TRUE(doc);
        const std::optional<std::string> ours = row.WholeDocument
            ? engine::CanonicalDocument(doc.get(), Options(false))
            : engine::CanonicalElement(FindElement(doc.get(), "a"), Options(false));
        // The streamed *ours is evaluated only when the expectation fails, which is when a value
        // exists, so an empty optional is never dereferenced.
        EXPECT_FALSE(ours.has_value()) << *ours;
    }
}

} // namespace
