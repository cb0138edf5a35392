#pragma once

#include "tools/citysim/CitySim.h"

#include <string>
#include <string_view>

namespace tools {

// What the ABRASF-model cities of the simulator share: how a request document is found in its
// SOAP body and how an answer document goes back.

// The request document inside the SOAP body: the body's element itself, a child of the
// operation element, or a document escaped inside it; empty when none is named `root`.
std::string RequestDocument(const std::string& envelope, std::string_view root);

// The answer document goes back escaped inside "<action>Result", as these services do.
CityAnswer WrappedAnswer(std::string_view action, std::string_view nameSpace, const std::string& document);

// An answer document holding one message, shortened to what the layouts allow.
std::string MessageAnswer(std::string_view root, std::string_view nameSpace, std::string_view code,
                          std::string_view text);

// The operation named by a SOAP action: its last part after "/", "#" or ":".
std::string_view ActionName(std::string_view action);

} // namespace tools
