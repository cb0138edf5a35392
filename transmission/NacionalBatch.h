#pragma once

#include "providers/NacionalApi.h"
#include "providers/mvlNacionalCollection.h"

#include <string>
#include <string_view>
#include <vector>

class IProxyNFSe;
class TmvlLavantoX;
class TmvlNFSe;

namespace transmission {

// What stands between the DPS of one TX2: the national service takes one DPS per request,
// so the batch generates and signs them together and sends them one by one.
inline constexpr std::string_view kDpsDelimiter = "|@DPS@|";

inline constexpr std::string_view kNacionalNotesRoot = providers::nacional::kNotesRoot;

using providers::nacional::IsNacional;

// The documents between the delimiters; blank pieces are dropped.
std::vector<std::string> SplitDps(std::string_view text);

using providers::nacional::JoinNotes;

// The 50-character access key of a national NFS-e: its infNFSe Id without "NFS". Empty when
// the document has none.
std::string AccessKey(std::string_view nfseXml);

// What the verification-code column keeps of a national note: the key's random code (nine
// digits), as the column has no room for the key itself and the key lives in the stored XML.
std::string VerificationCodeOfKey(std::string_view accessKey);

class BatchStore;
struct StoredNote;

// What a national cancellation left in the row.
struct NacionalCancellation
{
    std::string AccessKey;
    std::string CancelDate;
    std::string Event;
};

// Cancels the national NFS-e an RPS row keeps. The number alone names no national note: the
// access key comes from the stored note. The event the service registers is stored with the
// row, which is marked cancelled. Raises with the user's message and leaves the row as it was
// when the note has no key or the service does not register the event.
NacionalCancellation CancelNacional(BatchStore& store, IProxyNFSe& proxy, TmvlLavantoX& answers, int idRps,
                                    const std::string& extras);

// The stored note as printing reads it: with its registered event, when it has one, so that a
// cancelled note prints as such.
std::string PrintableNote(const StoredNote& note);

} // namespace transmission
