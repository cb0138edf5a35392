// An XML document loaded into the ABRASF lot tree (the XML mapping of the datasets) and written
// back.

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlXSDDataset.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/LotTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    TmvlXSDDataset& tree = fuzz::EmptyAbrasfLotTree();
    try {
        tree.LoadFromXml(fuzz::Text(data, size));
        (void)tree.GetXml();
    } catch (const EmvlException&) {
    }
    return 0;
}
