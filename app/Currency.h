#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// An amount as the system keeps it: four decimals, counted in ten-thousandths so that sums and
// products round once, half away from zero, and never drift through binary fractions.
class Currency
{
public:
    constexpr Currency() = default;
    static constexpr Currency FromUnits(int64_t units) { return Currency(units); }
    // The nearest four-decimal amount to a stored floating-point value (halves away from zero).
    static Currency FromDouble(double value);

    constexpr int64_t Units() const { return m_units; }
    double ToDouble() const { return static_cast<double>(m_units) / 10000.0; }

    // The amount rounded to two decimals, "." as decimal point, no grouping: "1234.50", "-3.10".
    std::string MoneyText() const;
    // The amount rounded to two decimals and kept as a four-decimal amount.
    Currency RoundedToCents() const;
    // value × rate ÷ 100, rounded to four decimals.
    Currency Percent(Currency rate) const;

    friend constexpr Currency operator+(Currency a, Currency b) { return Currency(a.m_units + b.m_units); }
    friend constexpr Currency operator-(Currency a, Currency b) { return Currency(a.m_units - b.m_units); }
    friend constexpr bool operator==(Currency a, Currency b) = default;

private:
    constexpr explicit Currency(int64_t units)
        : m_units(units)
    { }

    int64_t m_units = 0;
};

// A decimal number with "." or "," as decimal point, an optional sign, blanks around it allowed,
// no grouping and no exponent; more than four decimals round half away from zero. Empty for
// anything else (an empty text included).
std::optional<Currency> ParseCurrency(std::string_view text);

// A whole decimal number with an optional sign, blanks around it allowed; empty for anything else.
std::optional<long long> ParseInteger(std::string_view text);

} // namespace app
