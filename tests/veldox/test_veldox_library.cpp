// The serial library against devices the test controls itself: pseudo-terminals it
// made, and port-folder entries that lead nowhere useful.
#include "veldox/veldox.h"

#include "ports/lockfile.h"

#include "support/deadlines.h"
#include "support/libraryfixture.h"
#include "support/lockplant.h"
#include "support/otheruser.h"
#include "support/stderrcapture.h"
#include "support/testpty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// LASTERROR's text, read the way a caller would: length first, then the text.
QByteArray LastError()
{
    const int32_t length = LASTERROR(nullptr, 0);
    QByteArray text(length + 1, '\x7f');
    const int32_t again = LASTERROR(text.data(), static_cast<int32_t>(text.size()));
    if (again != length || text.at(length) != '\0')
        return QByteArrayLiteral("<inconsistent LASTERROR>");
    text.chop(1);
    return text;
}

} // namespace

class TestVeldoxLibrary : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    bool linkPort(int port, const QString &target) const { return m_fixture.Folder().Link(port, target); }

    // The library opened on a pseudo-terminal of the test's own, linked as COM5 (the
    // settings name COM5). False, after saying which step failed, when it did not work.
    bool openThrough(const TestPty &pty, const char *settings = "COM5:38400,N,8,1") const
    {
        if (!pty.IsValid()) {
            qWarning("no pseudo-terminal");
            return false;
        }
        if (!linkPort(5, pty.SlavePath())) {
            qWarning("cannot link COM5");
            return false;
        }
        if (OPENCOM(settings) != 1) {
            qWarning("OPENCOM(\"%s\") failed", settings);
            return false;
        }
        return true;
    }

private slots:
    void init()
    {
        QVERIFY(m_fixture.Start());
    }

    void cleanup()
    {
        LibraryFixture::CloseLibrary();
        m_fixture.DropFolder();
    }

    void nothingOpenIsHarmless()
    {
        StderrCapture err;
        CLOSECOM();
        CLOSECOM();
        QElapsedTimer clock;
        clock.start();
        TIMEINIT();
        SENDBYTE(6);
        for (int i = 0; i < 501; ++i)
            QCOMPARE(READBYTE(), int16_t(-1));
        // 501 time-outs would take 50 s: no read may wait at all.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        CLOSECOM();
        QCOMPARE(err.Finish(), QByteArray());
    }

    void openFailsWithReason_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason");  // empty: any reason
        const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::newRow("no entry, no device") << "none" << missing;
        QTest::newRow("dangling link") << "dangling" << missing;
        QTest::newRow("link to regular file") << "linkfile" << "not a serial device";
        QTest::newRow("regular file entry") << "file" << "not a serial device";
        QTest::newRow("link to directory") << "linkdir" << QString::fromLocal8Bit(std::strerror(EISDIR));
        QTest::newRow("directory entry") << "dir" << QString::fromLocal8Bit(std::strerror(EISDIR));
        // Devices that are not ports are refused before anything opens or locks them:
        // a copy of each device node, made in the folder, shows that it was never
        // opened; no lock file is made for it either.
        for (const char *terminal : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/kmsg", "/dev/full",
                                     "/dev/tty", "/dev/console", "/dev/ptmx", "/dev/tty1"}) {
            QTest::addRow("link to %s", terminal) << QStringLiteral("terminal:%1").arg(terminal) << "not a serial port";
            QTest::addRow("link to a copy of %s", terminal) << QStringLiteral("copy:%1").arg(terminal)
                                                              << "not a serial port";
        }
    }

    void openFailsWithReason()
    {
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        int port = 3;
        QString device;
        const QDir dir(m_fixture.Folder().Path());
        if (layout == "none") {
            port = 250;
            device = QStringLiteral("/dev/ttyS249");
            if (QFileInfo::exists(device))
                QSKIP("this machine has /dev/ttyS249");
        } else if (layout == "dangling") {
            device = dir.filePath("gone");
            QVERIFY(linkPort(port, device));
        } else if (layout == "linkfile" || layout == "file") {
            device = dir.filePath(layout == "file" ? "COM3" : "plain");
            QFile file(device);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a terminal");
            file.close();
            if (layout == "linkfile")
                QVERIFY(linkPort(port, device));
        } else if (layout == "linkdir" || layout == "dir") {
            device = dir.filePath(layout == "dir" ? "COM3" : "folder");
            QVERIFY(dir.mkpath(device));
            if (layout == "linkdir")
                QVERIFY(linkPort(port, device));
        } else if (layout.startsWith("terminal:") || layout.startsWith("copy:")) {
            const QString terminal = layout.section(':', 1);
            struct stat info {};
            if (::stat(QFile::encodeName(terminal).constData(), &info) != 0)
                QSKIP(qPrintable(terminal + " does not exist here"));
            device = terminal;
            if (layout.startsWith("copy:")) {
                if (!NeedsRoot().isEmpty())
                    QSKIP(qPrintable("making a device node " + NeedsRoot()));
                device = dir.filePath("node");
                QCOMPARE(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, info.st_rdev), 0);
            }
            QVERIFY(linkPort(port, device));
        }
        if (QFileInfo::exists(device))
            device = QFileInfo(device).canonicalFilePath();

        OpenWatch watch(layout.startsWith("copy:") ? QStringList{device} : QStringList{});
        if (layout.startsWith("copy:"))
            QCOMPARE(watch.Watched(), QStringList{device});
        QStringList lockFiles;
        for (const QString &folder : quorvel::ports::LockFolders())
            for (const QString &name : quorvel::ports::LockFileNames(device))
                if (!QFileInfo(QDir(folder).filePath(name)).exists() && !QFileInfo(QDir(folder).filePath(name)).isSymLink())
                    lockFiles << QDir(folder).filePath(name);
        StderrCapture err;
        const QByteArray settings = QStringLiteral("COM%1:38400,N,8,1").arg(port).toLatin1();
        QCOMPARE(OPENCOM(settings.constData()), int16_t(0));
        QCOMPARE(watch.Opened(), QStringList());
        for (const QString &lockFile : std::as_const(lockFiles))
            QVERIFY2(!QFileInfo(lockFile).exists(), qPrintable(lockFile));
        const QString output = QString::fromLocal8Bit(err.Finish());
        QCOMPARE(output.count(QLatin1Char('\n')), 1);
        const QString prefix = QStringLiteral("veldox: cannot open COM%1 (%2): ").arg(port).arg(device);
        QVERIFY2(output.startsWith(prefix), qPrintable(output));
        const QString given = output.mid(prefix.size()).chopped(1);
        if (reason.isEmpty())
            QVERIFY2(!given.isEmpty(), qPrintable(output));
        else
            QCOMPARE(given, reason);
        QCOMPARE(READBYTE(), int16_t(-1));
        QCOMPARE(PORTOPEN(), int16_t(0));
        QCOMPARE(QString::fromUtf8(LastError()), given);
    }

    void malformedSettingsAreReported_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray("") << QByteArray("veldox: cannot open \"\": malformed settings\n");
        QTest::newRow("missing stop bits") << QByteArray("COM2:38400,N,8")
                                           << QByteArray("veldox: cannot open \"COM2:38400,N,8\": malformed settings\n");
        QTest::newRow("unknown parity") << QByteArray("COM2:38400,Q,8,1")
                                        << QByteArray("veldox: cannot open \"COM2:38400,Q,8,1\": malformed settings\n");
        QTest::newRow("absurd baud") << QByteArray("COM2:1,N,8,1")
                                     << QByteArray("veldox: cannot open \"COM2:1,N,8,1\": malformed settings\n");
        QTest::newRow("embedded newline") << QByteArray("COM2:\n38400,N,8,1")
                                          << QByteArray("veldox: cannot open \"COM2:\\x0a38400,N,8,1\": malformed settings\n");
        QTest::newRow("very long") << QByteArray(5000, 'C')
                                   << QByteArray("veldox: cannot open \"" + QByteArray(80, 'C')
                                                 + "\"... (5000 bytes): malformed settings\n");
    }

    void malformedSettingsAreReported()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, expected);
        StderrCapture err;
        QCOMPARE(OPENCOM(settings.constData()), int16_t(0));
        QCOMPARE(err.Finish(), expected);
        QCOMPARE(LastError(), QByteArray("malformed settings"));
    }

    void nullSettingsAreReported()
    {
        StderrCapture err;
        QCOMPARE(OPENCOM(nullptr), int16_t(0));
        QCOMPARE(err.Finish(), QByteArray("veldox: cannot open (null): malformed settings\n"));
        QCOMPARE(LastError(), QByteArray("malformed settings"));
    }

    // MESSAGES(0) silences the line a failed OPENCOM prints, and only that: the
    // failure and its reason for LASTERROR stay the same; any other value brings the
    // line back.
    void messagesCanBeTurnedOff_data()
    {
        QTest::addColumn<QByteArray>("settings");  // "null": a null pointer
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<int>("on");  // the value that turns the line back on
        QTest::newRow("null settings") << QByteArray("null") << "none" << QByteArray("malformed settings") << 1;
        QTest::newRow("malformed settings") << QByteArray("COM3:38400,N,8") << "none"
                                            << QByteArray("malformed settings") << 1;
        QTest::newRow("no device") << QByteArray("COM3:38400,N,8,1") << "none" << QByteArray(std::strerror(ENOENT))
                                   << -7;
        QTest::newRow("not a serial device") << QByteArray("COM3:38400,N,8,1") << "file"
                                             << QByteArray("not a serial device") << 2;
        QTest::newRow("not a serial port") << QByteArray("COM3:38400,N,8,1") << "null"
                                           << QByteArray("not a serial port") << 1;
    }

    void messagesCanBeTurnedOff()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, layout);
        QFETCH(QByteArray, reason);
        QFETCH(int, on);
        const QDir dir(m_fixture.Folder().Path());
        if (layout == "file") {
            QFile file(dir.filePath("plain"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(linkPort(3, file.fileName()));
        } else if (layout == "null") {
            QVERIFY(linkPort(3, QStringLiteral("/dev/null")));
        }
        const char *text = settings == "null" ? nullptr : settings.constData();
        const auto open = [&] {
            StderrCapture err;
            const int16_t opened = OPENCOM(text);
            const QByteArray printed = err.Finish();
            return std::pair{opened, printed};
        };

        const auto [openedByDefault, byDefault] = open();
        QCOMPARE(openedByDefault, int16_t(0));
        QVERIFY2(byDefault.startsWith("veldox: cannot open ") && byDefault.endsWith(": " + reason + "\n")
                     && byDefault.count('\n') == 1,
                 byDefault.constData());
        QCOMPARE(LastError(), reason);

        MESSAGES(0);
        const auto [openedQuietly, quietly] = open();
        QCOMPARE(openedQuietly, int16_t(0));
        QCOMPARE(quietly, QByteArray());
        QCOMPARE(LastError(), reason);
        QCOMPARE(PORTOPEN(), int16_t(0));

        MESSAGES(on);
        const auto [openedAgain, again] = open();
        QCOMPARE(openedAgain, int16_t(0));
        QCOMPARE(again, byDefault);
        QCOMPARE(LastError(), reason);
    }

    // MESSAGES(0) leaves an open port and the reason of its loss alone.
    void messagesOffStillOpensAndReports()
    {
        TestPty pty;
        MESSAGES(0);
        QVERIFY(openThrough(pty));
        QCOMPARE(PORTOPEN(), int16_t(1));
        QCOMPARE(LastError(), QByteArray());
        StderrCapture err;
        QCOMPARE(OPENCOM("COM4:38400,N,8,1"), int16_t(0));
        QCOMPARE(err.Finish(), QByteArray());
        QCOMPARE(PORTOPEN(), int16_t(0));
        QCOMPARE(LastError(), QByteArray(std::strerror(ENOENT)));
    }

    // LASTERROR copies what fits, cut at a character's start, always ends it with a
    // NUL and returns the full length; it writes nothing past size.
    void lastErrorCopiesWhatFits_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("copied");
        // The reason is "port folder <folder>/é/COM: Not a directory"; é is two bytes.
        QTest::newRow("size 0") << 0 << QByteArray();
        QTest::newRow("size 1") << 1 << QByteArray("");
        QTest::newRow("size 5") << 5 << QByteArray("port");
        QTest::newRow("whole") << -1 << QByteArray();
        QTest::newRow("one byte short") << -2 << QByteArray();
        QTest::newRow("through the two-byte character") << -3 << QByteArray();
    }

    void lastErrorCopiesWhatFits()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, copied);
        const QString folder = QDir(m_fixture.Folder().Path()).filePath(QStringLiteral("\u00e9"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/COM");
        {
            QFile plain(file);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        qputenv("VELDOX_PORTS", QFile::encodeName(file));
        StderrCapture err;
        QCOMPARE(OPENCOM("COM2:38400,N,8,1"), int16_t(0));
        err.Finish();
        const QByteArray reason = (QStringLiteral("port folder ") + file + QStringLiteral(": ")).toUtf8()
            + QByteArray(std::strerror(ENOTDIR));
        QCOMPARE(LastError(), reason);
        const qsizetype accent = reason.indexOf("\xc3\xa9");
        QVERIFY(accent > 0);
        if (size == -1) {
            size = int(reason.size()) + 1;
            copied = reason;
        } else if (size == -2) {
            size = int(reason.size());
            copied = reason.chopped(1);
        } else if (size == -3) {
            // Room for the first byte of é only: it is left out whole.
            size = int(accent) + 2;
            copied = reason.left(accent);
        }
        QByteArray buffer(size + 8, '#');
        QCOMPARE(LASTERROR(size > 0 ? buffer.data() : nullptr, size), int32_t(reason.size()));
        if (size > 0) {
            QCOMPARE(QByteArray(buffer.constData()), copied);
            QCOMPARE(buffer.mid(copied.size() + 1), QByteArray(buffer.size() - copied.size() - 1, '#'));
        } else {
            QCOMPARE(buffer, QByteArray(8, '#'));
        }
    }

    // PORTOPEN follows the port; LASTERROR is cleared by a successful OPENCOM only.
    void portOpenAndLastErrorFollowThePort()
    {
        TestPty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(linkPort(5, pty.SlavePath()));
        QCOMPARE(PORTOPEN(), int16_t(0));
        {
            StderrCapture err;
            QCOMPARE(OPENCOM("COM4:38400,N,8,1"), int16_t(0));
        }
        QCOMPARE(LastError(), QByteArray(std::strerror(ENOENT)));
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        QCOMPARE(PORTOPEN(), int16_t(1));
        QCOMPARE(LASTERROR(nullptr, 0), int32_t(0));
        char text[8] = "xxxxxxx";
        QCOMPARE(LASTERROR(text, sizeof text), int32_t(0));
        QCOMPARE(text[0], '\0');
        CLOSECOM();
        QCOMPARE(PORTOPEN(), int16_t(0));
        QCOMPARE(LastError(), QByteArray());
        // A failed OPENCOM closes the port that was open, and says why it failed.
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        {
            StderrCapture err;
            QCOMPARE(OPENCOM("COM5:38400"), int16_t(0));
        }
        QCOMPARE(PORTOPEN(), int16_t(0));
        QCOMPARE(LastError(), QByteArray("malformed settings"));
    }

    // The Linux pseudo-terminal driver always keeps 8 data bits and clears PARENB, so
    // of the line settings only speed, stop bits, the parity kind (PARODD, CMSPAR) and
    // flow control can be seen through one.
    void configuresTheLine_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("parityKind");  // PARODD and CMSPAR as set
        QTest::addColumn<bool>("twoStop");
        QTest::newRow("38400 N 8 1") << QByteArray("COM5:38400,N,8,1") << int(B38400) << 0 << false;
        QTest::newRow("9600 E 7 2") << QByteArray("COM5:9600,E,7,2") << int(B9600) << 0 << true;
        QTest::newRow("115200 o 5 1") << QByteArray("COM5:115200,o,5,1") << int(B115200) << int(PARODD) << false;
        QTest::newRow("19200 M 6 1") << QByteArray("COM5:19200,M,6,1") << int(B19200) << int(PARODD | CMSPAR) << false;
        QTest::newRow("1200 s 8 2") << QByteArray("COM5:1200,s,8,2") << int(B1200) << int(CMSPAR) << true;
    }

    void configuresTheLine()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, speed);
        QFETCH(int, parityKind);
        QFETCH(bool, twoStop);
        TestPty pty;
        QVERIFY(openThrough(pty, settings.constData()));

        termios mode {};
        QVERIFY(pty.LineSettings(mode));
        QCOMPARE(int(cfgetospeed(&mode)), speed);
        QCOMPARE(int(cfgetispeed(&mode)), speed);
        QCOMPARE(int(mode.c_cflag & (PARODD | CMSPAR)), parityKind);
        QCOMPARE((mode.c_cflag & CSTOPB) != 0, twoStop);
        // No flow control of either kind.
        QCOMPARE(int(mode.c_cflag & CRTSCTS), 0);
        QCOMPARE(int(mode.c_iflag & (IXON | IXOFF)), 0);
    }

    // A line the device cannot be given is refused, not set up another way: termios
    // has 1 or 2 stop bits, and Qt would quietly set 1 in place of 1.5. The terminal's
    // line stays as it was.
    void refusesOneAndAHalfStopBits_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("8 data bits") << QByteArray("COM5:38400,N,8,1.5");
        QTest::newRow("5 data bits") << QByteArray("COM5:9600,E,5,1.5");
    }
    void refusesOneAndAHalfStopBits()
    {
        QFETCH(QByteArray, settings);
        TestPty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(linkPort(5, pty.SlavePath()));
        termios before {};
        QVERIFY(pty.LineSettings(before));
        {
            StderrCapture err;
            QCOMPARE(OPENCOM(settings.constData()), int16_t(0));
        }
        QCOMPARE(PORTOPEN(), int16_t(0));
        QCOMPARE(LastError(), QByteArray("1.5 stop bits cannot be set on a serial device here, only 1 or 2"));
        termios after {};
        QVERIFY(pty.LineSettings(after));
        QCOMPARE(int(cfgetospeed(&after)), int(cfgetospeed(&before)));
        QCOMPARE(int(after.c_cflag), int(before.c_cflag));
    }

    void sendsLowEightBits_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("6") << 6 << 6;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("255") << 255 << 255;
        QTest::newRow("256") << 256 << 0;
        QTest::newRow("0x106") << 0x106 << 6;
        QTest::newRow("-1") << -1 << 255;
        QTest::newRow("-250") << -250 << 6;
        QTest::newRow("INT32_MIN") << std::numeric_limits<int>::min() << 0;
        QTest::newRow("INT32_MAX") << std::numeric_limits<int>::max() << 255;
    }

    void sendsLowEightBits()
    {
        QFETCH(int, value);
        QFETCH(int, expected);
        TestPty pty;
        QVERIFY(openThrough(pty));
        SENDBYTE(value);
        QCOMPARE(pty.Read(kEventWaitMs), QByteArray(1, char(expected)));
    }

    // A read that finds nothing waits the time-out once; the rest of the exchange only
    // takes what has already arrived, until TIMEINIT starts a new exchange.
    void oneTimeOutPerExchange()
    {
        TestPty pty;
        QVERIFY(openThrough(pty));
        TIMEOUTS(400);
        TIMEINIT();

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(READBYTE(), int16_t(-1));
        QVERIFY2(clock.elapsed() >= 390, qPrintable(QString::number(clock.elapsed())));

        clock.restart();
        for (int i = 0; i < 50; ++i)
            QCOMPARE(READBYTE(), int16_t(-1));
        // Waiting again would take 20 s.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

        // Bytes that have arrived are still delivered, without waiting.
        QVERIFY(pty.Write("\x07\x08"));
        DELAY(100);
        QCOMPARE(READBYTE(), int16_t(7));
        QCOMPARE(READBYTE(), int16_t(8));
        QCOMPARE(READBYTE(), int16_t(-1));

        TIMEINIT();
        clock.restart();
        QCOMPARE(READBYTE(), int16_t(-1));
        QVERIFY2(clock.elapsed() >= 390, qPrintable(QString::number(clock.elapsed())));
    }

    // The reads of one exchange wait one second in all, counted from the first read
    // after TIMEINIT: a board that trickles inside the per-byte time-out, or a
    // time-out set longer than that, cannot hold an exchange for longer. The next
    // exchange gets its second again. (Each gap stays inside its time-out by a margin
    // that a busy machine's delays do not use up: one more would end the exchange.)
    void exchangeWaitsOneSecondInAll_data()
    {
        QTest::addColumn<int>("gapMs");  // between bytes sent; 0: nothing is sent
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("a byte every 90 ms, time-out 200 ms") << 90 << 200;
        QTest::newRow("a byte every 50 ms, time-out 100 ms") << 50 << 100;
        QTest::newRow("a byte every 300 ms, time-out 600 ms") << 300 << 600;
        QTest::newRow("nothing, time-out 5 s") << 0 << 5000;
    }

    void exchangeWaitsOneSecondInAll()
    {
        QFETCH(int, gapMs);
        QFETCH(int, timeoutMs);
        TestPty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(linkPort(5, pty.SlavePath()));
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        TIMEOUTS(timeoutMs);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (gapMs > 0 && !stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                pty.Write("\x2a");
            }
        });
        for (int exchange = 0; exchange < 2; ++exchange) {
            TIMEINIT();
            // Not counted: the wait belongs to the exchange's reads only.
            DELAY(200);
            QElapsedTimer clock;
            clock.start();
            int bytes = 0;
            for (int i = 0; i < 501; ++i)
                bytes += READBYTE() >= 0 ? 1 : 0;
            const qint64 took = clock.elapsed();
            qInfo("exchange %d: %lld ms of reads, %d bytes", exchange, took, bytes);
            QVERIFY2(took >= 950 && took < 1500, qPrintable(QString::number(took)));
            if (gapMs > 0) {
                // The second was really spent waiting for the bytes as they came
                // (plus the few that came during the pause).
                const int expected = (1000 + 200) / gapMs;
                QVERIFY2(bytes >= expected - 3 && bytes <= expected + 3, qPrintable(QString::number(bytes)));
            } else {
                QCOMPARE(bytes, 0);
            }
        }
        stop = true;
        writer.join();
    }

    void defaultTimeOutIsTenthOfSecond()
    {
        TestPty pty;
        QVERIFY(openThrough(pty));
        TIMEINIT();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(READBYTE(), int16_t(-1));
        QVERIFY2(clock.elapsed() >= 95 && clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void readReturnsWhenByteArrives()
    {
        TestPty pty;
        QVERIFY(openThrough(pty));
        TIMEOUTS(5000);
        TIMEINIT();
        std::thread writer([&pty] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pty.Write("\xc8");
        });
        QElapsedTimer clock;
        clock.start();
        const int16_t byte = READBYTE();
        const qint64 waited = clock.elapsed();
        writer.join();
        QCOMPARE(byte, int16_t(200));
        // It came after the writer's pause, and long before the time-out.
        QVERIFY2(waited >= 190 && waited < 4000, qPrintable(QString::number(waited)));
    }

    void timeInitDropsUnreadInput_data()
    {
        QTest::addColumn<bool>("partlyRead");
        QTest::newRow("all still in the kernel") << false;
        QTest::newRow("rest in the library's buffer") << true;
    }

    void timeInitDropsUnreadInput()
    {
        QFETCH(bool, partlyRead);
        TestPty pty;
        QVERIFY(openThrough(pty));
        QVERIFY(pty.Write("abcdef"));
        DELAY(100);
        if (partlyRead)
            QCOMPARE(READBYTE(), int16_t('a'));
        TIMEINIT();
        QCOMPARE(READBYTE(), int16_t(-1));
        // The line still works, and nothing stale comes before new input.
        TIMEINIT();
        QVERIFY(pty.Write("z"));
        QCOMPARE(READBYTE(), int16_t('z'));
    }

    void hangUpClosesThePort_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before the read") << "before";
        QTest::newRow("during the read") << "during";
        QTest::newRow("while the event loop runs") << "eventloop";
    }

    void hangUpClosesThePort()
    {
        QFETCH(QString, when);
        TestPty pty;
        QVERIFY(openThrough(pty));
        const QString device = pty.SlavePath();
        TIMEOUTS(5000);
        TIMEINIT();
        QCOMPARE(PORTOPEN(), int16_t(1));

        std::thread closer;
        if (when == "before") {
            pty.HangUp();
        } else if (when == "during") {
            closer = std::thread([&pty] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                pty.HangUp();
            });
        } else {
            pty.HangUp();
            // Qt watches the open port while the event loop runs; a hung-up terminal
            // must not make it spin or complain.
            const double cpuBefore = ProcessCpuMs();
            QTest::qWait(500);
            const double cpu = ProcessCpuMs() - cpuBefore;
            QVERIFY2(cpu < 250.0, qPrintable(QString("%1 ms of CPU in 500 ms").arg(cpu)));
            // Closed while the port was idle, before anything read from it.
            QCOMPARE(OpenDescriptorsTo(device), 0);
        }

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(READBYTE(), int16_t(-1));
        const qint64 waited = clock.elapsed();
        if (closer.joinable())
            closer.join();
        // The 5 s time-out does not apply to a device that has gone.
        QVERIFY2(waited < 1500, qPrintable(QString::number(waited)));
        QCOMPARE(OpenDescriptorsTo(device), 0);
        QCOMPARE(PORTOPEN(), int16_t(0));
        // A pseudo-terminal's node goes with its master.
        const QByteArray reason = LastError();
        QVERIFY2(reason == "the device went away" || reason == "the device hung up", reason.constData());
        clock.restart();
        SENDBYTE(6);
        QCOMPARE(READBYTE(), int16_t(-1));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // A port that another holder has locked is reported as in use, with the holder's
    // process number, not as a permission problem; once let go, it opens. (Another
    // program holding it: test_window_board.)
    void lockedPortNamesItsHolder()
    {
        TestPty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(linkPort(4, pty.SlavePath()));
        QSerialPort other;
        other.setPortName(pty.SlavePath());
        QVERIFY(other.open(QIODevice::ReadWrite));
        {
            StderrCapture err;
            QCOMPARE(OPENCOM("COM4:38400,N,8,1"), int16_t(0));
            QFile comm(QStringLiteral("/proc/self/comm"));
            QVERIFY(comm.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromLocal8Bit(err.Finish()),
                     QStringLiteral("veldox: cannot open COM4 (%1): in use by %2 (process %3)\n")
                         .arg(pty.SlavePath(), QString::fromLocal8Bit(comm.readAll().trimmed()))
                         .arg(QCoreApplication::applicationPid()));
        }
        other.close();
        QCOMPARE(OPENCOM("COM4:38400,N,8,1"), int16_t(1));
    }

    // Every form in which another program may hold a port, and what is not a lock
    // file at all, against OPENCOM: a port held is refused with its holder, and
    // neither its lock nor the device is touched (the line keeps its settings, the
    // lock file its inode, time and content); a lock whose process has ended is
    // cleared and the port opens. Each lock is planted in the real lock folder under
    // a name of the test's own pseudo-terminal.
    void otherProgramsLocks_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("holder");  // "sleep": a running process, "ended", "flock", "none"
        QTest::addColumn<QString>("where");   // "qt": Qt's name in /run/lock, "uucp": LCK..N, "tmp": /tmp
        QTest::addColumn<QString>("reason");  // PATH, PID filled in; empty: the port opens
        const QString inUse = "in use by sleep (process PID)";
        QTest::newRow("UUCP ten digits, running") << "uucp" << "sleep" << "qt" << inUse;
        // cu's name holds the device's last name alone: the message says which lock.
        QTest::newRow("UUCP ten digits under cu's name, running")
            << "uucp" << "sleep" << "uucp" << inUse + ", by its lock file PATH for a device named NAME";
        // A lock that says another program made it than the one its number names (the
        // number handed out again) holds no port, but is left for the user to remove.
        const QString noProgram = "the lock file PATH names process PID, sleep, which is no serial program (the lock "
                                  "was made by %1); remove it (rm PATH)";
        QTest::newRow("minicom's line, running") << "minicom" << "sleep" << "uucp" << noProgram.arg("minicom");
        QTest::newRow("Qt's lines naming another program, running") << "qt" << "sleep" << "qt" << noProgram.arg("quorvel");
        QTest::newRow("Qt's lines in /tmp, running") << "qt" << "sleep" << "tmp" << noProgram.arg("quorvel");
        QTest::newRow("binary number, running") << "binary" << "sleep" << "qt" << inUse;
        // flock(1) without forking: the holder of the lock is the sleep it became.
        QTest::newRow("flock on the device") << "none" << "flock" << "qt" << inUse;
        QTest::newRow("UUCP ten digits, ended") << "uucp" << "ended" << "qt" << "";
        QTest::newRow("minicom's line, ended") << "minicom" << "ended" << "uucp" << "";
        QTest::newRow("Qt's lines, ended") << "qt" << "ended" << "qt" << "";
        const QString notOne = "a lock file that is not one: PATH (%1); remove it if no program uses the port";
        QTest::newRow("empty") << "empty" << "none" << "qt" << notOne.arg("empty");
        QTest::newRow("garbage") << "garbage" << "none" << "uucp" << notOne.arg("no process number in it");
        QTest::newRow("number zero") << "zero" << "none" << "qt" << notOne.arg("no process number in it");
        QTest::newRow("too long") << "long" << "none" << "qt" << notOne.arg("4096 bytes long");
        QTest::newRow("FIFO") << "fifo" << "none" << "qt" << notOne.arg("a FIFO");
        QTest::newRow("FIFO in /tmp") << "fifo" << "none" << "tmp" << notOne.arg("a FIFO");
        QTest::newRow("folder") << "folder" << "none" << "uucp" << notOne.arg("a folder");
        QTest::newRow("link to /dev/kmsg") << "link:/dev/kmsg" << "none" << "qt" << notOne.arg("a symbolic link");
        QTest::newRow("link to a lock file") << "link:file" << "sleep" << "qt" << notOne.arg("a symbolic link");
    }

    void otherProgramsLocks()
    {
        QFETCH(QString, form);
        QFETCH(QString, holder);
        QFETCH(QString, where);
        QFETCH(QString, reason);
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY2(pty, "no pseudo-terminal free of lock files");
        const QString device = pty->SlavePath();
        QVERIFY(linkPort(5, device));
        // The system's lock folder as the library names it (/var/lock, a link to
        // /run/lock), or /tmp, where Qt locks when /run/lock is closed to a user.
        const QString folder = where == "tmp" ? QStringLiteral("/tmp") : quorvel::ports::LockFolders().value(0);
        QVERIFY(quorvel::ports::LockFolders().contains(folder));
        const QStringList names = quorvel::ports::LockFileNames(device);
        QCOMPARE(names.size(), 2);
        PlantedLock lock(QDir(folder).filePath(where == "uucp" ? names[1] : names[0]));

        QProcess process;
        qint64 pid = 0;
        if (holder == "sleep") {
            process.start("sleep", {"300"});
            QVERIFY(process.waitForStarted(kEventWaitMs));
            pid = process.processId();
        } else if (holder == "flock") {
            const QString flock = QStandardPaths::findExecutable("flock");
            if (flock.isEmpty())
                QSKIP("flock (util-linux) is not installed");
            process.start(flock, {"--exclusive", "--no-fork", device, "sleep", "300"});
            QVERIFY(process.waitForStarted(kEventWaitMs));
            pid = process.processId();
            QTRY_VERIFY_WITH_TIMEOUT(QFile(QStringLiteral("/proc/locks")).open(QIODevice::ReadOnly)
                                         && quorvel::ports::FindDeviceLockHolder(device).IsHeld(), kEventWaitMs);
        } else if (holder == "ended") {
            pid = EndedProcess();
            QVERIFY(pid > 0);
        }
        const auto stop = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(kEventWaitMs);
            }
        });
        QTemporaryDir other;
        if (form == "uucp")
            QVERIFY(lock.Plant("file", UucpLock(pid)));
        else if (form == "minicom")
            QVERIFY(lock.Plant("file", MinicomLock(pid)));
        else if (form == "qt")
            QVERIFY(lock.Plant("file", QtLock(pid, "quorvel")));
        else if (form == "binary")
            QVERIFY(lock.Plant("file", BinaryLock(pid)));
        else if (form == "empty")
            QVERIFY(lock.Plant("file", QByteArray()));
        else if (form == "garbage")
            QVERIFY(lock.Plant("file", QByteArray("not a number\n")));
        else if (form == "zero")
            QVERIFY(lock.Plant("file", QByteArray("         0\n")));
        else if (form == "long")
            QVERIFY(lock.Plant("file", QByteArray(4096, '7')));
        else if (form == "fifo")
            QVERIFY(lock.Plant("fifo"));
        else if (form == "folder")
            QVERIFY(lock.Plant("folder"));
        else if (form == "link:file") {
            // A link to a real lock of a running process is still no lock file.
            QFile target(other.filePath("lock"));
            QVERIFY(target.open(QIODevice::WriteOnly) && target.write(UucpLock(pid)) > 0);
            target.close();
            QVERIFY(lock.Plant("link:" + target.fileName()));
        } else if (form.startsWith("link:"))
            QVERIFY(lock.Plant(form));
        OpenWatch watch(form == "link:file" ? QStringList{other.filePath("lock")} : QStringList{});

        termios before {};
        QVERIFY(pty->LineSettings(before));
        StderrCapture err;
        const int16_t opened = OPENCOM("COM5:9600,E,7,2");
        const QString output = QString::fromLocal8Bit(err.Finish());
        if (reason.isEmpty()) {
            QVERIFY2(opened == 1, qPrintable(output));
            QCOMPARE(PORTOPEN(), int16_t(1));
            // The ended program's lock is gone, replaced by Qt's of this process; the
            // port works.
            QVERIFY(!lock.Untouched());
            const quorvel::ports::LockHolder own = quorvel::ports::FindLockHolder(device);
            QCOMPARE(int(own.state), int(quorvel::ports::LockHolder::State::Held));
            QCOMPARE(own.pid, QCoreApplication::applicationPid());
            SENDBYTE(0x41);
            QCOMPARE(pty->Read(kEventWaitMs), QByteArray("A"));
            CLOSECOM();
            return;
        }
        QCOMPARE(opened, int16_t(0));
        reason.replace("PATH", lock.Path()).replace("PID", QString::number(pid)).replace("NAME", QFileInfo(device).fileName());
        QCOMPARE(output, QStringLiteral("veldox: cannot open COM5 (%1): %2\n").arg(device, reason));
        QCOMPARE(QString::fromUtf8(LastError()), reason);
        QCOMPARE(PORTOPEN(), int16_t(0));
        if (form != "none")
            QVERIFY2(lock.Untouched(), qPrintable(lock.Path()));
        QCOMPARE(watch.Opened(), QStringList());
        // The device was not set up, nor sent anything.
        termios after {};
        QVERIFY(pty->LineSettings(after));
        QVERIFY2(SameLineSettings(before, after), qPrintable(DescribeLineSettings(after)));
        SENDBYTE(0x41);
        QCOMPARE(pty->Read(300), QByteArray());
        // No lock of Quorvel's own was left: only what was planted is there.
        for (const QString &lockFolder : quorvel::ports::LockFolders())
            for (const QString &name : names) {
                const QString path = QDir(lockFolder).filePath(name);
                if (path != lock.Path() && QFileInfo(path).canonicalFilePath() != QFileInfo(lock.Path()).canonicalFilePath())
                    QVERIFY2(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), qPrintable(path));
            }
    }

    // Debian's picocom against the library, both ways round: each refuses a port the
    // other holds.
    void picocomBothWays()
    {
        const QString picocom = QStandardPaths::findExecutable("picocom");
        if (picocom.isEmpty())
            QSKIP("picocom is not installed (tools/lib/common.sh lists it)");
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        TestPty console;  // picocom's own terminal
        QVERIFY(console.IsValid());
        const QString device = pty->SlavePath();
        QVERIFY(linkPort(5, device));
        auto runPicocom = [&](QProcess &process) {
            process.setProgram(picocom);
            process.setArguments({"--quiet", "--baud", "38400", device});
            process.setStandardInputFile(console.SlavePath());
            process.setStandardOutputFile(console.SlavePath());
            process.setStandardErrorFile(console.SlavePath());
            process.start();
            return process.waitForStarted(kEventWaitMs);
        };

        {
            QProcess holder;
            QVERIFY(runPicocom(holder));
            const qint64 pid = holder.processId();
            QTRY_VERIFY_WITH_TIMEOUT(quorvel::ports::FindDeviceLockHolder(device).IsHeld(), kEventWaitMs);
            StderrCapture err;
            QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(0));
            QCOMPARE(QString::fromLocal8Bit(err.Finish()),
                     QStringLiteral("veldox: cannot open COM5 (%1): in use by picocom (process %2)\n").arg(device).arg(pid));
            QCOMPARE(holder.state(), QProcess::Running);
            holder.kill();
            QVERIFY(holder.waitForFinished(kEventWaitMs));
        }
        console.Read(300);

        // Qt opens the port for itself alone (TIOCEXCL), which turns away everyone
        // but root; the library's flock on the device turns away root's picocom too.
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        const quorvel::ports::LockHolder ours = quorvel::ports::FindDeviceLockHolder(device);
        QVERIFY(ours.IsHeld() && ours.flock);
        QCOMPARE(ours.pid, QCoreApplication::applicationPid());
        QProcess refused;
        QVERIFY(runPicocom(refused));
        const bool ended = refused.waitForFinished(kEventWaitMs);
        if (!ended)
            refused.kill();
        QVERIFY(ended);
        QVERIFY(refused.exitCode() != 0);
        const QByteArray said = console.Read(kEventWaitMs);
        if (NeedsRoot().isEmpty())
            QVERIFY2(said.contains("cannot lock"), said.constData());
        else
            QVERIFY2(said.contains("cannot open") && said.contains(std::strerror(EBUSY)), said.constData());
        // Ours still works.
        SENDBYTE(0x5a);
        QCOMPARE(pty->Read(kEventWaitMs), QByteArray("Z"));
    }

    // A pseudo-terminal that the system refuses to open (its master is still locked)
    // gives the system's reason.
    void openErrorGivesTheSystemsReason()
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        QVERIFY(::grantpt(master) == 0);
        const QString device = QString::fromLocal8Bit(::ptsname(master));
        QVERIFY(linkPort(5, device));
        StderrCapture err;
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(0));
        const QString reason = QString::fromLocal8Bit(std::strerror(EIO));
        QCOMPARE(QString::fromLocal8Bit(err.Finish()), QStringLiteral("veldox: cannot open COM5 (%1): %2\n").arg(device, reason));
        QCOMPARE(QString::fromUtf8(LastError()), reason);
    }

    // Closing puts back the line settings the device had before OPENCOM: on CLOSECOM,
    // when another port is opened, and also when the terminal was hung up meanwhile
    // (which resets a pseudo-terminal's settings to the driver's defaults, and makes
    // the open descriptor refuse any change).
    void restoresLineSettingsOnClose_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QString>("close");
        for (const bool hangUp : {false, true}) {
            const char *prefix = hangUp ? "hung up, then " : "";
            QTest::addRow("%sCLOSECOM", prefix) << hangUp << "closecom";
            QTest::addRow("%sOPENCOM of another port", prefix) << hangUp << "other";
            QTest::addRow("%sOPENCOM with malformed settings", prefix) << hangUp << "malformed";
        }
    }

    void restoresLineSettingsOnClose()
    {
        QFETCH(bool, hangUp);
        QFETCH(QString, close);
        TestPty pty;
        TestPty other;
        QVERIFY(pty.IsValid() && other.IsValid());
        const QString device = pty.SlavePath();
        QVERIFY(linkPort(5, device));
        QVERIFY(linkPort(6, other.SlavePath()));

        // Settings no OPENCOM would make: 9600 baud, odd parity kind, two stop bits,
        // echo and line editing.
        termios before {};
        QVERIFY(ReadLineSettings(device, before));
        {
            termios mode = before;
            cfsetispeed(&mode, B9600);
            cfsetospeed(&mode, B9600);
            mode.c_cflag |= CSTOPB | PARODD;
            mode.c_lflag |= ECHO | ICANON | ISIG;
            mode.c_iflag |= ICRNL;
            mode.c_oflag |= OPOST | ONLCR;
            const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            QVERIFY(::tcsetattr(fd, TCSANOW, &mode) == 0);
            ::close(fd);
        }
        QVERIFY(ReadLineSettings(device, before));
        QCOMPARE(int(cfgetospeed(&before)), int(B9600));

        if (hangUp && !NeedsRoot().isEmpty())
            QSKIP(qPrintable("hanging up a terminal (TIOCVHANGUP) " + NeedsRoot()));
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        // Through the test's own descriptor: the port is now open for the library
        // alone (TIOCEXCL), and only root may open it besides.
        termios during {};
        QVERIFY(pty.LineSettings(during));
        QVERIFY2(!SameLineSettings(before, during), qPrintable(DescribeLineSettings(during)));

        if (hangUp) {
            const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            const int hung = ::ioctl(fd, TIOCVHANGUP);
            const int error = errno;
            ::close(fd);
            if (hung != 0)
                QSKIP(qPrintable("cannot hang up a terminal here: " + QString::fromLocal8Bit(std::strerror(error))));
            termios reset {};
            QVERIFY(ReadLineSettings(device, reset));
            QVERIFY2(!SameLineSettings(before, reset), qPrintable(DescribeLineSettings(reset)));
        }

        StderrCapture err;
        if (close == "closecom")
            CLOSECOM();
        else if (close == "other")
            QCOMPARE(OPENCOM("COM6:38400,N,8,1"), int16_t(1));
        else
            QCOMPARE(OPENCOM("COM5:38400"), int16_t(0));
        err.Finish();
        QCOMPARE(OpenDescriptorsTo(device), 1);  // the test pty's own
        termios after {};
        QVERIFY(ReadLineSettings(device, after));
        QVERIFY2(SameLineSettings(before, after),
                 qPrintable("before: " + DescribeLineSettings(before) + "\nafter:  " + DescribeLineSettings(after)));
    }

    void atMostOnePortOpen()
    {
        TestPty first;
        TestPty second;
        QVERIFY(first.IsValid() && second.IsValid());
        QVERIFY(linkPort(5, first.SlavePath()));
        QVERIFY(linkPort(6, second.SlavePath()));
        // Each TestPty holds one descriptor of its own to its slave.
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        QCOMPARE(OpenDescriptorsTo(first.SlavePath()), 2);
        QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        QCOMPARE(OpenDescriptorsTo(first.SlavePath()), 2);
        QCOMPARE(OPENCOM("COM6:38400,N,8,1"), int16_t(1));
        QCOMPARE(OpenDescriptorsTo(first.SlavePath()), 1);
        QCOMPARE(OpenDescriptorsTo(second.SlavePath()), 2);
        {
            StderrCapture err;
            QCOMPARE(OPENCOM("COM6:38400"), int16_t(0));
        }
        QCOMPARE(OpenDescriptorsTo(second.SlavePath()), 1);
        QCOMPARE(OPENCOM("COM6:38400,N,8,1"), int16_t(1));
        CLOSECOM();
        QCOMPARE(OpenDescriptorsTo(second.SlavePath()), 1);
    }

    void delayWithoutPause_data()
    {
        QTest::addColumn<double>("milliseconds");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -2000.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    }

    void delayWithoutPause()
    {
        QFETCH(double, milliseconds);
        QElapsedTimer clock;
        clock.start();
        DELAY(milliseconds);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void delayPauses_data()
    {
        QTest::addColumn<double>("milliseconds");
        QTest::newRow("fraction") << 2.5;
        QTest::newRow("200") << 200.0;
    }

    void delayPauses()
    {
        QFETCH(double, milliseconds);
        QElapsedTimer clock;
        clock.start();
        DELAY(milliseconds);
        QVERIFY2(double(clock.nsecsElapsed()) >= milliseconds * 1e6, qPrintable(QString::number(clock.nsecsElapsed())));
    }

    // Infinity and other absurd lengths are cut to ten seconds.
    void delayIsCapped()
    {
        QElapsedTimer clock;
        clock.start();
        DELAY(std::numeric_limits<double>::infinity());
        QVERIFY2(clock.elapsed() >= 9900 && clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestVeldoxLibrary)
#include "test_veldox_library.moc"
