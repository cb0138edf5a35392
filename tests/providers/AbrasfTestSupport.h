#pragma once

#include "tests/support/TestCertificates.h"

#include <string>
#include <utility>
#include <vector>

namespace tests {

// The two-RPS lot of the ABRASF fixtures written to TempDir()/`name` with some of its keys given
// other values (a key the program does not write is added to every RPS); with `oneRps`, only its
// first RPS.
std::string Tx2With(const std::vector<std::pair<std::string, std::string>>& values, const std::string& name,
                    bool oneRps = false);

// The operations of the two ABRASF references, in the order their lists register them.
extern const std::vector<std::string> kAbrasf100Operations;
extern const std::vector<std::string> kAbrasf22Operations;

// The text between the first `open` and the `close` after it; empty when `open` is absent.
std::string Between(const std::string& text, const std::string& open, const std::string& close);

// A program folder, TempDir()/programa/, with the installation data and an nfseConfig.ini for
// `city` in production with the usual folders and these lines added (identity, certificate…);
// the folder's path, with its trailing "/".
std::string ProgramFolder(const std::string& city, const std::string& settings);
// TempDir()/programa/, with the installation data copied in as the program folder holds it.
std::string InstalledProgramFolder();

// The program folder's nfseConfig.ini for one city: the installed folders, the certificate,
// the issuer of the fixtures, schema validation on.
void WriteEngineConfig(const std::string& root, const std::string& city, bool production,
                       const TestCertificate& certificate);

// How many files the program folder's log holds, however deep: a refusal must leave it as it was.
size_t LogFileCount(const std::string& root);

// The pointer files of a folder, by name, in order.
std::vector<std::string> PointerFiles(const std::string& folder);

} // namespace tests
