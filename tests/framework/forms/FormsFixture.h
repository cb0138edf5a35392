#pragma once

#include "framework/data/CmDBDataModule.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class QString;
class TCmSpockEdit;

namespace tests {

// What a user types into the edit, key by key (accents included: QTest's own typing knows only
// ASCII), written into the record as leaving the edit would.
void TypeInto(TCmSpockEdit* edit, const QString& text);

// What the main data module would have shown: the tests read it instead of a screen.
class RecordingUi : public framework::DataModuleUi
{
public:
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool Question(const std::string&) override { return false; }
    void ShowLoginServer(TClsDBDataModule&) override { }
    void ShowDatabaseError(const std::vector<TLogErrorDataBase>& errors, size_t current) override
    {
        DatabaseErrors.push_back(errors.at(current).Message);
    }
    void ShowException(const std::string& text) override { Exceptions.push_back(text); }
    std::string FormCaptions() override { return {}; }
    void SetWaitCursor(bool) override { }
    void Terminate() override { }

    std::vector<std::string> Messages;
    std::vector<std::string> DatabaseErrors;
    std::vector<std::string> Exceptions;
};

// A session on a private copy of the program's database, logged in as the administrator in
// this program's module, with window placements kept in the test's folder.
class FormsFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Rows of the table as another connection sees them (committed work only).
    std::string Committed(const std::string& sql);
    void LogIn(const std::string& user, int userId);

    std::string m_path;
    RecordingUi m_ui;
    std::unique_ptr<TClsDBDataModule> m_module;
};

} // namespace tests
