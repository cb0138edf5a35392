/*
 * Checks that creating an engine exception with a message writes a line to nfse_exception.log in
 * the folder set through SetErrorLogFolder, and that the exception family keeps its inheritance.
 * The clock is pinned so each line's timestamp is known exactly.
 */
#include "engine/base/mvlExceptions.h"

#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Sets the log folder for one scope and clears it on destruction, so later tests do not log into
// this test's temporary folder.
class ErrorLogFolder
{
public:
    explicit ErrorLogFolder(const std::string& folder) { EmvlNFSeException::SetErrorLogFolder(folder); }
    ~ErrorLogFolder() { EmvlNFSeException::SetErrorLogFolder(""); }
};

} // namespace

TEST(EmvlNFSeException, LeavesOneLogLinePerEngineErrorRaisedWithAMessage)
{
    const std::string folder = tests::TempDir() + "erros/";
    ErrorLogFolder scope(folder);
    // Pinned to 11 December 2026 09:05:07.042, which the log writes day first with three-digit
    // milliseconds.
    platform::ScopedClockPin pin({2026, 12, 11, 9, 5, 7, 42});

    const EmvlNFSeFileNotFoundException missing("O arquivo de locais informado não existe: /x/nfseLocais.ini");
    const EmvlNFSeUnavailableService unavailable("Serviço indisponível");
    // Neither the empty-message exception nor the schema validation one is expected to log: the
    // pattern allows exactly three lines.
    const EmvlNFSeException silent("");
    const EmvlSchemaValidationException outsideTheBranch("não registra");
    // UnknownError wraps the runtime_error, prefixing its text with "Ocorreu um erro inesperado:
    // ".
    const EmvlNFSeUnknownException wrapped = UnknownError(std::runtime_error("falha de E/S"));

    const std::string log = tests::ReadFile(folder + "nfse_exception.log");
    // The \d+ after the timestamp matches a number that is not pinned; each line must end with
    // \r\n.
    const std::regex expected(
        R"(\[11/12/2026 09:05:07:042\] \d+ - EmvlNFSeFileNotFoundException : O arquivo de locais informado não existe: /x/nfseLocais.ini\r\n)"
        R"(\[11/12/2026 09:05:07:042\] \d+ - EmvlNFSeUnavailableService : Serviço indisponível\r\n)"
        R"(\[11/12/2026 09:05:07:042\] \d+ - EmvlNFSeUnknownException : Ocorreu um erro inesperado: falha de E/S\r\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;

    EXPECT_STREQ(unavailable.ClassName(), "EmvlNFSeUnavailableService");
    EXPECT_STREQ(wrapped.what(), "Ocorreu um erro inesperado: falha de E/S");
    // The family keeps its tree: a collection error is caught as an engine error.
    try {
        // Caught through EmvlNFSeCollectionException, yet ClassName still reports the thrown
        // class.
        throw EmvlNFSeXmlInvalidoServico("x");
    } catch (const EmvlNFSeCollectionException& error) {
        EXPECT_STREQ(error.ClassName(), "EmvlNFSeXmlInvalidoServico");
    }
}

TEST(EmvlNFSeException, AnUnwritableLogFolderDoesNotStopTheError)
{
    const std::string file = tests::TempDir() + "arquivo";
    tests::WriteFile(file, "x");
    // The folder lies under an ordinary file, so it cannot be created; the exception must still be
    // built and thrown.
    ErrorLogFolder scope(file + "/sub");
    EXPECT_THROW(throw EmvlNFSeException("ainda assim"), EmvlNFSeException);
}
