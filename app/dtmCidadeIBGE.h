#pragma once

#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"

#include <string>

class TCmDatabase;

// City name and state to the IBGE municipality code, over the CIDADE_IBGE table.
class TdmCidadeIBGE
{
public:
    explicit TdmCidadeIBGE(TCmDatabase& database);
    TdmCidadeIBGE(const TdmCidadeIBGE&) = delete;
    TdmCidadeIBGE& operator=(const TdmCidadeIBGE&) = delete;

    // The code of the first row whose layout name is the city key of `nome` (accents folded,
    // upper case, no blanks) and whose state is `uf` as given; empty when there is none.
    std::string LocalizarCodigoIBGE(const std::string& nome, const std::string& uf);

private:
    TCmTransaction m_transaction;
    TCmIBSQL m_sql;
};
