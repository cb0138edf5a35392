/*
 * Tests the higher-level signing entry points. These sign at an existing Signature skeleton, sign
 * by element name and Id, sign every matching element in one pass or several, and sign a bare RPS
 * list with generated Ids; TmvlNFSe, which picks its certificate from a file or from the user's
 * store, is tested too. Each test builds XML text, signs it, and checks exact bytes, exception
 * messages, helper thread counts or an xmlsec1 verification through Verify. The fixture decodes
 * one generated certificate into an XmlSigner. Its CarregarModelo answers Rps.xml with an inline
 * two-slot template and reads every other name from the shipped template folder.
 */
#include "engine/crypto/mvlAssinadorNFSeX.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/CertificateStore.h"
#include "engine/crypto/SigningThreads.h"
#include "engine/crypto/mvlSignerX.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr const char* kAbrasf = "http://www.abrasf.org.br/nfse.xsd";

class SigningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_certificate = tests::MakeTestCertificate(tests::TempDir(), "assinante");
        m_signer = std::make_unique<engine::XmlSigner>(
            engine::Certificate::FromPkcs12File(m_certificate.PfxFile, m_certificate.Password));
        // Rps.xml never touches the disk. Any other name, signature_info.xml included, is read
        // from the shipped templates.
        m_settings.CarregarModelo = [](const std::string& name) {
            if (name == "Rps.xml") {
                return std::string("<Rps>\n  %s\n  %s\n</Rps>");
            }
            return tests::ReadFile(tests::ProgramDir() + "NFSe/Engine/Templates/" + name);
        };
    }

    // Fills the template with the signature Id and Reference URI. The result is the skeleton that
    // SignAtSignature later completes in place.
    std::string Skeleton(const std::string& id, const std::string& uri) const
    {
        return engine::SignatureSkeleton(m_settings.CarregarModelo("signature_info.xml"), id, uri);
    }

    // Returns xmlsec1's error text, empty on success. When count is given, it receives the number
    // of signatures that were checked.
    std::string Verify(const std::string& xml, const std::vector<std::string>& idElements, int* count = nullptr)
    {
        return tests::VerifyWithXmlsec1(xml, m_certificate.CertificatePemFile, idElements, count);
    }

    tests::TestCertificate m_certificate;
    std::unique_ptr<engine::XmlSigner> m_signer;
    engine::SigningSettings m_settings;
};

// A lot whose root declares more namespaces than the signed element uses: inclusive C14N
// renders them all, so the digest only matches when the signature is made in place.
std::string Lot(const std::string& loteId, const std::string& signature)
{
    // loteId is inserted as raw attribute text, so an empty one gives a LoteRps without Id.
    // signature lands after LoteRps as the last child of the root.
    return std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf +
        "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><LoteRps" + loteId +
        "><NumeroLote>7</NumeroLote><Cnpj>12345678000195</Cnpj><ListaRps><Rps><InfRps Id=\"R1\">"
        "<IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
        "<Discriminacao>Serviço de manutenção &amp; reparo</Discriminacao></InfRps></Rps></ListaRps></LoteRps>" +
        signature + "</EnviarLoteRpsEnvio>";
}

TEST_F(SigningTest, LotSignedAtItsSkeletonVerifiesAndStaysCompact)
{
    const std::string input = Lot(" Id=\"L1\"", Skeleton("Ass_Lote_7", "#L1"));
    // The skeleton Id Ass_Lote_7 picks which Signature to fill. "Id" names the attribute searched
    // to find the element that #L1 points at.
    const std::string signedXml = engine::SignAtSignature(input, "Ass_Lote_7", "Id", *m_signer);

    EXPECT_EQ(Verify(signedXml, {std::string(kAbrasf) + ":LoteRps"}), "");
    const size_t start = signedXml.find("<Signature");
    ASSERT_NE(start, std::string::npos);
    // Searching from the start of the signature, no line feed may follow, so the filled signature
    // stays on one line.
    EXPECT_EQ(signedXml.find('\n', start), std::string::npos) << "line feed inside the signature";
    EXPECT_NE(signedXml.find("<X509Certificate>MII"), std::string::npos);
    EXPECT_NE(signedXml.find("<Reference URI=\"#L1\">"), std::string::npos);

    std::string tampered = signedXml;
    // "<NumeroLote>7<" is 14 characters long and is swapped for text of the same length, so only
    // the lot number changes.
    tampered.replace(tampered.find("<NumeroLote>7<"), 14, "<NumeroLote>8<");
    EXPECT_NE(Verify(tampered, {std::string(kAbrasf) + ":LoteRps"}), "") << "the verifier must notice a change";
}

TEST_F(SigningTest, EmptyReferenceSignsTheElementBeforeTheSignature)
{
    struct Row
    {
        const char* Name;
        std::string LoteId;
        std::string Uri;
        std::string ExpectedUri;
    };
    // An empty or bare-# URI resolves to the element just before the skeleton. That element's own
    // Id is used when present; otherwise an Id made of its name, an underscore and 1 is written
    // in, as LoteRps_1 shows.
    const Row rows[] = {
        {"own Id, empty URI", " Id=\"L9\"", "", "#L9"},
        {"own Id, bare #", " Id=\"L9\"", "#", "#L9"},
        {"no Id: one is given", "", "", "#LoteRps_1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string signedXml =
            engine::SignAtSignature(Lot(row.LoteId, Skeleton("Ass_Lote_7", row.Uri)), {}, "Id", *m_signer);
        EXPECT_NE(signedXml.find("<Reference URI=\"" + row.ExpectedUri + "\">"), std::string::npos) << signedXml;
        EXPECT_EQ(Verify(signedXml, {std::string(kAbrasf) + ":LoteRps"}), "");
    }
}

TEST_F(SigningTest, SkeletonErrorsNameTheirCause)
{
    struct Row
    {
        const char* Name;
        std::string Xml;
        std::string SignatureId;
        std::string Message;
    };
    const std::string skeleton = Skeleton("Ass_A", "#L1");
    // Each row pairs a faulty input with the start of the expected message.
    const Row rows[] = {
        {"two skeletons, no Id asked", Lot(" Id=\"L1\"", skeleton + Skeleton("Ass_B", "#L1")), "",
         "Foi encontrado mais de um nó de assinatura, é necessário informar o Id do nó de assinatura"},
        {"no skeleton with that Id", Lot(" Id=\"L1\"", skeleton), "Ass_X",
         "Não foi possível encontrar nó de assinatura com o Id \"Ass_X\""},
        {"no skeleton at all", Lot(" Id=\"L1\"", ""), "", "Não foi possível encontrar nó de assinatura com o Id \"\""},
        {"duplicated Id", "<Envio><LoteRps Id=\"L1\"/><Outro Id=\"L1\"/>" + skeleton + "</Envio>", "",
         "Foram encontrados mais de um nó com o atributo Id igual a L1"},
        {"missing Id", Lot(" Id=\"L2\"", skeleton), "", "Não foi encontrado nenhum nó com o atributo Id igual a L1"},
        {"URI without #", Lot(" Id=\"L1\"", Skeleton("Ass_A", "L1")), "",
         "Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\""},
        {"Reference without URI",
         Lot(" Id=\"L1\"",
             "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference/>"
             "</SignedInfo></Signature>"),
         "", "Erro na assinatura: nó de assinatura está incompleto (falta o atributo //Reference/@URI)"},
        {"nothing before an empty reference", "<Envio>" + Skeleton("Ass_A", "") + "</Envio>", "",
         "Não foi possível encontrar o nó XML a ser assinado"},
        {"not XML", "<Envio>", "", "Houve um erro durante a assinatura: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        try {
            engine::SignAtSignature(row.Xml, row.SignatureId, "Id", *m_signer);
            ADD_FAILURE() << "no error";
        } catch (const EmvlNFSeSignatureException& error) {
            // Only the first Message.size() characters are compared. For "not XML" that is the
            // generic prefix, which the parser's own detail follows.
            EXPECT_EQ(std::string(error.what()).substr(0, row.Message.size()), row.Message);
        }
    }
}

TEST_F(SigningTest, NodeSignedInsideTheWholeDocumentVerifiesAfterTextRoundTrips)
{
    // A 2.x lot with a prefixed namespace declared only on the root: a signature computed over a
    // re-parsed copy of the parent would lose the declaration and fail any verifier.
    const std::string input =
        "<n:EnviarLoteRpsSincronoEnvio xmlns:n=\"http://www.abrasf.org.br/nfse.xsd\" xmlns:o=\"urn:outro\">"
        "<n:LoteRps Id=\"L1\"><n:ListaRps><n:Rps><n:InfDeclaracaoPrestacaoServico Id=\"D15\"><n:Competencia>"
        "2024-05-01</n:Competencia><n:Servico><n:Discriminacao>Consultoria \"fiscal\" &lt;mensal&gt;"
        "</n:Discriminacao></n:Servico></n:InfDeclaracaoPrestacaoServico></n:Rps></n:ListaRps></n:LoteRps>"
        "</n:EnviarLoteRpsSincronoEnvio>";
    // The RPS declaration is signed before the lot, so the lot's digest covers that signature and
    // xmlsec1 has 2 signatures to count.
    std::string signedXml =
        engine::SignByNode(input, "InfDeclaracaoPrestacaoServico", "Id", "D15", m_settings, *m_signer);
    signedXml = engine::SignByNode(signedXml, "LoteRps", "Id", "L1", m_settings, *m_signer);

    const std::vector<std::string> ids = {std::string(kAbrasf) + ":InfDeclaracaoPrestacaoServico",
                                          std::string(kAbrasf) + ":LoteRps"};
    int count = 0;
    EXPECT_EQ(Verify(signedXml, ids, &count), "");
    EXPECT_EQ(count, 2);
    // The input has no skeleton, so the signature Id is derived as Ass_ followed by the signed
    // element's Id.
    EXPECT_NE(signedXml.find("Id=\"Ass_D15\""), std::string::npos);

    EXPECT_EQ(Verify(CompactXml(signedXml), ids), "") << "after CompactXml";
    // Escaping and unescaping must give back the exact text; otherwise the next verification would
    // be checking a different document.
    EXPECT_EQ(UnescapeXml(EscapeXml(signedXml)), signedXml);
    EXPECT_EQ(Verify(UnescapeXml(EscapeXml(signedXml)), ids), "") << "after escape and unescape";
    // The signed document travels escaped as the text of Retorno and must come back out of it
    // still verifiable.
    EXPECT_EQ(Verify(ExtractEmbeddedXml("<Retorno>" + EscapeXml(signedXml) + "</Retorno>"), ids), "")
        << "after travelling escaped inside another element";
}

// The template is parsed once per document and copied to every element: each copy must be
// what the template's text, filled for that element, gives, wherever its placeholders stand.
TEST_F(SigningTest, EveryElementGetsTheSkeletonItsFilledTemplateGives)
{
    const std::string standard = m_settings.CarregarModelo("signature_info.xml");
    // The second template fixes the URI and adds an Object with a placeholder after KeyInfo, so
    // the placeholders stand elsewhere than in the shipped text. The ASSERT makes sure the text
    // actually changed.
    const std::string inText = platform::ReplaceAll(platform::ReplaceAll(standard, "URI=\"%s\"", "URI=\"#R1\""),
                                                    "</KeyInfo>", "</KeyInfo><Object>%s</Object>");
    ASSERT_NE(inText, standard);
    for (const std::string& skeletonTemplate : {standard, inText}) {
        engine::SigningSettings settings = m_settings;
        // skeletonTemplate is captured by reference. That works because settings is used only
        // within this loop iteration.
        settings.CarregarModelo = [&](const std::string&) { return skeletonTemplate; };
        std::string placed = Lot("", "");
        // The expected document carries the skeleton, filled by hand with Ass_R1 and #R1, as the
        // last child of Rps right after InfRps R1. Signing at that skeleton must give the bytes
        // SignEveryElementByNode writes.
        placed.insert(placed.find("</Rps>"), engine::SignatureSkeleton(skeletonTemplate, "Ass_R1", "#R1"));
        EXPECT_EQ(engine::SignEveryElementByNode(Lot("", ""), "InfRps", "Id", settings, *m_signer),
                  engine::SignAtSignature(placed, "Ass_R1", "Id", *m_signer));
    }
}

TEST_F(SigningTest, NodeSignerLeavesTheDocumentAloneWhenTheElementIsMissing)
{
    const std::string input = Lot(" Id=\"L1\"", "");
    // No InfRps carries Id R9, so the text comes back unchanged instead of raising an error.
    EXPECT_EQ(engine::SignByNode(input, "InfRps", "Id", "R9", m_settings, *m_signer), input);
}

TEST_F(SigningTest, RpsListGetsAutomaticIdsAndSignaturesThatVerifyInsideTheLot)
{
    // Neither InfRps has an Id, and the second Numero is padded with spaces, to exercise Id
    // generation.
    const std::string lista = std::string("<ListaRps xmlns=\"") + kAbrasf +
        "\"><Rps><InfRps><IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
        "<Valor>1.00</Valor></InfRps></Rps><Rps><InfRps><IdentificacaoRps><Numero> 11 </Numero><Serie>B</Serie>"
        "<Tipo>2</Tipo></IdentificacaoRps><Valor>2.00</Valor></InfRps></Rps></ListaRps>";
    int quantidade = 0;
    const std::string signedList = engine::SignRpsList(lista, m_settings, *m_signer, &quantidade);

    EXPECT_EQ(quantidade, 2);
    // Generated Ids join Numero, Serie and Tipo with underscores. The spaces around 11 are
    // trimmed, giving 11_B_2, and the signature Id is Ass_ plus that Id.
    EXPECT_NE(signedList.find("Id=\"10_A_1\""), std::string::npos);
    EXPECT_NE(signedList.find("Id=\"11_B_2\""), std::string::npos);
    EXPECT_NE(signedList.find("Id=\"Ass_11_B_2\""), std::string::npos);
    // The signed list is wrapped in a lot afterwards, to show its signatures still verify once
    // they sit inside a larger document.
    const std::string lot = std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf + "\"><LoteRps Id=\"L1\">" +
        signedList + "</LoteRps></EnviarLoteRpsEnvio>";
    int count = 0;
    EXPECT_EQ(Verify(lot, {std::string(kAbrasf) + ":InfRps"}, &count), "");
    EXPECT_EQ(count, 2);
}

// Every way a lot's RPS get signed, on one thread and on several: the same bytes, for a single
// RPS as for a large lot, and signatures that verify.
TEST_F(SigningTest, SeveralThreadsSignTheBytesOfOne)
{
    const auto rps = [](int n) {
        const std::string number = std::to_string(n);
        return "<Rps><InfRps Id=\"R" + number + "\"><IdentificacaoRps><Numero>" + number +
            "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Discriminacao>Servico " + number +
            "</Discriminacao></InfRps></Rps>";
    };
    const auto lotOf = [](const std::string& list) {
        return std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf +
            "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><LoteRps><NumeroLote>1</NumeroLote><ListaRps>" +
            list + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    };
    // This signer is set up from the same certificate file and password as the fixture's and feeds
    // only the first way.
    TmvlSignerX signerX;
    signerX.SetCaminhoCertificado(m_certificate.PfxFile);
    signerX.SetSenhaCertificado(m_certificate.Password);
    signerX.SetSecondOption(3);
    struct Way
    {
        const char* Name;
        std::function<std::string(const std::string& rpsList)> Sign;
        int LotSignatures;
        size_t RpsPhases; // times the RPS go out to the threads: digests, then RSA calls
    };
    // Each way states how many lot signatures it adds and how many times its RPS are sent out to
    // worker threads.
    const Way ways[] = {
        {"by element and Id",
         [&](const std::string& list) { return engine::SignDocumentWithSignerX(lotOf(list), m_settings, signerX); }, 1,
         2},
        {"by node",
         [&](const std::string& list) {
             return engine::SignEveryElementByNode(lotOf(list), "InfRps", "Id", m_settings, *m_signer);
         },
         0, 2},
        {"RPS list",
         [&](const std::string& list) {
             return "<Lote>" + engine::SignRpsList("<ListaRps>" + list + "</ListaRps>", m_settings, *m_signer) +
                 "</Lote>";
         },
         0, 1},
    };
    for (const int count : {1, 50, 500}) {
        std::string list;
        for (int n = 1; n <= count; ++n) {
            list += rps(n);
        }
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.Name) + ", RPS: " + std::to_string(count));
            // One thread gives the reference bytes. Then four threads sign, and the helper workers
            // they start are counted.
            engine::SetSigningThreads(1);
            const std::string single = way.Sign(list);
            engine::SetSigningThreads(4);
            const size_t started = engine::WorkersStarted();
            const std::string parallel = way.Sign(list);
            const size_t helpers = engine::WorkersStarted() - started;
            engine::SetSigningThreads(0);
            EXPECT_EQ(parallel, single);
            // Every RPS is signed apart from the others, so none may fall back to one thread;
            // the lot's own signature then renders its many RPS apart as well.
            const size_t lotPhase = way.LotSignatures > 0 && count >= 50 ? 3u : 0u;
            // Worked numbers: with 4 threads each phase starts 3 helpers. For 50 RPS, the
            // element-and-Id way expects 2×3+3 = 9 helpers, by node 6 and the list 3, and a single
            // RPS starts none.
            EXPECT_EQ(helpers, count == 1 ? 0u : way.RpsPhases * 3u + lotPhase);
            // Each RPS gets one signature, plus one per lot signature. For example, 500 RPS by
            // element and Id give 501.
            EXPECT_EQ(CountOccurrences(single, "<SignatureValue>"), count + way.LotSignatures);
            // xmlsec1 runs once per signature: every way once, and one lot signed side by side.
            if (count == 1 || (count == 50 && &way == &ways[1])) {
                EXPECT_EQ(
                    Verify(parallel, {std::string(kAbrasf) + ":InfRps", "InfRps", std::string(kAbrasf) + ":LoteRps"}),
                    "");
            }
        }
    }

    // Signing every RPS in one pass gives what signing them one document at a time gave.
    std::string list;
    for (int n = 1; n <= 20; ++n) {
        list += rps(n);
    }
    std::string oneByOne = lotOf(list);
    for (int n = 1; n <= 20; ++n) {
        // Each call reparses the previous output and signs one RPS, R1 to R20 in order. The
        // one-pass result must equal this chain.
        oneByOne = engine::SignByNode(oneByOne, "InfRps", "Id", "R" + std::to_string(n), m_settings, *m_signer);
    }
    EXPECT_EQ(engine::SignEveryElementByNode(lotOf(list), "InfRps", "Id", m_settings, *m_signer), oneByOne);
}

// The RPS and then the lot, signed in one parsed document, give the bytes the same passes give
// when each is handed the text the previous one wrote, in the layouts we ship.
TEST_F(SigningTest, PassesInOneDocumentSignWhatChainedPassesSign)
{
    const auto lotOf = [](const std::string& rpsElement, int count) {
        std::string list;
        for (int n = 1; n <= count; ++n) {
            const std::string number = std::to_string(n);
            // Each RPS carries CR LF and an escaped ampersand, and the lot starts with an XML
            // declaration that both ways must preserve.
            list += "<Rps><" + rpsElement + " Id=\"R" + number + "\"><IdentificacaoRps><Numero>" + number +
                "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Discriminacao>Manutenção &amp; " +
                "reparo\r\nlinha " + number + "</Discriminacao></" + rpsElement + "></Rps>";
        }
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><EnviarLoteRpsEnvio xmlns=\"") + kAbrasf +
            "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><LoteRps Id=\"L1\"><NumeroLote>1"
            "</NumeroLote><ListaRps>" +
            list + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    };
    for (const std::string rpsElement : {"InfRps", "InfDeclaracaoPrestacaoServico"}) {
        // Forty RPS: enough for the lot's canonical form to render its RPS apart.
        for (const int count : {1, 40}) {
            SCOPED_TRACE(rpsElement + ", RPS: " + std::to_string(count));
            const std::string lot = lotOf(rpsElement, count);
            std::string chained = lot;
            // The chain signs by name in three separate calls, each on the text the previous one
            // wrote. The RPS name this layout does not use signs nothing.
            for (const char* name : {"InfRps", "InfDeclaracaoPrestacaoServico", "LoteRps"}) {
                chained = engine::SignEveryElementByNode(chained, name, "Id", m_settings, *m_signer);
            }
            // The first pass takes both RPS element names at once and the second takes the lot.
            // Each pass's Signed is filled in, which is why passes is not const.
            std::vector<engine::SigningPass> passes {{{"InfRps", "InfDeclaracaoPrestacaoServico"}}, {{"LoteRps"}}};
            const std::string once = engine::SignEveryElementByNodes(lot, passes, "Id", m_settings, *m_signer);
            EXPECT_EQ(once, chained);
            EXPECT_EQ(passes[0].Signed, count);
            EXPECT_EQ(passes[1].Signed, 1);
            // xmlsec1 runs only for single-RPS lots and the 40-RPS InfRps lot, to limit how often
            // it is started.
            if (count == 1 || rpsElement == "InfRps") {
                int signatures = 0;
                EXPECT_EQ(Verify(once, {std::string(kAbrasf) + ":" + rpsElement, std::string(kAbrasf) + ":LoteRps"},
                                 &signatures),
                          "");
                // count RPS signatures plus the lot's, so the 40-RPS lot gives 41.
                EXPECT_EQ(signatures, count + 1);
            }
        }
    }

    // Passes that find nothing hand back the very text they were given, declaration and all.
    const std::string nothing = "<?xml version=\"1.0\"?>\n<Lote>\n  <Rps Id=\"R1\"/>\n</Lote>\n";
    std::vector<engine::SigningPass> passes {{{"InfRps"}}, {{"LoteRps"}}};
    EXPECT_EQ(engine::SignEveryElementByNodes(nothing, passes, "Id", m_settings, *m_signer), nothing);
    EXPECT_EQ(passes[0].Signed + passes[1].Signed, 0);
}

TEST_F(SigningTest, RpsListErrors)
{
    struct Row
    {
        const char* Name;
        std::string Xml;
        bool Automatic;
        std::string Message;
    };
    // The third row turns IdRpsAutomatico off, so an InfRps without Id is an error instead of
    // getting a generated Id. Here the whole message is compared.
    const Row rows[] = {
        {"not a ListaRps", "<Lote/>", true,
         "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do tipo complexo "
         "tcLoteRps)"},
        {"no RPS", "<ListaRps></ListaRps>", true, "ListaRps não contém nenhuma RPS"},
        {"RPS without Id", "<ListaRps><Rps><InfRps/></Rps></ListaRps>", false,
         "Atributo \"Id\" não encontrado no nó InfRps."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        engine::SigningSettings settings = m_settings;
        settings.IdRpsAutomatico = row.Automatic;
        try {
            engine::SignRpsList(row.Xml, settings, *m_signer);
            ADD_FAILURE() << "no error";
        } catch (const EmvlNFSeSignatureException& error) {
            EXPECT_EQ(error.what(), row.Message);
        }
    }
}

TEST(ListRpsIds, ListsByRootKind)
{
    // Ids are read from InfRps whether the attribute is written Id or id.
    EXPECT_EQ(engine::ListRpsIds("<GerarNfseEnvio><Rps><InfRps Id=\"a\"/></Rps><Rps><InfRps id=\"b\"/></Rps>"
                                 "</GerarNfseEnvio>"),
              (std::vector<std::string> {"a", "b"}));
    EXPECT_EQ(engine::ListRpsIds("<EnvioDadosComplementares><InfRPSComplementar Id=\"c\"/></EnvioDadosComplementares>"),
              (std::vector<std::string> {"c"}));
    // With an explicit XPath as the second argument, the Ids come from //X/@Cod.
    EXPECT_EQ(engine::ListRpsIds("<RecepcionarLoteRps><X Cod=\"z\"/></RecepcionarLoteRps>", "//X/@Cod"),
              (std::vector<std::string> {"z"}));
    // ConsultarNfseEnvio is expected to throw the signature exception.
    EXPECT_THROW(engine::ListRpsIds("<ConsultarNfseEnvio/>"), EmvlNFSeSignatureException);
}

TEST(TmvlCustomNFSe, SignsWithTheCityIdAttributeAndTheCertificateItsSettingsChoose)
{
    const std::string root = tests::MakeEngineFolder(); // Belo Horizonte's web service names its Ids "ID"
    const tests::TestCertificate made = tests::MakeTestCertificate(root, "a1");
    TmvlNFSe nfse(root);
    nfse.SetDiretorioTemplates(tests::ProgramDir() + "NFSe/Engine/Templates/");
    nfse.SetCidade("BELOHORIZONTE");
    nfse.CarregarLocais();
    nfse.SetCaminhoCertificado(made.PfxFile);
    nfse.SetSenhaCertificado(made.Password);
    // The city's settings name the Id attribute ID. Generated references and Ids then use that
    // name, and xmlsec1 is told to look for ID.
    ASSERT_EQ(nfse.ConfiguracoesWebService().IdTag, "ID");

    struct Row
    {
        const char* Name;
        std::string InfAttribute;
        std::string Uri;
        std::string ExpectedReference;
    };
    const Row rows[] = {
        {"cancel by its Id", " ID=\"Cancelamento_99\"", "#Cancelamento_99", "#Cancelamento_99"},
        {"cancel without Id: the element before the signature", "", "", "#InfPedidoCancelamento_1"},
    };
    const std::string skeletonTemplate = nfse.CarregarModelo("signature_info.xml");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string request = std::string("<CancelarNfseEnvio xmlns=\"") + kAbrasf +
            "\"><Pedido><InfPedidoCancelamento" + row.InfAttribute +
            "><IdentificacaoNfse><Numero>99</Numero></IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento>"
            "</InfPedidoCancelamento>" +
            engine::SignatureSkeleton(skeletonTemplate, "Assinatura_Cancelamento", row.Uri) +
            "</Pedido></CancelarNfseEnvio>";
        const std::string signedXml = nfse.AssinarXml(request, "Assinatura_Cancelamento");
        EXPECT_NE(signedXml.find("<Reference URI=\"" + row.ExpectedReference + "\">"), std::string::npos);
        EXPECT_EQ(tests::VerifyWithXmlsec1(signedXml, made.CertificatePemFile,
                                           {std::string(kAbrasf) + ":InfPedidoCancelamento"}, nullptr, "ID"),
                  "");
    }

    // Rps.xml and signature_info.xml are written into a folder the object is then pointed at, so
    // list signing uses a two-slot Rps template.
    tests::WriteFile(root + "Templates/Rps.xml", "<Rps>%s%s</Rps>");
    nfse.SetDiretorioTemplates(root + "Templates/");
    tests::WriteFile(root + "Templates/signature_info.xml", skeletonTemplate);
    const std::string lista = "<ListaRps><Rps><InfRps><IdentificacaoRps><Numero>1</Numero></IdentificacaoRps></InfRps>"
                              "</Rps><Rps><InfRps><IdentificacaoRps><Numero>2</Numero></IdentificacaoRps></InfRps>"
                              "</Rps><Rps><InfRps><IdentificacaoRps><Numero>3</Numero></IdentificacaoRps></InfRps>"
                              "</Rps></ListaRps>";
    // Without a signature Id, a ListaRps gets each RPS signed. With no Serie or Tipo, the
    // generated ID is just the Numero, which is why InfRps ID="3" is expected.
    const std::string signedList = nfse.AssinarXml(lista);
    EXPECT_EQ(nfse.QuantidadeRPS(), 3);
    EXPECT_NE(signedList.find("<InfRps ID=\"3\">"), std::string::npos);
    EXPECT_EQ(tests::VerifyWithXmlsec1(signedList, made.CertificatePemFile, {"InfRps"}, nullptr, "ID"), "");
}

TEST(TmvlNFSeGov, KeepsTheDecodedCertificateWhileItsFileAndPasswordStayTheSame)
{
    const std::string root = tests::MakeEngineFolder();
    const tests::TestCertificate first = tests::MakeTestCertificate(root, "a1");
    TmvlNFSe nfse(root);
    nfse.SetDiretorioTemplates(tests::ProgramDir() + "NFSe/Engine/Templates/");
    nfse.SetCidade("BELOHORIZONTE");
    nfse.CarregarLocais();
    // Relative to the engine's folder, for the check before each operation as for signing.
    nfse.SetCaminhoCertificado("a1.pfx");
    nfse.SetSenhaCertificado(first.Password);
    // The check decodes the file. SelectedSigner must then return the same shared signer on every
    // call while file and password stay the same.
    EXPECT_NO_THROW(nfse.CheckSelectedCertificate());
    const std::shared_ptr<const engine::XmlSigner> kept = nfse.SelectedSigner();
    EXPECT_EQ(nfse.SelectedSigner(), kept) << "decoded once, not per operation";

    const std::string request = std::string("<CancelarNfseEnvio xmlns=\"") + kAbrasf +
        "\"><Pedido><InfPedidoCancelamento ID=\"C1\"><CodigoCancelamento>2</CodigoCancelamento>"
        "</InfPedidoCancelamento>" +
        engine::SignatureSkeleton(nfse.CarregarModelo("signature_info.xml"), "Ass", "#C1") +
        "</Pedido></CancelarNfseEnvio>";
    const std::string signedOnce = nfse.AssinarXml(request, "Ass");
    EXPECT_EQ(nfse.AssinarXml(request, "Ass"), signedOnce);
    EXPECT_EQ(tests::VerifyWithXmlsec1(signedOnce, first.CertificatePemFile,
                                       {std::string(kAbrasf) + ":InfPedidoCancelamento"}, nullptr, "ID"),
              "");

    // A wrong password fails as it always did, and the certificate decoded before is not used.
    nfse.SetSenhaCertificado("errada");
    try {
        nfse.CheckSelectedCertificate();
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const EmvlCertStoreException& error) {
        // The message shows the relative a1.pfx resolved against the engine folder root.
        EXPECT_EQ(std::string(error.what()), "Senha do certificado incorreta: \"" + root + "a1.pfx\".");
    }
    // Signing fails the same way, so the signer decoded under the old password is not reused.
    EXPECT_THROW(nfse.AssinarXml(request, "Ass"), EmvlCertStoreException);
    nfse.SetSenhaCertificado(first.Password);
    // Setting the right password back still counts as a change, so a new signer is decoded rather
    // than the old one kept.
    EXPECT_NE(nfse.SelectedSigner(), kept) << "decoded again after the change";

    // Another certificate written over the same file is the one that signs.
    tests::TestCertificateOptions other;
    other.CommonName = "OUTRA EMPRESA LTDA:98765432000110";
    other.Serial = 77;
    // Using the same root and name overwrites a1.pfx with a different subject and serial. The
    // object picks up the new file content without any setter being called.
    const tests::TestCertificate second = tests::MakeTestCertificate(root, "a1", other);
    EXPECT_EQ(nfse.SelectedCertificate().SubjectName(), "OUTRA EMPRESA LTDA:98765432000110");
    const std::string signedAgain = nfse.AssinarXml(request, "Ass");
    EXPECT_NE(signedAgain, signedOnce);
    EXPECT_EQ(tests::VerifyWithXmlsec1(signedAgain, second.CertificatePemFile,
                                       {std::string(kAbrasf) + ":InfPedidoCancelamento"}, nullptr, "ID"),
              "");
}

TEST(TmvlNFSeGov, CertificateOperationsUseTheUsersStore)
{
    // The test points XDG_DATA_HOME at a temporary folder for the user's certificate store it
    // imports into, and unsets it at the end.
    setenv("XDG_DATA_HOME", (tests::TempDir() + "dados").c_str(), 1);
    tests::TestCertificateOptions expired;
    expired.CommonName = "Vencida";
    expired.ValidFromDays = -60;
    expired.ValidToDays = -1;
    // An expired certificate, valid from 60 days ago until yesterday, is imported next to a
    // current one.
    engine::CertificateStore().Import(tests::MakeTestCertificate(tests::TempDir(), "v", expired).PfxFile, "senha123");
    engine::CertificateStore().Import(tests::MakeTestCertificate(tests::TempDir(), "a1").PfxFile, "senha123");

    TmvlNFSe nfse(tests::TempDir());
    std::vector<std::string> names;
    nfse.ListarCertificados(&names);
    // Both imported certificates are listed by subject, the expired one included. A null output
    // pointer is a parameter error.
    EXPECT_EQ(names, (std::vector<std::string> {"EMPRESA TESTE LTDA:12345678000195", "Vencida"}));
    EXPECT_THROW(nfse.ListarCertificados(nullptr), EmvlNFSeCheckParams);
    EXPECT_TRUE(nfse.VerificarCertificado("EMPRESA TESTE LTDA:12345678000195"));
    EXPECT_FALSE(nfse.VerificarCertificado("Vencida"));

    // With no names chosen the check passes. Choosing the expired certificate makes it throw, and
    // choosing the valid one makes it pass again.
    EXPECT_NO_THROW(nfse.CheckSelectedCertificate()) << "nothing chosen";
    nfse.SetNomesCertificado({"Vencida"});
    EXPECT_THROW(nfse.CheckSelectedCertificate(), EmvlCertStoreException);
    nfse.SetNomesCertificado({"EMPRESA TESTE LTDA:12345678000195"});
    EXPECT_NO_THROW(nfse.CheckSelectedCertificate());
    unsetenv("XDG_DATA_HOME");
}

} // namespace
