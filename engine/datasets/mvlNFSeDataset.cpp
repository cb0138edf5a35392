#include "engine/datasets/mvlNFSeDataset.h"

#include "engine/base/ShippedRules.h"
#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/StampedCache.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>

namespace {

// Walking a provider's schema into a tree costs more than filling the tree with a batch, and
// every conversion of a city walks the same schema with the same mapping. A tree whose
// conversion finished waits here, to be lent emptied to the next conversion of the same files;
// each tree is lent to one conversion at a time, so no two threads ever share one.
class KeptTrees
{
public:
    static KeptTrees& Instance()
    {
        static KeptTrees kept;
        return kept;
    }

    // A tree made from these files while their bytes were the ones they hold now, and `stamp`
    // set to them; null when none waits.
    std::unique_ptr<TmvlXSDDataset> Take(const std::string& key, const std::string& mappingStamp, std::string& stamp)
    {
        Entry taken;
        {
            const std::lock_guard lock(m_mutex);
            const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
                return entry.Key == key && entry.Stamp.starts_with(mappingStamp + '\n');
            });
            if (found == m_entries.end()) {
                return nullptr;
            }
            taken = std::move(*found);
            m_entries.erase(found);
        }
        // Outside the lock: a schema changed since its tree was made drops the tree.
        if (StampOf(mappingStamp, *taken.Tree) != taken.Stamp) {
            return nullptr;
        }
        stamp = std::move(taken.Stamp);
        return std::move(taken.Tree);
    }

    void Give(std::string key, std::string stamp, std::unique_ptr<TmvlXSDDataset> tree)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back({std::move(key), std::move(stamp), std::move(tree)});
        if (m_entries.size() > kCapacity) {
            m_entries.pop_front();
        }
    }

    // The mapping's stamp, then one line per schema the walk read.
    static std::string StampOf(const std::string& mappingStamp, const TmvlXSDDataset& tree)
    {
        std::string stamp = mappingStamp + '\n';
        for (const auto& schema : tree.XmlSchemas()) {
            stamp += schema->FileName() + '\t' + platform::FileStamp(schema->FileName()) + '\n';
        }
        return stamp;
    }

private:
    // A few cities times the threads converting at once.
    static constexpr size_t kCapacity = 16;

    struct Entry
    {
        std::string Key;
        std::string Stamp;
        std::unique_ptr<TmvlXSDDataset> Tree;
    };
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

struct FieldSize
{
    const char* Field;
    size_t Size;
    // The rule applies only in a dataset of this name (without case); null: in any.
    const char* OnlyInDataSet;
};

// Descriptions run longer than the 255 characters the schemas' plain strings get.
constexpr FieldSize kFieldSizes[] = {
    {"Discriminacao", 2000, nullptr},
    {"DescricaoRPS", 1500, nullptr},
    {"dsDiscriminacaoServico", 1500, nullptr},
    {"DiscriminacaoServico", 2000, nullptr},
    {"descservico_txt", 2000, nullptr},
    {"descricao", 2000, "servico"},
    {"Descricao", 2000, "Servicos"},
    {"OBSERVACAO", 1000, nullptr},
    {"OBSSERVICO", 1000, nullptr},
    {"descricaoNF", 1400, nullptr},
    {"InformacoesAdicionais", 2300, nullptr},
    {"descritivo", 1000, nullptr},
    {"tsObs", 500, nullptr},
    {"DiscrSrv", 4000, nullptr},
};

bool IsDataField(const ImvlXSDField& field)
{
    return field.Role() == ImvlXSDField::TRole::Data;
}

// The row of a section as written, to tell a missing entry from an empty one.
const TmvlMappingFile::Row* FindRow(const TmvlMappingFile& mapping, std::string_view section, std::string_view name)
{
    for (const TmvlMappingFile::Row& row : mapping.Rows()) {
        if (platform::EqualsIgnoreCase(row.Section, section) && platform::EqualsIgnoreCase(row.Name, name)) {
            return &row;
        }
    }
    return nullptr;
}

std::string WithCustomBeforeExtension(const std::string& path)
{
    const std::string name = platform::ExtractFileName(path);
    const size_t dot = name.rfind('.');
    const size_t cut = path.size() - name.size() + (dot == std::string::npos ? name.size() : dot);
    return path.substr(0, cut) + "Custom" + path.substr(cut);
}

} // namespace

TmvlNFSeDataSet::TmvlNFSeDataSet()
    : m_tree(std::make_unique<TmvlXSDDataset>())
{
    BindTree();
}

TmvlNFSeDataSet::~TmvlNFSeDataSet()
{
    if (!m_treeReusable) {
        return;
    }
    m_tree->OnBeforeCreateNewDataSet = nullptr;
    m_tree->OnBeforeReadRecord = nullptr;
    try {
        // A waiting tree holds no batch: a large lot's records would only take memory until the
        // next conversion.
        m_tree->EmptyDataSets();
        m_tree->SetFileContent({});
        KeptTrees::Instance().Give(std::move(m_treeKey), std::move(m_treeStamp), std::move(m_tree));
    } catch (...) {
        // Keeping the tree only saves the next conversion a walk; without it that one walks.
    }
}

void TmvlNFSeDataSet::BindTree()
{
    m_tree->OnBeforeCreateNewDataSet = [this](TMvlXSDClientDataSet& dataSet) { BeforeCreateNewDataSet(dataSet); };
    m_tree->OnBeforeReadRecord = [this](TMvlXSDClientDataSet& dataSet) { BeforeReadRecord(dataSet); };
}

std::string TmvlNFSeDataSet::ProviderFolderOf(std::string_view cityFolder)
{
    return engine::ProviderFolderOfCity(cityFolder);
}

size_t TmvlNFSeDataSet::FieldSizeFor(std::string_view dataSetName, std::string_view fieldName)
{
    for (const FieldSize& rule : kFieldSizes) {
        // "descricao" and "Descricao" are two rules: the field name compares as written.
        if (fieldName != rule.Field) {
            continue;
        }
        if (rule.OnlyInDataSet == nullptr || platform::EqualsIgnoreCase(dataSetName, rule.OnlyInDataSet)) {
            return rule.Size;
        }
    }
    return 0;
}

std::string TmvlNFSeDataSet::ResolveMappingFile(const std::string& fileName)
{
    if (platform::FileExists(fileName)) {
        return fileName;
    }
    // Both separators: configured names keep the backslashes of the installation's habits.
    std::vector<std::string> parts;
    std::string part;
    for (const char c : fileName) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    if (parts.size() < 2) {
        return fileName;
    }
    const std::string provider = ProviderFolderOf(parts[parts.size() - 2]);
    if (provider.empty()) {
        return fileName;
    }
    parts[parts.size() - 2] = provider;
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        joined += i == 0 ? parts[i] : "/" + parts[i];
    }
    if (!platform::FileExists(joined)) {
        return fileName;
    }
    const std::string custom = WithCustomBeforeExtension(joined);
    return platform::FileExists(custom) ? custom : joined;
}

void TmvlNFSeDataSet::Prepare()
{
    m_treeReusable = false;
    const std::string mappingFile = ResolveMappingFile(m_MappingFileName);
    // A mapping that cannot be read fails below, as it always did; its tree is never kept.
    const std::string mappingBytes = platform::ReadFileBytes(mappingFile);
    const std::string mappingStamp = mappingBytes.empty() ? std::string() : platform::StampOf(mappingBytes);
    // Whatever a caller set on the tree before this shapes the walk, and so is part of the key.
    std::string key = mappingFile + '\n' + m_ConfigSection + '\n' + m_tree->SchemaDirectory() + '\n' +
        (m_tree->UseFieldLength() ? '1' : '0') + (m_tree->DebugMode() ? '1' : '0');
    std::string stamp;
    std::unique_ptr<TmvlXSDDataset> kept =
        mappingStamp.empty() ? nullptr : KeptTrees::Instance().Take(key, mappingStamp, stamp);
    const bool adopted = kept != nullptr;
    if (adopted) {
        m_tree = std::move(kept);
        BindTree();
    }
    m_tree->SetConfigSection(m_ConfigSection);
    m_tree->SetMappingFileName(mappingFile);
    m_tree->SetXMLHeader({});
    if (adopted) {
        m_tree->EmptyDataSets();
    } else {
        m_tree->GenerateDataSets();
    }
    if (!mappingStamp.empty()) {
        m_treeKey = std::move(key);
        m_treeStamp = adopted ? std::move(stamp) : KeptTrees::StampOf(mappingStamp, *m_tree);
    }
}

void TmvlNFSeDataSet::LoadTx2File(const std::string& fileName)
{
    if (!platform::FileExists(fileName)) {
        throw EmvlNFSeDatasetException(platform::Format("Arquivo \"%s\" não foi encontrado.", fileName));
    }
    m_tree->LoadFromTx2File(fileName);
}

void TmvlNFSeDataSet::LoadTx2Text(std::string_view text)
{
    m_tree->LoadFromTx2Text(text);
}

std::string TmvlNFSeDataSet::GetXml()
{
    engine::XmlDocPtr doc = GetXmlDocument();
    return m_tree->XMLHeader() + engine::DocumentXml(doc.get(), false);
}

engine::XmlDocPtr TmvlNFSeDataSet::GetXmlDocument()
{
    m_treeReusable = false;
    RewriteIssuerCpf();
    engine::XmlDocPtr doc = m_tree->GetXmlDocument();
    m_treeReusable = !m_treeKey.empty();
    return doc;
}

void TmvlNFSeDataSet::BeforeCreateNewDataSet(TMvlXSDClientDataSet& dataSet)
{
    for (const auto& field : dataSet.Fields()) {
        if (const size_t size = FieldSizeFor(dataSet.Name(), field->FieldName()); size > 0) {
            field->SetSize(size);
        }
    }
    const TmvlMappingFile& mapping = m_tree->Mapping();
    if (!mapping.SectionExists("OBRIGATORIEDADE")) {
        return;
    }
    const auto apply = [&](TMvlXSDClientDataSet& each) {
        for (const auto& field : each.Fields()) {
            if (!IsDataField(*field)) {
                continue;
            }
            const TmvlMappingFile::Row* row = FindRow(mapping, "OBRIGATORIEDADE", field->FieldName());
            if (row == nullptr && !field->XPath().empty()) {
                row = FindRow(mapping, "OBRIGATORIEDADE", field->XPath().front());
            }
            if (row == nullptr) {
                field->SetGeraTagVazia(false);
            } else if (row->Value == "true" || row->Value == "1") {
                field->SetGeraTagVazia(true);
            } else if (row->Value == "false" || row->Value == "0") {
                field->SetGeraTagVazia(false);
            } else {
                throw EmvlNFSeDatasetException("Obrigatoriedade inválida para o campo " + field->FieldName());
            }
        }
    };
    for (const auto& each : m_tree->DataSets()) {
        apply(*each);
    }
    // The dataset being created may not be in the list yet.
    if (m_tree->FindDataSet(dataSet.Name()) != &dataSet) {
        apply(dataSet);
    }
}

void TmvlNFSeDataSet::BeforeReadRecord(TMvlXSDClientDataSet& dataSet)
{
    for (const auto& field : dataSet.Fields()) {
        if (!IsDataField(*field)) {
            continue;
        }
        const std::string& value = field->AsString();
        if (platform::EqualsIgnoreCase(platform::Trim(value), "NULL")) {
            dataSet.Edit();
            field->SetAsString({});
            dataSet.Post();
            field->SetGenerateFieldInXML(false);
        } else if (!value.empty()) {
            field->SetGenerateFieldInXML(true);
        } else {
            field->SetGenerateFieldInXML(field->GeraTagVazia());
        }
    }
}

void TmvlNFSeDataSet::RewriteIssuerCpf()
{
    TMvlXSDClientDataSet* lote = m_tree->FindDataSet("EnviarLoteRpsEnvio");
    TMvlXSDClientDataSet* rps = m_tree->FindDataSet("Rps");
    if (lote == nullptr || rps == nullptr ||
        engine::ProviderRule(m_tree->MappingFileName(), "CpfDoEmissorNoCnpj") != "1") {
        return;
    }
    // Some providers' schemas have no Cpf for the issuer: a CPF travels in the Cnpj element.
    const auto moveCpf = [](TMvlXSDClientDataSet& dataSet, std::string_view cpfName, std::string_view cnpjName) {
        ImvlXSDField* cpf = dataSet.FindField(cpfName);
        ImvlXSDField* cnpj = dataSet.FindField(cnpjName);
        if (cpf == nullptr || cnpj == nullptr || cpf->AsString().empty()) {
            return;
        }
        const std::string value = cpf->AsString();
        dataSet.Edit();
        cnpj->SetAsString("CPF" + value);
        cpf->SetAsString({});
        dataSet.Post();
    };
    lote->First();
    rps->First();
    for (; !lote->Eof(); lote->Next()) {
        moveCpf(*lote, "Cpf", "Cnpj");
        for (rps->First(); !rps->Eof(); rps->Next()) {
            moveCpf(*rps, "CpfPrestador", "CnpjPrestador");
        }
    }
}

TMvlXSDClientDataSet& TmvlNFSeDataSet::Principal() const
{
    TMvlXSDClientDataSet* dataSet = m_tree->FindDataSet(m_DataSetPrincipal);
    if (dataSet == nullptr) {
        throw EmvlNFSeDatasetException(platform::Format("DataSet %s não foi encontrado", m_DataSetPrincipal));
    }
    return *dataSet;
}

void TmvlNFSeDataSet::RequireOpen() const
{
    if (m_editMode == Mode::Closed) {
        throw EmvlNFSeDatasetException("O Dataset principal ainda não foi aberto, é necessário abrí-lo para inclusão "
                                       "ou edição antes de continuar.");
    }
}

void TmvlNFSeDataSet::OpenForEditing()
{
    if (m_editMode != Mode::Closed) {
        throw EmvlNFSeDatasetException("Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
    }
    TMvlXSDClientDataSet& principal = Principal();
    principal.First();
    principal.Edit();
    m_editMode = Mode::Editing;
}

void TmvlNFSeDataSet::OpenForInserting()
{
    if (m_editMode != Mode::Closed) {
        throw EmvlNFSeDatasetException("Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
    }
    Principal().InsertRecord();
    m_editMode = Mode::Inserting;
}

void TmvlNFSeDataSet::EditDataSet(std::string_view name)
{
    if (m_editMode == Mode::Closed) {
        throw EmvlNFSeDatasetException(
            "Edição não permitida. Abra o dataset principal para edição antes de continuar.");
    }
    Handler(name).Edit();
}

ImvlXSDField& TmvlNFSeDataSet::FieldByName(std::string_view name)
{
    for (const auto& dataSet : m_tree->DataSets()) {
        const auto& fields = dataSet->Fields();
        // Position 0 is Handle: only the fields after it are searched.
        for (size_t i = 1; i < fields.size(); ++i) {
            if (!platform::EqualsIgnoreCase(fields[i]->FieldName(), name)) {
                continue;
            }
            if (m_editMode == Mode::Editing) {
                dataSet->Edit();
            } else if (m_editMode == Mode::Inserting &&
                       dataSet->Table().CurrentState() == engine::MemoryTable::State::Browse) {
                dataSet->InsertRecord();
            }
            return *fields[i];
        }
    }
    throw EmvlNFSeDatasetException(platform::Format("Campo \"%s\" não encontrado", name));
}

void TmvlNFSeDataSet::First()
{
    Principal().First();
}

void TmvlNFSeDataSet::Next()
{
    Principal().Next();
}

bool TmvlNFSeDataSet::Eof() const
{
    return Principal().Eof();
}

void TmvlNFSeDataSet::PostDataSet(std::string_view name)
{
    RequireOpen();
    Handler(name).Post();
}

void TmvlNFSeDataSet::PostPrincipal()
{
    RequireOpen();
    Principal().Post();
    m_editMode = Mode::Closed;
}

TmvlXsdClientDatasetHandler TmvlNFSeDataSet::Handler(std::string_view name) const
{
    return m_tree->GetDataSetHandler(name);
}
