/*
 * Runs every database read and write of a batch over one connection and one default transaction,
 * through the single statement object `m_sql`. Each method checks Connected(), starts the
 * transaction only if none is open, runs one statement and closes it. An unconnected store returns
 * empty or default values from reads and skips writes. Updates of an RPS row are retried while
 * another transaction holds it. StoreProtocol, MarkSent, WriteMailOutcome and the parameter calls
 * commit with CommitRetaining, and StoreCancellation with Commit; WriteNote, WriteCancel and
 * WriteUserLog leave their change in the open transaction. Values the city returns are checked
 * against their column sizes before any SQL runs.
 */
#include "transmission/BatchStore.h"

#include "engine/answers/IbsCbsValues.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/DatabaseError.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/data/SqlValue.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace transmission {

namespace {

// Written as MODULOID in every USUARIO_LOG entry that WriteUserLog inserts.
constexpr int kModuleNotavia = 13;
// The screen name and the log text are both cut to this many characters, counted in UTF-8, before
// they are inserted.
constexpr size_t kLogColumnSize = 255;
// RET_PROTOCOLO_ASSINCRONO and RET_NFSE_CHAVE_CANCELAMENTO; RET_NFSE_NUMERO and
// RET_NFSE_CODIGO_VERI. The published layouts give protocols at most 50 characters.
constexpr size_t kProtocolColumnSize = 128;
// Shared by the note number and the verification code, which CheckFits tests against it in
// WriteNote.
constexpr size_t kNumberColumnSize = 30;
// With a 250 ms retry, the check `attempt * 250 >= 5000` rethrows on attempt 20. That allows at
// most 20 attempts and 19 sleeps, about 4.75 s of waiting.
constexpr int kLockWaitMs = 5000;
constexpr int kLockRetryMs = 250;

// Deadlock, lock conflict, update conflict, concurrent transaction: the row is another's.
bool IsLockConflict(const framework::DatabaseError& error)
{
    // Only these codes count as a held row; WhileLocked rethrows any other database error at once.
    constexpr std::array<int64_t, 4> kCodes = {335544336, 335544345, 335544451, 335544878};
    return std::find(kCodes.begin(), kCodes.end(), error.IBErrorCode()) != kCodes.end();
}

// Refused here, named, rather than by the database with its own words ("string right
// truncation"), which the user cannot act on.
void CheckFits(const char* what, const std::string& value, size_t columnSize)
{
    // Utf8Left cuts to `columnSize` characters, so an unchanged byte length means the value fits.
    // A 128-character protocol fits; a 129-character one comes back shorter and is refused.
    if (platform::Utf8Left(value, columnSize).size() == value.size()) {
        return;
    }
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so the message gives
    // characters and not bytes: "ção" is 5 bytes but 3 characters.
    const auto characters = std::count_if(value.begin(), value.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // Raised before any connection check, so the caller gets this message even when the store is
    // not connected.
    throw ValueDoesNotFit(platform::Format("A prefeitura devolveu %s com %d caracteres, e o RPS guarda no máximo %d.",
                                           what, static_cast<int>(characters), static_cast<int>(columnSize)));
}

// A finished phase is stored as 1 and any other as SQL NULL, never 0; UnansweredRps tests for '1'.
framework::SqlValue FlagValue(bool done)
{
    return done ? framework::SqlValue::Integer(1) : framework::SqlValue();
}

// An empty text is stored as NULL, so such columns never hold an empty string.
framework::SqlValue TextOrNull(const std::string& text)
{
    return text.empty() ? framework::SqlValue() : framework::SqlValue::Text(text);
}

// A computed amount or rate as the note writes it ("38.80"), when the column can hold it exactly;
// anything else stays empty rather than failing the note's own update.
framework::SqlValue DecimalOrNull(const std::string& text, size_t integerDigits, size_t decimals)
{
    // Splits at the first dot. "38.80" with 13 integer digits and 2 decimals gives "38" and "80"
    // and is kept. "0.12345" as a rate with 4 decimals has too many decimals, and "-1.5" or ".5"
    // fail the digit checks, so each becomes NULL.
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A text with no dot has an empty fraction and passes as long as its whole part is all digits,
    // so "38" is kept.
    if (whole.empty() || whole.size() > integerDigits || fraction.size() > decimals || !digits(whole) ||
        !digits(fraction)) {
        return {};
    }
    return framework::SqlValue::Text(text);
}

// What the national service computed for the note's IBS and CBS; all empty for a note without
// the group, and for one that cannot be read (its XML is stored all the same).
engine::IbsCbsValues ComputedIbsCbs(const std::string& xml)
{
    // An empty XML skips the reader; ComputedIbsCbsSets depends on this to list the columns
    // without parsing anything.
    if (xml.empty()) {
        return {};
    }
    try {
        // Any exception from the reader is swallowed: the note is still written, and its computed
        // columns become NULL.
        return engine::ReadIbsCbsValues(xml);
    } catch (const std::exception&) {
        return {};
    }
}

// Fourteen column and value pairs. Money columns allow 13 integer digits and 2 decimals, rates
// allow 5 and 4. The locality code keeps its first 7 bytes and the locality name its first 100
// characters.
std::vector<std::pair<const char*, framework::SqlValue>> ComputedIbsCbsColumns(const std::string& xml)
{
    const engine::IbsCbsValues v = ComputedIbsCbs(xml);
    const auto money = [](const std::string& text) { return DecimalOrNull(text, 13, 2); };
    const auto rate = [](const std::string& text) { return DecimalOrNull(text, 5, 4); };
    return {
        {"RET_IBSCBS_VBC", money(v.BaseCalculo)},
        {"RET_IBSCBS_PIBSUF", rate(v.AliquotaIbsUf)},
        {"RET_IBSCBS_PIBSMUN", rate(v.AliquotaIbsMun)},
        {"RET_IBSCBS_PCBS", rate(v.AliquotaCbs)},
        {"RET_IBSCBS_PALIQEFETUF", rate(v.AliquotaEfetivaIbsUf)},
        {"RET_IBSCBS_PALIQEFETMUN", rate(v.AliquotaEfetivaIbsMun)},
        {"RET_IBSCBS_PALIQEFETCBS", rate(v.AliquotaEfetivaCbs)},
        {"RET_IBSCBS_VIBSUF", money(v.ValorIbsUf)},
        {"RET_IBSCBS_VIBSMUN", money(v.ValorIbsMun)},
        {"RET_IBSCBS_VIBSTOT", money(v.ValorIbsTotal)},
        {"RET_IBSCBS_VCBS", money(v.ValorCbs)},
        {"RET_IBSCBS_VTOTNF", money(v.ValorTotalNota)},
        {"RET_IBSCBS_CLOCALIDADE", TextOrNull(v.CodigoLocalidadeIncidencia.substr(0, 7))},
        {"RET_IBSCBS_XLOCALIDADE", TextOrNull(std::string(platform::Utf8Left(v.LocalidadeIncidencia, 100)))},
    };
}

// "RET_IBSCBS_VBC = :RET_IBSCBS_VBC, ..." for every computed column.
std::string ComputedIbsCbsSets()
{
    // Built from the same list that WriteNoteOnce binds, so the SET clause and the parameters
    // always name the same columns.
    std::string sets;
    for (const auto& [column, value] : ComputedIbsCbsColumns({})) {
        // Gives "RET_IBSCBS_VBC = :RET_IBSCBS_VBC, RET_IBSCBS_PIBSUF = :RET_IBSCBS_PIBSUF, …":
        // each column takes a parameter of its own name.
        sets += (sets.empty() ? "" : ", ") + std::string(column) + " = :" + column;
    }
    return sets;
}

} // namespace

// Accepts any text that starts with YYYY-MM-DD and returns just those ten characters, so a
// timestamp keeps only its date part. A text that is too short, has a non-digit in a digit place,
// or fails IsValidDateTime gives nullopt, and callers then fall back to another date.
std::optional<std::string> IsoDate(const std::string& text)
{
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    // These eight indexes are the digit places; indexes 4 and 7 were checked above as the dashes.
    for (const size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (text[at] < '0' || text[at] > '9') {
            return std::nullopt;
        }
    }
    platform::DateTime date;
    date.Year = std::stoi(text.substr(0, 4));
    date.Month = std::stoi(text.substr(5, 2));
    date.Day = std::stoi(text.substr(8, 2));
    if (!platform::IsValidDateTime(date)) {
        return std::nullopt;
    }
    return text.substr(0, 10);
}

// The transaction and the database are linked both ways before anything else. A blank name returns
// before Open, so the database stays closed and `m_sql` is never created. An exception from Open
// leaves the constructor.
BatchStore::BatchStore(const std::string& databaseName)
{
    m_transaction.SetDefaultDatabase(&m_database);
    m_transaction.SetParams(framework::DefaultTransactionParams());
    m_database.SetDefaultTransaction(&m_transaction);
    if (platform::Trim(databaseName).empty()) {
        return;
    }
    m_database.SetDatabaseName(std::string(platform::Trim(databaseName)));
    m_database.SetParams(framework::AdministratorConnectParams());
    m_database.SetLoginPrompt(false);
    m_database.SetSQLDialect(3);
    m_database.Open();
    // The statement exists only after Open succeeds, so every method must check Connected() before
    // it touches `m_sql`.
    m_sql = std::make_unique<TCmIBSQL>(&m_database, &m_transaction);
}

// Starts a transaction only when none is open, so consecutive calls share one transaction until
// something commits or rolls it back.
void BatchStore::Begin()
{
    if (!m_transaction.InTransaction()) {
        m_transaction.StartTransaction();
    }
}

// Returns 0 when not connected, when the row is missing, or when the lot column is empty.
int BatchStore::LotNumber(int idRps)
{
    if (!Connected()) {
        return 0;
    }
    Begin();
    m_sql->SetSQL("select NR.ID, NR.LOT_NUMEROLOTE from NFSE_RPS NR where NR.ID = :NFSE_RPSID");
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    const std::string lot = m_sql->Eof() ? std::string() : m_sql->FieldByName("LOT_NUMEROLOTE").AsString();
    m_sql->Close();
    return lot.empty() ? 0 : std::stoi(lot);
}

void BatchStore::StoreCancellation(int idRps, const std::string& cancelDate, const std::string& cancelKey,
                                   const std::string& event)
{
    if (!Connected()) {
        return;
    }
    Begin();
    // Asked before the update is set up: the server's date is read through the same statement.
    const std::optional<std::string> answered = IsoDate(cancelDate);
    // Uses the city's cancel date when it reads as an ISO date; otherwise uses the server's
    // current date.
    const std::string date = answered ? *answered : ServerDate();
    m_sql->SetSQL("update NFSE_RPS set RET_NFSE_DATA_CANCELAMENTO = :NFSE_DATA_CANCELAMENTO, "
                  "RET_NFSE_CHAVE_CANCELAMENTO = :NFSE_CHAVE_CANCELAMENTO, RET_NFSE_XML_EVENTO = :NFSE_XML_EVENTO "
                  "where ID = :NFSE_RPSID");
    m_sql->SetParam("NFSE_DATA_CANCELAMENTO", framework::SqlValue::Text(date));
    m_sql->SetParam("NFSE_CHAVE_CANCELAMENTO", TextOrNull(cancelKey));
    m_sql->SetParam("NFSE_XML_EVENTO", framework::SqlValue::Text(event));
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    m_sql->Close();
    // Commit ends the transaction, unlike the CommitRetaining of the other writes; the next call
    // starts a new one through Begin.
    Commit();
}

// Returns a default StoredNote when not connected or when the row is missing. Replaced is true
// whenever a substitute row is linked, and CancelDate is ISO text or empty.
StoredNote BatchStore::Note(int idRps)
{
    StoredNote note;
    if (!Connected()) {
        return note;
    }
    Begin();
    m_sql->SetSQL("select LOT_NUMEROLOTE , RET_NFSE_XML, RET_NFSE_NUMERO, RET_NFSE_XML_EVENTO, SUB_ID_RPS_SUBSTITUTO, "
                  "RET_NFSE_DATA_CANCELAMENTO from NFSE_RPS where ID = :ID");
    m_sql->SetParam("ID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    if (!m_sql->Eof()) {
        const std::string lot(platform::Trim(m_sql->FieldByName("LOT_NUMEROLOTE").AsString()));
        note.Lot = lot.empty() ? 0 : std::stoi(lot);
        note.Xml = m_sql->FieldByName("RET_NFSE_XML").AsString();
        note.Number = std::string(platform::Trim(m_sql->FieldByName("RET_NFSE_NUMERO").AsString()));
        note.Event = m_sql->FieldByName("RET_NFSE_XML_EVENTO").AsString();
        note.Replaced = !m_sql->FieldByName("SUB_ID_RPS_SUBSTITUTO").IsNull();
        const framework::SqlValue& cancelled = m_sql->FieldByName("RET_NFSE_DATA_CANCELAMENTO");
        note.CancelDate = cancelled.IsNull() ? std::string() : platform::IsoDate(cancelled.AsDateTime());
    }
    m_sql->Close();
    return note;
}

CompanyLogo BatchStore::Logo()
{
    CompanyLogo logo;
    if (!Connected()) {
        return logo;
    }
    Begin();
    // The logo comes from one fixed company row; when that row is missing the logo keeps its empty
    // extension and bytes.
    m_sql->SetSQL("select * from DADOS_EMPRESA where ID = 1000");
    m_sql->ExecQuery();
    if (!m_sql->Eof()) {
        logo.Extension = std::string(platform::Trim(m_sql->FieldByName("BINARIO_EXT").AsString()));
        logo.Bytes = m_sql->FieldByName("BINARIO").AsBytes();
    }
    m_sql->Close();
    return logo;
}

// Empty when not connected, when the row is missing, or when no protocol is stored; the alias
// renames the column for FieldByName.
std::string BatchStore::StoredProtocol(int idRps)
{
    if (!Connected()) {
        return {};
    }
    Begin();
    m_sql->SetSQL("select RET_PROTOCOLO_ASSINCRONO as PROTOCOLO_ASSINCRONO from NFSE_RPS where ID = :NFSE_RPSID");
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    std::string protocol = m_sql->Eof() ? std::string() : m_sql->FieldByName("PROTOCOLO_ASSINCRONO").AsString();
    m_sql->Close();
    return protocol;
}

void BatchStore::WhileLocked(const std::function<void()>& write)
{
    // The transaction does not wait for locks (the window must not hang on a row a user left
    // open in a grid), so a held row is tried again here, a bounded number of times.
    for (int attempt = 1;; ++attempt) {
        try {
            // `write` must set up its whole statement on each call, because a failed attempt
            // leaves nothing behind for the next one.
            write();
            return;
        } catch (const framework::DatabaseError& error) {
            // The statement is closed before a retry or a rethrow, so the next SetSQL never finds
            // it still open.
            m_sql->Close();
            if (!IsLockConflict(error) || attempt * kLockRetryMs >= kLockWaitMs) {
                throw;
            }
        }
        // Waits only after a lock conflict that is still within the bound; a successful write
        // returns above without waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    }
}

void BatchStore::StoreProtocol(int idRps, const std::string& protocol)
{
    // Checked before the connection and before any SQL, so a protocol that is too long is refused
    // with a named message and the row stays untouched.
    CheckFits("o protocolo", protocol, kProtocolColumnSize);
    if (!Connected()) {
        return;
    }
    Begin();
    WhileLocked([&] {
        m_sql->SetSQL("update NFSE_RPS set RET_PROTOCOLO_ASSINCRONO = :PROTOCOLO where ID = :NFSE_RPSID");
        m_sql->SetParam("PROTOCOLO", framework::SqlValue::Text(protocol));
        m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
        m_sql->ExecQuery();
        m_sql->Close();
    });
    // CommitRetaining makes the protocol durable at once and keeps the transaction open, so a
    // failure in a later step cannot lose it.
    m_transaction.CommitRetaining();
}

void BatchStore::MarkSent(int idRps, bool sent)
{
    if (!Connected()) {
        return;
    }
    Begin();
    WhileLocked([&] {
        // A row that already holds a note number keeps its send mark. Clearing the mark stores
        // NULL, through FlagValue.
        m_sql->SetSQL("update NFSE_RPS set RET_FASE3_XML_ENVIADO = :FASE3_XML_ENVIADO "
                      "where ID = :NFSE_RPSID and RET_NFSE_NUMERO is null");
        m_sql->SetParam("FASE3_XML_ENVIADO", FlagValue(sent));
        m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
        m_sql->ExecQuery();
        m_sql->Close();
    });
    m_transaction.CommitRetaining();
}

// Returns the trimmed RPS number only for a row marked sent that has neither a protocol nor a note
// number, the case where a send got no answer. Returns nullopt otherwise, and when not connected.
std::optional<std::string> BatchStore::UnansweredRps(int idRps)
{
    if (!Connected()) {
        return std::nullopt;
    }
    Begin();
    m_sql->SetSQL("select RPS_NUMERORPS from NFSE_RPS where ID = :NFSE_RPSID and RET_FASE3_XML_ENVIADO = '1' and "
                  "RET_PROTOCOLO_ASSINCRONO is null and RET_NFSE_NUMERO is null");
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    std::optional<std::string> rps;
    if (!m_sql->Eof()) {
        rps = std::string(platform::Trim(m_sql->FieldByName("RPS_NUMERORPS").AsString()));
    }
    m_sql->Close();
    return rps;
}

// Reuses the shared statement without a connection check. Callers must be connected and must call
// this before setting up their own statement, as StoreCancellation and WriteNoteOnce do.
std::string BatchStore::ServerDate()
{
    m_sql->SetSQL("select current_date as DATA_SERVIDOR from RDB$DATABASE");
    m_sql->ExecQuery();
    std::string date = m_sql->FieldByName("DATA_SERVIDOR").AsString();
    m_sql->Close();
    return date;
}

void BatchStore::WriteNote(int idRps, const NoteRow& note)
{
    // The number is trimmed before the check, just as it is trimmed when stored. All three checks
    // run before the connection test, so an oversized value is refused and nothing is written.
    CheckFits("o número da NFS-e", std::string(platform::Trim(note.Number)), kNumberColumnSize);
    CheckFits("o código de verificação da NFS-e", note.VerificationCode, kNumberColumnSize);
    CheckFits("a chave de cancelamento da NFS-e", note.CancelKey, kProtocolColumnSize);
    if (!Connected()) {
        return;
    }
    Begin();
    // No commit here: the whole update stays in the open transaction until the caller commits.
    WhileLocked([&] { WriteNoteOnce(idRps, note); });
}

void BatchStore::WriteNoteOnce(int idRps, const NoteRow& note)
{
    // value_or evaluates its argument either way, so the server date is always queried here,
    // before SetSQL below replaces the statement.
    const std::string issued = IsoDate(note.IssueDate).value_or(ServerDate());
    framework::SqlValue cancelled;
    // An empty cancel date stores NULL. A cancel date that does not read as ISO falls back to the
    // issue date.
    if (!note.CancelDate.empty()) {
        cancelled = framework::SqlValue::Text(IsoDate(note.CancelDate).value_or(issued));
    }
    // The SET list ends with the fourteen computed IBS/CBS columns, written in the same update as
    // the note.
    m_sql->SetSQL("update NFSE_RPS set RET_FASE1_XML_GERADO = :FASE1_XML_GERADO, "
                  "RET_FASE2_XML_ASSINADO = :FASE2_XML_ASSINADO, RET_FASE3_XML_ENVIADO = :FASE3_XML_ENVIADO, "
                  "RET_FASE4_RETORNO_NFSE = :FASE4_RETORNO_NFSE, RET_NFSE_DATA_EMISSAO = :NFSE_DATA_EMISSAO, "
                  "RET_NFSE_NUMERO = :NFSE_NUMERO, RET_NFSE_CODIGO_VERI = :NFSE_CODIGO_VERI, "
                  "RET_NFSE_XML = :NFSE_XML, RET_NFSE_DATA_CANCELAMENTO = :NFSE_DATA_CANCELAMENTO, "
                  "RET_NFSE_CHAVE_CANCELAMENTO = :NFSE_CHAVE_CANCELAMENTO, " +
                  ComputedIbsCbsSets() + " where ID = :NFSE_RPSID");
    // In the note's own update: the values always describe the note the row holds.
    for (const auto& [column, value] : ComputedIbsCbsColumns(note.Xml)) {
        // A note without the group, or with XML that cannot be read, binds NULL to all fourteen
        // columns. Values from an earlier note are cleared.
        m_sql->SetParam(column, value);
    }
    m_sql->SetParam("FASE1_XML_GERADO", FlagValue(note.Fase1));
    m_sql->SetParam("FASE2_XML_ASSINADO", FlagValue(note.Fase2));
    m_sql->SetParam("FASE3_XML_ENVIADO", FlagValue(note.Fase3));
    m_sql->SetParam("FASE4_RETORNO_NFSE", FlagValue(note.Fase4));
    m_sql->SetParam("NFSE_DATA_EMISSAO", framework::SqlValue::Text(issued));
    m_sql->SetParam("NFSE_NUMERO", framework::SqlValue::Text(std::string(platform::Trim(note.Number))));
    m_sql->SetParam("NFSE_CODIGO_VERI", framework::SqlValue::Text(note.VerificationCode));
    m_sql->SetParam("NFSE_XML", framework::SqlValue::Text(note.Xml));
    m_sql->SetParam("NFSE_DATA_CANCELAMENTO", cancelled);
    m_sql->SetParam("NFSE_CHAVE_CANCELAMENTO", TextOrNull(note.CancelKey));
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    m_sql->Close();
}

// Unlike WriteNote there is no lock retry and no commit, and the reason is stored in the
// cancel-key column.
void BatchStore::WriteCancel(int idRps, const std::string& cancelDate, const std::string& reason)
{
    if (!Connected()) {
        return;
    }
    Begin();
    const std::optional<std::string> date = IsoDate(cancelDate);
    if (date) {
        m_sql->SetSQL("update NFSE_RPS set RET_NFSE_DATA_CANCELAMENTO = :DATA_CANCELAMENTO, "
                      "RET_NFSE_CHAVE_CANCELAMENTO = :CHAVE_CANCELAMENTO where  ID = :NFSE_RPSID");
        m_sql->SetParam("DATA_CANCELAMENTO", framework::SqlValue::Text(*date));
    } else {
        // Without a readable date the server's current date is taken inside the update itself, so
        // no separate ServerDate query is needed.
        m_sql->SetSQL("update NFSE_RPS set RET_NFSE_DATA_CANCELAMENTO = (select current_date from RDB$DATABASE), "
                      "RET_NFSE_CHAVE_CANCELAMENTO = :CHAVE_CANCELAMENTO where  ID = :NFSE_RPSID");
    }
    // A long reason must not lose the cancel the city has already made.
    m_sql->SetParam("CHAVE_CANCELAMENTO", framework::SqlValue::Text(std::string(platform::Utf8Left(reason, 128))));
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    m_sql->Close();
}

// Found stays false when not connected or when the row is missing. The cancelled and mailed flags
// are true when their columns are non-null.
MailRow BatchStore::MailRowOf(int idRps)
{
    MailRow row;
    if (!Connected()) {
        return row;
    }
    Begin();
    m_sql->SetSQL("select LOT_NUMEROLOTE, TOM_EMAILTOMADOR, TOM_RAZAOSOCIALTOMADOR, PRE_RAZAOSOCIALPRESTADOR, "
                  "PRE_CPFCNPJPRESTADOR, RET_NFSE_NUMERO, RET_NFSE_DATA_EMISSAO, RET_NFSE_CODIGO_VERI, "
                  "RPS_VALORSERVICOS, RET_NFSE_XML, RET_NFSE_XML_EVENTO, RET_NFSE_DATA_CANCELAMENTO, "
                  "EMAIL_NFSE_ENVIADO, EMAIL_CANCELAMENTO_ENVIADO from NFSE_RPS where ID = :ID");
    m_sql->SetParam("ID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    if (!m_sql->Eof()) {
        const auto text = [this](const char* name) {
            return std::string(platform::Trim(m_sql->FieldByName(name).AsString()));
        };
        row.Found = true;
        const std::string lot = text("LOT_NUMEROLOTE");
        row.Lot = lot.empty() ? 0 : std::stoi(lot);
        row.TakerEmail = text("TOM_EMAILTOMADOR");
        row.TakerName = text("TOM_RAZAOSOCIALTOMADOR");
        row.IssuerName = text("PRE_RAZAOSOCIALPRESTADOR");
        row.IssuerDocument = text("PRE_CPFCNPJPRESTADOR");
        row.Number = text("RET_NFSE_NUMERO");
        if (!m_sql->FieldByName("RET_NFSE_DATA_EMISSAO").IsNull()) {
            row.IssueDate = platform::IsoDate(m_sql->FieldByName("RET_NFSE_DATA_EMISSAO").AsDateTime());
        }
        row.VerificationCode = text("RET_NFSE_CODIGO_VERI");
        const framework::SqlValue& value = m_sql->FieldByName("RPS_VALORSERVICOS");
        row.Value = value.IsNull() ? 0 : value.AsDouble();
        row.Xml = m_sql->FieldByName("RET_NFSE_XML").AsString();
        row.Event = m_sql->FieldByName("RET_NFSE_XML_EVENTO").AsString();
        row.Cancelled = !m_sql->FieldByName("RET_NFSE_DATA_CANCELAMENTO").IsNull();
        row.NoteMailed = !m_sql->FieldByName("EMAIL_NFSE_ENVIADO").IsNull();
        row.CancelMailed = !m_sql->FieldByName("EMAIL_CANCELAMENTO_ENVIADO").IsNull();
    }
    m_sql->Close();
    return row;
}

// An empty document returns the defaults without a query. When several clients share the document,
// the lowest ID is used, and SendAfterIssue is true only for "S" in any ASCII case.
IssuerMailSettings BatchStore::MailSettingsOf(const std::string& document)
{
    IssuerMailSettings settings;
    if (!Connected() || document.empty()) {
        return settings;
    }
    Begin();
    m_sql->SetSQL("select ID, NOTAVIA_EMAIL_ENVIAR, NOTAVIA_SMTP_SERVIDOR, NOTAVIA_SMTP_PORTA, NOTAVIA_SMTP_USUARIO, "
                  "NOTAVIA_SMTP_REMETENTE, NOTAVIA_SMTP_COPIA, NOTAVIA_SMTP_COPIA_OCULTA from CLIENTE "
                  "where CNPJ_CPF = :DOC order by ID");
    m_sql->SetParam("DOC", framework::SqlValue::Text(document));
    m_sql->ExecQuery();
    if (!m_sql->Eof()) {
        const auto text = [this](const char* name) {
            return std::string(platform::Trim(m_sql->FieldByName(name).AsString()));
        };
        settings.IdCliente = static_cast<int>(m_sql->FieldByName("ID").AsInteger());
        settings.SendAfterIssue = platform::UpperAscii(text("NOTAVIA_EMAIL_ENVIAR")) == "S";
        settings.Server = text("NOTAVIA_SMTP_SERVIDOR");
        const framework::SqlValue& port = m_sql->FieldByName("NOTAVIA_SMTP_PORTA");
        // A null port becomes 0.
        settings.Port = port.IsNull() ? 0 : static_cast<int>(port.AsInteger());
        settings.User = text("NOTAVIA_SMTP_USUARIO");
        settings.From = text("NOTAVIA_SMTP_REMETENTE");
        settings.Cc = text("NOTAVIA_SMTP_COPIA");
        settings.Bcc = text("NOTAVIA_SMTP_COPIA_OCULTA");
    }
    m_sql->Close();
    return settings;
}

void BatchStore::WriteMailOutcome(int idRps, bool cancellation, const std::string& recipients,
                                  const std::string& failure)
{
    if (!Connected()) {
        return;
    }
    Begin();
    // Selects which mail-sent column to stamp, the note's or the cancel's.
    const char* sent = cancellation ? "EMAIL_CANCELAMENTO_ENVIADO" : "EMAIL_NFSE_ENVIADO";
    std::string sql = "update NFSE_RPS set EMAIL_DATA = :AGORA, EMAIL_DESTINATARIO = :DESTINATARIO, "
                      "EMAIL_ERRO = :ERRO";
    // Only a mail without failure stamps its sent column. A failure records the time, recipients
    // and error, and leaves any earlier sent stamp as it was.
    if (failure.empty()) {
        sql += std::string(", ") + sent + " = :AGORA";
    }
    m_sql->SetSQL(sql + " where ID = :NFSE_RPSID");
    // The same timestamp fills EMAIL_DATA and, on success, the sent column.
    m_sql->SetParam("AGORA", framework::SqlValue::Timestamp(platform::Clock::Now()));
    m_sql->SetParam("DESTINATARIO", framework::SqlValue::Text(std::string(platform::Utf8Left(recipients, 250))));
    // The error is cut to 1000 characters and the recipients to 250; an empty error is stored as
    // NULL.
    m_sql->SetParam("ERRO", TextOrNull(std::string(platform::Utf8Left(failure, 1000))));
    m_sql->SetParam("NFSE_RPSID", framework::SqlValue::Integer(idRps));
    m_sql->ExecQuery();
    m_sql->Close();
    m_transaction.CommitRetaining();
}

std::string BatchStore::GetParam(const std::string& name)
{
    // GetParams returns one value per name, so index 0 always exists.
    return GetParams({name}).at(0);
}

// Calls the procedure once per name, upper-cased in CP1252, and returns the values in the order of
// the names.
std::vector<std::string> BatchStore::GetParams(const std::vector<std::string>& names)
{
    std::vector<std::string> values;
    if (!Connected()) {
        values.assign(names.size(), std::string(framework::kParamReadFailure));
        return values;
    }
    try {
        Begin();
        for (const std::string& name : names) {
            m_sql->ExecProcedureLiteral("GETPARAMS", {"", "", "", platform::UpperCp1252(name), "0", "0"});
            values.push_back(m_sql->FieldByName("VALOR").AsString());
            m_sql->Close();
        }
        m_transaction.CommitRetaining();
        return values;
    } catch (...) {
        // After a rollback every entry becomes the read-failure marker, including any read before
        // the error, so callers never get a partly read set.
        Rollback();
        values.assign(names.size(), std::string(framework::kParamReadFailure));
        return values;
    }
}

// Returns false when not connected, or when the procedure fails; a failure rolls back the
// transaction.
bool BatchStore::SetParam(const std::string& name, const std::string& value)
{
    if (!Connected()) {
        return false;
    }
    try {
        Begin();
        m_sql->ExecProcedureLiteral("SETPARAMS", {"", "", "", platform::UpperCp1252(name), "0", "0", value});
        m_sql->Close();
        m_transaction.CommitRetaining();
        return true;
    } catch (...) {
        Rollback();
        return false;
    }
}

// Blank text writes nothing. The screen keeps only what comes before its first " - ", so "Envio -
// Lote" is logged as "Envio". A tableId of zero or less becomes NULL, and nothing is committed
// here.
void BatchStore::WriteUserLog(int idUsuario, int tableId, const std::string& formName, const std::string& tela,
                              const std::string& text)
{
    if (!Connected() || platform::Trim(text).empty()) {
        return;
    }
    std::string_view screen = tela;
    if (const size_t dash = screen.find(" - "); dash != std::string_view::npos) {
        screen = screen.substr(0, dash);
    }
    Begin();
    m_sql->SetSQL("insert into USUARIO_LOG (USUARIOID,MODULOID,TABLEID,FORMNAME,TELA,LOG) "
                  "values (:USUARIOID,:MODULOID,:TABLEID,:FORMNAME,:TELA,:LOG)");
    m_sql->SetParam("USUARIOID", framework::SqlValue::Integer(idUsuario));
    m_sql->SetParam("MODULOID", framework::SqlValue::Integer(kModuleNotavia));
    m_sql->SetParam("TABLEID", tableId > 0 ? framework::SqlValue::Integer(tableId) : framework::SqlValue());
    m_sql->SetParam("FORMNAME", framework::SqlValue::Text(formName));
    m_sql->SetParam("TELA", framework::SqlValue::Text(std::string(platform::Utf8Left(screen, kLogColumnSize))));
    m_sql->SetParam("LOG", framework::SqlValue::Text(std::string(platform::Utf8Left(text, kLogColumnSize))));
    m_sql->ExecQuery();
    m_sql->Close();
}

void BatchStore::Commit()
{
    // Commits only when a transaction is open, so a second call does nothing.
    if (m_transaction.InTransaction()) {
        m_transaction.Commit();
    }
}

// Safe to call when no transaction is open; errors from the rollback itself are swallowed.
void BatchStore::Rollback()
{
    if (m_transaction.InTransaction()) {
        try {
            m_transaction.Rollback();
        } catch (...) {
            // A lost connection has nothing left to undo.
        }
    }
}

} // namespace transmission
