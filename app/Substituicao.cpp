/*
 * Handles an RPS that replaces an issued note: reading the request from the import file, finding
 * and checking the note to replace, linking the new row to it, and copying an existing RPS into a
 * new row. Each function that takes a TCmIBSQL closes it before returning or raising, so they can
 * run one after another on the same object.
 */
#include "app/Substituicao.h"

#include "app/ArquivoImportacao.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/SqlValue.h"
#include "platform/TextRules.h"

#include <stdexcept>
#include <vector>

namespace app {

using framework::SqlValue;

std::optional<PedidoSubstituicao> LerSubstituicao(const ArquivoImportacao& arquivo)
{
    const std::string numero(platform::Trim(arquivo.Valor(kChaveNFSeSubstituida)));
    // A blank or absent number means an ordinary RPS; the reason fields are then ignored.
    if (numero.empty()) {
        return std::nullopt;
    }
    return PedidoSubstituicao {numero, std::string(platform::Trim(arquivo.Valor(kChaveCodigoMotivo))),
                               std::string(platform::Trim(arquivo.Valor(kChaveMotivo)))};
}

int LocalizarSubstituida(TCmIBSQL& sql, const std::string& cpfCnpjPrestador, const std::string& numeroNFSe)
{
    sql.SetSQL("select ID, RET_NFSE_DATA_CANCELAMENTO, SUB_ID_RPS_SUBSTITUTO from NFSE_RPS where "
               "PRE_CPFCNPJPRESTADOR = :DOC and RET_NFSE_NUMERO = :NUMERO order by ID");
    sql.SetParam("DOC", SqlValue::Text(cpfCnpjPrestador));
    sql.SetParam("NUMERO", SqlValue::Text(numeroNFSe));
    sql.ExecQuery();
    // All fields are read before Close; when one number has several rows, only the lowest ID is
    // judged.
    const bool encontrada = !sql.Eof();
    const int id = encontrada ? static_cast<int>(sql.FieldByName("ID").AsInteger()) : 0;
    const bool substituida = encontrada && !sql.FieldByName("SUB_ID_RPS_SUBSTITUTO").IsNull();
    const bool cancelada = encontrada && !sql.FieldByName("RET_NFSE_DATA_CANCELAMENTO").IsNull();
    sql.Close();
    if (!encontrada) {
        throw std::runtime_error("A NFS-e Nº " + numeroNFSe + " a substituir não foi encontrada.");
    }
    // The checks run in this order, so a note both replaced and cancelled is reported as replaced.
    if (substituida) {
        throw std::runtime_error("A NFS-e Nº " + numeroNFSe + " já foi substituída.");
    }
    if (cancelada) {
        throw std::runtime_error("A NFS-e Nº " + numeroNFSe + " está cancelada e não pode ser substituída.");
    }
    return id;
}

void VincularSubstituicao(TCmIBSQL& sql, int idNovo, int idSubstituido, const PedidoSubstituicao& pedido)
{
    sql.SetSQL("update NFSE_RPS set SUB_ID_RPS_SUBSTITUIDO = :SUBSTITUIDO, SUB_NFSE_SUBSTITUIDA = :NUMERO, "
               "SUB_CODIGO_MOTIVO = :CODIGO, SUB_MOTIVO = :MOTIVO where ID = :ID");
    sql.SetParam("SUBSTITUIDO", SqlValue::Integer(idSubstituido));
    sql.SetParam("NUMERO", SqlValue::Text(pedido.NumeroNFSe));
    sql.SetParam("CODIGO", SqlValue::Text(pedido.CodigoMotivo));
    // The reason is limited by Utf8Left to 255 before it is stored.
    sql.SetParam("MOTIVO", SqlValue::Text(std::string(platform::Utf8Left(pedido.Motivo, 255))));
    sql.SetParam("ID", SqlValue::Integer(idNovo));
    sql.ExecQuery();
    sql.Close();
}

int CopiarRps(TCmIBSQL& sql, int idOrigem, const std::string& numeroRps, const std::string& numeroLote)
{
    // Every column of the RPS, its provider and its taker, read from the table itself so that
    // a column a later schema adds travels with the copy.
    sql.SetSQL("select trim(RDB$FIELD_NAME) as NOME from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'NFSE_RPS' "
               "and (RDB$FIELD_NAME starting with 'RPS_' or RDB$FIELD_NAME starting with 'PRE_' or RDB$FIELD_NAME "
               "starting with 'TOM_' or RDB$FIELD_NAME starting with 'LOT_') order by RDB$FIELD_POSITION");
    // Columns of other prefixes stay out of the list, so the copy carries no city answer and no
    // substitution link.
    std::string colunas;
    for (sql.ExecQuery(); !sql.Eof(); sql.Next()) {
        const std::string nome = sql.FieldByName("NOME").AsString();
        // The RPS and lot numbers are skipped because the insert gives them new values; each kept
        // name adds ", NAME" to the list.
        if (nome != "RPS_NUMERORPS" && nome != "LOT_NUMEROLOTE") {
            colunas += ", " + nome;
        }
    }
    sql.Close();
    // The generator is advanced before the insert so the new id is known and can be returned.
    sql.SetSQL("select GEN_ID(GEN_NFSE_RPS_ID, 1) as NEW_ID from RDB$DATABASE");
    sql.ExecQuery();
    const int id = static_cast<int>(sql.FieldByName("NEW_ID").AsInteger());
    sql.Close();
    // The same list on both sides: with RPS_VALORSERVICOS and TOM_CPFCNPJTOMADOR kept, the new row
    // gets ID, RPS_NUMERORPS, LOT_NUMEROLOTE from the parameters and those two from the origin
    // row.
    sql.SetSQL("insert into NFSE_RPS (ID, RPS_NUMERORPS, LOT_NUMEROLOTE" + colunas + ") select :ID, :RPS, :LOTE" +
               colunas + " from NFSE_RPS where ID = :ORIGEM");
    sql.SetParam("ID", SqlValue::Integer(id));
    sql.SetParam("RPS", SqlValue::Text(numeroRps));
    sql.SetParam("LOTE", SqlValue::Text(numeroLote));
    sql.SetParam("ORIGEM", SqlValue::Integer(idOrigem));
    sql.ExecQuery();
    // No row copied means idOrigem matched nothing.
    const bool copiado = sql.RowsAffected() == 1;
    sql.Close();
    if (!copiado) {
        throw std::runtime_error("O RPS a copiar não foi encontrado.");
    }
    return id;
}

} // namespace app
