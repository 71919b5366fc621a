// The serial library on network ports: COMn linked to rfc2217://HOST:PORT or
// tcp://HOST:PORT. Against Debian's ser2net serving the simulated board's
// pseudo-terminal on loopback, and against servers of the test's own that answer
// the way a server could go wrong.
#include "veldox/veldox.h"

#include "support/deadlines.h"
#include "support/boardprocess.h"
#include "support/libraryfixture.h"
#include "support/ser2netprocess.h"
#include "support/stderrcapture.h"
#include "support/testrecords.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

constexpr char kSettings[] = "COM2:38400,N,8,1";
constexpr int kRecordLength = 501;
// The bound for an open that gets no answer; the library's own is about 3 s.
constexpr qint64 kSilentOpenBoundMs = 15000;

QByteArray LastError()
{
    const int32_t length = LASTERROR(nullptr, 0);
    QByteArray text(length + 1, '\0');
    LASTERROR(text.data(), static_cast<int32_t>(text.size()));
    text.chop(1);
    return text;
}

// One capture as the window takes it.
std::array<int, kRecordLength> Capture(int channel)
{
    std::array<int, kRecordLength> values{};
    TIMEINIT();
    SENDBYTE(channel);
    DELAY(200);
    for (int &value : values)
        value = READBYTE();
    return values;
}

QString Describe(const std::array<int, kRecordLength> &got, const std::array<std::uint8_t, kRecordLength> &wanted)
{
    for (int i = 0; i < kRecordLength; ++i)
        if (got[static_cast<std::size_t>(i)] != wanted[static_cast<std::size_t>(i)])
            return QStringLiteral("slot %1 holds %2, not %3").arg(i).arg(got[static_cast<std::size_t>(i)]).arg(
                wanted[static_cast<std::size_t>(i)]);
    return {};
}

bool AllMissing(const std::array<int, kRecordLength> &values)
{
    for (const int value : values)
        if (value != -1)
            return false;
    return true;
}

QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (const int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

// Telnet, for the scripts.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int BINARY = 0, COMPORT = 44;

QByteArray ComPortAnswer(int command, std::initializer_list<int> value)
{
    return Bytes({IAC, SB, COMPORT, command + 100}) + Bytes(value) + Bytes({IAC, SE});
}

// The answers of a server that sets 38400 baud, 8 data bits, no parity, 1 stop bit.
QByteArray RightLineAnswers()
{
    return ComPortAnswer(1, {0, 0, 150, 0}) + ComPortAnswer(2, {8}) + ComPortAnswer(3, {1}) + ComPortAnswer(4, {1});
}

// A server of the test's own on a thread of its own (the library blocks the main
// thread while it waits). For each connection it sends what the script returns for
// everything received on it so far, beyond what it has sent already; the script may
// also have it close the connection.
class ScriptedServer : public QThread
{
public:
    struct Reply
    {
        QByteArray sent;
        bool close = false;
    };
    using Script = std::function<Reply(const QByteArray &received)>;

    explicit ScriptedServer(Script script) : m_script(std::move(script)) {}
    ~ScriptedServer() override
    {
        quit();
        wait();
    }

    // Starts listening; the port, or 0.
    quint16 begin()
    {
        start();
        while (m_port == 0 && !m_failed)
            QThread::msleep(1);
        return m_port;
    }

    QByteArray received() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_received;
    }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            m_failed = true;
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto sent = std::make_shared<qsizetype>(0);
                auto received = std::make_shared<QByteArray>();
                auto answer = [this, socket, sent, received] {
                    received->append(socket->readAll());
                    {
                        const QMutexLocker lock(&m_mutex);
                        m_received = *received;
                    }
                    const Reply reply = m_script(*received);
                    if (reply.sent.size() > *sent) {
                        socket->write(reply.sent.mid(*sent));
                        *sent = reply.sent.size();
                        socket->flush();
                    }
                    if (reply.close)
                        socket->disconnectFromHost();
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket, answer);
                answer();
            }
        });
        m_port = server.serverPort();
        exec();
    }

private:
    Script m_script;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_failed{false};
    mutable QMutex m_mutex;
    QByteArray m_received;
};

// What a server that opens as it should answers so far: binary mode both ways,
// COM-PORT-OPTION taken, the line set as asked.
ScriptedServer::Reply WellBehavedOpen(const QByteArray &received)
{
    ScriptedServer::Reply reply;
    if (received.contains(Bytes({IAC, WILL, COMPORT})))
        reply.sent = Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT});
    if (received.contains(Bytes({IAC, SB, COMPORT, 4})))
        reply.sent += RightLineAnswers();
    return reply;
}

} // namespace

Q_DECLARE_METATYPE(ScriptedServer::Script)

class TestVeldoxNetwork : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    QTemporaryDir m_work;
    std::vector<TestRecord> m_records;
    // Each server has a board of its own, so no two connections ever share a device.
    std::unique_ptr<BoardProcess> m_rfcBoard, m_tcpBoard, m_slowLineBoard;
    Ser2netProcess m_ser2net;
    enum Service { RfcAt9600, TcpAt38400, TcpAt9600 };

    // COM2 made a link to target, in place of what it was.
    bool link(const QString &target) const
    {
        QFile::remove(m_fixture.Folder().Entry(2));
        return m_fixture.Folder().Link(2, target);
    }

    // A board that answers only at 38400 baud 8N1, as a real one would, and logs
    // what it receives.
    std::unique_ptr<BoardProcess> startBoard(const QString &name)
    {
        const QString folder = m_work.filePath(name);
        return StartRecordsBoard(folder, m_work.filePath(QStringLiteral("records.bin")),
                                 {QStringLiteral("--log"), folder + QStringLiteral("/log")});
    }

    // COM2 linked to the scripted server over RFC 2217, and opened; false (after
    // saying which step failed) when that did not work.
    bool openOn(ScriptedServer &server) const
    {
        const quint16 port = server.begin();
        if (port == 0 || !link(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port))) {
            qWarning("no server, or no link to it");
            return false;
        }
        return OPENCOM(kSettings) == 1;
    }

    // The bytes the board has received, from its log.
    static QList<int> LoggedBytes(const BoardProcess &board)
    {
        QFile log(board.LinkedFolder() + QStringLiteral("/log"));
        QList<int> bytes;
        if (!log.open(QIODevice::ReadOnly))
            return bytes;
        for (const QByteArray &line : log.readAll().split('\n'))
            if (const QList<QByteArray> fields = line.split(' '); fields.size() == 2)
                bytes << fields[1].toInt();
        return bytes;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!Ser2netProcess::Program().isEmpty(), "ser2net is not installed (sudo apt install ser2net)");
        QVERIFY(m_work.isValid());
        m_records = TransparencyRecords();
        QVERIFY(WriteRecordsFile(m_work.filePath(QStringLiteral("records.bin")), m_records));
        m_rfcBoard = startBoard(QStringLiteral("rfc"));
        m_tcpBoard = startBoard(QStringLiteral("tcp"));
        m_slowLineBoard = startBoard(QStringLiteral("slow"));
        QVERIFY(m_rfcBoard && m_tcpBoard && m_slowLineBoard);
        // The RFC 2217 side starts at another line than the board's: only the
        // negotiation can make it answer.
        QVERIFY2(m_ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_rfcBoard->Device(), QStringLiteral("9600e72")},
                                  {Ser2netProcess::Protocol::Tcp, m_tcpBoard->Device(), QStringLiteral("38400n81")},
                                  {Ser2netProcess::Protocol::Tcp, m_slowLineBoard->Device(), QStringLiteral("9600e72")}}),
                 qPrintable(m_ser2net.Error()));
    }

    void init() { QVERIFY(m_fixture.Start()); }

    void cleanup()
    {
        LibraryFixture::CloseLibrary();
        STOPPIPE(-1);
        m_fixture.DropFolder();
    }

    void everyByteValuePasses_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<int>("channel");
        for (const auto &[name, service] : {std::pair{"rfc2217", RfcAt9600}, std::pair{"tcp", TcpAt38400}})
            for (int channel = 1; channel <= 6; ++channel)
                QTest::addRow("%s, %s", name, m_records[static_cast<std::size_t>(channel - 1)].name)
                    << static_cast<int>(service) << channel;
    }

    void everyByteValuePasses()
    {
        QFETCH(int, service);
        QFETCH(int, channel);
        QVERIFY(link(m_ser2net.Url(service)));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QCOMPARE(PORTOPEN(), int16_t(1));
        // Twice on one connection: the second exchange starts from a clean slate too.
        for (int round = 0; round < 2; ++round) {
            const QString wrong = Describe(Capture(channel), m_records[static_cast<std::size_t>(channel - 1)].bytes);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    void lineIsSetByNegotiation()
    {
        // The same kind of server at 9600 baud, 7 data bits, even parity, 2 stop bits,
        // as raw TCP: nothing sets the line, and the board hears garbage.
        QVERIFY(link(m_ser2net.Url(TcpAt9600)));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QVERIFY(AllMissing(Capture(1)));
        CLOSECOM();

        // Over RFC 2217 the settings string is what the far side's line gets: other
        // settings leave the board deaf, the right ones make it answer again.
        QVERIFY(link(m_ser2net.Url(RfcAt9600)));
        QCOMPARE(OPENCOM("COM2:9600,E,7,2"), int16_t(1));
        QVERIFY(AllMissing(Capture(1)));
        CLOSECOM();
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        const QString wrong = Describe(Capture(1), m_records[0].bytes);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void sentBytesPassUnchanged_data()
    {
        QTest::addColumn<int>("service");
        QTest::newRow("rfc2217") << static_cast<int>(RfcAt9600);
        QTest::newRow("tcp") << static_cast<int>(TcpAt38400);
    }

    void sentBytesPassUnchanged()
    {
        QFETCH(int, service);
        const BoardProcess &board = service == RfcAt9600 ? *m_rfcBoard : *m_tcpBoard;
        QVERIFY(link(m_ser2net.Url(service)));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        const qsizetype before = LoggedBytes(board).size();
        for (int value = 0; value < 256; ++value)
            SENDBYTE(value);
        QList<int> expected;
        for (int value = 0; value < 256; ++value)
            expected << value;
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(board).mid(before), expected, kEventWaitMs);
        // The board answers the six channel bytes among them (0.8 s of samples): the
        // next test starts once it is done.
        for (int got = 1; got > 0;) {
            TIMEINIT();
            for (got = 0; got < 4000 && READBYTE() >= 0;)
                ++got;
        }
    }

    void portInUseAtTheServer()
    {
        // Another client has the port, set up as this library sets it up: ser2net
        // closes the new connection (4.3 says "Port already in use" first, 4.6 nothing),
        // and the open fails with that.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, m_ser2net.Port(RfcAt9600));
        QVERIFY(other.waitForConnected(kEventWaitMs));
        other.write(Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, COMPORT}));
        other.write(Bytes({IAC, SB, COMPORT, 1, 0, 0, 150, 0, IAC, SE}));
        QByteArray answered;
        while (!answered.contains(Bytes({IAC, SB, COMPORT, 101})) && other.waitForReadyRead(kEventWaitMs))
            answered += other.readAll();
        QVERIFY2(answered.contains(Bytes({IAC, SB, COMPORT, 101})), "the other client's line was not set");
        QVERIFY(link(m_ser2net.Url(RfcAt9600)));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        const QString reason = QString::fromUtf8(LastError());
        qInfo("%s", qPrintable(reason));
        QVERIFY2(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:%1 closed the connection"
                                                   "(: \\S.*| during the RFC 2217 negotiation)$")
                                        .arg(m_ser2net.Port(RfcAt9600)))
                     .match(reason)
                     .hasMatch(),
                 qPrintable(reason));
        other.abort();
        // Once the other client has gone, the port is this one's.
        QTRY_COMPARE_WITH_TIMEOUT(OPENCOM(kSettings), int16_t(1), kEventWaitMs);
        const QString wrong = Describe(Capture(1), m_records[0].bytes);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void silentServerFailsTheOpen()
    {
        // Accepts (the kernel does, at listen) and never says a word.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QVERIFY(link(QStringLiteral("rfc2217://") + where));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        const qint64 took = timer.elapsed();
        qInfo("a silent server failed the open after %lld ms", static_cast<long long>(took));
        QVERIFY2(took < kSilentOpenBoundMs, qPrintable(QString::number(took)));
        QCOMPARE(LastError(), (QStringLiteral("no RFC 2217 answer from ") + where).toUtf8());
        QCOMPARE(PORTOPEN(), int16_t(0));

        // As raw TCP there is nothing to wait for: it opens, and nothing comes.
        QVERIFY(link(QStringLiteral("tcp://") + where));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QVERIFY(AllMissing(Capture(6)));
        QCOMPARE(PORTOPEN(), int16_t(1));
    }

    void nothingListening_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("rfc2217") << QStringLiteral("rfc2217");
        QTest::newRow("tcp") << QStringLiteral("tcp");
    }

    void nothingListening()
    {
        QFETCH(QString, scheme);
        const QString where = QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort());
        QVERIFY(link(scheme + QStringLiteral("://") + where));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        QCOMPARE(LastError(), (QStringLiteral("cannot connect to %1: Connection refused").arg(where)).toUtf8());
        QCOMPARE(READBYTE(), int16_t(-1));
    }

    void hostNamesAreLookedUp()
    {
        // localhost may come as ::1 first, where nothing listens: the next address is tried.
        QVERIFY(link(QStringLiteral("rfc2217://localhost:%1").arg(m_ser2net.Port(RfcAt9600))));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        const QString wrong = Describe(Capture(2), m_records[1].bytes);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        CLOSECOM();

        // A name that is never anyone's (RFC 6761).
        QVERIFY(link(QStringLiteral("rfc2217://no-such-host.invalid:2217")));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        const QString reason = QString::fromUtf8(LastError());
        QVERIFY2(reason.startsWith(QStringLiteral("cannot find the host no-such-host.invalid: ")), qPrintable(reason));
    }

    void malformedLinkFailsTheOpen()
    {
        QVERIFY(link(QStringLiteral("rfc2217://pi")));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        QCOMPARE(LastError(), QByteArray("not a network port: no port after the host (HOST:PORT)"));
    }

    void serversThatGoWrong_data()
    {
        QTest::addColumn<ScriptedServer::Script>("script");
        QTest::addColumn<QString>("reason");  // %1 is the server's HOST:PORT

        const auto afterOption = [](const QByteArray &received, const QByteArray &answers) {
            ScriptedServer::Reply reply;
            if (received.contains(Bytes({IAC, WILL, COMPORT})))
                reply.sent = Bytes({IAC, DO, COMPORT});
            if (received.contains(Bytes({IAC, SB, COMPORT, 4})))
                reply.sent += answers;
            return reply;
        };
        QTest::newRow("refuses COM-PORT-OPTION") << ScriptedServer::Script([](const QByteArray &received) {
            return ScriptedServer::Reply{received.contains(Bytes({IAC, WILL, COMPORT})) ? Bytes({IAC, DONT, COMPORT})
                                                                                        : QByteArray()};
        }) << QStringLiteral("%1 does not speak RFC 2217 (it refused COM-PORT-OPTION); if it serves the bytes as "
                             "they are, link tcp://%1");
        QTest::newRow("keeps another baud rate") << ScriptedServer::Script([afterOption](const QByteArray &received) {
            return afterOption(received, ComPortAnswer(1, {0, 0, 37, 128}) + ComPortAnswer(2, {8})
                                             + ComPortAnswer(3, {1}) + ComPortAnswer(4, {1}));
        }) << QStringLiteral("%1 set the line to 9600 baud, not 38400 baud");
        QTest::newRow("keeps another parity") << ScriptedServer::Script([afterOption](const QByteArray &received) {
            return afterOption(received, ComPortAnswer(1, {0, 0, 150, 0}) + ComPortAnswer(2, {8})
                                             + ComPortAnswer(3, {3}) + ComPortAnswer(4, {1}));
        }) << QStringLiteral("%1 set the line to even parity, not no parity");
        // Answers of another length than RFC 2217's (4 bytes for the baud rate, 1 for the
        // rest) are named as such, never read as a line.
        for (const auto &[name, value, length] :
             {std::tuple{"a 2-byte baud rate", Bytes({150, 0}), 2}, std::tuple{"an empty baud rate", QByteArray(), 0},
              std::tuple{"a 6-byte baud rate", Bytes({0, 0, 0, 0, 150, 0}), 6}}) {
            const QByteArray baud = Bytes({IAC, SB, COMPORT, 101}) + value + Bytes({IAC, SE});
            QTest::addRow("%s", name) << ScriptedServer::Script([afterOption, baud](const QByteArray &received) {
                return afterOption(received, baud + ComPortAnswer(2, {8}) + ComPortAnswer(3, {1}) + ComPortAnswer(4, {1}));
            }) << QStringLiteral("%1 sent a SET-BAUDRATE answer of ") + QString::number(length)
                       + QStringLiteral(" bytes, 4 expected");
        }
        QTest::newRow("a 2-byte parity") << ScriptedServer::Script([afterOption](const QByteArray &received) {
            return afterOption(received, ComPortAnswer(1, {0, 0, 150, 0}) + ComPortAnswer(2, {8}) + ComPortAnswer(3, {1, 1})
                                             + ComPortAnswer(4, {1}));
        }) << QStringLiteral("%1 sent a SET-PARITY answer of 2 bytes, 1 expected");
        QTest::newRow("a subnegotiation without end") << ScriptedServer::Script([](const QByteArray &received) {
            ScriptedServer::Reply reply;
            if (received.contains(Bytes({IAC, WILL, COMPORT})))
                reply.sent = Bytes({IAC, DO, COMPORT, IAC, SB, COMPORT, 101}) + QByteArray(5000, 'x');
            return reply;
        }) << QStringLiteral("%1 sent a subnegotiation of more than 4096 bytes");
        QTest::newRow("takes the option, never sets the line")
            << ScriptedServer::Script(
                   [afterOption](const QByteArray &received) { return afterOption(received, QByteArray()); })
            << QStringLiteral("no RFC 2217 answer from %1");
        QTest::newRow("says why and closes") << ScriptedServer::Script([](const QByteArray &) {
            return ScriptedServer::Reply{QByteArrayLiteral("Port already in use\r\n"), true};
        }) << QStringLiteral("%1 closed the connection: Port already in use");
    }

    void serversThatGoWrong()
    {
        QFETCH(ScriptedServer::Script, script);
        QFETCH(QString, reason);
        ScriptedServer server(script);
        const quint16 port = server.begin();
        QVERIFY(port != 0);
        const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
        QVERIFY(link(QStringLiteral("rfc2217://") + where));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        QCOMPARE(QString::fromUtf8(LastError()), reason.arg(where));
    }

    void serverWithoutBinaryMode()
    {
        // A server that refuses binary mode both ways carries a CR as CR NUL: the
        // library takes it off what comes, and adds it to what it sends.
        ScriptedServer server([](const QByteArray &received) {
            ScriptedServer::Reply reply;
            if (received.contains(Bytes({IAC, WILL, COMPORT})))
                reply.sent = Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DO, COMPORT});
            if (received.contains(Bytes({IAC, SB, COMPORT, 4})))
                reply.sent += RightLineAnswers();
            if (received.endsWith(Bytes({6})))
                reply.sent += Bytes({13, 0, 65, 13, 10, 255, 255, 13, 0, 0});
            return reply;
        });
        QVERIFY(openOn(server));
        TIMEINIT();
        SENDBYTE(6);
        QList<int> got;
        for (int i = 0; i < 7; ++i)
            got << READBYTE();
        QCOMPARE(got, (QList<int>{13, 65, 13, 10, 255, 13, 0}));
        SENDBYTE(13);
        QTRY_VERIFY(server.received().endsWith(Bytes({13, 0})));
    }

    void dataFromBeforeThePurgeIsDropped()
    {
        // TIMEINIT asks the server to purge what it holds from the device; bytes it
        // sent before its answer to that were on their way before the purge, and
        // belong with what TIMEINIT drops. The open's own purge (of what the server
        // holds for the device, still nothing) showed that this server answers
        // purges, so the first exchange is exact already. (It also answers the line
        // settings but never SET-CONTROL, as ser2net on a pseudo-terminal does for
        // the modem lines: the open does not wait for that answer.)
        const QByteArray openPurge = Bytes({IAC, SB, COMPORT, 12, 2, IAC, SE});
        const QByteArray purge = Bytes({IAC, SB, COMPORT, 12, 1, IAC, SE});
        ScriptedServer server([openPurge, purge](const QByteArray &received) {
            ScriptedServer::Reply reply = WellBehavedOpen(received);
            if (received.contains(openPurge))
                reply.sent += ComPortAnswer(12, {2});
            if (received.contains(purge))
                reply.sent += Bytes({1, 2, 3}) + ComPortAnswer(12, {1});
            if (received.endsWith(Bytes({6})))
                reply.sent += Bytes({9, 8, 7});
            return reply;
        });
        QVERIFY(openOn(server));
        QTRY_VERIFY(server.received().endsWith(openPurge));
        TIMEINIT();
        SENDBYTE(6);
        QList<int> got;
        for (int i = 0; i < 4; ++i)
            got << READBYTE();
        QCOMPARE(got, (QList<int>{9, 8, 7, -1}));
    }

    // A server whose purge answers are not the ones asked, or not in their place:
    // each capture still gets the board's answer, and when the server stops
    // answering, or answers after the samples, a line says that purges are no
    // longer waited for.
    void purgeAnswersThatDiffer_data()
    {
        QTest::addColumn<int>("answer");     // the value each TIMEINIT purge is answered with, 0 for none
        QTest::addColumn<bool>("late");      // the answer after the samples
        QTest::addColumn<QString>("notice"); // what the line on stderr says the server does, or empty
        QTest::newRow("both buffers (3)") << 3 << false << QString();
        QTest::newRow("the other buffer (2)") << 2 << false << QString();
        QTest::newRow("none") << 0 << false << QStringLiteral("does not answer every purge");
        QTest::newRow("after the samples")
            << 1 << true << QStringLiteral("answers a purge only after the data that follows it");
    }

    void purgeAnswersThatDiffer()
    {
        QFETCH(int, answer);
        QFETCH(bool, late);
        QFETCH(QString, notice);
        const QByteArray openPurge = Bytes({IAC, SB, COMPORT, 12, 2, IAC, SE});
        const QByteArray purge = Bytes({IAC, SB, COMPORT, 12, 1, IAC, SE});
        ScriptedServer server([=](const QByteArray &received) {
            ScriptedServer::Reply reply = WellBehavedOpen(received);
            if (received.contains(openPurge))
                reply.sent += ComPortAnswer(12, {2});
            // Each channel byte after a purge: the answer (if any), then the samples.
            for (qsizetype at = received.indexOf(purge); at >= 0; at = received.indexOf(purge, at + 1)) {
                if (received.size() <= at + purge.size())
                    break;
                if (answer != 0 && !late)
                    reply.sent += ComPortAnswer(12, {answer});
                reply.sent += Bytes({9, 8, 7});
                if (answer != 0 && late)
                    reply.sent += ComPortAnswer(12, {answer});
            }
            return reply;
        });
        StderrCapture err;
        QVERIFY(openOn(server));
        QTRY_VERIFY(server.received().endsWith(openPurge));
        for (int round = 0; round < 2; ++round) {
            TIMEINIT();
            SENDBYTE(6);
            QList<int> got;
            for (int i = 0; i < 4; ++i)
                got << READBYTE();
            QCOMPARE(got, (QList<int>{9, 8, 7, -1}));
        }
        const QString said = QString::fromLocal8Bit(err.Finish());
        if (!notice.isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral("^veldox: 127\\.0\\.0\\.1:\\d+ ") + notice
                                        + QStringLiteral(": from now on its data is taken without waiting for the "
                                                         "answer, and a capture may begin with bytes from before its "
                                                         "start\n$"))
                         .match(said)
                         .hasMatch(),
                     qPrintable(said));
        else
            QVERIFY2(said.isEmpty(), qPrintable(said));
    }

    // Servers that set the line as they should, then, at the first capture, send
    // what makes the samples that follow no samples: the port is lost with the
    // reason, and the capture is never the samples passed off as missing or as data.
    void serversThatGoWrongAfterTheOpen_data()
    {
        QTest::addColumn<QByteArray>("sent");  // after the capture's purge answer
        QTest::addColumn<QString>("reason");   // %1 is the server's HOST:PORT
        // A subnegotiation begun and never ended: the samples would all go into it,
        // and the capture come back empty as from a silent board.
        QTest::newRow("a subnegotiation left open")
            << Bytes({IAC, SB, COMPORT, 106}) + QByteArray(100, 'x')
            << QStringLiteral("%1 began a subnegotiation and has not ended it (102 bytes so far)");
        QTest::newRow("says the line is now at another baud rate")
            << ComPortAnswer(1, {0, 0, 37, 128}) + QByteArray(100, 'x')
            << QStringLiteral("%1 set the line to 9600 baud, not 38400 baud");
        QTest::newRow("a baud rate answer of another length")
            << Bytes({IAC, SB, COMPORT, 101, 150, 0, IAC, SE}) + QByteArray(100, 'x')
            << QStringLiteral("%1 sent a SET-BAUDRATE answer of 2 bytes, 4 expected");
    }

    void serversThatGoWrongAfterTheOpen()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, reason);
        const QByteArray purge = Bytes({IAC, SB, COMPORT, 12, 1, IAC, SE});
        ScriptedServer server([purge, sent](const QByteArray &received) {
            ScriptedServer::Reply reply = WellBehavedOpen(received);
            if (received.contains(Bytes({IAC, SB, COMPORT, 4})))
                reply.sent += ComPortAnswer(12, {2});
            if (const qsizetype at = received.indexOf(purge); at >= 0 && received.size() > at + purge.size())
                reply.sent += ComPortAnswer(12, {1}) + sent;
            return reply;
        });
        const quint16 port = server.begin();
        QVERIFY(port != 0);
        QVERIFY(link(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QVERIFY(AllMissing(Capture(1)));
        QCOMPARE(PORTOPEN(), int16_t(0));
        QCOMPARE(QString::fromUtf8(LastError()), reason.arg(QStringLiteral("127.0.0.1:%1").arg(port)));
    }

    void stopEndsTheWaits()
    {
        int stop[2];
        QCOMPARE(::pipe(stop), 0);
        const auto closePipe = qScopeGuard([&] {
            STOPPIPE(-1);
            ::close(stop[0]);
            ::close(stop[1]);
        });
        STOPPIPE(stop[0]);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QVERIFY(link(QStringLiteral("rfc2217://") + where));

        // The stop comes 300 ms into a wait of about 3 s.
        std::thread stopper([&] {
            QThread::msleep(300);
            const char byte = 1;
            QCOMPARE(::write(stop[1], &byte, 1), 1);
        });
        QElapsedTimer timer;
        timer.start();
        const int16_t opened = OPENCOM(kSettings);
        const qint64 took = timer.elapsed();
        stopper.join();
        QCOMPARE(opened, 0);
        QCOMPARE(LastError(), (QStringLiteral("stopped while setting up ") + where).toUtf8());
        qInfo("the open ended %lld ms after it began, the stop came at 300 ms", static_cast<long long>(took));
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));

        // With the stop standing, the pause and the reads of an exchange end at once.
        QVERIFY(link(QStringLiteral("tcp://") + where));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        timer.restart();
        TIMEINIT();
        SENDBYTE(6);
        DELAY(5000);
        const std::array<int, kRecordLength> values = Capture(6);
        qInfo("a stopped exchange took %lld ms", static_cast<long long>(timer.elapsed()));
        QVERIFY(AllMissing(values));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }

    void telnetServerLinkedAsRawTcp()
    {
        // ser2net's RFC 2217 accepter greets with telnet's negotiation: as tcp:// that
        // would be samples. The open says what it is and how to link it. (A ser2net of
        // this test's own, on the RFC 2217 board's device.)
        Ser2netProcess ser2net;
        QVERIFY2(ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_rfcBoard->Device(), QStringLiteral("9600e72")}}),
                 qPrintable(ser2net.Error()));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(ser2net.Port(0));
        QVERIFY(link(QStringLiteral("tcp://") + where));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        QCOMPARE(QString::fromUtf8(LastError()),
                 QStringLiteral("%1 speaks telnet (it opened with telnet's negotiation), not raw TCP: link it as "
                                "rfc2217://%1")
                     .arg(where));
        QCOMPARE(PORTOPEN(), int16_t(0));
        QVERIFY(AllMissing(Capture(1)));
        // Linked as it says, it works.
        QVERIFY(link(QStringLiteral("rfc2217://") + where));
        QTRY_COMPARE_WITH_TIMEOUT(OPENCOM(kSettings), int16_t(1), kEventWaitMs);
        const QString wrong = Describe(Capture(1), m_records[0].bytes);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void serverKilledAndRestarted()
    {
        // A server of this test's own, on the RFC 2217 board's device.
        Ser2netProcess ser2net;
        QVERIFY2(ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_rfcBoard->Device(), QStringLiteral("9600e72")}}),
                 qPrintable(ser2net.Error()));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(ser2net.Port(0));
        QVERIFY(link(ser2net.Url(0)));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QVERIFY(Describe(Capture(1), m_records[0].bytes).isEmpty());

        ser2net.Kill();
        // Lost as an unplugged device is: the port is closed with the reason, and
        // reads find no port.
        QTRY_COMPARE_WITH_TIMEOUT(PORTOPEN(), int16_t(0), kEventWaitMs);
        QCOMPARE(LastError(), (QStringLiteral("the connection to %1 was closed").arg(where)).toUtf8());
        QVERIFY(AllMissing(Capture(1)));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        QCOMPARE(LastError(), (QStringLiteral("cannot connect to %1: Connection refused").arg(where)).toUtf8());

        QVERIFY2(ser2net.Restart(), qPrintable(ser2net.Error()));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        const QString wrong = Describe(Capture(1), m_records[0].bytes);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void eachOpenReplacesThePortBefore()
    {
        // One library opening, with no CLOSECOM between, a network port, a device, and
        // the network again: each exchange reaches the port just opened and no other.
        const std::unique_ptr<BoardProcess> device = startBoard(QStringLiteral("device"));
        QVERIFY(device);
        const std::array<const BoardProcess *, 3> boards{m_tcpBoard.get(), device.get(), m_rfcBoard.get()};
        const std::array<QString, 3> targets{m_ser2net.Url(TcpAt38400), device->Device(), m_ser2net.Url(RfcAt9600)};
        std::array<qsizetype, 3> before{};
        for (std::size_t i = 0; i < boards.size(); ++i)
            before[i] = LoggedBytes(*boards[i]).size();
        for (std::size_t step = 0; step < boards.size(); ++step) {
            const int channel = static_cast<int>(step) + 1;
            QVERIFY(link(targets[step]));
            QCOMPARE(OPENCOM(kSettings), int16_t(1));
            QCOMPARE(PORTOPEN(), int16_t(1));
            const QString wrong = Describe(Capture(channel), m_records[step].bytes);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("channel %1: %2").arg(channel).arg(wrong)));
        }
        // A failed open leaves no port: the byte sent then reaches none, and nothing
        // is read.
        QVERIFY(link(QStringLiteral("tcp://127.0.0.1:%1").arg(FreeLoopbackPort())));
        QCOMPARE(OPENCOM(kSettings), int16_t(0));
        QCOMPARE(PORTOPEN(), int16_t(0));
        SENDBYTE(4);
        QCOMPARE(READBYTE(), int16_t(-1));
        QVERIFY(link(m_ser2net.Url(RfcAt9600)));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QVERIFY(Describe(Capture(5), m_records[4].bytes).isEmpty());
        const std::array<QList<int>, 3> received{QList<int>{1}, QList<int>{2}, QList<int>{3, 5}};
        for (std::size_t i = 0; i < boards.size(); ++i)
            QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(*boards[i]).mid(before[i]), received[i], kEventWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestVeldoxNetwork)
#include "test_veldox_network.moc"
