#pragma once

class TmvlXSDDataset;

namespace fuzz {

// The ABRASF lot tree of the shipped mapping (section ENVIAR), walked from the schemas once per
// process and handed out with its records emptied: the readers reset their own state at every
// load, so each input starts alike.
TmvlXSDDataset& EmptyAbrasfLotTree();

} // namespace fuzz
