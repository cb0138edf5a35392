// The TX2 batch reader over the ABRASF lot mapping, from the file as the batch reads it
// (Windows-1252 or UTF-8) to the XML it writes.

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlXSDDataset.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/LotTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    const std::string fileName = fuzz::WriteScratchFile("Lote.tx2", fuzz::Text(data, size));
    TmvlXSDDataset& tree = fuzz::EmptyAbrasfLotTree();
    try {
        tree.LoadFromTx2File(fileName);
        (void)tree.GetXml();
    } catch (const EmvlException&) {
    }
    return 0;
}
