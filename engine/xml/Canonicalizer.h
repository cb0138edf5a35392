#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

namespace engine {

enum class CanonicalForm
{
    Inclusive, // C14N 1.0: every namespace in scope, xml:* attributes inherited by the apex
    Exclusive  // exclusive C14N: only the namespaces each element visibly uses
};

struct CanonicalOptions
{
    CanonicalForm Form = CanonicalForm::Inclusive;
    const _xmlNode* Excluded = nullptr; // left out with its subtree: an enveloped signature
    // Rendered as holding only `FillText`: a value computed but not yet written, so that
    // another thread may canonicalise while the document stays untouched.
    const _xmlNode* Filled = nullptr;
    std::string_view FillText;
    // Given, receives where FillText starts in the bytes, so that the same element can be
    // rendered again with another text by splicing. Not set when the children render apart.
    size_t* FilledAt = nullptr;
    // Runs job(index) for every index below `count`, side by side if it likes. Given, the
    // children of an element holding many (the RPS of a lot) are rendered apart and joined in
    // order; the bytes never depend on it.
    std::function<void(size_t count, const std::function<void(size_t index)>& job)> ForEach;
};

// The canonical bytes (without comments) of `apex` and its subtree as it stands inside its
// document. Written for the documents we sign, and fast because it walks only the subtree: it
// declines (no value) on what it does not render the way a general canonicaliser would: a
// document with a DTD (entity references), XInclude markers, namespace names that are relative
// or need escaping, and node kinds a parsed document does not hold.
std::optional<std::string> CanonicalElement(const _xmlNode* apex, const CanonicalOptions& options);

// The same for the whole document: processing instructions around the root element are kept,
// comments are not.
std::optional<std::string> CanonicalDocument(const _xmlDoc* doc, const CanonicalOptions& options);

} // namespace engine
