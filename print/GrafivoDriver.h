#pragma once

// The contract between the print driver Grafivo.so (Qt) and whoever loads it with dlopen (the
// transmission library, free of Qt in this part). Plain C on both sides: neither needs the
// other's headers or runtime, and nothing but these types crosses the boundary.

#include <cstdint>

namespace grafivo {

// Every operation takes the print parameter list (CR LF separated "key=value" lines) and the
// print data (the "Impressao" XML of the print datasets), both UTF-8, and answers one of the
// results below. On failure it writes the reason, UTF-8 and NUL-terminated, into `erro`
// (at most `tamanhoErro` bytes, cut when longer).
using Operation = int32_t (*)(const char* parametros, const char* dados, char* erro, int32_t tamanhoErro);

inline constexpr int32_t kSucesso = 1;
inline constexpr int32_t kFalha = 0;
// The layout itself is wrong (a template that cannot be read); callers name it as such.
inline constexpr int32_t kErroModelo = 2;

inline constexpr const char* kVisualizar = "Visualizar";
inline constexpr const char* kImprimir = "Imprimir";
inline constexpr const char* kEditar = "Editar";
inline constexpr const char* kExportar = "Exportar";

// The export format the driver writes; the only one.
inline constexpr int kFormatoPdf = 1;

} // namespace grafivo

extern "C" {
__attribute__((visibility("default"))) int32_t Visualizar(const char* parametros, const char* dados, char* erro,
                                                          int32_t tamanhoErro) noexcept;
__attribute__((visibility("default"))) int32_t Imprimir(const char* parametros, const char* dados, char* erro,
                                                        int32_t tamanhoErro) noexcept;
__attribute__((visibility("default"))) int32_t Editar(const char* parametros, const char* dados, char* erro,
                                                      int32_t tamanhoErro) noexcept;
__attribute__((visibility("default"))) int32_t Exportar(const char* parametros, const char* dados, char* erro,
                                                        int32_t tamanhoErro) noexcept;
}

static_assert(sizeof(&Exportar) == sizeof(grafivo::Operation));
