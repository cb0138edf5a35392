#pragma once

#include <string>

namespace transmission {

// A row made to replace an issued note, as its link columns name the note, and the replaced
// row as it stands now.
struct SubstitutionLink
{
    int IdSubstituido = 0;
    // The substitute row's own RPS number: the city is asked for its note by it.
    std::string NumeroRps;
    std::string NotaSubstituida;
    // The cancel code for the ABRASF request, or the national reason code (01 to 05, 99).
    std::string CodigoMotivo;
    std::string Motivo;

    // The replaced row: its note, and whether it already left the live notes.
    bool Encontrada = false;
    std::string NumeroAtual;
    std::string Xml;
    bool Cancelada = false;
    int IdSubstituto = 0;
};

// What stops a substitution before anything is read or sent: the replaced row gone, without a
// note, or already cancelled or replaced by another row. Empty when it may go.
std::string SubstitutionBlock(const SubstitutionLink& link, int idRps);

} // namespace transmission
