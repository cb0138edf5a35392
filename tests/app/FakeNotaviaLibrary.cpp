// A stand-in for NotaviaNFSe.so: every export hands its arguments to the test program that
// loaded it and returns the test's answer, so tests see exactly what the desktop program passed.

#include "tests/app/FakeLibraryCall.h"

#include <dlfcn.h>

#include <bit>
#include <cstring>
#include <string>

namespace {

transmission::bool8 Forward(const FakeLibraryCall& call)
{
    void* symbol = dlsym(RTLD_DEFAULT, kFakeLibraryHandler);
    return symbol ? std::bit_cast<FakeLibraryHandler>(symbol)(&call) : 0;
}

} // namespace

extern "C" {

transmission::bool8 ProcessarLote(int32_t IdRps, int32_t IdUsuario, int32_t QtdeLotes, transmission::bool8 NovoEnvio,
                                  transmission::bool8 Sincrono, transmission::bool8 Interativo,
                                  transmission::WindowHandle JanelaChamador)
{
    FakeLibraryCall call;
    call.Export = transmission::kProcessarLote;
    call.IdRps = IdRps;
    call.IdUsuario = IdUsuario;
    call.QtdeLotes = QtdeLotes;
    call.NovoEnvio = NovoEnvio;
    call.Sincrono = Sincrono;
    call.Interativo = Interativo;
    call.JanelaChamador = JanelaChamador;
    return Forward(call);
}

// The partial library lacks these, as an old or broken copy would.
#ifndef FAKE_LIBRARY_PARTIAL
transmission::bool8 CancelarNota(int32_t IdRps, const char* NumeroNFSe, int32_t CodigoMunicipio, int32_t IdUsuario,
                                 transmission::WindowHandle JanelaChamador)
{
    FakeLibraryCall call;
    call.Export = transmission::kCancelarNota;
    call.IdRps = IdRps;
    call.NumeroNFSe = NumeroNFSe;
    call.CodigoMunicipio = CodigoMunicipio;
    call.IdUsuario = IdUsuario;
    call.JanelaChamador = JanelaChamador;
    return Forward(call);
}

transmission::bool8 ExportaPDF(int32_t IdRps, int32_t IdUsuario, transmission::WindowHandle JanelaChamador)
{
    FakeLibraryCall call;
    call.Export = transmission::kExportaPDF;
    call.IdRps = IdRps;
    call.IdUsuario = IdUsuario;
    call.JanelaChamador = JanelaChamador;
    return Forward(call);
}

// The server's answer is the test's: "aceita" when the handler says the message went.
transmission::bool8 EnviarEmailNFSe(int32_t IdRps, transmission::bool8 Cancelamento, char* Mensagem,
                                    int32_t TamanhoMensagem)
{
    FakeLibraryCall call;
    call.Export = transmission::kEnviarEmailNFSe;
    call.IdRps = IdRps;
    call.Cancelamento = Cancelamento;
    const transmission::bool8 sent = Forward(call);
    const std::string text = sent ? "250 mensagem aceita" : "550 destinatario recusado";
    if (Mensagem && TamanhoMensagem > static_cast<int32_t>(text.size())) {
        std::memcpy(Mensagem, text.c_str(), text.size() + 1);
    }
    return sent;
}

// The city replaces notes by the ABRASF request when the handler says so.
int32_t ModoSubstituicao(char* Mensagem, int32_t TamanhoMensagem)
{
    FakeLibraryCall call;
    call.Export = transmission::kModoSubstituicao;
    const bool substitui = Forward(call) != 0;
    const std::string text = substitui ? "" : "Esta cidade não aceita substituição: cancele e emita uma nova nota";
    if (Mensagem && TamanhoMensagem > static_cast<int32_t>(text.size())) {
        std::memcpy(Mensagem, text.c_str(), text.size() + 1);
    }
    return substitui ? transmission::kSubstituicaoAbrasf : transmission::kSemSubstituicao;
}
#endif
}
