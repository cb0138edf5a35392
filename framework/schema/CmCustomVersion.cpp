/*
 * Brings a database up to the schema versions the program carries. It merges two lists of
 * versioned SQL scripts, the embedded common set first and then this instance's own set, and
 * compares each script with the rows of the VERSAO table. The scripts that are behind run through
 * the script runner, and the table is then read again to confirm that each set matches.
 * RunAllScripts instead runs every script in order against a database being created, with forced
 * writes off for the duration. One connection, two transactions and the version query are shared
 * by all methods, and each step opens and closes the connection rather than keeping it open.
 */
#include "framework/schema/CmCustomVersion.h"

#include "framework/data/FrameworkConstants.h"
#include "framework/data/ScopedWaitCursor.h"
#include "framework/schema/EmbeddedScripts.h"
#include "platform/Format.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"

#include <algorithm>

namespace {

// Prefix of every mismatch message shown after an upgrade; the details of the set and versions are
// appended to it.
const char* const kIncompatible = "A Versão deste programa é incompatível com a versão do banco de dados\r\n"
                                  "Atualize o programa e tente novamente.\r\n\r\n";

using WaitCursor = framework::ScopedWaitCursor<framework::VersionUpgradeUi>;

} // namespace

TClsCustomVersion::TClsCustomVersion()
    : m_DataBase(std::make_unique<TCmDatabase>("FDataBase"))
    , m_DefaultTrans(std::make_unique<TCmTransaction>("DefaultTrans"))
    , m_DDLTrans(std::make_unique<TCmTransaction>("DDLTrans"))
    , m_SQL(std::make_unique<framework::SqlStatement>())
{
    m_DataBase->SetParams(framework::AdministratorConnectParams());
    m_DataBase->SetLoginPrompt(false);
    // The connection uses the administrator parameters, never prompts for a login and speaks
    // dialect 3, whatever a script later sets on its own runner.
    m_DataBase->SetSQLDialect(3);
    for (TCmTransaction* transaction : {m_DefaultTrans.get(), m_DDLTrans.get()}) {
        transaction->SetParams(framework::DefaultTransactionParams());
        // Both transactions get the same parameters, with rollback as their default action and no
        // automatic stop action.
        transaction->SetDefaultAction(TTransactionAction::TARollback);
        transaction->SetAutoStopAction(TAutoStopAction::saNone);
    }
    m_SQL->SetDatabase(m_DataBase.get());
    m_SQL->SetTransaction(m_DefaultTrans.get());
    // The version query read by ReadVersionRows; ordering by ID means that where a set has several
    // rows, the lookups below find the one with the lowest ID.
    m_SQL->SetSQL("select * from VERSAO order by ID");
    // Zero indexes are only a starting point: RunScript looks the real positions up again before
    // each script.
    m_IBSQLObj.SetDefaultTransIDX(0);
    m_IBSQLObj.SetDDLTransIDX(0);
    m_IBSQLObj.SetAutoDDL(true);
    m_IBSQLObj.SetStatistics(false);
    // Only the common set is loaded here, and MergeScripts always places it ahead of m_Scripts.
    LoadEmbeddedSet(m_ScriptsCommon, "COMMON.SQL");
}

TClsCustomVersion::~TClsCustomVersion() = default;

// Adds every embedded script whose set name equals set, in the order the embedded list yields
// them, with its text split into lines; a set with no match adds nothing.
void TClsCustomVersion::LoadEmbeddedSet(TCmScriptsSQL& scripts, std::string_view set)
{
    for (const framework::EmbeddedScript& script : framework::EmbeddedScripts()) {
        if (script.Set == set) {
            scripts.Add(
                TVersion(std::string(script.Set), std::string(script.Version), platform::SplitLines(script.Text)));
        }
    }
}

// Builds a fresh list so that resource lookups never alter the stored scripts. A script whose
// first line begins with RESOURCEFILE, matched case-sensitively, is replaced by a resource named
// by the text after the first '=', so RESOURCEFILE=X.SQL loads resource X.SQL; with no '=' the
// name is empty. A missing resource throws, which CheckAndUpgrade turns into a false result.
std::unique_ptr<TCmScriptsSQL> TClsCustomVersion::MergeScripts() const
{
    auto merged = std::make_unique<TCmScriptsSQL>();
    for (const TCmScriptsSQL* source : {&m_ScriptsCommon, &m_Scripts}) {
        for (const TVersion& item : source->Versions()) {
            // Add hands back the stored copy, and its lines are filled in below.
            TVersion& copy = merged->Add(TVersion(item.Name(), item.Version(), {}));
            const std::vector<std::string>& lines = item.Script();
            if (!lines.empty() && lines.front().substr(0, 12) == "RESOURCEFILE") {
                const size_t equals = lines.front().find('=');
                const std::string name = equals == std::string::npos ? "" : lines.front().substr(equals + 1);
                const std::optional<std::string_view> resource = framework::FindSqlResource(name);
                if (!resource) {
                    throw framework::DatabaseError("Recurso de script não encontrado: " + name);
                }
                copy.SetScript(platform::SplitLines(*resource));
            } else {
                copy.SetScript(lines);
            }
        }
    }
    return merged;
}

// Returns every VERSAO row as a pair of SCRIPT and NUMERO, in ID order, and always leaves the
// connection closed.
std::vector<TClsCustomVersion::VersionRow> TClsCustomVersion::ReadVersionRows(const std::string& databaseName)
{
    m_DataBase->SetDatabaseName(databaseName);
    m_DataBase->SetDefaultTransaction(m_DefaultTrans.get());
    m_DataBase->Open();
    std::vector<VersionRow> rows;
    {
        // ScopeFail closes the connection only when an exception leaves this block; on success the
        // Close after the block does it.
        const platform::ScopeFail close([&] { m_DataBase->Close(); });
        if (!m_DefaultTrans->InTransaction()) {
            m_DefaultTrans->StartTransaction();
        }
        m_SQL->ExecQuery();
        while (!m_SQL->Eof()) {
            rows.emplace_back(m_SQL->FieldByName("SCRIPT").AsString(), m_SQL->FieldByName("NUMERO").AsString());
            m_SQL->Next();
        }
        m_SQL->Close();
    }
    m_DataBase->Close();
    return rows;
}

void TClsCustomVersion::RunScript(const TVersion& item)
{
    if (m_onScript) {
        m_onScript(item);
    }
    m_IBSQLObj.SetDatabase(m_DataBase.get());
    m_IBSQLObj.SetAutoDDL(true);
    int defaultIndex = -1;
    int ddlIndex = -1;
    // Finds the positions of this class's two transactions by name in the database's list, taking
    // the first match of each; a name that is absent leaves -1.
    for (int i = 0; i < m_DataBase->TransactionCount(); ++i) {
        const std::string& name = m_DataBase->Transactions(i)->Name();
        if (name == "DefaultTrans" && defaultIndex < 0) {
            defaultIndex = i;
        } else if (name == "DDLTrans" && ddlIndex < 0) {
            ddlIndex = i;
        }
    }
    m_IBSQLObj.SetDefaultTransIDX(defaultIndex);
    m_IBSQLObj.SetDDLTransIDX(ddlIndex);
    m_IBSQLObj.SetQuery(item.Script());
    m_IBSQLObj.ExecuteScript();
    // Commits whatever either transaction still holds open, so the script's work is kept before
    // the caller closes the connection.
    for (TCmTransaction* transaction : {m_DefaultTrans.get(), m_DDLTrans.get()}) {
        if (transaction->InTransaction()) {
            transaction->Commit();
        }
    }
}

// Runs every merged script unconditionally and in order, with a fresh connection for each. It
// returns true or throws; a merge failure is thrown before forced writes are touched.
bool TClsCustomVersion::RunAllScripts(const std::string& databaseName)
{
    m_DefaultTrans->SetDefaultDatabase(m_DataBase.get());
    m_DDLTrans->SetDefaultDatabase(m_DataBase.get());
    m_DataBase->SetDefaultTransaction(m_DefaultTrans.get());
    m_DataBase->SetDatabaseName(databaseName);
    const std::unique_ptr<TCmScriptsSQL> merged = MergeScripts();
    // A database being created holds nothing yet, so the scripts run with asynchronous writes, as
    // a restore does; synchronous writes come back on before the database is handed over. On a
    // busy disk this makes creation several times faster.
    SetForcedWrites(false);
    try {
        for (const TVersion& item : merged->Versions()) {
            if (!m_DataBase->Connected()) {
                m_DataBase->Open();
            }
            RunScript(item);
            m_DataBase->Close();
        }
    } catch (...) {
        // Closes the connection and restores forced writes, swallowing any failure in doing so,
        // then rethrows the script's original exception.
        try {
            m_DataBase->Close();
            SetForcedWrites(true);
        } catch (const std::exception&) {
            // The script's error is the one to report.
        }
        throw;
    }
    SetForcedWrites(true);
    return true;
}

// The setting is applied by connecting once with an extra force_write parameter. ScopeExit puts
// back the original parameter list even if Open throws, so the connection keeps the parameters it
// had before.
void TClsCustomVersion::SetForcedWrites(bool on)
{
    const std::vector<std::string> params = m_DataBase->Params();
    std::vector<std::string> switched = params;
    switched.push_back(on ? "force_write=1" : "force_write=0");
    m_DataBase->SetParams(switched);
    const platform::ScopeExit restore([&] { m_DataBase->SetParams(params); });
    m_DataBase->Open();
    m_DataBase->Close();
}

// The message names the script, adds the error text, and adds the failing statement when the error
// is an EISQLException carrying one. A DatabaseError is passed on as it is; any other exception is
// wrapped in a new DatabaseError built from its text.
void TClsCustomVersion::ReportScriptFailure(const TVersion& item, const std::exception& error)
{
    std::string text =
        "Não foi possível atualizar o banco de dados com o script " + item.DisplayName() + ".\r\n" + error.what();
    const auto* scriptError = dynamic_cast<const EISQLException*>(&error);
    if (scriptError && !scriptError->Text().empty()) {
        text += "\r\n\r\nComando:\r\n" + scriptError->Text();
    }
    const auto* databaseError = dynamic_cast<const framework::DatabaseError*>(&error);
    try {
        m_ui->ReportScriptFailure(text, databaseError ? *databaseError : framework::DatabaseError(error.what()));
    } catch (const std::exception&) {
        // The upgrade fails either way.
    }
}

void TClsCustomVersion::ShowMessage(const std::string& text)
{
    if (m_ui) {
        m_ui->ShowMessage(text);
    }
}

// Returns false without any message when the scripts cannot be merged or the version table cannot
// be read. After that, a script error is reported through the UI and also gives false.
bool TClsCustomVersion::CheckAndUpgrade(const std::string& databaseName)
{
    std::unique_ptr<TCmScriptsSQL> merged;
    try {
        merged = MergeScripts();
    } catch (const std::exception&) {
        return false;
    }
    WaitCursor cursor(m_ui);
    m_DefaultTrans->SetDefaultDatabase(m_DataBase.get());
    m_DDLTrans->SetDefaultDatabase(m_DataBase.get());

    std::vector<VersionRow> snapshot;
    try {
        snapshot = ReadVersionRows(databaseName);
    } catch (const std::exception&) {
        return false;
    }

    bool result = true;
    bool applied = false;
    const TVersion* running = nullptr;
    try {
        bool asked = false;
        bool approved = false;
        for (const TVersion& item : merged->Versions()) {
            const auto row = std::find_if(snapshot.begin(), snapshot.end(),
                                          [&](const VersionRow& r) { return r.first == item.Name(); });
            // A script is due when its set has no row, or when the row's number is lower, both
            // compared as VersionNumber values. The snapshot is taken before anything runs, so
            // each later script of the same set is judged against the starting state.
            const bool due = row == snapshot.end() || VersionNumber(row->second) < VersionNumber(item.Version());
            if (!due) {
                continue;
            }
            if (!m_DataBase->Connected()) {
                m_DataBase->Open();
            }
            // The user is asked once, at the first due script. With no UI nothing is approved and
            // no script runs, and the check below then reports any set that is behind.
            if (!asked) {
                const bool skipBackup = m_ui ? !m_ui->AskBackup() : true;
                approved = m_ui && m_ui->ApproveUpdate(*m_DataBase, skipBackup);
                asked = true;
            }
            if (approved) {
                applied = true;
                // Each script gets a freshly reopened connection.
                m_DataBase->Close();
                m_DataBase->Open();
                // Records the script in progress so the handler can report it; it is cleared again
                // only after a script succeeds.
                running = &item;
                RunScript(item);
                running = nullptr;
            }
            m_DataBase->Close();
        }

        // The program's last version of each set, in order of first appearance.
        std::vector<std::pair<std::string, std::string>> expected;
        // For example, scripts A-1, B-1 and A-2 give an expected list of A-2 and B-1.
        for (const TVersion& item : merged->Versions()) {
            auto found =
                std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == item.Name(); });
            if (found == expected.end()) {
                expected.emplace_back(item.Name(), item.Version());
            } else {
                found->second = item.Version();
            }
        }
        const std::vector<VersionRow> rows = ReadVersionRows(databaseName);
        for (const auto& [name, version] : expected) {
            const auto row =
                std::find_if(rows.begin(), rows.end(), [&](const VersionRow& r) { return r.first == name; });
            // A missing set stops the check at once, while version mismatches are each reported
            // and the loop goes on. The comparison here is exact text, so a database with a newer
            // version also counts as a mismatch.
            if (row == rows.end()) {
                result = false;
                ShowMessage(std::string(kIncompatible) + "Falta o script: " + name + "-" + version);
                break;
            }
            if (row->second != version) {
                result = false;
                ShowMessage(std::string(kIncompatible) + "Programa: " + name + "-" + version + "\r\n" +
                            "Banco de Dados: " + row->first + "-" + row->second);
            }
        }
    } catch (const std::exception& error) {
        // The caller offers to try the connection again; a failing script is shown and logged
        // with its statement first, or nobody could tell why the database stays behind.
        if (running && m_ui) {
            ReportScriptFailure(*running, error);
        }
        if (m_DataBase->Connected()) {
            try {
                m_DataBase->Close();
            } catch (const std::exception&) {
            }
        }
        return false;
    }
    // The success message appears whenever any script ran, even if the check above set the result
    // to false.
    if (applied) {
        ShowMessage("Banco de Dados foi atualizado com sucesso.");
    }
    return result;
}
