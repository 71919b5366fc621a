#pragma once

#include "acquisition/record.h"

#include <cstdint>

namespace quorvel {

class SerialInterface;

inline constexpr int kCaptureLength = 501;   // samples per record, slots 0-500
inline constexpr double kCapturePause = 200; // DELAY value between request and reads

// The channels a capture can ask for: the channel byte is 1 to 6.
inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 6;

// One exchange with the board: start the exchange, send the channel byte, pause,
// and read 501 values into slots 0-500 exactly as the library returns them
// (a byte that never came is stored as whatever the library said, usually -1).
void CaptureRecord(SerialInterface &serial, std::int16_t channel, Record &samples);

} // namespace quorvel
