/*
 * Runs one exchange over the serial interface; slots past the record length are left untouched and
 * keep what the caller's record held before.
 */
#include "acquisition/capture.h"

#include "serial/serialinterface.h"

namespace quorvel::acquisition {

void CaptureRecord(serial::SerialInterface &serial, std::int16_t channel, Record &samples)
{
    serial.TIMEINIT();
    serial.SENDBYTE(static_cast<std::int32_t>(channel));
    serial.DELAY(protocol::kCapturePause);
    for (int i = 0; i < protocol::kRecordLength; ++i)
        samples[static_cast<std::size_t>(i)] = serial.READBYTE();
}

} // namespace quorvel::acquisition
