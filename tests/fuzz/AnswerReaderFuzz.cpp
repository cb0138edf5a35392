// The answer reader with the rows the ABRASF collections ship: the first byte picks the kind of
// answer, the rest is what the city sent.

#include "engine/answers/AnswerReader.h"
#include "platform/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    static const engine::AnswerReader s_reader(engine::AnswerRows::FromIni(
        platform::IniFile(fuzz::DataDir() + "/NFSe/Engine/Templates/ABRASF/Respostas.ini")));
    if (size == 0) {
        return 0;
    }
    const auto kind = static_cast<engine::AnswerKind>(data[0] % 5);
    const engine::AnswerResult result = s_reader.Read(kind, fuzz::Text(data + 1, size - 1));
    // An answer read as a success carries what proves it; one not understood is never a success.
    if (result.Status == engine::AnswerStatus::Success && result.Reason == engine::kUnrecognisedAnswer) {
        std::abort();
    }
    (void)engine::AnswerCsv(result);
    return 0;
}
