#pragma once

#include "framework/data/CmDataSet.h"

class TClsDBDataModule;

// The users of the program as the windows list them: those the login would let into this
// module, by login name. Logging in and the session's grants stay with the login itself.
class TdmSenha
{
public:
    explicit TdmSenha(TClsDBDataModule& module);
    TdmSenha(const TdmSenha&) = delete;
    TdmSenha& operator=(const TdmSenha&) = delete;

    TCmDataSet& USUARIO_LKP() { return m_USUARIO_LKP; }

private:
    TCmDataSet m_USUARIO_LKP {"USUARIO_LKP"};
};
