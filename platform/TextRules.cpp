/*
 * Text helpers that compare, trim, split and replace UTF-8 bytes without a locale. Case and accent
 * mapping decode to code points only once a non-ASCII byte appears. MapCodePoints walks the text,
 * hands each code point to a per-character map (LowerCp1252, UpperCodePoint, FoldAccent or
 * CityKey's lambda) and re-encodes the result, copying each malformed byte through unchanged.
 * kInvalid is both the decoder's error mark and a map's request to drop a character. The replace
 * functions share ReplaceFound, which needs offsets in the searched text to hold in the original,
 * so the case-blind replace compares position by position when folding changes the length.
 */
#include "platform/TextRules.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// Above every Unicode code point (at most 0x10FFFF), so it never collides with a decoded or mapped
// character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Reads one code point; a malformed byte is returned as kInvalid and consumed alone,
// so the caller can copy it through untouched.
char32_t NextCodePoint(std::string_view text, size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    char32_t cp = 0;
    // Example: bytes C3 A3 give length 2 and cp 0x03, then (0x03 << 6) | 0x23 = 0xE3, which is ã.
    // A continuation byte (10xxxxxx) as lead matches no branch and is invalid, so after a failed
    // sequence its remaining bytes also come back invalid one at a time.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return kInvalid;
    }
    // A sequence cut off by the end of the text yields kInvalid with only the lead consumed.
    if (i + length > text.size()) {
        ++i;
        return kInvalid;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += length;
    return cp;
}

// Callers never pass kInvalid; any value from 0x10000 up takes the four-byte form.
void AppendCodePoint(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

template <typename Map>
std::string MapCodePoints(std::string_view text, Map map)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // Most keys and names are ASCII: no decoding for them.
            const char32_t mapped = map(byte);
            if (mapped < 0x80) {
                out += static_cast<char>(mapped);
            } else if (mapped != kInvalid) {
                AppendCodePoint(out, mapped);
            }
            ++i;
            continue;
        }
        const size_t start = i;
        const char32_t cp = NextCodePoint(text, i);
        if (cp == kInvalid) {
            // The malformed byte is copied raw, and the next byte is then tried as a fresh lead.
            out += text[start];
            continue;
        }
        const char32_t mapped = map(cp);
        if (mapped != kInvalid) {
            AppendCodePoint(out, mapped);
        }
    }
    return out;
}

char32_t LowerCp1252(char32_t cp)
{
    // Latin-1 capitals from À to Þ sit 0x20 below their small letters; 0xD7 is the multiplication
    // sign, which has no case.
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) {
        return cp + 0x20;
    }
    switch (cp) {
    case 0x160: // Š
    case 0x152: // Œ
    case 0x17D: // Ž
        // Š, Œ and Ž sit just below their small forms in Unicode, and the small form of Ÿ is 0xFF.
        return cp + 1;
    case 0x178: // Ÿ
        return 0xFF;
    default:
        return cp;
    }
}

char32_t UpperCodePoint(char32_t cp)
{
    // 0xF7 is the division sign; ß (0xDF) lies outside the range and stays as it is.
    if ((cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) {
        return cp - 0x20;
    }
    switch (cp) {
    case 0x161: // š
    case 0x153: // œ
    case 0x17E: // ž
        return cp - 1;
    case 0xFF: // ÿ
        return 0x178;
    default:
        return cp;
    }
}

char32_t FoldAccent(char32_t cp)
{
    if (cp < 0xC0 || cp > 0xFC) {
        return cp;
    }
    // Within 0xC0 to 0xFC, Å, Æ, Ð, Ø, Ý, Þ, ß, å, æ, ð, ø and the signs × and ÷ match no branch
    // and come back unchanged.
    if (cp <= 0xC4) {
        return 'A';
    }
    if (cp == 0xC7) {
        return 'C';
    }
    if (cp >= 0xC8 && cp <= 0xCB) {
        return 'E';
    }
    if (cp >= 0xCC && cp <= 0xCF) {
        return 'I';
    }
    if (cp == 0xD1) {
        return 'N';
    }
    if (cp >= 0xD2 && cp <= 0xD6) {
        return 'O';
    }
    if (cp >= 0xD9 && cp <= 0xDC) {
        return 'U';
    }
    if (cp >= 0xE0 && cp <= 0xE4) {
        return 'a';
    }
    if (cp == 0xE7) {
        return 'c';
    }
    if (cp >= 0xE8 && cp <= 0xEB) {
        return 'e';
    }
    if (cp >= 0xEC && cp <= 0xEF) {
        return 'i';
    }
    if (cp == 0xF1) {
        return 'n';
    }
    if (cp >= 0xF2 && cp <= 0xF6) {
        return 'o';
    }
    // Only 0xF9 to 0xFC reach this point, since larger values returned at the start.
    if (cp >= 0xF9) {
        return 'u';
    }
    return cp;
}

bool IsBlank(char c)
{
    // ASCII whitespace only; a no-break space or any other non-ASCII blank is not trimmed.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Every match of `from` in `searched`, a text whose offsets hold in `text`, replaced in `text`
// by `to`, left to right, in one pass. `from` is not empty.
std::string ReplaceFound(std::string_view text, std::string_view searched, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    // Each search resumes past the previous match, so matches never overlap: replacing "aa" in
    // "aaa" by "b" gives "ba".
    for (size_t at = searched.find(from); at != std::string_view::npos; at = searched.find(from, start)) {
        result.append(text, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(text, start);
    return result;
}

char LowerAsciiByte(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAsciiLetter(char c)
{
    const char lower = LowerAsciiByte(c);
    return lower >= 'a' && lower <= 'z';
}

// Folds each raw window of fromSize bytes and compares it with the folded search text, so a match
// always covers exactly the original bytes it replaces, at the cost of one fold per position.
std::string ReplaceComparingEachPosition(std::string_view text, std::string_view foldedFrom, size_t fromSize,
                                         std::string_view to)
{
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        if (at + fromSize <= text.size() && FoldCase(text.substr(at, fromSize)) == foldedFrom) {
            result += to;
            at += fromSize;
        } else {
            result += text[at++];
        }
    }
    return result;
}

} // namespace

size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0 && lead < 0xF0) {
        return 3;
    }
    if (lead >= 0xC2 && lead < 0xE0) {
        return 2;
    }
    // Continuation bytes, 0xC0, 0xC1 and leads above 0xF4 all count as one byte.
    return 1;
}

std::string_view Utf8Left(std::string_view text, size_t characters)
{
    size_t at = 0;
    for (size_t count = 0; at < text.size() && count < characters; ++count) {
        // Example: "São" with 2 characters moves 1 byte for S and 2 for ã, giving "Sã"; a sequence
        // cut off by the end is clamped to the text and counts as one character.
        at = std::min(text.size(), at + Utf8SequenceLength(static_cast<unsigned char>(text[at])));
    }
    return text.substr(0, at);
}

std::string DigitsOnly(std::string_view text)
{
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c >= '0' && c <= '9'; });
    return out;
}

bool AllDigits(std::string_view text)
{
    // An empty text is not a number.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view TrimLeft(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::string_view TrimRight(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view Trim(std::string_view text)
{
    return TrimRight(TrimLeft(text));
}

std::string FoldCase(std::string_view utf8)
{
    // Keys and field names are ASCII: lowered in place, without decoding.
    std::string folded(utf8);
    for (char& c : folded) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // The bytes lowered so far are dropped and the whole original is folded by decoding;
            // LowerCp1252 lowers ASCII letters the same way.
            return MapCodePoints(utf8, LowerCp1252);
        }
        c = LowerAsciiByte(c);
    }
    return folded;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    // Names and keys are nearly always ASCII: one pass decides them, and only text with a
    // non-ASCII byte pays for folding. Before the first such byte both folds agree byte by byte.
    const auto isAscii = [](std::string_view text) {
        return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    if (a.size() != b.size()) {
        // Two ASCII texts of different lengths are never equal; otherwise the full folds decide.
        return !(isAscii(a) && isAscii(b)) && FoldCase(a) == FoldCase(b);
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x | y) >= 0x80) {
            // The rest of both texts is folded and compared whole, since folding may change byte
            // lengths from here on.
            return FoldCase(a.substr(i)) == FoldCase(b.substr(i));
        }
        // Both bytes are below 0x80 here, so LowerCp1252 only lowers A to Z.
        if (x != y && LowerCp1252(x) != LowerCp1252(y)) {
            return false;
        }
    }
    return true;
}

std::string FoldAccents(std::string_view utf8)
{
    // ASCII folds to itself, and whole lots are folded before signing: the part before the
    // first other byte is copied as it stands.
    const auto first =
        std::find_if(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const size_t ascii = static_cast<size_t>(first - utf8.begin());
    std::string folded(utf8.substr(0, ascii));
    if (ascii < utf8.size()) {
        folded += MapCodePoints(utf8.substr(ascii), FoldAccent);
    }
    return folded;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part)
{
    // An empty part is found in any text, giving true.
    return FoldCase(text).find(FoldCase(part)) != std::string::npos;
}

namespace {

// Shifts each byte in [first, last] by shift; bytes of UTF-8 sequences lie outside any ASCII range
// and pass unchanged.
std::string MapAscii(std::string_view text, char first, char last, int shift)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= first && c <= last) {
            c = static_cast<char>(c + shift);
        }
    }
    return result;
}

} // namespace

std::string LowerAscii(std::string_view text)
{
    return MapAscii(text, 'A', 'Z', 'a' - 'A');
}

std::string UpperAscii(std::string_view text)
{
    return MapAscii(text, 'a', 'z', 'A' - 'a');
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAsciiByte(x) == LowerAsciiByte(y);
           });
}

size_t FindLineBreak(std::string_view text, size_t start)
{
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = FindLineBreak(text, start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        // A CR directly followed by LF is one break. Because the loop stops at the end, a final
        // break adds no line, while "a\n\nb" gives "a", "", "b".
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> SplitTrimmed(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Going on until start passes the size handles the part after the last separator, with
    // std::min turning npos into the end; an empty text gives no parts.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        const std::string_view part = Trim(text.substr(start, end - start));
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string UpperCp1252(std::string_view utf8)
{
    return MapCodePoints(utf8, UpperCodePoint);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    return from.empty() ? std::string(text) : ReplaceFound(text, text, from, to);
}

std::string ReplaceIgnoringCase(std::string_view text, std::string_view from, std::string_view to)
{
    if (from.empty()) {
        return std::string(text);
    }
    // A search text of ASCII without letters has no case: its own bytes are all there is to
    // find (an overlong form never was), and a whole lot need not be folded for it.
    if (std::none_of(from.begin(), from.end(), [](char c) { return IsAsciiLetter(c) || (c & 0x80) != 0; })) {
        return ReplaceFound(text, text, from, to);
    }
    const std::string foldedText = FoldCase(text);
    const std::string foldedFrom = FoldCase(from);
    if (foldedText.size() != text.size()) {
        // Only an overlong sequence shortens when folded; with one, offsets in the folded
        // text no longer hold in the original, so each position is compared on its own.
        return ReplaceComparingEachPosition(text, foldedFrom, from.size(), to);
    }
    return ReplaceFound(text, foldedText, foldedFrom, to);
}

std::string CityKey(std::string_view utf8)
{
    // Each code point is accent-folded before it is upper-cased, and only the space character is
    // dropped, so tabs stay: "São José" gives "SAOJOSE".
    return MapCodePoints(utf8, [](char32_t cp) { return cp == ' ' ? kInvalid : UpperCodePoint(FoldAccent(cp)); });
}

} // namespace platform
