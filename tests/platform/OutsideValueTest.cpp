#include "platform/OutsideValue.h"

#include <gtest/gtest.h>

#include <string>

// What a city sends as a note number or a code becomes part of a file name: only a value that
// can name nothing but a file inside its folder passes.
TEST(OutsideValue, PlainNamesReachNoOtherFolder)
{
    const struct
    {
        const char* Name;
        std::string Text;
        bool Plain;
    } rows[] = {
        {"digits", "201600000000005", true},
        {"letters, dashes and a dot", "AB12-cd_3.x", true},
        {"parent folders", "../../../../escaped", false},
        {"two dots inside", "12..34", false},
        {"a leading dot", ".hidden", false},
        {"a slash", "12/34", false},
        {"a backslash", "12\\34", false},
        {"a line break", "12\n34", false},
        {"a NUL",
         std::string("12\0"
                     "34",
                     5),
         false},
        {"a blank", "12 34", false},
        {"an accented letter", "N\xC3\xBAmero", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(platform::IsPlainName(row.Text), row.Plain);
    }
}

// A hostile value quoted in a message can add no line to the file that keeps the message.
TEST(OutsideValue, QuotedValuesKeepToOneShortLine)
{
    EXPECT_EQ(platform::QuotedValue("12\r\nNumeroNFSe=99"), "12??NumeroNFSe=99");
    const std::string quoted = platform::QuotedValue(std::string(100, '7') + "\xC3\xA7");
    EXPECT_EQ(quoted, std::string(60, '7') + "…");
    EXPECT_EQ(platform::QuotedValue("número"), "número");
}
