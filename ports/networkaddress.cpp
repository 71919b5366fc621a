#include "ports/networkaddress.h"

#include "platform/filenames.h"
#include "ports/portlink.h"
#include "ports/settings.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#else
#include <QFileInfo>
#endif

namespace quorvel::ports {

namespace {

constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr char kTcpScheme[] = "tcp://";
// A host name's longest form (RFC 1035), and its labels'.
constexpr qsizetype kMaxHostName = 253;
constexpr qsizetype kMaxLabel = 63;

bool IsLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Longer parts of an address are cut short in a reason, so that a line stays a line.
constexpr qsizetype kMaxShown = 64;

// The character at i as a reason shows it: a byte that is no UTF-8, or a control
// character, as \xNN (the way a line shows the address itself); any other as it is,
// a character beyond U+FFFF whole. count is how many UTF-16 units it takes.
QString ShownCharacter(const QString &text, qsizetype i, qsizetype &count)
{
    const char16_t unit = text[i].unicode();
    count = 1;
    if (platform::IsEscapedByte(unit))
        return QStringLiteral("\\x%1").arg(unsigned(platform::EscapedByte(unit)), 2, 16, QLatin1Char('0'));
    if (unit < 0x20 || unit == 0x7f || (unit >= 0x80 && unit < 0xa0))
        return QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'));
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        count = 2;
        return text.mid(i, 2);
    }
    if (QChar::isSurrogate(unit))
        return QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
    return QString(text[i]);
}

// A part of the address as a reason quotes it: each character as ShownCharacter
// shows it, cut short past kMaxShown characters.
QString Shown(const QString &text)
{
    QString shown;
    qsizetype i = 0;
    while (i < text.size() && i < kMaxShown) {
        qsizetype count = 1;
        shown += ShownCharacter(text, i, count);
        i += count;
    }
    if (i < text.size())
        shown += QStringLiteral("...");
    return shown;
}

// Letters, digits and inner hyphens, dot-separated (RFC 1123); why not, or empty.
QString HostNameProblem(const QString &host)
{
    if (host.size() > kMaxHostName)
        return QStringLiteral("the host name is longer than %1 characters").arg(kMaxHostName);
    const QStringList labels = host.split(u'.');
    for (const QString &label : labels) {
        if (label.isEmpty())
            return QStringLiteral("the host name has an empty part");
        if (label.size() > kMaxLabel)
            return QStringLiteral("a part of the host name is longer than %1 characters").arg(kMaxLabel);
        for (qsizetype i = 0; i < label.size(); ++i) {
            const QChar c = label[i];
            if (!IsLetter(c) && !IsDigit(c) && c != u'-') {
                qsizetype count = 1;
                return QStringLiteral("the host name holds '%1'").arg(ShownCharacter(label, i, count));
            }
        }
        if (label.front() == u'-' || label.back() == u'-')
            return QStringLiteral("a part of the host name starts or ends with '-'");
    }
    return {};
}

// Meant as an IPv4 address: all digits and dots, or any form the system's resolver
// would read as a number (inet_aton: "127.1", "0x7f.1", "2130706433", "0177.0.0.1").
// Only the dotted form of four decimal numbers is taken, so that a host never
// reaches an address its text does not show.
bool LooksNumeric(const QString &host)
{
    bool digitsAndDots = true;
    for (const QChar c : host) {
        if (!IsLetter(c) && !IsDigit(c) && c != u'.')
            return false;  // a host name's problem, or none
        if (!IsDigit(c) && c != u'.')
            digitsAndDots = false;
    }
    if (digitsAndDots)
        return true;
    in_addr parsed{};
    return ::inet_aton(host.toLatin1().constData(), &parsed) != 0;
}

bool IsIpv4(const QString &host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        for (const QChar c : part)
            if (!IsDigit(c))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// The zone of a link-local IPv6 address, after its '%': "%25" is the '%' escaped
// as a URL writes it (RFC 6874, "fe80::1%25eth0"); a bare '%' is taken too
// ("fe80::1%eth0"). The zone must name an interface of this machine, by name or by
// number. Sets zone, or returns why not.
QString ZoneProblem(const QString &afterPercent, QString &zone)
{
    zone = afterPercent.startsWith(QLatin1String("25")) ? afterPercent.mid(2) : afterPercent;
    if (zone.isEmpty())
        return QStringLiteral("no interface after the '%' of the IPv6 address (fe80::1%25eth0)");
    if (zone.size() >= IF_NAMESIZE)
        return QStringLiteral("the interface '%1' has a name longer than %2 characters").arg(Shown(zone)).arg(IF_NAMESIZE - 1);
    for (qsizetype i = 0; i < zone.size(); ++i) {
        const QChar c = zone[i];
        if (!IsLetter(c) && !IsDigit(c) && c != u'.' && c != u'_' && c != u'-' && c != u'~') {
            qsizetype count = 1;
            return QStringLiteral("the interface name holds '%1'").arg(ShownCharacter(zone, i, count));
        }
    }
    bool numbered = false;
    const uint number = zone.toUInt(&numbered);
    char name[IF_NAMESIZE] = {};
    const bool exists = numbered ? number > 0 && ::if_indextoname(number, name) != nullptr
                                 : ::if_nametoindex(zone.toLatin1().constData()) != 0;
    if (!exists)
        return QStringLiteral("this machine has no network interface '%1' (the zone after '%')").arg(Shown(zone));
    return {};
}

// An IPv6 address alone (no zone): hexadecimal digits, colons and the dots of an
// IPv4 tail, checked before inet_pton, which would stop at a NUL and take the rest
// for nothing.
bool IsIpv6Address(const QString &address)
{
    if (address.isEmpty() || address.size() > INET6_ADDRSTRLEN)
        return false;
    for (const QChar c : address) {
        const bool hex = IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u':' && c != u'.')
            return false;
    }
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
}

// An IPv6 address, with a zone after '%' for a link-local one; why not, or empty.
// host becomes the address with its zone after a bare '%' ("fe80::1%eth0").
QString Ipv6Problem(const QString &inBrackets, QString &host)
{
    const qsizetype percent = inBrackets.indexOf(u'%');
    const QString address = percent < 0 ? inBrackets : inBrackets.left(percent);
    if (!IsIpv6Address(address))
        return QStringLiteral("'%1' is not an IPv6 address").arg(Shown(address));
    host = address;
    if (percent < 0)
        return {};
    QString zone;
    if (const QString why = ZoneProblem(inBrackets.mid(percent + 1), zone); !why.isEmpty())
        return why;
    host += u'%' + zone;
    return {};
}

} // namespace

QString NetworkAddress::HostAndPort() const
{
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return shownHost + u':' + QString::number(port);
}

QString NetworkAddress::Url() const
{
    // A zone's '%' as a URL writes it (RFC 6874): "[fe80::1%25eth0]".
    QString shown = HostAndPort();
    if (host.contains(u':'))
        shown.replace(u'%', QStringLiteral("%25"));
    return QString::fromLatin1(protocol == NetworkProtocol::Rfc2217 ? kRfc2217Scheme : kTcpScheme) + shown;
}

QString ProtocolName(NetworkProtocol protocol)
{
    return protocol == NetworkProtocol::Rfc2217 ? QStringLiteral("RFC 2217") : QStringLiteral("raw TCP");
}

bool LooksLikeUrl(const QString &text)
{
    const qsizetype at = text.indexOf(QStringLiteral("://"));
    if (at <= 0)
        return false;
    for (qsizetype i = 0; i < at; ++i)
        if (!IsLetter(text[i]) && !(i > 0 && IsDigit(text[i])))
            return false;
    return true;
}

Result<NetworkAddress> ParseNetworkAddress(const QString &text)
{
    const auto fail = [](const QString &why) { return Failure{why.toStdString()}; };
    NetworkAddress address;
    QString rest;
    if (text.startsWith(QLatin1String(kRfc2217Scheme))) {
        address.protocol = NetworkProtocol::Rfc2217;
        rest = text.mid(static_cast<qsizetype>(sizeof kRfc2217Scheme - 1));
    } else if (text.startsWith(QLatin1String(kTcpScheme))) {
        address.protocol = NetworkProtocol::Tcp;
        rest = text.mid(static_cast<qsizetype>(sizeof kTcpScheme - 1));
    } else {
        return fail(QStringLiteral("not rfc2217://HOST:PORT nor tcp://HOST:PORT"));
    }

    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("the IPv6 address has no closing ']'"));
        if (const QString why = Ipv6Problem(rest.mid(1, close - 1), address.host); !why.isEmpty())
            return fail(why);
        if (rest.size() == close + 1 || rest[close + 1] != u':')
            return fail(QStringLiteral("no port after the host (HOST:PORT)"));
        portText = rest.mid(close + 2);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return fail(QStringLiteral("no port after the host (HOST:PORT)"));
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.isEmpty())
            return fail(QStringLiteral("no host before the port"));
        if (address.host.contains(u':')) {
            if (IsIpv6Address(address.host.left(address.host.indexOf(u'%'))))
                return fail(QStringLiteral("an IPv6 address goes in brackets: [%1]").arg(Shown(address.host)));
            return fail(QStringLiteral("more than one ':' in '%1': one goes between HOST and PORT")
                            .arg(Shown(rest)));
        }
        if (LooksNumeric(address.host)) {
            if (!IsIpv4(address.host))
                return fail(QStringLiteral("'%1' is not a dotted IPv4 address (four numbers from 0 to 255, as in "
                                           "192.168.1.20)")
                                .arg(Shown(address.host)));
        } else if (const QString why = HostNameProblem(address.host); !why.isEmpty()) {
            return fail(why);
        }
    }
    if (portText.isEmpty())
        return fail(QStringLiteral("no port after the host (HOST:PORT)"));
    const auto port = ParseWholeNumber(portText.toStdString(), 65535);
    if (!port || *port == 0 || (portText.size() > 1 && portText.front() == u'0'))
        return fail(QStringLiteral("'%1' is not a port number from 1 to 65535").arg(Shown(portText)));
    address.port = static_cast<quint16>(*port);
    return address;
}

std::optional<QString> NetworkLinkTarget(const QString &path)
{
#if defined(Q_OS_UNIX)
    const std::optional<std::string> target = ReadLink(QFile::encodeName(path).toStdString());
    if (!target)
        return std::nullopt;
    // Bytes that are no UTF-8 kept as they are, for a message to show them escaped.
    const QString text = platform::DecodeFileName(QByteArray::fromStdString(*target));
#else
    const QFileInfo info(path);
    if (!info.isSymLink())
        return std::nullopt;
    const QString text = info.symLinkTarget();
#endif
    if (!LooksLikeUrl(text))
        return std::nullopt;
    return text;
}

} // namespace quorvel::ports
