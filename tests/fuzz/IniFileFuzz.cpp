// INI files edited by hand: the settings, the servers and the answer rows all go through it.

#include "platform/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <stdexcept>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void ReadEverything(const platform::IniFile& ini)
{
    for (const std::string& section : ini.ReadSections()) {
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
            (void)ini.ReadString(section, key, {});
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            try {
                (void)ini.ReadIntegerInRange(section, key, 0, -5, 5);
            } catch (const std::out_of_range&) {
            }
        }
    }
    (void)ini.RepeatedSections();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = fuzz::Text(data, size);
    ReadEverything(platform::IniFile::FromText(bytes));
    (void)platform::ParamStringValue(bytes, "Extras");

    // From a file, as the program reads them: the encoding guessed, broken lines refused with the
    // file's name. A key written and the file rewritten, the key reads back and every other line
    // is kept.
    const std::string fileName = fuzz::WriteScratchFile("fuzz.ini", bytes);
    try {
        platform::IniFile ini(fileName);
        ReadEverything(ini);
        const size_t sections = ini.ReadSections().size();
        ini.WriteString("Notavia", "Chave", "valor; com = sinais");
        ini.UpdateFile();
        const platform::IniFile again(fileName);
        Check(again.ReadString("Notavia", "Chave", {}) == "valor; com = sinais");
        Check(again.ReadSections().size() >= sections);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
