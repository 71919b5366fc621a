// A port that leads over the network, as the library drives it (see network.h):
// the interface of the network module, libveldox-network.so, which holds the
// connection (through Qt Network) and the RFC 2217 negotiation. The library loads
// that module only when a port leads over the network, so a program that never
// opens one never loads Qt Network (whose dependencies cost some 8 MiB of memory
// on Debian 13).
//
// Every wait of a transport (connecting, the negotiation, a write, a read) also
// watches the stop descriptor it is given, and ends as soon as that is readable.
#pragma once

#include "ports/networkaddress.h"
#include "ports/settings.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace veldox::internal {

class NetworkTransport
{
public:
    virtual ~NetworkTransport() = default;

    // Called with the reason when an open connection is lost: closed by the far
    // side, or failed.
    std::function<void(const QString &reason)> onLost;

    // Connects, and for RFC 2217 negotiates and sets the line; empty on success,
    // otherwise why not (the connection is then closed).
    virtual QString open(const quorvel::ports::PortSettings &settings, int stopFd) = 0;
    // Open, and not lost since.
    virtual bool isOpen() const = 0;
    // Takes in whatever has arrived, without waiting: bytes, and the news of a
    // connection that has gone.
    virtual void takeIn() = 0;
    virtual void close() = 0;

    // TIMEINIT: drops what has arrived, and asks the far side to drop what it holds.
    virtual void purge() = 0;
    // Sends one byte and waits (at most kWriteTimeoutMs) for it to leave.
    virtual void send(std::uint8_t byte, int stopFd) = 0;
    // A data byte that has arrived, or -1.
    virtual int takeByte() = 0;

    enum class Wait { Data, TimedOut, Stopped, Lost };
    // Waits up to timeoutMs for a data byte; telnet's own traffic does not end the wait.
    virtual Wait waitForData(int timeoutMs, int stopFd) = 0;
};

} // namespace veldox::internal

// The module's one export: a transport for the address, not connected yet.
#define VELDOX_NETWORK_FACTORY "VeldoxNetworkTransport"
using VeldoxNetworkFactory = veldox::internal::NetworkTransport *(*)(const quorvel::ports::NetworkAddress &address);
