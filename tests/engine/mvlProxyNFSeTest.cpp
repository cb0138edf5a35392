/*
 * Tests TmvlProxyNFSe against a local CitySim server that speaks the ABRASF dialect under "/nfse".
 * Each test points an engine folder at the server's URL, loads the locals, selects CIDADEUMXX and
 * wraps the engine's address in a proxy. The proxy checks its arguments before sending anything,
 * leaves some answers escaped and unescapes others, and signs lots. The HTTPS test also presents a
 * client certificate, taken first from a PFX file and then from the certificate store.
 */
#include "engine/mvlProxyNFSe.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/CertificateStore.h"
#include "engine/mvlNFSe.h"
#include "tests/engine/CollectionTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestPki.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using testing::HasSubstr;
using tools::CityAnswer;

TEST(TmvlProxyNFSe, ArgumentChecksComeBeforeAnythingIsSent)
{
    // With no engine, every call throws EmvlNFSeProxyException before it looks at its arguments.
    TmvlProxyNFSe unbound;
    try {
        unbound.Enviar("<a/>", "");
        FAIL() << "nenhum erro";
    } catch (const EmvlNFSeProxyException& error) {
        EXPECT_STREQ(error.what(), "Componente NFSe não instanciado");
    }

    tools::CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    TmvlNFSe engine(tests::MakeCollectionEngineFolder(sim.BaseUrl() + "/nfse"));
    engine.CarregarLocais();
    engine.SetCidade("CIDADEUMXX");
    TmvlProxyNFSe proxy(&engine);

    struct Row
    {
        const char* Name;
        std::function<void()> Call;
        const char* Message;
    };
    // Each row breaks one rule: an empty note number, an empty RPS number, a non-digit RPS number,
    // and an RPS number one digit over the 15 allowed.
    const Row rows[] = {
        {"nota_vazia", [&] { proxy.ConsultarNota("", ""); }, "Parâmetro \"aNumeroNota\" não possui valor"},
        {"rps_vazio", [&] { proxy.ConsultarNFSePorRPS("", "A", "1", ""); },
         "Parâmetro \"aNumeroRPS\" não possui valor"},
        {"rps_nao_numerico", [&] { proxy.ConsultarNFSePorRPS("12A", "A", "1", ""); }, "Parâmetro inválido: aNumeroRPS"},
        {"rps_16_digitos", [&] { proxy.ConsultarNFSePorRPS("1234567890123456", "A", "1", ""); },
         "Número do RPS não deve ter mais do que 15 caracteres"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        try {
            row.Call();
            ADD_FAILURE() << "nenhum erro";
        } catch (const EmvlNFSeCheckParams& error) {
            EXPECT_STREQ(error.what(), row.Message);
        }
    }
    // Fifteen digits pass the checks and reach the collection, which has no such operation.
    try {
        // Fifteen digits pass every check. The operation looked up in the collection carries the
        // suffix "_ViaProxy", and this collection has none.
        proxy.ConsultarNFSePorRPS("123456789012345", "A", "1", "");
        FAIL() << "nenhum erro";
    } catch (const EmvlNFSeCollectionException& error) {
        EXPECT_STREQ(error.what(), "Comando \"ConsultarNFSePorRPS_ViaProxy\" não foi encontrado");
    }
    // Zero requests proves that every failure above, the 15-digit one included, happened before
    // any HTTP call.
    EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST(TmvlProxyNFSe, AnswersAreUnescapedUnlessTheyAreFaults)
{
    tools::CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    TmvlNFSe engine(tests::MakeCollectionEngineFolder(sim.BaseUrl() + "/nfse"));
    engine.CarregarLocais();
    engine.SetCidade("CIDADEUMXX");
    TmvlProxyNFSe proxy(&engine);

    // The protocol arrives escaped inside Enviar's answer, so this answer is returned as the
    // service sent it.
    const std::string sent = proxy.Enviar("<EnviarLoteRpsEnvio><LoteRps><NumeroLote>9</NumeroLote><ListaRps><Rps>"
                                          "<IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                                          "</IdentificacaoRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>",
                                          "");
    EXPECT_THAT(sent, HasSubstr("&lt;Protocolo&gt;1000&lt;/Protocolo&gt;"));

    // ConsultarLote's answer is returned unescaped, as a document with its own XML declaration.
    const std::string lote = proxy.ConsultarLote("1000", "");
    EXPECT_THAT(lote, testing::StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><ConsultarLoteRpsResposta>"));
    EXPECT_THAT(lote, HasSubstr("<Numero>1</Numero><CodigoVerificacao>CV000001</CodigoVerificacao>"));

    // With a SOAP fault, the faultstring is not decoded: its entities come back escaped once more
    // (&amp;lt;).
    sim.On("/nfse", "ConsultarLoteRps", CityAnswer::Fault("Client", "Protocolo &lt;inválido&gt;"));
    const std::string fault = proxy.ConsultarLote("1000", "");
    EXPECT_THAT(fault, HasSubstr("<faultstring>Protocolo &amp;lt;inválido&amp;gt;</faultstring>"));
}

TEST(TmvlNFSeAbrasf, DesescaparRetornoKeepsLineBreakMarksEscaped)
{
    struct Row
    {
        const char* Name;
        const char* Answer;
        const char* Expected;
    };
    // Escaped markup is decoded and CDATA content is taken verbatim. A line-break mark in any case
    // or form becomes a lowercase mark that stays escaped. A doubly escaped bracket inside
    // parentheses is dropped, and text with nothing escaped passes unchanged.
    const Row rows[] = {
        {"escaped", "<r>&lt;Lote&gt;&lt;Numero&gt;1&lt;/Numero&gt;&lt;/Lote&gt;</r>",
         "<Lote><Numero>1</Numero></Lote>"},
        {"cdata", "<r><![CDATA[<Lote>a &amp;amp; b</Lote>]]></r>", "<Lote>a &amp;amp; b</Lote>"},
        {"line_breaks", "<r>&lt;Msg&gt;linha 1&lt;BR&gt;linha 2&lt;br /&gt;fim&lt;/br&gt;&lt;/Msg&gt;</r>",
         "<Msg>linha 1&lt;br&gt;linha 2&lt;br /&gt;fim&lt;/br&gt;</Msg>"},
        {"parentheses", "<r>&lt;Msg&gt;valor (&amp;lt;10&amp;gt;)&lt;/Msg&gt;</r>", "<Msg>valor (10)</Msg>"},
        {"plain", "<Lote/>", "<Lote/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(TmvlNFSeAbrasf::DesescaparRetorno(row.Answer), row.Expected);
    }
}

TEST(TmvlProxyNFSe, SignedLotOverHttpsWithClientCertificate)
{
    // Builds a CA, a server key pair and a client PFX in a temporary directory.
    const tests::TestPki pki = tests::MakeTestPki(tests::TempDir());
    tools::CitySimOptions options;
    options.Https = true;
    options.CertificateFile = pki.ServerCertFile;
    options.KeyFile = pki.ServerKeyFile;
    // Setting a client CA makes the server demand a client certificate issued by that CA.
    options.ClientCaFile = pki.CaCertFile;
    tools::CitySim sim(options);
    sim.UseAbrasfDialect("/nfse");
    // The server then refuses unsigned lots with a business error, checked below as E160.
    sim.SetRequireSignedLots(true);
    sim.Start();

    TmvlNFSe engine(tests::MakeCollectionEngineFolder(sim.BaseUrl() + "/nfse"));
    engine.CarregarLocais();
    engine.SetCidade("CIDADEUMXX");
    // The client certificate comes from the PFX and its password. The CA file lets the engine
    // accept the server's certificate.
    engine.SetCaminhoCertificado(pki.ClientPfxFile);
    engine.SetSenhaCertificado(pki.ClientPassword);
    engine.SetArquivoAutoridadesCertificadoras(pki.CaCertFile);
    TmvlProxyNFSe proxy(&engine);

    const std::string lote = "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><LoteRps>"
                             "<NumeroLote>31</NumeroLote><Cnpj>12345678000195</Cnpj><ListaRps>"
                             "<Rps><InfRps><IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                             "</IdentificacaoRps><Discriminacao>Consultoria</Discriminacao></InfRps></Rps>"
                             "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    // AssinarXML signs locally and sends nothing: the request count below is 2, for Enviar and
    // ConsultarLote.
    const std::string assinado = proxy.AssinarXML(lote, "");
    const std::string enviado = proxy.Enviar(assinado, "");
    EXPECT_THAT(enviado, HasSubstr("&lt;Protocolo&gt;1000&lt;/Protocolo&gt;"));

    // What the city received is the signed lot, verified by an independent implementation. The
    // service reads its payload as the text of the body: a copy of the element would also carry
    // the envelope's namespace, which inclusive canonicalisation would then sign over.
    const tools::RecordedRequest request = sim.LastRequest();
    EXPECT_EQ(request.ClientSubject, pki.ClientCommonName);
    const std::string text = request.Text();
    // The cut relies on the body tags appearing literally with the "soap" prefix.
    const size_t start = text.find("<soap:Body>") + std::string_view("<soap:Body>").size();
    const std::string payload = text.substr(start, text.find("</soap:Body>") - start);
    int signatures = 0;
    EXPECT_EQ(tests::VerifyWithXmlsec1(
                  payload, pki.CaCertFile,
                  {"http://www.abrasf.org.br/nfse:InfRps", "http://www.abrasf.org.br/nfse:LoteRps"}, &signatures),
              "");
    // Two signatures: one over the InfRps and one over the LoteRps.
    EXPECT_EQ(signatures, 2);

    const std::string consulta = proxy.ConsultarLote("1000", "");
    EXPECT_THAT(consulta, HasSubstr("<CompNfse><Nfse><InfNfse><Numero>1</Numero>"));
    EXPECT_THAT(consulta, HasSubstr("<IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo>"));
    EXPECT_EQ(sim.RequestCount(), 2u);

    // An unsigned lot is refused by the city's rules, not by the transport.
    EXPECT_THAT(proxy.Enviar(lote, ""), HasSubstr("E160"));

    // An installed certificate reaches the TLS layer from memory.
    setenv("XDG_DATA_HOME", (tests::TempDir() + "dados").c_str(), 1);
    // XDG_DATA_HOME sends the store to a temporary directory. With the file path and password
    // cleared, the engine must find the certificate in the store by its common name.
    engine::CertificateStore().Import(pki.ClientPfxFile, pki.ClientPassword);
    engine.SetCaminhoCertificado("");
    engine.SetSenhaCertificado("");
    engine.SetNomesCertificado({pki.ClientCommonName});
    EXPECT_THAT(proxy.ConsultarLote("1000", ""), HasSubstr("<CompNfse>"));
    // The server saw the same client subject, so the certificate taken from the store reached the
    // TLS handshake.
    EXPECT_EQ(sim.LastRequest().ClientSubject, pki.ClientCommonName);
    unsetenv("XDG_DATA_HOME");
}
