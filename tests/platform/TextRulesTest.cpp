/*
 * Checks the text helpers in platform/TextRules.h by feeding each one fixed inputs and comparing
 * what comes back. The helpers cover digit extraction, city keys, accent and case folding,
 * ASCII-only case, line and part splitting, trimming and replacement. Most tests walk a table of
 * rows under SCOPED_TRACE, so a failing row reports its own name or text. Accent folding and Latin
 * case folding are checked on their own and again through the ignoring-case comparison, search and
 * replace.
 */
#include "platform/TextRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

TEST(TextRules, DigitsOnly)
{
    EXPECT_EQ(DigitsOnly("12.345.678/0001-90"), "12345678000190");
    // DigitsOnly keeps only ASCII digits, so the superscript digit after "ramal" is dropped along
    // with blanks, parentheses and the dash.
    EXPECT_EQ(DigitsOnly("(11) 3333-4444 ramal ²"), "1133334444");
    EXPECT_EQ(DigitsOnly("sem números"), "");
    // A number from outside is all digits or none: a blank, a sign or a superscript digit
    // makes it another text.
    EXPECT_TRUE(AllDigits("000101"));
    // The empty text fails too, as does the last entry, whose digits are not ASCII.
    for (const char* text : {"", " 101", "101 ", "+101", "1.01", "10²", "١٠١"}) {
        EXPECT_FALSE(AllDigits(text)) << text;
    }
}

TEST(TextRules, CityKey)
{
    struct Row
    {
        const char* Name;
        const char* Key;
    };
    // A city key folds accents, upper-cases and removes every blank, yet keeps hyphens and
    // apostrophes. So "Olhos-d'Água" becomes "OLHOS-D'AGUA", and "  Belo  Horizonte " becomes
    // "BELOHORIZONTE".
    const Row rows[] = {
        {"São Bernardo do Campo", "SAOBERNARDODOCAMPO"},
        {"Olhos-d'Água", "OLHOS-D'AGUA"},
        {"Embu-Guaçu", "EMBU-GUACU"},
        {"Itaú de Minas", "ITAUDEMINAS"},
        {"Ñandú Ü Ï", "NANDUUI"},
        {"  Belo  Horizonte ", "BELOHORIZONTE"},
        // Not in the fold table: kept, but upper-cased by the code page's rules.
        {"Ångström ø ý ÿ š œ ž", "ÅNGSTROMØÝŸŠŒŽ"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(CityKey(row.Name), row.Key);
    }
}

TEST(TextRules, FoldAccentsKeepsCaseAndUnfoldedLetters)
{
    // Only letters in the fold table lose their accent, so Ç and í fold while Ý and Ø stay, and
    // every letter keeps its case.
    EXPECT_EQ(FoldAccents("Açaí Ýpsilon Øre"), "Acai Ýpsilon Øre");
}

// ASCII text takes a short way through both folds; what follows the first other byte, an
// invalid one included, must come out as the long way makes it.
TEST(TextRules, FoldsAsciiAndWhatFollowsIt)
{
    struct Row
    {
        std::string Text;
        std::string Accents;
        std::string Case;
    };
    // Each row runs both folds on one text: plain ASCII markup, ASCII followed by accented
    // capitals, an invalid byte between ASCII and accented letters, and the empty text. In the
    // third row the invalid byte passes through unchanged and the letters after it are still
    // folded.
    const Row rows[] = {
        {"<Rps Id=\"R1\">Texto</Rps>", "<Rps Id=\"R1\">Texto</Rps>", "<rps id=\"r1\">texto</rps>"},
        {"NumeroRps ÇÃO", "NumeroRps CAO", "numerorps ção"},
        {"AB\xff"
         "CÉ",
         "AB\xff"
         "CE",
         "ab\xff"
         "cé"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(FoldAccents(row.Text), row.Accents);
        EXPECT_EQ(FoldCase(row.Text), row.Case);
    }
}

TEST(TextRules, CaseInsensitiveComparisonCoversLatinLetters)
{
    EXPECT_TRUE(EqualsIgnoreCase("NFSE", "nfse"));
    EXPECT_TRUE(EqualsIgnoreCase("SÃO PAULO/SP", "são paulo/sp"));
    // Case folding does not remove accents, so "SAO" and "são" stay different.
    EXPECT_FALSE(EqualsIgnoreCase("SAO", "são"));
    EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
    // An ASCII difference before or after the accented letters, and accents alone.
    EXPECT_FALSE(EqualsIgnoreCase("bÇÃO", "ação"));
    EXPECT_FALSE(EqualsIgnoreCase("AÇÃO B", "ação c"));
    EXPECT_TRUE(EqualsIgnoreCase("Ação Nº 5", "AÇÃO nº 5"));
    // Only case is ignored: "ção" and "çao" differ by the tilde alone.
    EXPECT_FALSE(EqualsIgnoreCase("ção", "çao"));
}

TEST(TextRules, AsciiCaseLeavesAccentedBytesAlone)
{
    // Protocol and SQL names fold ASCII only; an accented value passes byte for byte.
    EXPECT_EQ(LowerAscii("Content-Type: TEXT/XML; Ação"), "content-type: text/xml; ação");
    // UpperAscii raises only a to z, so in 'ção' the accented letters stay lowercase and only the
    // o becomes O.
    EXPECT_EQ(UpperAscii("select nome from cliente where x = 'ção'"), "SELECT NOME FROM CLIENTE WHERE X = 'çãO'");
    EXPECT_EQ(UpperAscii(" keeps blanks "), " KEEPS BLANKS ");
    // ContainsIgnoringCase folds Latin letters beyond ASCII, as "razÃo" finding "Razão" shows,
    // whereas EqualsIgnoringAsciiCase below does not.
    EXPECT_TRUE(ContainsIgnoringCase("<SOAP:FAULTSTRING>Ação</SOAP:FAULTSTRING>", "</soap:faultstring>"));
    EXPECT_TRUE(ContainsIgnoringCase("Razão SOCIAL", "razÃo social"));
    EXPECT_FALSE(ContainsIgnoringCase("abc", "abd"));
    EXPECT_TRUE(EqualsIgnoringAsciiCase("IncluirRps", "INCLUIRRPS"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("ação", "AÇÃO"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("a@", "A`")); // '@' and '`' are no letters
    EXPECT_FALSE(EqualsIgnoringAsciiCase("abc", "abcd"));
}

TEST(TextRules, SplitLinesTakesEveryLineBreakConvention)
{
    struct Row
    {
        const char* Name;
        std::string Text;
        std::vector<std::string> Lines;
    };
    // A CR LF pair is one break, so in the mixed row the LF after it opens an empty line. The two
    // lone CRs between b and c likewise leave one empty line.
    const Row rows[] = {
        {"empty", "", {}},
        {"no break", "a", {"a"}},
        {"LF", "a\nb", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb", {"a", "b"}},
        {"mixed", "a\r\n\nb\r\rc", {"a", "", "b", "", "c"}},
        {"break at the end opens no line", "a\n", {"a"}},
        {"empty lines kept", "\n\n", {"", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(SplitLines(row.Text), row.Lines);
    }
}

TEST(TextRules, SplitTrimmedLeavesOutEmptyParts)
{
    struct Row
    {
        const char* Name;
        std::string Text;
        char Separator;
        std::vector<std::string> Parts;
    };
    // Each part is trimmed and parts left empty are dropped, so " , ," yields no parts. With a
    // blank as separator, a run of blanks counts as one split.
    const Row rows[] = {
        {"empty", "", ',', {}},
        {"only separators and blanks", " , ,", ',', {}},
        {"parts trimmed", " a ,b\t", ',', {"a", "b"}},
        {"blank separated, runs of blanks", "a  b c", ' ', {"a", "b", "c"}},
        {"separator at both ends", ",a,", ',', {"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(SplitTrimmed(row.Text, row.Separator), row.Parts);
    }
}

TEST(TextRules, Trim)
{
    // Trim removes tabs, CR and LF as well as blanks; TrimLeft and TrimRight touch one end only.
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
    EXPECT_EQ(TrimLeft("  x "), "x ");
    EXPECT_EQ(TrimRight("  x "), "  x");
    EXPECT_EQ(Trim("   "), "");
}

namespace {

struct ReplaceRow
{
    const char* Name;
    const char* Text;
    const char* From;
    const char* To;
    const char* Result;
};

} // namespace

TEST(TextRules, ReplaceAllMakesOnePassWithoutRescanning)
{
    // ReplaceAll scans left to right and resumes after each inserted replacement, never searching
    // it again. So "aaaa" with "aa" gives "bb" and "aaa" gives "ba". In "<<>>" only the middle
    // "<>" goes, and the "<>" this leaves is not matched again. An empty search returns the text
    // unchanged.
    const ReplaceRow rows[] = {
        {"every occurrence", "a<b<c", "<", "&lt;", "a&lt;b&lt;c"},
        {"empty search keeps the text", "abc", "", "x", "abc"},
        {"overlapping matches taken left to right", "aaaa", "aa", "b", "bb"},
        {"odd overlap leaves the tail", "aaa", "aa", "b", "ba"},
        {"replacement holding the search text", "&amp;", "&", "&amp;", "&amp;amp;"},
        {"replacement that recreates a match", "<<>>", "<>", "", "<>"},
        {"match at both ends", "xax", "x", "yy", "yyayy"},
        {"no match", "abc", "d", "e", "abc"},
        {"empty text", "", "a", "b", ""},
    };
    for (const ReplaceRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ReplaceAll(row.Text, row.From, row.To), row.Result);
    }
}

TEST(TextRules, ReplaceIgnoringCaseFoldsLatinLetters)
{
    // Matching ignores the case of Latin letters, accented ones included, but everything outside a
    // match is copied byte for byte. In the overlong row the two bytes before "Ab" stay and only
    // "Ab" becomes "x". In the last row the bytes before "|" are left alone and only the "|" is
    // replaced.
    const ReplaceRow rows[] = {
        {"ASCII case", "A<BR>b<br>c", "<br>", "|", "A|b|c"},
        {"accented letters", "AÇÃO ação", "ação", "x", "x x"},
        {"empty search keeps the text", "abc", "", "x", "abc"},
        {"replacement holding the search text", "Br", "br", "<br>", "<br>"},
        // An overlong sequence shrinks when folded; positions must still be the original's.
        {"overlong sequence before a match",
         "\xC0\x80"
         "Ab",
         "ab", "x",
         "\xC0\x80"
         "x"},
        {"search without letters", "A|b|\xC3\x87|", "|", "<br>", "A<br>b<br>\xC3\x87<br>"},
        {"overlong form of a search without letters", "a\xC1\xBC|b", "|", "-", "a\xC1\xBC-b"},
    };
    for (const ReplaceRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ReplaceIgnoringCase(row.Text, row.From, row.To), row.Result);
    }
}
