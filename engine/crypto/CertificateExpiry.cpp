/*
 * Classifies a certificate's dates against a moment, counts the calendar days left, picks a
 * warning step, and writes the notice the user reads. ExpiryOf builds a CertificateExpiry, and
 * ExpiryNotice turns its Validity into one message per case. The overloads that take a Certificate
 * pass on its dates and its CN. HolderDocument and HolderName split a CN that ends in a colon and
 * a document number.
 */
#include "engine/crypto/CertificateExpiry.h"

#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <cctype>

namespace engine {

namespace {

std::string DateText(const platform::DateTime& value)
{
    return platform::FormatDateTime("dd/mm/yyyy", value, platform::BrazilianFormatSettings());
}

// The last day and the day itself give 1, up to a week gives 7, anything longer gives 30: 5 days
// left gives 7, 20 gives 30.
int WarningStepOf(int daysLeft)
{
    if (daysLeft <= 1) {
        return 1;
    }
    return daysLeft <= 7 ? 7 : kExpiryWarningDays;
}

std::string WhenText(const CertificateExpiry& expiry, const platform::DateTime& validTo)
{
    // Called only while expiring, so DaysLeft is 0 to 30; on the last day the hour matters, so it
    // is shown too.
    if (expiry.DaysLeft == 0) {
        return platform::Format("vence hoje, %s, às %s", DateText(validTo),
                                platform::FormatDateTime("hh:nn", validTo, platform::BrazilianFormatSettings()));
    }
    if (expiry.DaysLeft == 1) {
        return platform::Format("vence amanhã, %s", DateText(validTo));
    }
    return platform::Format("vence em %s, daqui a %d dias", DateText(validTo), expiry.DaysLeft);
}

} // namespace

CertificateExpiry ExpiryOf(const platform::DateTime& validFrom, const platform::DateTime& validTo,
                           const platform::DateTime& now)
{
    CertificateExpiry expiry;
    // Counts day numbers, not elapsed hours: validTo tomorrow at 08:00 with now today at 23:00
    // gives 1.
    expiry.DaysLeft = static_cast<int>(platform::DaysSinceEpoch(validTo) - platform::DaysSinceEpoch(now));
    // The period's end is tested first; WarningStep stays 0 unless expiring, and DaysLeft of
    // exactly 30 still counts as expiring.
    if (now > validTo) {
        expiry.Validity = CertificateValidity::Expired;
    } else if (now < validFrom) {
        expiry.Validity = CertificateValidity::NotYetValid;
    } else if (expiry.DaysLeft <= kExpiryWarningDays) {
        expiry.Validity = CertificateValidity::Expiring;
        expiry.WarningStep = WarningStepOf(expiry.DaysLeft);
    }
    return expiry;
}

CertificateExpiry ExpiryOf(const Certificate& certificate, const platform::DateTime& now)
{
    return ExpiryOf(certificate.ValidFrom(), certificate.ValidTo(), now);
}

std::string ExpiryNotice(std::string_view holder, const platform::DateTime& validFrom,
                         const platform::DateTime& validTo, const platform::DateTime& now)
{
    const CertificateExpiry expiry = ExpiryOf(validFrom, validTo, now);
    switch (expiry.Validity) {
    case CertificateValidity::Valid:
        return {};
    case CertificateValidity::Expiring:
        return platform::Format("O certificado digital \"%s\" %s. Renove-o com a autoridade certificadora e instale "
                                "o novo antes dessa data: vencido, ele não assina mais nenhuma nota.",
                                holder, WhenText(expiry, validTo));
    case CertificateValidity::Expired:
        return platform::Format("O certificado digital \"%s\" venceu em %s. Nenhuma nota pode ser assinada com ele: "
                                "instale um certificado válido para voltar a emitir.",
                                holder, DateText(validTo));
    case CertificateValidity::NotYetValid:
        return platform::Format("O certificado digital \"%s\" só é válido a partir de %s. Use o certificado anterior "
                                "até essa data, ou confira o relógio deste computador.",
                                holder, DateText(validFrom));
    }
    // Reached only by a value outside the enumerators, which gives no notice.
    return {};
}

std::string ExpiryNotice(const Certificate& certificate, const platform::DateTime& now)
{
    // The holder is the full CN, document included when present.
    return ExpiryNotice(certificate.SubjectName(), certificate.ValidFrom(), certificate.ValidTo(), now);
}

std::string HolderDocument(std::string_view commonName)
{
    const size_t colon = commonName.rfind(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    const std::string_view tail = platform::Trim(commonName.substr(colon + 1));
    const bool digits =
        std::all_of(tail.begin(), tail.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    // The trimmed text after the last colon must be all digits, 14 or 11 of them; "EMPRESA:123"
    // and an empty tail both give "".
    if (!digits || (tail.size() != 14 && tail.size() != 11)) {
        return {};
    }
    return std::string(tail);
}

std::string HolderName(std::string_view commonName)
{
    if (HolderDocument(commonName).empty()) {
        return std::string(commonName);
    }
    // Cuts at the last colon without trimming: "ANA SOUZA:12345678901" gives "ANA SOUZA".
    return std::string(commonName.substr(0, commonName.rfind(':')));
}

} // namespace engine
