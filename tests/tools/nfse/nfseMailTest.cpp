/*
 * Runs the nfse program's mail command against a local SMTP test server and checks both what the
 * program prints and what the server received. MailFolder writes a configuration naming the
 * server's port, together with a PDF and an XML attachment. Mail puts the folder and log options
 * in front of the mail subcommand. The test then sends three times: once successfully, once to an
 * address the server refuses, and once with an attachment that does not exist. Only the first send
 * may leave a message on the server.
 */
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;

namespace {

// A program folder whose nfseConfig.ini names the mail server, and two files to send.
std::string MailFolder(int port)
{
    const std::string folder = tests::TempDir() + "programa-mail/";
    std::filesystem::create_directories(folder);
    tests::WriteFile(folder + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=PIRACICABA\n[MAIL]\nServidor=127.0.0.1\nPorta=" + std::to_string(port) +
                         "\nEmailRemetente=notas@emissora.com.br\nAssunto=Sua NFS-e\n"
                         "Mensagem=Segue a nota.\nCCo=arquivo@emissora.com.br\n");
    // The attachments are written to the temp folder, not the program folder, so the command
    // receives them by full path.
    tests::WriteFile(tests::TempDir() + "NFSe_88.pdf", "%PDF-1.4 nota");
    tests::WriteFile(tests::TempDir() + "NFSe_88.xml", "<CompNfse/>");
    return folder;
}

tests::ProgramRun Mail(const std::string& folder, const std::vector<std::string>& args)
{
    // The global options come before the mail subcommand, and the caller's arguments follow it.
    std::vector<std::string> all {"--pasta", folder, "--log", tests::TempDir(), "mail"};
    all.insert(all.end(), args.begin(), args.end());
    return tests::RunProgram(tests::ProgramDir() + "nfse", all);
}

} // namespace

TEST(nfse, MailSendsTheFilesWithTheConfiguredSettingsAndPrintsTheServersAnswer)
{
    tests::SmtpServerOptions options;
    // The second send targets this address, which makes the server answer with a 550.
    options.Refused = {"recusado@exemplo.com.br"};
    tests::SmtpServer server(options);
    const std::string folder = MailFolder(server.Port());
    const std::string pdf = tests::TempDir() + "NFSe_88.pdf";
    const std::string xml = tests::TempDir() + "NFSe_88.xml";

    const tests::ProgramRun sent = Mail(folder, {"--to", "cliente@exemplo.com.br", pdf, xml});
    EXPECT_EQ(0, sent.Status) << sent.Errors;
    EXPECT_THAT(sent.Output, HasSubstr("Ok: mensagem 1 aceita"));
    const auto mails = server.Messages();
    ASSERT_EQ(1u, mails.size());
    EXPECT_THAT(mails[0].Decoded, HasSubstr("Subject: Sua NFS-e\n"));
    // The numbers are byte sizes of the texts MailFolder wrote: "%PDF-1.4 nota" is 13 bytes and
    // "<CompNfse/>" is 11.
    EXPECT_THAT(mails[0].Decoded, HasSubstr("Attachment: NFSe_88.pdf 13 %PDF-1.4"));
    EXPECT_THAT(mails[0].Decoded, HasSubstr("Attachment: NFSe_88.xml 11 <CompNfs"));
    // The configured CCo address joins the --to address in the envelope recipients.
    EXPECT_THAT(mails[0].Raw, HasSubstr("X-Envelope-To: cliente@exemplo.com.br,arquivo@emissora.com.br"));

    const tests::ProgramRun refused = Mail(folder, {"--to", "recusado@exemplo.com.br", "--subject", "Outra", pdf});
    EXPECT_EQ(1, refused.Status);
    EXPECT_THAT(refused.Errors, HasSubstr("550 5.1.1 Destinatario desconhecido"));
    // The count is still 1 because the refused send left no message on the server.
    EXPECT_EQ(1u, server.Messages().size());

    const tests::ProgramRun missing = Mail(folder, {"--to", "cliente@exemplo.com.br", tests::TempDir() + "nada.pdf"});
    EXPECT_EQ(1, missing.Status);
    EXPECT_THAT(missing.Errors, HasSubstr("O anexo não foi encontrado"));
}
