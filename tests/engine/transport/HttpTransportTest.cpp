#include "engine/transport/HttpTransport.h"

#include "tests/support/FaultProxy.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

using engine::HttpTransport;
using engine::TransportError;
using testing::AllOf;
using testing::HasSubstr;
using testing::ThrowsMessage;
using tools::CityAnswer;
using tools::CitySim;

namespace {

const std::string kEnvelope = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                              "<ConsultarLoteRps><Protocolo>1</Protocolo><Nome>Serviço</Nome></ConsultarLoteRps>"
                              "</soap:Body></soap:Envelope>";

// A loopback port with nothing listening on it, held for as long as the object lives: the socket
// is bound but never listens, so connections are refused and no other process can take the port
// between the choice and the test.
class ClosedPort
{
public:
    ClosedPort()
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

} // namespace

TEST(HttpTransport, SoapCallDeclaresTheCharsetOfTheBytesItSends)
{
    struct Row
    {
        const char* Name;
        const char* Encoding;
        const char* ContentType;
        std::string Bytes;
    };
    const Row rows[] = {
        {"utf8", "UTF-8", "text/xml; charset=\"utf-8\"", "Servi\xC3\xA7o"},
        {"empty", "", "text/xml; charset=\"utf-8\"", "Servi\xC3\xA7o"},
        {"latin1", "ISO-8859-1", "text/xml; charset=\"ISO-8859-1\"", "Servi\xE7o"},
        {"cp1252", "windows-1252", "text/xml; charset=\"windows-1252\"", "Servi\xE7o"},
    };
    CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        HttpTransport transport;
        transport.Settings().Encoding = row.Encoding;
        const std::string answer =
            transport.SoapCall(sim.BaseUrl() + "/nfse", kEnvelope, "http://www.abrasf.org.br/nfse/ConsultarLoteRps",
                               "ConsultarLoteRpsResult", "http://www.abrasf.org.br/nfse");
        // The dialect refuses a body that is not in the charset it declares.
        EXPECT_THAT(answer, Not(HasSubstr("faultstring")));
        EXPECT_THAT(answer, HasSubstr("E86"));
        const auto request = sim.LastRequest();
        EXPECT_EQ(request.Header("Content-Type"), row.ContentType);
        EXPECT_EQ(request.Header("SOAPAction"), "\"http://www.abrasf.org.br/nfse/ConsultarLoteRps\"");
        EXPECT_EQ(request.SoapAction, "http://www.abrasf.org.br/nfse/ConsultarLoteRps");
        EXPECT_EQ(request.Method, "POST");
        EXPECT_THAT(request.Body, HasSubstr("<Nome>" + row.Bytes + "</Nome>"));
        EXPECT_THAT(request.Text(), HasSubstr("<Nome>Serviço</Nome>"));
    }
}

TEST(HttpTransport, TextOutsideTheServiceEncodingIsRefusedBeforeSending)
{
    CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    HttpTransport transport;
    transport.Settings().Encoding = "ISO-8859-1";
    EXPECT_THAT([&] { transport.SoapCall(sim.BaseUrl() + "/nfse", "<a>R$ 10 – €</a>", "ConsultarLoteRps", "", ""); },
                ThrowsMessage<TransportError>(HasSubstr("ISO-8859-1")));
    EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST(HttpTransport, AnswersAndFailuresOfTheService)
{
    CityAnswer latin1 = CityAnswer::Envelope("<Resposta>Cancelamento efetuado - S\xE3o Paulo</Resposta>");
    latin1.ContentType = "text/xml; charset=ISO-8859-1";
    CityAnswer dropped = CityAnswer::Envelope("<x/>");
    dropped.Drop = true;
    CityAnswer emptyOk;
    emptyOk.Body = "";
    // The bytes decide over a label that contradicts them.
    CityAnswer utf8Labelled = CityAnswer::Envelope("<Resposta>Cancelamento efetuado - São Paulo</Resposta>");
    utf8Labelled.ContentType = "text/xml; charset=ISO-8859-1";
    CityAnswer cp1252Labelled = CityAnswer::Envelope("<Resposta>S\xE3o Paulo \x80 5</Resposta>");
    cp1252Labelled.ContentType = "text/xml; charset=utf-8";
    // Past the limit the transfer stops, so memory stays bounded whatever the server sends.
    CityAnswer huge = CityAnswer::Envelope("<Resposta>" + std::string(100u * 1024u * 1024u, 'a') + "</Resposta>");
    struct Row
    {
        const char* Name;
        CityAnswer Answer;
        const char* Expected; // in the answer, or in the error when Fails
        bool Fails;
    };
    const Row rows[] = {
        {"fault_is_an_answer", CityAnswer::Fault("Server", "Lote com erro de schema"),
         "<faultstring>Lote com erro de schema</faultstring>", false},
        {"latin1_answer_read_as_utf8", latin1, "São Paulo", false},
        {"utf8_answer_labelled_latin1", utf8Labelled, "Cancelamento efetuado - São Paulo", false},
        {"cp1252_answer_labelled_utf8", cp1252Labelled, "São Paulo € 5", false},
        {"answer_of_100_mb", huge, "passou do limite de 64 MB e foi recusada", true},
        {"html_error_page", CityAnswer::HtmlPage(503, "503 Service Unavailable"),
         "respondeu com o erro HTTP 503 (503 Service Unavailable)", true},
        {"html_page_with_200", CityAnswer::HtmlPage(200, "Manutenção programada"), "página HTML", true},
        {"empty_answer", emptyOk, "não devolveu nenhuma resposta", true},
        {"dropped_connection", dropped, "interrompida", true},
    };
    CitySim sim;
    sim.Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string path = std::string("/") + row.Name;
        sim.On(path, "", row.Answer);
        HttpTransport transport;
        const std::string address = sim.BaseUrl() + path;
        if (row.Fails) {
            EXPECT_THAT([&] { transport.SoapCall(address, kEnvelope, "X", "", ""); },
                        ThrowsMessage<TransportError>(AllOf(HasSubstr(row.Expected), HasSubstr(address))));
        } else {
            EXPECT_THAT(transport.SoapCall(address, kEnvelope, "X", "", ""), HasSubstr(row.Expected));
        }
    }
}

TEST(HttpTransport, RefusedConnectionAndTimeoutFailPromptlyNamingTheAddress)
{
    CityAnswer slow = CityAnswer::Envelope("<x/>");
    slow.DelayMs = 10000;
    CitySim sim;
    sim.On("/lento", "", slow);
    sim.Start();

    const ClosedPort closed;
    struct Row
    {
        const char* Name;
        std::string Address;
        const char* Expected;
    };
    const Row rows[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(closed.Port()) + "/nfse", "conexão foi recusada"},
        {"timeout", sim.BaseUrl() + "/lento", "tempo limite de 1 segundos"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        HttpTransport transport;
        transport.Settings().TimeoutMs = 400;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THAT([&] { transport.SoapCall(row.Address, kEnvelope, "X", "", ""); },
                    ThrowsMessage<TransportError>(AllOf(HasSubstr(row.Expected), HasSubstr(row.Address))));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(3));
    }
}

// A kept-alive connection that dies once the server has read a POST: libcurl would send the POST
// again on a new connection by itself, and a city that had issued the note would issue a second.
// Whatever sends it, a request that may create a document reaches the server once and its loss
// reaches the caller; consultations still share one connection.
TEST(HttpTransport, ARequestThatMayCreateADocumentIsNeverRepeatedBelowTheEngine)
{
    CitySim sim;
    sim.On("/nfse", "", CityAnswer::Envelope("<Resposta/>"));
    sim.Start();
    const std::string file = tests::TempDir() + "lote.xml";
    tests::WriteFile(file, "<Lote>formulario</Lote>");
    struct Row
    {
        const char* Name;
        const char* Marker; // in the body the server gets
        std::function<void(HttpTransport&, const std::string&)> Send;
    };
    const Row rows[] = {
        {"soap_send", "soap-envio",
         [](HttpTransport& t, const std::string& url) { t.SoapCall(url, "<x>soap-envio</x>", "Enviar", "", ""); }},
        {"soap_cancel", "soap-cancelar",
         [](HttpTransport& t, const std::string& url) { t.SoapCall(url, "<x>soap-cancelar</x>", "Cancelar", "", ""); }},
        {"form_post", "formulario",
         [&](HttpTransport& t, const std::string& url) {
             t.PostForm(url, {{"campo", "valor"}}, {{"arquivo", file, "text/xml"}});
         }},
        {"rest_post", "rest-dps",
         [](HttpTransport& t, const std::string& url) {
             t.Request("POST", url, "{\"dps\":\"rest-dps\"}", "application/json");
         }},
        {"plain_post", "post-simples",
         [](HttpTransport& t, const std::string& url) { t.Post(url, "<x>post-simples</x>", "text/xml"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        tests::FaultProxy proxy(sim.Port());
        const std::string marker = row.Marker;
        proxy.FaultOnce(
            [marker](const tests::ProxiedRequest& request) { return request.Body.find(marker) != std::string::npos; },
            tests::ProxyFault::DropAfterServer);
        const std::string url = proxy.BaseUrl() + "/nfse";
        HttpTransport transport;
        // Two consultations first: the second goes on the first one's connection, which stays
        // open for the send.
        transport.SoapCall(url, kEnvelope, "Consultar", "", "", engine::RequestEffect::ReadOnly);
        transport.Request("GET", url);
        EXPECT_THROW(row.Send(transport, url), TransportError);
        EXPECT_EQ(1, proxy.ForwardedWith(row.Marker)) << "the city received the request once";
        const std::vector<tests::ProxiedRequest> requests = proxy.Requests();
        ASSERT_EQ(3u, requests.size());
        EXPECT_EQ(requests[0].Connection, requests[1].Connection) << "a consultation keeps its connection";
        EXPECT_EQ(1, requests[2].OnConnection) << "the send went on a connection of its own";
    }
}

// The fault proxy's hooks for hostile answers: a field of an answer rewritten (its length set
// again), and an earlier answer given again without the request reaching the server.
TEST(HttpTransport, TheFaultProxyRewritesAndReplaysAnswers)
{
    CitySim sim;
    sim.On("/nfse", "", CityAnswer::Envelope("<Protocolo>P-1</Protocolo>"));
    sim.Start();
    tests::FaultProxy proxy(sim.Port());
    proxy.Rewrite([](const tests::ProxiedRequest&, tests::ProxiedAnswer& answer) {
        answer.Body.replace(answer.Body.find("P-1"), 3, "P-REESCRITO");
    });
    HttpTransport transport;
    const std::string url = proxy.BaseUrl() + "/nfse";
    EXPECT_THAT(transport.SoapCall(url, kEnvelope, "Enviar", "", ""), HasSubstr("<Protocolo>P-REESCRITO</Protocolo>"));

    const tests::ProxiedAnswer earlier = proxy.Answers().back();
    proxy.Rewrite({});
    proxy.Replay([&](const tests::ProxiedRequest&) { return std::make_unique<tests::ProxiedAnswer>(earlier); });
    EXPECT_THAT(transport.SoapCall(url, kEnvelope, "Enviar", "", ""), HasSubstr("P-REESCRITO"));
    EXPECT_EQ(sim.RequestCount(), 1u) << "a replayed answer is not forwarded";
}

TEST(HttpTransport, HttpsWithClientCertificate)
{
    tests::TestPkiOptions legacy;
    legacy.LegacyPfx = true;
    legacy.ClientCommonName = "EMPRESA TESTE LTDA:12345678000195";
    const tests::TestPki pki = tests::MakeTestPki(tests::TempDir());
    const std::string legacyFolder = tests::TempDir() + "legacy/";
    std::filesystem::create_directories(legacyFolder);
    const tests::TestPki legacyPki = tests::MakeTestPki(legacyFolder, legacy);

    tools::CitySimOptions options;
    options.Https = true;
    options.CertificateFile = pki.ServerCertFile;
    options.KeyFile = pki.ServerKeyFile;
    // Both CAs are trusted for clients, so each client certificate is accepted by its issuer.
    options.ClientCaFile = tests::TempDir() + "client-cas.pem";
    tests::WriteFile(options.ClientCaFile, tests::ReadFile(pki.CaCertFile) + tests::ReadFile(legacyPki.CaCertFile));
    CitySim sim(options);
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    const std::string address = sim.BaseUrl() + "/nfse";

    struct Row
    {
        const char* Name;
        std::string Certificate;
        std::string Password;
        std::string CaBundle;
        bool IgnoreInvalid;
        const char* Error; // nullptr: the call succeeds
    };
    const Row rows[] = {
        {"client_certificate", pki.ClientPfxFile, pki.ClientPassword, pki.CaCertFile, false, nullptr},
        {"no_client_certificate", "", "", pki.CaCertFile, false, "exige certificado digital"},
        {"wrong_password", pki.ClientPfxFile, "errada", pki.CaCertFile, false, "arquivo ou senha inválidos"},
        {"missing_pfx", tests::TempDir() + "nao-existe.pfx", "x", pki.CaCertFile, false, "não foi encontrado"},
        {"untrusted_server", pki.ClientPfxFile, pki.ClientPassword, "", false, "não é confiável"},
        {"ignore_invalid_certificates", pki.ClientPfxFile, pki.ClientPassword, "", true, nullptr},
        {"legacy_rc2_pfx", legacyPki.ClientPfxFile, legacyPki.ClientPassword, pki.CaCertFile, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        sim.ClearRequests();
        HttpTransport transport;
        transport.Settings().CertificateFile = row.Certificate;
        transport.Settings().CertificatePassword = row.Password;
        transport.Settings().CaBundle = row.CaBundle;
        transport.Settings().IgnoreInvalidCertificates = row.IgnoreInvalid;
        auto call = [&] {
            return transport.SoapCall(address, kEnvelope, "http://www.abrasf.org.br/nfse/ConsultarLoteRps", "", "");
        };
        if (row.Error) {
            EXPECT_THAT(call, ThrowsMessage<TransportError>(HasSubstr(row.Error)));
            EXPECT_EQ(sim.RequestCount(), 0u);
        } else {
            EXPECT_THAT(call(), HasSubstr("ConsultarLoteRpsResult"));
            EXPECT_EQ(sim.LastRequest().ClientSubject, pki.ClientCommonName);
            EXPECT_EQ(sim.RequestCount(), 1u);
        }
    }
}

TEST(HttpTransport, FormUploadFieldsAndFileAsTheServerSeesThem)
{
    CitySim sim;
    sim.On("/ws", "", CityAnswer {200, "text/xml; charset=iso-8859-1", "<retorno><mensagem>OK</mensagem></retorno>"});
    sim.Start();
    const std::string file = tests::TempDir() + "envio.xml";
    tests::WriteFile(file, "<?xml version='1.0' encoding='iso-8859-1'?><nfse><rps>1</rps></nfse>");
    HttpTransport transport;
    const std::string answer = transport.PostForm(
        sim.BaseUrl() + "/ws", {{"login", "12345678000195"}, {"senha", "s&nh@ 1"}, {"cidade", "8179"}},
        {{"f1", file, "plain/text"}});
    EXPECT_THAT(answer, HasSubstr("<mensagem>OK</mensagem>"));

    const auto request = sim.LastRequest();
    EXPECT_THAT(request.Header("Content-Type"), testing::StartsWith("multipart/form-data; boundary="));
    std::map<std::string, tools::RecordedPart> parts;
    for (const auto& part : request.Parts) {
        parts[part.Name] = part;
    }
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts["login"].Content, "12345678000195");
    EXPECT_EQ(parts["senha"].Content, "s&nh@ 1");
    EXPECT_EQ(parts["cidade"].Content, "8179");
    EXPECT_EQ(parts["f1"].FileName, "envio.xml");
    EXPECT_EQ(parts["f1"].ContentType, "plain/text");
    EXPECT_EQ(parts["f1"].Content, tests::ReadFile(file));

    EXPECT_THAT(
        [&] {
            transport.PostForm(sim.BaseUrl() + "/ws", {}, {{"f1", tests::TempDir() + "sumiu.xml", "plain/text"}});
        },
        ThrowsMessage<TransportError>(HasSubstr("sumiu.xml")));
}

TEST(HttpTransport, ProxyReceivesTheRequestWithItsCredentials)
{
    // citysim stands in for the office proxy: a proxied plain-HTTP request names the whole address.
    CitySim proxy;
    proxy.On("http://prefeitura.invalid/nfse", "", CityAnswer::Envelope("<ok/>"));
    proxy.Start();
    HttpTransport transport;
    transport.Settings().Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
    transport.Settings().ProxyUser = "usuario";
    transport.Settings().ProxyPassword = "senha";
    EXPECT_THAT(transport.SoapCall("http://prefeitura.invalid/nfse", kEnvelope, "X", "", ""), HasSubstr("<ok/>"));
    const auto request = proxy.LastRequest();
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic dXN1YXJpbzpzZW5oYQ==");
}

TEST(HttpTransport, TheLocalCityRefusesMalformedRequests)
{
    CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    struct Row
    {
        const char* Name;
        std::string Body;
        const char* Fault;
    };
    const Row rows[] = {
        {"malformed", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><a></b>",
         "XML malformado"},
        {"soap12", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
         "não é um envelope SOAP 1.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        HttpTransport transport;
        EXPECT_THAT(transport.SoapCall(sim.BaseUrl() + "/nfse", row.Body, "ConsultarLoteRps", "", ""),
                    HasSubstr(row.Fault));
    }
}
