#pragma once

// The entry points of NotaviaNFSe.so (the four calls of the NFS-e cycle, the three of the
// certificate store, the two of the taker's e-mail and the substitution's route), as the desktop program calls them and
// the library defines them. Plain C types only: both sides include this header, and nothing but
// these types crosses the boundary.

#include <cstdint>
#include <type_traits>

namespace transmission {

// One byte: 0 false, anything else true (the library writes 1).
using bool8 = uint8_t;
// The caller's main window, as an integer wide enough for any native handle.
using WindowHandle = uintptr_t;

using ProcessarLoteFunction = bool8 (*)(int32_t IdRps, int32_t IdUsuario, int32_t QtdeLotes, bool8 NovoEnvio,
                                        bool8 Sincrono, bool8 Interativo, WindowHandle JanelaChamador);
// NumeroNFSe is NUL-terminated Windows-1252 text; the library copies it and never keeps the pointer.
using CancelarNotaFunction = bool8 (*)(int32_t IdRps, const char* NumeroNFSe, int32_t CodigoMunicipio,
                                       int32_t IdUsuario, WindowHandle JanelaChamador);
using ExportaPDFFunction = bool8 (*)(int32_t IdRps, int32_t IdUsuario, WindowHandle JanelaChamador);
using ConsultaNFSeFunction = bool8 (*)(const char* NumeroRps, int32_t NumeroLote, int32_t IdUsuario,
                                       WindowHandle JanelaChamador);

// The user's certificate store, which belongs to the engine: UTF-8 texts. Installing answers
// true, or false with the reason in Mensagem (cut to TamanhoMensagem bytes, NUL included).
using InstalarCertificadoFunction = bool8 (*)(const char* ArquivoPfx, const char* Senha, char* Mensagem,
                                              int32_t TamanhoMensagem);
// One line per installed certificate, "holder<TAB>CNPJ<TAB>yyyy-mm-dd hh:nn:ss" (expiry), cut to
// TamanhoLista bytes; answers the size the whole list needs, NUL included.
using ListarCertificadosInstaladosFunction = int32_t (*)(char* Lista, int32_t TamanhoLista);
// The signing certificate's nearness to its end: 0 nothing to say, 30, 7 or 1 the warning
// reached, -1 expired or not yet valid; the user's text in Mensagem (cut as above).
using AvisoValidadeCertificadoFunction = int32_t (*)(char* Mensagem, int32_t TamanhoMensagem);

// The taker's e-mail of a row's note (its cancellation when Cancelamento), sent again at the
// user's request. Answers true when the server accepted it; Mensagem (UTF-8, cut to
// TamanhoMensagem bytes, NUL included) holds the server's answer or the reason it failed.
using EnviarEmailNFSeFunction = bool8 (*)(int32_t IdRps, bool8 Cancelamento, char* Mensagem, int32_t TamanhoMensagem);
// A test message with the settings given as UTF-8 "Chave=valor" lines (Servidor, Porta, Usuario,
// Senha, Remetente, Copia, CopiaOculta) to Destinatario; Mensagem as above.
using TestarEmailFunction = bool8 (*)(const char* Configuracao, const char* Destinatario, char* Mensagem,
                                      int32_t TamanhoMensagem);

// How the city of the written configuration replaces an issued note: kSemSubstituicao (it does
// not, or the configuration could not be read: Mensagem, UTF-8, says why and what to do),
// kSubstituicaoAbrasf (one RPS and the note's number and cancel code) or kSubstituicaoNacional
// (a DPS naming the note's access key and a reason). A row whose link columns name the note it
// replaces is then sent by ProcessarLote as that note's substitute.
using ModoSubstituicaoFunction = int32_t (*)(char* Mensagem, int32_t TamanhoMensagem);
inline constexpr int32_t kSemSubstituicao = 0;
inline constexpr int32_t kSubstituicaoAbrasf = 1;
inline constexpr int32_t kSubstituicaoNacional = 2;

inline constexpr const char* kProcessarLote = "ProcessarLote";
inline constexpr const char* kCancelarNota = "CancelarNota";
inline constexpr const char* kExportaPDF = "ExportaPDF";
inline constexpr const char* kConsultaNFSe = "ConsultaNFSe";
inline constexpr const char* kInstalarCertificado = "InstalarCertificado";
inline constexpr const char* kListarCertificadosInstalados = "ListarCertificadosInstalados";
inline constexpr const char* kAvisoValidadeCertificado = "AvisoValidadeCertificado";
inline constexpr const char* kEnviarEmailNFSe = "EnviarEmailNFSe";
// Where the program keeps each issuer's SMTP password for the library to read: the user's key
// store, value "Senha_<customer id>", never the shared database.
inline constexpr const char* kMailPasswordKey = "Software\\Brevant\\Notavia\\Email";
inline constexpr const char* kMailPasswordPrefix = "Senha_";
inline constexpr const char* kTestarEmail = "TestarEmail";
inline constexpr const char* kModoSubstituicao = "ModoSubstituicao";

} // namespace transmission

// The definitions in the library must match these declarations exactly; the checks below keep
// the caller's pointer types in step with them.
extern "C" {
__attribute__((visibility("default"))) transmission::bool8
ProcessarLote(int32_t IdRps, int32_t IdUsuario, int32_t QtdeLotes, transmission::bool8 NovoEnvio,
              transmission::bool8 Sincrono, transmission::bool8 Interativo, transmission::WindowHandle JanelaChamador);
__attribute__((visibility("default"))) transmission::bool8 CancelarNota(int32_t IdRps, const char* NumeroNFSe,
                                                                        int32_t CodigoMunicipio, int32_t IdUsuario,
                                                                        transmission::WindowHandle JanelaChamador);
__attribute__((visibility("default"))) transmission::bool8 ExportaPDF(int32_t IdRps, int32_t IdUsuario,
                                                                      transmission::WindowHandle JanelaChamador);
__attribute__((visibility("default"))) transmission::bool8
ConsultaNFSe(const char* NumeroRps, int32_t NumeroLote, int32_t IdUsuario, transmission::WindowHandle JanelaChamador);
__attribute__((visibility("default"))) transmission::bool8
InstalarCertificado(const char* ArquivoPfx, const char* Senha, char* Mensagem, int32_t TamanhoMensagem);
__attribute__((visibility("default"))) int32_t ListarCertificadosInstalados(char* Lista, int32_t TamanhoLista);
__attribute__((visibility("default"))) int32_t AvisoValidadeCertificado(char* Mensagem, int32_t TamanhoMensagem);
__attribute__((visibility("default"))) transmission::bool8
EnviarEmailNFSe(int32_t IdRps, transmission::bool8 Cancelamento, char* Mensagem, int32_t TamanhoMensagem);
__attribute__((visibility("default"))) transmission::bool8
TestarEmail(const char* Configuracao, const char* Destinatario, char* Mensagem, int32_t TamanhoMensagem);
__attribute__((visibility("default"))) int32_t ModoSubstituicao(char* Mensagem, int32_t TamanhoMensagem);
}

static_assert(std::is_same_v<decltype(&ProcessarLote), transmission::ProcessarLoteFunction>);
static_assert(std::is_same_v<decltype(&CancelarNota), transmission::CancelarNotaFunction>);
static_assert(std::is_same_v<decltype(&ExportaPDF), transmission::ExportaPDFFunction>);
static_assert(std::is_same_v<decltype(&ConsultaNFSe), transmission::ConsultaNFSeFunction>);
static_assert(std::is_same_v<decltype(&InstalarCertificado), transmission::InstalarCertificadoFunction>);
static_assert(
    std::is_same_v<decltype(&ListarCertificadosInstalados), transmission::ListarCertificadosInstaladosFunction>);
static_assert(std::is_same_v<decltype(&AvisoValidadeCertificado), transmission::AvisoValidadeCertificadoFunction>);
static_assert(std::is_same_v<decltype(&EnviarEmailNFSe), transmission::EnviarEmailNFSeFunction>);
static_assert(std::is_same_v<decltype(&TestarEmail), transmission::TestarEmailFunction>);
static_assert(std::is_same_v<decltype(&ModoSubstituicao), transmission::ModoSubstituicaoFunction>);
