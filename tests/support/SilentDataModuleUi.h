#pragma once

#include "framework/data/CmDBDataModule.h"

#include <string>
#include <vector>

namespace tests {

// A data module's user interface where nobody is at the screen: messages go nowhere, every
// question is answered "no".
class SilentDataModuleUi : public framework::DataModuleUi
{
public:
    void ShowMessage(const std::string&) override { }
    bool Question(const std::string&) override { return false; }
    void ShowLoginServer(TClsDBDataModule&) override { }
    void ShowDatabaseError(const std::vector<TLogErrorDataBase>&, size_t) override { }
    void ShowException(const std::string&) override { }
    std::string FormCaptions() override { return {}; }
    void SetWaitCursor(bool) override { }
    void Terminate() override { }
};

} // namespace tests
