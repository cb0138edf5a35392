/*
 * Gives each gtest test its own temporary folder, exported as TMPDIR and as the XDG config and
 * data homes, and runs registered actions at each test's start and end through one event listener.
 * The other helpers find folders from environment variables with built-in fallbacks, copy and read
 * files, scope environment changes, and run external programs through files in the test's folder.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tests {
namespace {

// Holds the current test's folder with a trailing slash; empty between tests, which TempDir()
// treats as misuse.
std::string s_tempDir;

std::vector<std::function<void()>>& StartActions()
{
    // A function-local static, so actions registered from other files' static initializers, such
    // as MessageBoxSeam.cpp's, land in a vector that already exists.
    static std::vector<std::function<void()>> actions;
    return actions;
}

std::vector<std::function<void()>>& EndActions()
{
    static std::vector<std::function<void()>> actions;
    return actions;
}

std::string EnvFolder(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An unset or empty variable falls back; a slash is appended when missing, so "/tmp/x" becomes
    // "/tmp/x/".
    std::string folder = value && *value ? value : fallback;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

class TempDirListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const std::string root = EnvFolder("NOTAVIA_TEST_TMP", "/tmp/notavia-tests");
        std::filesystem::create_directories(root);
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        // Parameterized names hold slashes, as in Suite/0.Case/1, which would make subfolders;
        // they become Suite_0.Case_1.
        for (char& c : name) {
            if (c == '/' || c == ' ') {
                c = '_';
            }
        }
        std::string pattern = root + name + ".XXXXXX";
        // mkdtemp replaces the six X characters in place, giving a fresh folder even when the same
        // test runs again.
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed under " + root);
        }
        s_tempDir = pattern + "/";
        setenv("TMPDIR", s_tempDir.c_str(), 1);
        // The per-user stores (remembered login, imported certificates) of a test are its own,
        // never those of whoever runs the tests.
        setenv("XDG_CONFIG_HOME", (s_tempDir + "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (s_tempDir + "data").c_str(), 1);
        // Start actions run after the environment is switched, so they already see the test's
        // folders.
        for (const std::function<void()>& action : StartActions()) {
            action();
        }
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // End actions run before the folder is removed, so they can still read what the test left
        // there.
        for (const std::function<void()>& action : EndActions()) {
            action();
        }
        // Setting NOTAVIA_KEEP_TEST_TMP to any value keeps the folder for inspection.
        if (!std::getenv("NOTAVIA_KEEP_TEST_TMP") && !s_tempDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(s_tempDir, ignored);
        }
        s_tempDir.clear();
    }
};

} // namespace

void AtEachTestStart(std::function<void()> action)
{
    StartActions().push_back(std::move(action));
}

void AtEachTestEnd(std::function<void()> action)
{
    EndActions().push_back(std::move(action));
}

const std::string& TempDir()
{
    if (s_tempDir.empty()) {
        throw std::logic_error("TempDir() used outside a running test");
    }
    return s_tempDir;
}

std::string ProgramDir()
{
    return EnvFolder("NOTAVIA_PROGRAM_DIR", NOTAVIA_DEFAULT_PROGRAM_DIR);
}

std::string SourceDir()
{
    return EnvFolder("NOTAVIA_SOURCE_DIR", NOTAVIA_DEFAULT_SOURCE_DIR);
}

std::string StandardsDir()
{
    return SourceDir() + "../shared/standards/";
}

bool HaveStandards()
{
    const std::string folder = StandardsDir();
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return true;
    }
    const char* ci = std::getenv("CI");
    // The assertion macros return from the function they are in: a lambda keeps them off ours.
    if (ci != nullptr && std::string(ci) == "true") {
        // Fails under CI and skips elsewhere, yet returns false either way; the calling test must
        // return by itself when it gets false.
        [&folder] {
            FAIL() << folder << " ausente: o CI precisa dela ao lado do clone, teste de leiaute publicado falhou";
        }();
    } else {
        [&folder] { GTEST_SKIP() << folder << " ausente: teste de leiaute publicado pulado"; }();
    }
    return false;
}

std::string CopyFixture(std::string_view relative)
{
    const std::filesystem::path source = SourceDir() + "tests/data/" + std::string(relative);
    // Only the last path component is kept: "xml/a.xml" is copied to TempDir() + "a.xml",
    // overwriting it; a folder is copied whole.
    const std::filesystem::path target = TempDir() + source.filename().string();
    std::filesystem::copy(source, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : m_name(name)
{
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    // The old value is copied because a later setenv may invalidate the pointer getenv returned.
    m_old = m_had ? old : "";
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    if (m_had) {
        setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    // Parent folders are created first; the file is truncated, so afterwards it holds exactly
    // these bytes.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string PdfText(const std::string& pdf)
{
    const ProgramRun run = RunProgram("/usr/bin/pdftotext", {"-enc", "UTF-8", pdf, "-"});
    return run.Status == 0 ? run.Output : std::string();
}

int PdfPages(const std::string& pdf)
{
    const ProgramRun run = RunProgram("/usr/bin/pdfinfo", {pdf});
    const size_t at = run.Output.find("Pages:");
    // Skips the six characters of "Pages:", and atoi ignores the spaces after them; any failure
    // yields 0 pages.
    return run.Status == 0 && at != std::string::npos ? std::atoi(run.Output.c_str() + at + 6) : 0;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                      bool mergeErrors)
{
    // Fixed names in the test folder: a second run in the same test overwrites the first run's
    // files.
    const std::string inputFile = TempDir() + "program-stdin.txt";
    const std::string outputFile = TempDir() + "program-stdout.txt";
    const std::string errorFile = TempDir() + "program-stderr.txt";
    WriteFile(inputFile, input);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open(inputFile.c_str(), O_RDONLY);
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = mergeErrors ? out : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any failure to open or redirect exits 127 before exec, as an exec failure does; with
        // mergeErrors stderr shares the stdout descriptor.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    // A failed fork or wait returns the run as default-constructed, with no output read; a child
    // ended by a signal reports status -1.
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return run;
    }
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Output = ReadFile(outputFile);
    run.Errors = mergeErrors ? std::string() : ReadFile(errorFile);
    return run;
}

// gtest takes ownership of the listener; call this before the tests run so the first test already
// gets its folder.
void InstallTestEnvironment()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new TempDirListener);
}

} // namespace tests
