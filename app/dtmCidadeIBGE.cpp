/*
 * Looks up a municipality code from a city name and a state through one parameterised query on
 * CIDADE_IBGE. The query and the transaction are bound to the given database once, in the
 * constructor. Each lookup starts the transaction if it is not already running, runs the query and
 * commits. On any failure it closes the query, rolls back and rethrows.
 */
#include "app/dtmCidadeIBGE.h"

#include "framework/data/FrameworkConstants.h"
#include "platform/TextRules.h"

TdmCidadeIBGE::TdmCidadeIBGE(TCmDatabase& database)
    : m_transaction("CmTransaction")
    , m_sql(&database, &m_transaction)
{
    m_transaction.SetParams(framework::DefaultTransactionParams());
    m_transaction.SetDefaultDatabase(&database);
    // The statement is set once here, so each lookup only rebinds its two parameters.
    m_sql.SetSQL("select * from CIDADE_IBGE where   NOME_CIDADE_LAYOUT = :NOME_CIDADE_LAYOUT and UF = :UF");
}

std::string TdmCidadeIBGE::LocalizarCodigoIBGE(const std::string& nome, const std::string& uf)
{
    // The lookup's own short transaction: it never holds anything of the caller's.
    if (!m_transaction.InTransaction()) {
        m_transaction.StartTransaction();
    }
    std::string code;
    try {
        // The name is bound as its platform::CityKey, so NOME_CIDADE_LAYOUT must hold names in
        // that same key form; UF is bound exactly as passed.
        m_sql.SetParam("NOME_CIDADE_LAYOUT", framework::SqlValue::Text(platform::CityKey(nome)));
        m_sql.SetParam("UF", framework::SqlValue::Text(uf));
        m_sql.ExecQuery();
        if (!m_sql.Eof()) {
            code = m_sql.FieldByName("CODIGO_MUNICIPIO").AsString();
        }
        // The cursor is closed before the commit so no statement is left open on the transaction
        // that ends.
        m_sql.Close();
        m_transaction.Commit();
    } catch (...) {
        m_sql.Close();
        m_transaction.Rollback();
        throw;
    }
    return code;
}
