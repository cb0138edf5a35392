/*
 * Builds print datasets from a mapping file, one section "PrintXml_" plus the dataset name per
 * dataset, and fills and writes them as print XML. Build reads a section, appends the dataset
 * before building the children its link lines name, so the first dataset is the main one. Each
 * data field is sized from its bracketed size, or read whole when it maps XPaths. LoadXml walks
 * "Impressao/<dataset>/Registro" elements, posting a record per element before loading its
 * children. DataSetXml and GetXml write the tree back with escaped texts, and ConsultPrintXml
 * pairs each CompNfse of a consult answer with the RPS found through its pointer file.
 * BuildDataSets must run before LoadXml.
 */
#include "engine/datasets/mvlMappingDataset.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view kSectionPrefix = "PrintXml_";
constexpr std::string_view kOutrasInformacoes = "OutrasInformacoes";
// The size of a field whose bracketed size is missing or not a positive number.
constexpr size_t kDefaultSize = 255;
// OutrasInformacoes is at least this long whatever the mapping says.
constexpr size_t kOutrasInformacoesSize = 2000;
// A field read from the note is printed whole: a description cut at 255 characters on the
// printed note would not be what the city issued.
constexpr size_t kXmlFieldSize = 1000000;
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

// "[60]" gives 60; anything else between the brackets, 255.
size_t BracketSize(std::string_view value)
{
    std::string_view inner = platform::Trim(value);
    if (inner.starts_with('[')) {
        inner.remove_prefix(1);
    }
    if (inner.ends_with(']')) {
        inner.remove_suffix(1);
    }
    size_t size = 0;
    const auto [end, error] = std::from_chars(inner.data(), inner.data() + inner.size(), size);
    // Brackets are optional, so "60" also gives 60; "[0]", "[-1]", "[60x]" and an empty value give
    // 255.
    return error == std::errc() && end == inner.data() + inner.size() && size > 0 ? size : kDefaultSize;
}

// The first direct child with that local name, whatever its namespace; a null node when none.
engine::XmlNode ChildNamed(engine::XmlNode node, std::string_view name)
{
    for (const engine::XmlNode& child : node.Children()) {
        if (child.LocalName() == name) {
            return child;
        }
    }
    return {};
}

// A field's path below its record ("/Nfse/InfNfse/Numero"), step by step by local name.
engine::XmlNode NodeAtPath(engine::XmlNode record, std::string_view path)
{
    engine::XmlNode node = record;
    size_t start = 0;
    // Empty steps, such as the one before a leading "/", are skipped; a missing step makes the
    // node null and ends the walk. "/Nfse/Numero" looks for a child Nfse of the record, then its
    // child Numero.
    while (node && start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string_view step = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (!step.empty()) {
            node = ChildNamed(node, step);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return node;
}

} // namespace

std::vector<std::pair<std::string, std::string>> TmvlMappingDatasets::ReadPrintSection(const std::string& fileName,
                                                                                       const std::string& section) const
{
    std::string current = fileName;
    // A section may live in a shared file; the redirection is followed as often as it is made,
    // but a chain that comes back to a file it has read would never end.
    std::vector<std::string> visited;
    while (true) {
        const platform::IniFile ini(current);
        // The message names the dataset without "PrintXml_" and the mapping file set on this
        // object, even after a redirection to another file.
        if (!ini.SectionExists(section)) {
            throw EmvlNFSeMappingDatasetsException(
                platform::Format("Dataset de Impressão \"%s\" não configurado no Mapping:\r%s",
                                 section.substr(kSectionPrefix.size()), m_MappingFileName));
        }
        auto lines = ini.ReadSectionValues(section);
        // A section redirects only when its first line's key is FILE, in any case; its other lines
        // are then ignored.
        if (lines.empty() || !platform::EqualsIgnoreCase(lines.front().first, "FILE")) {
            return lines;
        }
        visited.push_back(current);
        // The target is taken relative to the folder of the file just read: "FILE=Comum.ini" in
        // ".../Mapping/X.ini" reads ".../Mapping/Comum.ini".
        current = platform::ExtractFilePath(current) + std::string(platform::Trim(lines.front().second));
        for (const std::string& seen : visited) {
            if (seen == current) {
                throw EmvlNFSeMappingDatasetsException(
                    platform::Format("Redirecionamento circular da seção \"%s\" no Mapping:\r%s", section, current));
            }
        }
    }
}

// Lines are indented with one tab per level of dataset nesting and kept only in debug mode.
void TmvlMappingDatasets::Debug(size_t depth, const std::string& line)
{
    if (m_DebugMode) {
        m_log.push_back(std::string(depth, '\t') + line);
    }
}

void TmvlMappingDatasets::BuildDataSets(const std::string& name)
{
    Build(name, nullptr, 0);
}

TMvlXSDClientDataSet& TmvlMappingDatasets::Build(const std::string& name, TMvlXSDClientDataSet* master, size_t depth)
{
    // Reads this dataset's section, following FILE redirections.
    const auto lines = ReadPrintSection(platform::NativePath(m_MappingFileName), std::string(kSectionPrefix) + name);
    auto owned = std::make_unique<TMvlXSDClientDataSet>(name);
    TMvlXSDClientDataSet& dataSet = *owned;
    // The dataset is stored before its children are built, so the list holds each master ahead of
    // its details and the first built stays first.
    m_dataSets.push_back(std::move(owned));
    // Main "Nfse" gets "/Nfse/Registro[]"; its child "Itens" gets
    // "/Nfse/Registro[]/Itens/Registro[]".
    dataSet.SetXPath((master ? master->XPath() : std::string()) + "/" + name + "/" + std::string(kRecordName) + "[]");
    Debug(depth, "NOVO DATASET - nome: " + name + ", xpath: " + dataSet.XPath());
    if (master) {
        dataSet.SetMasterDataSet(master);
    }
    std::vector<std::pair<TMvlFieldLink*, std::string>> children;
    for (const auto& [fieldName, value] : lines) {
        const std::string text(platform::Trim(value));
        // A value starting with "/" and ending in "[]" marks a link; the child dataset takes the
        // line's key as its name, not the path.
        if (text.starts_with('/') && text.ends_with("[]")) {
            TMvlFieldLink& link = dataSet.AddLinkField(fieldName);
            link.SetXPath({text});
            children.emplace_back(&link, fieldName);
            Debug(depth, platform::Format("Create Field - nome: %s, tamanho: %d", fieldName, 0));
            continue;
        }
        // A path-mapped field is read whole; any other value is read as a bracketed size.
        size_t size = text.starts_with('/') ? kXmlFieldSize : BracketSize(text);
        if (fieldName == kOutrasInformacoes) {
            size = std::max(size, kOutrasInformacoesSize);
        }
        TmvlXSDStringField& field = dataSet.AddStringField(fieldName, size);
        if (text.starts_with('/')) {
            // "/A/B|/C/D": layouts that name the same datum differently share one mapping, the
            // first path present in the note giving it.
            std::vector<std::string> paths;
            // "/A/B | /C/D" gives the paths "/A/B" and "/C/D"; empty pieces between bars are
            // dropped.
            for (std::string_view rest = text; !rest.empty();) {
                const size_t bar = rest.find('|');
                const std::string_view path = platform::Trim(rest.substr(0, bar));
                if (!path.empty()) {
                    paths.emplace_back(path);
                }
                rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            }
            field.SetXPath(std::move(paths));
        }
        Debug(depth, platform::Format("Create Field - nome: %s, tamanho: %d", fieldName, size));
    }
    // The hook runs before CreateDataSet, while fields can still be added or changed.
    if (OnBeforeCreateNewDataSet) {
        OnBeforeCreateNewDataSet(dataSet);
    }
    dataSet.CreateDataSet();
    // Children are built only after this dataset exists, and each link then takes the child's real
    // XPath in place of the mapping text.
    for (const auto& [link, childName] : children) {
        TMvlXSDClientDataSet& child = Build(childName, &dataSet, depth + 1);
        link->SetXPath({child.XPath()});
    }
    Debug(depth, "FIM DO DATASET " + name);
    return dataSet;
}

TMvlXSDClientDataSet& TmvlMappingDatasets::DataSet(std::string_view name) const
{
    // The first dataset whose name matches, ignoring case.
    for (const auto& dataSet : m_dataSets) {
        if (platform::EqualsIgnoreCase(dataSet->Name(), name)) {
            return *dataSet;
        }
    }
    throw EmvlNFSeMappingDatasetsException(platform::Format("Dataset \"%s\" não encontrado", name));
}

void TmvlMappingDatasets::Clear()
{
    m_dataSets.clear();
    m_log.clear();
    // Debug mode and the mapping file name are reset too, so both must be set again before the
    // next BuildDataSets.
    m_DebugMode = false;
    m_MappingFileName.clear();
}

void TmvlMappingDatasets::LoadXml(std::string_view xml, std::string_view dataSetName)
{
    if (m_dataSets.empty()) {
        throw EmvlNFSeMappingDatasetsException("Datasets ainda não foram gerados");
    }
    TmvlXPath doc;
    if (!doc.TryLoadXML(xml)) {
        throw EmvlNFSeMappingDatasetsException("XML inválido");
    }
    TMvlXSDClientDataSet& start = dataSetName.empty() ? *m_dataSets.front() : DataSet(dataSetName);
    const engine::XmlNode root = doc.DocumentElement();
    // The root must be named Impressao, by local name; the records come from its first child named
    // after the starting dataset.
    const engine::XmlNode list =
        root && root.LocalName() == kRootName ? ChildNamed(root, start.Name()) : engine::XmlNode();
    if (!list) {
        throw EmvlNFSeMappingDatasetsException("XML não corresponde ao dataset gerado");
    }
    LoadRecords(start, list);
}

void TmvlMappingDatasets::LoadRecords(TMvlXSDClientDataSet& dataSet, engine::XmlNode list)
{
    for (const engine::XmlNode& record : list.Children()) {
        // Only Registro elements make records; any other child is skipped.
        if (record.LocalName() != kRecordName) {
            continue;
        }
        dataSet.InsertRecord();
        std::vector<std::pair<TMvlXSDClientDataSet*, engine::XmlNode>> children;
        for (const auto& field : dataSet.Fields()) {
            if (field->Role() == ImvlXSDField::TRole::Handle) {
                continue;
            }
            if (field->Role() == ImvlXSDField::TRole::Link) {
                // A link field pairs each child dataset of this one bearing its name with the
                // record's element of that name, to be loaded after the post.
                for (const auto& child : m_dataSets) {
                    if (child->MasterDataSet() == &dataSet && child->Name() == field->FieldName()) {
                        children.emplace_back(child.get(), ChildNamed(record, child->Name()));
                    }
                }
                continue;
            }
            engine::XmlNode node;
            // A field without XPaths is read from the record's child of the same name; otherwise
            // the first of its paths present in the record gives it.
            if (field->XPath().empty()) {
                node = ChildNamed(record, field->FieldName());
            }
            for (const std::string& path : field->XPath()) {
                if ((node = NodeAtPath(record, path))) {
                    break;
                }
            }
            // A field not found in the record keeps the value InsertRecord gave it.
            if (!node) {
                continue;
            }
            std::string value = node.Text();
            if (field->FieldName() == kOutrasInformacoes) {
                // "A &amp; B|C" becomes "A & B", a line break, then "C".
                value = platform::ReplaceAll(platform::ReplaceAll(value, "&amp;", "&"), "|", "\n");
            }
            field->SetAsString(value);
        }
        dataSet.Post();
        // The children follow the record just posted, so they load under it.
        for (auto& [child, node] : children) {
            if (node) {
                LoadRecords(*child, node);
            }
        }
    }
}

std::string TmvlMappingDatasets::DataSetXml(TMvlXSDClientDataSet& dataSet) const
{
    const std::string record(kRecordName);
    std::string xml = "<" + dataSet.Name() + ">";
    // Writes every record, nesting each link's child datasets inside the record where the link
    // field stands, then moves the cursor back to the first record.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        xml += "<" + record + ">";
        for (const auto& field : dataSet.Fields()) {
            if (field->Role() == ImvlXSDField::TRole::Link) {
                for (const auto& child : m_dataSets) {
                    if (child->MasterDataSet() == &dataSet && child->Name() == field->FieldName()) {
                        xml += DataSetXml(*child);
                    }
                }
                continue;
            }
            // Texts hold "&" and "<" as they are ("A & B Ltda"): written raw they would make
            // the print XML ill-formed and no PDF would come out of it.
            xml +=
                platform::Format("<%s>%s</%s>", field->FieldName(), EscapeXml(field->AsString()), field->FieldName());
        }
        xml += "</" + record + ">";
    }
    xml += "</" + dataSet.Name() + ">";
    dataSet.First();
    return xml;
}

std::string TmvlMappingDatasets::Declaration() const
{
    return std::string(kDeclaration);
}

std::string TmvlMappingDatasets::GetXml()
{
    // Only the main dataset is written from the top; the others appear only through its links.
    // With no datasets the result is an empty Impressao element.
    const std::string main = m_dataSets.empty() ? std::string() : DataSetXml(*m_dataSets.front());
    return FormatXml(platform::Format("%s<%s>%s</%s>", Declaration(), kRootName, main, kRootName));
}

std::string TmvlPrintNfseDatasets::GetXml()
{
    const std::string main = DataSets().empty() ? std::string() : DataSetXml(*DataSets().front());
    std::string config;
    for (const auto& dataSet : DataSets()) {
        // The Config dataset is written after the main one, unless it is the main one; when
        // several are named Config, the last one found is written.
        if (dataSet.get() != DataSets().front().get() && platform::EqualsIgnoreCase(dataSet->Name(), "Config")) {
            config = DataSetXml(*dataSet);
        }
    }
    return FormatXml(platform::Format("%s<%s>%s%s</%s>", Declaration(), kRootName, main, config, kRootName));
}

std::string TmvlMappingDatasets::LoggedRpsXml(const std::string& pointerFolder, std::string_view cpfCnpj,
                                              std::string_view numero, std::string_view serie,
                                              std::string_view tipo) const
{
    const std::string pointer = engine::PointerFileName(cpfCnpj, numero, serie, tipo);
    const std::string logFile = engine::ReadPointerFile(pointerFolder, pointer);
    // The pointer file must exist and name a log file still on disk; the error shows the key
    // without its ".txt".
    if (logFile.empty() || !platform::FileExists(logFile)) {
        throw EmvlNFSeMappingDatasetsException(
            platform::Format("Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"%s\"",
                             pointer.substr(0, pointer.size() - 4)));
    }
    // The RPS is looked up in the log by the same key parts that named the pointer file.
    const std::string rps = engine::FindRpsInLog(engine::ReadTextFile(logFile), cpfCnpj, numero, serie, tipo);
    if (rps.empty()) {
        throw EmvlNFSeMappingDatasetsException("Não foi possível encontrar o RPS no arquivo de log");
    }
    return rps;
}

std::string TmvlMappingDatasets::ConsultPrintXml(std::string_view answer, const std::string& pointerFolder) const
{
    TmvlXPath doc;
    doc.LoadXML(answer);
    // Every CompNfse at any depth is a note to print; an answer with none is an error.
    if (!doc.SelectNodes(R"(//*[local-name()="CompNfse"])")) {
        throw EmvlNFSeMappingDatasetsException("Não foi possível encontrar NFSe na consulta");
    }
    const std::vector<engine::XmlNode> notes = doc.CurrentNodeList();
    std::string xml = platform::Format("%s<%s><%s>", kDeclaration, kRootName, kRecordName);
    for (const engine::XmlNode& note : notes) {
        const engine::XmlNode identification = engine::FirstDescendant(note, "IdentificacaoRps");
        // Each part is the trimmed text of that element under IdentificacaoRps, or empty when
        // absent.
        const auto part = [&](std::string_view name) {
            const engine::XmlNode node = engine::FirstDescendant(identification, name);
            return node ? std::string(platform::Trim(node.Text())) : std::string();
        };
        // A note whose RPS cannot be found throws, so the whole answer fails rather than printing
        // it without its RPS.
        const std::string rps = LoggedRpsXml(pointerFolder, engine::IssuerDocument(note, "IdentificacaoPrestador"),
                                             part("Numero"), part("Serie"), part("Tipo"));
        const engine::XmlNode infNfse = engine::FirstDescendant(note, "InfNfse");
        // All notes go into one Registro as repeated Rps and Nfse pairs, their namespaces stripped
        // so print paths can name plain elements; a note without InfNfse gets an empty Nfse.
        xml += "<Rps>" + RootOuterXml(StripNamespaces(rps)) + "</Rps>";
        xml += "<Nfse>" + (infNfse ? RootOuterXml(StripNamespaces(infNfse.Xml())) : std::string()) + "</Nfse>";
    }
    xml += platform::Format("</%s></%s>", kRecordName, kRootName);
    return FormatXml(xml);
}
