// Network ports: a port-folder entry that is a symbolic link to
// "rfc2217://HOST:PORT" or "tcp://HOST:PORT" names a serial port that another
// machine serves over the network (ser2net, for one), not a device here. HOST is a
// name, an IPv4 address in its dotted form of four decimal numbers (the shorthand and
// hexadecimal forms the resolver would also read, "127.1", "0x7f.1", are refused: a
// host never reaches an address its text does not show), or an IPv6 address in
// brackets, a link-local one with its interface after "%25" (RFC 6874:
// "[fe80::1%25eth0]"; a bare '%' is taken too), an interface of this machine;
// PORT is 1 to 65535.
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
    QString host;  // an IPv6 address without its brackets, a zone after a bare '%'
    quint16 port = 0;

    // "pi:2217", "[::1]:2217"
    QString HostAndPort() const;
    // "rfc2217://pi:2217", "tcp://[fe80::1%25eth0]:4001"
    QString Url() const;

    friend bool operator==(const NetworkAddress &, const NetworkAddress &) = default;
};

// "RFC 2217" or "raw TCP".
QString ProtocolName(NetworkProtocol protocol);

// True when text starts as a URL does ("letters://"): meant as a network port, not a
// path, whether or not the rest is well formed.
bool LooksLikeUrl(const QString &text);

// The network port text names, or why it is not one of the two forms. A reason
// quotes at most 64 characters of the text, and shows a byte that is no UTF-8 or a
// control character as \xNN.
Result<NetworkAddress> ParseNetworkAddress(const QString &text);

// What the symbolic link at path points to, as written in it and however long, when
// that looks like a URL (see LooksLikeUrl); no value for anything else (no link, a
// device path).
std::optional<QString> NetworkLinkTarget(const QString &path);

} // namespace quorvel::ports
