/*
 * Walks the ABRASF lot tree from the schemas once per process, then empties its records on every
 * call.
 */
#include "tests/fuzz/LotTree.h"

#include "engine/datasets/mvlXSDDataset.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzz {

TmvlXSDDataset& EmptyAbrasfLotTree()
{
    static TmvlXSDDataset tree;
    static const bool s_generated = [] {
        tree.SetConfigSection("ENVIAR");
        tree.SetMappingFileName(DataDir() + "/NFSe/Engine/Esquemas/ABRASF/Mapping.txt");
        tree.GenerateDataSets();
        return true;
    }();
    (void)s_generated;
    tree.EmptyDataSets();
    return tree;
}

} // namespace fuzz
