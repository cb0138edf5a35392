// The amounts and numbers of an integrator's RPS file, as the import reads them.

#include "app/Currency.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = fuzz::Text(data, size);
    if (const auto amount = app::ParseCurrency(text)) {
        // An amount written back reads as the same amount, to the cent.
        const auto again = app::ParseCurrency(amount->MoneyText());
        if (!again || *again != amount->RoundedToCents()) {
            std::abort();
        }
        (void)amount->Percent(*amount);
    }
    (void)app::ParseInteger(text);
    return 0;
}
