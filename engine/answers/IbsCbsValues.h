#pragma once

#include <string>

namespace engine {

// The IBS and CBS the national service computed for a note (infNFSe/IBSCBS), each value as
// the note writes it ("38.80", "0.90"); empty where the note has no such element.
struct IbsCbsValues
{
    bool Present = false; // the note has the group: its DPS declared one
    std::string CodigoLocalidadeIncidencia, LocalidadeIncidencia;
    std::string BaseCalculo;
    std::string AliquotaIbsUf, ReducaoIbsUf, AliquotaEfetivaIbsUf;
    std::string AliquotaIbsMun, ReducaoIbsMun, AliquotaEfetivaIbsMun;
    std::string AliquotaCbs, ReducaoCbs, AliquotaEfetivaCbs;
    std::string ValorIbsUf, ValorIbsMun, ValorIbsTotal, ValorCbs, ValorTotalNota;
};

// The computed group of the first NFS-e of `nfseXml` (the note alone, or a service answer that
// holds it, prefixed or not). A note without the group gives Present false; text that is not
// XML throws EmvlNFSeException, so an unreadable note is never taken for one without taxes.
IbsCbsValues ReadIbsCbsValues(const std::string& nfseXml);

} // namespace engine
