#pragma once

#include "framework/data/CmDBDataModule.h"
#include "tests/app/FakeLibraryCall.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the fake library was asked, copied out of the call.
struct RecordedCall
{
    std::string Export;
    int IdRps = 0;
    int IdUsuario = 0;
    int QtdeLotes = 0;
    bool NovoEnvio = false;
    bool Sincrono = false;
    bool Interativo = false;
    std::string NumeroNFSe; // the bytes as passed
    int CodigoMunicipio = 0;
    bool Cancelamento = false;
};

// A program folder with the engine's locality lists and the fake library, a copy of the
// schema database with one provider, and a main data module logged in as user 1.
class LibraryFixture : public ::testing::Test
{
public:
    LibraryFixture();
    ~LibraryFixture() override;

    // Records a call of the fake library and gives it the test's answer.
    bool HandleCall(const FakeLibraryCall& call);

protected:
    static constexpr const char* kCnpj = "11222333000181";

    void SetUp() override;
    void TearDown() override;

    // Which fake goes beside the program: "fake", "partial", or "" for none.
    void InstallLibrary(const std::string& kind);
    // The provider's customer row; `columns` override the defaults (a Belo Horizonte company).
    void InsertProvider(const std::map<std::string, std::string>& columns = {});
    // An NFSE_RPS row ready to send; `columns` override the defaults. Returns its id.
    int InsertRps(const std::map<std::string, std::string>& columns = {});

    // The answer of the next library calls; the default answers false and does nothing.
    std::function<bool(const RecordedCall&)> Answer;
    std::vector<RecordedCall> Calls;

    std::string Folder;
    std::string DatabasePath;
    std::unique_ptr<tests::DatabaseSession> Db;
    std::unique_ptr<TClsDBDataModule> Module;

private:
    class SilentUi;
    std::unique_ptr<SilentUi> m_ui;
};

// The library file the program loads, as the loader names it.
bool LibraryLoaded(const std::string& folder);
