#pragma once

#include "acquisition/record.h"
#include "protocol/protocol.h"

#include <cstdint>

namespace quorvel::serial {
class SerialInterface;
}

namespace quorvel::acquisition {

// One exchange with the board: start the exchange, send the channel byte, pause,
// and read 501 values into slots 0-500 exactly as the library returns them
// (a byte that never came is stored as whatever the library said, usually -1).
void CaptureRecord(serial::SerialInterface &serial, std::int16_t channel, Record &samples);

} // namespace quorvel::acquisition
