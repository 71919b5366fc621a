// The open port as the library's operations drive it, whichever way it leads: the
// device (deviceport.h) or the network (networktransport.h). OPENCOM opens one of the
// two and keeps it as the library's transport; every other operation calls it, once,
// without asking which it is.
#pragma once

#include <cstdint>

namespace veldox::internal {

class Transport
{
public:
    virtual ~Transport() = default;

    // Open, and not lost since.
    virtual bool IsOpen() const = 0;
    // Takes in whatever has arrived, without waiting: bytes, and the news of a port
    // that has gone.
    virtual void TakeIn() = 0;
    virtual void Close() = 0;

    // TIMEINIT: drops what has arrived, and what the far side of a network port holds.
    virtual void Purge() = 0;
    // Sends one byte and waits (at most kWriteTimeoutMs) for it to leave.
    virtual void Send(std::uint8_t byte, int stopFd) = 0;
    // A data byte that has arrived, or -1.
    virtual int TakeByte() = 0;

    // How a wait for a byte ended. Lost: the port has gone, its reason kept for
    // LASTERROR, and it is no longer open.
    enum class Wait { Data, TimedOut, Stopped, Lost };
    // Waits up to timeoutMs for a data byte, or until the stop descriptor becomes
    // readable (a device's wait, never longer than the exchange's read budget, does
    // not watch it).
    virtual Wait WaitForData(int timeoutMs, int stopFd) = 0;
};

} // namespace veldox::internal
