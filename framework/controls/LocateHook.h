#pragma once

#include <functional>
#include <string>

class QWidget;
class TCmDataSet;

namespace framework {

// The locate window a lookup's search opens: it moves `dataSet` to the record the user chose among
// `fields` (";"-separated) and answers whether one was chosen. The program that has the window
// installs it; without one a search finds nothing.
using LocateFunction =
    std::function<bool(QWidget* parent, TCmDataSet& dataSet, const std::string& fields, const std::string& caption)>;

void SetLocateHook(LocateFunction locate);
const LocateFunction& LocateHook();

// The search window a data-editing window opens over its dataset (its fields offered, its
// caption "Pesquisar " + plural); true when the dataset was moved to a found record.
void SetSearchHook(LocateFunction search);
const LocateFunction& SearchHook();

} // namespace framework
