#include "engine/datasets/MvlConvertTx2ToDataSet.h"

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlNFSeXsdCustomDataset.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <algorithm>

void TMvlConvertTx2ToDataSet::Prepare()
{
    if (m_prepared) {
        return;
    }
    const TmvlMappingFile& mapping = Owner().Mapping();
    for (const TmvlMappingFile::Row& row : mapping.Rows()) {
        if (platform::EqualsIgnoreCase(row.Section, "comandos")) {
            const std::string name = platform::FoldCase(row.Name);
            const size_t dot = name.find('.');
            Command command {name.substr(0, dot), dot == std::string::npos ? std::string() : name.substr(dot + 1)};
            const std::string keyword = platform::FoldCase(row.Value);
            if (m_commands.emplace(keyword, std::move(command)).second) {
                m_keywords.push_back(row.Value);
                m_longestKeyword = std::max(m_longestKeyword, row.Value.size());
                m_keywordSizes.push_back(keyword.size());
            }
        } else if (platform::EqualsIgnoreCase(row.Section, Owner().FieldNamesSection())) {
            m_fieldNames.insert(platform::FoldCase(row.Name));
        }
    }
    m_prepared = true;
}

const TMvlConvertTx2ToDataSet::Command* TMvlConvertTx2ToDataSet::FindCommand(const std::string& line) const
{
    // Nearly every line is a field: folding it would only allocate. Folding keeps the length of
    // ASCII, and shrinks a keyword written in overlong sequences at most to a fourth.
    const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; });
    if (line.size() > 4 * m_longestKeyword ||
        (ascii && std::find(m_keywordSizes.begin(), m_keywordSizes.end(), line.size()) == m_keywordSizes.end())) {
        return nullptr;
    }
    const auto found = m_commands.find(platform::FoldCase(line));
    return found == m_commands.end() ? nullptr : &found->second;
}

void TMvlConvertTx2ToDataSet::LoadLines(const std::vector<std::string>& lines, std::string_view source)
{
    m_source = source;
    if (lines.empty()) {
        throw EmvlXSDException("Arquivo Tx2 não atribuído.");
    }
    if (Owner().MappingFileName().empty()) {
        throw EmvlXSDException("Arquivo de mapeamento não atribuído.");
    }
    Prepare();
    // The header the desktop program writes lies before the first command.
    size_t first = 0;
    while (first < lines.size() && FindCommand(lines[first]) == nullptr) {
        ++first;
    }
    if (first == lines.size()) {
        std::string expected;
        for (const std::string& keyword : m_keywords) {
            expected += expected.empty() ? keyword : ", " + keyword;
        }
        throw EmvlXSDException(platform::Format(
            "Arquivo Tx2 sem comandos: nenhuma das %d linhas é um comando do mapeamento.\rLinha %d: esperado um "
            "dos comandos %s.",
            lines.size(), lines.size(), expected.empty() ? std::string("(nenhum comando no mapeamento)") : expected));
    }
    m_current = nullptr;
    m_skipping = false;
    for (size_t i = first; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (platform::Trim(line).empty()) {
            continue;
        }
        try {
            if (const Command* command = FindCommand(line)) {
                RunCommand(*command);
            } else {
                StoreField(line, i + 1);
            }
        } catch (const EmvlXSDEmptyParent& error) {
            throw EmvlXSDTx2EmptyParent(std::string("Erro ao carregar o arquivo Tx2: \r\n") + error.what());
        }
    }
}

void TMvlConvertTx2ToDataSet::RunCommand(const Command& command)
{
    CheckDataSets();
    TMvlXSDClientDataSet* dataSet = Owner().FindDataSet(command.DataSet);
    if (!dataSet) {
        dataSet = Owner().FindDataSetByXPath(command.DataSet);
    }
    if (!dataSet) {
        if (!Owner().IgnoreUnknownElements()) {
            throw EmvlXSDException(platform::Format("DataSet \"%s\" não encontrado na lista.", command.DataSet));
        }
        // The fields that follow belong to nothing the schema knows: they are dropped too.
        m_current = nullptr;
        m_skipping = true;
        return;
    }
    m_skipping = false;
    if (command.Action == "insert") {
        dataSet->InsertRecord();
    } else if (command.Action == "post") {
        dataSet->Post();
    }
    m_current = dataSet;
}

// A value goes into the XML as it is: a control character there makes the document not well
// formed at the city, and a NUL would cut the value short wherever C text takes it. The value
// is refused rather than changed, so what is sent is always what the batch says.
void TMvlConvertTx2ToDataSet::CheckCharacters(std::string_view line, size_t lineNumber) const
{
    const auto bad = std::find_if(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
    if (bad == line.end()) {
        return;
    }
    const std::string_view key = line.substr(0, line.find('='));
    const std::string where = m_source.empty() ? platform::Format("linha %d", lineNumber)
                                               : platform::Format("arquivo %s, linha %d", m_source, lineNumber);
    if (*bad == '\0') {
        throw EmvlXSDException(
            platform::Format("Caractere nulo no valor do campo \"%s\" (%s).", std::string(key), where));
    }
    throw EmvlXSDException(platform::Format("Caractere de controle 0x%02X no valor do campo \"%s\" (%s).",
                                            static_cast<int>(static_cast<unsigned char>(*bad)), std::string(key),
                                            where));
}

void TMvlConvertTx2ToDataSet::StoreField(const std::string& line, size_t lineNumber)
{
    CheckCharacters(line, lineNumber);
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        // A key without "=", or a value broken over two lines: never dropped, even where
        // unknown names are.
        throw EmvlXSDException(platform::Format("Campo inválido: %s\rLinha %d", "", lineNumber));
    }
    const std::string name = line.substr(0, equals);
    if (!m_fieldNames.contains(platform::FoldCase(name))) {
        if (Owner().IgnoreUnknownElements()) {
            return;
        }
        throw EmvlXSDException(platform::Format("Campo inválido: %s\rLinha %d", name, lineNumber));
    }
    if (m_skipping) {
        return;
    }
    if (!m_current) {
        throw EmvlXSDException("Campo não pode ser gravado sem atribuir um comando antes.");
    }
    ImvlXSDField* field = m_current->FindField(name);
    if (!field) {
        throw EmvlXSDException(
            platform::Format("Campo \"%s\" não encontrado no DataSet \"%s\".", name, m_current->Name()));
    }
    const std::string_view value = std::string_view(line).substr(equals + 1);
    const engine::MemoryTable::FieldDef& def = m_current->Table().Fields().at(field->Index());
    const auto* marker = dynamic_cast<const TMvlXSDCustomStringField*>(field);
    // A marker of a tag that must stay empty refuses any value itself, with its own message.
    if (def.Kind == engine::MemoryTable::FieldKind::String && !(marker && marker->TagObrigatoria()) &&
        platform::Utf8Left(value, def.Size).size() < value.size()) {
        // What is sent must be what the batch says: a value is never cut to fit.
        throw EmvlXSDException(
            platform::Format("O valor do campo \"%s\" passa de %d caracteres.\rLinha %d", name, def.Size, lineNumber));
    }
    field->SetAsString(value);
}
