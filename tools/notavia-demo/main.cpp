// notavia-demo: fills a new database with a demonstration office, so that a newcomer can issue,
// view and cancel an NFS-e against the local city service without typing any data first.
//
//   notavia-demo BANCO SENHA CNPJ
//   notavia-demo correio BANCO PORTA
//   notavia-demo rota BANCO S|N
//
// BANCO is a database just made by `notavia-db create` and `notavia-db grant BANCO ADMIN`;
// SENHA becomes ADMIN's password; CNPJ is the provider's, the one its certificate carries. The
// office holds the provider (a customer with its NFS-e settings and a logo) and three RPS of the
// current month waiting to be sent. A database that already holds customers or RPS is refused:
// the tool never writes over an office someone uses.
//
// `correio` points the office's provider at a mail server on the loopback port PORTA, with the
// setting that mails each issued note to its taker turned on, as an office that wants it would.
// `rota` binds the provider to the national service (S) or back to its city's own (N), as the
// issuer configuration's check box does.
//
// Exit codes: 0 done, 2 wrong usage, 3 the database is not new, 4 the database failed.

#include "framework/data/CmDatabase.h"
#include "framework/data/CmLogin.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/data/SqlStatement.h"
#include "platform/Clock.h"
#include "platform/Format.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNotNew = 3;
constexpr int kExitDatabase = 4;
constexpr int kAdministradorID = 1;
constexpr int kLinhaLogo = 1000;

using Columns = std::map<std::string, std::string>;

void Insert(TCmDatabase& database, TCmTransaction& transaction, const std::string& table, const Columns& columns)
{
    std::string names;
    std::string places;
    for (const auto& [name, value] : columns) {
        names += (names.empty() ? "" : ", ") + name;
        places += (places.empty() ? ":" : ", :") + name;
    }
    framework::SqlStatement insert(&database, &transaction);
    insert.SetSQL("insert into " + table + " (" + names + ") values (" + places + ")");
    for (const auto& [name, value] : columns) {
        insert.SetParam(name, framework::SqlValue::Text(value));
    }
    insert.ExecQuery();
}

int64_t NextId(TCmDatabase& database, TCmTransaction& transaction, const std::string& generator)
{
    framework::SqlStatement next(&database, &transaction);
    next.SetSQL("select gen_id(" + generator + ", 1) as ID from RDB$DATABASE");
    next.ExecQuery();
    const int64_t id = next.FieldByName("ID").AsInteger();
    next.Close();
    return id;
}

int64_t Count(TCmDatabase& database, TCmTransaction& transaction, const std::string& table)
{
    framework::SqlStatement count(&database, &transaction);
    count.SetSQL("select count(*) as TOTAL from " + table);
    count.ExecQuery();
    const int64_t total = count.FieldByName("TOTAL").AsInteger();
    count.Close();
    return total;
}

// A small logo drawn here, so the demonstration prints a picture without shipping one: a
// 24-bit BMP, a blue disc with a white band across a light frame.
std::string Logo()
{
    constexpr int width = 96;
    constexpr int height = 64;
    constexpr int rowBytes = (width * 3 + 3) / 4 * 4;
    constexpr int pixelBytes = rowBytes * height;
    std::string bmp;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            bmp.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    bmp += "BM";
    put(54 + pixelBytes, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(pixelBytes, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x - width / 2.0;
            const double dy = y - height / 2.0;
            const bool disc = std::hypot(dx, dy) < height / 2.0 - 4;
            const bool band = std::abs(dy + dx / 3.0) < 5;
            uint32_t bgr = 0xF4EEE8; // the frame
            if (disc) {
                bgr = band ? 0xFFFFFF : 0x9A5A1E;
            }
            put(bgr, 3);
        }
        put(0, rowBytes - width * 3);
    }
    return bmp;
}

Columns Prestador(int64_t id, const std::string& cnpj)
{
    return {
        {"ID", std::to_string(id)},
        {"CODIGO", platform::Format("%08d", id)},
        {"NOME", "Escritório Modelo Serviços Ltda"},
        {"FANTASIA", "Escritório Modelo"},
        {"CNPJ_CPF", cnpj},
        {"TIPOPESSOA", "2"},
        {"CCM", "98765"},
        {"ENDERECO", "Rua Governador Pedro de Toledo"},
        {"NUMERO", "1200"},
        {"COMPLEMENTO", "sala 4"},
        {"BAIRRO", "Centro"},
        {"CIDADE", "Piracicaba"},
        {"UF", "SP"},
        {"CEP", "13400-060"},
        {"TEL_DDD", "19"},
        {"TEL", "3422-1000"},
        {"EMAIL", "contato@escritoriomodelo.com.br"},
        {"NOTAVIA_CNAE", "6201-5/01"},
        {"NOTAVIA_REG_ESP", "00"},
        {"NOTAVIA_OPTANTE_SIMPLES", "N"},
        {"NOTAVIA_PARAMETROS", ""},
    };
}

struct Tomador
{
    const char* Documento;
    const char* Nome;
    const char* Servico;
    const char* Valor;
};

Columns Rps(int64_t id, const std::string& cnpj, int numero, const Tomador& tomador, const std::string& data)
{
    const std::string n = std::to_string(numero);
    return {
        {"ID", std::to_string(id)},
        {"LOT_NUMEROLOTE", n},
        {"LOT_CPFCNPJREMETENTE", cnpj},
        {"LOT_INSCRICAOMUNICIPALREMETENTE", "98765"},
        {"LOT_RAZAOSOCIALREMETENTE", "Escritório Modelo Serviços Ltda"},
        {"LOT_CODIGOCIDADEREMETENTE", "3538709"},
        {"RPS_NUMERORPS", n},
        {"RPS_DATAEMISSAO", data},
        {"RPS_CODIGOITEMLISTASERVICO", "1.07"},
        {"RPS_CODIGOSUBITEMLISTASERVICO", ""},
        {"RPS_CODIGOTRIBUTACAOMUNICIPIO", "010701"},
        {"RPS_DISCRIMINACAOSERVICO", tomador.Servico},
        {"RPS_VALORSERVICOS", tomador.Valor},
        {"RPS_ALIQUOTAISS", "2"},
        {"PRE_RAZAOSOCIALPRESTADOR", "Escritório Modelo Serviços Ltda"},
        {"PRE_CPFCNPJPRESTADOR", cnpj},
        {"PRE_INSCRICAOMUNICIPALPRESTADOR", "98765"},
        {"PRE_OPTANTESIMPLES", "N"},
        {"PRE_CODIGOCNAE", "6201-5/01"},
        {"PRE_CODIGOCIDADE", "3538709"},
        {"PRE_CIDADE", "Piracicaba"},
        {"PRE_UFPRESTADOR", "SP"},
        {"PRE_REGIMEESPECIALTRIBUTACAO", "00"},
        {"PRE_DDDPRESTADOR", "(19)"},
        {"PRE_TELEFONEPRESTADOR", "3422-1000"},
        {"TOM_CPFCNPJTOMADOR", tomador.Documento},
        {"TOM_RAZAOSOCIALTOMADOR", tomador.Nome},
        {"TOM_ENDERECOTOMADOR", "Avenida Independência"},
        {"TOM_NUMEROTOMADOR", std::to_string(100 * numero)},
        {"TOM_BAIRROTOMADOR", "Alemães"},
        {"TOM_CODIGOCIDADETOMADOR", "3538709"},
        {"TOM_DESCRICAOCIDADETOMADOR", "Piracicaba"},
        {"TOM_UFTOMADOR", "SP"},
        {"TOM_CEPTOMADOR", "13416-230"},
        {"TOM_EMAILTOMADOR", "financeiro@example.com.br"},
        {"TOM_TIPODOCUMENTOTOMADOR", "2"},
    };
}

void Fill(TCmDatabase& database, TCmTransaction& transaction, const std::string& senha, const std::string& cnpj)
{
    framework::StorePassword(database, transaction, kAdministradorID, senha);
    // Ids from the generators, as the program's own inserts take them.
    Insert(database, transaction, "CLIENTE", Prestador(NextId(database, transaction, "GEN_CLIENTE_ID"), cnpj));
    {
        framework::SqlStatement logo(&database, &transaction);
        logo.SetSQL("insert into DADOS_EMPRESA (ID, BINARIO, BINARIO_EXT) values (:ID, :BINARIO, :BINARIO_EXT)");
        logo.SetParam("ID", framework::SqlValue::Integer(kLinhaLogo));
        logo.SetParam("BINARIO", framework::SqlValue::Binary(Logo()));
        logo.SetParam("BINARIO_EXT", framework::SqlValue::Text(".bmp"));
        logo.ExecQuery();
    }
    const platform::DateTime hoje = platform::Clock::Today();
    const std::string data = platform::IsoDate(hoje);
    const std::vector<Tomador> tomadores {
        {"44.555.666/0001-77", "Padaria Pão e Cia Ltda", "Suporte técnico ao sistema de caixa", "1200.00"},
        {"33.444.555/0001-81", "Oficina Mecânica Engrenagem Ltda", "Manutenção da rede interna", "850.50"},
        {"22.333.444/0001-90", "Clínica Sorriso Odontologia S/S", "Instalação e configuração de servidor", "2300.00"},
    };
    for (size_t i = 0; i < tomadores.size(); ++i) {
        Insert(
            database, transaction, "NFSE_RPS",
            Rps(NextId(database, transaction, "GEN_NFSE_RPS_ID"), cnpj, static_cast<int>(i) + 1, tomadores[i], data));
    }
}

int Run(const std::string& path, const std::string& senha, const std::string& cnpj)
{
    try {
        TCmDatabase database("notavia-demo");
        database.SetDatabaseName(path);
        database.SetParams(framework::AdministratorConnectParams());
        database.Open();
        TCmTransaction transaction("demo");
        transaction.SetDefaultDatabase(&database);
        transaction.StartTransaction();
        if (Count(database, transaction, "CLIENTE") > 0 || Count(database, transaction, "NFSE_RPS") > 0) {
            transaction.Rollback();
            std::cerr << "O banco " << path << " já tem clientes ou RPS; nada foi alterado.\n";
            return kExitNotNew;
        }
        Fill(database, transaction, senha, cnpj);
        transaction.Commit();
        database.Close();
    } catch (const std::exception& error) {
        std::cerr << "Não foi possível preparar o escritório de demonstração em " << path << ".\n"
                  << error.what() << "\n";
        return kExitDatabase;
    }
    std::cout << "Escritório de demonstração gravado em " << path << ".\n";
    return 0;
}

// Runs one update of the office's provider; `what` names the setting in the error.
int UpdateProvider(const std::string& path, const std::string& what, const std::string& sql,
                   const std::map<std::string, framework::SqlValue>& params)
{
    try {
        TCmDatabase database("notavia-demo");
        database.SetDatabaseName(path);
        database.SetParams(framework::AdministratorConnectParams());
        database.Open();
        TCmTransaction transaction(what);
        transaction.SetDefaultDatabase(&database);
        transaction.StartTransaction();
        framework::SqlStatement update(&database, &transaction);
        update.SetSQL(sql);
        for (const auto& [name, value] : params) {
            update.SetParam(name, value);
        }
        update.ExecQuery();
        transaction.Commit();
        database.Close();
    } catch (const std::exception& error) {
        std::cerr << "Não foi possível configurar o " << what << " em " << path << ".\n" << error.what() << "\n";
        return kExitDatabase;
    }
    return 0;
}

int PointMailAt(const std::string& path, int port)
{
    return UpdateProvider(path, "correio",
                          "update CLIENTE set NOTAVIA_EMAIL_ENVIAR = 'S', NOTAVIA_SMTP_SERVIDOR = '127.0.0.1', "
                          "NOTAVIA_SMTP_PORTA = :PORTA, NOTAVIA_SMTP_REMETENTE = :REMETENTE",
                          {{"PORTA", framework::SqlValue::Integer(port)},
                           {"REMETENTE", framework::SqlValue::Text("notas@escritoriomodelo.com.br")}});
}

// A loopback port, 1 to 65535; 0 for anything else.
int PortOf(const std::string& text)
{
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || port > 65535) {
            return 0;
        }
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "correio") {
        const int port = PortOf(argv[3]);
        if (port == 0) {
            std::cerr << "Porta inválida: " << argv[3] << "\n";
            return kExitUsage;
        }
        return PointMailAt(argv[2], port);
    }
    if (argc == 4 && std::string(argv[1]) == "rota") {
        const std::string route = argv[3];
        if (route != "S" && route != "N") {
            std::cerr << "Rota inválida: " << route << " (S para o serviço nacional, N para o da cidade)\n";
            return kExitUsage;
        }
        return UpdateProvider(argv[2], "rota", "update CLIENTE set NOTAVIA_ROTA_NACIONAL = :ROTA",
                              {{"ROTA", framework::SqlValue::Text(route)}});
    }
    if (argc != 4) {
        std::cerr << "Uso: notavia-demo BANCO SENHA CNPJ\n       notavia-demo correio BANCO PORTA\n"
                     "       notavia-demo rota BANCO S|N\n";
        return kExitUsage;
    }
    return Run(argv[1], argv[2], argv[3]);
}
