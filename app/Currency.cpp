/*
 * Keeps amounts as fixed-point ten-thousandths and provides the parsing of text and doubles into
 * units and the rounding to cents or by a percentage. All rounding goes through DivideRounded,
 * which works on 128-bit values so that the product of two amounts does not overflow before it is
 * divided. FromDouble relies on ParseCurrency reading the shortest fixed-point text of the double.
 */
#include "app/Currency.h"

#include "platform/TextRules.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace app {
namespace {

constexpr int64_t kScale = 10000;

// a ÷ b with the quotient rounded half away from zero; b > 0.
int64_t DivideRounded(__int128 a, __int128 b)
{
    // Rounds the magnitude and then restores the sign, so halves go away from zero. For example, a
    // = -250 and b = 100 give (250 + 50) / 100 = 3, returned as -3.
    const __int128 magnitude = (a < 0 ? -a : a);
    const __int128 quotient = (magnitude + b / 2) / b;
    return static_cast<int64_t>(a < 0 ? -quotient : quotient);
}

} // namespace

std::optional<Currency> ParseCurrency(std::string_view text)
{
    text = platform::Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Digits collect into units only up to the fourth decimal; decimals counts the digits after
    // the point, and -1 means no point was seen.
    __int128 units = 0;
    int decimals = -1; // -1 until the decimal point
    bool anyDigit = false;
    bool roundUp = false;
    for (const char c : text) {
        if (c == '.' || c == ',') {
            // A second separator is refused, so grouped text such as "1.234,56" is rejected.
            if (decimals >= 0) {
                return std::nullopt;
            }
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        anyDigit = true;
        // For "1.23456", units stop at 12345 and the fifth digit 6 sets roundUp, giving 12346
        // (1.2346); "1.23454" stays at 12345.
        if (decimals >= 4) {
            // Only the first dropped digit decides the rounding.
            if (decimals == 4) {
                roundUp = c >= '5';
            }
            ++decimals;
            continue;
        }
        units = units * 10 + (c - '0');
        // Checked after every digit, so the accumulated value stays below int64 range before the
        // scaling by up to 10^4 below.
        if (units > std::numeric_limits<int64_t>::max() / 10) {
            return std::nullopt;
        }
        if (decimals >= 0) {
            ++decimals;
        }
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    // Scales to four decimals: "12" becomes 120000 and "1.5" becomes 15000.
    for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) {
        units *= 10;
    }
    // Leaves room for the rounding increment, so the value fits int64 after it.
    if (units > std::numeric_limits<int64_t>::max() - 1) {
        return std::nullopt;
    }
    if (roundUp) {
        ++units;
    }
    return Currency::FromUnits(static_cast<int64_t>(negative ? -units : units));
}

std::optional<long long> ParseInteger(std::string_view text)
{
    text = platform::Trim(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads a '-' by itself; the '+' is stripped by hand, and "+-5" is refused so that
    // it cannot read as -5.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Currency Currency::FromDouble(double value)
{
    if (!std::isfinite(value)) {
        return {};
    }
    // The shortest text that reads back as the same double is the decimal the value was
    // stored from (1.00005 stays 1.00005, not 1.0000499…), so rounding it is exact.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) {
        // When the fixed text does not fit the buffer, the value is multiplied and rounded
        // directly instead.
        return FromUnits(static_cast<int64_t>(std::llround(value * kScale)));
    }
    // A parse failure gives zero.
    return ParseCurrency(std::string_view(buffer, static_cast<size_t>(end - buffer))).value_or(Currency());
}

Currency Currency::RoundedToCents() const
{
    // For example, 12345 units (1.2345) give 123 cents, or 12300 units; 12350 gives 124 cents, or
    // 12400.
    return FromUnits(DivideRounded(m_units, 100) * 100);
}

std::string Currency::MoneyText() const
{
    const int64_t cents = DivideRounded(m_units, 100);
    // The magnitude is taken in unsigned arithmetic so the negation cannot overflow.
    const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    std::string fraction = std::to_string(magnitude % 100);
    if (fraction.size() < 2) {
        fraction.insert(0, "0");
    }
    return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

Currency Currency::Percent(Currency rate) const
{
    // For example, 100.00 (1000000 units) at 5% (50000 units) gives 5·10^10 / 10^6 = 50000 units,
    // which is 5.0000.
    return FromUnits(DivideRounded(static_cast<__int128>(m_units) * rate.m_units, 100 * kScale));
}

} // namespace app
