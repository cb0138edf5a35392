#pragma once

#include "tools/citysim/DialectCity.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

class Abrasf100City;
class Abrasf2City;

// A provider's dialect as a file of tools/citysim/dialects/, built into the simulator: one INI
// section per SOAP operation, holding the request it takes, the checks a well-formed request
// passes and who answers. A dialect starts from another's rows ([Dialeto] Base=) and changes the
// rows where it deviates; [Todas] changes every row, [Padrao] gives the rows the file adds the
// keys they lack, [Valores] gives the values its rows use as {name} when the caller gives none. ABRASF.ini describes
// the keys.
//
// The steps of Confere.<name>= (in the file's order; a message after " | " replaces the step's
// own):
//   corpo-tem A B…           each element has text in the request's body
//   corpo-contem T…          the body holds each text (corpo-contem-sem-caixa: ignoring case)
//   corpo-sem T              the body does not hold the text
//   corpo-escapado E         the body's element E holds an escaped document
//   acao-contem T            the SOAP action holds the text
//   contem T / sem T         the document holds / does not hold the text
//   ascii                    the document has no byte beyond ASCII
//   raiz-contem T…           the root's start tag holds each text
//   namespace E URI          the document's first element E is in that namespace
//   primeiro E               element E opens right after the root's start tag
//   apos A B                 element B opens right after A closes
//   valor XPATH V            the text at XPATH (namespaces set aside) is V
//   iguais XPATH1 XPATH2     the two texts are the same
//   exige E…                 each element is taken out of the document, and had text
//   retira E…                each element is taken out of the document, if there
//   retira-valor E V         E is taken out, and held exactly V
//   retira-como E XPATH      E is taken out, and held the text at XPATH
//   retira-data E            E is taken out, and held a date as dd/mm/aaaa
//   troca DE PARA            every DE of the document becomes PARA
//   troca-namespace DE PARA  the namespace DE becomes PARA wherever it is declared
// Entrega.<name>= steps shape the document the ledger reads, after the schema passed: troca,
// troca-namespace, retira, sem-namespaces, and "documento TEMPLATE" (a new document). Templates,
// there and in Responde=, fill {texto:XPATH} with the text (escaped) and {xml:XPATH} with the
// element found in the document without its namespaces.

// A dialect file as built into the program: its name (the file's, without ".ini") and text.
struct DialectFile
{
    std::string_view Name;
    std::string_view Text;
};
const std::vector<DialectFile>& DialectFiles();

// The ledgers that answer a dialect's operations; a dialect needs the one its model names.
struct DialectLedgers
{
    Abrasf100City* Abrasf100 = nullptr;
    Abrasf2City* Abrasf2 = nullptr;
};

// The values a dialect's rows use as {name}; an empty one counts as not given.
using DialectValues = std::map<std::string, std::string, std::less<>>;

// The rows of the dialect named (ignoring case). Throws std::invalid_argument for an unknown
// dialect, a file that does not hold together, or a value neither given nor in a file's
// [Valores] ("este dialeto precisa de --name").
std::vector<DialectService> DialectRows(std::string_view name, const DialectLedgers& ledgers,
                                        const DialectValues& values);

// The value `name` as the dialects read it: the one given, else the files' [Valores] row, with the
// values it names filled in.
std::string DialectValue(std::string_view name, const DialectValues& values);

// The [Dialeto] value `key` of the dialect named; `fallback` when the file has none.
std::string DialectSetting(std::string_view name, std::string_view key, std::string_view fallback);

} // namespace tools
