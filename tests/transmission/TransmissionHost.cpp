// A foreign caller of the transmission library: no Qt, no window, the library loaded by its
// absolute path and unloaded after one call.
//
//   transmission_host LIBRARY ProcessarLote IdRps IdUsuario QtdeLotes NovoEnvio Sincrono Interativo
//   transmission_host LIBRARY ExportaPDF IdRps IdUsuario
//   transmission_host LIBRARY CancelarNota IdRps NumeroNFSe CodigoMunicipio IdUsuario
//   transmission_host LIBRARY ConsultaNFSe NumeroRps NumeroLote IdUsuario
//   transmission_host LIBRARY ModoSubstituicao
#include "transmission/NotaviaNFSeExports.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Arg(char** argv, int index)
{
    return std::atoi(argv[index]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "uso: transmission_host BIBLIOTECA FUNCAO ARGUMENTOS...\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    int result = -1;
    if (std::strcmp(argv[2], transmission::kProcessarLote) == 0 && argc == 9) {
        auto call = reinterpret_cast<transmission::ProcessarLoteFunction>(dlsym(library, transmission::kProcessarLote));
        result = call(Arg(argv, 3), Arg(argv, 4), Arg(argv, 5), Arg(argv, 6), Arg(argv, 7), Arg(argv, 8), 0);
    } else if (std::strcmp(argv[2], transmission::kExportaPDF) == 0 && argc == 5) {
        auto call = reinterpret_cast<transmission::ExportaPDFFunction>(dlsym(library, transmission::kExportaPDF));
        result = call(Arg(argv, 3), Arg(argv, 4), 0);
    } else if (std::strcmp(argv[2], transmission::kCancelarNota) == 0 && argc == 7) {
        auto call = reinterpret_cast<transmission::CancelarNotaFunction>(dlsym(library, transmission::kCancelarNota));
        result = call(Arg(argv, 3), argv[4], Arg(argv, 5), Arg(argv, 6), 0);
    } else if (std::strcmp(argv[2], transmission::kConsultaNFSe) == 0 && argc == 6) {
        auto call = reinterpret_cast<transmission::ConsultaNFSeFunction>(dlsym(library, transmission::kConsultaNFSe));
        result = call(argv[3], Arg(argv, 4), Arg(argv, 5), 0);
    } else if (std::strcmp(argv[2], transmission::kModoSubstituicao) == 0 && argc == 3) {
        auto call =
            reinterpret_cast<transmission::ModoSubstituicaoFunction>(dlsym(library, transmission::kModoSubstituicao));
        char message[512] = "";
        result = call(message, sizeof message);
        std::printf("mensagem=%s\n", message);
    } else {
        std::fprintf(stderr, "chamada desconhecida\n");
        return 2;
    }
    std::printf("resultado=%d\n", result);
    std::fflush(stdout);
    dlclose(library);
    std::printf("descarregada\n");
    return 0;
}
