#pragma once

#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/CitySim.h"

#include <memory>
#include <string>

namespace tests {

// A program folder as installed, in the test's temporary folder: the shipped installation data
// and the print driver beside it. Returns its path, with a trailing "/".
std::string MakeProgramFolder();

// A program folder of the desktop program for one city of its own table routed to the
// ABRASF 1.00 collection and to a local city service, a copy of the program's database with
// one RPS row of lot 12, and the row's TX2 batch where the program writes it.
struct BatchFixture
{
    static constexpr int kIdRps = 7;
    static constexpr int kIdUsuario = 1;

    tools::Abrasf100City City;
    tools::CitySim Sim;
    std::string Root;
    std::string DatabasePath;
    TestCertificate Certificate;
    std::unique_ptr<DatabaseSession> Db;

    // Ambiente 1 is production, 2 homologation.
    explicit BatchFixture(int ambiente = 1, int notes = 3);

    // What the row holds now, committed, as another attachment sees it.
    std::string Row(const std::string& column);
    // The USUARIO_LOG texts of the batch, oldest first.
    std::vector<std::string> LogTexts();
    // How many lots the city received.
    int LotsSent() const;
};

} // namespace tests
