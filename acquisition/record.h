#pragma once

#include <array>

namespace quorvel {

// A sample record as the window keeps it: 1001 slots, of which a capture fills 0-500.
// Doubles hold both the raw 16-bit values and the spectrum magnitudes exactly.
inline constexpr int kRecordSlots = 1001;
using Record = std::array<double, kRecordSlots>;

} // namespace quorvel
