// The form of a network port's address, and where a port-folder entry that is a
// link to one leads.
#include "platform/filenames.h"
#include "ports/networkaddress.h"
#include "ports/portfolder.h"
#include "ports/portlink.h"

#include "support/testportfolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using quorvel::ports::NetworkProtocol;

class TestPortsNetworkAddress : public QObject
{
    Q_OBJECT

private slots:
    void wellFormed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("url");  // as the port is written back, when not as given
        const int rfc = static_cast<int>(NetworkProtocol::Rfc2217);
        const int tcp = static_cast<int>(NetworkProtocol::Tcp);
        QTest::newRow("name") << "rfc2217://pi:2217" << rfc << "pi" << 2217 << QString();
        QTest::newRow("dotted name") << "rfc2217://lab-pi.example.org:4001" << rfc << "lab-pi.example.org" << 4001 << QString();
        QTest::newRow("IPv4") << "tcp://10.98.0.123:4001" << tcp << "10.98.0.123" << 4001 << QString();
        QTest::newRow("loopback") << "rfc2217://127.0.0.1:1" << rfc << "127.0.0.1" << 1 << QString();
        QTest::newRow("highest port") << "tcp://pi:65535" << tcp << "pi" << 65535 << QString();
        QTest::newRow("IPv6") << "rfc2217://[::1]:2217" << rfc << "::1" << 2217 << QString();
        QTest::newRow("IPv6, full") << "tcp://[2001:db8::42:1]:7000" << tcp << "2001:db8::42:1" << 7000 << QString();
        // The zone's '%' is written "%25" in a URL (RFC 6874); a bare one is taken too.
        QTest::newRow("IPv6 with a zone") << "tcp://[fe80::1%25lo]:7000" << tcp << "fe80::1%lo" << 7000 << QString();
        QTest::newRow("zone after a bare %") << "tcp://[fe80::1%lo]:7000" << tcp << "fe80::1%lo" << 7000
                                             << "tcp://[fe80::1%25lo]:7000";
        QTest::newRow("zone by number") << "tcp://[fe80::1%251]:7000" << tcp << "fe80::1%1" << 7000 << QString();
        QTest::newRow("name starting with a digit") << "tcp://3com:23" << tcp << "3com" << 23 << QString();
    }

    void wellFormed()
    {
        QFETCH(QString, text);
        QFETCH(int, protocol);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, url);
        const auto address = quorvel::ports::ParseNetworkAddress(text);
        QVERIFY2(address, address.Reason().c_str());
        QCOMPARE(static_cast<int>(address->protocol), protocol);
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
        QCOMPARE(address->Url(), url.isEmpty() ? text : url);
        // What is written back reads as the same port.
        const auto again = quorvel::ports::ParseNetworkAddress(address->Url());
        QVERIFY2(again, again.Reason().c_str());
        QCOMPARE(*again, *address);
        QVERIFY(quorvel::ports::LooksLikeUrl(text));
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");
        const QString forms = QStringLiteral("not rfc2217://HOST:PORT nor tcp://HOST:PORT");
        const QString noPort = QStringLiteral("no port after the host (HOST:PORT)");
        QTest::newRow("no port") << "rfc2217://pi" << noPort;
        QTest::newRow("empty port") << "tcp://pi:" << noPort;
        QTest::newRow("no host") << "tcp://:4001" << "no host before the port";
        QTest::newRow("nothing after the scheme") << "rfc2217://" << noPort;
        QTest::newRow("port 0") << "tcp://pi:0" << "'0' is not a port number from 1 to 65535";
        QTest::newRow("port too big") << "tcp://pi:65536" << "'65536' is not a port number from 1 to 65535";
        QTest::newRow("port with a sign") << "tcp://pi:+23" << "'+23' is not a port number from 1 to 65535";
        QTest::newRow("leading zero") << "tcp://pi:023" << "'023' is not a port number from 1 to 65535";
        QTest::newRow("a path after the port") << "rfc2217://pi:2217/x" << "'2217/x' is not a port number from 1 to 65535";
        QTest::newRow("pyserial's options") << "rfc2217://pi:2217?ign_set_control"
                                            << "'2217?ign_set_control' is not a port number from 1 to 65535";
        QTest::newRow("other scheme") << "socket://pi:4001" << forms;
        QTest::newRow("capital scheme") << "RFC2217://pi:2217" << forms;
        QTest::newRow("telnet scheme") << "telnet://pi:23" << forms;
        QTest::newRow("bare IPv6") << "tcp://::1:2217" << "an IPv6 address goes in brackets: [::1]";
        QTest::newRow("unclosed bracket") << "tcp://[::1:2217" << "the IPv6 address has no closing ']'";
        QTest::newRow("bracketed IPv4") << "tcp://[127.0.0.1]:2217" << "'127.0.0.1' is not an IPv6 address";
        QTest::newRow("empty brackets") << "tcp://[]:2217" << "'' is not an IPv6 address";
        QTest::newRow("brackets, no port") << "tcp://[::1]" << noPort;
        const QString notDotted = QStringLiteral("'%1' is not a dotted IPv4 address (four numbers from 0 to 255, as in "
                                                 "192.168.1.20)");
        QTest::newRow("IPv4 out of range") << "tcp://999.1.1.1:23" << notDotted.arg("999.1.1.1");
        QTest::newRow("IPv4, three parts") << "tcp://10.0.1:23" << notDotted.arg("10.0.1");
        // Forms the resolver reads as 127.0.0.1: refused alike, none taken as a name.
        QTest::newRow("IPv4 shorthand") << "tcp://127.1:23" << notDotted.arg("127.1");
        QTest::newRow("IPv4, hexadecimal part") << "tcp://0x7f.1:23" << notDotted.arg("0x7f.1");
        QTest::newRow("IPv4, hexadecimal whole") << "tcp://0x7f000001:23" << notDotted.arg("0x7f000001");
        QTest::newRow("IPv4, one number") << "tcp://2130706433:23" << notDotted.arg("2130706433");
        QTest::newRow("IPv4, octal part") << "tcp://0177.0.0.1:23" << notDotted.arg("0177.0.0.1");
        QTest::newRow("IPv4, capital X") << "tcp://0X7F.0.0.1:23" << notDotted.arg("0X7F.0.0.1");
        QTest::newRow("two ports") << "rfc2217://h:2217:2217"
                                   << "more than one ':' in 'h:2217:2217': one goes between HOST and PORT";
        QTest::newRow("two colons, IPv4") << "tcp://10.0.0.1::23" << "more than one ':' in '10.0.0.1::23': one goes "
                                                                     "between HOST and PORT";
        QTest::newRow("bare IPv6 with a zone") << "tcp://fe80::1%25lo:23" << "an IPv6 address goes in brackets: "
                                                                            "[fe80::1%25lo]";
        QTest::newRow("unknown interface") << "tcp://[fe80::1%25nosuch0]:23"
                                           << "this machine has no network interface 'nosuch0' (the zone after '%')";
        QTest::newRow("unknown interface, bare %") << "tcp://[fe80::1%nosuch0]:23"
                                                   << "this machine has no network interface 'nosuch0' (the zone after '%')";
        QTest::newRow("no interface number") << "tcp://[fe80::1%254000000000]:23"
                                             << "this machine has no network interface '4000000000' (the zone after '%')";
        QTest::newRow("empty zone") << "tcp://[fe80::1%]:23"
                                    << "no interface after the '%' of the IPv6 address (fe80::1%25eth0)";
        QTest::newRow("empty escaped zone") << "tcp://[fe80::1%25]:23"
                                            << "no interface after the '%' of the IPv6 address (fe80::1%25eth0)";
        QTest::newRow("zone with a slash") << "tcp://[fe80::1%25a/b]:23" << "the interface name holds '/'";
        QTest::newRow("zone with another escape") << "tcp://[fe80::1%25%25lo]:23" << "the interface name holds '%'";
        QTest::newRow("long zone") << "tcp://[fe80::1%25abcdefghijklmnop]:23"
                                   << "the interface 'abcdefghijklmnop' has a name longer than 15 characters";
        QTest::newRow("zone, no address") << "tcp://[%25lo]:23" << "'' is not an IPv6 address";
        // Beyond ASCII: shown as the line shows the address, a byte that is no UTF-8
        // as \xNN, any other character as it is.
        QTest::newRow("host byte no UTF-8") << QString::fromUtf16(u"tcp://h\xdce9:23") << "the host name holds '\\xe9'";
        QTest::newRow("host letter beyond ASCII") << QString::fromUtf16(u"tcp://h\u00e9:23") << QString::fromUtf16(u"the host name holds '\u00e9'");
        QTest::newRow("host character beyond U+FFFF") << QString::fromUtf16(u"tcp://h\U0001F600:23")
                                                      << QString::fromUtf16(u"the host name holds '\U0001F600'");
        QTest::newRow("host control character") << "tcp://h\x01:23" << "the host name holds '\\x01'";
        QTest::newRow("zone byte no UTF-8") << QString::fromUtf16(u"tcp://[fe80::1%25l\xdcff]:23")
                                            << "the interface name holds '\\xff'";
        QTest::newRow("IPv6 beyond ASCII") << QString::fromUtf16(u"tcp://[::\u0131]:23") << QString::fromUtf16(u"'::\u0131' is not an IPv6 address");
        // A NUL inside: inet_pton would stop there and take what comes before.
        QTest::newRow("NUL in the IPv6 address") << QString::fromLatin1("tcp://[fe39::1\0\0+o]:40", 22)
                                                 << "'fe39::1\\x00\\x00+o' is not an IPv6 address";
        QTest::newRow("NUL in a bare IPv6 address") << QString::fromLatin1("tcp://::1\0:40", 13)
                                                    << "more than one ':' in '::1\\x00:40': one goes between HOST and "
                                                       "PORT";
        QTest::newRow("NUL in a zone") << QString::fromLatin1("tcp://[fe80::1%25lo\0x]:40", 25)
                                       << "the interface name holds '\\x00'";
        QTest::newRow("NUL in an IPv4 address") << QString::fromLatin1("tcp://127.0.0.1\0:40", 19)
                                                << "the host name holds '\\x00'";
        QTest::newRow("control character, IPv6") << "tcp://[::1\n]:40" << "'::1\\x0a' is not an IPv6 address";
        // Huge: the reason quotes the start only.
        QTest::newRow("huge port") << "tcp://pi:" + QString(100000, u'9')
                                   << "'" + QString(64, u'9') + "...' is not a port number from 1 to 65535";
        QTest::newRow("huge IPv6") << "tcp://[" + QString(100000, u'1') + "]:23"
                                   << "'" + QString(64, u'1') + "...' is not an IPv6 address";
        QTest::newRow("huge numeric host") << "tcp://" + QString(100000, u'1') + ":23"
                                           << notDotted.arg(QString(64, u'1') + "...");
        QTest::newRow("huge host name") << "tcp://" + QString(100000, u'a') + ":23"
                                        << "the host name is longer than 253 characters";
        QTest::newRow("underscore") << "tcp://lab_pi:23" << "the host name holds '_'";
        QTest::newRow("space") << "tcp://lab pi:23" << "the host name holds ' '";
        QTest::newRow("empty label") << "tcp://pi..lan:23" << "the host name has an empty part";
        QTest::newRow("hyphen at the end") << "tcp://pi-:23" << "a part of the host name starts or ends with '-'";
        QTest::newRow("user part") << "tcp://ann@pi:23" << "the host name holds '@'";
        QTest::newRow("long label") << QStringLiteral("tcp://%1:23").arg(QString(64, u'a'))
                                    << "a part of the host name is longer than 63 characters";
    }

    void malformed()
    {
        QFETCH(QString, text);
        QFETCH(QString, problem);
        const auto address = quorvel::ports::ParseNetworkAddress(text);
        QVERIFY(!address);
        QCOMPARE(QString::fromStdString(address.Reason()), problem);
    }

    void whatLooksLikeAUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("url");
        QTest::newRow("rfc2217") << "rfc2217://pi" << true;
        QTest::newRow("any scheme") << "socket://x" << true;
        QTest::newRow("device") << "/dev/ttyUSB0" << false;
        QTest::newRow("relative path") << "ttyUSB0" << false;
        QTest::newRow("path with ://") << "/tmp/a://b" << false;
        QTest::newRow("no scheme") << "://pi:1" << false;
        QTest::newRow("digit first") << "2217://pi:1" << false;
    }

    void whatLooksLikeAUrl()
    {
        QFETCH(QString, text);
        QFETCH(bool, url);
        QCOMPARE(quorvel::ports::LooksLikeUrl(text), url);
    }

    void entryLeadsToTheNetwork()
    {
        TestPortFolder folder;
        QVERIFY(folder.IsValid());
        QVERIFY(folder.Link(2, QStringLiteral("rfc2217://pi:2217")));
        QVERIFY(folder.Link(3, QStringLiteral("tcp://pi")));  // malformed: still meant as a network port
        QVERIFY(folder.Link(4, QStringLiteral("/dev/null")));
        QVERIFY(folder.Link(5, QStringLiteral("relative-device")));

        const quorvel::ports::DeviceLocation network = quorvel::ports::ResolveDevice(2);
        QVERIFY(network.network);
        QCOMPARE(network.entry, folder.Entry(2));
        QCOMPARE(network.device, QStringLiteral("rfc2217://pi:2217"));
        QCOMPARE(quorvel::ports::NetworkLinkTarget(folder.Entry(2)), std::optional<QString>(QStringLiteral("rfc2217://pi:2217")));

        const quorvel::ports::DeviceLocation malformed = quorvel::ports::ResolveDevice(3);
        QVERIFY(malformed.network);
        QCOMPARE(malformed.device, QStringLiteral("tcp://pi"));

        for (const int device : {4, 5}) {
            QVERIFY(!quorvel::ports::ResolveDevice(device).network);
            QVERIFY(!quorvel::ports::NetworkLinkTarget(folder.Entry(device)).has_value());
        }
        QVERIFY(!quorvel::ports::ResolveDevice(6).network);  // no entry: the system's port
        QVERIFY(!quorvel::ports::NetworkLinkTarget(folder.Entry(6)).has_value());
    }

    void longTargetsReadWhole_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("problem");  // ParseNetworkAddress's, on what was read
        const QString tooLong = QStringLiteral("the host name is longer than 253 characters");
        // Lengths around the buffers a reader might use, up to the longest a link
        // can have here (4095 bytes).
        for (const int length : {1023, 1024, 1025, 2047, 2048, 4095}) {
            const QByteArray head = "rfc2217://";
            const QByteArray tail = ":2217";
            QTest::addRow("%d bytes", length) << head + QByteArray(length - head.size() - tail.size(), 'a') + tail << tooLong;
        }
        QByteArray labels = "tcp://";
        while (labels.size() < 1100)
            labels += "abcdefghij.";
        QTest::newRow("many labels") << labels + "x:23" << tooLong;
        QTest::newRow("long port") << "tcp://pi:" + QByteArray(2000, '7')
                                   << "'" + QString(64, u'7') + "...' is not a port number from 1 to 65535";
        QTest::newRow("a byte no UTF-8, far in") << "tcp://" + QByteArray(1500, '1') + "\xff:23"
                                                 << "the host name is longer than 253 characters";
        QTest::newRow("a byte no UTF-8, short") << QByteArray("tcp://h\xff:23") << "the host name holds '\\xff'";
        QTest::newRow("a newline") << QByteArray("tcp://h\n:23") << "the host name holds '\\x0a'";
    }

    void longTargetsReadWhole()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, problem);
        TestPortFolder folder;
        QVERIFY(folder.IsValid());
        QVERIFY(::symlink(target.constData(), QFile::encodeName(folder.Entry(2)).constData()) == 0);

        const std::optional<std::string> read = quorvel::ports::ReadLink(QFile::encodeName(folder.Entry(2)).toStdString());
        QVERIFY(read.has_value());
        QCOMPARE(QByteArray::fromStdString(*read), target);

        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(2);
        QVERIFY(location.network);
        QCOMPARE(quorvel::platform::EncodeFileName(location.device), target);
        const auto address = quorvel::ports::ParseNetworkAddress(location.device);
        QVERIFY(!address);
        QCOMPARE(QString::fromStdString(address.Reason()), problem);
    }

    void readLinkOfNoLink()
    {
        TestPortFolder folder;
        QVERIFY(folder.IsValid());
        const std::string missing = QFile::encodeName(folder.Entry(3)).toStdString();
        QVERIFY(!quorvel::ports::ReadLink(missing).has_value());
        QFile file(folder.Entry(4));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!quorvel::ports::ReadLink(QFile::encodeName(folder.Entry(4)).toStdString()).has_value());
        // /proc's links say they are 0 bytes long: read whole all the same.
        const std::optional<std::string> self = quorvel::ports::ReadLink("/proc/self/cwd");
        QVERIFY(self.has_value());
        QCOMPARE(QString::fromStdString(*self), QDir::currentPath());
    }
};

QTEST_APPLESS_MAIN(TestPortsNetworkAddress)
#include "test_ports_networkaddress.moc"
