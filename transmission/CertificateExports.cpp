/*
 * C-callable entry points for certificate tasks. Each turns its arguments into calls to the
 * transmission functions, copies the text result into the caller's buffer through CopyOut with the
 * given size, and lets no exception escape.
 */
#include "platform/ProgramFolder.h"
#include "transmission/CertificateInstall.h"
#include "transmission/Exports.h"
#include "transmission/NotaviaNFSeExports.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

using transmission::bool8;

using transmission::CopyOut;

extern "C" {

// A null or empty file name is refused with a message, and a null password is passed as empty.
// Returns 1 only when the import succeeded; the message is copied out either way.
bool8 InstalarCertificado(const char* ArquivoPfx, const char* Senha, char* Mensagem, int32_t TamanhoMensagem)
{
    std::string message;
    bool installed = false;
    if (!ArquivoPfx || !*ArquivoPfx) {
        message = "Informe o arquivo do certificado.";
    } else {
        try {
            engine::CertificateStore store;
            installed = transmission::InstallCertificate(store, ArquivoPfx, Senha ? Senha : "", message);
        } catch (const std::exception& e) {
            message = e.what();
        }
    }
    CopyOut(message, Mensagem, TamanhoMensagem);
    return installed ? 1 : 0;
}

// Returns what CopyOut returns for the encoded list, which is empty when the store cannot be read.
int32_t ListarCertificadosInstalados(char* Lista, int32_t TamanhoLista)
{
    std::string text;
    try {
        text = transmission::EncodeCertificateList(transmission::InstalledCertificates(engine::CertificateStore()));
    } catch (const std::exception&) {
        // An unreadable store lists nothing; installing says why.
    }
    return CopyOut(text, Lista, TamanhoLista);
}

// Returns the warning's step, which stays 0 with empty text when working out the warning throws.
int32_t AvisoValidadeCertificado(char* Mensagem, int32_t TamanhoMensagem)
{
    transmission::ExpiryWarning warning;
    try {
        warning = transmission::SigningCertificateWarning(platform::ProgramFolder(), engine::CertificateStore());
    } catch (const std::exception&) {
        // Nothing to announce: the batch refuses with the reason when it matters.
    }
    CopyOut(warning.Text, Mensagem, TamanhoMensagem);
    return warning.Step;
}
}
