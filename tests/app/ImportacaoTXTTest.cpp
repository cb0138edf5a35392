/*
 * Tests reading an integrator's RPS text file, and TdmImportacaoTXT::ImportarArquivo, which turns
 * one file into a row, a batch and a library send and writes an answer file beside it with the
 * same name and a .RET extension. ArquivoImportacao parses key=value lines with case-blind keys,
 * refuses files that are ambiguous or hold control characters or sections, and reads only regular
 * files up to a size limit. The ImportacaoTXT fixture writes RPS_345.txt in Windows-1252 with CR
 * LF from a table of default keys, can make the library issue through IssueOnSend, and reads the
 * answer back. Most tests wipe NFSE_RPS and the recorded calls per case. Further tests cover
 * repeated lots and RPS numbers, amounts, cancel requests, substitutes, answers that cannot be
 * written, and IBS/CBS keys checked against tables copied into the program folder.
 */
#include "app/dtmImportacaoTXT.h"
#include "framework/forms/MessageBox.h"
#include "platform/Cp1252.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"
#include "tests/app/LibraryFixture.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

class ImportacaoTXT : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The answer's path is derived from this name: RPS_345.RET in the same folder.
        Input = tests::TempDir() + "entrada/RPS_345.txt";
        std::filesystem::create_directories(tests::TempDir() + "entrada");
    }

    // An RPS file as an integrator writes it (Windows-1252, CR LF); `changes` replace or add keys.
    void WriteInput(const std::vector<std::pair<std::string, std::string>>& changes = {})
    {
        // The file's bytes are Windows-1252, so each accented letter reaches the importer as a
        // single byte.
        tests::WriteFile(Input, platform::Utf8ToCp1252(InputText(changes)));
    }

    // The file's text (UTF-8): `changes` replace or add keys, `removed` keys are left out.
    static std::string InputText(const std::vector<std::pair<std::string, std::string>>& changes = {},
                                 const std::vector<std::string>& removed = {})
    {
        std::vector<std::pair<std::string, std::string>> items {
            {"CpfCnpjPrestador", "11.222.333/0001-81"},
            {"NumeroLote", "12"},
            {"NumeroRps", "345"},
            {"CodigoItemListaServico", "1.07"},
            {"CodigoTributacaoMunicipio", "010701188"},
            {"DiscriminacaoServico", "Suporte técnico"},
            {"ValorServicos", "1000.00"},
            {"ValorPis", "6,50"},
            {"AliquotaISS", "2.5"},
            {"CpfCnpjTomador", "44.555.666/0001-77"},
            {"RazaoSocialTomador", "Padaria Pão & Cia"},
            {"InscricaoMunicipalTomador", "9.876.543"},
            {"InscricaoEstadualTomador", "062.307.904/0081"},
            {"EnderecoTomador", "Av. Afonso Pena"},
            {"NumeroTomador", "500"},
            {"BairroTomador", "Funcionários"},
            {"CodigoCidadeTomador", ""},
            {"CidadeTomador", "Belo Horizonte"},
            {"UfTomador", "MG"},
            {"CepTomador", "30130-001"},
            {"EmailTomador", "compras@padaria.com.br"},
            {"TipoDocumentoTomador", "2"},
        };
        for (const auto& [key, value] : changes) {
            bool replaced = false;
            // Keys are compared with their case, so "valorservicos" does not replace ValorServicos
            // but is appended, giving a repeated key in another case.
            for (auto& item : items) {
                if (item.first == key) {
                    item.second = value;
                    replaced = true;
                }
            }
            if (!replaced) {
                items.emplace_back(key, value);
            }
        }
        std::string text;
        for (const auto& [key, value] : items) {
            if (std::find(removed.begin(), removed.end(), key) == removed.end()) {
                // A removed key leaves no line, so every later key moves up one line.
                text += key + "=" + value + "\r\n";
            }
        }
        return text;
    }

    void Import()
    {
        TdmImportacaoTXT importacao(*Module);
        // Each call uses a fresh TdmImportacaoTXT; the stream text says a true result means the
        // answer was written.
        EXPECT_TRUE(importacao.ImportarArquivo(Input)) << "the answer was written";
    }

    std::string Answer(const std::string& suffix = "") const
    {
        // A suffix reads an older answer kept as .RET2, .RET3 and so on.
        return platform::Cp1252ToUtf8(tests::ReadFile(tests::TempDir() + "entrada/RPS_345.RET" + suffix));
    }

    // The library issues the note of every batch it is given.
    void IssueOnSend()
    {
        // Acts as a city that issues: on ProcessarLote the row gets note number 2026000123 and
        // code K9 and the call succeeds; any other export returns false.
        LibraryFixture::Answer = [this](const RecordedCall& call) {
            if (call.Export == "ProcessarLote") {
                Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = '2026000123', RET_NFSE_CODIGO_VERI = 'K9' where ID = ?",
                         {framework::SqlValue::Integer(call.IdRps)});
                Db->Commit();
                return true;
            }
            return false;
        };
    }

    // Writes a history line as the library would; the importer takes the reasons in its answers
    // from these lines.
    void LibraryLog(int id, const std::string& text)
    {
        Db->Exec("insert into USUARIO_LOG (USUARIOID, MODULOID, TABLEID, FORMNAME, TELA, LOG) values "
                 "(1, 13, ?, 'frmGerenciadorRPS', 'Gerenciamento RPS', ?)",
                 {framework::SqlValue::Integer(id), framework::SqlValue::Text(text)});
        Db->Commit();
    }

    std::vector<std::string> UserLog()
    {
        std::vector<std::string> texts;
        for (const auto& row : Db->Rows("select TABLEID, LOG from USUARIO_LOG where FORMNAME = 'frmGerenciadorRPS' "
                                        "order by ID")) {
            // Each entry reads "id: text", so expected lines can name the row they belong to.
            texts.push_back(row[0] + ": " + row[1]);
        }
        return texts;
    }

    std::vector<std::string> RpsIds()
    {
        std::vector<std::string> ids;
        for (const auto& row : Db->Rows("select ID from NFSE_RPS order by ID")) {
            ids.push_back(row[0]);
        }
        return ids;
    }

    static std::string Ret(const std::string& numero, const std::string& codigo, const std::string& erro)
    {
        // Resultado is 1 only when both number and code are present. For example, the answer for
        // an already issued note still carries 1, with the old number and an error text, while
        // Ret("", "", reason) gives 2.
        const bool issued = !numero.empty() && !codigo.empty();
        return "NumeroRps=345\r\nNumeroNFSe=" + numero + "\r\nCodigoVerificacao=" + codigo +
            "\r\nResultado=" + (issued ? "1" : "2") + "\r\nErro=" + erro + "\r\n";
    }

    std::string Input;
};

TEST(ArquivoImportacao, ReadsTheFirstSectionAsIniRulesSay)
{
    const auto arquivo = app::ArquivoImportacao::DeTexto("; comentário\r\n"
                                                         "NumeroRps=12\r\n"
                                                         "\r\n"
                                                         "numerorps=12\n"
                                                         " \tRazao = P\xE3o =Cia \r"
                                                         "semigual\r\n"
                                                         "semigual\r\n"
                                                         "Cidade=S\xE3o Paulo\r\n"
                                                         "[Outra]\r\n"
                                                         "; só comentários depois da seção\r\n");
    EXPECT_EQ("", arquivo.Recusa());
    EXPECT_EQ("12", arquivo.Valor("NUMERORPS")) << "key without case, repeated with the same value";
    EXPECT_EQ(2, arquivo.Linha("numeroRps"));
    EXPECT_EQ(" Pão =Cia \rsemigual", arquivo.Valor("Razao")) << "blanks around the key go, the value stays, a lone "
                                                                 "CR is text";
    EXPECT_EQ("São Paulo", arquivo.Valor("Cidade")) << "8-bit text";
    EXPECT_FALSE(arquivo.Contem("semigual"));
    EXPECT_EQ("", arquivo.Valor("Ausente"));
    EXPECT_EQ(0, arquivo.Linha("Ausente"));
    EXPECT_EQ("São", app::ArquivoImportacao::DeTexto("Cidade=São").Valor("Cidade")) << "UTF-8 is recognised";
    EXPECT_EQ("1", app::ArquivoImportacao::DeTexto("A=1\nB=2\n").Valor("A")) << "LF alone ends a line";
    // Only the file name's extension is replaced: a dot in a folder name is left alone, and a name
    // without an extension gets .RET appended.
    EXPECT_EQ("/a/RPS_1.RET", app::NomeArquivoRetorno("/a/RPS_1.txt"));
    EXPECT_EQ("/a.b/RPS.RET", app::NomeArquivoRetorno("/a.b/RPS"));
}

// A file that says two things, or whose reading would drop a part, is refused naming the lines.
TEST(ArquivoImportacao, AnAmbiguousOrHiddenKeyRefusesTheFile)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* Name;
        std::string Text;
        std::vector<std::string> Pieces; // of the reason
    };
    const Case cases[] = {
        {"a key twice with two values",
         "ValorServicos=1000.00\r\nNumeroRps=1\r\nvalorservicos=0.01\r\n",
         {"valorservicos", "linha 1", "linha 3", "valores diferentes"}},
        {"a lone CR cannot hide the second one",
         "ValorServicos=1000.00\r\nDiscriminacaoServico=Suporte\rx\nValorServicos = 0.01\r\n",
         {"ValorServicos", "linha 1", "linha 3"}},
        {"NUL inside a key", "NumeroRps=1\r\nValor\0Servicos=10\r\n"s, {"linha 2", "caractere de controle"}},
        {"a tab inside a key", "Valor\tServicos=10\r\n", {"linha 1", "caractere de controle"}},
        {"NUL inside a value",
         "NumeroRps=1\r\nDiscriminacaoServico=a\0b\r\n"s,
         {"DiscriminacaoServico", "linha 2", "caractere de controle"}},
        {"keys after a stray section line",
         "NumeroRps=1\r\n[X]\r\nValorServicos=10\r\n",
         {"linha 2", "[X]", "linha 3"}},
        {"a section line first", "[RPS]\r\nNumeroRps=1\r\n", {"linha 1", "[RPS]", "linha 2"}},
        {"a value without key", "NumeroRps=1\r\n = 10\r\n", {"linha 2", "sem chave"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto arquivo = app::ArquivoImportacao::DeTexto(c.Text);
        ASSERT_FALSE(arquivo.Recusa().empty());
        for (const std::string& piece : c.Pieces) {
            EXPECT_THAT(arquivo.Recusa(), ::testing::HasSubstr(piece));
        }
    }
}

// Only a regular file no larger than the limit is read; the reason names what the path is.
TEST(ArquivoImportacao, OnlyARegularFileOfSaneSizeIsRead)
{
    const std::string folder = tests::TempDir() + "arquivos/";
    std::filesystem::create_directories(folder);
    // Many keys, up to the limit: read whole, each found.
    std::string many;
    int keys = 0;
    while (true) {
        const std::string line = "Chave" + std::to_string(keys) + "=valor " + std::to_string(keys) + "\r\n";
        if (many.size() + line.size() > app::ArquivoImportacao::kTamanhoMaximo) {
            break;
        }
        many += line;
        ++keys;
    }
    tests::WriteFile(folder + "grande.txt", many);
    const auto grande = app::ArquivoImportacao::Ler(folder + "grande.txt");
    EXPECT_EQ("", grande.Recusa());
    EXPECT_EQ("valor 0", grande.Valor("chave0"));
    EXPECT_EQ("valor " + std::to_string(keys - 1), grande.Valor("Chave" + std::to_string(keys - 1)));
    // The last key, Chave{keys-1}, is on line keys.
    EXPECT_EQ(keys, grande.Linha("Chave" + std::to_string(keys - 1)));

    // A FIFO and a link to /dev/zero are refused by file type, before any read that could block or
    // never end.
    ASSERT_EQ(0, mkfifo((folder + "fifo.txt").c_str(), 0600));
    std::filesystem::create_symlink("/dev/zero", folder + "zero.txt");
    // 4 MiB is 4194304 bytes; the limit file is one byte over 1 MiB, 1048577 bytes, and each
    // reason quotes that size.
    tests::WriteFile(folder + "binario.txt", std::string(4 * 1024 * 1024, '\xA5'));
    tests::WriteFile(folder + "limite.txt", std::string(app::ArquivoImportacao::kTamanhoMaximo + 1, 'A'));
    struct Case
    {
        const char* Name;
        std::string Path;
        const char* Piece;
    };
    const Case cases[] = {
        {"missing", folder + "ausente.txt", "não existe"},
        {"a folder", folder, "é uma pasta"},
        {"a FIFO, never waited on", folder + "fifo.txt", "não é um arquivo comum"},
        {"a link to a device", folder + "zero.txt", "não é um arquivo comum"},
        {"4 MB of binary", folder + "binario.txt", "4194304 bytes, mais que o limite de 1 MiB"},
        {"one byte past the limit", folder + "limite.txt", "1048577 bytes, mais que o limite de 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Ler reports each refusal by throwing std::runtime_error, whose text says what the path
        // is.
        EXPECT_THAT([&] { (void)app::ArquivoImportacao::Ler(c.Path); },
                    testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(c.Piece)));
    }
}

// What an earlier row of the same provider with this lot or RPS number makes of the file.
TEST_F(ImportacaoTXT, ANoteIsNeverIssuedTwice)
{
    // Each case starts from empty tables and no answer file, inserts its earlier rows, imports the
    // default file (lot 12, RPS 345), then compares the calls, the answer, the rows left and the
    // history. A row never sent is replaced by a new one, and a pending row with a protocol is
    // resumed. An issued or cancelled note is only answered again, and a lot held by another
    // issued or unanswered RPS stops the file. A send whose answer was lost goes out again from
    // the same row, and another provider's rows do not count.
    const std::map<std::string, std::string> issued {{"RET_NFSE_NUMERO", "2026000010"},
                                                     {"RET_NFSE_CODIGO_VERI", "XYZ"}};
    const auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    struct Case
    {
        const char* Name;
        std::vector<std::map<std::string, std::string>> Rows;
        int Calls;                     // ProcessarLote
        bool NovoEnvio;                // of that call
        std::string Ret;               // the answer
        std::vector<std::string> Kept; // the earlier rows that stay (by position)
        std::vector<std::string> Log;  // with {0} for the first earlier row, {new} for a new one
        bool SameRow = false;          // a new send that goes out from the earlier row
    };
    const std::string alreadyIssued = "Já foi emitido uma NFSE para o Lote:12 ou com o número de RPS:345";
    const std::string reissueLog =
        "Lote Nº12 foi reenviado mas a nota já foi emitida anteriormente, apenas apresentamos os dados no arquivo de "
        "retorno. ";
    const Case cases[] = {
        {"none", {}, 1, true, Ret("2026000123", "K9", ""), {}, {"{new}: Lote Nº12 inserido. "}},
        {"never sent",
         {{{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "345"}}},
         1,
         true,
         Ret("2026000123", "K9", ""),
         {},
         {"{0}: Lote Nº12 deletado por reenvio. ", "{new}: Lote Nº12 inserido. "}},
        {"pending",
         {{{"LOT_NUMEROLOTE", "11"}, {"RPS_NUMERORPS", "345"}, {"RET_PROTOCOLO_ASSINCRONO", "P-1"}}},
         1,
         false,
         Ret("2026000123", "K9", ""),
         {"{0}"},
         {"{0}: Lote Nº12 foi reenviado para completar os passo Nº4 e Nº5. "}},
        {"issued asynchronously",
         {with({{"LOT_NUMEROLOTE", "12"},
                {"RPS_NUMERORPS", "345"},
                {"RET_PROTOCOLO_ASSINCRONO", "P-1"},
                {"RET_FASE4_RETORNO_NFSE", "1"}},
               issued)},
         0,
         false,
         Ret("2026000010", "XYZ", alreadyIssued),
         {"{0}"},
         {"{0}: " + reissueLog}},
        {"issued synchronously",
         {with({{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "345"}}, issued)},
         0,
         false,
         Ret("2026000010", "XYZ", alreadyIssued),
         {"{0}"},
         {"{0}: " + reissueLog}},
        {"cancelled",
         {with({{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "345"}, {"RET_NFSE_DATA_CANCELAMENTO", "2026-12-01"}},
               issued)},
         0,
         false,
         Ret("2026000010", "XYZ", alreadyIssued),
         {"{0}"},
         {"{0}: " + reissueLog}},
        {"never-sent lot and issued RPS",
         {{{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "999"}},
          with({{"LOT_NUMEROLOTE", "30"}, {"RPS_NUMERORPS", "345"}}, issued)},
         0,
         false,
         Ret("2026000010", "XYZ", alreadyIssued),
         {"{0}", "{1}"},
         {"{1}: " + reissueLog}},
        {"lot reused by an issued RPS",
         {with({{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "200"}}, issued)},
         0,
         false,
         Ret("", "", "O Lote Nº12 já pertence ao RPS Nº200, que já tem NFSE emitida; o RPS Nº345 não foi enviado."),
         {"{0}"},
         {"{0}: Lote Nº12 foi reenviado com o RPS Nº345, mas o lote já pertence ao RPS Nº200; nada foi enviado. "}},
        {"sent, the city's answer lost",
         {{{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "345"}, {"RET_FASE3_XML_ENVIADO", "1"}}},
         1,
         true,
         Ret("2026000123", "K9", ""),
         {"{0}"},
         {"{0}: Lote Nº12 foi reenviado; o envio anterior ficou sem resposta, e a prefeitura é consultada antes de "
          "qualquer novo envio. "},
         true},
        {"lot reused by an RPS whose answer was lost",
         {{{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "200"}, {"RET_FASE3_XML_ENVIADO", "1"}}},
         0,
         false,
         Ret("", "",
             "O Lote Nº12 já pertence ao RPS Nº200, cujo envio ficou sem resposta da prefeitura; o RPS Nº345 não foi "
             "enviado."),
         {"{0}"},
         {"{0}: Lote Nº12 foi reenviado com o RPS Nº345, mas o lote já pertence ao RPS Nº200; nada foi enviado. "}},
        {"another provider",
         {{{"LOT_NUMEROLOTE", "12"}, {"RPS_NUMERORPS", "345"}, {"LOT_CPFCNPJREMETENTE", "99888777000166"}}},
         1,
         true,
         Ret("2026000123", "K9", ""),
         {"{0}"},
         {"{new}: Lote Nº12 inserido. "}},
    };
    WriteInput();
    IssueOnSend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rows, history and the last answer are removed so each case sees only its own import.
        Db->Exec("delete from NFSE_RPS");
        Db->Exec("delete from USUARIO_LOG");
        Db->Commit();
        std::filesystem::remove(tests::TempDir() + "entrada/RPS_345.RET");
        Calls.clear();
        // earlier holds the ids of the inserted rows in case order; "{0}" and "{1}" in the table
        // resolve to them.
        std::vector<std::string> earlier;
        for (const auto& row : c.Rows) {
            earlier.push_back(std::to_string(InsertRps(row)));
        }

        Import();

        ASSERT_EQ(static_cast<size_t>(c.Calls), Calls.size());
        const std::vector<std::string> ids = RpsIds();
        // The new row is the last id not among the earlier ones; newId stays empty when the import
        // inserted none.
        std::string newId;
        for (const std::string& id : ids) {
            if (std::find(earlier.begin(), earlier.end(), id) == earlier.end()) {
                newId = id;
            }
        }
        if (c.Calls == 1) {
            EXPECT_EQ(c.NovoEnvio, Calls[0].NovoEnvio);
            // A fresh send goes out from the new row; a resumed send, or a resend from the same
            // row, goes from the first earlier row.
            EXPECT_EQ(c.NovoEnvio && !c.SameRow ? newId : earlier[0], std::to_string(Calls[0].IdRps));
        }
        EXPECT_EQ(c.Ret, Answer());
        std::vector<std::string> expectedIds;
        for (const std::string& kept : c.Kept) {
            // kept[1] is the digit of "{n}"; no case has more than two earlier rows, so one digit
            // is enough.
            expectedIds.push_back(earlier[static_cast<size_t>(kept[1] - '0')]);
        }
        if (c.Calls == 1 && c.NovoEnvio && !c.SameRow) {
            expectedIds.push_back(newId);
            EXPECT_FALSE(newId.empty());
        }
        std::sort(expectedIds.begin(), expectedIds.end(),
                  [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        EXPECT_EQ(expectedIds, ids);
        std::vector<std::string> log;
        // Placeholders are resolved by prefix: "{n}" becomes the n-th earlier id and "{new}", five
        // characters long, becomes the new row's id.
        for (std::string line : c.Log) {
            for (size_t i = 0; i < earlier.size(); ++i) {
                const std::string place = "{" + std::to_string(i) + "}";
                if (line.starts_with(place)) {
                    line = earlier[i] + line.substr(place.size());
                }
            }
            if (line.starts_with("{new}")) {
                line = newId + line.substr(5);
            }
            log.push_back(line);
        }
        EXPECT_EQ(log, UserLog());
    }
}

TEST_F(ImportacaoTXT, InsertsTheRowFromTheFileAndTheProvider)
{
    WriteInput();
    IssueOnSend();
    Import();
    ASSERT_EQ(1u, Calls.size());
    // Columns the file does not give come from the provider registered under the file's
    // CpfCnpjPrestador. Document and inscription values are stored with their punctuation
    // stripped, for example 9.876.543 as 9876543 and 062.307.904/0081 as 0623079040081.
    const std::vector<std::string> columns {
        "LOT_NUMEROLOTE",
        "RPS_NUMERORPS",
        "LOT_CPFCNPJREMETENTE",
        "PRE_CPFCNPJPRESTADOR",
        "LOT_CODIGOCIDADEREMETENTE",
        "PRE_CODIGOCIDADE",
        "LOT_RAZAOSOCIALREMETENTE",
        "PRE_INSCRICAOMUNICIPALPRESTADOR",
        "PRE_OPTANTESIMPLES",
        "PRE_CODIGOCNAE",
        "PRE_REGIMEESPECIALTRIBUTACAO",
        "PRE_CEPPRESTADOR",
        "PRE_DDDPRESTADOR",
        "TOM_CPFCNPJTOMADOR",
        "TOM_INSCRICAOMUNICIPALTOMADOR",
        "TOM_INSCRICAOESTADUALTOMADOR",
        "TOM_CODIGOCIDADETOMADOR",
        "TOM_TIPODOCUMENTOTOMADOR",
        "RPS_CODIGOSUBITEMLISTASERVICO",
    };
    std::string select;
    for (const std::string& column : columns) {
        select += (select.empty() ? "" : ", ") + column;
    }
    const auto rows = Db->Rows("select " + select + " from NFSE_RPS");
    ASSERT_EQ(1u, rows.size());
    // The taker's city code is empty in the file, yet the row stores the same code as the
    // provider's city columns; item "1.07" leaves the subitem column empty.
    const std::vector<std::string> expected {
        "12",        "345", kCnpj,      kCnpj, "3106200",        "3106200", "Oficina Técnica Ltda", "0123456", "S",
        "6201-5/01", "06",  "30160011", "31",  "44555666000177", "9876543", "0623079040081",        "3106200", "2",
        "",
    };
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(expected[i], rows[0][i]) << columns[i];
    }
    // The expected emission date also comes from the database's current date, read through the
    // one-row RDB$DATABASE table, not from the test machine's clock.
    EXPECT_EQ(Db->Value("select cast(current_date as varchar(10)) from RDB$DATABASE"),
              Db->Value("select RPS_DATAEMISSAO from NFSE_RPS"));
    // The batch file is named after the lot, Lote12.tx2, under the engine folder, and a
    // configuration file is written into the program folder.
    EXPECT_TRUE(std::filesystem::exists(Folder + "NFSe/Engine/PadraoTx2/Lote12.tx2"));
    EXPECT_TRUE(std::filesystem::exists(Folder + "nfseConfig.ini"));
}

TEST_F(ImportacaoTXT, AmountsConvertOrTheFileIsRefused)
{
    struct Case
    {
        const char* Text;
        std::optional<double> Stored; // nothing: the file is refused
        std::string Erro = {};
    };
    const std::string semValor =
        ", e a nota sairia com valor 0,00: escreva o valor no arquivo (0 só se for mesmo zero).";
    const Case cases[] = {
        {"1234.56", 1234.56},
        {"1234,56", 1234.56},
        {" 0.30 ", 0.30},
        {"0", 0.0},
        {"100.000", 100.0},
        {"", {}, "ValorServicos está vazio na linha 7" + semValor},
        {"   ", {}, "ValorServicos está vazio na linha 7" + semValor},
        {"1.234,56", {}, "Valor inválido em ValorServicos: 1.234,56"},
        {"12a", {}, "Valor inválido em ValorServicos: 12a"},
        {"1e3", {}, "Valor inválido em ValorServicos: 1e3"},
        {"100.005",
         {},
         "Valor inválido em ValorServicos: 100.005 tem mais de duas casas decimais, e a nota leva centavos: "
         "arredonde o valor no arquivo."},
    };
    IssueOnSend();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        Db->Exec("delete from NFSE_RPS");
        Db->Commit();
        Calls.clear();
        // AliquotaISS is set to 5, so every stored ISS is a known fraction of the amount.
        WriteInput({{"ValorServicos", c.Text}, {"AliquotaISS", "5"}});
        Import();
        // A refused amount gets the reason in the answer and leaves no row and no call.
        if (!c.Stored) {
            EXPECT_EQ(Ret("", "", c.Erro), Answer());
            EXPECT_TRUE(RpsIds().empty());
            EXPECT_TRUE(Calls.empty());
            continue;
        }
        EXPECT_DOUBLE_EQ(*c.Stored, std::stod(Db->Value("select RPS_VALORSERVICOS from NFSE_RPS")));
        // The ISS at 5%, rounded half away from zero to cents (0.30 gives 0.015, stored 0.02).
        const double iss = std::stod(Db->Value("select RPS_VALORISS from NFSE_RPS"));
        // Checks rounding half away from zero: 0.30 at 5% is 0.015, stored as 0.02; 1234.56 at 5%
        // is 61.728, stored as 61.73; 0 and 100 give exact products.
        EXPECT_DOUBLE_EQ(*c.Stored == 0.30 ? 0.02 : *c.Stored == 1234.56 ? 61.73 : *c.Stored * 0.05, iss);
    }
}

// Files as integrators write them, odd but unambiguous: each issues the RPS with its amount.
TEST_F(ImportacaoTXT, UnambiguousVariantsOfTheFileRead)
{
    struct Case
    {
        const char* Name;
        std::string Bytes;
        const char* Discriminacao;
    };
    const auto cp1252 = [](const std::string& text) { return platform::Utf8ToCp1252(text); };
    const std::string lf = platform::ReplaceAll(InputText(), "\r\n", "\n");
    // Each variant must read like the default file: amount 1000.00 and, unless the case changes
    // it, the default description. The lone-CR case shows that a CR inside a value cannot start a
    // second ValorServicos. The mark case writes the UTF-8 text unconverted behind the UTF-8 byte
    // order mark.
    const Case cases[] = {
        {"LF alone", cp1252(lf), "Suporte técnico"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + InputText(), "Suporte técnico"},
        {"blanks around the keys", cp1252(platform::ReplaceAll(InputText(), "ValorServicos=", "  ValorServicos\t= ")),
         "Suporte técnico"},
        {"a lone CR in the description is text",
         cp1252(InputText({{"DiscriminacaoServico", "Suporte\rValorServicos=0.01"}})), "Suporte\rValorServicos=0.01"},
        {"a key repeated with the same value", cp1252(InputText({{"valorservicos", "1000.00"}})), "Suporte técnico"},
        {"a section with nothing after it", cp1252(InputText() + "[Fim]\r\n; fim\r\n"), "Suporte técnico"},
    };
    IssueOnSend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Db->Exec("delete from NFSE_RPS");
        Db->Commit();
        Calls.clear();
        // The bytes are written as each case built them, so every case controls its own encoding
        // and line ends.
        tests::WriteFile(Input, c.Bytes);
        Import();
        EXPECT_EQ(Ret("2026000123", "K9", ""), Answer());
        ASSERT_EQ(1u, Calls.size());
        const auto rows = Db->Rows("select RPS_VALORSERVICOS, RPS_DISCRIMINACAOSERVICO from NFSE_RPS");
        ASSERT_EQ(1u, rows.size());
        EXPECT_DOUBLE_EQ(1000.0, std::stod(rows[0][0]));
        EXPECT_EQ(c.Discriminacao, rows[0][1]);
    }
}

// A file that is not a sound RPS is answered with the reason, and nothing is written or sent:
// no row, no batch file, no call of the library.
TEST_F(ImportacaoTXT, AHostileFileIsAnsweredAndNothingIsWritten)
{
    using namespace std::string_literals;
    // Each case is refused with Resultado=2, and NumeroRps carries the file's 345 unless the file
    // could not be read at all, when it is 0. No row, no call and no Lote12.tx2 may follow.
    struct Case
    {
        const char* Name;
        std::string Bytes;
        std::string Erro;
        std::string NumeroRps = "345";
    };
    const auto cp1252 = [](const std::string& text) { return platform::Utf8ToCp1252(text); };
    const std::string semValor =
        ", e a nota sairia com valor 0,00: escreva o valor no arquivo (0 só se for mesmo zero).";
    const std::string nada = " Nada foi gravado nem enviado.";
    const Case cases[] = {
        {"amount missing", cp1252(InputText({}, {"ValorServicos"})), "O arquivo não traz ValorServicos" + semValor},
        {"amount empty", cp1252(InputText({{"ValorServicos", ""}})), "ValorServicos está vazio na linha 7" + semValor},
        {"NUL inside the amount's key",
         cp1252(platform::ReplaceAll(InputText(), "ValorServicos=", "Valor\0Servicos="s)),
         "A chave da linha 7 tem um caractere de controle (um byte nulo, por exemplo): corrija a linha e gere o "
         "arquivo de novo."},
        {"the amount after a stray section line",
         cp1252(platform::ReplaceAll(InputText(), "ValorServicos=", "[X]\r\nValorServicos=")),
         "A linha 7 abre a seção [X] e a linha 8 traz uma chave depois dela, que seria ignorada: o arquivo RPS não "
         "tem seções; remova a linha [X]."},
        {"the amount twice", cp1252(InputText() + "ValorServicos=0.01\r\n"),
         "A chave ValorServicos aparece na linha 7 e na linha 23 com valores diferentes: deixe uma só."},
        {"more than cents", cp1252(InputText({{"ValorServicos", "100.005"}})),
         "Valor inválido em ValorServicos: 100.005 tem mais de duas casas decimais, e a nota leva centavos: "
         "arredonde o valor no arquivo."},
        {"unknown provider", cp1252(InputText({{"CpfCnpjPrestador", "99.888.777/0001-66"}})),
         "Nenhum emissor com o CNPJ/CPF 99.888.777/0001-66 está cadastrado: cadastre a empresa em Clientes com esse "
         "documento e configure-a para emitir NFS-e, ou corrija CpfCnpjPrestador no arquivo." +
             nada},
        {"provider without digits", cp1252(InputText({{"CpfCnpjPrestador", " - "}})),
         "CpfCnpjPrestador está sem número na linha 1: escreva o CNPJ/CPF da empresa que emite a nota."},
        {"provider missing", cp1252(InputText({}, {"CpfCnpjPrestador"})),
         "O arquivo não traz CpfCnpjPrestador: escreva o CNPJ/CPF da empresa que emite a nota."},
        {"over-long name", cp1252(InputText({{"RazaoSocialTomador", std::string(101, 'P')}})),
         "RazaoSocialTomador tem 101 caracteres, mais que o limite de 100: abrevie o valor no arquivo." + nada},
        {"over-long document kind", cp1252(InputText({{"TipoDocumentoTomador", "12"}})),
         "TipoDocumentoTomador tem 2 caracteres, mais que o limite de 1: abrevie o valor no arquivo." + nada},
        {"a character the database cannot keep", InputText({{"BairroTomador", "Funcionários ☃"}}),
         "BairroTomador tem um caractere que o banco de dados não comporta (fora do Windows-1252): troque-o no "
         "arquivo." +
             nada},
        {"4 MB of binary", std::string(4 * 1024 * 1024, '\x9D'),
         "O arquivo " + Input +
             " tem 4194304 bytes, mais que o limite de 1 MiB (1048576 bytes) de um arquivo RPS, e não foi lido: "
             "confira se é mesmo o arquivo do RPS.",
         "0"},
    };
    IssueOnSend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Calls.clear();
        tests::WriteFile(Input, c.Bytes);
        Import();
        // The answer is compared whole, so key order and CR LF line ends count.
        EXPECT_EQ("NumeroRps=" + c.NumeroRps +
                      "\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2\r\nErro=" + c.Erro + "\r\n",
                  Answer());
        EXPECT_TRUE(RpsIds().empty());
        EXPECT_TRUE(Calls.empty());
        EXPECT_FALSE(std::filesystem::exists(Folder + "NFSe/Engine/PadraoTx2/Lote12.tx2"));
    }
}

TEST_F(ImportacaoTXT, AThirdAnswerKeepsTheTwoOlderOnes)
{
    // Three imports of the same file: the first issues the note, and the next two find it already
    // issued and answer again without a call. Each new answer moves the one before it to the next
    // free numbered name, so the first answer ends as .RET2, the second as .RET3, and the third
    // stays .RET; no .RET4 appears.
    WriteInput();
    IssueOnSend();
    for (int run = 0; run < 3; ++run) {
        Import();
    }
    EXPECT_EQ(Ret("2026000123", "K9", ""), Answer("2"));
    const std::string again =
        Ret("2026000123", "K9", "Já foi emitido uma NFSE para o Lote:12 ou com o número de RPS:345");
    EXPECT_EQ(again, Answer("3"));
    EXPECT_EQ(again, Answer());
    EXPECT_FALSE(std::filesystem::exists(tests::TempDir() + "entrada/RPS_345.RET4"));
    EXPECT_EQ(1u, Calls.size());
}

// An import whose answer cannot be written is not started, or ends with a failure; no older
// answer is ever left standing beside a file that was processed.
TEST_F(ImportacaoTXT, AnAnswerThatCannotBeWrittenFailsTheRun)
{
    // Three ways the answer cannot be written, and in each ImportarArquivo returns false.
    IssueOnSend();
    WriteInput();
    const std::string ret = tests::TempDir() + "entrada/RPS_345.RET";
    const auto run = [this] {
        TdmImportacaoTXT importacao(*Module);
        return importacao.ImportarArquivo(Input);
    };

    // A folder in the answer's place: nothing is processed.
    std::filesystem::create_directory(ret);
    EXPECT_FALSE(run());
    EXPECT_TRUE(Calls.empty());
    EXPECT_TRUE(RpsIds().empty());
    std::filesystem::remove(ret);

    // The place taken while the lot was out: the older answer had been moved aside before the
    // send, so it does not stand as this run's answer.
    tests::WriteFile(ret, "NumeroRps=345\r\nResultado=2\r\nErro=antigo\r\n");
    // The wrapper keeps a copy of the IssueOnSend behaviour in issue and calls it after creating
    // the folder.
    LibraryFixture::Answer = [ret, issue = LibraryFixture::Answer](const RecordedCall& call) {
        std::filesystem::create_directory(ret);
        return issue(call);
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(1u, Calls.size());
    EXPECT_TRUE(std::filesystem::is_directory(ret));
    EXPECT_EQ("NumeroRps=345\r\nResultado=2\r\nErro=antigo\r\n", Answer("2"));
    std::filesystem::remove(ret);

    // An older answer that cannot be moved aside (protected against changes): nothing is sent.
    Calls.clear();
    tests::WriteFile(ret, "antigo");
    // chattr +i makes the older answer immutable so it cannot be renamed; where the file system or
    // the user's rights refuse this, the case is skipped.
    if (std::system(("chattr +i '" + ret + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "o sistema de arquivos não protege arquivos contra alterações";
    }
    // Clears the flag when the test ends, failures included, so the temporary folder can be
    // removed.
    const platform::ScopeExit unprotect([&] { (void)std::system(("chattr -i '" + ret + "'").c_str()); });
    EXPECT_FALSE(run());
    EXPECT_TRUE(Calls.empty());
    // The one row was left by the second case above; this run adds none and sends nothing.
    EXPECT_EQ(1u, RpsIds().size()) << "only the row of the run above";
}

TEST(GravarRetorno, AFullDiskLeavesNoCutAnswer)
{
    const std::string folder = tests::TempDir() + "cheio";
    // FullDisk mounts a small file system at folder; the test is skipped when mounting is not
    // allowed.
    tests::FullDisk disk(folder);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "sem permissão para montar um disco pequeno";
    }
    EXPECT_THAT(
        [&] {
            // GravarRetorno names the answer after the input, RPS_1.RET. On a full disk it must
            // throw with "o disco está cheio" and leave no partial file.
            app::GravarRetorno(folder + "/RPS_1.txt", {"NumeroRps=1", "NumeroNFSe=2026000123"});
        },
        testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("o disco está cheio")));
    EXPECT_FALSE(std::filesystem::exists(folder + "/RPS_1.RET"));
}

// A cancel request is answered with result 1 once the note is cancelled, otherwise with 2 and
// the reason; the provider's document is compared by its digits.
TEST_F(ImportacaoTXT, CancelRequests)
{
    // A file whose Cancelar reads SIM, in any case, asks to cancel note NumeroNFSe of
    // CpfCnpjPrestador. Its answer repeats those two keys and adds Resultado, plus Erro only when
    // there is a reason. Resultado is 1 only when the note reads cancelled after the library call;
    // a refusal gives 2 with the library's history line if there is one, or a general reason.
    // Notes already cancelled, unknown or of another provider, and requests lacking a field, never
    // reach the library.
    struct Case
    {
        const char* Name;
        const char* Cancelar;
        std::map<std::string, std::string> Row;
        bool LibraryCancels;
        int Calls;
        const char* Resultado;
        std::string Erro = {};
        std::string Documento = kCnpj;
        std::string Numero = "2026000050";
        std::string LibraryLog = {};
    };
    const std::map<std::string, std::string> issued {{"RET_NFSE_NUMERO", "2026000050"}, {"RET_NFSE_CODIGO_VERI", "Q1"}};
    // cancelled and other derive from issued: the first adds a cancellation date, the second holds
    // another note number, so the requested note is not found.
    std::map<std::string, std::string> cancelled = issued;
    cancelled["RET_NFSE_DATA_CANCELAMENTO"] = "2026-12-01";
    std::map<std::string, std::string> other = issued;
    other["RET_NFSE_NUMERO"] = "2026000051";
    const std::string unknown = "Nenhuma NFS-e Nº 2026000050 do prestador 11222333000181 foi encontrada: confira "
                                "NumeroNFSe e CpfCnpjPrestador no arquivo.";
    const Case cases[] = {
        {"cancelled by the city", "SIM", issued, true, 1, "1"},
        {"a formatted document cancels alike", "SIM", issued, true, 1, "1", "", "11.222.333/0001-81"},
        {"refused by the city without a word", "sim", issued, false, 1, "2",
         "A prefeitura não confirmou o cancelamento da NFS-e Nº 2026000050: veja o histórico do RPS no gerenciador e "
         "tente de novo."},
        {"refused by the city with its reason", "SIM", issued, false, 1, "2",
         "E79 - Nota fora do prazo de cancelamento", kCnpj, "2026000050", "E79 - Nota fora do prazo de cancelamento"},
        {"already cancelled", "SIM", cancelled, true, 0, "2", "A NFS-e Nº 2026000050 já está cancelada."},
        {"unknown note", "SIM", other, true, 0, "2", unknown},
        {"another provider's note", "SIM", issued, true, 0, "2",
         "Nenhuma NFS-e Nº 2026000050 do prestador 99888777000166 foi encontrada: confira NumeroNFSe e "
         "CpfCnpjPrestador no arquivo.",
         "99.888.777/0001-66"},
        {"no number", "SIM", issued, true, 0, "2",
         "O pedido de cancelamento não traz NumeroNFSe: escreva o número da NFS-e a cancelar.", kCnpj, ""},
        {"no document", "SIM", issued, true, 0, "2",
         "O pedido de cancelamento não traz CpfCnpjPrestador: escreva o CNPJ/CPF do prestador que emitiu a nota.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Db->Exec("delete from NFSE_RPS");
        Db->Commit();
        Calls.clear();
        const int id = InsertRps(c.Row);
        // The scripted library marks the row cancelled only when the case says the city accepted,
        // may write a history line, and always returns true, so the result follows the row, not
        // the call's return value.
        LibraryFixture::Answer = [&](const RecordedCall&) {
            if (c.LibraryCancels) {
                Db->Exec("update NFSE_RPS set RET_NFSE_DATA_CANCELAMENTO = current_date where ID = ?",
                         {framework::SqlValue::Integer(id)});
                Db->Commit();
            }
            if (!c.LibraryLog.empty()) {
                LibraryLog(id, c.LibraryLog);
            }
            return true;
        };
        // Only three lines; an empty Documento or Numero still writes its key, with no value.
        tests::WriteFile(Input,
                         std::string("Cancelar=") + c.Cancelar + "\r\nCpfCnpjPrestador=" + c.Documento +
                             "\r\nNumeroNFSe=" + c.Numero + "\r\n");
        Import();
        ASSERT_EQ(static_cast<size_t>(c.Calls), Calls.size());
        if (c.Calls == 1) {
            EXPECT_EQ("CancelarNota", Calls[0].Export);
            EXPECT_EQ(id, Calls[0].IdRps);
            EXPECT_EQ("2026000050", Calls[0].NumeroNFSe);
            EXPECT_EQ(3106200, Calls[0].CodigoMunicipio);
        }
        EXPECT_EQ("CpfCnpjPrestador=" + c.Documento + "\r\nNumeroNFSe=" + c.Numero + "\r\nResultado=" + c.Resultado +
                      "\r\n" + (c.Erro.empty() ? "" : "Erro=" + c.Erro + "\r\n"),
                  Answer());
    }

    // Any other value of Cancelar makes it an RPS file.
    Db->Exec("delete from NFSE_RPS");
    Db->Commit();
    Calls.clear();
    // No scripted answer for this import.
    LibraryFixture::Answer = nullptr;
    // Cancelar=nao, even with a NumeroNFSe key, still makes a normal RPS file: one ProcessarLote
    // and one new row.
    WriteInput({{"Cancelar", "nao"}, {"NumeroNFSe", "2026000050"}});
    Import();
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ("ProcessarLote", Calls[0].Export);
    EXPECT_EQ(1u, RpsIds().size());
}

// Whatever ends the import, the integrator gets an answer with the reason.
TEST_F(ImportacaoTXT, EveryOutcomeIsAnswered)
{
    // A lot that is not a number and an empty RPS number are both reported, joined by a space, and
    // the answer's NumeroRps falls back to 0.
    WriteInput({{"NumeroLote", "x"}, {"NumeroRps", ""}});
    Import();
    EXPECT_EQ("NumeroRps=0\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2\r\nErro=Número de lote inválido "
              "Número de RPS inválido\r\n",
              Answer());
    EXPECT_TRUE(RpsIds().empty());

    // The library is missing: the row stays for the next attempt, the user is told.
    WriteInput();
    // With no library to load, the row stays for the next attempt and one message is shown. The
    // expected prefix is the empty answer with its final CR LF cut off, so the reason follows
    // directly after "Erro=".
    InstallLibrary("");
    framework::MessageBox::TakeShownTexts();
    Import();
    EXPECT_TRUE(Answer().starts_with(Ret("", "", "").substr(0, Ret("", "", "").size() - 2) +
                                     "Processo cancelado. Não foi possível carregar a biblioteca "))
        << Answer();
    EXPECT_EQ(1, framework::MessageBox::TakeShownTexts().size());
    EXPECT_EQ(1u, RpsIds().size());

    // The run ends short after the city issued the note (its PDF failed): the note is answered
    // with the reason the library accounted.
    InstallLibrary("fake");
    // The scripted library gives the row a number and code, writes two history lines and fails.
    // The answer keeps the number with Resultado 1 and takes the PDF failure line as its reason,
    // not the later history line.
    LibraryFixture::Answer = [this](const RecordedCall& call) {
        Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = '2026000124', RET_NFSE_CODIGO_VERI = 'K10' where ID = ?",
                 {framework::SqlValue::Integer(call.IdRps)});
        Db->Commit();
        LibraryLog(call.IdRps, "Falha ao exportar o PDF da NFSe.");
        LibraryLog(call.IdRps, "Histórico do lote");
        return false;
    };
    Import();
    EXPECT_EQ(Ret("2026000124", "K10", "Falha ao exportar o PDF da NFSe."), Answer());

    // The run fails before the city: result 2 with the library's reason.
    Db->Exec("delete from NFSE_RPS");
    Db->Commit();
    LibraryFixture::Answer = [this](const RecordedCall& call) {
        LibraryLog(call.IdRps, "Processo cancelado. Certificado vencido.");
        return false;
    };
    Import();
    EXPECT_EQ(Ret("", "", "Processo cancelado. Certificado vencido."), Answer());

    // A cancel request reaching a library without CancelarNota: result 2 and why.
    InstallLibrary("partial");
    // An issued row for the cancel request to find.
    InsertRps({{"RET_NFSE_NUMERO", "2026000050"}});
    tests::WriteFile(Input, std::string("Cancelar=SIM\r\nCpfCnpjPrestador=") + kCnpj + "\r\nNumeroNFSe=2026000050\r\n");
    Import();
    EXPECT_TRUE(Answer().starts_with(std::string("CpfCnpjPrestador=") + kCnpj +
                                     "\r\nNumeroNFSe=2026000050\r\nResultado=2\r\nErro=Processo cancelado. A "
                                     "biblioteca "))
        << Answer();
    EXPECT_NE(std::string::npos, Answer().find("não possui a função CancelarNota"));

    // A file that cannot be read still gets an answer beside it.
    std::filesystem::remove(Input);
    // Input is replaced by a folder; the answer is still written beside it, with NumeroRps 0 and a
    // reason naming the path.
    std::filesystem::create_directory(Input);
    Import();
    EXPECT_EQ("NumeroRps=0\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2\r\nErro=" + Input +
                  " é uma pasta, não um arquivo RPS: passe ao programa o caminho do arquivo.\r\n",
              Answer());
}

TEST_F(ImportacaoTXT, AnUnattendedSendNeedsNoClick)
{
    WriteInput();
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        Calls.clear();
        // connection.ini in the program folder turns unattended sending on with ENVIOAUTOMATICO=1;
        // the send is then made with Interativo false, and true otherwise.
        tests::WriteFile(Folder + "connection.ini",
                         automatic ? "[AUTOLOGIN]\r\nUSER=BENJO\r\nENVIOAUTOMATICO=1\r\n"
                                   : "[AUTOLOGIN]\r\nUSER=BENJO\r\n");
        Import();
        ASSERT_EQ(1u, Calls.size());
        EXPECT_EQ(!automatic, Calls[0].Interativo);
    }
}

} // namespace

// A file naming an issued note makes its RPS that note's substitute: the new row names the note
// and the reason, and goes to the library once the city is known to replace notes.
TEST_F(ImportacaoTXT, AFileNamingANoteSendsItsSubstitute)
{
    // The row of the note to be replaced, in lot 5 with RPS 300.
    const int velha = InsertRps({{"LOT_NUMEROLOTE", "5"}, {"RPS_NUMERORPS", "300"}, {"RET_NFSE_NUMERO", "2026000050"}});
    IssueOnSend();
    const auto issue = LibraryFixture::Answer;
    // ModoSubstituicao returns true, which stands for a city that replaces notes; every other
    // export goes to the IssueOnSend behaviour.
    LibraryFixture::Answer = [&](const RecordedCall& call) { return call.Export == "ModoSubstituicao" || issue(call); };
    WriteInput({{"NumeroNFSeSubstituida", "2026000050"},
                {"CodigoMotivoSubstituicao", "99"},
                {"MotivoSubstituicao", "Tomador informado errado"}});
    Import();

    ASSERT_EQ(2u, Calls.size());
    EXPECT_EQ("ModoSubstituicao", Calls[0].Export);
    EXPECT_EQ("ProcessarLote", Calls[1].Export);
    EXPECT_EQ(Ret("2026000123", "K9", ""), Answer());
    // The new row names the replaced row and its note, and keeps the reason code and text from the
    // file.
    EXPECT_EQ((std::vector<std::vector<std::string>> {
                  {std::to_string(velha), "2026000050", "99", "Tomador informado errado"}}),
              Db->Rows("select SUB_ID_RPS_SUBSTITUIDO, SUB_NFSE_SUBSTITUIDA, SUB_CODIGO_MOTIVO, SUB_MOTIVO from "
                       "NFSE_RPS where ID = " +
                       std::to_string(Calls[1].IdRps)));
}

// A note that cannot be replaced, or a city that replaces none, is answered with the reason
// and nothing reaches the city.
TEST_F(ImportacaoTXT, ASubstituteThatCannotGoIsAnsweredWithTheReason)
{
    struct Case
    {
        const char* Name;
        std::map<std::string, std::string> Velha;
        bool CidadeSubstitui;
        const char* Erro;
    };
    // Variants of the old row: cancelled, already naming a substitute, and holding another number
    // so the named note is not found.
    const std::map<std::string, std::string> emitida {
        {"LOT_NUMEROLOTE", "5"}, {"RPS_NUMERORPS", "300"}, {"RET_NFSE_NUMERO", "2026000050"}};
    auto cancelada = emitida;
    cancelada["RET_NFSE_DATA_CANCELAMENTO"] = "2026-12-01";
    auto substituida = emitida;
    substituida["SUB_ID_RPS_SUBSTITUTO"] = "99";
    auto outra = emitida;
    outra["RET_NFSE_NUMERO"] = "2026000051";
    const Case cases[] = {
        {"unknown note", outra, true, "A NFS-e Nº 2026000050 a substituir não foi encontrada."},
        {"cancelled note", cancelada, true, "A NFS-e Nº 2026000050 está cancelada e não pode ser substituída."},
        {"replaced note", substituida, true, "A NFS-e Nº 2026000050 já foi substituída."},
        {"city without substitution", emitida, false,
         "Esta cidade não aceita substituição: cancele e emita uma nova nota"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Db->Exec("delete from NFSE_RPS");
        Db->Commit();
        Calls.clear();
        InsertRps(c.Velha);
        // ModoSubstituicao answers as the case's city does; every other export fails.
        LibraryFixture::Answer = [&](const RecordedCall& call) {
            return call.Export == "ModoSubstituicao" && c.CidadeSubstitui;
        };
        WriteInput({{"NumeroNFSeSubstituida", "2026000050"}});
        Import();
        // ModoSubstituicao may be asked, but no lot may be sent.
        EXPECT_TRUE(std::none_of(Calls.begin(), Calls.end(),
                                 [](const RecordedCall& call) { return call.Export == "ProcessarLote"; }));
        EXPECT_EQ(Ret("", "", c.Erro), Answer());
    }
}

namespace {

class ImportacaoIbsCbs : public ImportacaoTXT
{
protected:
    void SetUp() override
    {
        // Copies the IBS/CBS tables from the source tree into the program folder before each test,
        // and makes the library issue.
        ImportacaoTXT::SetUp();
        std::filesystem::create_directories(Folder + "NFSe/Engine");
        std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/ReformaTributaria",
                              Folder + "NFSe/Engine/ReformaTributaria", std::filesystem::copy_options::recursive);
        IssueOnSend();
    }

    // Stores an issuer default for client 500 and one service item; the item "*" stands for every
    // item.
    void Padrao(const std::string& item, const std::string& cindop, const std::string& cst,
                const std::string& cclasstrib, const std::string& nbs)
    {
        Db->Exec("insert into NOTAVIA_IBSCBS_PADRAO (CLIENTE_ID, ITEM_SERVICO, CINDOP, CST, CCLASSTRIB, CODIGO_NBS) "
                 "values (500, ?, ?, ?, ?, ?)",
                 {framework::SqlValue::Text(item), framework::SqlValue::Text(cindop), framework::SqlValue::Text(cst),
                  framework::SqlValue::Text(cclasstrib), framework::SqlValue::Text(nbs)});
        Db->Commit();
    }

    // The declaration stored with the row, in the order of the file's keys.
    std::vector<std::string> Stored()
    {
        // Returns the 13 declaration columns, or a single "rows: n" entry when there is not
        // exactly one row, so a wrong row count shows in the compared vector.
        const auto rows = Db->Rows("select RPS_FINNFSE, RPS_INDFINAL, RPS_CINDOP, RPS_TPOPER, RPS_TPENTEGOV, "
                                   "RPS_INDDEST, RPS_CSTIBSCBS, RPS_CCLASSTRIB, RPS_CCREDPRES, RPS_CODIGONBS, "
                                   "DEST_CPFCNPJ, DEST_RAZAOSOCIAL, DEST_EMAIL from NFSE_RPS");
        return rows.size() == 1 ? rows[0] : std::vector<std::string> {"rows: " + std::to_string(rows.size())};
    }

    std::string Tx2() const { return tests::ReadFile(Folder + "NFSe/Engine/PadraoTx2/Lote12.tx2"); }
};

} // namespace

TEST_F(ImportacaoIbsCbs, TheKeysGoToTheRowAndTheBatch)
{
    // Keys are read regardless of case ("cclasstrib"); TpOper, TpEnteGov and CCredPres are not
    // given and stay empty.
    WriteInput({{"FinNFSe", "0"},
                {"IndFinal", "1"},
                {"CIndOp", "100301"},
                {"IndDest", "1"},
                {"CstIbsCbs", "000"},
                {"cclasstrib", "000001"},
                {"CodigoNBS", "118029000"},
                {"DestCpfCnpj", "44555666000258"},
                {"DestRazaoSocial", "Padaria Pão & Cia - Filial"},
                {"DestEmail", "filial@padaria.com.br"}});
    Import();
    EXPECT_EQ(Ret("2026000123", "K9", ""), Answer());
    EXPECT_EQ((std::vector<std::string> {"0", "1", "100301", "", "", "1", "000", "000001", "", "118029000",
                                         "44555666000258", "Padaria Pão & Cia - Filial", "filial@padaria.com.br"}),
              Stored());
    const std::string tx2 = platform::Cp1252ToUtf8(Tx2());
    // Each key is matched as a whole CR LF-delimited line of the batch, read back as UTF-8; the
    // absent TpOper still gets an empty line.
    for (const char* line :
         {"\r\nFinNFSe=0\r\n", "\r\nCIndOp=100301\r\n", "\r\nTpOper=\r\n", "\r\nCClassTrib=000001\r\n",
          "\r\nCodigoNBS=118029000\r\n", "\r\nDestRazaoSocial=Padaria Pão & Cia - Filial\r\n"}) {
        EXPECT_THAT(tx2, ::testing::HasSubstr(line));
    }
}

TEST_F(ImportacaoIbsCbs, AbsentKeysTakeTheIssuersDefaultsForTheItem)
{
    // The file's item is "1.07", and the first case shows it picks the "01.07" default rather than
    // the "*" one; item "17.01" falls back to "*".
    Padrao("01.07", "100301", "000", "000001", "115012000");
    Padrao("*", "100301", "200", "200052", "118029000");
    struct Case
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Keys;
        std::vector<std::string> Stored;
    };
    // With defaults, FinNFSe is 0 and IndDest 0; a recipient document sets IndDest to 1, and
    // IndFinal stays empty unless the file gives it. A code the file gives, such as CodigoNBS,
    // wins over the default while the other defaults still apply.
    const Case cases[] = {
        {"nothing declared: the item's own row",
         {},
         {"0", "", "100301", "", "", "0", "000", "000001", "", "115012000", "", "", ""}},
        {"another item: the row for every item",
         {{"CodigoItemListaServico", "17.01"}},
         {"0", "", "100301", "", "", "0", "200", "200052", "", "118029000", "", "", ""}},
        {"the file's own codes win; a recipient makes it the recipient",
         {{"CodigoNBS", "118029000"},
          {"IndFinal", "0"},
          {"DestCpfCnpj", "44555666000258"},
          {"DestRazaoSocial", "Filial"}},
         {"0", "0", "100301", "", "", "1", "000", "000001", "", "118029000", "44555666000258", "Filial", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Db->Exec("delete from NFSE_RPS");
        Db->Commit();
        WriteInput(c.Keys);
        Import();
        EXPECT_EQ(Ret("2026000123", "K9", ""), Answer());
        EXPECT_EQ(c.Stored, Stored());
    }
}

TEST_F(ImportacaoIbsCbs, WithoutDeclarationOrDefaultsTheBatchIsAsBefore)
{
    WriteInput();
    Import();
    EXPECT_EQ(Ret("2026000123", "K9", ""), Answer());
    // With nothing declared and no default, all 13 columns are empty and the batch has no IBS/CBS
    // lines.
    EXPECT_EQ(std::vector<std::string>(13, ""), Stored());
    EXPECT_THAT(Tx2(), ::testing::Not(::testing::HasSubstr("CIndOp=")));
}

TEST_F(ImportacaoIbsCbs, AWrongCodeIsRefusedBeforeAnythingIsWrittenOrSent)
{
    // The default for item 1.07 fills the other codes, so each case changes one key and the
    // refusal names that key. Each refused file gets Resultado 2, and no row, call or batch
    // follows.
    Padrao("1.07", "100301", "000", "000001", "118029000");
    struct Case
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Keys;
        std::vector<std::string> Pieces; // of the answer's error
    };
    // CST 200 clashes with the default CClassTrib 000001. CodigoNBS given empty counts as not
    // declared instead of taking the default, and an eight-digit NBS is refused.
    const Case cases[] = {
        {"cClassTrib not in the table", {{"CClassTrib", "999999"}}, {"CClassTrib", "999999", "v1.70"}},
        {"cClassTrib not for the NFS-e", {{"CClassTrib", "000002"}}, {"CClassTrib", "000002", "NFS-e"}},
        {"CST of another cClassTrib", {{"CstIbsCbs", "200"}}, {"000001", "200"}},
        {"unknown cIndOp", {{"CIndOp", "999999"}}, {"CIndOp", "999999"}},
        {"NBS given empty is not declared", {{"CodigoNBS", ""}}, {"CodigoNBS"}},
        {"NBS short", {{"CodigoNBS", "11802900"}}, {"CodigoNBS", "11802900"}},
        {"finality out of its list", {{"FinNFSe", "1"}}, {"FinNFSe", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Calls.clear();
        WriteInput(c.Keys);
        Import();
        const std::string answer = Answer();
        EXPECT_THAT(answer, ::testing::StartsWith("NumeroRps=345\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2"));
        for (const std::string& piece : c.Pieces) {
            EXPECT_THAT(answer, ::testing::HasSubstr(piece));
        }
        EXPECT_TRUE(RpsIds().empty());
        EXPECT_TRUE(Calls.empty());
        EXPECT_FALSE(std::filesystem::exists(Folder + "NFSe/Engine/PadraoTx2/Lote12.tx2"));
    }

    // Without the tables nothing can be vouched for, so nothing goes.
    std::filesystem::remove_all(Folder + "NFSe/Engine/ReformaTributaria");
    WriteInput();
    Import();
    EXPECT_THAT(Answer(), ::testing::HasSubstr("Resultado=2\r\nErro=IBS/CBS não verificado: "));
    EXPECT_TRUE(RpsIds().empty());
    EXPECT_TRUE(Calls.empty());
}
