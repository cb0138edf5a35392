/*
 * Implements the test fixture, which sets up three things: a program folder with the engine's ini
 * lists and a fake NotaviaNFSe.so, a copy of the schema database with a provider row, and a data
 * module logged in as user 1. The fake library calls back into the test program through the
 * exported NotaviaFakeLibraryHandler. That handler forwards to the fixture that SetUp last
 * registered in s_current. HandleCall records the call and returns the test's Answer.
 * InsertProvider and InsertRps write rows through one helper that builds a parameterized insert.
 * SetUp must run before any library call, and TearDown ends the registration.
 */
#include "tests/app/LibraryFixture.h"

#include "tests/support/SilentDataModuleUi.h"
#include "tests/support/TestSupport.h"

#include <dlfcn.h>

#include <filesystem>

namespace {

// Holds one fixture at a time: SetUp sets it and TearDown clears it.
LibraryFixture* s_current = nullptr;

} // namespace

// The fake library finds this through the loader: the test program exports it.
extern "C" __attribute__((visibility("default"))) transmission::bool8
NotaviaFakeLibraryHandler(const FakeLibraryCall* call)
{
    // A call that arrives with no fixture registered gets 0, the same as a false answer.
    if (s_current == nullptr) {
        return 0;
    }
    return s_current->HandleCall(*call) ? 1 : 0;
}

class LibraryFixture::SilentUi : public tests::SilentDataModuleUi
{ };

LibraryFixture::LibraryFixture() = default;
LibraryFixture::~LibraryFixture() = default;

bool LibraryFixture::HandleCall(const FakeLibraryCall& call)
{
    // Each field is copied, so the record outlives the call. A null NumeroNFSe becomes an empty
    // string, and each integer flag becomes true when it is nonzero.
    RecordedCall recorded;
    recorded.Export = call.Export;
    recorded.IdRps = call.IdRps;
    recorded.IdUsuario = call.IdUsuario;
    recorded.QtdeLotes = call.QtdeLotes;
    recorded.NovoEnvio = call.NovoEnvio != 0;
    recorded.Sincrono = call.Sincrono != 0;
    recorded.Interativo = call.Interativo != 0;
    recorded.NumeroNFSe = call.NumeroNFSe ? call.NumeroNFSe : "";
    recorded.CodigoMunicipio = call.CodigoMunicipio;
    recorded.Cancelamento = call.Cancelamento != 0;
    Calls.push_back(recorded);
    // Without an Answer, the call is still recorded but is answered false.
    return Answer ? Answer(recorded) : false;
}

void LibraryFixture::SetUp()
{
    // The fixture is registered first, so a library call during any later step reaches it.
    s_current = this;
    Folder = tests::TempDir() + "programa/";
    std::filesystem::create_directories(Folder);
    // By default copy_file fails when the target exists, so each of these files must be absent
    // from Folder beforehand.
    for (const char* file : {"nfseLocais.ini", "nfseServidoresHom.ini", "nfseLayouts.ini"}) {
        std::filesystem::copy_file(tests::SourceDir() + "data/" + file, Folder + file);
    }
    InstallLibrary("fake");
    DatabasePath = tests::CopySchemaDatabase();
    Db = std::make_unique<tests::DatabaseSession>(DatabasePath);
    m_ui = std::make_unique<SilentUi>();
    // The module works in Folder, so the files a send writes land under it.
    Module = std::make_unique<TClsDBDataModule>(m_ui.get(), Folder);
    ASSERT_TRUE(Module->ConnectDatabase(DatabasePath));
    // Logged in as user 1, so the recorded calls carry IdUsuario 1.
    Module->CmSQLGlobals().SetUsuarioID(1);
    Module->CmSQLGlobals().SetModuloID(13);
    InsertProvider();
}

void LibraryFixture::TearDown()
{
    // The module is released before the database session, and the handler is cleared last.
    Module.reset();
    Db.reset();
    s_current = nullptr;
}

void LibraryFixture::InstallLibrary(const std::string& kind)
{
    // Any previous library is removed first, because copy_file would fail on an existing file. An
    // empty kind leaves the folder without a library.
    const std::string target = Folder + "NotaviaNFSe.so";
    std::filesystem::remove(target);
    if (!kind.empty()) {
        std::filesystem::copy_file(std::string(NOTAVIA_TEST_LIBRARIES) + "/" + kind + "/NotaviaNFSe.so", target);
    }
}

namespace {

// Builds "insert into T (A, B) values (?, ?)" with one placeholder per column, in the map's key
// order. The text "<null>" is bound as SQL NULL; every other value is bound as text. Each row is
// committed at once.
void InsertRow(tests::DatabaseSession& db, const std::string& table, std::map<std::string, std::string> columns)
{
    std::string names;
    std::string places;
    std::vector<framework::SqlValue> values;
    for (const auto& [name, value] : columns) {
        // places tests names before names grows, so the first column gets "?" and each later
        // column gets ", ?".
        places += names.empty() ? "?" : ", ?";
        names += (names.empty() ? "" : ", ") + name;
        values.push_back(value == "<null>" ? framework::SqlValue() : framework::SqlValue::Text(value));
    }
    db.Exec("insert into " + table + " (" + names + ") values (" + places + ")", values);
    db.Commit();
}

} // namespace

void LibraryFixture::InsertProvider(const std::map<std::string, std::string>& columns)
{
    // Overrides are merged by key over these defaults, and an empty value for a column is written
    // as an empty string, not NULL.
    std::map<std::string, std::string> row {
        {"ID", "500"},
        {"CODIGO", "00000500"},
        {"NOME", "Oficina Técnica Ltda"},
        {"CNPJ_CPF", kCnpj},
        {"CCM", "0123456"},
        {"ENDERECO", "Rua da Bahia"},
        {"NUMERO", "1200"},
        {"COMPLEMENTO", "sala 3"},
        {"BAIRRO", "Centro"},
        {"CIDADE", "Belo Horizonte"},
        {"UF", "MG"},
        {"CEP", "30160-011"},
        {"TEL_DDD", "31"},
        {"TEL", "3222-1000"},
        {"NOTAVIA_CNAE", "6201-5/01"},
        {"NOTAVIA_REG_ESP", "06"},
        {"NOTAVIA_OPTANTE_SIMPLES", "S"},
        {"NOTAVIA_PARAMETROS", ""},
    };
    for (const auto& [name, value] : columns) {
        row[name] = value;
    }
    // Deleting row 500 first means repeated calls in one test replace the provider rather than
    // duplicate it.
    Db->Exec("delete from CLIENTE where ID = 500");
    InsertRow(*Db, "CLIENTE", row);
}

int LibraryFixture::InsertRps(const std::map<std::string, std::string>& columns)
{
    // The counter is static, so it is shared by every test in the process. Ids start at 101 and
    // never repeat.
    static int nextId = 100;
    std::map<std::string, std::string> row {
        {"ID", std::to_string(++nextId)},
        {"LOT_NUMEROLOTE", "0012"},
        {"LOT_CPFCNPJREMETENTE", kCnpj},
        {"LOT_INSCRICAOMUNICIPALREMETENTE", "012.345-6"},
        {"LOT_RAZAOSOCIALREMETENTE", "Oficina Técnica Ltda"},
        {"LOT_CODIGOCIDADEREMETENTE", "3106200"},
        {"RPS_NUMERORPS", "345"},
        {"RPS_DATAEMISSAO", "2026-12-10"},
        {"RPS_CODIGOITEMLISTASERVICO", "1.07"},
        {"RPS_CODIGOSUBITEMLISTASERVICO", ""},
        {"RPS_CODIGOTRIBUTACAOMUNICIPIO", "010701188"},
        {"RPS_DISCRIMINACAOSERVICO", "Suporte técnico"},
        {"RPS_VALORSERVICOS", "1000"},
        {"RPS_VALORPIS", "6.5"},
        {"RPS_VALORCOFINS", "30"},
        {"RPS_VALORIR", "15"},
        {"RPS_VALORCSLL", "10"},
        {"RPS_ALIQUOTAISS", "2.5"},
        {"PRE_RAZAOSOCIALPRESTADOR", "Oficina Técnica Ltda"},
        {"PRE_CPFCNPJPRESTADOR", kCnpj},
        {"PRE_INSCRICAOMUNICIPALPRESTADOR", "0123456"},
        {"PRE_OPTANTESIMPLES", "S"},
        {"PRE_CODIGOCNAE", "6201-5/01"},
        {"PRE_CODIGOCIDADE", "3106200"},
        {"PRE_CIDADE", "Belo Horizonte"},
        {"PRE_UFPRESTADOR", "MG"},
        {"PRE_REGIMEESPECIALTRIBUTACAO", "06"},
        {"PRE_DDDPRESTADOR", "(31)"},
        {"PRE_TELEFONEPRESTADOR", "3222-1000"},
        {"TOM_CPFCNPJTOMADOR", "44.555.666/0001-77"},
        {"TOM_RAZAOSOCIALTOMADOR", "Padaria Pão & Cia"},
        {"TOM_INSCRICAOMUNICIPALTOMADOR", "9.876.543"},
        {"TOM_INSCRICAOESTADUALTOMADOR", "062.307.904/0081"},
        {"TOM_ENDERECOTOMADOR", "Av. Afonso Pena"},
        {"TOM_NUMEROTOMADOR", "500"},
        {"TOM_COMPLEMENTOTOMADOR", ""},
        {"TOM_BAIRROTOMADOR", "Funcionários"},
        {"TOM_CODIGOCIDADETOMADOR", "3106200"},
        {"TOM_DESCRICAOCIDADETOMADOR", "Belo Horizonte"},
        {"TOM_UFTOMADOR", "MG"},
        {"TOM_CEPTOMADOR", "30130-001"},
        {"TOM_EMAILTOMADOR", "compras@padaria.com.br"},
        {"TOM_TIPODOCUMENTOTOMADOR", "2"},
    };
    for (const auto& [name, value] : columns) {
        row[name] = value;
    }
    InsertRow(*Db, "NFSE_RPS", row);
    // Returns the ID after overrides, so an ID the caller supplied is the one that comes back.
    return std::stoi(row["ID"]);
}

bool LibraryLoaded(const std::string& folder)
{
    // RTLD_NOLOAD only finds a library that is already loaded; it never loads one. The handle it
    // returns holds a reference, so dlclose drops that reference again.
    void* handle = dlopen((folder + "NotaviaNFSe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}
