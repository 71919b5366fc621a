// The form of a network port's address, and where a port-folder entry that is a
// link to one leads.
#include "ports/networkaddress.h"
#include "ports/portfolder.h"

#include "support/testportfolder.h"

#include <QFile>
#include <QTest>

using quorvel::ports::NetworkProtocol;

// Checks the address parser, the URL test and the port-folder lookup, with Qt Test running a slot
// once for every row of the slot named the same plus _data. Well-formed text must come back
// unchanged from Url(), and malformed text must fail with one exact message. Links made in a test
// folder must count as network ports by their text, even when that text does not parse.
// ResolveDevice is given a port number and no folder, so a TestPortFolder has to be in place
// before it is called.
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
        // The protocol travels through the table as an int, so the enum needs no metatype and a
        // mismatch prints as two numbers.
        const int rfc = static_cast<int>(NetworkProtocol::Rfc2217);
        const int tcp = static_cast<int>(NetworkProtocol::Tcp);
        QTest::newRow("name") << "rfc2217://pi:2217" << rfc << "pi" << 2217;
        QTest::newRow("dotted name") << "rfc2217://lab-pi.example.org:4001" << rfc << "lab-pi.example.org" << 4001;
        QTest::newRow("IPv4") << "tcp://10.98.0.123:4001" << tcp << "10.98.0.123" << 4001;
        // Port 1 here and 65535 in the next row are the ends of the range; the malformed rows hold
        // their neighbours, 0 and 65536.
        QTest::newRow("loopback") << "rfc2217://127.0.0.1:1" << rfc << "127.0.0.1" << 1;
        QTest::newRow("highest port") << "tcp://pi:65535" << tcp << "pi" << 65535;
        // The brackets belong to the URL and not to the host: the host is "::1", and Url() has to
        // put them back.
        QTest::newRow("IPv6") << "rfc2217://[::1]:2217" << rfc << "::1" << 2217;
        QTest::newRow("IPv6, full") << "tcp://[2001:db8::42:1]:7000" << tcp << "2001:db8::42:1" << 7000;
        // The zone stays in the host as written; its '%' does not start a percent escape.
        QTest::newRow("IPv6 with a zone") << "tcp://[fe80::1%eth0]:7000" << tcp << "fe80::1%eth0" << 7000;
        // A leading digit does not make a host an IPv4 address. "3com" is a name, while "10.0.1",
        // all digits and dots, is judged as an address and refused.
        QTest::newRow("name starting with a digit") << "tcp://3com:23" << tcp << "3com" << 23;
    }

    void wellFormed()
    {
        QFETCH(QString, text);
        QFETCH(int, protocol);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto address = quorvel::ports::ParseNetworkAddress(text);
        // A failed check leaves the slot here, printing the parser's reason, so the lines below
        // dereference an address that exists.
        QVERIFY2(address, address.Reason().c_str());
        QCOMPARE(static_cast<int>(address->protocol), protocol);
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
        // This round trip holds because the rows are spelt as Url() writes them: scheme in small
        // letters, no leading zero in the port, brackets around IPv6. A new row has to keep to
        // that.
        QCOMPARE(address->Url(), text);
        QVERIFY(quorvel::ports::LooksLikeUrl(text));
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");
        // The messages are compared whole, so rewording one in the parser means changing it here
        // too.
        const QString forms = QStringLiteral("not rfc2217://HOST:PORT nor tcp://HOST:PORT");
        const QString noPort = QStringLiteral("no port after the host (HOST:PORT)");
        QTest::newRow("no port") << "rfc2217://pi" << noPort;
        QTest::newRow("empty port") << "tcp://pi:" << noPort;
        QTest::newRow("no host") << "tcp://:4001" << "no host before the port";
        QTest::newRow("nothing after the scheme") << "rfc2217://" << noPort;
        QTest::newRow("port 0") << "tcp://pi:0" << "'0' is not a port number from 1 to 65535";
        QTest::newRow("port too big") << "tcp://pi:65536" << "'65536' is not a port number from 1 to 65535";
        // An ordinary integer conversion would read both "+23" and "023" as 23. The port must be
        // plain digits, which leaves one spelling for each address.
        QTest::newRow("port with a sign") << "tcp://pi:+23" << "'+23' is not a port number from 1 to 65535";
        QTest::newRow("leading zero") << "tcp://pi:023" << "'023' is not a port number from 1 to 65535";
        // Everything after the host's colon is taken as the port, so a path or an option turns up
        // inside the quoted port text.
        QTest::newRow("a path after the port") << "rfc2217://pi:2217/x" << "'2217/x' is not a port number from 1 to 65535";
        QTest::newRow("pyserial's options") << "rfc2217://pi:2217?ign_set_control"
                                            << "'2217?ign_set_control' is not a port number from 1 to 65535";
        QTest::newRow("other scheme") << "socket://pi:4001" << forms;
        QTest::newRow("capital scheme") << "RFC2217://pi:2217" << forms;
        QTest::newRow("telnet scheme") << "telnet://pi:23" << forms;
        // Without brackets the final 2217 could be the port or the last group of the address, so
        // the text is refused instead of being split by a guess.
        QTest::newRow("bare IPv6") << "tcp://::1:2217" << "an IPv6 address goes in brackets: [::1]";
        QTest::newRow("unclosed bracket") << "tcp://[::1:2217" << "the IPv6 address has no closing ']'";
        QTest::newRow("bracketed IPv4") << "tcp://[127.0.0.1]:2217" << "'127.0.0.1' is not an IPv6 address";
        QTest::newRow("empty brackets") << "tcp://[]:2217" << "'' is not an IPv6 address";
        QTest::newRow("brackets, no port") << "tcp://[::1]" << noPort;
        QTest::newRow("IPv4 out of range") << "tcp://999.1.1.1:23" << "'999.1.1.1' is not an IPv4 address";
        QTest::newRow("IPv4, three parts") << "tcp://10.0.1:23" << "'10.0.1' is not an IPv4 address";
        QTest::newRow("underscore") << "tcp://lab_pi:23" << "the host name holds '_'";
        QTest::newRow("space") << "tcp://lab pi:23" << "the host name holds ' '";
        QTest::newRow("empty label") << "tcp://pi..lan:23" << "the host name has an empty part";
        QTest::newRow("hyphen at the end") << "tcp://pi-:23" << "a part of the host name starts or ends with '-'";
        // A user part is not split off, so its '@' is reported as a character of the host name.
        QTest::newRow("user part") << "tcp://ann@pi:23" << "the host name holds '@'";
        // 64 letters are one more than a DNS label may have.
        QTest::newRow("long label") << QStringLiteral("tcp://%1:23").arg(QString(64, u'a'))
                                    << "a part of the host name is longer than 63 characters";
    }

    void malformed()
    {
        QFETCH(QString, text);
        QFETCH(QString, problem);
        const auto address = quorvel::ports::ParseNetworkAddress(text);
        // Leaves the slot if the text was accepted, so the reason compared next is that of a real
        // failure.
        QVERIFY(!address);
        QCOMPARE(QString::fromStdString(address.Reason()), problem);
    }

    void whatLooksLikeAUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("url");
        // There is no port, so this does not parse, yet it looks like a URL. The test is wider
        // than the parser, which lets a mistyped address be told from a device path.
        QTest::newRow("rfc2217") << "rfc2217://pi" << true;
        QTest::newRow("any scheme") << "socket://x" << true;
        QTest::newRow("device") << "/dev/ttyUSB0" << false;
        QTest::newRow("relative path") << "ttyUSB0" << false;
        // Holding "://" is not enough: what stands before it must be a scheme. "/tmp/a" is none
        // because of its slashes, and the rows below fail on an empty scheme and on one that
        // starts with a digit.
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
        // Ports 2 to 5 get links and port 6 gets none, so one folder covers a good address, a
        // malformed one, two device links and a missing entry.
        QVERIFY(folder.Link(2, QStringLiteral("rfc2217://pi:2217")));
        QVERIFY(folder.Link(3, QStringLiteral("tcp://pi")));  // malformed: still meant as a network port
        QVERIFY(folder.Link(4, QStringLiteral("/dev/null")));
        QVERIFY(folder.Link(5, QStringLiteral("relative-device")));

        const quorvel::ports::DeviceLocation network = quorvel::ports::ResolveDevice(2);
        QVERIFY(network.network);
        // The entry is the link's own path in the folder, while the device is the text the link
        // holds.
        QCOMPARE(network.entry, folder.Entry(2));
        QCOMPARE(network.device, QStringLiteral("rfc2217://pi:2217"));
        // The expected text is wrapped in an optional because QCOMPARE wants the same type on both
        // sides; an empty optional would differ even from an empty text.
        QCOMPARE(quorvel::ports::NetworkLinkTarget(folder.Entry(2)), std::optional<QString>(QStringLiteral("rfc2217://pi:2217")));

        // The malformed address keeps its text and still counts as network, so whoever opens it
        // can complain of the address and not of a missing file.
        const quorvel::ports::DeviceLocation malformed = quorvel::ports::ResolveDevice(3);
        QVERIFY(malformed.network);
        QCOMPARE(malformed.device, QStringLiteral("tcp://pi"));

        // An absolute and a relative device link both stay off the network, and both lookups have
        // to agree on that.
        for (const int device : {4, 5}) {
            QVERIFY(!quorvel::ports::ResolveDevice(device).network);
            QVERIFY(!quorvel::ports::NetworkLinkTarget(folder.Entry(device)).has_value());
        }
        QVERIFY(!quorvel::ports::ResolveDevice(6).network);  // no entry: the system's port
        QVERIFY(!quorvel::ports::NetworkLinkTarget(folder.Entry(6)).has_value());
    }

    // A link's text is read whole, however long it may be: a network address of
    // thousands of bytes is still a network port (a malformed one), never a file of
    // that name in the port folder.
    void longNetworkLinkIsANetworkPort_data()
    {
        QTest::addColumn<int>("length");
        // 1100 bytes is just past 1024, so a link read into a buffer of 1 KiB would come back cut
        // short.
        QTest::newRow("1100 bytes") << 1100;
        QTest::newRow("4095 bytes, the most a link holds") << 4095;
    }
    void longNetworkLinkIsANetworkPort()
    {
        QFETCH(int, length);
        TestPortFolder folder;
        QVERIFY(folder.IsValid());
        // The slash after the port makes the address malformed however long the tail is. The
        // prefix has 18 characters, so 1100 leaves 1082 letters to add and 4095 leaves 4077; all
        // are ASCII, so characters and bytes count the same.
        const QString prefix = QStringLiteral("rfc2217://pi:2217/");
        const QString target = prefix + QString(length - int(prefix.size()), QLatin1Char('a'));
        QVERIFY(folder.Link(2, target));
        // Comparing the whole text catches a shortened target, which would still begin like a
        // network address.
        QCOMPARE(quorvel::ports::NetworkLinkTarget(folder.Entry(2)), std::optional<QString>(target));
        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(2);
        QVERIFY(location.network);
        QCOMPARE(location.device, target);
    }
};

// Makes no application object, so nothing in these tests may depend on one. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestPortsNetworkAddress)
#include "test_ports_networkaddress.moc"
