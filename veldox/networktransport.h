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
#include "result/result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace veldox::internal {

class NetworkTransport
{
public:
    virtual ~NetworkTransport() = default;

    // Has lost called with the reason when an open connection is lost: closed by the
    // far side, or failed.
    void SetOnLost(std::function<void(const QString &reason)> lost) { m_onLost = std::move(lost); }
    // Has notice called with a line to show when the port goes on in a way that
    // changes what its data means (a server that stopped answering purges).
    void SetOnNotice(std::function<void(const QString &line)> notice) { m_onNotice = std::move(notice); }

    // Connects, and for RFC 2217 negotiates and sets the line; on failure the
    // connection is closed again.
    virtual quorvel::Status Open(const quorvel::ports::PortSettings &settings, int stopFd) = 0;
    // Open, and not lost since.
    virtual bool IsOpen() const = 0;
    // Takes in whatever has arrived, without waiting: bytes, and the news of a
    // connection that has gone.
    virtual void TakeIn() = 0;
    virtual void Close() = 0;

    // TIMEINIT: drops what has arrived, and asks the far side to drop what it holds.
    virtual void Purge() = 0;
    // Sends one byte and waits (at most kWriteTimeoutMs) for it to leave.
    virtual void Send(std::uint8_t byte, int stopFd) = 0;
    // A data byte that has arrived, or -1.
    virtual int TakeByte() = 0;

    enum class Wait { Data, TimedOut, Stopped, Lost };
    // Waits up to timeoutMs for a data byte; telnet's own traffic does not end the wait.
    virtual Wait WaitForData(int timeoutMs, int stopFd) = 0;

protected:
    std::function<void(const QString &reason)> m_onLost;
    std::function<void(const QString &line)> m_onNotice;
};

} // namespace veldox::internal

// The module's exports. Its identity first, a text the library compares with its
// own before it takes anything else from the module: the version, the interface
// (these headers), the compiler and Qt they were built with (VELDOX_NETWORK_IDENTITY,
// set by the build for both). Then the factory: a transport for the address, not
// connected yet.
#define VELDOX_NETWORK_IDENTITY_SYMBOL "VeldoxNetworkIdentity"
using VeldoxNetworkIdentityFunction = const char *(*)();
#define VELDOX_NETWORK_FACTORY "VeldoxNetworkTransport"
using VeldoxNetworkFactory = veldox::internal::NetworkTransport *(*)(const quorvel::ports::NetworkAddress &address);
