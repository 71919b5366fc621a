// Telnet as a network port's client speaks it: the data bytes through IAC and CR
// handling, the option negotiation, and COM-PORT-OPTION's commands and answers.
#include "veldox/telnet/telnet.h"

#include <QTest>

#include <string>
#include <vector>

using veldox::telnet::Client;
using veldox::telnet::ComPort;
using veldox::telnet::ComPortMessage;

namespace {

// Takes ints so that the named codes and plain numbers mix freely in one list. Zeros are kept,
// because the string grows byte by byte and is never read as a C string.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (const int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241, GA = 249;
// Option numbers: each follows a DO, DONT, WILL or WONT, or opens a subnegotiation after IAC SB.
constexpr int BINARY = 0, ECHO = 1, SGA = 3, COMPORT = 44;

// What one Feed() gathered from the client. Each message's position counts the bytes of data that
// came before it, over the whole stream.
struct Received
{
    std::string data;
    std::string reply;
    std::vector<ComPortMessage> messages;
};

// Feeds text to a client, in one piece or byte by byte: the result must not depend
// on where the network cut the stream.
Received Feed(Client &client, const std::string &text, bool byteByByte)
{
    Received r;
    if (byteByByte) {
        for (const char c : text) {
            const auto byte = static_cast<std::uint8_t>(c);
            // A message's position counts from the start of the data its own Receive() call gave.
            // With a new string for each byte that is always 0 here, so the bytes already gathered
            // are added: a message after the data 1, 2 gets 0 + 2 = 2.
            const std::size_t before = r.data.size();
            std::string data;
            // The reply string is shared by all the calls, so Receive() has to append to it. If it
            // replaced the text, only the last byte's answer would be left to compare.
            client.Receive(&byte, 1, data, r.reply);
            r.data += data;
            // Taking the messages must also empty the client's list, or the next byte would
            // collect the same message again.
            for (ComPortMessage &message : client.TakeComPortMessages()) {
                message.position += before;
                r.messages.push_back(message);
            }
        }
    } else {
        client.Receive(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), r.data, r.reply);
        r.messages = client.TakeComPortMessages();
    }
    return r;
}

// A client past its negotiation with a server that agreed to binary mode both ways
// (or, binary false, refused it both ways) and to COM-PORT-OPTION.
Client Negotiated(bool binary)
{
    Client client;
    // Start() comes first, so that the server's bytes count as answers to requests already made
    // and not as requests of its own.
    client.Start();
    std::string data, reply;
    const std::string answer = binary ? Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT})
                                      : Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DO, COMPORT});
    client.Receive(reinterpret_cast<const std::uint8_t *>(answer.data()), answer.size(), data, reply);
    return client;
}

// Decimal numbers with spaces between, so that a failed QCOMPARE prints readable bytes: IAC WILL
// gives "255 251". The cast to unsigned char keeps 255 from showing as -1 where char is signed.
QByteArray Shown(const std::string &bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += QByteArray::number(static_cast<unsigned char>(c)) + ' ';
    return out.trimmed();
}

} // namespace

// Each slot with a matching _data slot runs once per row of it. QFETCH finds a column by name and
// type at run time, so both slots must change together.
class TestVeldoxTelnet : public QObject
{
    Q_OBJECT

private slots:
    void startAsksForBinaryAndTheComPortOption()
    {
        Client client;
        QCOMPARE(Shown(client.Start()), Shown(Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, COMPORT})));
        // Asking alone switches nothing on: the three states wait for the server's answer.
        QVERIFY(!client.comPortAccepted());
        QVERIFY(!client.clientSendsBinary());
        QVERIFY(!client.serverSendsBinary());
    }

    void negotiation_data()
    {
        QTest::addColumn<std::string>("server");
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<bool>("comPort");
        QTest::addColumn<bool>("binary");  // both ways

        // What Debian's ser2net 4.3 sends on a telnet(rfc2217) connection, seen here:
        // the answers to our requests are not answered again, echo is refused.
        QTest::newRow("ser2net's opening")
            << Bytes({IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, ECHO, IAC, DONT, ECHO, IAC, DO, BINARY, IAC, WILL, BINARY,
                      IAC, DO, COMPORT})
            << Bytes({IAC, DO, SGA, IAC, WILL, SGA, IAC, DONT, ECHO}) << true << true;
        QTest::newRow("acknowledged in the order asked")
            << Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT}) << std::string() << true << true;
        QTest::newRow("repeated requests are not answered twice")
            << Bytes({IAC, DO, BINARY, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT, IAC,
                      DO, COMPORT})
            << std::string() << true << true;
        // A refusal leaves the option as it was before we asked, so it needs no reply.
        // COM-PORT-OPTION is settled apart from binary mode.
        QTest::newRow("binary refused both ways")
            << Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DO, COMPORT}) << std::string() << true << false;
        // The refusal mirrors the request: DO is answered with WONT, WILL with DONT. ECHO is
        // refused in this direction too.
        QTest::newRow("unknown options refused")
            << Bytes({IAC, DO, 24, IAC, WILL, 31, IAC, DO, ECHO, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT})
            << Bytes({IAC, WONT, 24, IAC, DONT, 31, IAC, WONT, ECHO}) << true << true;
        // The first DO and WILL only answer our requests, but the later WONT and DONT change a
        // state that was on, so each is confirmed once.
        QTest::newRow("binary taken back by the server")
            << Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT, IAC, WONT, BINARY, IAC, DONT, BINARY})
            << Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY}) << true << false;
        // These commands have no option byte. If the parser took the next byte for one, it would
        // swallow the IAC that follows and lose the DO or WILL after it.
        QTest::newRow("other commands ignored")
            << Bytes({IAC, NOP, IAC, GA, IAC, DO, BINARY, IAC, 242, IAC, WILL, BINARY, IAC, DO, COMPORT})
            << std::string() << true << true;
        // Silence is not a refusal: the option is then neither accepted nor refused.
        QTest::newRow("no answer at all") << std::string() << std::string() << false << false;
    }

    void negotiation()
    {
        QFETCH(std::string, server);
        QFETCH(std::string, reply);
        QFETCH(bool, comPort);
        QFETCH(bool, binary);
        for (const bool byteByByte : {false, true}) {
            // A new client for each pass, since the options agreed in the first would change the
            // replies in the second.
            Client client;
            client.Start();
            const Received r = Feed(client, server, byteByByte);
            QCOMPARE(Shown(r.reply), Shown(reply));
            // No byte of the negotiation may leak into the port's data.
            QVERIFY(r.data.empty());
            QCOMPARE(client.comPortAccepted(), comPort);
            QCOMPARE(client.clientSendsBinary(), binary);
            QCOMPARE(client.serverSendsBinary(), binary);
            QVERIFY(!client.comPortRefused());
        }
    }

    void comPortRefused()
    {
        Client client;
        client.Start();
        std::string data, reply;
        const std::string refusal = Bytes({IAC, DONT, COMPORT});
        client.Receive(reinterpret_cast<const std::uint8_t *>(refusal.data()), refusal.size(), data, reply);
        QVERIFY(client.comPortRefused());
        QVERIFY(!client.comPortAccepted());
        QVERIFY(reply.empty());  // a refusal of our request is not answered
    }

    void receivedData_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<std::string>("stream");
        QTest::addColumn<std::string>("data");

        // The 256 values become 257 bytes on the wire, as only 255 is doubled.
        std::string everyValue, everyValueDoubled;
        for (int value = 0; value < 256; ++value) {
            everyValue.push_back(static_cast<char>(value));
            everyValueDoubled.push_back(static_cast<char>(value));
            if (value == IAC)
                everyValueDoubled.push_back(static_cast<char>(IAC));
        }
        QTest::newRow("binary: every value, IAC doubled") << true << everyValueDoubled << everyValue;
        QTest::newRow("binary: a run of 255") << true << Bytes({IAC, IAC, IAC, IAC, IAC, IAC, 7})
                                              << Bytes({255, 255, 255, 7});
        QTest::newRow("binary: CR NUL and CR LF stay") << true << Bytes({13, 0, 13, 10, 13, 13, 0})
                                                       << Bytes({13, 0, 13, 10, 13, 13, 0});
        QTest::newRow("binary: commands among the data") << true
            << Bytes({1, IAC, NOP, 2, IAC, WILL, SGA, 3, IAC, SB, COMPORT, 107, 0, IAC, SE, 4}) << Bytes({1, 2, 3, 4});
        // Each CR absorbs one NUL at most: of 13, 0, 0 at the end the first NUL goes and the
        // second is data.
        QTest::newRow("not binary: CR NUL is CR") << false << Bytes({13, 0, 65, 13, 0, 0}) << Bytes({13, 65, 13, 0});
        QTest::newRow("not binary: CR LF stays") << false << Bytes({13, 10, 10, 13}) << Bytes({13, 10, 10, 13});
        // The second CR follows a CR and still starts a pair of its own, so its NUL goes. The last
        // CR has nothing after it and is delivered at once, not held back until the next byte.
        QTest::newRow("not binary: CR CR NUL") << false << Bytes({13, 13, 0, 13}) << Bytes({13, 13, 13});
        // A command between CR and NUL is not data, so the pair still counts as one and the NUL
        // goes.
        QTest::newRow("not binary: CR, a command, NUL") << false << Bytes({13, IAC, NOP, 0, 5}) << Bytes({13, 5});
        // The doubled IAC is a data byte, 255, and ends the wait for a NUL: the 0 after it is
        // kept.
        QTest::newRow("not binary: CR IAC IAC") << false << Bytes({13, IAC, IAC, 0}) << Bytes({13, 255, 0});
    }

    void receivedData()
    {
        QFETCH(bool, binary);
        QFETCH(std::string, stream);
        QFETCH(std::string, data);
        for (const bool byteByByte : {false, true}) {
            Client client = Negotiated(binary);
            const Received r = Feed(client, stream, byteByByte);
            QCOMPARE(Shown(r.data), Shown(data));
        }
    }

    void sentData_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<std::string>("sent");
        QTest::newRow("binary: 255 doubled") << true << Bytes({6, 255, 0}) << Bytes({6, 255, 255, 0});
        QTest::newRow("binary: CR as it is") << true << Bytes({13, 0, 13}) << Bytes({13, 0, 13});
        // Every CR gets a NUL, even the one before LF, so the far end reads 13, 10 back as two
        // separate bytes.
        QTest::newRow("not binary: CR NUL") << false << Bytes({13, 10, 13}) << Bytes({13, 0, 10, 13, 0});
        QTest::newRow("not binary: 255 doubled") << false << Bytes({255}) << Bytes({255, 255});
    }

    void sentData()
    {
        QFETCH(bool, binary);
        QFETCH(std::string, data);
        QFETCH(std::string, sent);
        // Encode() works on a const client: nothing is carried from one call to the next, so one
        // pass is enough here.
        const Client client = Negotiated(binary);
        QCOMPARE(Shown(client.Encode(reinterpret_cast<const std::uint8_t *>(data.data()), data.size())), Shown(sent));
    }

    void comPortCommands_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<std::vector<std::uint8_t>>("value");
        QTest::addColumn<std::string>("sent");
        // The rate goes as four bytes, highest first: 150 * 256 + 0 = 38400.
        QTest::newRow("38400 baud") << int(ComPort::SetBaudRate) << std::vector<std::uint8_t>{0, 0, 150, 0}
                                    << Bytes({IAC, SB, COMPORT, 1, 0, 0, 150, 0, IAC, SE});
        // 65535 is 0, 0, 255, 255. Each 255 in the value is doubled, so four bytes become six; a
        // single one would be read as the start of a command.
        QTest::newRow("baud with a 255 in it") << int(ComPort::SetBaudRate) << std::vector<std::uint8_t>{0, 0, 255, 255}
                                               << Bytes({IAC, SB, COMPORT, 1, 0, 0, 255, 255, 255, 255, IAC, SE});
        QTest::newRow("purge") << int(ComPort::PurgeData) << std::vector<std::uint8_t>{1}
                               << Bytes({IAC, SB, COMPORT, 12, 1, IAC, SE});
    }

    void comPortCommands()
    {
        QFETCH(int, command);
        QFETCH(std::vector<std::uint8_t>, value);
        QFETCH(std::string, sent);
        // The command is built without a client, so this checks the bytes alone, whatever has been
        // negotiated.
        QCOMPARE(Shown(Client::ComPortCommand(static_cast<ComPort>(command), value)), Shown(sent));
    }

    void comPortMessages()
    {
        for (const bool byteByByte : {false, true}) {
            Client client = Negotiated(true);
            const Received r = Feed(
                client,
                Bytes({1, 2, IAC, SB, COMPORT, 101, 0, 0, IAC, IAC, 0, IAC, SE, 3, IAC, SB, COMPORT, 112, 1, IAC, SE,
                       // another option's subnegotiation, and one cut by a command: not COM-PORT-OPTION's
                       IAC, SB, 24, 0, IAC, SE, IAC, SB, COMPORT, 105, IAC, NOP, 4, IAC, SB, COMPORT, 104, 1, IAC, SE}),
                byteByByte);
            QCOMPARE(Shown(r.data), Shown(Bytes({1, 2, 3, 4})));
            // Command, value, position. The option byte is stripped and the doubled IAC is one 255
            // again. The cut-off 105 leaves no message, yet the 4 after it is data, so the last
            // message stands at 4.
            const std::vector<ComPortMessage> expected{{101, {0, 0, 255, 0}, 2}, {112, {1}, 3}, {104, {1}, 4}};
            // The sizes are compared first, as the loop indexes both lists.
            QCOMPARE(r.messages.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                QVERIFY2(r.messages[i] == expected[i], qPrintable(QString::number(i)));
        }
    }

    void overlongSubnegotiationIsDropped()
    {
        Client client = Negotiated(true);
        std::string stream = Bytes({IAC, SB, COMPORT, 101});
        // Four times the limit, with no IAC inside, so only the IAC SE added below can end it.
        stream += std::string(veldox::telnet::kMaxSubnegotiation * 4, '\x01');
        stream += Bytes({IAC, SE, 9});
        const Received r = Feed(client, stream, false);
        QVERIFY(r.messages.empty());
        // The surplus must be skipped up to SE, not handed on as data: only the 9 after it comes
        // through.
        QCOMPARE(Shown(r.data), Shown(Bytes({9})));
    }
};

// The tests work on bytes in memory and need neither an application object nor an event loop.
QTEST_APPLESS_MAIN(TestVeldoxTelnet)
#include "test_veldox_telnet.moc"
