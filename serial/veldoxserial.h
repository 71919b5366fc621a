#pragma once

#include "serial/serialinterface.h"

namespace quorvel::serial {

// The real serial library behind the program's serial interface: each operation is
// passed straight on to the library's function of the same name. It is also the one
// base for wrappers that change or watch a call on its way: they override that call
// and pass it on with VeldoxSerial::.
class VeldoxSerial : public SerialInterface
{
public:
    std::int16_t OPENCOM(const char *settings) override;
    void CLOSECOM() override;
    void TIMEINIT() override;
    void SENDBYTE(std::int32_t value) override;
    void DELAY(double duration) override;
    std::int16_t READBYTE() override;

    // Hands the library the descriptor that turns readable on a stop signal (see
    // quorvel::platform::StopSignalNotifier), so that a stop ends the library's waits at once.
    static void StopWaitsOn(int descriptor);
};

} // namespace quorvel::serial
