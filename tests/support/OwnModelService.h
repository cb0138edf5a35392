#pragma once

// The service of a city whose model is its own (São Paulo, SIGISS, SAATRI), on this machine over
// TLS, as the tests of the batch library and of the desktop program both speak to it.
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/SaatriCity.h"
#include "tools/citysim/SaoPauloCity.h"
#include "tools/citysim/SigissCity.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tests {

enum class OwnModelDialect
{
    SaoPaulo,
    Sigiss,
    Saatri
};

// Whether the dialect's service holds what it receives to the published layouts beside the
// checkout; a test of it starts by asking HaveStandards().
inline bool ReadsStandards(OwnModelDialect dialect)
{
    return dialect != OwnModelDialect::Sigiss;
}

// A PDF of one page whose text is `text`, with offsets the readers can trust.
inline std::string PdfWithText(const std::string& text)
{
    const std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        const std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// TLS, because the SIGISS city prints at an https link and the office trusts the test CA for it.
// The SIGISS city expects the password "segredo", SAATRI the login "usuario" with it.
class OwnModelService
{
public:
    OwnModelService(OwnModelDialect dialect, const TestPki& pki)
        : m_sim(SimOptions(pki))
    {
        m_path = Install(dialect);
        m_sim.Start();
    }

    // Where the office's server settings point the city.
    std::string Address() const { return m_sim.BaseUrl() + m_path; }

    const tools::CitySim& Sim() const { return m_sim; }

    // "" per request the city found sound; the SIGISS city refuses a wrong password by itself.
    std::vector<std::string> Checks() const
    {
        if (m_saoPaulo) {
            return m_saoPaulo->Checks();
        }
        return m_saatri ? m_saatri->Checks() : std::vector<std::string> {};
    }

private:
    static tools::CitySimOptions SimOptions(const TestPki& pki)
    {
        tools::CitySimOptions options;
        options.Https = true;
        options.CertificateFile = pki.ServerCertFile;
        options.KeyFile = pki.ServerKeyFile;
        return options;
    }

    std::string Install(OwnModelDialect dialect)
    {
        switch (dialect) {
        case OwnModelDialect::SaoPaulo:
            m_saoPaulo = std::make_unique<tools::SaoPauloCity>(StandardsDir() + "saopaulo-v01/");
            m_saoPaulo->Install(m_sim, "/lotenfe.asmx");
            return "/lotenfe.asmx";
        case OwnModelDialect::Sigiss:
            m_sigiss = std::make_unique<tools::SigissCity>("segredo");
            m_sigiss->Install(m_sim, "/ws/sigiss_ws.php");
            // The page the city prints its notes at. The simulated city numbers them from 701 in
            // the order it issues them, and the page shows the latest.
            m_sim.On("/sigiss/nota.php", std::string(), [this](const tools::RecordedRequest&) {
                const auto operations = m_sigiss->Actions();
                const auto issued = std::count(operations.begin(), operations.end(), "GerarNota");
                tools::CityAnswer answer;
                answer.ContentType = "application/pdf";
                answer.Body = PdfWithText("NFS-e " + std::to_string(700 + issued));
                return answer;
            });
            return "/ws/sigiss_ws.php";
        case OwnModelDialect::Saatri:
            m_saatri = std::make_unique<tools::SaatriCity>(StandardsDir() + "abrasf-2.02/nfse.xsd");
            m_saatri->Install(m_sim, "/issimples");
            return "/issimples";
        }
        return {};
    }

    std::unique_ptr<tools::SaoPauloCity> m_saoPaulo;
    std::unique_ptr<tools::SigissCity> m_sigiss;
    std::unique_ptr<tools::SaatriCity> m_saatri;
    // Declared after the cities: the server stops before the city it answers for goes.
    tools::CitySim m_sim;
    std::string m_path;
};

} // namespace tests
