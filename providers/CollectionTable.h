#pragma once

#include "engine/mvlCollectionFactory.h"
#include "providers/CollectionTraits.h"

#include <array>
#include <memory>
#include <span>
#include <string_view>

namespace providers {

// One row per provider collection, in registration order, holding every fact of it. A row
// without a maker names a collection this version does not build yet: the city is known,
// creating it fails clearly.
struct CollectionRow
{
    const char* Name = nullptr;
    TmvlCollectionFactory::TMaker Make = nullptr;
    // The reference whose installation data (templates, schemas, mappings) the collection reads
    // where its own folders hold no file of that name.
    const char* DataFrom = nullptr;
    // A collection made of its reference and this row: the class name it shows and its own
    // replacements over the reference's operations, if any.
    const char* ClassName = nullptr;
    void (*Customise)(TmvlCollection& collection) = nullptr;
    // What "RetornaStringQuebraDeLinha" answers when the city's LineBreak setting is empty.
    std::string_view LineBreak = " ";
    SigningVariant Signing = SigningVariant::EngineByNode;
    SignerXOptions SignerX {};
    // The provider's own keys read from "Extras", the first empty one ending the list.
    std::array<std::string_view, 10> Extras {};
    bool WithoutHomologation = false;
    bool SynchronousOnly = false;
    // The layout kind the desktop program writes its TX2 batch for (0: no desktop road), and
    // whether the layouts read it as UTF-8. The installation's nfseLayouts.ini carries the same.
    int Layout = 0;
    bool Utf8Layout = false;
};

std::span<const CollectionRow> CollectionRows();

// The row of a registered name, compared without case; null for a name no row has.
const CollectionRow* FindCollectionRow(std::string_view name);

template <class T>
std::unique_ptr<TmvlNFSeCollection> Make()
{
    return std::make_unique<T>();
}

// The row a class with code of its own is made by. A base class asks for its own row, not the
// row of the collection being built, so that a derived collection keeps the base's facts.
const CollectionRow& RowMadeBy(TmvlCollectionFactory::TMaker maker);
template <class T>
const CollectionRow& RowOf()
{
    return RowMadeBy(&Make<T>);
}

// Fills the process-wide factory from the table; later calls do nothing. Every entry point
// (the library's exports, the tools, the tests) calls it before the first engine operation.
void RegisterCollections();

} // namespace providers
