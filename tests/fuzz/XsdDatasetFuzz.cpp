// An XML document loaded into the ABRASF lot tree (the XML mapping of the datasets) and written
// back.

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlXSDDataset.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    // The tree is walked from the schemas once; each input starts from its emptied records (the
    // readers reset their own state at every load).
    static TmvlXSDDataset tree;
    static const bool s_generated = [] {
        tree.SetConfigSection("ENVIAR");
        tree.SetMappingFileName(fuzz::DataDir() + "/NFSe/Engine/Esquemas/ABRASF/Mapping.txt");
        tree.GenerateDataSets();
        return true;
    }();
    (void)s_generated;
    tree.EmptyDataSets();
    try {
        tree.LoadFromXml(fuzz::Text(data, size));
        (void)tree.GetXml();
    } catch (const EmvlException&) {
    }
    return 0;
}
