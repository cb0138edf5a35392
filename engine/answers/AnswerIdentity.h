#pragma once

#include "engine/answers/AnswerReader.h"

#include <string>
#include <vector>

namespace engine {

// One RPS a batch sent, as the city's note must name it. An empty field is not compared.
struct SentRps
{
    std::string Number;
    std::string Series;
    std::string Type;
    // The national DPS's Id, which its note repeats.
    std::string DpsId;
};

// What a batch sent, and what it asked about.
struct SentBatch
{
    std::vector<SentRps> Rps;
    std::string Lot;
    // The protocol the batch consults; empty when the answer gives a new one.
    std::string Protocol;
};

// Whether two notes of one answer come from the same RPS (or the same DPS).
bool SameRps(const AnswerNote& a, const AnswerNote& b);

// Why the answer may not be stored for what was sent, naming both sides ("…a resposta traz a
// NFS-e 77 do RPS 999999, mas o lote enviou o RPS 101…"); empty when it may. Every note must
// name an RPS (or DPS) that was sent, at most one note each, and every number, code and protocol
// must be of its published form, since they name files. A note that names no RPS is taken only
// where the collection's answers of that kind carry none (`rows` without its path, or the kind's
// NotasSemRps) and the lot sent one RPS.
std::string AnswerMismatch(const AnswerResult& result, const SentBatch& sent, const AnswerNoteRows& rows);

// Why a cancel answer may not be taken for the note `asked`: it names another note. Empty when it
// names that note or none.
std::string CancelMismatch(const AnswerResult& result, std::string_view asked);

} // namespace engine
