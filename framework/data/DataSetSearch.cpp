/*
 * Searches and filters datasets by text. Locate, behind LocateNext and LocatePrior, walks rows by
 * record number, matching each field's display text case-insensitively against a wanted text and
 * wrapping once past the end. FilteredSelect rebuilds a select statement from its text: it cuts
 * the sort clause, finds each filtered field's column through ColumnOfField, turns each applying
 * TFieldFilter into a parenthesised condition via Condition and ContainsCondition, and joins them
 * with AND to the statement's own WHERE. FindWord finds keywords only as whole words in text
 * already upper-cased.
 */
#include "framework/data/DataSetSearch.h"

#include "framework/data/CmDataSet.h"
#include "framework/data/CmIBSQL.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace framework {

namespace {

bool IsWordChar(char c)
{
    // Characters that can belong to an identifier or keyword; a match next to one is not a whole
    // word.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Position of `word` in `upperText` standing as a whole word, npos when absent.
size_t FindWord(const std::string& upperText, const std::string& word, size_t from = 0)
{
    // Example: "ORDER" in "SELECT ORDERS FROM T ORDER BY 1" is passed over at ORDERS, where S
    // follows, and found at the later one. The text and the word must share case.
    for (size_t at = upperText.find(word, from); at != std::string::npos; at = upperText.find(word, at + 1)) {
        const bool startOk = at == 0 || !IsWordChar(upperText[at - 1]);
        const size_t end = at + word.size();
        const bool endOk = end >= upperText.size() || !IsWordChar(upperText[end]);
        if (startOk && endOk) {
            return at;
        }
    }
    return std::string::npos;
}

bool Locate(TCmDataSet& dataSet, const std::vector<std::string>& fields, const std::vector<std::string>& texts,
            bool forward, bool& passedEnd)
{
    passedEnd = false;
    if (fields.size() != texts.size()) {
        throw std::invalid_argument("LocateNext: campos e textos em número diferente");
    }
    const int count = dataSet.RecordCount();
    // An empty field list or an empty dataset finds nothing and leaves passedEnd false.
    if (fields.empty() || count == 0) {
        return false;
    }
    std::vector<int> columns;
    std::vector<std::string> wanted;
    // Columns are resolved and texts folded once, not for each row.
    for (size_t i = 0; i < fields.size(); ++i) {
        columns.push_back(dataSet.FieldByName(fields[i]).Index());
        wanted.push_back(platform::FoldCase(texts[i]));
    }
    auto matches = [&](int row) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (platform::FoldCase(dataSet.DisplayTextAt(row, columns[i])).find(wanted[i]) == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    // RecNo counts from 1, rows here from 0.
    const int start = dataSet.RecNo() - 1;
    const int step = forward ? 1 : -1;
    // The rows after the start up to the end, then (wrapping) the whole dataset once.
    for (int row = start + step;; row += step) {
        // Forward with 5 rows and start 2: rows 3 and 4, then 5 is out of range, so passedEnd is
        // set and the walk resumes at 0 through 4, skipping 2, and stops at row 4. Backward
        // mirrors it from row 1 down to 0.
        if (row < 0 || row >= count) {
            if (passedEnd) {
                break;
            }
            passedEnd = true;
            row = forward ? 0 : count - 1;
        }
        // The current record is skipped during the walk, so another match always wins.
        if (row != start && matches(row)) {
            dataSet.SetRecNo(row + 1);
            return true;
        }
        if (passedEnd && row == (forward ? count - 1 : 0)) {
            break;
        }
    }
    // Reached only without another match: the current record counts if it matches, the position
    // stays, and passedEnd is true.
    return matches(start);
}

std::string Joined(const std::vector<std::string>& values, const std::string& separator)
{
    std::string text;
    for (const std::string& value : values) {
        // The separator goes only between values.
        text += (text.empty() ? "" : separator) + value;
    }
    return text;
}

// The lower-case letters outside ASCII whose upper case the database may not know (a charset
// without case rules upper-cases only ASCII).
constexpr const char* kAccentedLower[] = {"à", "á", "â", "ã", "ä", "å", "æ", "ç", "è", "é", "ê", "ë",
                                          "ì", "í", "î", "ï", "ð", "ñ", "ò", "ó", "ô", "õ", "ö", "ø",
                                          "ù", "ú", "û", "ü", "ý", "þ", "ÿ", "š", "œ", "ž"};

// "Contains" on both sides folded alike: the value in upper case, the column upper-cased by the
// database and, for each accented letter of the value, its lower-case form replaced first.
std::string ContainsCondition(const std::string& column, const std::string& value)
{
    // Example: "joão" folds to "JOÃO", which holds "Ã", so the column becomes REPLACE(column, 'ã',
    // 'Ã') and the test is UPPER of that like '%JOÃO%'.
    const std::string folded = platform::UpperCp1252(value);
    std::string expression = column;
    for (const char* lower : kAccentedLower) {
        const std::string upper = platform::UpperCp1252(lower);
        // Only letters present in the value are replaced, and only those whose upper case differs.
        if (upper != lower && folded.find(upper) != std::string::npos) {
            expression = "REPLACE(" + expression + ", " + QuotedLiteral(lower) + ", " + QuotedLiteral(upper) + ")";
        }
    }
    return "UPPER(" + expression + ") like (" + QuotedLiteral("%" + folded + "%") + ")";
}

std::string Condition(const TFieldFilter& filter, const std::string& column, const TField& field)
{
    const LiteralKind kind = LiteralKindOf(field);
    // Values are written as literals of the field's kind; FormatValueSql raises LiteralError for a
    // value of the wrong kind.
    auto literal = [&](const std::string& value) { return FormatValueSql(value, kind); };
    std::vector<std::string> parts;
    switch (filter.Kind) {
    case FilterKind::Equal:
    case FilterKind::NotEqual: {
        const bool equal = filter.Kind == FilterKind::Equal;
        for (const std::string& value : filter.FilterValues) {
            // Equal matches any value, joined with OR; NotEqual must miss every value, joined with
            // AND.
            parts.push_back(column + (equal ? " = " : " <> ") + literal(value));
        }
        return " ( " + Joined(parts, equal ? " OR " : " AND ") + " ) ";
    }
    case FilterKind::Range: {
        const std::string minimum =
            filter.FilterValues.empty() ? "" : std::string(platform::Trim(filter.FilterValues[0]));
        const std::string maximum =
            filter.FilterValues.size() < 2 ? "" : std::string(platform::Trim(filter.FilterValues[1]));
        // An empty bound is left out. With both empty the parentheses would be empty, but
        // FilteredSelect calls this only after Applies rejects that case.
        if (!minimum.empty()) {
            parts.push_back(column + " >= " + literal(minimum));
        }
        if (!maximum.empty()) {
            parts.push_back(column + " <= " + literal(maximum));
        }
        return " ( " + Joined(parts, " AND ") + " ) ";
    }
    case FilterKind::Contains:
        // Contains works only on text columns.
        if (kind != LiteralKind::Text) {
            throw LiteralError("Valor inválido");
        }
        for (const std::string& value : filter.FilterValues) {
            parts.push_back(ContainsCondition(column, value));
        }
        return " ( " + Joined(parts, " OR ") + " )";
    case FilterKind::None:
        break;
    }
    return {};
}

} // namespace

bool LocateNext(TCmDataSet& dataSet, const std::vector<std::string>& fields, const std::vector<std::string>& texts,
                bool& passedEnd)
{
    return Locate(dataSet, fields, texts, true, passedEnd);
}

bool LocatePrior(TCmDataSet& dataSet, const std::vector<std::string>& fields, const std::vector<std::string>& texts,
                 bool& passedEnd)
{
    return Locate(dataSet, fields, texts, false, passedEnd);
}

bool TFieldFilter::Applies() const
{
    // Inactive filters, kind None and filters without values add nothing.
    if (!IsActive || Kind == FilterKind::None || FilterValues.empty()) {
        return false;
    }
    if (Kind == FilterKind::Range) {
        // A range needs at least one non-blank bound.
        return std::any_of(FilterValues.begin(), FilterValues.end(),
                           [](const std::string& value) { return !platform::Trim(value).empty(); });
    }
    return true;
}

std::string TFieldFilter::Describe() const
{
    if (FilterValues.empty()) {
        return {};
    }
    switch (Kind) {
    case FilterKind::Equal:
        return " igual a " + Joined(FilterValues, " ou ");
    case FilterKind::NotEqual:
        return " diferente de " + Joined(FilterValues, " e ");
    case FilterKind::Range: {
        // Indexing is safe here: an empty FilterValues returned above.
        const std::string minimum(platform::Trim(FilterValues[0]));
        const std::string maximum = FilterValues.size() < 2 ? "" : std::string(platform::Trim(FilterValues[1]));
        if (minimum.empty() && maximum.empty()) {
            return {};
        }
        std::string text;
        if (!minimum.empty()) {
            text += " maior que " + minimum;
        }
        if (!maximum.empty()) {
            // Both bounds give " maior que 10 e menor que 20"; only the maximum gives " menor que
            // 20".
            text += (minimum.empty() ? " menor que " : " e menor que ") + maximum;
        }
        return text;
    }
    case FilterKind::Contains:
        return " contém " + Joined(FilterValues, " ou ");
    case FilterKind::None:
        break;
    }
    return {};
}

std::string UpperOutsideQuotes(const std::string& sql)
{
    std::string result;
    result.reserve(sql.size());
    // quote holds the opening quote character, or 0 outside any; plainStart marks where the text
    // not yet copied begins.
    char quote = 0;
    size_t plainStart = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote == 0 && (c == '\'' || c == '"')) {
            // Example: select nome from t where x = 'Ana' becomes SELECT NOME FROM T WHERE X =
            // 'Ana'.
            result += platform::UpperAscii(std::string_view(sql).substr(plainStart, i - plainStart));
            quote = c;
            plainStart = i;
        } else if (quote != 0 && c == quote) {
            // A doubled quote inside a literal closes and reopens it: the text stays as it is.
            result.append(sql, plainStart, i + 1 - plainStart);
            quote = 0;
            plainStart = i + 1;
        }
    }
    if (quote == 0) {
        result += platform::UpperAscii(std::string_view(sql).substr(plainStart));
    } else {
        // An unterminated literal is copied as it is to the end.
        result.append(sql, plainStart, std::string::npos);
    }
    return result;
}

std::string ColumnOfField(const std::string& selectSQL, const std::string& fieldName)
{
    std::string text = selectSQL;
    for (char& c : text) {
        // Line breaks, tabs and runs of blanks become single blanks, so "AS <field>" matches with
        // exactly one blank.
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    while (text.find("  ") != std::string::npos) {
        text = platform::ReplaceAll(text, "  ", " ");
    }
    const std::string upper = platform::UpperAscii(text);
    // Positions found in `upper` are read from `text`, so the two must stay aligned byte for byte.
    const size_t at = FindWord(upper, "AS " + platform::UpperAscii(fieldName));
    // at below 2 leaves no expression before "AS".
    if (at == std::string::npos || at < 2) {
        return fieldName;
    }
    const size_t wordEnd = at - 1; // the blank before "AS"
    // Example: in "SELECT C.NOME AS CLIENTE, ..." field "cliente" gives "C.NOME"; the whole-word
    // check keeps "AS CLIENTES" from matching.
    size_t wordStart = text.rfind(' ', wordEnd - 1);
    wordStart = wordStart == std::string::npos ? 0 : wordStart + 1;
    std::string column = text.substr(wordStart, wordEnd - wordStart);
    // Written as "a ,b.x AS y", the token is ",b.x" and loses its comma.
    if (!column.empty() && column.front() == ',') {
        column.erase(0, 1);
    }
    return column.empty() ? fieldName : column;
}

std::string FilteredSelect(const std::string& originalSQL, const std::vector<TFieldFilter>& filters,
                           const std::function<const TField&(const std::string&)>& fieldOf)
{
    const std::string upper = platform::UpperAscii(originalSQL);
    const size_t order = FindWord(upper, "ORDER");
    // Without ORDER, the search returns npos and the head is the whole text.
    const std::string head = originalSQL.substr(0, order);
    const std::string upperHead = platform::UpperAscii(head);
    const size_t where = FindWord(upperHead, "WHERE");
    std::string conditions;
    for (const TFieldFilter& filter : filters) {
        if (!filter.Applies()) {
            continue;
        }
        // Columns are looked up in the head, so nothing after ORDER can match an alias.
        const std::string group =
            Condition(filter, ColumnOfField(head, filter.FilterField), fieldOf(filter.FilterField));
        conditions += (conditions.empty() ? "" : " AND ") + group;
    }
    std::string result(platform::TrimRight(head));
    // Without conditions the result is just the trimmed head, still without its sort clause.
    if (conditions.empty()) {
        return result;
    }
    const bool grouped =
        FindWord(upperHead, "GROUP") != std::string::npos || FindWord(upperHead, "HAVING") != std::string::npos;
    // Only statements without GROUP or HAVING get their condition wrapped.
    if (where != std::string::npos && !grouped) {
        // The caller's own condition in parentheses, so an OR in it cannot swallow the filters.
        const size_t body = where + 5;
        result =
            result.substr(0, body) + " (" + std::string(platform::Trim(std::string_view(result).substr(body))) + ")";
    }
    // Without a WHERE of its own the statement gets one.
    return result + (where != std::string::npos ? " AND " : " WHERE ") + conditions;
}

} // namespace framework
