/*
 * Checks how a certificate's validity period becomes a state, a count of days left, a warning step
 * and a notice text. ExpiryOf and ExpiryNotice are called both with explicit dates and with
 * certificates made on the spot by the test helpers, whose dates count from the current time.
 * HolderDocument and HolderName split a common name into the holder and a trailing CPF or CNPJ.
 */
#include "engine/crypto/CertificateExpiry.h"

#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::AllOf;
using testing::HasSubstr;

namespace {

using engine::CertificateValidity;

platform::DateTime At(int year, int month, int day, int hour = 12)
{
    // Noon unless an hour is given; the remaining fields are zero.
    return {year, month, day, hour, 0, 0, 0};
}

TEST(CertificateExpiry, WarnsFromThirtyDaysAgainAtSevenAndOne)
{
    const platform::DateTime validFrom = At(2025, 6, 1);
    // Ends at 23:00 on 2026-07-31, so on that day 22:00 is still Expiring with 0 days left, while
    // 23:00:01 is Expired.
    const platform::DateTime validTo = At(2026, 7, 31, 23);
    struct Row
    {
        const char* Name;
        platform::DateTime Now;
        CertificateValidity Validity;
        int DaysLeft;
        int Step;
    };
    // Step 30 applies from 30 days left down to 8, step 7 from 7 to 2, and step 1 on the last day
    // and the day before. Valid, Expired and NotYetValid have step 0. Before the start, days are
    // still counted to the end: 2025-05-31 to 2026-07-31 is 365 + 30 + 31 = 426.
    const Row rows[] = {
        {"31 days ahead", At(2026, 6, 30), CertificateValidity::Valid, 31, 0},
        {"30 days ahead", At(2026, 7, 1), CertificateValidity::Expiring, 30, 30},
        {"8 days ahead", At(2026, 7, 23), CertificateValidity::Expiring, 8, 30},
        {"7 days ahead", At(2026, 7, 24), CertificateValidity::Expiring, 7, 7},
        {"2 days ahead", At(2026, 7, 29), CertificateValidity::Expiring, 2, 7},
        {"the day before", At(2026, 7, 30), CertificateValidity::Expiring, 1, 1},
        {"the last day, an hour before", At(2026, 7, 31, 22), CertificateValidity::Expiring, 0, 1},
        {"the last day, an hour after", {2026, 7, 31, 23, 0, 1, 0}, CertificateValidity::Expired, 0, 0},
        {"a week later", At(2026, 8, 7), CertificateValidity::Expired, -7, 0},
        {"before it starts", At(2025, 5, 31), CertificateValidity::NotYetValid, 426, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const engine::CertificateExpiry expiry = engine::ExpiryOf(validFrom, validTo, row.Now);
        EXPECT_EQ(expiry.Validity, row.Validity);
        EXPECT_EQ(expiry.DaysLeft, row.DaysLeft);
        EXPECT_EQ(expiry.WarningStep, row.Step);
        // Every state except Valid produces a notice.
        EXPECT_EQ(engine::ExpiryNotice("EMPRESA", validFrom, validTo, row.Now).empty(),
                  row.Validity == CertificateValidity::Valid);
    }
}

TEST(CertificateExpiry, CertificatesMadeNowTellTheirDateAndWhatToDo)
{
    struct Row
    {
        const char* Name;
        int ValidFromDays;
        int ValidToDays;
        CertificateValidity Validity;
        std::vector<std::string> Notice;
    };
    const platform::DateTime now = platform::Clock::Now();
    // Formatted dd/mm/yyyy with the Brazilian settings, matching how the notices write days.
    const auto date = [&](int days) {
        return platform::FormatDateTime("dd/mm/yyyy", platform::AddDays(now, days),
                                        platform::BrazilianFormatSettings());
    };
    const Row rows[] = {
        {"ending tomorrow", -300, 1, CertificateValidity::Expiring, {"vence amanhã, " + date(1), "Renove-o"}},
        {"ending in 20 days", -300, 20, CertificateValidity::Expiring, {"vence em " + date(20), "daqui a 20 dias"}},
        {"ended yesterday",
         -300,
         -1,
         CertificateValidity::Expired,
         {"venceu em " + date(-1), "instale um certificado"}},
        {"valid from next month", 30, 400, CertificateValidity::NotYetValid, {"só é válido a partir de " + date(30)}},
        {"valid for a year", -1, 365, CertificateValidity::Valid, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row's dates are day offsets from when its certificate is made. The current time is
        // read once beforehand, so all rows share it.
        const tests::TestCertificate made = tests::MakeTestCertificate(
            tests::TempDir(), row.Name, tests::ValidityDays(row.ValidFromDays, row.ValidToDays));
        const engine::Certificate certificate = engine::Certificate::FromPkcs12File(made.PfxFile, made.Password);

        EXPECT_EQ(engine::ExpiryOf(certificate, now).Validity, row.Validity);
        const std::string notice = engine::ExpiryNotice(certificate, now);
        if (row.Notice.empty()) {
            EXPECT_EQ(notice, "");
        }
        for (const std::string& part : row.Notice) {
            // Every notice quotes the subject name the helper gives by default.
            EXPECT_THAT(notice, AllOf(HasSubstr("\"EMPRESA TESTE LTDA:12345678000195\""), HasSubstr(part)));
        }
    }
}

TEST(CertificateExpiry, HolderDocumentIsTheCnpjOrCpfEndingTheName)
{
    struct Row
    {
        const char* CommonName;
        const char* Document;
        const char* Holder;
    };
    // A document is taken only when exactly 11 or 14 digits follow the last colon; 13 digits or a
    // letter leave the whole name as the holder. Only the last colon splits, so a colon inside the
    // company name stays in the holder.
    const Row rows[] = {
        {"EMPRESA TESTE LTDA:12345678000195", "12345678000195", "EMPRESA TESTE LTDA"},
        {"JOSÉ DA SILVA:12345678909", "12345678909", "JOSÉ DA SILVA"},
        {"EMPRESA: FILIAL:12345678000195", "12345678000195", "EMPRESA: FILIAL"},
        {"EMPRESA:1234567800019", "", "EMPRESA:1234567800019"},
        {"EMPRESA:12A45678000195", "", "EMPRESA:12A45678000195"},
        {"EMPRESA SEM DOCUMENTO", "", "EMPRESA SEM DOCUMENTO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.CommonName);
        EXPECT_EQ(engine::HolderDocument(row.CommonName), row.Document);
        EXPECT_EQ(engine::HolderName(row.CommonName), row.Holder);
    }
}

} // namespace
