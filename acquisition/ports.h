// The ports Quorvel offers and how it opens them, the same for the window and
// quorvel-cli: COM1 to COM6, each at 38400 baud, no parity, 8 data bits, 1 stop bit,
// and repeated captures 500 ms apart.
#pragma once

#include <string>

namespace quorvel {

inline constexpr int kFirstPort = 1; // COM1
inline constexpr int kLastPort = 6;  // COM6

// Milliseconds between the starts of repeated captures: the window's Auto, and
// quorvel-cli's capture unless told otherwise.
inline constexpr int kRepeatIntervalMs = 500;

// "COMn".
std::string PortName(int port);

// The settings string that opens COMn: "COMn:38400,N,8,1".
std::string PortSettings(int port);

} // namespace quorvel
