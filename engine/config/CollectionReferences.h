#pragma once

#include <string>
#include <string_view>

// A collection that follows a reference closely ships only the files that differ from the
// reference's; the rest is read from the reference's folders. Registered with the collections;
// a collection without one has no fallback (empty result).
void SetCollectionDataReference(std::string_view collection, std::string_view reference);
std::string CollectionDataReference(std::string_view collection);
