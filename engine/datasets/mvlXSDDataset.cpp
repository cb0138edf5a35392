/*
 * Sets up the schema walk from a config section of the mapping file, fills the generated dataset
 * tree from TX2 or XML text, writes the tree back as XML, and writes a skeleton mapping file.
 * SetMappingFileName must come after ConfigSection is set, since it reads that section at once.
 * Each load first generates the tree if needed, then hands the text to a cached converter chosen
 * by file type. Loading a different mapping file drops the converter, so the next use builds a new
 * one.
 */
#include "engine/datasets/mvlXSDDataset.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/datasets/MvlConvertTx2ToDataSet.h"
#include "engine/datasets/MvlConvertXMLToDataSet.h"
#include "engine/xml/GovX16Utility.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <charconv>
#include <fstream>

namespace {

// Relative names are taken in the engine's base folder, as every engine file name is.
std::string AbsolutePath(const std::string& fileName)
{
    return engine::GovX16Utility().ExpandPath(fileName);
}

// Trimmed text reads true if it is "true" in any case, or an integer that fills the whole text and
// is not zero: "1" and " TRUE " are true, while "0", "yes", "2x" and an empty value are false.
bool ReadsTrue(std::string_view value)
{
    const std::string_view text = platform::Trim(value);
    if (platform::EqualsIgnoreCase(text, "true")) {
        return true;
    }
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && number != 0;
}

// Pieces are trimmed and empty ones dropped: "a; ;b;" gives {"a","b"}, and empty text gives no
// pieces. The loop runs while start <= size so the piece after the last separator is read, and
// std::min turns npos into the end of the text.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        const std::string_view part = platform::Trim(text.substr(start, end - start));
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

TmvlXSDDataset::TmvlXSDDataset()
{
    // The default handler decides which fields are written; assigning another OnBeforeReadRecord
    // replaces it.
    OnBeforeReadRecord = [this](TMvlXSDClientDataSet& dataSet) { DefaultBeforeReadRecord(dataSet); };
}

TmvlXSDDataset::~TmvlXSDDataset() = default;

void TmvlXSDDataset::SetMappingFileName(const std::string& fileName)
{
    // The path is made absolute and checked before anything changes, so a missing file leaves the
    // current mapping as it was.
    const std::string absolute = AbsolutePath(fileName);
    if (!platform::FileExists(absolute)) {
        throw EmvlXSDFileNotFound(platform::Format("Arquivo não encontrado: \"%s\"", absolute));
    }
    // The file is parsed again only when the path differs from the last one loaded, but the config
    // section below is read on every call.
    if (absolute != m_loadedMapping) {
        try {
            Mapping().LoadFromFile(absolute);
        } catch (const std::exception&) {
            // Clearing the recorded path on failure means the next call with the same name tries
            // the load again instead of skipping it.
            Mapping().Clear();
            m_loadedMapping.clear();
            throw EmvlXSDException("Erro ao carregar arquivo de Mapping.");
        }
        m_loadedMapping = absolute;
        // The converter was built for the previous mapping; Converter() creates a new one on next
        // use.
        m_converter.reset();
    }
    TmvlCustomXsdDataset::SetMappingFileName(absolute);
    ReadConfigSection();
}

void TmvlXSDDataset::ReadConfigSection()
{
    // An empty section name throws, but a section absent from the file returns and leaves every
    // setting as it was.
    if (m_ConfigSection.empty()) {
        throw EmvlXSDException("Propriedade ConfigSection não configurada.");
    }
    const TmvlMappingFile& mapping = Mapping();
    if (!mapping.SectionExists(m_ConfigSection)) {
        return;
    }
    const std::string xsdFile = mapping.ReadString(m_ConfigSection, "XsdFile");
    // An empty XsdFile key clears the schema path rather than keeping the old one.
    if (xsdFile.empty()) {
        SetXsdFile("");
    } else {
        // The schema name is taken relative to m_schemaDirectory when set, otherwise relative to
        // the mapping file's folder.
        const std::string folder =
            m_schemaDirectory.empty() ? platform::ExtractFilePath(MappingFileName()) : m_schemaDirectory;
        const std::string path = AbsolutePath(platform::JoinPath(folder, platform::NativePath(xsdFile)));
        if (!platform::FileExists(path)) {
            throw EmvlXSDFileNotFound(platform::Format("Arquivo não encontrado: \"%s\"", path));
        }
        SetXsdFile(path);
    }
    SetIgnoredXPaths(Split(mapping.ReadString(m_ConfigSection, "IgnoredXPaths"), ';'));
    m_XSDElementName = mapping.ReadString(m_ConfigSection, "XSDElementName");
    SetXMLHeader(mapping.ReadString(m_ConfigSection, "XMLHeader"));
    m_XSDStartNode = mapping.ReadString(m_ConfigSection, "XSDStartNode");
    SetUseNamespacePrefixes(ReadsTrue(mapping.ReadString(m_ConfigSection, "UseNamespacePrefixes")));
    SetIgnoreUnknownElements(ReadsTrue(mapping.ReadString(m_ConfigSection, "IgnoreUnknownElements")));
    SetRootAttributes(Split(mapping.ReadString(m_ConfigSection, "RootAttributes"), ';'));
    const std::string fieldNames = mapping.ReadString(m_ConfigSection, "FieldNamesSection");
    // Without a FieldNamesSection key, field names are looked up in the section named after the
    // element.
    SetFieldNamesSection(fieldNames.empty() ? m_XSDElementName : fieldNames);
}

void TmvlXSDDataset::SetFileName(const std::string& fileName)
{
    // The existence check ignores case, but the name is stored exactly as given.
    if (!platform::FileExists(platform::FindFileIgnoringCase(fileName))) {
        throw EmvlXSDFileNotFound(platform::Format("Arquivo não encontrado: \"%s\"", fileName));
    }
    m_FileName = fileName;
}

void TmvlXSDDataset::GenerateDataSets()
{
    TmvlCustomXsdDataset::GenerateDataSets(m_XSDElementName, m_XSDStartNode);
}

void TmvlXSDDataset::EnsureGenerated()
{
    // The schema is walked once; later loads reuse the tree as long as Generated() stays true.
    if (!Generated()) {
        GenerateDataSets();
    }
}

TmvlConvertFactory& TmvlXSDDataset::Converter()
{
    // A cached converter is kept only when its class matches the file type; for ftRec any cached
    // converter is kept. After an XML load, a TX2 load finds the XML converter unfit and replaces
    // it.
    const bool fits = m_converter &&
        ((m_FileType == TmvlFileType::ftTx2 && dynamic_cast<TMvlConvertTx2ToDataSet*>(m_converter.get())) ||
         (m_FileType == TmvlFileType::ftXml && dynamic_cast<TMvlConvertXMLToDataSet*>(m_converter.get())) ||
         m_FileType == TmvlFileType::ftRec);
    if (fits) {
        return *m_converter;
    }
    switch (m_FileType) {
    case TmvlFileType::ftTx2:
        m_converter = std::make_unique<TMvlConvertTx2ToDataSet>(*this);
        break;
    case TmvlFileType::ftXml:
        m_converter = std::make_unique<TMvlConvertXMLToDataSet>(*this);
        break;
    case TmvlFileType::ftRec:
        m_converter = std::make_unique<TmvlConvertFactory>(*this);
        break;
    case TmvlFileType::ftDatabase:
        // Loading from another dataset throws here, before the cached converter is replaced.
        throw EmvlXSDException("A carga de datasets a partir de outro dataset não está disponível.");
    }
    return *m_converter;
}

void TmvlXSDDataset::LoadFromTx2File(const std::string& fileName)
{
    const std::string found = platform::FindFileIgnoringCase(fileName);
    if (!platform::FileExists(found)) {
        throw EmvlXSDFileNotFound(platform::Format("O arquivo TX2 \"%s\" não foi encontrado.", fileName));
    }
    std::string text;
    try {
        text = engine::ReadTextFile(found);
    } catch (const std::exception& error) {
        throw EmvlXSDException(platform::Format("Erro ao ler o arquivo TX2 \"%s\": %s", fileName, error.what()));
    }
    // The found path is recorded only after the file was read.
    m_FileName = found;
    LoadTx2(text, found);
}

void TmvlXSDDataset::LoadFromTx2Text(std::string_view text)
{
    LoadTx2(text, {});
}

void TmvlXSDDataset::LoadTx2(std::string_view text, std::string_view source)
{
    // The type is set before Converter() so the right class is built, and the tree is generated
    // first because the converter fills its datasets. The cast relies on Converter() having just
    // matched the class to ftTx2.
    m_FileType = TmvlFileType::ftTx2;
    m_FileContent = std::string(text);
    EnsureGenerated();
    static_cast<TMvlConvertTx2ToDataSet&>(Converter()).LoadLines(platform::SplitLines(text), source);
}

void TmvlXSDDataset::LoadFromXmlFile(const std::string& fileName)
{
    const std::string found = platform::FindFileIgnoringCase(fileName);
    if (!platform::FileExists(found)) {
        throw EmvlXSDFileNotFound(platform::Format("O arquivo XML \"%s\" não foi encontrado.", fileName));
    }
    std::string text;
    try {
        text = engine::ReadTextFile(found);
    } catch (const std::exception& error) {
        throw EmvlXSDException(platform::Format("Erro ao ler o arquivo XML \"%s\": %s", fileName, error.what()));
    }
    m_FileName = found;
    LoadFromXml(text);
}

void TmvlXSDDataset::LoadFromXml(std::string_view xml)
{
    // Whitespace-only input is refused before the file type or content changes.
    if (platform::Trim(xml).empty()) {
        throw EmvlXSDException("XML não informado.");
    }
    m_FileType = TmvlFileType::ftXml;
    m_FileContent = std::string(xml);
    EnsureGenerated();
    static_cast<TMvlConvertXMLToDataSet&>(Converter()).LoadXml(xml);
}

std::string TmvlXSDDataset::GetXml()
{
    // The header setting is prepended as raw text ahead of the serialized document.
    return XMLHeader() + engine::DocumentXml(GetXmlDocument().get(), false);
}

engine::XmlDocPtr TmvlXSDDataset::GetXmlDocument()
{
    EnsureGenerated();
    // When nothing has been loaded yet there is no converter, so a temporary base converter builds
    // the document from the datasets.
    if (!m_converter) {
        return TmvlConvertFactory(*this).GetXmlDocument();
    }
    return m_converter->GetXmlDocument();
}

TmvlXsdClientDatasetHandler TmvlXSDDataset::GetDataSetHandler(std::string_view name) const
{
    TMvlXSDClientDataSet* dataSet = FindDataSet(name);
    if (!dataSet) {
        // Where FindDataSet gives null, this throws instead.
        throw EmvlXSDException(platform::Format("DataSet %s não foi encontrado", name));
    }
    return TmvlXsdClientDatasetHandler(*dataSet);
}

void TmvlXSDDataset::DefaultBeforeReadRecord(TMvlXSDClientDataSet& dataSet) const
{
    for (const auto& field : dataSet.Fields()) {
        // Only Data-role fields are touched. A Data field is written when it holds a value, or
        // when its first XPath is marked Obrigatorio in the mapping; a null field with no XPath is
        // left out.
        if (field->Role() != ImvlXSDField::TRole::Data) {
            continue;
        }
        field->SetGenerateFieldInXML(!field->IsNull() ||
                                     (!field->XPath().empty() && Mapping().Obrigatorio(field->XPath().front())));
    }
}

std::vector<std::string> TmvlXSDDataset::MappingSkeleton() const
{
    // The skeleton lists the datasets and fields of the tree, so it needs a generated tree.
    if (!Generated()) {
        throw EmvlXSDException("Datasets não foram gerados");
    }
    std::vector<std::string> lines;
    const std::string rule = ";" + std::string(99, '*');
    const auto block = [&](const std::string& title) {
        lines.push_back(rule);
        lines.push_back(";        " + title);
        lines.push_back(rule);
    };
    block("ARQUIVO DE MAPEAMENTO");
    lines.emplace_back();
    block("Configurações para a geração do XML");
    lines.emplace_back("[XML]");
    lines.push_back("XSDElementName=" + ElementName());
    lines.push_back("XSDFile=" + platform::ExtractFileName(XsdFile()));
    lines.push_back("XSDStartNode=" + StartNode());
    std::string ignored;
    for (const std::string& xpath : IgnoredXPaths()) {
        // Joins with ";" between entries and none before the first.
        ignored += ignored.empty() ? xpath : ";" + xpath;
    }
    lines.push_back("IgnoredXPaths=" + ignored);
    // These three keys are written with fixed values, not the current settings.
    lines.emplace_back("UseNamespacePrefixes=0");
    lines.emplace_back("XMLHeader=");
    lines.emplace_back("RootAttributes=");
    lines.emplace_back();
    block("Nomes dos comandos para os respectivos datasets (para uso nos arquivos TX2)");
    lines.emplace_back("[comandos]");
    for (size_t i = 0; i < DataSets().size(); ++i) {
        const std::string& name = DataSets()[i]->Name();
        // The first dataset's commands have no suffix; a dataset named "det" gives
        // det.Insert=INCLUIRDET and det.Post=SALVARDET.
        const std::string suffix = i == 0 ? std::string() : platform::UpperCp1252(name);
        lines.push_back(name + ".Insert=INCLUIR" + suffix);
        lines.push_back(name + ".Post=SALVAR" + suffix);
    }
    lines.emplace_back();
    block("Nomes dos Campos do XML");
    // The fields of every dataset go under one section headed by the first dataset's name, each as
    // FieldName=first XPath, or empty when it has none.
    lines.push_back("[" + DataSets().front()->Name() + "]");
    for (const auto& dataSet : DataSets()) {
        for (const auto& field : dataSet->Fields()) {
            if (field->Role() == ImvlXSDField::TRole::Data) {
                lines.push_back(platform::Format("%s=%s", field->FieldName(),
                                                 field->XPath().empty() ? std::string() : field->XPath().front()));
            }
        }
    }
    return lines;
}

void TmvlXSDDataset::SaveMappingSkeleton(const std::string& fileName) const
{
    std::string text;
    for (const std::string& line : MappingSkeleton()) {
        // Lines end in CRLF, and the last line is terminated too.
        text += line + "\r\n";
    }
    // Mapping files are Windows-1252 like the rest of the engine's files; a name the code page
    // cannot hold keeps the whole file in UTF-8 rather than losing it.
    std::string bytes;
    try {
        bytes = platform::Utf8ToCp1252(text);
    } catch (const platform::EncodingError&) {
        bytes = text;
    }
    // Binary mode keeps the CRLF endings untranslated; trunc replaces any existing file.
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // The stream is tested after close, so a failed open, write or flush all end in the same
    // exception.
    if (!out) {
        throw EmvlXSDException(platform::Format("Não foi possível gravar o arquivo de mapeamento \"%s\".", fileName));
    }
}
