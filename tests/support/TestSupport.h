#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tests {

// The current test's private folder: created empty before the test, removed after it
// (kept when NOTAVIA_KEEP_TEST_TMP is set). TMPDIR points at it during the test.
const std::string& TempDir();

// The built program folder (build/bin/) and the source tree, with trailing "/".
std::string ProgramDir();
std::string SourceDir();

// The published layouts and real city answers kept beside the checkout (../shared/standards/,
// trailing "/"), whether or not they are there.
std::string StandardsDir();

// Whether StandardsDir() is there. A user's lone clone has no shared folder beside it, so a test
// that reads it is skipped with one line saying so; under CI=true, which always has it, the same
// line is a fatal failure instead, so that a lost copy cannot pass as skipped tests. Call it
// first in the test body (return when false) or in SetUp (the body then does not run).
bool HaveStandards();

// A copy of tests/data/<relative> inside TempDir(); fixtures are never written in place.
std::string CopyFixture(std::string_view relative);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// Sets (or, with nullptr, removes) an environment variable for the scope, then puts back what
// was there: a test without HOME must not leave the next one without it.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Runs a program of the program folder (or any path) without a shell, feeding it `input` and
// collecting what it writes; with mergeErrors both streams land in Output, in order.
struct ProgramRun
{
    int Status = -1;
    std::string Output;
    std::string Errors;
};
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, std::string_view input = {},
                      bool mergeErrors = false);

// What a person reads in a PDF (pdftotext, reading order) and how many pages it has (pdfinfo);
// empty text and 0 pages when poppler cannot read it.
std::string PdfText(const std::string& pdf);
int PdfPages(const std::string& pdf);

// Installs the listener that gives each test its folder. The test mains call it.
void InstallTestEnvironment();

// Runs `action` at the start of every test, once its TempDir() exists; for test programs that
// point a process-wide setting into the test's folder. Callable from static initialisers.
void AtEachTestStart(std::function<void()> action);

// Runs `action` at the end of every test, before its folder goes: for seams a test may leave
// set (queued answers, process-wide tables), which are put back here. A failure it adds counts
// against the test that just ran.
void AtEachTestEnd(std::function<void()> action);

} // namespace tests
