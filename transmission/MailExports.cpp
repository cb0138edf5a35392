/*
 * Two C entry points for the taker's e-mail. EnviarEmailNFSe opens the database that
 * connection.ini names and has NoteMailer send a row's note or cancellation again on request.
 * TestarEmail builds mail settings from "Chave=valor" text and sends a test message. Both report
 * through CopyOut into the caller's buffer and catch every exception, so nothing crosses into the
 * caller. Each answers 1 only when the message went.
 */
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "transmission/BatchStore.h"
#include "transmission/Exports.h"
#include "transmission/NotaviaNFSeExports.h"
#include "transmission/NoteMail.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <string>

using transmission::bool8;

using transmission::CopyOut;

namespace {

// "Chave=valor" lines, keys without case; a password may hold "=" and ";", so only the first
// "=" of a line splits it.
std::map<std::string, std::string> SettingLines(const std::string& text)
{
    // Each key is trimmed and upper-cased, so " senha " becomes "SENHA", while its value is kept
    // exactly as written.
    std::map<std::string, std::string> values;
    for (const std::string& line : platform::SplitLines(text)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            // emplace keeps the first of two lines with the same key. "Senha=a=b;c" gives the
            // value "a=b;c", and a line with no "=" is ignored.
            values.emplace(platform::UpperAscii(std::string(platform::Trim(line.substr(0, equals)))),
                           line.substr(equals + 1));
        }
    }
    return values;
}

} // namespace

extern "C" {

bool8 EnviarEmailNFSe(int32_t IdRps, bool8 Cancelamento, char* Mensagem, int32_t TamanhoMensagem)
{
    try {
        const std::string folder = platform::ProgramFolder();
        const platform::IniFile connection(folder + "connection.ini");
        // An absent DATABASENAME key yields an empty name, which the Connected check below turns
        // into a message.
        transmission::BatchStore store(connection.ReadString("CONNECTION", "DATABASENAME", ""));
        if (!store.Connected()) {
            CopyOut("O arquivo connection.ini não informa o banco de dados.", Mensagem, TamanhoMensagem);
            return 0;
        }
        // asked is true, so the mailer sends even when the row was already mailed or the issuer
        // does not mail after issuing.
        const transmission::MailResult result =
            transmission::NoteMailer(folder, store).Send(IdRps, Cancelamento != 0, true);
        // The commit follows Send so that the outcome it recorded in the row is kept, whether the
        // mail went or failed.
        store.Commit();
        CopyOut(result.Message, Mensagem, TamanhoMensagem);
        // Every outcome other than Sent, such as no address or no note, answers 0 with its message
        // in the buffer.
        return result.Outcome == transmission::MailOutcome::Sent ? 1 : 0;
    } catch (const std::exception& error) {
        CopyOut(error.what(), Mensagem, TamanhoMensagem);
    } catch (...) {
        CopyOut("Erro desconhecido no envio do e-mail.", Mensagem, TamanhoMensagem);
    }
    return 0;
}

bool8 TestarEmail(const char* Configuracao, const char* Destinatario, char* Mensagem, int32_t TamanhoMensagem)
{
    try {
        // operator[] inserts an empty value for each missing key, so an absent setting reads as
        // empty text.
        std::map<std::string, std::string> values = SettingLines(Configuracao ? Configuracao : "");
        transmission::IssuerMailSettings issuer;
        issuer.Server = std::string(platform::Trim(values["SERVIDOR"]));
        // atoi gives 0 for a missing or non-numeric port.
        issuer.Port = std::atoi(values["PORTA"].c_str());
        issuer.User = std::string(platform::Trim(values["USUARIO"]));
        issuer.From = std::string(platform::Trim(values["REMETENTE"]));
        issuer.Cc = values["COPIA"];
        issuer.Bcc = values["COPIAOCULTA"];
        const transmission::MailServer server =
            transmission::MailServerOf(platform::ProgramFolder(), issuer, values["SENHA"]);
        // A null recipient becomes empty text.
        const std::string reply = transmission::SendTestMail(server, Destinatario ? Destinatario : "");
        CopyOut("Mensagem de teste enviada. O servidor respondeu: " + reply, Mensagem, TamanhoMensagem);
        return 1;
    } catch (const std::exception& error) {
        CopyOut(error.what(), Mensagem, TamanhoMensagem);
    } catch (...) {
        CopyOut("Erro desconhecido no envio do e-mail.", Mensagem, TamanhoMensagem);
    }
    return 0;
}
}
