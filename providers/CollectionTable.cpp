#include "providers/CollectionTable.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "providers/mvlAbacoCollection.h"
#include "providers/mvlAbrasf22Collection.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlActconCollection.h"
#include "providers/mvlBeloHorizonteCollection.h"
#include "providers/mvlCSMCollection.h"
#include "providers/mvlConsistCollection.h"
#include "providers/mvlDSFCollection.h"
#include "providers/mvlEReceitaCollection.h"
#include "providers/mvlGinfesCollection.h"
#include "providers/mvlIssDigitalCollection.h"
#include "providers/mvlIssWebCollection.h"
#include "providers/mvlLightCollections.h"
#include "providers/mvlMakerPlanetCollection.h"
#include "providers/mvlMaringaCollection.h"
#include "providers/mvlMetropolisCollection.h"
#include "providers/mvlNacionalCollection.h"
#include "providers/mvlSIGISSCollection.h"
#include "providers/mvlSaatriCollection.h"
#include "providers/mvlSaoPauloCollection.h"
#include "providers/mvlSimCollection.h"
#include "providers/mvlSimplissCollection.h"
#include "providers/mvlSistemas4RCollection.h"
#include "providers/mvlTecnoSistemasCollection.h"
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
    {.Name = "ABACO", .Make = &MakeThin<TmvlAbrasfCollection, kAbaco>, .DataFrom = "ABRASF"},
    {.Name = "Curitiba", .Make = &MakeThin<TmvlAbrasfCollection, kCuritiba>, .DataFrom = "ABRASF"},
    {.Name = "RioDeJaneiro", .Make = &MakeThin<TmvlAbrasfCollection, kRioDeJaneiro>, .DataFrom = "ABRASF"},
    {.Name = "ABRASF22", .Make = &Make<TmvlAbrasf22Collection>},
    {.Name = "GovDigital", .Make = &MakeThin<TmvlAbrasf22Collection, kGovDigital>, .DataFrom = "ABRASF22"},
    {.Name = "BeloHorizonte", .Make = &Make<TmvlBeloHorizonteCollection>, .DataFrom = "ABRASF"},
    {.Name = "DSF", .Make = &Make<TmvlDSFCollection>},
    {.Name = "SaoPaulo", .Make = &Make<TmvlSaoPauloCollection>},
    {.Name = "GINFES", .Make = &Make<TmvlGinfesCollection>, .DataFrom = "ABRASF"},
    {.Name = "TIPLAN", .Make = &MakeThin<TmvlAbrasfCollection, kTiplan>, .DataFrom = "ABRASF"},
    {.Name = "BLUMENAU", .Make = &Make<TmvlBlumenauCollection>},
    {.Name = "EQUIPLANO", .Make = nullptr},
    {.Name = "BETHA", .Make = &MakeThin<TmvlAbrasfCollection, kBetha>, .DataFrom = "ABRASF"},
    {.Name = "GOVBR", .Make = &MakeThin<TmvlAbrasfCollection, kGovBr>, .DataFrom = "ABRASF"},
    {.Name = "CSM", .Make = &MakeThin<TmvlAbrasfCollection, kCsm>, .DataFrom = "ABRASF"},
    {.Name = "FissLex", .Make = &MakeThin<TmvlAbrasfCollection, kFissLex>, .DataFrom = "ABRASF"},
    {.Name = "WebIss", .Make = &MakeThin<TmvlAbrasfCollection, kWebIss>, .DataFrom = "ABRASF"},
    {.Name = "SIMPLISS", .Make = &MakeThin<TmvlAbrasfCollection, kSimpliss>, .DataFrom = "ABRASF"},
    {.Name = "PontaGrossa", .Make = nullptr},
    {.Name = "THEMA", .Make = &MakeThin<TmvlAbrasfCollection, kThema>, .DataFrom = "ABRASF"},
    {.Name = "PUBLICA", .Make = &MakeThin<TmvlAbrasfCollection, kPublica>, .DataFrom = "ABRASF"},
    {.Name = "Maringa", .Make = &Make<TmvlMaringaCollection>, .DataFrom = "ABRASF22"},
    {.Name = "Lexsom", .Make = &MakeThin<TmvlAbrasfCollection, kLexsom>, .DataFrom = "ABRASF"},
    {.Name = "SAATRI", .Make = &Make<TmvlSaatriCollection>, .DataFrom = "ABRASF22"},
    {.Name = "ISSSIMPLES", .Make = &Make<TmvlISSSimplesCollection>, .DataFrom = "ABRASF22"},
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
    {.Name = "ISSNETONLINE", .Make = &MakeThin<TmvlAbrasfCollection, kIssNetOnline>, .DataFrom = "ABRASF"},
    {.Name = "NATAL", .Make = &MakeThin<TmvlAbrasfCollection, kNatal>, .DataFrom = "ABRASF"},
    {.Name = "SIGISS", .Make = &Make<TmvlSIGISSCollection>},
    {.Name = "Abrasf21", .Make = &Make<TmvlAbrasf21Collection>, .DataFrom = "ABRASF22"},
    {.Name = "FGMAISS", .Make = nullptr},
    {.Name = "SIM", .Make = &Make<TmvlSimCollection>, .DataFrom = "ABRASF22"},
    {.Name = "ISSIntel", .Make = &MakeThin<TmvlAbrasfCollection, kIssIntel>, .DataFrom = "ABRASF"},
    {.Name = "SEMFAZONLINE", .Make = &MakeThin<TmvlAbrasfCollection, kSemfazOnline>, .DataFrom = "ABRASF"},
    {.Name = "Prodata", .Make = &MakeThin<TmvlAbrasf22Collection, kProdata>, .DataFrom = "ABRASF22"},
    {.Name = "ISSWEB", .Make = &MakeThin<TmvlAbrasf22Collection, kIssWeb>, .DataFrom = "ABRASF22"},
    {.Name = "METROPOLIS", .Make = &MakeThin<TmvlAbrasfCollection, kMetropolis>, .DataFrom = "ABRASF"},
    {.Name = "DEVEL", .Make = &Make<TmvlDevelCollection>, .DataFrom = "GINFES"},
    {.Name = "TECSYSTEM", .Make = &MakeThin<TmvlAbrasfCollection, kTecSystem>, .DataFrom = "METROPOLIS"},
    {.Name = "EReceita", .Make = &MakeThin<TmvlAbrasf22Collection, kEReceita>, .DataFrom = "ABRASF22"},
    {.Name = "Tinus", .Make = &MakeThin<TmvlAbrasfCollection, kTinus>, .DataFrom = "ABRASF"},
    {.Name = "ISSDIGITAL", .Make = &MakeThin<TmvlAbrasf22Collection, kIssDigital>, .DataFrom = "ABRASF22"},
    {.Name = "MAKERPLANET", .Make = &MakeThin<TmvlAbrasfCollection, kMakerPlanet>, .DataFrom = "ABRASF"},
    {.Name = "Governa", .Make = nullptr},
    {.Name = "INTERSOL", .Make = &MakeThin<TmvlAbrasfCollection, kIntersol>, .DataFrom = "ABRASF"},
    {.Name = "Actcon", .Make = &MakeThin<TmvlAbrasf22Collection, kActcon>, .DataFrom = "ABRASF22"},
    {.Name = "TecnoSistemas", .Make = &MakeThin<TmvlAbrasf22Collection, kTecnoSistemas>, .DataFrom = "ABRASF22"},
    {.Name = "El", .Make = nullptr},
    {.Name = "Consist", .Make = &MakeThin<TmvlAbrasf22Collection, kConsist>, .DataFrom = "ABRASF22"},
    {.Name = "Agili", .Make = nullptr},
    {.Name = "GovBR20", .Make = &MakeThin<TmvlAbrasf22Collection, kGovBr20>, .DataFrom = "ABRASF22"},
    {.Name = "Conam", .Make = nullptr},
    {.Name = "SISTEMAS4R", .Make = &MakeThin<TmvlAbrasfCollection, kSistemas4R>, .DataFrom = "ABRASF"},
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
            if (row.DataFrom) {
                SetCollectionDataReference(row.Name, row.DataFrom);
            }
        }
    });
}

} // namespace providers
