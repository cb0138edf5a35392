// An integrator's RPS file, read as the import reads it, then its amounts and numbers.

#include "app/ArquivoImportacao.h"
#include "app/Currency.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const app::ArquivoImportacao arquivo = app::ArquivoImportacao::DeTexto(fuzz::Text(data, size));
    for (const char* key :
         {"NumeroLote", "NumeroRps", "ValorServicos", "ValorPis", "AliquotaISS", "RazaoSocialTomador", "numerorps"}) {
        const std::string value = arquivo.Valor(key);
        // A key read with a value is a key the file holds, in any letter case.
        if (!value.empty() && !arquivo.Contem(key)) {
            std::abort();
        }
        // A key the file holds was read on a line of it.
        if (arquivo.Contem(key) != (arquivo.Linha(key) > 0)) {
            std::abort();
        }
        (void)app::ParseCurrency(value);
        (void)app::ParseInteger(value);
    }
    return 0;
}
