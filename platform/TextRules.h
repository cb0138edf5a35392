#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Bytes of the UTF-8 sequence a lead byte opens; 1 for a byte that opens none, so broken
// text is walked byte by byte.
size_t Utf8SequenceLength(unsigned char lead);

// The first `characters` characters of UTF-8 text (the whole text when it is shorter).
std::string_view Utf8Left(std::string_view text, size_t characters);

// The characters 0-9 of a text, in order.
std::string DigitsOnly(std::string_view text);
// Whether a text is a number as layouts write them: one or more of the characters 0-9, nothing else.
bool AllDigits(std::string_view text);

std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// Case folding for names the system compares without case (INI sections and keys, file
// names): ASCII and the Latin letters of Windows-1252, so "SÃO" and "são" are equal.
std::string FoldCase(std::string_view utf8);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The accent folding of city names: only the letters of the fold table lose their accents
// (Å, Ø, Ý and ý are kept as they are).
std::string FoldAccents(std::string_view utf8);

// Whether `part` occurs in `text`, matched without case as FoldCase does.
bool ContainsIgnoringCase(std::string_view text, std::string_view part);

// ASCII letters only, every other byte kept: for SQL keywords, parameter and protocol names,
// where an accented byte of a value must pass untouched. Neither trims.
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The lines of a text broken by CR LF, LF or a lone CR; empty lines inside are kept, a break at
// the very end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// The parts of a list between `separator`s, each trimmed, the empty ones left out: "a, ,b" gives
// "a" and "b".
std::vector<std::string> SplitTrimmed(std::string_view text, char separator);
// Where the next CR or LF stands from `start`, npos when none: in one pass over the text, where
// a search for either character runs a search per character.
size_t FindLineBreak(std::string_view text, size_t start = 0);

// Upper case by the rules of the Windows-1252 code page (š, œ, ž and ÿ included).
std::string UpperCp1252(std::string_view utf8);

// Every occurrence of `from`, left to right and without overlap, replaced by `to`, in one
// pass: the replacement is not searched again. An empty `from` leaves the text as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// ReplaceAll with `from` matched without case as FoldCase does.
std::string ReplaceIgnoringCase(std::string_view text, std::string_view from, std::string_view to);

// City key of a name: accents folded, upper case, every blank removed.
// "São Bernardo do Campo" gives "SAOBERNARDODOCAMPO".
std::string CityKey(std::string_view utf8);

} // namespace platform
