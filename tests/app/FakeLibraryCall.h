#pragma once

#include "transmission/NotaviaNFSeExports.h"

#include <cstdint>

// One call into the fake transmission library, as it hands it to the test program's handler
// (exported by the test program as NotaviaFakeLibraryHandler).
struct FakeLibraryCall
{
    const char* Export = "";
    int32_t IdRps = 0;
    int32_t IdUsuario = 0;
    int32_t QtdeLotes = 0;
    transmission::bool8 NovoEnvio = 0;
    transmission::bool8 Sincrono = 0;
    transmission::bool8 Interativo = 0;
    transmission::WindowHandle JanelaChamador = 0;
    const char* NumeroNFSe = "";
    int32_t CodigoMunicipio = 0;
    transmission::bool8 Cancelamento = 0;
};

using FakeLibraryHandler = transmission::bool8 (*)(const FakeLibraryCall* call);
inline constexpr const char* kFakeLibraryHandler = "NotaviaFakeLibraryHandler";
