// A port that leads over the network (see network.h), a transport (transport.h):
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
#include "veldox/transport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace veldox::internal {

class NetworkTransport : public Transport
{
public:
    // Has lost called with the reason when an open connection is lost: closed by the
    // far side, or failed.
    void SetOnLost(std::function<void(const QString &reason)> lost) { m_onLost = std::move(lost); }
    // Has notice called with a line to show when the port goes on in a way that
    // changes what its data means (a server that stopped answering purges).
    void SetOnNotice(std::function<void(const QString &line)> notice) { m_onNotice = std::move(notice); }

    // Connects, and for RFC 2217 negotiates and sets the line; on failure the
    // connection is closed again.
    virtual quorvel::Status Open(const quorvel::ports::PortSettings &settings, int stopFd) = 0;
    // The rest is the transport's. Telnet's own traffic does not end WaitForData.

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
