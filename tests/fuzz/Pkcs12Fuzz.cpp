// The PKCS#12 loader: certificate files come from customers and their accountants.

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Certificate.h"
#include "platform/DateTime.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    const std::string_view bytes = fuzz::Text(data, size);
    // The seeds are made with this password; an empty one takes the other path of the loader.
    for (const std::string_view password : {std::string_view("1234"), std::string_view()}) {
        try {
            const engine::Certificate certificate = engine::Certificate::FromPkcs12(bytes, password, "fuzz.pfx");
            (void)certificate.SubjectName();
            (void)certificate.Issuer();
            (void)certificate.SerialNumber();
            (void)certificate.Thumbprint();
            (void)certificate.ValidFrom();
            (void)certificate.ValidTo();
            (void)certificate.Matches("FUZZ");
            if (certificate.HasPrivateKey()) {
                (void)engine::Certificate::FromPem(certificate.ToPem(), "fuzz.pem");
            }
        } catch (const EmvlException&) {
        }
    }
    return 0;
}
