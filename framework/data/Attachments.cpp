/*
 * Lists and ends the database's other connections by reading and deleting rows of the server's
 * monitoring table MON$ATTACHMENTS. Each call runs in a short transaction of its own, started with
 * the default parameters and committed before the call returns.
 */
#include "framework/data/Attachments.h"

#include "framework/data/CmDatabase.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/data/SqlStatement.h"

namespace framework {

// The server fixes the monitoring tables' contents once per transaction, so a fresh transaction
// gives current rows; the filter leaves out this very connection and system attachments, and an
// empty vector means no other user connection exists.
std::vector<Attachment> OtherAttachments(TCmDatabase& database)
{
    TCmTransaction transaction("trAttachments");
    transaction.SetParams(framework::DefaultTransactionParams());
    transaction.SetDefaultDatabase(&database);
    transaction.StartTransaction();
    std::vector<Attachment> result;
    {
        SqlStatement sql(&database, &transaction);
        sql.SetSQL("select MON$ATTACHMENT_ID, MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$USER "
                   "from MON$ATTACHMENTS "
                   "where MON$ATTACHMENT_ID <> current_connection and MON$SYSTEM_FLAG = 0 "
                   "order by MON$ATTACHMENT_ID");
        sql.ExecQuery();
        // One Attachment per row, in ascending id order, read by column name.
        while (!sql.Eof()) {
            Attachment row;
            row.Id = sql.FieldByName("MON$ATTACHMENT_ID").AsInteger();
            row.RemoteAddress = sql.FieldByName("MON$REMOTE_ADDRESS").AsString();
            row.RemoteProcess = sql.FieldByName("MON$REMOTE_PROCESS").AsString();
            row.User = sql.FieldByName("MON$USER").AsString();
            result.push_back(std::move(row));
            sql.Next();
        }
        sql.Close();
    }
    transaction.Commit();
    return result;
}

// Deleting an attachment's row asks the server to end that connection; despite its name, the
// CURRENT_CONNECTION parameter carries the id given, not this connection's id.
void EndAttachment(TCmDatabase& database, int64_t id)
{
    TCmTransaction transaction("trAttachments");
    transaction.SetParams(framework::DefaultTransactionParams());
    transaction.SetDefaultDatabase(&database);
    transaction.StartTransaction();
    {
        SqlStatement sql(&database, &transaction);
        sql.SetSQL("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :CURRENT_CONNECTION");
        sql.SetParam("CURRENT_CONNECTION", SqlValue::Integer(id));
        sql.ExecQuery();
    }
    // The delete takes effect only at this commit.
    transaction.Commit();
}

} // namespace framework
