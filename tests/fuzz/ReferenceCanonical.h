#pragma once

#include <optional>
#include <string>

struct _xmlDoc;
struct _xmlNode;

namespace fuzz {

// libxml2's general canonicaliser (the one xmlsec drives) over the node set of `apex` and its
// subtree without `excluded`, or of the whole document when `apex` is null, without comments:
// the yardstick our own canonical writer is held to. No value when libxml2 refuses the input.
std::optional<std::string> ReferenceCanonical(const _xmlDoc* doc, const _xmlNode* apex, bool exclusive,
                                              const _xmlNode* excluded = nullptr);

} // namespace fuzz
