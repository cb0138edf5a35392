/*
 * Signs test lots twice, once with the engine forced to xmlsec and once through its own
 * canonicalisation, digest and RSA path, and requires byte-identical output. Rps and Lot build
 * those lots with escapes, non-ASCII text, CR and tab, and when prefixed they add extra
 * namespaces, xml:lang and a namespaced attribute on the root. The fixture decodes one generated
 * certificate into two signers. It serves the signature template through
 * m_settings.CarregarModelo, which reads m_template at call time, so a row can swap the template
 * before it signs. Global state, namely the thread count and the engine choice, is changed per row
 * and put back by ScopeExit guards.
 */
#include "engine/crypto/XmlSigner.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Certificate.h"
#include "engine/crypto/SigningThreads.h"
#include "engine/crypto/mvlAssinadorNFSeX.h"
#include "engine/xml/XmlHandles.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The lots use this as their default or ns1 namespace, and the xmlsec1 checks join it with a local
// name to say which elements carry Ids.
constexpr const char* kAbrasf = "http://www.abrasf.org.br/nfse.xsd";

// Every element name gets prefix p, and InfRps gets Id R followed by n. Discriminacao mixes entity
// references, CR/LF character references, a tab and a euro sign, so canonicalisation has to escape
// and encode each of them.
std::string Rps(int n, const std::string& p)
{
    const std::string number = std::to_string(n);
    return "<" + p + "Rps><" + p + "InfRps Id=\"R" + number + "\"><" + p + "IdentificacaoRps><" + p + "Numero>" +
        number + "</" + p + "Numero><" + p + "Serie>A</" + p + "Serie></" + p + "IdentificacaoRps><" + p +
        "Discriminacao>Serviço de manutenção nº " + number + " &amp; reparo &lt;urgente&gt;&#13;&#10;\tfim €</" + p +
        "Discriminacao></" + p + "InfRps></" + p + "Rps>";
}

// A lot as the ABRASF layouts write it, or with every element prefixed and the root carrying
// what inclusive canonicalisation renders on every signed element: unused namespaces, xml:lang,
// attributes in a namespace and attribute values needing references.
std::string Lot(int count, bool prefixed = false)
{
    const std::string p = prefixed ? "ns1:" : "";
    std::string lot = prefixed ? std::string("<ns1:EnviarLoteRpsEnvio xmlns:ns1=\"") + kAbrasf +
            "\" xmlns=\"urn:outro\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xml:lang=\"pt-BR\" "
            "obs=\"a &amp; b &lt; c &quot;d&quot;&#9;e&#10;f&#13;\">"
                               : std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf +
            "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    lot += "<" + p + "LoteRps Id=\"L1\" xsi:type=\"tcLoteRps\"><" + p + "NumeroLote>1</" + p + "NumeroLote><" + p +
        "ListaRps>";
    // Ids run from R1 to Rcount, so each RPS has a distinct Id when every InfRps is signed by its
    // Id.
    for (int n = 1; n <= count; ++n) {
        lot += Rps(n, p);
    }
    lot += "</" + p + "ListaRps></" + p + "LoteRps>";
    return lot + (prefixed ? "</ns1:EnviarLoteRpsEnvio>" : "</EnviarLoteRpsEnvio>");
}

class XmlSignerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_certificate = tests::MakeTestCertificate(tests::TempDir(), "assinante");
        const engine::Certificate certificate =
            engine::Certificate::FromPkcs12File(m_certificate.PfxFile, m_certificate.Password);
        // Both signers share one decoded certificate. The second asks for SHA-256 explicitly, and
        // the first takes the constructor's default.
        m_sha1 = std::make_unique<engine::XmlSigner>(certificate);
        m_sha256 = std::make_unique<engine::XmlSigner>(certificate, engine::SignatureDigest::Sha256);
        m_template = tests::ReadFile(tests::ProgramDir() + "NFSe/Engine/Templates/signature_info.xml");
        // The lambda ignores the requested name and returns m_template when called. Later edits to
        // m_template, such as those made by withTemplate, therefore change what the next signing
        // loads.
        m_settings.CarregarModelo = [this](const std::string&) { return m_template; };
    }

    // Every RPS, then the lot, each by its Id and the signature template.
    std::string SignLot(const std::string& lot)
    {
        // The RPS are signed first, so the lot's digest over LoteRps L1 also covers the RPS
        // signatures already in place.
        const std::string rpsSigned = engine::SignEveryElementByNode(lot, "InfRps", "Id", m_settings, *m_sha1);
        return engine::SignByNode(rpsSigned, "LoteRps", "Id", "L1", m_settings, *m_sha1);
    }

    // A signature of the signer's own skeleton over the element holding `id` (none: the whole
    // document).
    std::string SignElement(const std::string& xml, const engine::XmlSigner& signer, const std::string& id,
                            engine::SignatureTransforms transforms, bool inside)
    {
        engine::XmlDocPtr doc = engine::ParseXmlText(xml);
        xmlNode* target = xmlDocGetRootElement(doc.get());
        xmlAttr* idAttribute = nullptr;
        // The first element in document order whose Id equals id wins. An empty id never matches,
        // so target stays the root and the whole document is signed.
        engine::ForEachElement(target, [&](xmlNode* node) {
            xmlAttr* attribute = xmlHasProp(node, engine::ToXmlChar("Id"));
            if (!id.empty() && idAttribute == nullptr && attribute != nullptr &&
                engine::ToString(attribute->children->content) == id) {
                idAttribute = attribute;
            }
        });
        signer.SignElement(doc.get(), idAttribute ? idAttribute->parent : target, idAttribute, transforms, inside);
        // The XML declaration is written back only when the input, after leading whitespace, began
        // with one. This keeps both engines' outputs comparable as plain text.
        return engine::DocumentXml(doc.get(), platform::TrimLeft(xml).starts_with("<?xml"));
    }

    tests::TestCertificate m_certificate;
    std::unique_ptr<engine::XmlSigner> m_sha1;
    std::unique_ptr<engine::XmlSigner> m_sha256;
    std::string m_template;
    engine::SigningSettings m_settings;
};

// One comparison case: a trace name, a signing callable that runs once per engine, and what the
// own path is expected to hand to xmlsec.
struct Row
{
    std::string Name;
    std::function<std::string()> Sign;
    int LeftToXmlSec;   // signatures our own path must leave to xmlsec
    bool Verify = true; // xmlsec1 runs once per signature: large lots are only compared
};

// Our own canonicalisation, digest and RSA call write, signature by signature, the bytes xmlsec
// writes, for every skeleton shape we ship and the shapes a city's template may ask for; what
// it does not take is signed by xmlsec, not refused.
TEST_F(XmlSignerTest, OwnPathWritesTheBytesOfXmlSecForEveryShape)
{
    // Four threads send the own path through its parallel code. The guard resets the thread
    // setting and the own engine when the test leaves this scope.
    engine::SetSigningThreads(4);
    const platform::ScopeExit restore([] {
        engine::SetSigningThreads(0);
        engine::SetSignatureEngine(engine::SignatureEngine::Own);
    });
    const std::string standardTemplate = m_template;
    // Before signing, the wrapper rebuilds m_template from the standard one and applies each
    // (from, to) replacement in order. The xmlsec run and the own run of a row both call it, so
    // both see the same template.
    const auto withTemplate = [&](std::vector<std::pair<std::string, std::string>> changes,
                                  std::function<std::string()> sign) {
        return [=, this] {
            m_template = standardTemplate;
            for (const auto& [from, to] : changes) {
                m_template = platform::ReplaceAll(m_template, from, to);
            }
            return sign();
        };
    };
    const std::string inclusive = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    std::vector<Row> rows;
    // Verify is true only when count is below 500, so the 500-RPS lot is compared byte for byte
    // but not run through xmlsec1.
    for (const int count : {1, 50, 500}) {
        rows.push_back({"lot of " + std::to_string(count) + " RPS, every RPS and the lot",
                        withTemplate({}, [this, count] { return SignLot(Lot(count)); }), 0, count < 500});
    }
    rows.push_back({"prefixed lot, escapes, non-ASCII, CR and tab",
                    withTemplate({}, [this] { return SignLot(Lot(3, true)); }), 0});
    rows.push_back({"exclusive canonicalisation in the template",
                    withTemplate({{inclusive, "http://www.w3.org/2001/10/xml-exc-c14n#"}},
                                 [this] { return SignLot(Lot(3, true)); }),
                    0});
    rows.push_back(
        {"RSA-SHA256 and SHA-256 in the template",
         withTemplate(
             {{"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
              {"http://www.w3.org/2000/09/xmldsig#sha1", "http://www.w3.org/2001/04/xmlenc#sha256"}},
             [this] { return SignLot(Lot(2)); }),
         0});
    // The replacements apply in order. The Signature line first gets a ds declaration, then every
    // "<" becomes "<ds:", then "<ds:/" becomes "</ds:", and finally the doubled "<ds:ds:" left by
    // the first step collapses back to "<ds:".
    rows.push_back({"template with the ds prefix",
                    withTemplate({{"<Signature Id=\"%s\" xmlns=", "<ds:Signature Id=\"%s\" xmlns:ds="},
                                  {"<", "<ds:"},
                                  {"<ds:/", "</ds:"},
                                  {"<ds:ds:", "<ds:"}},
                                 [this] { return SignLot(Lot(2, true)); }),
                    0, false});
    // Bit 0 of secondOption selects the enveloped transform and bit 1 the canonical one, so 0 to 3
    // covers all four combinations. Each is tried inside and after the element and with both
    // digests, which gives 16 rows.
    for (const int secondOption : {0, 1, 2, 3}) {
        for (const bool inside : {false, true}) {
            for (const bool sha256 : {false, true}) {
                const engine::SignatureTransforms transforms {.Enveloped = (secondOption & 1) != 0,
                                                              .Canonical = (secondOption & 2) != 0};
                rows.push_back({"own skeleton, transforms " + std::to_string(secondOption) +
                                    (inside ? ", inside" : ", after") + (sha256 ? ", SHA-256" : ", SHA-1"),
                                [=, this] {
                                    return SignElement(Lot(2, true), sha256 ? *m_sha256 : *m_sha1, "L1", transforms,
                                                       inside);
                                },
                                0});
            }
        }
    }
    rows.push_back({"whole document, processing instructions and comments around it",
                    [this] {
                        return SignElement("<?xml version=\"1.0\"?><?antes a?><!-- c --><r xmlns=\"urn:r\">"
                                           "<a>1</a><!-- d --></r><?depois?>",
                                           *m_sha1, "", {}, true);
                    },
                    0});
    // With comments kept, the own path hands the signatures over: the two RPS plus the lot make 3
    // signatures expected to go through xmlsec.
    rows.push_back({"comments kept by the template's canonicalisation",
                    withTemplate({{"<Transform Algorithm=\"" + inclusive + "\"/>",
                                   "<Transform Algorithm=\"" + inclusive + "#WithComments\"/>"}},
                                 [this] { return SignLot(Lot(2)); }),
                    3});
    // A DTD in the document likewise sends all three signatures of the two-RPS lot to xmlsec.
    rows.push_back(
        {"document with a DTD",
         withTemplate(
             {}, [this] { return SignLot("<!DOCTYPE EnviarLoteRpsEnvio [<!ELEMENT Serie (#PCDATA)>]>" + Lot(2)); }),
         3});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // xmlsec runs first and produces the reference bytes. The own engine then signs the same
        // input while the xmlsec counter is watched.
        engine::SetSignatureEngine(engine::SignatureEngine::XmlSec);
        const std::string byXmlSec = row.Sign();
        engine::SetSignatureEngine(engine::SignatureEngine::Own);
        const size_t before = engine::XmlSecSignaturesMade();
        const std::string byOwnPath = row.Sign();
        // The counter is read as a difference, so signatures made during the xmlsec run above do
        // not count.
        EXPECT_EQ(engine::XmlSecSignaturesMade() - before, static_cast<size_t>(row.LeftToXmlSec));
        EXPECT_EQ(byOwnPath, byXmlSec);
        EXPECT_NE(byOwnPath.find("SignatureValue>"), std::string::npos);
        if (row.Verify) {
            // Ids are looked up on both InfRps and LoteRps in the namespace, and the test takes an
            // empty result as a pass.
            EXPECT_EQ(tests::VerifyWithXmlsec1(byOwnPath, m_certificate.CertificatePemFile,
                                               {std::string(kAbrasf) + ":InfRps", std::string(kAbrasf) + ":LoteRps"}),
                      "");
        }
    }
}

// An entity reference left in a document cannot be canonicalised: our path must not sign what
// xmlsec refuses.
TEST_F(XmlSignerTest, DocumentXmlSecRefusesIsRefusedByOurPathToo)
{
    // An internal DTD subset declares the entity e, and &e; replaces the lot number, so the entity
    // reference is left inside a signed element.
    const std::string lot = "<!DOCTYPE EnviarLoteRpsEnvio [<!ENTITY e \"x\">]>" +
        platform::ReplaceAll(Lot(2), "<NumeroLote>1<", "<NumeroLote>&e;<");
    const platform::ScopeExit restore([] { engine::SetSignatureEngine(engine::SignatureEngine::Own); });
    // Both engines must throw the signature exception with the same message prefix. The guard puts
    // the own engine back afterwards.
    for (const engine::SignatureEngine engine : {engine::SignatureEngine::XmlSec, engine::SignatureEngine::Own}) {
        engine::SetSignatureEngine(engine);
        EXPECT_THAT([&] { (void)SignLot(lot); },
                    testing::ThrowsMessage<EmvlNFSeSignatureException>(testing::HasSubstr("Erro na assinatura")));
    }
}

} // namespace
