/*
 * Tests the mailing of issued and cancelled notes against a local SMTP test server that records
 * each message it accepts. Configure writes the issuer's customer row and the taker on the batch
 * row, puts the password in the key store and, when asked, names the CA file in nfseConfig.ini.
 * Issue runs a full BatchRun, which mails after issuing. Resend calls NoteMailer::Send directly,
 * the way a user's request does. Checks read the row's EMAIL_* columns and the raw or decoded
 * messages.
 */
#include "transmission/NoteMail.h"

#include "platform/KeyStore.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/BatchRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using testing::Not;
using transmission::MailOutcome;

namespace {

// The same document is stored as the customer's CNPJ and as the provider's on the batch row, which
// is how the row is tied to this customer's mail settings.
constexpr const char* kIssuer = "12345678000195";
constexpr int kIdCliente = 40;

struct MailSetup
{
    int Port = 0;
    std::string User;     // empty: no login
    std::string Password; // kept in the key store, as the configuration window keeps it
    std::string CaFile;   // the mail server's roots, named in nfseConfig.ini
    bool SendAfterIssue = true;
    // Two addresses separated by "; ". The mail must list them separated by commas.
    std::string TakerEmail = "cliente@exemplo.com.br; financeiro@exemplo.com.br";
};

// The issuer's customer row with its mail settings and the batch row's taker, as the import
// leaves them before the batch runs.
void Configure(tests::BatchFixture& fixture, const MailSetup& setup)
{
    fixture.Db->Exec("insert into CLIENTE (ID, CODIGO, NOME, CNPJ_CPF, NOTAVIA_EMAIL_ENVIAR, NOTAVIA_SMTP_SERVIDOR, "
                     "NOTAVIA_SMTP_PORTA, NOTAVIA_SMTP_USUARIO, NOTAVIA_SMTP_REMETENTE, NOTAVIA_SMTP_COPIA_OCULTA) "
                     "values (?, 'C40', 'Emissora', ?, ?, '127.0.0.1', ?, ?, ?, ?)",
                     {framework::SqlValue::Integer(kIdCliente), framework::SqlValue::Text(kIssuer),
                      framework::SqlValue::Text(setup.SendAfterIssue ? "S" : "N"),
                      framework::SqlValue::Integer(setup.Port), framework::SqlValue::Text(setup.User),
                      framework::SqlValue::Text("Emissora <notas@emissora.com.br>"),
                      framework::SqlValue::Text("arquivo@emissora.com.br")});
    fixture.Db->Exec("update NFSE_RPS set TOM_EMAILTOMADOR = ?, TOM_RAZAOSOCIALTOMADOR = ?, "
                     "PRE_RAZAOSOCIALPRESTADOR = ?, PRE_CPFCNPJPRESTADOR = ?, RPS_VALORSERVICOS = 1234.5 where ID = ?",
                     {framework::SqlValue::Text(setup.TakerEmail), framework::SqlValue::Text("Padaria Pão e Cia"),
                      framework::SqlValue::Text("Serviços Técnicos Ação Ltda"), framework::SqlValue::Text(kIssuer),
                      framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();
    // An empty password leaves the key store untouched, so no login secret is found.
    if (!setup.Password.empty()) {
        platform::KeyStore().WriteString(transmission::kMailPasswordKey, transmission::MailPasswordName(kIdCliente),
                                         setup.Password);
    }
    if (!setup.CaFile.empty()) {
        // The [MAIL] section is appended to the existing config, which keeps the fixture's other
        // settings.
        tests::WriteFile(fixture.Root + "nfseConfig.ini",
                         tests::ReadFile(fixture.Root + "nfseConfig.ini") +
                             "[MAIL]\nArquivoAutoridadesCertificadoras=" + setup.CaFile + "\nTimeOut=10000\n");
    }
}

MailSetup At(int port)
{
    MailSetup setup;
    setup.Port = port;
    return setup;
}

transmission::BatchOptions Options()
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    return options;
}

bool Issue(tests::BatchFixture& fixture)
{
    transmission::BatchRun run(fixture.Root, Options());
    // Prepare runs before Execute, and Execute's result is what Issue reports.
    run.Prepare();
    return run.Execute();
}

transmission::MailResult Resend(tests::BatchFixture& fixture)
{
    transmission::BatchStore store(fixture.DatabasePath);
    // The last argument is true here. The first test shows that the same call with false answers
    // AlreadySent for a note already mailed.
    transmission::MailResult result =
        transmission::NoteMailer(fixture.Root, store).Send(tests::BatchFixture::kIdRps, false, true);
    // Commits so the row columns the mailer changed can be read back through the fixture.
    store.Commit();
    return result;
}

} // namespace

TEST(NoteMailer, AnIssuedNoteReachesTheTakerOnceWithItsPdfAndXml)
{
    tests::SmtpServer server;
    tests::BatchFixture fixture(1, 1);
    Configure(fixture, At(server.Port()));

    ASSERT_TRUE(Issue(fixture));
    const std::string number = fixture.Row("RET_NFSE_NUMERO");
    const auto mails = server.Messages();
    ASSERT_EQ(1u, mails.size());
    const std::string& mail = mails[0].Decoded;
    // Accented names survive the header encoding, as a mail reader decodes it.
    EXPECT_THAT(mail, HasSubstr("Subject: NFS-e nº " + number + " - Serviços Técnicos Ação Ltda\n"));
    EXPECT_THAT(mail, HasSubstr("From: Emissora <notas@emissora.com.br>\n"));
    // The taker's "; "-separated list becomes a comma-separated To header.
    EXPECT_THAT(mail, HasSubstr("To: cliente@exemplo.com.br, financeiro@exemplo.com.br\n"));
    EXPECT_THAT(mail, HasSubstr("Attachment: NFSe_" + number + ".pdf "));
    EXPECT_THAT(mail, HasSubstr(" %PDF"));
    EXPECT_THAT(mail, HasSubstr("Attachment: NFSe_" + number + ".xml "));
    EXPECT_THAT(mail, HasSubstr("Prezado(a) Padaria Pão e Cia"));
    // RPS_VALORSERVICOS 1234.5 is shown with "." for thousands and "," for decimals: "R$
    // 1.234,50".
    EXPECT_THAT(mail, HasSubstr("Valor dos serviços: R$ 1.234,50"));
    EXPECT_THAT(mail, HasSubstr("Código de verificação: " + fixture.Row("RET_NFSE_CODIGO_VERI")));
    // The envelope holds the blind-copy address after the takers, while the headers below carry no
    // Bcc line.
    EXPECT_THAT(mails[0].Raw,
                HasSubstr("X-Envelope-To: cliente@exemplo.com.br,financeiro@exemplo.com.br,"
                          "arquivo@emissora.com.br"));
    EXPECT_THAT(mails[0].Raw, Not(HasSubstr("Bcc")));
    EXPECT_NE("<null>", fixture.Row("EMAIL_NFSE_ENVIADO"));
    EXPECT_EQ("<null>", fixture.Row("EMAIL_ERRO"));
    // The XML left beside the PDF shows the taker's documents: its owner's only.
    EXPECT_EQ(
        std::filesystem::status(fixture.Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_" + number + ".xml").permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The same note is not mailed again by a later run; only a user's request sends it again.
    transmission::BatchStore store(fixture.DatabasePath);
    // Passing false as the last argument reports AlreadySent and sends nothing, as the unchanged
    // message count shows.
    EXPECT_EQ(MailOutcome::AlreadySent,
              transmission::NoteMailer(fixture.Root, store).Send(tests::BatchFixture::kIdRps, false, false).Outcome);
    store.Commit();
    EXPECT_EQ(1u, server.Messages().size());
    EXPECT_EQ(MailOutcome::Sent, Resend(fixture).Outcome);
    EXPECT_EQ(2u, server.Messages().size());
}

TEST(NoteMailer, RowsWithoutAddressOrWithTheSettingOffAreNotMailed)
{
    struct Row
    {
        const char* Name;
        bool SendAfterIssue;
        const char* TakerEmail;
    };
    // " ; " splits into blanks only, so no address remains to mail to.
    const Row rows[] = {{"setting off", false, "cliente@exemplo.com.br"}, {"no address", true, " ; "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        tests::SmtpServer server;
        tests::BatchFixture fixture(1, 1);
        MailSetup setup = At(server.Port());
        setup.SendAfterIssue = row.SendAfterIssue;
        setup.TakerEmail = row.TakerEmail;
        Configure(fixture, setup);
        EXPECT_TRUE(Issue(fixture));
        EXPECT_TRUE(server.Messages().empty());
        // EMAIL_DATA stays null when no send is attempted. A failed send sets it.
        EXPECT_EQ("<null>", fixture.Row("EMAIL_DATA"));
    }
}

// Each failure leaves the note issued, says on the row what went wrong, and a resend once the
// cause is gone delivers the message.
TEST(NoteMailer, FailuresLeaveTheNoteIssuedAndTheReasonOnTheRow)
{
    const tests::TestPki pki = tests::MakeTestPki(tests::TempDir());
    struct Row
    {
        const char* Name;
        tests::SmtpServerOptions Broken; // the server as it is at issue time
        bool Down;
        std::string Password;
        const char* Expected; // in EMAIL_ERRO
    };
    tests::SmtpServerOptions tls;
    tls.CertFile = pki.ServerCertFile;
    tls.KeyFile = pki.ServerKeyFile;
    // The TLS server accepts only the user "notas" with "certa".
    tls.Login = "notas:certa";
    tests::SmtpServerOptions refusing = tls;
    refusing.Refused = {"cliente@exemplo.com.br"};
    const Row rows[] = {
        {"server down", tls, true, "certa", "Não foi possível conectar ao servidor de e-mail"},
        {"refused recipient", refusing, false, "certa", "550 5.1.1 Destinatario desconhecido"},
        {"wrong password", tls, false, "errada", "recusou o usuário ou a senha"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        tests::BatchFixture fixture(1, 1);
        // A port with no listener stands in for the server that is down. For the other rows it is
        // replaced by the broken server's port.
        int port = tests::ClosedPort();
        {
            std::unique_ptr<tests::SmtpServer> broken;
            if (!row.Down) {
                broken = std::make_unique<tests::SmtpServer>(row.Broken);
                port = broken->Port();
            }
            MailSetup setup = At(port);
            setup.User = "notas";
            setup.Password = row.Password;
            setup.CaFile = pki.CaCertFile;
            setup.TakerEmail = "cliente@exemplo.com.br";
            Configure(fixture, setup);
            // Issuing must succeed even though mailing fails.
            ASSERT_TRUE(Issue(fixture));
            if (broken) {
                EXPECT_TRUE(broken->Messages().empty());
            }
        }
        EXPECT_NE("<null>", fixture.Row("RET_NFSE_NUMERO"));
        EXPECT_EQ("<null>", fixture.Row("EMAIL_NFSE_ENVIADO"));
        EXPECT_THAT(fixture.Row("EMAIL_ERRO"), HasSubstr(row.Expected));
        EXPECT_EQ("cliente@exemplo.com.br", fixture.Row("EMAIL_DESTINATARIO"));
        EXPECT_NE("<null>", fixture.Row("EMAIL_DATA"));
        EXPECT_THAT(fixture.LogTexts(), testing::Contains(HasSubstr("Falha no envio do e-mail")));

        // The resend uses a working TLS server and the right password, which clears the cause of
        // every row's failure.
        tests::SmtpServer healthy(tls);
        fixture.Db->Exec("update CLIENTE set NOTAVIA_SMTP_PORTA = ? where ID = ?",
                         {framework::SqlValue::Integer(healthy.Port()), framework::SqlValue::Integer(kIdCliente)});
        fixture.Db->Commit();
        platform::KeyStore().WriteString(transmission::kMailPasswordKey, transmission::MailPasswordName(kIdCliente),
                                         "certa");
        const transmission::MailResult resent = Resend(fixture);
        EXPECT_EQ(MailOutcome::Sent, resent.Outcome) << resent.Message;
        EXPECT_THAT(resent.Message, HasSubstr("Ok: mensagem 1 aceita"));
        EXPECT_EQ(1u, healthy.Messages().size());
        EXPECT_EQ("<null>", fixture.Row("EMAIL_ERRO"));
        EXPECT_NE("<null>", fixture.Row("EMAIL_NFSE_ENVIADO"));
    }
}

// The server offers no STARTTLS, so the mailer must refuse to send the login and record why on the
// row.
TEST(NoteMailer, APasswordNeverGoesToAServerWithoutStartTls)
{
    tests::SmtpServer plain;
    tests::BatchFixture fixture(1, 1);
    MailSetup setup = At(plain.Port());
    setup.User = "notas";
    setup.Password = "certa";
    Configure(fixture, setup);
    ASSERT_TRUE(Issue(fixture));
    EXPECT_TRUE(plain.Messages().empty());
    EXPECT_THAT(fixture.Row("EMAIL_ERRO"), HasSubstr("STARTTLS"));
}

TEST(NoteMailer, HomologationNotesAreNotMailed)
{
    tests::SmtpServer server;
    tests::BatchFixture fixture(2, 1);
    Configure(fixture, At(server.Port()));
    // The result of issuing is not checked. Only the absence of any message is.
    Issue(fixture);
    EXPECT_TRUE(server.Messages().empty());
}

TEST(NoteMailer, ACancellationSendsItsDocumentOnce)
{
    tests::SmtpServer server;
    tests::BatchFixture fixture(1, 1);
    Configure(fixture, At(server.Port()));
    ASSERT_TRUE(Issue(fixture));
    const std::string number = fixture.Row("RET_NFSE_NUMERO");

    transmission::BatchOptions cancel = Options();
    // Setting the note's number makes this run a cancellation of the note just issued.
    cancel.NumeroNFSe = number;
    transmission::BatchRun run(fixture.Root, cancel);
    run.Prepare();
    ASSERT_TRUE(run.Execute()) << run.Historico();

    const auto mails = server.Messages();
    // The second message is the cancellation, after the issue mail.
    ASSERT_EQ(2u, mails.size());
    EXPECT_THAT(mails[1].Decoded, HasSubstr("Subject: Cancelamento da NFS-e nº " + number));
    EXPECT_THAT(mails[1].Decoded, HasSubstr("Attachment: Cancelamento_NFSe_" + number + ".xml "));
    EXPECT_THAT(mails[1].Decoded, HasSubstr("foi cancelada"));
    EXPECT_NE("<null>", fixture.Row("EMAIL_CANCELAMENTO_ENVIADO"));
    // The city's answer stays beside the PDF for the accountant's export.
    EXPECT_THAT(tests::ReadFile(transmission::CancelDocumentFile(fixture.Root, 12, number)),
                HasSubstr("CancelarNfseResposta"));
    EXPECT_EQ(std::filesystem::status(transmission::CancelDocumentFile(fixture.Root, 12, number)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SendTestMail, ReportsTheServersOwnAnswer)
{
    tests::SmtpServerOptions options;
    options.Refused = {"ninguem@exemplo.com.br"};
    tests::SmtpServer server(options);
    transmission::IssuerMailSettings issuer;
    issuer.Server = "127.0.0.1";
    issuer.Port = server.Port();
    issuer.From = "notas@emissora.com.br";
    const transmission::MailServer mail = transmission::MailServerOf(tests::TempDir(), issuer, "");
    EXPECT_THAT(transmission::SendTestMail(mail, "contador@exemplo.com.br"), HasSubstr("Ok: mensagem 1 aceita"));
    // A refused recipient makes SendTestMail throw, with the server's own reply in the message.
    EXPECT_THAT([&] { transmission::SendTestMail(mail, "ninguem@exemplo.com.br"); },
                testing::ThrowsMessage<std::exception>(HasSubstr("550 5.1.1 Destinatario desconhecido")));
}
