/*
 * Feeds hostile answers to TmvlXPath and to the free helpers SelectNodeText and StripNamespaces,
 * then checks what comes out. External and parameter entities that point at a temporary secret
 * file or a local port must not bring its text into the serialised XML, the selected text, the
 * stripped text or a document loaded from a file. A twelve-level entity chain must expand to under
 * a million characters. An escaped answer larger than the parser's limit must be refused with a
 * reason rather than cut.
 */
#include "engine/xml/mvlCustomXML.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

// City answers are untrusted: whatever their DOCTYPE says, loading one reads no file, reaches
// no network and expands no entity without bound.
TEST(TmvlCustomXML, HostileAnswersReadNothingOutsideTheirText)
{
    const std::string secret = tests::TempDir() + "segredo.txt";
    tests::WriteFile(secret, "SENHA-DO-CERTIFICADO");
    const std::string dtd = tests::TempDir() + "externo.dtd";
    // The DTD file declares an entity whose system identifier is the secret file, so the rows that
    // reach the secret only through an external DTD or a parameter entity are covered too.
    tests::WriteFile(dtd, "<!ENTITY vaza SYSTEM \"file://" + secret + "\">");

    struct Row
    {
        const char* Name;
        std::string Xml;
    };
    const std::vector<Row> rows {
        {"external entity to a local file",
         "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]><r><Mensagem>&xxe;</Mensagem></r>"},
        {"external entity by relative path",
         "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"" + secret + "\">]><r><Mensagem>&xxe;</Mensagem></r>"},
        {"external DTD that declares the entity",
         "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r><Mensagem>&vaza;</Mensagem></r>"},
        {"parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r><Mensagem>&vaza;</Mensagem></r>"},
        {"network entity",
         "<!DOCTYPE r [<!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">]><r><Mensagem>&net;</Mensagem></r>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TmvlXPath doc;
        if (!doc.TryLoadXML(row.Xml)) {
            continue; // refusing the answer is as safe as loading it without the entity
        }
        EXPECT_EQ(doc.XML().find("SENHA"), std::string::npos);
        EXPECT_EQ(doc.SelectText("//Mensagem").find("SENHA"), std::string::npos);
        std::string text;
        // SelectNodeText may refuse the text; its output is checked only when it accepts.
        if (SelectNodeText(row.Xml, "//Mensagem", text)) {
            EXPECT_EQ(text.find("SENHA"), std::string::npos);
        }
        EXPECT_EQ(StripNamespaces(row.Xml).find("SENHA"), std::string::npos);

        const std::string file = tests::TempDir() + "resposta.xml";
        tests::WriteFile(file, row.Xml);
        TmvlXPath fromFile;
        // The result of LoadFromFile is not checked; only what XML() returns afterwards must be
        // free of the secret.
        fromFile.LoadFromFile(file);
        EXPECT_EQ(fromFile.XML().find("SENHA"), std::string::npos);
    }
}

TEST(TmvlCustomXML, EntityExpansionStaysBounded)
{
    // Each of the twelve levels repeats the previous entity ten times, so a12 would expand to ten
    // to the twelfth copies of a0's text. The one-million bound can hold only if expansion is cut
    // short or the document is refused.
    std::string bomb = "<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    for (int i = 1; i <= 12; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            bomb += "&a" + std::to_string(i - 1) + ";";
        }
        bomb += "\">";
    }
    bomb += "]><r><Mensagem>&a12;</Mensagem></r>";
    TmvlXPath doc;
    // Refusing the document passes; only a document that loads must have bounded text.
    if (doc.TryLoadXML(bomb)) {
        EXPECT_LT(doc.SelectText("//Mensagem").size(), 1'000'000u);
    }
    std::string text;
    if (SelectNodeText(bomb, "//Mensagem", text)) {
        EXPECT_LT(text.size(), 1'000'000u);
    }
}

// An escaped answer is one text node; past the parser's limit it must be refused, never read
// up to the limit and taken as the whole answer.
TEST(TmvlCustomXML, TextPastTheParserLimitIsRefusedNotCut)
{
    // Each line is 144 characters: 21 and 22 for the escaped tags, 100 letters and a newline.
    // Repeated past 12,000,000 bytes inside Retorno, it becomes one text node larger than the
    // parser accepts.
    const std::string line = "&lt;Discriminacao&gt;" + std::string(100, 'x') + "&lt;/Discriminacao&gt;\n";
    std::string answer = "<Retorno>";
    while (answer.size() < 12'000'000) {
        answer += line;
    }
    answer += "</Retorno>";
    TmvlXPath doc;
    std::string reason;
    EXPECT_FALSE(doc.TryLoadXML(answer, &reason));
    // The reason must contain "limite", which tells this refusal apart from a malformed answer.
    EXPECT_NE(reason.find("limite"), std::string::npos) << reason;
    std::string text;
    EXPECT_FALSE(SelectNodeText(answer, "//Retorno", text));
}
