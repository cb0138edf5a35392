#pragma once

#include <functional>
#include <string>
#include <vector>

class TCmDataSet;
class TField;

namespace framework {

// Steps from the current record to the next (or previous) one whose fields all contain their
// texts, compared without case; the current record only counts when it is the sole match.
// `passedEnd` tells whether the search wrapped around. Without a match the dataset stays where
// it was. `fields` and `texts` go in pairs.
bool LocateNext(TCmDataSet& dataSet, const std::vector<std::string>& fields, const std::vector<std::string>& texts,
                bool& passedEnd);
bool LocatePrior(TCmDataSet& dataSet, const std::vector<std::string>& fields, const std::vector<std::string>& texts,
                 bool& passedEnd);

// What a user asked of one field in the filters window.
enum class FilterKind
{
    Equal = 0,
    NotEqual = 1,
    Range = 2,
    Contains = 3,
    None = 4,
};

struct TFieldFilter
{
    bool IsActive = false;
    std::string FilterField;
    FilterKind Kind = FilterKind::None;
    // Equal, NotEqual, Contains: one value each; Range: minimum and maximum (either may be empty).
    std::vector<std::string> FilterValues;

    // Whether the filter adds a condition.
    bool Applies() const;
    // How the criteria list shows it after the field's label ("" when it adds nothing).
    std::string Describe() const;
};

// The select text upper-cased outside its quoted literals and identifiers, so a value such as
// 'Ana' and a column such as "Nome" keep their meaning.
std::string UpperOutsideQuotes(const std::string& sql);

// The column a field of the select list stands for: the expression before "AS <field>" when the
// field is an alias, otherwise the field's name.
std::string ColumnOfField(const std::string& selectSQL, const std::string& fieldName);

// The select text narrowed by the filters: built from `originalSQL` each time, so conditions
// never pile up; its own sort clause is dropped (the dataset's sort puts one back). Values are
// written as literals of the field's kind; a value of the wrong kind raises LiteralError.
// `fieldOf` gives the dataset field of a filter's field name.
std::string FilteredSelect(const std::string& originalSQL, const std::vector<TFieldFilter>& filters,
                           const std::function<const TField&(const std::string&)>& fieldOf);

} // namespace framework
