#pragma once

#include "protocol/protocol.h"

#include <array>

namespace quorvel::acquisition {

// A sample record as the window keeps it: 1001 slots, of which a capture fills 0-500.
// Doubles hold both the raw 16-bit values and the spectrum magnitudes exactly.
// It lives with the capture that produces it; display/ reads it from here, so every
// dependency between the two points one way.
inline constexpr int kRecordSlots = 1001;
using Record = std::array<double, kRecordSlots>;
static_assert(protocol::kRecordLength <= kRecordSlots);

} // namespace quorvel::acquisition
