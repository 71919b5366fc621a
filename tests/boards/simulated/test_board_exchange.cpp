// Whole exchanges through the real library, over a real pseudo-terminal, with the
// simulated board at the other end: what the program sees from good and bad boards.
#include "veldox/veldox.h"

#include "support/boardprocess.h"
#include "boards/simulated/signals.h"
#include "support/stderrcapture.h"
#include "support/libraryfixture.h"
#include "support/testpty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QDeadlineTimer>
#include <QScopeGuard>

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSlots = quorvel::protocol::kRecordLength;
constexpr char kSettings[] = "COM2:38400,N,8,1";

using Bytes = std::vector<int>;

// One capture as the program makes it: start, ask, give the board time, read 501 slots.
Bytes Exchange(int command, double delayMs = 200.0)
{
    TIMEINIT();
    SENDBYTE(command);
    DELAY(delayMs);
    Bytes bytes;
    for (int i = 0; i < kSlots; ++i)
        bytes.push_back(READBYTE());
    return bytes;
}

Bytes ToBytes(const quorvel::boards::simulated::Samples &samples)
{
    return Bytes(samples.begin(), samples.end());
}

Bytes Ramp()
{
    return ToBytes(quorvel::boards::simulated::ChannelRecord(6, 0));
}

// Empty when equal, else where and how they first differ.
QString Difference(const Bytes &actual, const Bytes &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("%1 bytes instead of %2").arg(actual.size()).arg(expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i])
            return QStringLiteral("slot %1 is %2 instead of %3").arg(i).arg(actual[i]).arg(expected[i]);
    }
    return {};
}

#define COMPARE_BYTES(actual, expected)                                                                          \
    do {                                                                                                         \
        const QString checkedDifference = Difference((actual), (expected));                                            \
        QVERIFY2(checkedDifference.isEmpty(), qPrintable(checkedDifference));                                                \
    } while (false)

// Opens the board's terminal as a program does; -1 when it cannot (busy, for one).
int OpenLine(const QString &device)
{
    return ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whether an ordinary user may open the terminal now (root may open one held
// exclusive): the test's own user, or nobody when the test runs as root, on a
// terminal opened to all.
bool UserMayOpen(const QString &device)
{
    if (::geteuid() != 0) {
        const int fd = OpenLine(device);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }
    const QByteArray path = QFile::encodeName(device);
    if (::chmod(path.constData(), 0666) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the terminal is in exclusive mode, as fd sees it; -1 when that cannot be read.
int Exclusive(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? exclusive : -1;
}

// Asks for a record through fd and reads it whole: proof that the board has counted
// every open and close made before.
bool RoundTrip(int fd)
{
    const std::uint8_t ask = quorvel::protocol::ChannelByte(quorvel::protocol::kFirstChannel);
    if (::tcflush(fd, TCIFLUSH) != 0 || ::write(fd, &ask, 1) != 1)
        return false;
    QDeadlineTimer deadline(kEventWaitMs);
    int got = 0;
    while (got < kSlots && !deadline.hasExpired()) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, 100) > 0) {
            char buffer[kSlots];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0)
                got += static_cast<int>(count);
        }
    }
    if (got != kSlots)
        qWarning("%d bytes came back, not %d", got, kSlots);
    return got == kSlots;
}

qint64 MonotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

class TestBoardExchange : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    std::unique_ptr<BoardProcess> m_board;

    QString entry(int port = 2) const { return m_fixture.Folder().Entry(port); }

    bool startBoard(const QStringList &arguments = {})
    {
        m_board = std::make_unique<BoardProcess>(m_fixture.Folder().Path());
        if (m_board->Start(arguments))
            return true;
        qWarning("board did not come up: %s", qPrintable(m_board->ErrorOutput()));
        return false;
    }

private slots:
    void init()
    {
        QVERIFY(m_fixture.Start());
    }

    void cleanup()
    {
        LibraryFixture::CloseLibrary();
        if (m_board) {
            QCOMPARE(m_board->Stop(), 0);
            m_board.reset();
        }
        m_fixture.DropFolder();
    }

    void rampThroughPortFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("port");
        QTest::newRow("default COM2") << QStringList() << QByteArray(kSettings) << 2;
        QTest::newRow("--port COM17") << QStringList{"--port", "COM17"} << QByteArray("COM17:38400,N,8,1") << 17;
    }

    void rampThroughPortFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, settings);
        QFETCH(int, port);
        QVERIFY(startBoard(arguments));
        QCOMPARE(QFileInfo(entry(port)).symLinkTarget(), m_board->Device());

        QCOMPARE(OPENCOM(settings.constData()), int16_t(1));
        // The library holds the board's terminal, found through the folder.
        QCOMPARE(OpenDescriptorsTo(m_board->Device()), 1);
        COMPARE_BYTES(Exchange(6), Ramp());
        COMPARE_BYTES(Exchange(6), Ramp());
    }

    // Each channel twice: the second answer is the board's answer number 1 on it.
    void channelRecords_data()
    {
        QTest::addColumn<int>("channel");
        for (int c = quorvel::protocol::kFirstChannel; c <= quorvel::protocol::kLastChannel; ++c)
            QTest::addRow("Ch%d", c) << c;
    }

    void channelRecords()
    {
        QFETCH(int, channel);
        QVERIFY(startBoard());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        COMPARE_BYTES(Exchange(channel), ToBytes(quorvel::boards::simulated::ChannelRecord(channel, 0)));
        COMPARE_BYTES(Exchange(channel), ToBytes(quorvel::boards::simulated::ChannelRecord(channel, 1)));
    }

    void otherBytesGetNoAnswer_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("0") << 0;
        QTest::newRow("7") << 7;
        QTest::newRow("'A'") << int('A');
        QTest::newRow("255") << 255;
    }

    void otherBytesGetNoAnswer()
    {
        QFETCH(int, command);
        QVERIFY(startBoard());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        TIMEINIT();
        SENDBYTE(command);
        DELAY(200);
        QElapsedTimer clock;
        clock.start();
        Bytes bytes;
        for (int i = 0; i < kSlots; ++i)
            bytes.push_back(READBYTE());
        const qint64 readMs = clock.elapsed();
        COMPARE_BYTES(bytes, Bytes(kSlots, -1));
        // One time-out of 100 ms for the whole exchange, not 501.
        QVERIFY2(readMs >= 90 && readMs < 1000, qPrintable(QString::number(readMs)));
        // The board is not thrown off by it.
        COMPARE_BYTES(Exchange(6), Ramp());
    }

    void silentBoardCostsOneTimeOut()
    {
        QVERIFY(startBoard({"--silent"}));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QElapsedTimer clock;
        clock.start();
        const Bytes bytes = Exchange(6);
        const qint64 exchangeMs = clock.elapsed();
        COMPARE_BYTES(bytes, Bytes(kSlots, -1));
        QVERIFY2(exchangeMs < 1500, qPrintable(QString::number(exchangeMs)));
    }

    void shortAnswerLeavesSlotsEmpty_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("250") << 250;
        QTest::newRow("500") << 500;
    }

    void shortAnswerLeavesSlotsEmpty()
    {
        QFETCH(int, count);
        QVERIFY(startBoard({"--short", QString::number(count)}));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        Bytes expected = Ramp();
        std::fill(expected.begin() + count, expected.end(), -1);
        QElapsedTimer clock;
        clock.start();
        COMPARE_BYTES(Exchange(6), expected);
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // And the next answer is just as short, not mixed up with the last.
        COMPARE_BYTES(Exchange(6), expected);
    }

    // Bytes nobody asked for are there when the next exchange starts, and TIMEINIT
    // drops them, so the exchange is not shifted.
    void leftoversDoNotShiftNextExchange_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("exchangeFirst");
        QTest::addColumn<int>("leftover");  // the first unread byte before the checked exchange
        QTest::newRow("extra bytes") << QStringList{"--extra", "25"} << true << 0xA5;
        QTest::newRow("many extra bytes") << QStringList{"--extra", "200"} << true << 0xA5;
        QTest::newRow("banner at start") << QStringList{"--banner", "QUORVEL BOARD READY\r\n"} << false << int('Q');
    }

    void leftoversDoNotShiftNextExchange()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, exchangeFirst);
        QFETCH(int, leftover);
        QVERIFY(startBoard(arguments));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        if (exchangeFirst) {
            // A pause long enough for the answer and all its extra bytes (200 of them
            // take 52 ms after the answer's 130 ms) even on a busy machine: what is
            // looked at is what was left before the next exchange began.
            COMPARE_BYTES(Exchange(6, 600), Ramp());
        } else {
            DELAY(50);
        }
        QCOMPARE(READBYTE(), int16_t(leftover));
        COMPARE_BYTES(Exchange(3), ToBytes(quorvel::boards::simulated::ChannelRecord(3, 0)));
        COMPARE_BYTES(Exchange(6), ToBytes(quorvel::boards::simulated::ChannelRecord(6, exchangeFirst ? 1 : 0)));
    }

    // Requests sent back to back are answered one after the other, in order.
    void queuedRequestsAreAnsweredInOrder()
    {
        QVERIFY(startBoard());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        TIMEINIT();
        SENDBYTE(3);
        SENDBYTE(9);  // no answer, and no hold-up either
        SENDBYTE(6);
        DELAY(400);
        Bytes first, second;
        for (int i = 0; i < kSlots; ++i)
            first.push_back(READBYTE());
        for (int i = 0; i < kSlots; ++i)
            second.push_back(READBYTE());
        COMPARE_BYTES(first, ToBytes(quorvel::boards::simulated::ChannelRecord(3, 0)));
        COMPARE_BYTES(second, Ramp());
        QCOMPARE(READBYTE(), int16_t(-1));
    }

    // An answer that was never read, still in the kernel's queue, is dropped too.
    void unreadAnswerIsDropped()
    {
        QVERIFY(startBoard());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        TIMEINIT();
        SENDBYTE(6);
        DELAY(200);
        COMPARE_BYTES(Exchange(3), ToBytes(quorvel::boards::simulated::ChannelRecord(3, 0)));
    }

    // Reading right after the request: the answer comes at the wire's pace (500 byte
    // times, 130 ms, from the first byte to the last), or at once with --fast.
    void answerPace_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("minimumMs");
        QTest::newRow("38400 baud") << QStringList() << 125;
        QTest::newRow("answer delay") << QStringList{"--answer-delay", "300"} << 300 + 125;
        QTest::newRow("fast") << QStringList{"--fast"} << 0;
    }

    void answerPace()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, minimumMs);
        QVERIFY(startBoard(arguments));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        TIMEOUTS(2000);
        TIMEINIT();
        QElapsedTimer clock;
        clock.start();
        SENDBYTE(6);
        Bytes bytes;
        for (int i = 0; i < kSlots; ++i)
            bytes.push_back(READBYTE());
        const qint64 elapsed = clock.elapsed();
        COMPARE_BYTES(bytes, Ramp());
        QVERIFY2(elapsed >= minimumMs, qPrintable(QString::number(elapsed)));
    }

    void boardLogsWhatItReceives()
    {
        QTemporaryDir logFolder;
        const QString logPath = logFolder.filePath("board.log");
        QVERIFY(startBoard({"--log", logPath}));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        const qint64 before = MonotonicMicroseconds();
        SENDBYTE(6);
        SENDBYTE(200);
        SENDBYTE(0);
        const qint64 after = MonotonicMicroseconds();

        QStringList lines;
        QVERIFY(QTest::qWaitFor([&] {
            QFile log(logPath);
            if (log.open(QIODevice::ReadOnly))
                lines = Lines(log.readAll());
            return lines.size() >= 3;
        }, kEventWaitMs));
        QCOMPARE(lines.size(), 3);
        const int sent[] = {6, 200, 0};
        qint64 previous = before;
        for (int i = 0; i < 3; ++i) {
            const QStringList fields = lines[i].split(' ');
            QCOMPARE(fields.size(), 2);
            bool ok = false;
            const qint64 stamp = fields[0].toLongLong(&ok);
            QVERIFY(ok);
            QCOMPARE(fields[1].toInt(), sent[i]);
            // The same clock as ours: after the first byte left, in order, and soon.
            QVERIFY2(stamp >= previous && stamp < after + 2000000, qPrintable(lines[i]));
            previous = stamp;
        }
    }

    // The terminal goes dead after 100 bytes of the first answer, then the board comes
    // back under the same name. The program must neither crash nor hang, must read -1
    // from the dead line, and must be able to open the port again.
    void hangUpAndReconnect_data()
    {
        QTest::addColumn<bool>("eventLoop");
        QTest::newRow("during DELAY") << false;
        QTest::newRow("while the event loop runs") << true;
    }

    void hangUpAndReconnect()
    {
        QFETCH(bool, eventLoop);
        QVERIFY(startBoard({"--hangup-after", "100", "--reconnect-ms", "300"}));
        const QString firstDevice = m_board->Device();
        QCOMPARE(OPENCOM(kSettings), int16_t(1));

        QElapsedTimer clock;
        clock.start();
        TIMEINIT();
        SENDBYTE(6);
        if (eventLoop) {
            const double cpuBefore = ProcessCpuMs();
            QTest::qWait(250);
            const double cpu = ProcessCpuMs() - cpuBefore;
            QVERIFY2(cpu < 150.0, qPrintable(QString("%1 ms of CPU in 250 ms").arg(cpu)));
        } else {
            DELAY(200);
        }
        Bytes bytes;
        for (int i = 0; i < kSlots; ++i)
            bytes.push_back(READBYTE());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));

        // Whatever arrived is the start of the ramp, within the 100 bytes sent; after
        // the first missing slot every slot is missing.
        const auto firstMissing = std::find(bytes.begin(), bytes.end(), -1);
        QVERIFY(firstMissing - bytes.begin() <= 100);
        const Bytes ramp = Ramp();
        QVERIFY(std::equal(bytes.begin(), firstMissing, ramp.begin()));
        QVERIFY(std::all_of(firstMissing, bytes.end(), [](int b) { return b == -1; }));
        // The library let go of the dead terminal.
        QCOMPARE(OpenDescriptorsTo(firstDevice), 0);

        QVERIFY(!m_board->WaitForLink().isEmpty());
        QCOMPARE(QFileInfo(entry()).symLinkTarget(), m_board->Device());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        COMPARE_BYTES(Exchange(6), Ramp());
    }

    // A board that never stops sending between exchanges: what the library keeps of
    // it is bounded, and the port stays usable.
    void chatteringBoardDoesNotFillMemory()
    {
        const QString chatter(4000, QLatin1Char('x'));
        QVERIFY(startBoard({"--banner", chatter, "--banner-every", "1"}));
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        QTest::qWait(200);
        const long before = ProcessResidentKiB();
        QTest::qWait(2000);
        const long grown = ProcessResidentKiB() - before;
        QVERIFY2(grown < 2048, qPrintable(QString("resident memory grew by %1 KiB").arg(grown)));
        QCOMPARE(READBYTE(), int16_t('x'));
    }

    // Exclusive mode (Qt sets it at open; a program killed outright never clears
    // it) ends with the last close of the programs on the line, as a serial adapter's
    // does, and not before; what they left unread goes with it. A close without
    // TIOCNXCL is what the kernel does for a killed program.
    void exclusiveModeEndsWithTheLastClose_data()
    {
        QTest::addColumn<bool>("otherFirst");    // the second program opened before the exclusive one
        QTest::addColumn<bool>("exclusiveGoesFirst");
        QTest::addColumn<int>("passersBy");      // opens and closes meanwhile by others
        QTest::newRow("one program") << false << true << 0;
        QTest::newRow("the exclusive one goes first") << true << true << 0;
        QTest::newRow("the other goes first") << true << false << 0;
        QTest::newRow("many opens meanwhile") << true << true << 300;
    }

    void exclusiveModeEndsWithTheLastClose()
    {
        QFETCH(bool, otherFirst);
        QFETCH(bool, exclusiveGoesFirst);
        QFETCH(int, passersBy);
        QVERIFY(startBoard({"--banner", "left unread"}));
        const QString device = m_board->Device();
        int other = otherFirst ? OpenLine(device) : -1;
        int exclusive = OpenLine(device);
        QVERIFY(exclusive >= 0 && (!otherFirst || other >= 0));
        const auto closeAll = qScopeGuard([&] {
            for (const int fd : {exclusive, other})
                if (fd >= 0)
                    ::close(fd);
        });
        QCOMPARE(::ioctl(exclusive, TIOCEXCL), 0);
        if (!ExclusiveModeReadable(exclusive))
            QSKIP("TIOCGEXCL does not work here (an emulator lacking it): exclusive mode cannot be read");
        QCOMPARE(Exclusive(exclusive), 1);
        // Only root may open it now; a refused open is no open.
        for (int i = 0; i < passersBy; ++i)
            if (const int passerBy = OpenLine(device); passerBy >= 0)
                ::close(passerBy);

        if (otherFirst) {
            int &first = exclusiveGoesFirst ? exclusive : other;
            int &second = exclusiveGoesFirst ? other : exclusive;
            ::close(first);
            first = -1;
            QVERIFY(RoundTrip(second));
            QCOMPARE(Exclusive(second), 1);  // one program still has it
            ::close(second);
            second = -1;
        } else {
            ::close(exclusive);
            exclusive = -1;
        }

        // The next program may open it, finds it shared, and nothing left waiting.
        QTRY_VERIFY_WITH_TIMEOUT(UserMayOpen(device), kEventWaitMs);
        const int next = OpenLine(device);
        QVERIFY(next >= 0);
        const auto closeNext = qScopeGuard([next] { ::close(next); });
        QCOMPARE(Exclusive(next), 0);
        int waiting = -1;
        QCOMPARE(::ioctl(next, FIONREAD, &waiting), 0);
        QCOMPARE(waiting, 0);
        QVERIFY(RoundTrip(next));
    }

    // The user's entry for COM2 (an adapter, unplugged now) stays: the board says which
    // port is taken and which are free, links none, and ends with status 1; given a
    // free port, it links that one and leaves COM2 as it was.
    void boardLeavesATakenPortAlone()
    {
        const QString adapter = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        QVERIFY(QFile::link(adapter, entry()));
        {
            BoardProcess board(m_fixture.Folder().Path());
            QVERIFY(!board.Start());
            QCOMPARE(board.Stop(), 1);
            const QString said = board.ErrorOutput();
            QCOMPARE(said, "quorvel-board: COM2 is taken: " + entry() + " leads to " + adapter
                               + ", and is left as it is; start the board with --port and a free port (COM1, COM3, "
                                 "COM4, COM5, COM6), or remove the entry first if it is not wanted (quorvel-cli "
                                 "unlink COM2)\n");
        }
        QCOMPARE(QFile::symLinkTarget(entry()), adapter);
        QVERIFY(startBoard({"--port", "COM3"}));
        QCOMPARE(QFileInfo(entry(3)).symLinkTarget(), m_board->Device());
        QCOMPARE(QFile::symLinkTarget(entry()), adapter);
        QCOMPARE(m_board->Stop(), 0);
        QVERIFY(!QFileInfo(entry(3)).isSymLink());
        QCOMPARE(QFile::symLinkTarget(entry()), adapter);
        QCOMPARE(QDir(m_fixture.Folder().Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"COM2"});
    }

    // A second board on a port a running one serves is refused, naming the first's
    // terminal, and the first goes on serving it.
    void secondBoardOnAServedPort()
    {
        QVERIFY(startBoard());
        BoardProcess second(m_fixture.Folder().Path());
        QVERIFY(!second.Start());
        QCOMPARE(second.Stop(), 1);
        const QString said = second.ErrorOutput();
        QVERIFY2(said.startsWith("quorvel-board: COM2 is taken: " + entry() + " leads to " + m_board->Device() + ","),
                 qPrintable(said));
        QCOMPARE(QFileInfo(entry()).symLinkTarget(), m_board->Device());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        COMPARE_BYTES(Exchange(6), Ramp());
    }

    // What a killed board leaves, a link to a terminal that has gone (or that the next
    // board is given again), is taken over, and removed at the end.
    void boardTakesOverAKilledBoardsLink_data()
    {
        QTest::addColumn<bool>("killed");  // false: the leftover is planted
        QTest::newRow("planted") << false;
        QTest::newRow("killed board") << true;
    }
    void boardTakesOverAKilledBoardsLink()
    {
        QFETCH(bool, killed);
        if (killed) {
            BoardProcess first(m_fixture.Folder().Path());
            QVERIFY(first.Start());
            first.Kill();
            QCOMPARE(QFile::symLinkTarget(entry()), first.Device());
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/pts/999999"), entry()));
        }
        QVERIFY(startBoard());
        QCOMPARE(QFileInfo(entry()).symLinkTarget(), m_board->Device());
        QCOMPARE(OPENCOM(kSettings), int16_t(1));
        COMPARE_BYTES(Exchange(6), Ramp());
        LibraryFixture::CloseLibrary();
        QCOMPARE(m_board->Stop(), 0);
        QVERIFY(!QFileInfo(entry()).isSymLink());
        QVERIFY(!QFileInfo::exists(entry()));
    }

    void boardLeavesAForeignLinkAlone()
    {
        QVERIFY(startBoard());
        // Someone else points the name elsewhere while the board runs.
        QVERIFY(QFile::remove(entry()));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), entry()));
        QCOMPARE(m_board->Stop(), 0);
        QCOMPARE(QFileInfo(entry()).symLinkTarget(), QStringLiteral("/dev/null"));
    }
};

QTEST_GUILESS_MAIN(TestBoardExchange)
#include "test_board_exchange.moc"
