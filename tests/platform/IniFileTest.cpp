/*
 * Tests of the INI reader and writer, and of the ';'-separated parameter string read the same way.
 * Section and key lookups ignore case, and the first section or key of a name hides later ones.
 * The file tests check the exact bytes written back: the layout, line ends, comments, byte-order
 * mark and code page of an existing file survive a rewrite. Bad input fails in two places:
 * WriteString refuses text that would break the line format, and loading or UpdateFile raise
 * errors that name the line or the encoding.
 */
#include "platform/IniFile.h"

#include "platform/Cp1252.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;
using tests::ReadFile;
using tests::TempDir;
using tests::WriteFile;

namespace {

// Packs the cases: a key repeated in another case, a second [nfse] section, a value full of
// separators and quotes, and a section name with an accent and a slash.
const char* const kSample = "; configuração do motor\n"
                            "[NFSE]\n"
                            "Ambiente=2\n"
                            "Senha= ab;c,d\\e\"f\"=g \n"
                            "ambiente=1\n"
                            "\n"
                            "[Servidores]\n"
                            "Chave=x\n"
                            "[nfse]\n"
                            "Extra=segunda seção\n"
                            "[São Paulo/SP]\n"
                            "Codigo=3550308\n";

} // namespace

TEST(IniFile, LooksUpWithoutCaseAndTheFirstMatchWins)
{
    const IniFile ini = IniFile::FromText(kSample);
    // The lookup finds the first [NFSE] and its first Ambiente line, giving "2"; the later
    // "ambiente=1" stays hidden.
    EXPECT_EQ(ini.ReadString("nfse", "AMBIENTE", "?"), "2");
    // A second section of the same name is never reached.
    EXPECT_EQ(ini.ReadString("NFSE", "Extra", "ausente"), "ausente");
    EXPECT_EQ(ini.ReadString("são paulo/sp", "codigo", ""), "3550308");
    EXPECT_EQ(ini.ReadString("Outra", "Ambiente", "padrão"), "padrão");
    EXPECT_EQ(ini.ReadInteger("NFSE", "Ambiente", 0), 2);
    // "x" is not a number, so the default -1 comes back instead of an error.
    EXPECT_EQ(ini.ReadInteger("Servidores", "Chave", -1), -1);
    EXPECT_TRUE(ini.ReadBool("NFSE", "Ambiente", false));
}

TEST(IniFile, ValuesAreRawText)
{
    const IniFile ini = IniFile::FromText(kSample);
    // Nothing is trimmed or unquoted: the outer blanks, the semicolon, the backslash, the quotes
    // and the second '=' all stay.
    EXPECT_EQ(ini.ReadString("NFSE", "Senha", ""), " ab;c,d\\e\"f\"=g ");
    const IniFile spaced = IniFile::FromText("[S]\n  Chave  =  valor\r\n");
    // Blanks around the key are ignored when matching, but the value keeps its two leading blanks;
    // only the CR of the CRLF is dropped.
    EXPECT_EQ(spaced.ReadString("S", "chave", ""), "  valor");
}

TEST(IniFile, ListsSectionsAndKeys)
{
    const IniFile ini = IniFile::FromText(kSample);
    // Each section is listed once, spelled as it was first written; the second [nfse] adds
    // nothing.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string> {"NFSE", "Servidores", "São Paulo/SP"}));
    EXPECT_EQ(ini.ReadSection("nfse"), (std::vector<std::string> {"Ambiente", "Senha"}));
    EXPECT_TRUE(ini.SectionExists("servidores"));
    EXPECT_TRUE(ini.ValueExists("Servidores", "CHAVE"));
    EXPECT_FALSE(ini.ValueExists("Servidores", "Outra"));
}

TEST(IniFile, MissingFileReadsEmptyAndIsCreatedOnUpdate)
{
    const std::string path = TempDir() + "novo.ini";
    IniFile ini(path);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.ReadString("NFSE", "Cidade", "x"), "x");
    ini.WriteString("NFSE", "Cidade", "São Paulo");
    ini.UpdateFile();
    // New files are written in the code page the system's peers read.
    EXPECT_EQ(ReadFile(path), "[NFSE]\nCidade=S\xE3o Paulo\n");
}

TEST(IniFile, RewriteKeepsForeignKeysCommentsAndLayout)
{
    const std::string path = TempDir() + "nfseConfig.ini";
    WriteFile(path,
              Utf8ToCp1252("; não mexa\r\n[NFSE]\r\nCidade=Campinas\r\nChaveDeOutroPrograma=1\r\n\r\n"
                           "[Outra]\r\nx=y\r\n"));
    // The file is made 0600 first, so the check below can show that UpdateFile kept its mode.
    chmod(path.c_str(), 0600);
    IniFile ini(path);
    ini.WriteString("nfse", "CIDADE", "Jundiaí");
    ini.WriteString("NFSE", "Ambiente", "2");
    ini.WriteString("Nova", "k", "v");
    ini.UpdateFile();
    // "Cidade" keeps its spelling and place and only its value changes. The new key goes after the
    // section's last key, before the blank line. The new section is added at the end after a blank
    // line, and all lines keep CRLF.
    EXPECT_EQ(ReadFile(path),
              Utf8ToCp1252("; não mexa\r\n[NFSE]\r\nCidade=Jundiaí\r\nChaveDeOutroPrograma=1\r\n"
                           "Ambiente=2\r\n\r\n[Outra]\r\nx=y\r\n\r\n[Nova]\r\nk=v\r\n"));
    struct stat info
    { };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a rewrite must not widen the file's permissions";
    EXPECT_EQ(IniFile(path).ReadString("NFSE", "Cidade", ""), "Jundiaí");
}

TEST(IniFile, Utf8FilesStayUtf8)
{
    const std::string path = TempDir() + "utf8.ini";
    // Starts with the UTF-8 byte-order mark, so the file is read as UTF-8 and written back with
    // the mark.
    WriteFile(path, "\xEF\xBB\xBF[Cidades]\nNome=Olhos-d'Água\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Cidades", "Nome", ""), "Olhos-d'Água");
    ini.WriteString("Cidades", "Outra", "Ição");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF[Cidades]\nNome=Olhos-d'Água\nOutra=Ição\n");
    // Without a BOM, non-ASCII text that is valid UTF-8 is read as UTF-8.
    WriteFile(path, "[C]\nNome=Jundiaí\n");
    EXPECT_EQ(IniFile(path).ReadString("C", "Nome", ""), "Jundiaí");
}

TEST(IniFile, RefusesWhatWouldCorruptTheFile)
{
    IniFile ini(TempDir() + "x.ini");
    // Each refused text would change the line structure: a line break could start a section, ']'
    // would close the header, and '=' would split the key.
    EXPECT_THROW(ini.WriteString("S", "k", "linha\n[Injetada]\nx=1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S]", "k", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "k=1", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "k", std::string("ARA\0CAJU", 8)), std::invalid_argument);
    // The value is accepted in memory. Only UpdateFile finds that these letters have no
    // Windows-1252 byte for a new file, and it throws.
    ini.WriteString("S", "k", "Łódź");
    EXPECT_THROW(ini.UpdateFile(), EncodingError);
    EXPECT_FALSE(platform::IniFile(TempDir() + "x.ini").SectionExists("S")) << "nothing is written on failure";
}

TEST(IniFile, UndefinedCp1252ByteIsAClearError)
{
    const std::string path = TempDir() + "ruim.ini";
    WriteFile(path, "[S]\nk=\x81\n");
    EXPECT_THROW(IniFile(path, IniFile::Encoding::Cp1252), EncodingError);
}

// A line the reader cannot take whole would lose keys or cut a value without a word.
TEST(IniFile, BrokenLinesAreErrorsNamingTheLine)
{
    struct Row
    {
        const char* Name;
        std::string Text;
        const char* Expected;
    };
    // The size 23 keeps the NUL and the text after it in the string. Each error must also hold the
    // file's path.
    const std::vector<Row> rows {
        {"header without closing bracket", "[NFSE]\nAmbiente=2\n[Servidores\nChave=x\n",
         "linha 3: cabeçalho de seção sem \"]\""},
        {"NUL inside a value", std::string("[NFSE]\nCIDADE=ARA\0CAJU\n", 23),
         "linha 2: caractere nulo na chave \"CIDADE\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = TempDir() + "quebrado.ini";
        WriteFile(file, row.Text);
        try {
            const IniFile ini(file);
            ADD_FAILURE() << "lido: " << ini.ReadString("NFSE", "CIDADE", "");
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.Expected), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
        }
    }
}

TEST(IniFile, EraseSectionAndDeleteKey)
{
    IniFile ini = IniFile::FromText(kSample);
    ini.DeleteKey("NFSE", "ambiente");
    // DeleteKey removes only the first matching line, so the later "ambiente=1" becomes the one
    // found.
    EXPECT_EQ(ini.ReadString("NFSE", "Ambiente", ""), "1") << "the duplicate now comes first";
    // SectionExists is false afterwards, so the second [nfse] section goes too, not only the
    // first.
    ini.EraseSection("nfse");
    EXPECT_FALSE(ini.SectionExists("NFSE"));
    EXPECT_TRUE(ini.SectionExists("Servidores"));
}

TEST(ParamString, ReadsKeysAsTheBodyOfSectionGeneral)
{
    // Read like the lines of a section: ';' separates entries, the first '=' splits key from
    // value, an entry with no key is skipped, and the first key to match without case wins.
    const char* params = "Usuario=joao;=semchave;Senha=a=b==;USUARIO=segundo; Espaco = x";
    EXPECT_EQ(ParamStringValue(params, "usuario"), "joao");
    EXPECT_EQ(ParamStringValue(params, "Senha"), "a=b==");
    EXPECT_EQ(ParamStringValue(params, "Espaco"), " x");
    EXPECT_EQ(ParamStringValue(params, "Falta", "padrão"), "padrão");
    EXPECT_EQ(ParamStringValue("", "Usuario"), "");
    // A bracketed entry starts another section, so this Usuario is outside the implicit one and
    // the empty default comes back.
    EXPECT_EQ(ParamStringValue("[Outra];Usuario=x", "Usuario"), "");
}
