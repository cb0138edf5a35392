// A print driver that draws nothing: it records what it was handed, one call after another, in
// the file NOTAVIA_FAKE_GRAFIVO_LOG names, and answers "Exportar" with a tiny PDF.

#include "print/GrafivoDriver.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Each call appends one block to the log, marked by #operacao, #parametros, #dados and #fim;
// parametros goes in as given, with no line break added after it.
int32_t Record(const char* operation, const char* parametros, const char* dados) noexcept
{
    // With the variable unset nothing is logged, but the call still runs and succeeds.
    const char* log = std::getenv("NOTAVIA_FAKE_GRAFIVO_LOG");
    if (log != nullptr) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << "#operacao " << operation << "\n#parametros\n" << parametros << "#dados\n" << dados << "\n#fim\n";
    }
    const std::string params(parametros);
    const size_t at = params.find("SalvarComo=");
    if (std::strcmp(operation, grafivo::kExportar) == 0 && at != std::string::npos) {
        // The path is the text after the 11 characters of "SalvarComo=", up to the next carriage
        // return or to the end if there is none; for example, "SalvarComo=/t/a.pdf\r" gives
        // "/t/a.pdf".
        const std::string target = params.substr(at + 11, params.find('\r', at) - at - 11);
        std::ofstream(target, std::ios::binary) << "%PDF-1.4 fake\n";
    }
    return grafivo::kSucesso;
}

} // namespace

// Every entry point ignores the output buffer and its size; each only records under its
// operation's name and returns success.
extern "C" int32_t Visualizar(const char* parametros, const char* dados, char*, int32_t) noexcept
{
    return Record(grafivo::kVisualizar, parametros, dados);
}

extern "C" int32_t Imprimir(const char* parametros, const char* dados, char*, int32_t) noexcept
{
    return Record(grafivo::kImprimir, parametros, dados);
}

extern "C" int32_t Editar(const char* parametros, const char* dados, char*, int32_t) noexcept
{
    return Record(grafivo::kEditar, parametros, dados);
}

extern "C" int32_t Exportar(const char* parametros, const char* dados, char*, int32_t) noexcept
{
    return Record(grafivo::kExportar, parametros, dados);
}
