// The canonical writer of the signatures we make: documents come from integrators' TX2 and
// import files, so any text that parses must canonicalise exactly as the general
// canonicaliser does, or be declined and left to it.

#include "engine/xml/Canonicalizer.h"
#include "engine/xml/XmlHandles.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ReferenceCanonical.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kMostApexes = 64;

void Compare(const std::optional<std::string>& ours, const std::optional<std::string>& reference)
{
    // Declining is always allowed; a value must be the general canonicaliser's value.
    if (ours && (!reference || *ours != *reference)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SilenceEngineLog();
    engine::XmlDocPtr doc = engine::ParseXmlText(fuzz::Text(data, size));
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        return 0;
    }
    std::vector<const xmlNode*> elements;
    engine::ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
        if (elements.size() < kMostApexes) {
            elements.push_back(node);
        }
    });
    // The last element stands for an enveloped signature left out of what is signed.
    const xmlNode* excluded = elements.size() > 1 ? elements.back() : nullptr;
    for (const bool exclusive : {false, true}) {
        engine::CanonicalOptions options;
        options.Form = exclusive ? engine::CanonicalForm::Exclusive : engine::CanonicalForm::Inclusive;
        for (const xmlNode* cut : {static_cast<const xmlNode*>(nullptr), excluded}) {
            options.Excluded = cut;
            Compare(engine::CanonicalDocument(doc.get(), options),
                    fuzz::ReferenceCanonical(doc.get(), nullptr, exclusive, cut));
            for (const xmlNode* apex : elements) {
                Compare(engine::CanonicalElement(apex, options),
                        fuzz::ReferenceCanonical(doc.get(), apex, exclusive, cut));
            }
        }
    }
    return 0;
}
