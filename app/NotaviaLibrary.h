#pragma once

#include <bit>
#include <memory>
#include <string>

namespace app {

// The transmission library's file name, beside the executable.
inline constexpr const char* kNotaviaLibraryFile = "NotaviaNFSe.so";

// The library loaded for one call: by its absolute path in the program folder (never through
// the loader's search path, so no other copy can answer), unloaded when the object goes, also
// when the call throws. Nothing is cached between calls.
class NotaviaLibrary
{
public:
    // Raises "Processo cancelado." with the loader's reason when the file cannot be loaded.
    explicit NotaviaLibrary(const std::string& programFolder);

    // The export `name` as the function type F; raises "Processo cancelado." with the loader's
    // reason when the library lacks it.
    template <typename F>
    F Export(const char* name) const
    {
        static_assert(sizeof(F) == sizeof(void*));
        return std::bit_cast<F>(Symbol(name));
    }

private:
    struct Closer
    {
        void operator()(void* handle) const;
    };

    void* Symbol(const char* name) const;

    std::string m_fileName;
    std::unique_ptr<void, Closer> m_handle;
};

} // namespace app
