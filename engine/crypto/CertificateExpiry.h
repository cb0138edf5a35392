#pragma once

#include "engine/crypto/Certificate.h"
#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace engine {

enum class CertificateValidity
{
    Valid,
    Expiring, // within kExpiryWarningDays of its end: time to renew
    Expired,
    NotYetValid,
};

// An office needs weeks to buy and install a new A1 certificate; 30 days gives it that.
inline constexpr int kExpiryWarningDays = 30;

struct CertificateExpiry
{
    CertificateValidity Validity = CertificateValidity::Valid;
    // Calendar days from today to the last valid day; negative once expired.
    int DaysLeft = 0;
    // While expiring, the announcement reached: 30, then 7, then 1 (the day before or the day
    // itself). A caller that warns once per step remembers the last one it showed.
    int WarningStep = 0;
};

CertificateExpiry ExpiryOf(const platform::DateTime& validFrom, const platform::DateTime& validTo,
                           const platform::DateTime& now);
CertificateExpiry ExpiryOf(const Certificate& certificate, const platform::DateTime& now);

// What the user reads: the holder, the date and what to do. Empty while the certificate is
// valid for more than kExpiryWarningDays.
std::string ExpiryNotice(std::string_view holder, const platform::DateTime& validFrom,
                         const platform::DateTime& validTo, const platform::DateTime& now);
std::string ExpiryNotice(const Certificate& certificate, const platform::DateTime& now);

// The CNPJ (14 digits) or CPF (11) an ICP-Brasil certificate carries at the end of its CN
// ("EMPRESA LTDA:12345678000195"); empty when the CN names none.
std::string HolderDocument(std::string_view commonName);
// The CN without that document.
std::string HolderName(std::string_view commonName);

} // namespace engine
