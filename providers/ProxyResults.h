#pragma once

#include "engine/mvlParams.h"
#include "providers/NacionalDps.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class TmvlNFSeAbrasf;
class TmvlXPath;
namespace engine {
class XmlNode;
}

// What the proxy operations of the collections with models of their own answer the batch, and the
// small steps they share.
namespace providers {

// "-1;" + the answer's log, or "-1" when the transport did not run.
std::string FailedSend(const std::string& logPath);
// The document a city answered, out of its envelope and escaping.
std::string CleanAnswer(std::string_view answer);
// Whether the caller asked for the batch's header ("Cabecalho=true" in "Extras").
bool WantsHeader(const TmvlParams& params);
// A trimmed value of "Extras"; empty when the operation has none.
std::string ExtrasValue(const TmvlParams& params, std::string_view name);

// The lot consult as the batch reads it: notes (situation 4), errors (3) or neither (1).
std::string LotConsultResult(bool notas, bool erros, std::string_view canceladas, std::string_view xml);
// The cancel as the batch reads it: cancelled, refused with the city's reason, or undefined.
std::string CancelResult(bool cancelada, bool erro, std::string_view obs, std::string_view xml);

// The batch of a TX2 file; a missing file or one without RPS fails with the file's name.
nacional::Tx2Batch ReadTx2Batch(const std::string& file);

// One pointer file per RPS of the sent request, keyed by the four texts `names` finds in each
// RPS (a missing one fails naming it) through `key`, each leading to the request's log.
void WritePointerFiles(TmvlNFSeAbrasf& engine, std::string_view request, std::string_view rpsXPath,
                       const char* const (&names)[4],
                       const std::function<std::string(const std::string (&parts)[4])>& key,
                       const std::string& logEnvio);

// The print register of a consult's notes (those `noteXPath` finds; none fails as the reference
// does), each with the RPS it came from. `rpsOf` reads a note's key fields with NoteFields and
// answers the RPS as the log holds it (RpsInLog), or "" when no log keeps it.
std::string ConsultRegister(std::string_view answer, std::string_view noteXPath,
                            const std::function<std::string(TmvlXPath& doc, const engine::XmlNode& note)>& rpsOf);
// The trimmed texts of `names` under a note of `doc`; a missing one fails naming it.
std::vector<std::string> NoteFields(TmvlXPath& doc, const engine::XmlNode& note,
                                    std::initializer_list<const char*> names);
// The request log a pointer file leads to; empty when the pointer or its log is missing.
std::string LoggedRequest(const std::string& folder, const std::string& pointerName);
// The RPS `xpath` finds in a request log, as a register keeps it; none fails.
std::string RpsInLog(std::string_view log, const std::string& xpath);

// Once a city has taken a lot, its number must reach the caller whatever happens to the pointer
// files, which cost only the RPS part of the prints: `write` failing is recorded in the error
// log and nothing more. Nothing is written when `lote` is empty (the lot was not taken).
void WritePointerFilesOfAcceptedLot(std::string_view lote, const std::function<void()>& write);

// A class of a reference under the name a collection gives it: the behaviour is the
// reference's, only the name shown in the registry and the logs differs.
template <class Base>
class Renamed : public Base
{
public:
    explicit Renamed(const char* className)
        : m_className(className)
    { }
    const char* ClassName() const override { return m_className; }

private:
    const char* m_className;
};

// The same, for a request that only a provider's template tells apart from the reference's.
template <class Base>
class RenamedWithTemplate : public Renamed<Base>
{
public:
    RenamedWithTemplate(const char* className, const char* modelo)
        : Renamed<Base>(className)
        , m_modelo(modelo)
    { }
    std::string NomeModelo() const override { return m_modelo; }

private:
    const char* m_modelo;
};

} // namespace providers
