#pragma once

#include <string>

namespace app {

// A number inside a UI text: the shortest decimal that reads back as the same value, never
// with an exponent nor a trailing ".0" (80 -> "80", 62.5 -> "62.5"). Values below 2^24 are
// taken as single precision, as the window's number properties are.
std::string number_text(double value);

} // namespace app
