// The unwrapping an answer goes through before it is read or printed: the escaped or CDATA
// document inside a wrapper, the "<br>" marks some cities keep, the line breaks of the print
// register.

#include "engine/base/mvlExceptions.h"
#include "engine/mvlGerarRegisterXmlNFSeItem.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    const std::string_view text = fuzz::Text(data, size);

    const std::string embedded = ExtractEmbeddedXml(text);
    const std::string unescaped = TmvlNFSeAbrasf::DesescaparRetorno(text);
    (void)UnescapeXml(text);
    (void)EscapeBareAmpersands(text);
    (void)RemoveCData(text);
    (void)TextBetweenTags(text, "Protocolo");
    (void)ReadExtra(text, "Cabecalho");
    for (const std::string* xml : {&embedded, &unescaped}) {
        try {
            (void)TmvlGerarRegisterXmlNFSeItem::MarkLineBreaks(*xml, "&#xD;&#xA;");
        } catch (const EmvlException&) {
        }
    }
    return 0;
}
