/*
 * Loads the transmission library by its full path when constructed, unloads it through Closer when
 * the handle goes, and resolves exports, turning each loader failure into a message for the user.
 */
#include "app/NotaviaLibrary.h"

#include "platform/ProgramFolder.h"

#include <dlfcn.h>

#include <stdexcept>

namespace app {
namespace {

std::string LoaderError()
{
    // dlerror answers null when no error is pending; the message then carries a fixed reason.
    const char* reason = dlerror();
    return reason ? reason : "motivo desconhecido";
}

} // namespace

void NotaviaLibrary::Closer::operator()(void* handle) const
{
    dlclose(handle);
}

NotaviaLibrary::NotaviaLibrary(const std::string& programFolder)
    : m_fileName(platform::JoinPath(programFolder, kNotaviaLibraryFile))
{
    // Clears any earlier loader error, so the reason LoaderError reads belongs to this call;
    // Symbol does the same before dlsym.
    dlerror();
    m_handle.reset(dlopen(m_fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!m_handle) {
        throw std::runtime_error("Processo cancelado.\rNão foi possível carregar a biblioteca " + m_fileName + ": " +
                                 LoaderError());
    }
}

void* NotaviaLibrary::Symbol(const char* name) const
{
    dlerror();
    void* symbol = dlsym(m_handle.get(), name);
    if (symbol == nullptr) {
        throw std::runtime_error("Processo cancelado.\rA biblioteca " + m_fileName + " não possui a função " + name +
                                 ": " + LoaderError());
    }
    return symbol;
}

} // namespace app
