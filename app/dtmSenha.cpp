#include "app/dtmSenha.h"

#include "app/StartUp.h"
#include "framework/data/CmDBDataModule.h"

#include <string>

namespace {

// The login's rule: the user holds the module and so does the supervisor, unless the supervisor
// is the administrator; a deactivated user is left out because the login refuses it anyway.
std::string UsersOfModule(int moduloId)
{
    const std::string m = std::to_string(moduloId);
    return "select U.ID, U.USUARIO, U.PRIMEIRO_NOME, U.ULTIMO_NOME, U.SUPERVISOR from USUARIO U\n"
           "where coalesce(U.DESATIVADO, 'F') <> 'T'\n"
           "  and exists (select 1 from USUARIO_MODULO UM where UM.USUARIOID = U.ID and UM.MODULOID = " +
        m +
        ")\n"
        "  and (U.SUPERVISORID = 1 or exists (select 1 from USUARIO_MODULO UM2\n"
        "       where UM2.USUARIOID = U.SUPERVISORID and UM2.MODULOID = " +
        m +
        "))\n"
        "order by U.USUARIO";
}

} // namespace

TdmSenha::TdmSenha(TClsDBDataModule& module)
{
    m_USUARIO_LKP.SetDatabase(&module.dbMain());
    m_USUARIO_LKP.SetSQLGlobals(&module.CmSQLGlobals());
    m_USUARIO_LKP.SetTableName("USUARIO");
    m_USUARIO_LKP.SetSelectSQL(UsersOfModule(app::kProgramModuloID));
    m_USUARIO_LKP.InitFields();
    m_USUARIO_LKP.FieldByName("ID").SetVisible(false);
    m_USUARIO_LKP.FieldByName("USUARIO").SetDisplayLabel("Usuário");
    m_USUARIO_LKP.FieldByName("PRIMEIRO_NOME").SetDisplayLabel("Nome");
    m_USUARIO_LKP.FieldByName("ULTIMO_NOME").SetDisplayLabel("Sobrenome");
    m_USUARIO_LKP.FieldByName("SUPERVISOR").SetDisplayLabel("Supervisor");
}
