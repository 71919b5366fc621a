#include "ports/networkaddress.h"

#include "ports/settings.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>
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

// ASCII only, where QChar::isLetter would also take letters such as 'é'; the host name, zone and
// scheme checks rely on this.
bool IsLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Letters, digits and inner hyphens, dot-separated (RFC 1123); why not, or empty.
QString HostNameProblem(const QString &host)
{
    if (host.size() > kMaxHostName)
        return QStringLiteral("the host name is longer than %1 characters").arg(kMaxHostName);
    // split keeps empty parts, so "a..b" and "host." are both refused below. The empty test must
    // come first, since front() and back() need a character.
    const QStringList labels = host.split(u'.');
    for (const QString &label : labels) {
        if (label.isEmpty())
            return QStringLiteral("the host name has an empty part");
        if (label.size() > kMaxLabel)
            return QStringLiteral("a part of the host name is longer than %1 characters").arg(kMaxLabel);
        if (label.front() == u'-' || label.back() == u'-')
            return QStringLiteral("a part of the host name starts or ends with '-'");
        for (const QChar c : label)
            if (!IsLetter(c) && !IsDigit(c) && c != u'-')
                return QStringLiteral("the host name holds '%1'").arg(c);
    }
    return {};
}

// All digits and dots: meant as an IPv4 address, which must then be a whole one.
bool LooksNumeric(const QString &host)
{
    for (const QChar c : host)
        if (!IsDigit(c) && c != u'.')
            return false;
    return true;
}

// An IPv6 address, with a zone after '%' for a link-local one ("fe80::1%eth0").
bool IsIpv6(const QString &host)
{
    const qsizetype percent = host.indexOf(u'%');
    const QString address = percent < 0 ? host : host.left(percent);
    if (percent >= 0) {
        const QString zone = host.mid(percent + 1);
        if (zone.isEmpty())
            return false;
        for (const QChar c : zone)
            if (!IsLetter(c) && !IsDigit(c) && c != u'.' && c != u'_' && c != u'-')
                return false;
    }
    // inet_pton knows no zones, so it gets only the part before '%'. The parsed bytes are dropped;
    // only the verdict counts.
    in6_addr parsed{};
    return !address.isEmpty() && ::inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
}

bool IsIpv4(const QString &host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // A leading zero is refused because some programs read such a part as octal: 010 could
        // mean 8 or 10. The three-digit limit also keeps toInt from overflowing.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

} // namespace

QString NetworkAddress::HostAndPort() const
{
    // The host is stored without brackets, so an IPv6 one gets them back here to set its colons
    // apart from the port's: ::1 and 23 give [::1]:23.
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return shownHost + u':' + QString::number(port);
}

QString NetworkAddress::Url() const
{
    return QString::fromLatin1(protocol == NetworkProtocol::Rfc2217 ? kRfc2217Scheme : kTcpScheme) + HostAndPort();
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
        // sizeof counts the terminating zero, so 11 - 1 = 10 characters are skipped.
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
        // In [::1]:23 the bracket closes at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        address.host = rest.mid(1, close - 1);
        if (!IsIpv6(address.host))
            return fail(QStringLiteral("'%1' is not an IPv6 address").arg(address.host));
        // The size is tested first so that the index stays inside the text.
        if (rest.size() == close + 1 || rest[close + 1] != u':')
            return fail(QStringLiteral("no port after the host (HOST:PORT)"));
        portText = rest.mid(close + 2);
    } else {
        // Splitting at the last colon leaves fe80::1 as the host of fe80::1:23, and its own colons
        // then bring the hint about brackets.
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return fail(QStringLiteral("no port after the host (HOST:PORT)"));
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.isEmpty())
            return fail(QStringLiteral("no host before the port"));
        if (address.host.contains(u':'))
            return fail(QStringLiteral("an IPv6 address goes in brackets: [%1]").arg(address.host));
        if (LooksNumeric(address.host)) {
            if (!IsIpv4(address.host))
                return fail(QStringLiteral("'%1' is not an IPv4 address").arg(address.host));
        } else if (const QString why = HostNameProblem(address.host); !why.isEmpty()) {
            return fail(why);
        }
    }
    if (portText.isEmpty())
        return fail(QStringLiteral("no port after the host (HOST:PORT)"));
    const auto port = ParseWholeNumber(portText.toStdString(), 65535);
    // "0" fails the zero test and "023" the leading zero test.
    if (!port || *port == 0 || (portText.size() > 1 && portText.front() == u'0'))
        return fail(QStringLiteral("'%1' is not a port number from 1 to 65535").arg(portText));
    address.port = static_cast<quint16>(*port);
    return address;
}

std::optional<QString> NetworkLinkTarget(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the link itself; stat would follow it, and an address names no existing file.
    if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    // Whole: a link holds at most 4095 bytes, and a longer address cut short would
    // read as a file's name.
    char target[4096];
    const ssize_t length = ::readlink(name.constData(), target, sizeof target);
    // A full buffer may mean a cut target, so it counts as failure. readlink adds no terminating
    // zero, hence the explicit length below.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return std::nullopt;
    const QString text = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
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
