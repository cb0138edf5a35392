/*
 * C entry points of the print driver. Visualizar, Imprimir, Editar and Exportar each go through
 * Run, which makes sure a Qt application exists for the call, parses the parameter text as UTF-8,
 * and hands it and the data bytes to one print operation. Run turns the outcome into a status
 * code. No exception leaves an entry point: a print::TemplateError returns grafivo::kErroModelo,
 * any other returns grafivo::kFalha, and in both cases the message is copied into the caller's
 * buffer.
 */
#include "print/GrafivoDriver.h"
#include "print/PrintJob.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void WriteError(const std::string& text, char* erro, int32_t tamanhoErro)
{
    if (erro == nullptr || tamanhoErro <= 0) {
        return;
    }
    // Leaves room for the terminating NUL: with tamanhoErro 5 and "abcdefg" the buffer gets
    // "abcd".
    const size_t size = std::min(text.size(), static_cast<size_t>(tamanhoErro) - 1);
    std::memcpy(erro, text.data(), size);
    erro[size] = '\0';
}

// A host without a Qt application (a command-line caller) gets one for the call; without a
// screen it draws offscreen, which is all an export needs.
class CallApplication
{
public:
    CallApplication()
    {
        // When the host already runs a Qt application, that one is used and m_own stays empty.
        if (QCoreApplication::instance() != nullptr) {
            return;
        }
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // QApplication keeps references to argc and argv, which must outlive it, hence static
        // storage.
        static int argc = 1;
        static char name[] = "Grafivo";
        static char* argv[] = {name, nullptr};
        m_own = std::make_unique<QApplication>(argc, argv);
    }

private:
    std::unique_ptr<QApplication> m_own;
};

template <class Operation>
int32_t Run(const char* parametros, const char* dados, char* erro, int32_t tamanhoErro, Operation&& operation) noexcept
{
    try {
        // Destroyed when the try block ends, before any handler runs, so each call made without a
        // host application creates and tears down its own.
        CallApplication application;
        const print::PrintParams params = print::PrintParams::Parse(QString::fromUtf8(parametros ? parametros : ""));
        // A null pointer becomes empty text; the data is taken up to its first NUL byte.
        operation(params, QByteArray(dados ? dados : ""));
        return grafivo::kSucesso;
    } catch (const print::TemplateError& error) {
        WriteError(error.what(), erro, tamanhoErro);
        return grafivo::kErroModelo;
    } catch (const std::exception& error) {
        WriteError(error.what(), erro, tamanhoErro);
    } catch (...) {
        WriteError("Erro desconhecido no driver de impressão.", erro, tamanhoErro);
    }
    return grafivo::kFalha;
}

} // namespace

extern "C" int32_t Visualizar(const char* parametros, const char* dados, char* erro, int32_t tamanhoErro) noexcept
{
    return Run(parametros, dados, erro, tamanhoErro, print::PreviewDocument);
}

extern "C" int32_t Imprimir(const char* parametros, const char* dados, char* erro, int32_t tamanhoErro) noexcept
{
    return Run(parametros, dados, erro, tamanhoErro, print::PrintDocumentTo);
}

extern "C" int32_t Editar(const char* parametros, const char* dados, char* erro, int32_t tamanhoErro) noexcept
{
    // Editing uses neither the parameters nor the data, though Run still parses the parameters
    // first.
    return Run(parametros, dados, erro, tamanhoErro,
               [](const print::PrintParams&, const QByteArray&) { print::EditTemplate(); });
}

extern "C" int32_t Exportar(const char* parametros, const char* dados, char* erro, int32_t tamanhoErro) noexcept
{
    return Run(parametros, dados, erro, tamanhoErro, print::ExportDocument);
}
