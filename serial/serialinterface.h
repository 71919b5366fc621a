#pragma once

#include <cstdint>

namespace quorvel::serial {

// The six serial-library operations the program uses, as it calls them. The window
// and the capture cycle are handed one of these, so tests can put a scripted fake
// where the real library would be.
class SerialInterface
{
public:
    virtual ~SerialInterface() = default;

    // Opens the port named by a settings string such as "COM2:38400,N,8,1".
    // 0 means the port could not be opened; anything else means success.
    virtual std::int16_t OPENCOM(const char *settings) = 0;
    // Closes whatever port is open; harmless when none is.
    virtual void CLOSECOM() = 0;
    // Starts a new exchange with the board.
    virtual void TIMEINIT() = 0;
    // Sends the low 8 bits of value as one byte.
    virtual void SENDBYTE(std::int32_t value) = 0;
    // Pauses for the given number of milliseconds.
    virtual void DELAY(double duration) = 0;
    // The next received byte (0-255), or -1 when none arrived.
    virtual std::int16_t READBYTE() = 0;
};

} // namespace quorvel::serial
