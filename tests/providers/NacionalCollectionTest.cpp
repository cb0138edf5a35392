/*
 * Runs the engine's national collection end to end against a simulated national service for Belo
 * Horizonte on this machine, optionally behind TLS that demands a client certificate. The Nacional
 * fixture starts the simulator, copies the program data to a temporary root, writes the ini files
 * the engine reads, and builds the engine and its proxy. Each test then generates DPS from a TX2,
 * signs them, and drives issue, consult and cancel through the proxy. Faults are injected by
 * overriding simulator routes or by switches on the city. Outcomes are read from the proxy's
 * return value or exception, the error log under the root, the city's note count and the
 * simulator's recorded requests.
 */
#include "engine/answers/IbsCbsValues.h"
#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "providers/CollectionTable.h"
#include "providers/NacionalApi.h"
#include "providers/NacionalDps.h"
#include "providers/mvlNacionalCollection.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Schema handed to the simulated city, taken from the program's own data folder rather than the
// standards folder.
std::string OurSchema()
{
    return tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd";
}

// Validates against the published 1.01 schema set. An empty string means the document passed;
// otherwise the validator's error text is returned, so a failing expectation shows the reasons.
std::string PublishedSchemaErrors(const std::string& xml)
{
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(tests::StandardsDir() + "nacional-1.01");
    validator.AddSchema(providers::nacional::kNamespace, "DPS_v1.01.xsd");
    validator.LoadXML(xml);
    return validator.Validate() ? std::string() : validator.ErrorsAsText();
}

// Without a PKI the simulator keeps its default options. With one, it serves HTTPS using the
// server certificate and checks clients against the CA certificate.
tools::CitySimOptions SimOptions(const std::optional<tests::TestPki>& pki)
{
    tools::CitySimOptions options;
    if (pki) {
        options.Https = true;
        options.CertificateFile = pki->ServerCertFile;
        options.KeyFile = pki->ServerKeyFile;
        options.ClientCaFile = pki->CaCertFile;
    }
    return options;
}

// Belo Horizonte on the national service of this machine, and an engine configured for it;
// with a PKI, over TLS that demands the issuer's certificate, as the real service does.
struct Nacional
{
    // Pki must stay declared before Sim: members are initialized in declaration order, and Sim's
    // options are read from Pki in the initializer list.
    std::optional<tests::TestPki> Pki;
    tools::NacionalCity City {OurSchema()};
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    // Proxy is constructed from a raw pointer to Engine. Because Proxy is declared later, it is
    // destroyed first.
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    explicit Nacional(const std::string& locais = "SerieDPS=1\n", std::optional<tests::TestPki> pki = {})
        : Pki(std::move(pki))
        , Sim(SimOptions(Pki))
    {
        // Registration happens before the engine is built and reads nfseLocais.ini, whose
        // CollectionName names the collection.
        providers::RegisterCollections();
        // The city's routes are installed before the simulator starts serving.
        City.Install(Sim);
        Sim.Start();
        Root = tests::TempDir() + "programa/";
        std::filesystem::create_directories(Root);
        // overwrite_existing lets a later fixture copy into the same temporary root without
        // failing on files already there.
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::string authorities;
        // With a PKI, the engine signs with the CA-issued client certificate and is given the CA
        // file as its authorities. Otherwise a certificate is made on the spot, and no authorities
        // line is written.
        if (Pki) {
            Certificate = {Pki->ClientPfxFile, Pki->CaCertFile, Pki->ClientPassword};
            authorities = "ArquivoAutoridadesCertificadoras=" + Pki->CaCertFile + "\n";
        } else {
            Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        }
        // The CNPJ written here, 11222333000181, reappears in the prefix of issued keys checked
        // later.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=BELOHORIZONTE\nAmbiente=2\nTipoCertificado=FILE\nCaminhoCertificado=" +
                             Certificate.PfxFile + "\nSenhaCertificado=" + Certificate.Password +
                             "\nCNPJ=11222333000181\nDiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioLogErro=\\NFSe\\Engine\\DiretorioLogErro\\\n" +
                             authorities);
        // The locais text is appended to the city's section, so tests can drop SerieDPS or add
        // AlgoritmoAssinatura.
        tests::WriteFile(Root + "nfseLocais.ini", "[BELOHORIZONTE]\nCollectionName=Nacional\n" + locais);
        // Points the engine's SefinNacional address at the simulator, so every call lands on this
        // machine.
        tests::WriteFile(Root + "nfseServidoresHom.ini",
                         "[BELOHORIZONTE]\nSefinNacional=" + Sim.BaseUrl() + "/SefinNacional\n");
        // All three ini files exist before the engine is built and LoadConfig reads them.
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }

    // The TX2's DPS, signed, split at the delimiter.
    std::vector<std::string> SignedDps()
    {
        const std::string tx2 = tests::CopyFixture("providers/Nacional/DuasDps.tx2");
        // The whole TX2 is generated with the |@| delimiter and signed as one text, then split
        // back into its DPS.
        const std::string signedText = Proxy->AssinarXML(Proxy->GerarXMLPorTX2(tx2, "Delimitador=|@|"), "");
        std::vector<std::string> documents;
        // Each piece runs from just after one delimiter to the next, and text before the first
        // delimiter is dropped. For "|@|A|@|B": at 0 and next 4 give substr(3, 1) = "A"; then at 4
        // and next npos give substr(7) = "B".
        for (size_t at = signedText.find("|@|"); at != std::string::npos;) {
            const size_t next = signedText.find("|@|", at + 3);
            documents.push_back(signedText.substr(at + 3, next == std::string::npos ? next : next - at - 3));
            at = next;
        }
        return documents;
    }
};

std::string KeyOf(const std::string& nfse)
{
    // Skips the 7 characters of Id="NFS and takes the 50-digit key. The result is an empty string
    // when the note has no such Id.
    const size_t at = nfse.find("Id=\"NFS");
    return at == std::string::npos ? std::string() : nfse.substr(at + 7, 50);
}

} // namespace

TEST(TmvlNacionalCollection, IssuesConsultsAndCancelsThroughTheProxy)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Nacional nacional;
    const std::vector<std::string> documents = nacional.SignedDps();
    ASSERT_EQ(documents.size(), 2u);
    for (const std::string& dps : documents) {
        SCOPED_TRACE(dps);
        // Each signed DPS must pass the published schema and verify against the signer's
        // certificate over its infDPS element.
        EXPECT_EQ(PublishedSchemaErrors(dps), "");
        EXPECT_EQ(tests::VerifyWithXmlsec1(dps, nacional.Certificate.CertificatePemFile,
                                           {std::string(providers::nacional::kNamespace) + ":infDPS"}),
                  "");
        EXPECT_THAT(dps, HasSubstr("http://www.w3.org/2001/04/xmlenc#sha256")); // the default digest
    }

    const std::string nfse = nacional.Proxy->EnviarSincrono(documents[0], "");
    EXPECT_THAT(nfse, HasSubstr("<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\""));
    EXPECT_THAT(nfse, HasSubstr("José &amp; Filhos Comércio Ltda"));
    const std::string chave = KeyOf(nfse);
    ASSERT_EQ(chave.size(), 50u);
    EXPECT_EQ(providers::nacional::AccessKeyCheckDigit(std::string_view(chave).substr(0, 49)), chave.back());
    // The expected prefix contains the code 3106200 and the configured CNPJ 11222333000181.
    EXPECT_THAT(chave, StartsWith("31062002211222333000181"));
    // After this single issue, the city's checks must be exactly one empty string; the cancel
    // below reads the last entry the same way.
    EXPECT_EQ(nacional.City.Checks(), std::vector<std::string> {""});

    // The same DPS again finds its note by Id instead of issuing a second one.
    EXPECT_EQ(nacional.Proxy->EnviarSincrono(documents[0], ""), nfse);
    EXPECT_EQ(nacional.City.NoteCount(), 1u);

    EXPECT_EQ(nacional.Proxy->ConsultarNota(chave, ""), nfse);

    // Cancel parameters are Key=value text. The event Id is PRE followed by the key and 101101.
    const std::string event = nacional.Proxy->CancelarNota(chave, "Motivo=Valor do serviço informado errado");
    EXPECT_THAT(event, HasSubstr("<pedRegEvento"));
    EXPECT_THAT(event, HasSubstr("Id=\"PRE" + chave + "101101\""));
    EXPECT_THAT(event, HasSubstr("<xMotivo>Valor do serviço informado errado</xMotivo>"));
    EXPECT_EQ(nacional.City.Checks().back(), "");
    // A second cancel of the same note must surface the service's E0840 code and text as an
    // exception.
    try {
        (void)nacional.Proxy->CancelarNota(chave, "Motivo=Valor do serviço informado errado");
        ADD_FAILURE() << "cancelou duas vezes";
    } catch (const EmvlNFSeException& error) {
        EXPECT_THAT(error.what(), HasSubstr("E0840 - NFS-e já cancelada."));
    }
}

TEST(TmvlNacionalCollection, AnswerLostAfterIssuingIsRecoveredWithoutASecondNote)
{
    Nacional nacional;
    const std::string dps = nacional.SignedDps()[1];
    // The city issues the note but the answer is lost, so the first send fails while the note
    // already exists.
    nacional.City.LoseNextAnswer();
    EXPECT_THROW(nacional.Proxy->EnviarSincrono(dps, ""), EmvlNFSeException);
    EXPECT_EQ(nacional.City.NoteCount(), 1u);

    const std::string nfse = nacional.Proxy->EnviarSincrono(dps, "");
    EXPECT_THAT(nfse, HasSubstr("<infNFSe Id=\"NFS"));
    EXPECT_THAT(nfse, HasSubstr("Maria da Conceição"));
    EXPECT_EQ(nacional.City.NoteCount(), 1u);
    // The retry asked before sending: one issue request in all.
    int posts = 0;
    for (const tools::RecordedRequest& request : nacional.Sim.Requests()) {
        posts += request.Method == "POST" ? 1 : 0;
    }
    EXPECT_EQ(posts, 1);
}

TEST(TmvlNacionalCollection, EveryRefusalBecomesAFailureWithTheServiceCodeAndText)
{
    struct Case
    {
        const char* Name;
        tools::CityAnswer Answer;
        const char* Expected;
    };
    // Builds a JSON answer with the given status, used to override the issue route.
    const auto json = [](int status, const std::string& body) {
        tools::CityAnswer answer;
        answer.Status = status;
        answer.ContentType = "application/json";
        answer.Body = body;
        return answer;
    };
    // Each case pairs a refusal with the text the error log must hold: an error list with its
    // complement, a single error object, an HTML 403, a 503 and an HTML 404.
    const Case cases[] = {
        {"Erros400",
         json(400,
              R"({"idDPS":"x","erros":[{"Codigo":"E0712","Descricao":"Para ME/EPP o indicador não pode ser )"
              R"(informado.","Complemento":"totTrib"}]})"),
         "E0712 - Para ME/EPP o indicador não pode ser informado. (totTrib)"},
        {"ErroUnico", json(400, R"({"erro":{"codigo":"E0001","descricao":"Falha geral."}})"), "E0001 - Falha geral."},
        {"Certificado403", tools::CityAnswer::HtmlPage(403, "403 - Forbidden"), "recusou o certificado digital"},
        {"Indisponivel503", json(503, "{}"), "indisponível (HTTP 503)"},
        {"PaginaHtml", tools::CityAnswer::HtmlPage(404, "Not Found"), "não é JSON (HTTP 404)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh fixture per case keeps one case's route override and error log out of the next.
        Nacional nacional;
        const std::string dps = nacional.SignedDps()[0];
        nacional.Sim.On("/SefinNacional/nfse", "", c.Answer);
        // Refusals are returned, not thrown: "-1;" followed by the path of the file where the
        // answer was saved.
        const std::string result = nacional.Proxy->EnviarSincrono(dps, "");
        ASSERT_THAT(result, StartsWith("-1;"));
        // substr(3) strips "-1;" to reach that file, which must contain the first 20 characters of
        // the body.
        EXPECT_THAT(tests::ReadFile(result.substr(3)), HasSubstr(c.Answer.Body.substr(0, 20)));
        EXPECT_THAT(tests::ReadFile(nacional.Root + "NFSe/Engine/DiretorioLogErro/nfse_exception.log"),
                    HasSubstr(c.Expected));
        // The overridden route answers in the city's place, so no note is ever issued.
        EXPECT_EQ(nacional.City.NoteCount(), 0u);
    }
}

TEST(TmvlNacionalCollection, RefusedCertificateIsSaidAndNothingIsSent)
{
    Nacional nacional;
    const std::string dps = nacional.SignedDps()[0];
    nacional.City.SetRefuseCertificate(true);
    // Without knowing whether the DPS became a note, it is not sent.
    EXPECT_THAT(nacional.Proxy->EnviarSincrono(dps, ""), StartsWith("-1;"));
    EXPECT_THAT(tests::ReadFile(nacional.Root + "NFSe/Engine/DiretorioLogErro/nfse_exception.log"),
                HasSubstr("recusou o certificado digital do emissor (HTTP 403)"));
    // A single request reaches the simulator: after the 403 nothing further is sent.
    EXPECT_EQ(nacional.Sim.RequestCount(), 1u);
}

TEST(TmvlNacionalCollection, SettingsTheTx2CannotGiveAndTheAsynchronousSendFailClearly)
{
    // This fixture's locais lack SerieDPS, so generation must fail naming that setting.
    Nacional nacional("AlgoritmoAssinatura=SHA1\n");
    const std::string tx2 = tests::CopyFixture("providers/Nacional/DuasDps.tx2");
    try {
        (void)nacional.Proxy->GerarXMLPorTX2(tx2, "Delimitador=|@|");
        ADD_FAILURE() << "gerou sem série";
    } catch (const EmvlNFSeException& error) {
        EXPECT_THAT(error.what(), HasSubstr("SerieDPS"));
    }
    try {
        (void)nacional.Proxy->Enviar("<DPS/>", "");
        ADD_FAILURE() << "enviou lote";
    } catch (const EmvlNFSeException& error) {
        EXPECT_THAT(error.what(), HasSubstr("não recebe lotes"));
    }
    // A second fixture with SerieDPS set shows that SHA1 changes the signature's digest algorithm.
    Nacional sha1("SerieDPS=1\nAlgoritmoAssinatura=SHA1\n");
    EXPECT_THAT(sha1.SignedDps()[0], HasSubstr("http://www.w3.org/2000/09/xmldsig#sha1"));
}

TEST(TmvlNacionalCollection, OverMutualTlsTheNoteIsFoundByItsRpsAndByItsDpsId)
{
    Nacional nacional("SerieDPS=1\n", tests::MakeTestPki(tests::TempDir()));
    const std::vector<std::string> documents = nacional.SignedDps();
    ASSERT_EQ(documents.size(), 2u);
    // The client certificate is issued by the test CA, so the signature is verified against the CA
    // certificate.
    EXPECT_EQ(tests::VerifyWithXmlsec1(documents[0], nacional.Pki->CaCertFile,
                                       {std::string(providers::nacional::kNamespace) + ":infDPS"}),
              "");

    const std::string nfse = nacional.Proxy->EnviarSincrono(documents[0], "");
    EXPECT_THAT(nfse, HasSubstr("<infNFSe Id=\"NFS"));
    // The service saw the issuer's certificate, presented by the TLS layer.
    EXPECT_EQ(nacional.Sim.LastRequest().ClientSubject, nacional.Pki->ClientCommonName);

    // The batch keeps the DPS Id where a lot's protocol would be; both consults find the note.
    const size_t at = documents[0].find("Id=\"DPS");
    ASSERT_NE(at, std::string::npos);
    // Skips the 4 characters of Id=" and takes 45: "DPS" plus 42 digits, as in
    // DPS410690222212025400018600001000000002001000.
    const std::string id = documents[0].substr(at + 4, 45);
    EXPECT_EQ(nacional.Proxy->ConsultarLote(id, ""), nfse);
    // The RPS series "NF" is no DPS series: the city's SerieDPS stands for it, as when it was sent.
    EXPECT_EQ(nacional.Proxy->ConsultarNFSePorRPS("345", "NF", "1", ""), nfse);
    EXPECT_EQ(nacional.City.NoteCount(), 1u);

    // An RPS that never became a note, and a protocol of another kind, fail saying so.
    EXPECT_THAT([&] { (void)nacional.Proxy->ConsultarNFSePorRPS("999", "1", "1", ""); },
                testing::ThrowsMessage<EmvlNFSeException>(HasSubstr("não tem NFS-e para a DPS")));
    EXPECT_THAT([&] { (void)nacional.Proxy->ConsultarLote("1000", ""); },
                testing::ThrowsMessage<EmvlNFSeException>(HasSubstr("não tem lotes nem protocolos")));
}

TEST(TmvlNacionalCollection, ACertificateTheServiceDoesNotTrustSendsNothing)
{
    Nacional nacional("SerieDPS=1\n", tests::MakeTestPki(tests::TempDir()));
    const std::string dps = nacional.SignedDps()[0];
    // Another company's certificate, from no authority the service knows.
    const tests::TestCertificate stranger = tests::MakeTestCertificate(tests::TempDir(), "estranho");
    // The certificate is swapped after signing, so only the connection uses the untrusted one.
    nacional.Engine->SetCaminhoCertificado(stranger.PfxFile);
    nacional.Engine->SetSenhaCertificado(stranger.Password);
    // Here the send throws instead of returning "-1;", and the city issues nothing.
    EXPECT_THROW((void)nacional.Proxy->EnviarSincrono(dps, ""), EmvlNFSeException);
    EXPECT_EQ(nacional.City.NoteCount(), 0u);
}

// The print register of a published national note: its key without the prefix, the fixed text of
// a note without legal force (this one is of the restricted production), and the fate its own
// events give it; another note's events do not count.
TEST(TmvlNacionalCollection, ThePrintRegisterCarriesTheKeyAndTheFateTheEventsGive)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string note = tests::ReadFile(tests::StandardsDir() + "answers/nacional/nfsephp-nfse-doc-pacaja-2.xml");
    const std::string key = "15054862231305199000190000000000000225121645026250";
    // Builds a minimal event naming a note key in chNFSe, with the event type as an element name.
    const auto event = [](const std::string& chave, const std::string& type) {
        return "<evento xmlns=\"" + std::string(providers::nacional::kNamespace) +
            "\"><infEvento><pedRegEvento><infPedReg><chNFSe>" + chave + "</chNFSe><" + type + "><xDesc>x</xDesc></" +
            type + "></infPedReg></pedRegEvento></infEvento></evento>";
    };
    // Fifty nines form a key no note has, so a cancel for it must leave the situation blank.
    const std::string other(50, '9');
    struct Row
    {
        const char* Name;
        std::string Events;
        std::string Situation;
    };
    // A cancel alone gives CANCELADA; the same cancel plus e105102 gives SUBSTITUÍDA, so the
    // replacement event outranks the cancel.
    const Row rows[] = {
        {"issued", "", ""},
        {"another note's cancel", event(other, "e101101"), ""},
        {"cancelled", event(key, "e101101"), "<Situacao>CANCELADA</Situacao>"},
        {"replaced", event(key, "e101101") + event(key, "e105102"), "<Situacao>SUBSTITUÍDA</Situacao>"},
    };
    Nacional nacional;
    nacional.Engine->ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The same command item is reused on every row, so ClearResponse keeps the previous row's
        // output out of this one.
        TmvlCollectionItem& item = nacional.Engine->ObterComando("GerarRegisterXml");
        item.Parametros().SetValue(
            "XML", "<NotasNacionais>" + note.substr(note.find("<NFSe")) + row.Events + "</NotasNacionais>");
        item.ClearResponse();
        item.Executar(*nacional.Engine);
        const std::string text = item.GetResponse();
        // Only the register's own fields before the embedded <Nfse> are searched, so text inside
        // the note itself cannot satisfy these checks.
        const std::string head = text.substr(0, text.find("<Nfse>"));
        EXPECT_THAT(head, HasSubstr("<ChaveAcesso>" + key + "</ChaveAcesso>"));
        if (row.Situation.empty()) {
            EXPECT_THAT(head, testing::Not(HasSubstr("<Situacao")));
        } else {
            EXPECT_THAT(head, HasSubstr(row.Situation));
        }
        EXPECT_THAT(head, HasSubstr("<SemValidade>NFS-e SEM VALIDADE JURÍDICA</SemValidade>"));
        EXPECT_THAT(head, testing::Not(HasSubstr("TomadorAusente")));
        EXPECT_THAT(text, HasSubstr("<nNFSe>2</nNFSe>"));
    }
}

namespace {

// The worked example's TX2 with some of its RPS's fields replaced ("Key=value" lines).
std::string ExampleTx2(const std::vector<std::pair<std::string, std::string>>& changes = {})
{
    std::string text = tests::ReadFile(tests::SourceDir() + "tests/data/providers/Nacional/ExemploIbsCbs.tx2");
    for (const auto& [key, value] : changes) {
        // The search includes the preceding newline, so each key must start a line after the
        // first. Only the value up to the line's end is replaced.
        const size_t at = text.find("\n" + key + "=");
        const size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, key + "=" + value);
    }
    // Every call writes the same temporary file, overwriting the previous one.
    const std::string file = tests::TempDir() + "Exemplo.tx2";
    tests::WriteFile(file, text);
    return file;
}

} // namespace

// The service computes the taxes of a declared group: the published example (R$ 40,00, ISSQN
// 3 %), a code with a 30 % rate reduction, and one from 2027, when the taxes go on top of the price.
TEST(TmvlNacionalCollection, TheServiceReturnsTheIbsAndCbsItComputed)
{
    if (!tests::HaveStandards()) {
        return;
    }
    struct Row
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Changes;
        engine::IbsCbsValues Expected;
    };
    // Builds the expected values. Rates and amounts are compared as the exact decimal text the
    // note carries.
    const auto values = [](const char* base, const char* ufRate, const char* cbsRate, const char* uf, const char* cbs,
                           const char* total) {
        engine::IbsCbsValues v;
        v.Present = true;
        v.BaseCalculo = base;
        v.AliquotaEfetivaIbsUf = ufRate;
        v.AliquotaEfetivaCbs = cbsRate;
        v.ValorIbsUf = uf;
        v.ValorIbsTotal = uf; // the municipal share is nil in these years
        v.ValorCbs = cbs;
        v.ValorTotalNota = total;
        return v;
    };
    // The rates are percentages. 40.00 less 3 % ISSQN (1.20) gives a base of 38.80; 0.10 % of it
    // is 0.0388, so 0.04, and 0.90 % is 0.3492, so 0.35. With a 30 % reduction the rates become
    // 0.07 and 0.63, and 970.00 gives 0.679, so 0.68, and 6.111, so 6.11. In 2027 the total is
    // 40.00 + 0.04 + 0.35 = 40.39.
    const std::vector<Row> rows {
        {"worked example", {}, values("38.80", "0.10", "0.90", "0.04", "0.35", "40.00")},
        {"reduced by 30 %",
         {{"ValorServicos", "1000.00"}, {"CstIbsCbs", "200"}, {"CClassTrib", "200052"}},
         values("970.00", "0.07", "0.63", "0.68", "6.11", "1000.00")},
        {"competence of 2027",
         {{"DataEmissao", "2027-01-04"}, {"Competencia", "2027-01-04"}, {"CIndOp", "100301"}},
         values("38.80", "0.10", "0.90", "0.04", "0.35", "40.39")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh fixture per row, so each issue is the city's only note and its checks hold one
        // entry.
        Nacional nacional;
        const std::string dps =
            nacional.Proxy->AssinarXML(nacional.Proxy->GerarXMLPorTX2(ExampleTx2(row.Changes), ""), "");
        EXPECT_EQ(PublishedSchemaErrors(dps), "");
        const std::string nfse = nacional.Proxy->EnviarSincrono(dps, "");
        EXPECT_EQ(nacional.City.Checks(), std::vector<std::string> {""});
        const engine::IbsCbsValues got = engine::ReadIbsCbsValues(nfse);
        EXPECT_TRUE(got.Present);
        EXPECT_EQ(got.BaseCalculo, row.Expected.BaseCalculo);
        // The nominal rates are the same in every row; only the effective rates move with the
        // reduction.
        EXPECT_EQ(got.AliquotaIbsUf, "0.10");
        EXPECT_EQ(got.AliquotaIbsMun, "0.00");
        EXPECT_EQ(got.AliquotaCbs, "0.90");
        EXPECT_EQ(got.AliquotaEfetivaIbsUf, row.Expected.AliquotaEfetivaIbsUf);
        EXPECT_EQ(got.AliquotaEfetivaCbs, row.Expected.AliquotaEfetivaCbs);
        EXPECT_EQ(got.ValorIbsUf, row.Expected.ValorIbsUf);
        EXPECT_EQ(got.ValorIbsMun, "0.00");
        EXPECT_EQ(got.ValorIbsTotal, row.Expected.ValorIbsTotal);
        EXPECT_EQ(got.ValorCbs, row.Expected.ValorCbs);
        EXPECT_EQ(got.ValorTotalNota, row.Expected.ValorTotalNota);
        EXPECT_EQ(got.CodigoLocalidadeIncidencia, "3106200");
        EXPECT_EQ(got.LocalidadeIncidencia, "Belo Horizonte");
    }
}

// A group the tables refuse is stopped before anything is signed or sent; one that reaches the
// service all the same is refused there with the rule's code, and no note is issued.
TEST(TmvlNacionalCollection, AGroupTheTablesRefuseIsNeverIssued)
{
    Nacional nacional;
    // The tables refuse CClassTrib 000002 while the TX2 is being generated, before any signing.
    EXPECT_THAT(
        [&] {
            (void)nacional.Proxy->GerarXMLPorTX2(ExampleTx2({{"CClassTrib", "000002"}}), "");
        },
        testing::ThrowsMessage<EmvlNFSeException>(HasSubstr("E0958")));
    EXPECT_TRUE(nacional.Sim.Requests().empty());

    // Written without the tables, as another program could.
    providers::nacional::Tx2Batch batch =
        providers::nacional::ParseTx2(tests::ReadFile(ExampleTx2({{"CClassTrib", "000002"}})));
    providers::nacional::DpsSettings settings;
    settings.Serie = "1";
    const std::string unchecked = providers::nacional::BuildDps(batch.Header, batch.Rps[0], settings);
    const std::string signedDps = nacional.Proxy->AssinarXML(unchecked, "");
    // The service applies the same rule, so the send returns "-1;" and the log carries E0958.
    EXPECT_THAT(nacional.Proxy->EnviarSincrono(signedDps, ""), StartsWith("-1;"));
    EXPECT_THAT(tests::ReadFile(nacional.Root + "NFSe/Engine/DiretorioLogErro/nfse_exception.log"),
                HasSubstr("E0958 - O campo CClassTrib (\"000002\")"));
    EXPECT_EQ(nacional.City.NoteCount(), 0u);
}

// Every answer about a DPS is held to that DPS before the engine hands a note on or asks for one
// by the key it gives: the answer's idDps, its key and the note's own DPS reference and key must
// all name it. Otherwise the send answers "-1;" and the log, nothing is sent (again), and the
// reason names both DPS.
TEST(TmvlNacionalCollection, AnAnswerAboutAnotherDpsIsNeverTheNoteOfTheDpsSent)
{
    // A 201 answer naming a DPS Id and a key; the packed note is added only when one is given.
    const auto json = [](const std::string& idDps, const std::string& chave, const std::string& nfse) {
        tools::CityAnswer answer;
        answer.Status = 201;
        answer.ContentType = "application/json";
        answer.Body = "{\"idDps\":\"" + idDps + "\",\"chaveAcesso\":\"" + chave + "\"" +
            (nfse.empty() ? std::string() : ",\"nfseXmlGZipB64\":\"" + providers::nacional::GzipBase64(nfse) + "\"") +
            "}";
        return answer;
    };
    struct Case
    {
        const char* Name;
        // The route overridden, and its answer, from the first DPS's note.
        std::function<void(tools::CitySim&, const std::string& first, const std::string& second,
                           const std::string& firstNote)>
            Fault;
        bool Posted;
    };
    // Posted tells which route the fault is on: the POST issue route, or the consult route
    // /dps/<id> of the second DPS, which is answered before any post, so no POST follows.
    const Case cases[] = {
        {"the first DPS's answer replayed for the second",
         [&](tools::CitySim& sim, const std::string& first, const std::string&, const std::string& note) {
             sim.On("/SefinNacional/nfse", "", json(first, KeyOf(note), note));
         },
         true},
        {"the second DPS's Id with the first DPS's note",
         [&](tools::CitySim& sim, const std::string&, const std::string& second, const std::string& note) {
             sim.On("/SefinNacional/nfse", "", json(second, KeyOf(note), note));
         },
         true},
        {"a consult of the second DPS naming the first",
         [&](tools::CitySim& sim, const std::string& first, const std::string& second, const std::string& note) {
             tools::CityAnswer answer = json(first, KeyOf(note), {});
             answer.Status = 200;
             sim.On("/SefinNacional/dps/" + second, "", answer);
         },
         false},
        {"a consult giving a key that is a path",
         [&](tools::CitySim& sim, const std::string&, const std::string& second, const std::string&) {
             tools::CityAnswer answer = json(second, "../../../../escaped", {});
             answer.Status = 200;
             sim.On("/SefinNacional/dps/" + second, "", answer);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Nacional nacional;
        const std::vector<std::string> documents = nacional.SignedDps();
        const std::string first = providers::nacional::DpsIdIn(documents[0]);
        const std::string second = providers::nacional::DpsIdIn(documents[1]);
        // The first DPS is issued normally, giving a real note and key for the faults to misuse.
        const std::string firstNote = nacional.Proxy->EnviarSincrono(documents[0], "");
        ASSERT_EQ(KeyOf(firstNote).size(), 50u);
        // Clearing the requests and noting the log's size make only the second send's requests and
        // log text count.
        nacional.Sim.ClearRequests();
        c.Fault(nacional.Sim, first, second, firstNote);
        const std::string errors = nacional.Root + "NFSe/Engine/DiretorioLogErro/nfse_exception.log";
        const size_t before = std::filesystem::exists(errors) ? std::filesystem::file_size(errors) : 0;

        const std::string result = nacional.Proxy->EnviarSincrono(documents[1], "");
        EXPECT_THAT(result, StartsWith("-1;"));
        const std::string reason = tests::ReadFile(errors).substr(before);
        EXPECT_THAT(reason, HasSubstr("DPS " + second));
        if (c.Posted) {
            EXPECT_THAT(reason, HasSubstr("não devolveu a NFS-e da DPS enviada"));
            EXPECT_THAT(reason, HasSubstr(first));
        }
        int posts = 0;
        for (const tools::RecordedRequest& request : nacional.Sim.Requests()) {
            posts += request.Method == "POST" ? 1 : 0;
            // The key from an answer must never become part of a request path, so
            // "../../../../escaped" appears in none.
            EXPECT_THAT(request.Path, testing::Not(HasSubstr("escaped")));
        }
        EXPECT_EQ(posts, c.Posted ? 1 : 0);
        // Whatever the fault, the only note is the first DPS's.
        EXPECT_EQ(nacional.City.NoteCount(), 1u);
    }
}

// An answer whose note cannot be decoded is in the log before the engine gives up on it, so the
// key the service gave is kept; the error names that log.
TEST(TmvlNacionalCollection, AnUndecodableAnswerIsLoggedBeforeItIsRefused)
{
    Nacional nacional;
    const std::string dps = nacional.SignedDps()[0];
    // Three literals joined into a 50-character key.
    const std::string key = "3106200221122233300018100000000000012612"
                            "123456789"
                            "0";
    tools::CityAnswer answer;
    answer.Status = 201;
    answer.ContentType = "application/json";
    // "QUJD" is valid base64, but the bytes it decodes to are not a gzip stream.
    answer.Body = "{\"chaveAcesso\":\"" + key + "\",\"nfseXmlGZipB64\":\"QUJD\"}";
    nacional.Sim.On("/SefinNacional/nfse", "", answer);
    try {
        (void)nacional.Proxy->EnviarSincrono(dps, "");
        ADD_FAILURE() << "uma resposta sem gzip foi aceita";
    } catch (const EmvlNFSeException& error) {
        const std::string text = error.what();
        EXPECT_THAT(text, HasSubstr("não é um gzip"));
        // "gravada em: " is 12 characters long, so the log path starts at at + 12, and that log
        // must still hold the key the service gave.
        const size_t at = text.find("gravada em: ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_THAT(tests::ReadFile(text.substr(at + 12)), HasSubstr(key));
    }
}
