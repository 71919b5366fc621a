#pragma once

#include "serial/serialinterface.h"

namespace quorvel {

// The real serial library behind the program's serial interface.
class VeldoxSerial final : public SerialInterface
{
public:
    std::int16_t OPENCOM(const char *settings) override;
    void CLOSECOM() override;
    void TIMEINIT() override;
    void SENDBYTE(std::int32_t value) override;
    void DELAY(double duration) override;
    std::int16_t READBYTE() override;
};

} // namespace quorvel
