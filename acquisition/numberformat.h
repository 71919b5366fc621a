// A record's numbers as text, the same wherever they are written (quorvel-cli's
// output, the window's clipboard): the shortest decimal digits that read back to
// exactly the same double, so the text holds the very values the program computed.
#pragma once

#include <string>

namespace quorvel::acquisition {

// Shortest round-trip form: 255, -1, 0.1, 3.0517578125e-05, 1e+300.
std::string ShortestDigits(double value);

// The same, but always with a fraction or exponent, so that it reads as a time in
// seconds: 0.0, 2.0, 0.300164.
std::string SecondsDigits(double seconds);

} // namespace quorvel::acquisition
