// The schema walker: the tree of datasets generated from a schema file, as a provider's
// mapping names it. Schemas come with each city's installation data and are edited by hand.

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlMappingFile.h"
#include "engine/datasets/mvlXSDDataset.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    static const std::string s_mapping = fuzz::WriteScratchFile(
        "Mapping.txt", "[ENVIAR]\nXsdFile=Fuzz.xsd\nXSDElementName=EnviarLoteRpsEnvio\nIgnoreUnknownElements=1\n");
    const std::string_view text = fuzz::Text(data, size);
    fuzz::WriteScratchFile("Fuzz.xsd", text);

    TmvlXSDDataset tree;
    tree.SetConfigSection("ENVIAR");
    tree.SetUseFieldLength(true);
    try {
        tree.SetMappingFileName(s_mapping);
        tree.GenerateDataSets();
        (void)tree.MappingSkeleton();
        tree.LoadFromTx2Text("INCLUIR\nSALVAR\n");
        (void)tree.GetXml();
    } catch (const EmvlException&) {
    }

    // The mapping reader, over the same bytes.
    TmvlMappingFile mapping;
    mapping.LoadFromText(text);
    for (const auto& row : mapping.Rows()) {
        (void)mapping.ReadString(row.Section, row.Name);
    }
    return 0;
}
