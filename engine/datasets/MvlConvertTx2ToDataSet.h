#pragma once

#include "engine/datasets/mvlConvertFactory.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Fills a dataset tree from the lines of a TX2 batch, as the mapping file's commands and field
// names direct. A second load adds to what the first one left.
class TMvlConvertTx2ToDataSet : public TmvlConvertFactory
{
public:
    using TmvlConvertFactory::TmvlConvertFactory;

    // `source` names the batch in the errors (empty: a text with no file).
    void LoadLines(const std::vector<std::string>& lines, std::string_view source = {});

private:
    struct Command
    {
        std::string DataSet;
        std::string Action;
    };

    void Prepare();
    const Command* FindCommand(const std::string& line) const;
    void RunCommand(const Command& command);
    void StoreField(const std::string& line, size_t lineNumber);
    void CheckCharacters(std::string_view line, size_t lineNumber) const;

    bool m_prepared = false;
    // Keyed by the folded keyword.
    std::unordered_map<std::string, Command> m_commands;
    std::vector<std::string> m_keywords;
    size_t m_longestKeyword = 0;
    std::vector<size_t> m_keywordSizes; // folded
    std::unordered_set<std::string> m_fieldNames;
    TMvlXSDClientDataSet* m_current = nullptr;
    bool m_skipping = false;
    std::string m_source;
};
