/*
 * Tests Currency: amounts are held as integer ten-thousandths, parsed from text with either
 * decimal separator, rounded half away from zero, and shown with two decimals.
 */
#include "app/Currency.h"

#include <gtest/gtest.h>

namespace {

TEST(Currency, ParsesDecimalTextToTenThousandths)
{
    struct Case
    {
        const char* Text;
        std::optional<int64_t> Units;
    };
    // Units are ten-thousandths, so 1234.56 is 12345600. A fifth decimal rounds half away from
    // zero: 0.00005 is 1, -0.00005 is -1 and 2.67495 is 26750. Grouped thousands, exponents, inner
    // blanks, a bare sign or dot, and overflow all fail.
    const Case cases[] = {
        {"1234.56", 12345600},
        {"1234,56", 12345600},
        {" -3,1 ", -31000},
        {"+7", 70000},
        {"0.00005", 1},
        {"0.00004", 0},
        {"-0.00005", -1},
        {"2.67495", 26750},
        {"1.234,56", {}},
        {"12a", {}},
        {"1e3", {}},
        {"", {}},
        {"-", {}},
        {".", {}},
        {"1 000", {}},
        {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto value = app::ParseCurrency(c.Text);
        ASSERT_EQ(c.Units.has_value(), value.has_value());
        if (value) {
            EXPECT_EQ(*c.Units, value->Units());
        }
    }
}

TEST(Currency, ParsesWholeNumbers)
{
    // Blanks around the number and leading zeros are accepted; a blank after the sign, a second
    // sign or a decimal point are not.
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"12", 12}, {" 0012 ", 12}, {"-3", -3}, {"+7", 7}, {"", {}}, {"12A", {}}, {"1.5", {}}, {"- 1", {}}, {"+-1", {}},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(value, app::ParseInteger(text));
    }
}

TEST(Currency, RoundsHalvesAwayFromZero)
{
    struct Case
    {
        double Stored;
        const char* Money;
    };
    // Stored doubles are read as the decimals they were written from (1.005 is not 1.00499…),
    // and as four-decimal amounts before they are shown with two (0.004999 is 0.0050 first).
    const Case cases[] = {
        {1.005, "1.01"},     {-1.005, "-1.01"},  {2.675, "2.68"},   {0.0, "0.00"},          {-3.1, "-3.10"},
        {1234.5, "1234.50"}, {0.004999, "0.01"}, {0.00449, "0.00"}, {1e9, "1000000000.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored);
        EXPECT_EQ(c.Money, app::Currency::FromDouble(c.Stored).MoneyText());
    }
    EXPECT_EQ(10051, app::Currency::FromDouble(1.00505).Units()) << "1.00505 is 1.0051, not 1.00504…";

    const auto amount = [](const char* text) { return *app::ParseCurrency(text); };
    // Percent keeps four decimals: 5% of 0.30 is 0.015, held as 150 and shown as 0.02 because the
    // half rounds away from zero, or as -0.02 for the negative amount.
    EXPECT_EQ("25.00", amount("1000").Percent(amount("2.5")).MoneyText());
    EXPECT_EQ(150, amount("0.30").Percent(amount("5")).Units()) << "0.015 kept at four decimals";
    EXPECT_EQ("0.02", amount("0.30").Percent(amount("5")).MoneyText());
    EXPECT_EQ(3, amount("0.0005").Percent(amount("50")).Units()) << "0.00025 rounds up to 0.0003";
    EXPECT_EQ("-0.02", amount("-0.30").Percent(amount("5")).MoneyText());
    EXPECT_EQ(200, amount("0.015").RoundedToCents().Units());
}

} // namespace
