#include "providers/CollectionTable.h"

#include "providers/mvlAbrasf22Collection.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlDSFCollection.h"
#include "providers/mvlNacionalCollection.h"
#include "providers/mvlSaoPauloCollection.h"
#include "providers/mvlThinCollections.h"

#include <mutex>

namespace providers {
namespace {

template <class T>
std::unique_ptr<TmvlNFSeCollection> Make()
{
    return std::make_unique<T>();
}

// A reference collection with its rows of the tables: no class of its own.
template <class Parent, const ThinCollectionSpec& Spec>
std::unique_ptr<TmvlNFSeCollection> MakeThin()
{
    return std::make_unique<TmvlThinCollection<Parent>>(Spec);
}

// Rows gain their maker as each collection is built.
constexpr CollectionRow kCollections[] = {
    {.Name = "ABRASF", .Make = &Make<TmvlAbrasfCollection>},
    {.Name = "ABACO", .Make = nullptr},
    {.Name = "Curitiba", .Make = &MakeThin<TmvlAbrasfCollection, kCuritiba>},
    {.Name = "RioDeJaneiro", .Make = &MakeThin<TmvlAbrasfCollection, kRioDeJaneiro>},
    {.Name = "ABRASF22", .Make = &Make<TmvlAbrasf22Collection>},
    {.Name = "GovDigital", .Make = &MakeThin<TmvlAbrasf22Collection, kGovDigital>},
    {.Name = "BeloHorizonte", .Make = nullptr},
    {.Name = "DSF", .Make = &Make<TmvlDSFCollection>},
    {.Name = "SaoPaulo", .Make = &Make<TmvlSaoPauloCollection>},
    {.Name = "GINFES", .Make = nullptr},
    {.Name = "TIPLAN", .Make = &MakeThin<TmvlAbrasfCollection, kTiplan>},
    {.Name = "BLUMENAU", .Make = &Make<TmvlBlumenauCollection>},
    {.Name = "EQUIPLANO", .Make = nullptr},
    {.Name = "BETHA", .Make = nullptr},
    {.Name = "GOVBR", .Make = nullptr},
    {.Name = "CSM", .Make = nullptr},
    {.Name = "FissLex", .Make = &MakeThin<TmvlAbrasfCollection, kFissLex>},
    {.Name = "WebIss", .Make = &MakeThin<TmvlAbrasfCollection, kWebIss>},
    {.Name = "SIMPLISS", .Make = nullptr},
    {.Name = "PontaGrossa", .Make = nullptr},
    {.Name = "THEMA", .Make = &MakeThin<TmvlAbrasfCollection, kThema>},
    {.Name = "PUBLICA", .Make = nullptr},
    {.Name = "Maringa", .Make = nullptr},
    {.Name = "Lexsom", .Make = &MakeThin<TmvlAbrasfCollection, kLexsom>},
    {.Name = "SAATRI", .Make = nullptr},
    {.Name = "ISSSIMPLES", .Make = nullptr},
    {.Name = "Saturno", .Make = nullptr},
    {.Name = "MaisISS", .Make = nullptr},
    {.Name = "SIL", .Make = nullptr},
    {.Name = "GOIANIA", .Make = nullptr},
    {.Name = "INFISC", .Make = nullptr},
    {.Name = "ISSONLINE", .Make = nullptr},
    {.Name = "AUAD", .Make = nullptr},
    {.Name = "Osasco", .Make = nullptr},
    {.Name = "LONDRINA", .Make = nullptr},
    {.Name = "IPM", .Make = nullptr},
    {.Name = "Fiorilli", .Make = nullptr},
    {.Name = "ISSNETONLINE", .Make = nullptr},
    {.Name = "NATAL", .Make = nullptr},
    {.Name = "SIGISS", .Make = nullptr},
    {.Name = "Abrasf21", .Make = &Make<TmvlAbrasf21Collection>},
    {.Name = "FGMAISS", .Make = nullptr},
    {.Name = "SIM", .Make = nullptr},
    {.Name = "ISSIntel", .Make = &MakeThin<TmvlAbrasfCollection, kIssIntel>},
    {.Name = "SEMFAZONLINE", .Make = &MakeThin<TmvlAbrasfCollection, kSemfazOnline>},
    {.Name = "Prodata", .Make = &MakeThin<TmvlAbrasf22Collection, kProdata>},
    {.Name = "ISSWEB", .Make = nullptr},
    {.Name = "METROPOLIS", .Make = nullptr},
    {.Name = "DEVEL", .Make = nullptr},
    {.Name = "TECSYSTEM", .Make = nullptr},
    {.Name = "EReceita", .Make = nullptr},
    {.Name = "Tinus", .Make = &MakeThin<TmvlAbrasfCollection, kTinus>},
    {.Name = "ISSDIGITAL", .Make = nullptr},
    {.Name = "MAKERPLANET", .Make = nullptr},
    {.Name = "Governa", .Make = nullptr},
    {.Name = "INTERSOL", .Make = &MakeThin<TmvlAbrasfCollection, kIntersol>},
    {.Name = "Actcon", .Make = nullptr},
    {.Name = "TecnoSistemas", .Make = nullptr},
    {.Name = "El", .Make = nullptr},
    {.Name = "Consist", .Make = nullptr},
    {.Name = "Agili", .Make = nullptr},
    {.Name = "GovBR20", .Make = nullptr},
    {.Name = "Conam", .Make = nullptr},
    {.Name = "SISTEMAS4R", .Make = nullptr},
    {.Name = "Salvador", .Make = nullptr},
    // The national service, beside the cities' own providers.
    {.Name = "Nacional", .Make = &Make<TmvlNacionalCollection>},
};

} // namespace

std::span<const CollectionRow> CollectionRows()
{
    return kCollections;
}

void RegisterCollections()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TmvlCollectionFactory& factory = TmvlCollectionFactory::Instance();
        for (const CollectionRow& row : kCollections) {
            factory.Registrar(row.Name, row.Make);
        }
    });
}

} // namespace providers
