#pragma once

#include <functional>
#include <string>
#include <vector>

class TCmDatabase;
class TCmTransaction;

namespace app {

// One note of an issuer's period as the accountant gets it.
struct NotaDoPeriodo
{
    int Id = 0;
    int Lote = 0;
    std::string Numero;
    std::string DataEmissao;      // yyyy-mm-dd
    std::string DataCancelamento; // yyyy-mm-dd, empty while the note stands
    std::string Tomador;
    std::string DocumentoTomador;
    double Valor = 0;
    double ValorIss = 0;
    std::string Xml;
    std::string Evento; // the cancellation document: the national event, or the city's answer
};

// The notes of the issuer `cnpj` issued or cancelled in [inicio, proximo) (yyyy-mm-dd), oldest
// first; RPS never issued are not notes and stay out.
std::vector<NotaDoPeriodo> NotasDoPeriodo(TCmDatabase& database, TCmTransaction& transaction, const std::string& cnpj,
                                          const std::string& inicio, const std::string& proximo);

// A cancelled note whose row keeps no cancellation document takes the city's answer that the
// cancel left beside its PDF, under `pastaLotes` (the program's NFSe/Engine/PadraoTx2/).
void CompletarCancelamentos(std::vector<NotaDoPeriodo>& notas, const std::string& pastaLotes);

// The IBS and CBS totals a note carries (the tax reform's group), as written in it; empty when
// the note has none.
struct IbsCbs
{
    std::string Ibs;
    std::string Cbs;
};
IbsCbs IbsCbsDaNota(const std::string& xml);

// The summary a spreadsheet opens: ";" between columns, decimal comma, UTF-8 with its mark.
std::string ResumoCsv(const std::vector<NotaDoPeriodo>& notas);

struct ExportacaoPeriodo
{
    int Notas = 0;
    int Pdfs = 0;
    std::vector<std::string> SemPdf; // numbers of the notes whose PDF could not be had
};

// Writes the zip: each note's XML, its PDF (`pdfDaNota` answers the file, or empty when there
// is none), each cancellation document and the CSV summary. `progresso(percent, text)` is
// called as the work goes and stops it by answering false. The archive is written under a
// temporary name and takes the target's name only when whole: an interrupted or failed
// export leaves no zip behind. Raises std::runtime_error with the user's message.
ExportacaoPeriodo ExportarPeriodo(const std::vector<NotaDoPeriodo>& notas, const std::string& destino,
                                  const std::function<std::string(const NotaDoPeriodo&)>& pdfDaNota,
                                  const std::function<bool(int, const std::string&)>& progresso);

} // namespace app
