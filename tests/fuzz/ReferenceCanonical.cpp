/*
 * Builds the node set from a Scope holding the apex and the excluded node, runs libxml2's
 * canonicaliser into an allocated buffer, and copies the output out as a string.
 */
#include "tests/fuzz/ReferenceCanonical.h"

#include "engine/xml/XmlHandles.h"

#include <libxml/c14n.h>

namespace fuzz {
namespace {

struct Scope
{
    const xmlNode* Apex;
    const xmlNode* Excluded;
};

int Visible(void* data, xmlNode* node, xmlNode* parent)
{
    // Walking up from the node, the first match decides: if the excluded node is inside the apex,
    // it is met first and hidden.
    const Scope& scope = *static_cast<const Scope*>(data);
    // Attributes and namespace nodes belong to the set when their element does.
    const xmlNode* subject = node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE ? parent : node;
    for (const xmlNode* at = subject; at != nullptr; at = at->parent) {
        if (at == scope.Excluded) {
            return 0;
        }
        if (at == scope.Apex) {
            return 1;
        }
    }
    // With no apex, everything outside the excluded subtree is visible.
    return scope.Apex == nullptr ? 1 : 0;
}

} // namespace

std::optional<std::string> ReferenceCanonical(const xmlDoc* doc, const xmlNode* apex, bool exclusive,
                                              const xmlNode* excluded)
{
    engine::XmlOutputBufferPtr buffer(xmlAllocOutputBuffer(nullptr));
    Scope scope {apex, excluded};
    // The null inclusive-prefix list and the 0 for comments leave comments out of the output.
    if (!buffer ||
        xmlC14NExecute(const_cast<xmlDoc*>(doc), Visible, &scope, exclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0,
                       nullptr, 0, buffer.get()) < 0) {
        return std::nullopt;
    }
    // The buffer is flushed so all the output is in its content before it is copied.
    xmlOutputBufferFlush(buffer.get());
    return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer.get())),
                       xmlOutputBufferGetSize(buffer.get()));
}

} // namespace fuzz
