// Port settings strings of the form "COMn:baud,parity,data,stop", e.g. "COM2:38400,N,8,1".
// Pure functions without Qt, so they can be fuzzed and unit-tested on their own.
#pragma once

#include "protocol/protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ports {

using protocol::Parity;
using protocol::StopBits;

// A settings string read: the port and the line it is to be opened with.
struct PortSettings : protocol::LineSettings
{
    int port = 0; // n of COMn, 1..255

    friend bool operator==(const PortSettings &, const PortSettings &) = default;
};

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 255;
inline constexpr std::int32_t kMinBaud = 50;
inline constexpr std::int32_t kMaxBaud = 4000000;
// Longer input is never a valid settings string ("COM255:4000000,N,8,1.5" is 22 characters).
inline constexpr std::size_t kMaxSettingsLength = 64;

// A whole number written in decimal digits alone (no sign, blank, fraction or
// exponent; leading zeros allowed), from 0 to maximum; no value for anything else,
// however many digits it has. The one reader of whole numbers: the settings string's
// fields, the boards' and quorvel-cli's counted options.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text, std::int64_t maximum);

// "COMn" with n in 1..255, written without sign or leading zeros; anything else gives no value.
std::optional<int> ParsePortName(std::string_view text);

// The whole settings string, strictly: no spaces, no extra or missing fields.
// Parity is one of N, E, O, M, S (either case); stop bits are 1, 1.5 or 2.
std::optional<PortSettings> ParseSettings(std::string_view text);

// Text from outside, made safe for a one-line message: double-quoted, with quotes,
// backslashes and anything outside printable ASCII escaped, and cut after a bounded length.
std::string QuoteForMessage(std::string_view text);

} // namespace quorvel::ports
