/*
 * Checks the built shared library: it loads with every symbol resolved, carries its version as a
 * note, exports exactly its entry points, and returns false to a foreign host program when a call
 * fails, after which the host unloads it and goes on.
 */
#include "tests/support/TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

namespace {

// Deleter for unique_ptr. It runs only on a non-null handle, so a failed dlopen is never passed to
// dlclose.
struct LibraryCloser
{
    void operator()(void* handle) const { dlclose(handle); }
};

} // namespace

TEST(NotaviaNFSe, LoadsFromTheProgramFolderWithEverySymbolResolved)
{
    const std::string path = tests::ProgramDir() + "NotaviaNFSe.so";
    // RTLD_NOW resolves every undefined symbol while loading, so a missing one fails here and not
    // on first use.
    std::unique_ptr<void, LibraryCloser> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(library) << dlerror();
}

TEST(NotaviaNFSe, CarriesItsVersionInANote)
{
    const std::string bytes = tests::ReadFile(tests::ProgramDir() + "NotaviaNFSe.so");
    // The length 8 keeps the terminating NUL byte in the string, which a plain const char*
    // constructor would cut off.
    const std::string note = std::string("Notavia\0", 8) + NOTAVIA_LIBRARY_VERSION;
    EXPECT_NE(bytes.find(note), std::string::npos);
}

TEST(NotaviaNFSe, ExportsItsEntryPointsAndNothingElse)
{
    const auto symbols =
        tests::RunProgram("/usr/bin/nm", {"-D", "--defined-only", tests::ProgramDir() + "NotaviaNFSe.so"});
    ASSERT_EQ(symbols.Status, 0) << symbols.Errors;
    std::set<std::string> names;
    std::istringstream lines(symbols.Output);
    for (std::string line; std::getline(lines, line);) {
        // nm prints the symbol's name as the last space-separated field of each line.
        names.insert(line.substr(line.rfind(' ') + 1));
    }
    // A set comparison catches any extra export as well as a missing one.
    EXPECT_EQ(names,
              (std::set<std::string> {"AvisoValidadeCertificado", "CancelarNota", "ConsultaNFSe", "EnviarEmailNFSe",
                                      "ExportaPDF", "InstalarCertificado", "ListarCertificadosInstalados",
                                      "ModoSubstituicao", "ProcessarLote", "TestarEmail"}));
}

// A call that fails inside the library reaches a foreign caller as false, and the caller lives
// on after unloading it.
TEST(NotaviaNFSe, AFailingCallReturnsFalseToAForeignCaller)
{
    const std::string folder = tests::TempDir() + "hospedeiro/";
    std::filesystem::create_directories(folder);
    // The host runs from a copy in its own folder, apart from the program folder.
    std::filesystem::copy_file(NOTAVIA_TRANSMISSION_HOST, folder + "host");
    const auto run =
        tests::RunProgram(folder + "host", {tests::ProgramDir() + "NotaviaNFSe.so", "ExportaPDF", "7", "3"});
    EXPECT_EQ(run.Status, 0) << run.Errors;
    // "resultado=0" is the false the failing call returned. "descarregada" shows that the host
    // kept running after unloading.
    EXPECT_EQ(run.Output, "resultado=0\ndescarregada\n");
}
