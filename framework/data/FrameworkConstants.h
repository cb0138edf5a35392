#pragma once

#include <string>
#include <vector>

namespace framework {

// Every connection of the system is the Firebird administrator's: the family's programs share the
// database and attach the same way, so these values are fixed.
inline constexpr const char* kAdministratorUser = "SYSDBA";
inline constexpr const char* kAdministratorPassword = "quartzite";

// The transactions of the framework see the committed changes of others at once and never wait for
// a lock: a conflict is reported to the user instead of freezing the window.
inline std::vector<std::string> DefaultTransactionParams()
{
    return {"read_committed", "rec_version", "nowait"};
}

// The attachment parameters of the administrator, as the connection's SetParams takes them.
inline std::vector<std::string> AdministratorConnectParams()
{
    return {std::string("user_name=") + kAdministratorUser, std::string("password=") + kAdministratorPassword};
}

// The CREATE DATABASE clauses of a new database of the system.
inline std::vector<std::string> NewDatabaseParams()
{
    return {std::string("USER '") + kAdministratorUser + "'", std::string("PASSWORD '") + kAdministratorPassword + "'",
            "PAGE_SIZE 4096"};
}

} // namespace framework
