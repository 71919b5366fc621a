// Network ports: a port-folder entry that is a symbolic link to
// "rfc2217://HOST:PORT" or "tcp://HOST:PORT" names a serial port that another
// machine serves over the network (ser2net, for one), not a device here. HOST is a
// name, an IPv4 address, or an IPv6 address in brackets; PORT is 1 to 65535.
#pragma once

#include "result/result.h"

#include <QString>

#include <optional>

namespace quorvel::ports {

enum class NetworkProtocol {
    Rfc2217,  // telnet with COM-PORT-OPTION: the line is set from here
    Tcp,      // the bytes as they are: the server sets the line
};

struct NetworkAddress
{
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    QString host;  // an IPv6 address without its brackets
    quint16 port = 0;

    // "pi:2217", "[::1]:2217"
    QString HostAndPort() const;
    // "rfc2217://pi:2217"
    QString Url() const;

    friend bool operator==(const NetworkAddress &, const NetworkAddress &) = default;
};

// "RFC 2217" or "raw TCP".
QString ProtocolName(NetworkProtocol protocol);

// True when text starts as a URL does ("letters://"): meant as a network port, not a
// path, whether or not the rest is well formed.
bool LooksLikeUrl(const QString &text);

// The network port text names, or why it is not one of the two forms.
Result<NetworkAddress> ParseNetworkAddress(const QString &text);

// What the symbolic link at path points to, as written in it, when that looks like a
// URL (see LooksLikeUrl); no value for anything else (no link, a device path).
std::optional<QString> NetworkLinkTarget(const QString &path);

} // namespace quorvel::ports
