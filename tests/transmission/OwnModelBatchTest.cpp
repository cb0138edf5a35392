#include "platform/IniFile.h"
#include "platform/TextRules.h"
#include "tests/support/OwnModelService.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/BatchRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>

using testing::HasSubstr;

namespace {

constexpr int kIdRps = 7;

using tests::OwnModelDialect;

// A city the desktop program ships whose service is a model of its own, as the program's table
// and the installation data name it, with what its office must configure to issue there.
struct OwnModelCity
{
    const char* Name;
    const char* Uf;
    const char* CidadeEngine;
    int CodigoIbge;
    OwnModelDialect Service;
    const char* Collection;
    // The batch the desktop program writes for a row (tests/data/app/tx2/), and the lines that
    // differ for a row of this city: what its users enter where the fixture's row has another
    // city's values.
    const char* Tx2;
    std::array<std::pair<const char*, const char*>, 2> RowLines;
    const char* SendExtras;
    const char* CancelExtras;
    // The provider offers the cancel through the engine.
    bool Cancels;
    // The city prints its notes itself, at the link its answer carries.
    bool PrintsByLink;
};

const OwnModelCity kCities[] = {
    // São Paulo's service codes have five digits.
    {"São Paulo",
     "SP",
     "SAOPAULO",
     3550308,
     OwnModelDialect::SaoPaulo,
     "SaoPaulo",
     "rate0_saopaulo.tx2",
     {{{"CodigoTributacaoMunicipio=010701188", "CodigoTributacaoMunicipio=02917"}, {}}},
     "",
     "",
     true,
     false},
    {"Botucatu",
     "SP",
     "BOTUCATUSP",
     3507506,
     OwnModelDialect::Sigiss,
     "SIGISS",
     "parametros_botucatu.tx2",
     {},
     "senha=segredo",
     "senha=segredo;motivo=Emitida por engano",
     true,
     true},
    // Layout 1, as Belo Horizonte: the batch differs only in the city of the service.
    {"Imperatriz",
     "MA",
     "IMPERATRIZMA",
     2105302,
     OwnModelDialect::Saatri,
     "ISSSIMPLES",
     "normal_bh.tx2",
     {{{"CodigoCidadePrestacao=3106200", "CodigoCidadePrestacao=2105302"},
       {"DescricaoCidadePrestacao=Belo Horizonte", "DescricaoCidadePrestacao=Imperatriz"}}},
     "login=usuario;senha=segredo",
     "login=usuario;senha=segredo",
     false,
     false},
};

void PrintTo(const OwnModelCity& city, std::ostream* out)
{
    *out << city.Name;
}

std::string CaseName(const testing::TestParamInfo<OwnModelCity>& info)
{
    return info.param.CidadeEngine;
}

// An office of the desktop program in one of these cities, in production, against the city's
// service on this machine (over TLS, as the city prints at an https link): the shipped
// installation data with the service's address, a row of lot 12 and the batch the program wrote
// for it.
class OwnModelOffice
{
public:
    explicit OwnModelOffice(const OwnModelCity& city)
        : m_city(city)
        , m_pki(tests::MakeTestPki(tests::TempDir()))
        , m_service(city.Service, m_pki)
    {
        Root = tests::MakeProgramFolder();
        m_certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        tests::WriteFile(Root + "nfseConfig.ini",
                         std::string("[NFSE]\nCIDADE=") + city.CidadeEngine +
                             "\nAmbiente=1\nTipoCertificado=FILE\nCaminhoCertificado=" + m_certificate.PfxFile +
                             "\nSenhaCertificado=" + m_certificate.Password +
                             "\nCNPJ=11222333000181\nInscricaoMunicipal=0123456\n"
                             // Botucatu and Imperatriz moved to the national service; this
                             // office keeps their former providers.
                             "RotaMunicipal=1\n"
                             "ArquivoAutoridadesCertificadoras=" +
                             m_pki.CaCertFile +
                             "\nDiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                             "DiretorioLogErro=\\NFSe\\Engine\\Log\\\n"
                             "[IMPRESSAO]\nDominioLinkImpressao=127.0.0.1\n");
        platform::IniFile servers(Root + "nfseServidoresProd.ini");
        servers.WriteString(city.CidadeEngine, "NFSe", m_service.Address());
        servers.UpdateFile();

        std::string tx2 = tests::ReadFile(tests::SourceDir() + "tests/data/app/tx2/" + city.Tx2);
        for (const auto& [from, to] : city.RowLines) {
            if (from != nullptr) {
                EXPECT_NE(tx2.find(from), std::string::npos) << from;
                tx2 = platform::ReplaceAll(tx2, from, to);
            }
        }
        std::filesystem::create_directories(Root + "NFSe/Engine/PadraoTx2");
        tests::WriteFile(Root + "NFSe/Engine/PadraoTx2/Lote12.tx2", tx2);

        const std::string database = tests::CopySchemaDatabase();
        tests::WriteFile(Root + "connection.ini", "[CONNECTION]\nDATABASENAME=" + database + "\n");
        Db = std::make_unique<tests::DatabaseSession>(database);
        Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE) values (?, '12')", {framework::SqlValue::Integer(kIdRps)});
        Db->Commit();
    }

    // ProcessarLote's run of the row, as the program calls it for the city.
    bool Send()
    {
        transmission::BatchRun run(Root, Options());
        run.Prepare();
        run.SetParam(transmission::kParamSendExtras, m_city.SendExtras);
        return run.Execute();
    }

    // CancelarNota's run for the row's note, with the city's code as the program passes it.
    bool Cancel(const std::string& number, std::string* failure = nullptr)
    {
        transmission::BatchOptions options = Options();
        options.NumeroNFSe = number;
        options.CodigoMunicipio = m_city.CodigoIbge;
        transmission::BatchRun run(Root, options);
        run.Prepare();
        run.SetParam(transmission::kParamCancel, m_city.CancelExtras);
        FailureView view;
        run.SetView(&view);
        const bool done = run.Execute();
        if (failure) {
            *failure = view.Failures;
        }
        return done;
    }

    std::string Row(const std::string& column)
    {
        Db->Commit();
        return Db->Value("select " + column + " from NFSE_RPS where ID = ?", {framework::SqlValue::Integer(kIdRps)});
    }

    std::string Pdf(const std::string& number) const
    {
        return Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_" + number + ".pdf";
    }

    // The run's account in USUARIO_LOG, oldest first: what the user would read after a failure.
    std::string Account()
    {
        Db->Commit();
        std::string text;
        for (const auto& row : Db->Rows("select LOG from USUARIO_LOG order by ID")) {
            text += row.at(0) + "\n";
        }
        return text;
    }

    // What reached the city, in arrival order.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> texts;
        for (const tools::RecordedRequest& request : m_service.Sim().Requests()) {
            texts.push_back(request.SoapAction + " " + request.Text());
        }
        return texts;
    }

    std::string Root;
    std::unique_ptr<tests::DatabaseSession> Db;

private:
    class FailureView : public transmission::BatchView
    {
    public:
        void ShowFailure(const std::string& text) override { Failures += text; }
        std::string Failures;
    };

    transmission::BatchOptions Options() const
    {
        transmission::BatchOptions options;
        options.IdRps = kIdRps;
        options.IdUsuario = 1;
        return options;
    }

    OwnModelCity m_city;
    tests::TestPki m_pki;
    tests::OwnModelService m_service;
    tests::TestCertificate m_certificate;
};

class OwnModelBatch : public testing::TestWithParam<OwnModelCity>
{
protected:
    void SetUp() override
    {
        if (tests::ReadsStandards(GetParam().Service)) {
            tests::HaveStandards();
        }
    }
};

} // namespace

// The desktop's batch for a row of the city becomes its note: issued, stored with its number
// and code, printed with that number; then the desktop's cancel reaches the city with the key
// it expects, the row leaves the live notes and its PDF is printed again as cancelled (or, where the provider offers no
// cancel through the engine, the user is told and the row stays as it was).
TEST_P(OwnModelBatch, IssuesStoresPrintsAndCancelsFromTheDesktop)
{
    const OwnModelCity& city = GetParam();
    OwnModelOffice office(city);
    ASSERT_TRUE(office.Send()) << office.Account();

    const std::string number = office.Row("RET_NFSE_NUMERO");
    ASSERT_NE(number, "<null>");
    EXPECT_EQ(office.Row("RET_FASE4_RETORNO_NFSE"), "1");
    EXPECT_NE(office.Row("RET_NFSE_CODIGO_VERI"), "<null>");
    EXPECT_THAT(office.Row("RET_NFSE_XML"), HasSubstr(number));
    ASSERT_TRUE(std::filesystem::exists(office.Pdf(number)));
    const std::string text = tests::PdfText(office.Pdf(number));
    EXPECT_THAT(text, HasSubstr(number));
    if (!city.PrintsByLink) {
        // Printed here through the collection's print mapping, from the note as the city sent it.
        EXPECT_THAT(text, HasSubstr(office.Row("RET_NFSE_CODIGO_VERI")));
    }

    std::string failure;
    const bool cancelled = office.Cancel(number, &failure);
    EXPECT_EQ(cancelled, city.Cancels) << failure;
    if (city.Cancels) {
        EXPECT_NE(office.Row("RET_NFSE_DATA_CANCELAMENTO"), "<null>");
        EXPECT_THAT(office.Requests().back(), HasSubstr(number));
        if (!city.PrintsByLink) {
            // The PDF the manager opens and the e-mail carries no longer shows a note in force,
            // though the note the row keeps never heard of its cancel.
            EXPECT_THAT(tests::PdfText(office.Pdf(number)), HasSubstr("CANCELADA"));
        }
    } else {
        EXPECT_THAT(failure, HasSubstr("Essa operação não é suportada para esta cidade."));
        EXPECT_EQ(office.Row("RET_NFSE_DATA_CANCELAMENTO"), "<null>");
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedCities, OwnModelBatch, testing::ValuesIn(kCities), CaseName);

// A value the city's signed text has no room for (a service code longer than São Paulo's five
// digits) stops the batch before anything is sent, and the account says which one.
TEST(OwnModelBatchRefusal, ASigningRefusalNamesTheValue)
{
    if (!tests::HaveStandards()) {
        return;
    }
    OwnModelCity city = kCities[0];
    city.RowLines = {};
    OwnModelOffice office(city);
    EXPECT_FALSE(office.Send());
    EXPECT_EQ(office.Requests(), std::vector<std::string> {});
    EXPECT_THAT(office.Account(),
                HasSubstr("Não foi possível assinar o xml.\rValor inválido para o parâmetro "
                          "CodigoServico"));
    EXPECT_EQ(office.Row("RET_NFSE_NUMERO"), "<null>");
}
