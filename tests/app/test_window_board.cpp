// The whole window on the real serial library, against the simulated board over a
// pseudo-terminal: what a user sees after Start, Auto, Single, Spectrum and Time.
#include "app/mainwindow.h"
#include "display/plotarea.h"
#include "display/spectrum/spectrum.h"
#include "serial/veldoxserial.h"
#include "support/boardprocess.h"
#include "support/deadlines.h"
#include "support/otheruser.h"
#include "support/stderrcapture.h"
#include "support/testpty.h"
#include "support/windowcontrols.h"
#include "boards/simulated/signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

using namespace quorvel::acquisition;
using namespace quorvel::serial;
using namespace quorvel::display::spectrum;
using namespace quorvel::app;

namespace {

Record Expected(int channel, std::uint32_t answer)
{
    Record r{};
    const quorvel::boards::simulated::Samples s = quorvel::boards::simulated::ChannelRecord(channel, answer);
    for (int i = 0; i < quorvel::protocol::kRecordLength; ++i)
        r[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
    return r;
}

// The window on a board in a port folder of its own; the board logs what it receives.
struct Bench
{
    QTemporaryDir folder;
    QString log = folder.filePath(".board.log");
    BoardProcess board{folder.path()};
    int boxes = 0;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowControls> ui;

    // A started window on the real library; its error boxes are counted.
    void openWindow()
    {
        window = std::make_unique<MainWindow>(std::make_unique<VeldoxSerial>(), [this](QWidget *) { ++boxes; });
        ui = std::make_unique<WindowControls>(*window);
        window->Startup();
    }

    bool start(QStringList boardArguments = {})
    {
        qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
        boardArguments << "--log" << log;
        if (!board.Start(boardArguments))
            return false;
        openWindow();
        return true;
    }
    // Channel bytes the board has received so far.
    int requests()
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().count('\n');
    }
    void choose(int channelPosition) { ui->Combo2->setCurrentIndex(channelPosition); }
};

// The lock file Qt keeps for a device while it has it open.
QString LockFileFor(const QString &device)
{
    QString name = device;
    if (name.startsWith("/dev/"))
        name = name.mid(5);
    return "/run/lock/LCK.." + name.replace('/', '_');
}

// Gives a terminal line settings that no OPENCOM makes (9600 baud, two stop bits, the
// odd parity kind), so that putting them back shows.
bool SetUnusualLineSettings(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios mode {};
    bool ok = ::tcgetattr(fd, &mode) == 0;
    cfsetispeed(&mode, B9600);
    cfsetospeed(&mode, B9600);
    mode.c_cflag |= CSTOPB | PARODD;
    ok = ok && ::tcsetattr(fd, TCSANOW, &mode) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class WindowBoardTest : public QObject
{
    Q_OBJECT

private slots:
    void startDrawsTheChosenChannel();
    void autoRepeatsUntilSingle();
    void spectrumThenTime();
    void noBoardAtStartup();
    void silentBoardKeepsTheWindowResponsive();
    void unpluggedMidAnswerRecoversOnOpen();
    void portHeldByAnotherProgram();
    void stopSignalDuringAuto_data();
    void stopSignalDuringAuto();
    void stopSignalWhileTheStartupBoxIsOpen_data();
    void stopSignalWhileTheStartupBoxIsOpen();
    void stopSignalWhileANetworkPortOpens();
    void tricklingBoardHoldsACaptureOneSecond_data();
    void tricklingBoardHoldsACaptureOneSecond();
    void brokenPortFolderAtStartup_data();
    void brokenPortFolderAtStartup();
};

void WindowBoardTest::startDrawsTheChosenChannel()
{
    Bench bench;
    QVERIFY(bench.start());
    QCOMPARE(bench.boxes, 0);
    // Ch6 at start-up: the ramp.
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->CapturedSamples(), Expected(6, 0));
    for (int position : {0, 1, 2, 4}) {
        bench.choose(position);
        QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
        QCOMPARE(bench.window->CapturedSamples(), Expected(position + 1, 0));
    }
    QVERIFY(!bench.ui->Picture1->Picture().isNull());
}

void WindowBoardTest::autoRepeatsUntilSingle()
{
    Bench bench;
    QVERIFY(bench.start());
    QTest::mouseClick(bench.ui->Command2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bench.requests() >= 3, kEventWaitMs);
    QCOMPARE(bench.window->CapturedSamples(), Expected(6, 0));
    QTest::mouseClick(bench.ui->Command4, Qt::LeftButton);
    const int afterSingle = bench.requests();
    QTest::qWait(1200);
    QCOMPARE(bench.requests(), afterSingle);
}

void WindowBoardTest::spectrumThenTime()
{
    Bench bench;
    QVERIFY(bench.start());
    bench.choose(4); // Ch5, two tones
    QTest::mouseClick(bench.ui->Command6, Qt::LeftButton);
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    Record spectrum = Expected(5, 0), work{};
    ComputeSpectrum(spectrum, work);
    QCOMPARE(bench.window->CapturedSamples(), spectrum);
    // The two tones (periods 50 and 20 samples) stand out near k = the angle divisor * 2 pi / period.
    const Record &m = bench.window->CapturedSamples();
    auto largest = [&](auto keep) {
        double top = 0;
        for (int k = kFirstPoint; k <= kLastPoint; ++k)
            if (keep(k))
                top = std::max(top, m[static_cast<std::size_t>(k)]);
        return top;
    };
    using quorvel::protocol::kAngleDivisor;
    const double k1 = kAngleDivisor * 2 * M_PI / 50, k2 = kAngleDivisor * 2 * M_PI / 20;
    const double low = largest([&](int k) { return std::abs(k - k1) <= 3; });
    const double high = largest([&](int k) { return std::abs(k - k2) <= 3; });
    const double rest = largest([&](int k) { return std::abs(k - k1) > 8 && std::abs(k - k2) > 8; });
    QVERIFY2(low > 2.5 * rest && high > 2.5 * rest,
             qPrintable(QString("peaks %1 and %2, elsewhere up to %3").arg(low).arg(high).arg(rest)));

    QTest::mouseClick(bench.ui->Command5, Qt::LeftButton);
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->CapturedSamples(), Expected(5, 1));
}

void WindowBoardTest::noBoardAtStartup()
{
    // No board in the folder: the error is reported once, and a capture still
    // completes promptly with -1 everywhere.
    QTemporaryDir folder;
    qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
    QFile::link(folder.filePath("missing-device"), folder.filePath("COM2"));
    int boxes = 0;
    MainWindow window(std::make_unique<VeldoxSerial>(), [&](QWidget *) { ++boxes; });
    window.Startup();
    QCOMPARE(boxes, 1);
    QElapsedTimer clock;
    clock.start();
    window.RunCapture();
    QVERIFY2(clock.elapsed() < 1500, "a capture with no port must not wait per byte");
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(window.CapturedSamples()[static_cast<std::size_t>(i)], -1.0);
}

void WindowBoardTest::silentBoardKeepsTheWindowResponsive()
{
    // A board that never answers costs the pause and one read time-out per capture;
    // in Auto, Single still takes effect within one cycle.
    Bench bench;
    QVERIFY(bench.start({"--silent"}));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    const qint64 took = clock.elapsed();
    qInfo("capture from a silent board took %lld ms", took);
    QVERIFY2(took < 1000, qPrintable(QString("capture took %1 ms").arg(took)));
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(bench.window->CapturedSamples()[static_cast<std::size_t>(i)], -1.0);

    QTest::mouseClick(bench.ui->Command2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bench.requests() >= 3, kEventWaitMs);
    QTest::mouseClick(bench.ui->Command4, Qt::LeftButton);
    const int afterSingle = bench.requests();
    QTest::qWait(1200);
    QCOMPARE(bench.requests(), afterSingle);
}

void WindowBoardTest::unpluggedMidAnswerRecoversOnOpen()
{
    // The adapter goes away 100 bytes into an answer: the capture keeps what came and
    // -1 for the rest, later captures draw -1 without any box, and once the device
    // is back under the same name, Open brings correct captures back.
    Bench bench;
    QVERIFY(bench.start({"--hangup-after", "100", "--reconnect-ms", "300"}));
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    const Record ramp = Expected(6, 0);
    const Record &got = bench.window->CapturedSamples();
    int arrived = 0;
    while (arrived <= 500 && got[static_cast<std::size_t>(arrived)] != -1)
        ++arrived;
    QVERIFY2(arrived <= 100, qPrintable(QString::number(arrived)));
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(got[static_cast<std::size_t>(i)], i < arrived ? ramp[static_cast<std::size_t>(i)] : -1.0);

    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < 3; ++n)
        QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    QVERIFY2(clock.elapsed() < 2000, "captures on a dead port must not wait per byte");
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(got[static_cast<std::size_t>(i)], -1.0);
    QCOMPARE(bench.boxes, 0);

    QVERIFY(!bench.board.WaitForLink().isEmpty());
    QTest::mouseClick(bench.ui->Command3, Qt::LeftButton);
    QCOMPARE(bench.boxes, 0);
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    QCOMPARE(got, Expected(6, 1));
}

void WindowBoardTest::portHeldByAnotherProgram()
{
    // Another Quorvel already has COM2: this one reports the error and carries on
    // with no port open; once the other has let go, Open works.
    Bench bench;
    qputenv("VELDOX_PORTS", bench.folder.path().toLocal8Bit());
    QVERIFY(bench.board.Start({"--log", bench.log}));
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    other.setProcessEnvironment(environment);
    other.start(QStringLiteral(QUORVEL_PROGRAM_PATH), {});
    QVERIFY(other.waitForStarted(kEventWaitMs));
    // Should a check fail, it still ends the clean way, leaving no lock behind.
    const auto stopOther = qScopeGuard([&other] {
        if (other.state() == QProcess::Running) {
            other.terminate();
            if (!other.waitForFinished(kEventWaitMs))
                other.kill();
            other.waitForFinished(kEventWaitMs);
        }
    });
    const QString device = bench.board.Device();
    auto otherHoldsIt = [&] {
        const QDir fds(QString("/proc/%1/fd").arg(other.processId()));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == device)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(otherHoldsIt(), kEventWaitMs);

    {
        // The reason names the other program rather than sending the user to
        // the dialout group.
        StderrCapture err;
        bench.openWindow();
        QCOMPARE(QString::fromLocal8Bit(err.Finish()),
                 QStringLiteral("veldox: cannot open COM2 (%1): in use by quorvel (process %2)\n")
                     .arg(device).arg(other.processId()));
    }
    QCOMPARE(bench.boxes, 1);
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->CapturedSamples()[0], -1.0);

    other.terminate();
    QVERIFY(other.waitForFinished(kEventWaitMs));
    QTest::mouseClick(bench.ui->Command3, Qt::LeftButton);
    QCOMPARE(bench.boxes, 1);
    QTest::mouseClick(bench.ui->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->CapturedSamples(), Expected(6, 0));
}

// The real program (the window on the real library, with its own signal handling) in
// Auto against the board: a stop signal ends it like the close button, with exit
// status 0, its port's lock file gone and the terminal's settings as they were
// before; a second signal cuts the shutdown short.
void WindowBoardTest::stopSignalDuringAuto_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("boardArguments");
    QTest::addColumn<int>("withinMs");
    QTest::addColumn<int>("second");  // 0: none
    const QStringList healthy;
    const QStringList trickling{"--byte-gap", "50"};
    QTest::newRow("SIGTERM") << int(SIGTERM) << healthy << 1000 << 0;
    QTest::newRow("SIGINT") << int(SIGINT) << healthy << 1000 << 0;
    QTest::newRow("SIGHUP") << int(SIGHUP) << healthy << 1000 << 0;
    // The capture under way ends within 1.2 s of its start at the latest.
    QTest::newRow("SIGTERM, trickling board") << int(SIGTERM) << trickling << 1500 << 0;
    QTest::newRow("SIGHUP, trickling board") << int(SIGHUP) << trickling << 1500 << 0;
    // Counted from the second signal.
    QTest::newRow("SIGTERM then SIGINT, trickling board") << int(SIGTERM) << trickling << 500 << int(SIGINT);
    QTest::newRow("SIGINT then SIGTERM, trickling board") << int(SIGINT) << trickling << 500 << int(SIGTERM);
}

void WindowBoardTest::stopSignalDuringAuto()
{
    QFETCH(int, signal);
    QFETCH(QStringList, boardArguments);
    QFETCH(int, withinMs);
    QFETCH(int, second);
    Bench bench;
    qputenv("VELDOX_PORTS", bench.folder.path().toLocal8Bit());
    QVERIFY(bench.board.Start(boardArguments << "--log" << bench.log));
    const QString device = bench.board.Device();
    QVERIFY(SetUnusualLineSettings(device));
    termios before {};
    QVERIFY(ReadLineSettings(device, before));
    // The settings while the program has the port are read through a descriptor of
    // the test's, opened before: Qt then opens the port for the program alone
    // (TIOCEXCL), and no one but root may open it besides.
    const int watch = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // A lock file may be there already, left by a program killed earlier on another
    // terminal of that number; Qt takes such a stale lock over.
    const QString lock = LockFileFor(device);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVEL_PROGRAM_HOST_PATH), {});
    QVERIFY(program.waitForStarted(kEventWaitMs));
    // Should a check fail, the program still ends the clean way, leaving no lock.
    const auto stopProgram = qScopeGuard([&program] {
        if (program.state() == QProcess::Running) {
            program.terminate();
            if (!program.waitForFinished(kEventWaitMs))
                program.kill();
            program.waitForFinished(kEventWaitMs);
        }
    });
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += program.readAllStandardOutput()).contains("auto")
                                 || program.state() != QProcess::Running, kEventWaitMs);
    QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
    // Auto is running: two captures have started, and the next one is under way.
    QTRY_VERIFY_WITH_TIMEOUT(bench.requests() >= 2, kEventWaitMs);
    const int seen = bench.requests();
    QTRY_VERIFY_WITH_TIMEOUT(bench.requests() > seen, kEventWaitMs);
    QTest::qWait(boardArguments.isEmpty() ? 100 : 400);
    // The program's own lock: the file names its process first.
    auto lockOwner = [&lock] {
        QFile file(lock);
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : -1;
    };
    QCOMPARE(lockOwner(), static_cast<long long>(program.processId()));
    termios during {};
    QVERIFY(::tcgetattr(watch, &during) == 0);
    QVERIFY(!SameLineSettings(before, during));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    if (second != 0) {
        QTest::qWait(100);
        QVERIFY(program.state() == QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), second), 0);
        clock.restart();
    }
    QVERIFY(program.waitForFinished(kEventWaitMs));
    const qint64 took = clock.elapsed();
    qInfo("ended %lld ms after the %s signal", took, second != 0 ? "second" : "first");
    QVERIFY2(took < withinMs, qPrintable(QString::number(took)));
    if (second != 0) {
        // Cut short by the signal itself, with the capture still under way.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.error(), QProcess::Crashed);
        QFile::remove(lock);  // left behind, as a killed program leaves it
        return;
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
    termios after {};
    QVERIFY(ReadLineSettings(device, after));
    QVERIFY2(SameLineSettings(before, after),
             qPrintable("before: " + DescribeLineSettings(before) + "\nafter:  " + DescribeLineSettings(after)));
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(!errors.contains("veldox:"), errors.constData());
}

// A stop signal while the start-up error box waits for its OK ends the real program
// with status 0, without going on to show the window.
void WindowBoardTest::stopSignalWhileTheStartupBoxIsOpen_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

namespace {

// The real program, started offscreen with its port folder; killed at the end if it
// is still running.
struct Program
{
    QProcess process;
    ~Program()
    {
        if (process.state() == QProcess::Running) {
            process.kill();
            process.waitForFinished(kEventWaitMs);
        }
    }
    bool start(const QString &portFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("VELDOX_PORTS", portFolder);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUORVEL_PROGRAM_PATH), {});
        return process.waitForStarted(kEventWaitMs);
    }
    // Sends the signal and waits for the end: exit 0 within a second.
    void stopWith(int signal)
    {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(kEventWaitMs));
        qInfo("ended %lld ms after the signal", clock.elapsed());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

} // namespace

void WindowBoardTest::stopSignalWhileTheStartupBoxIsOpen()
{
    QFETCH(int, signal);
    Program program;
    QVERIFY(program.start("/etc/passwd"));
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.process.readAllStandardError()).contains("veldox: cannot open COM2")
                                 || program.process.state() != QProcess::Running, kEventWaitMs);
    // The box now waits for its OK.
    QTest::qWait(300);
    QCOMPARE(program.process.state(), QProcess::Running);
    program.stopWith(signal);
}

void WindowBoardTest::stopSignalWhileANetworkPortOpens()
{
    // COM2 leads to a server that takes the connection and never answers: a stop
    // signal while the start-up's open waits for it ends the program at once (the
    // wait itself would last about 3 s).
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QFile::link(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()), folder.filePath("COM2")));
    Program program;
    QVERIFY(program.start(folder.path()));
    QVERIFY(silent.waitForNewConnection(kEventWaitMs));
    QTest::qWait(200);
    QCOMPARE(program.process.state(), QProcess::Running);
    program.stopWith(SIGTERM);
}

// A board that sends one byte every 50 ms, inside the read time-out (100 ms) by a
// margin that a busy machine's delays do not use up: a capture ends within 1.5 s of
// its start (the pause and one second of reads), with the bytes that came and -1 for
// the rest; a Single or a close made meanwhile takes effect right after it.
void WindowBoardTest::tricklingBoardHoldsACaptureOneSecond_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("Single during the capture") << "single";
    QTest::newRow("close during the capture") << "close";
}

void WindowBoardTest::tricklingBoardHoldsACaptureOneSecond()
{
    QFETCH(QString, during);
    Bench bench;
    QVERIFY(bench.start({"--byte-gap", "50"}));
    QCOMPARE(bench.boxes, 0);

    QElapsedTimer clock;
    clock.start();
    bench.window->RunCapture();
    const qint64 took = clock.elapsed();
    qInfo("capture from a board trickling a byte every 50 ms took %lld ms", took);
    QVERIFY2(took >= 1150 && took < 1500, qPrintable(QString::number(took)));
    const Record ramp = Expected(6, 0);
    const Record &got = bench.window->CapturedSamples();
    int arrived = 0;
    while (arrived <= 500 && got[static_cast<std::size_t>(arrived)] != -1)
        ++arrived;
    // 1.2 s at 50 ms a byte.
    QVERIFY2(arrived >= 19 && arrived <= 26, qPrintable(QString::number(arrived)));
    // The bytes that came, in the order they came, and -1 where none had come. Once
    // the second is spent, reads wait no more, but a byte that arrives while the
    // remaining slots are read (a busy machine draws that out) is still handed out.
    std::vector<double> came;
    for (int i = 0; i <= 500; ++i)
        if (got[static_cast<std::size_t>(i)] != -1)
            came.push_back(got[static_cast<std::size_t>(i)]);
    QVERIFY2(came.size() <= static_cast<std::size_t>(arrived) + 2, qPrintable(QString::number(came.size())));
    for (std::size_t i = 0; i < came.size(); ++i)
        QCOMPARE(came[i], ramp[i]);

    // Auto: its first capture runs from 500 ms to about 1.7 s. A Single or a close
    // falling due at 800 ms, like a click made meanwhile, is handled when that
    // capture has ended, and no capture follows it.
    const int before = bench.requests();
    QElapsedTimer clicked;
    qint64 handledAfter = -1;
    QTest::mouseClick(bench.ui->Command2, Qt::LeftButton);
    clicked.start();
    QTimer::singleShot(800, bench.window.get(), [&] {
        handledAfter = clicked.elapsed();
        if (during == "single")
            QTest::mouseClick(bench.ui->Command4, Qt::LeftButton);
        else
            bench.window->close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(handledAfter >= 0, kEventWaitMs);
    qInfo("Single or close due at 800 ms handled at %lld ms", handledAfter);
    QVERIFY2(handledAfter >= 1500 && handledAfter < 2000 + 100, qPrintable(QString::number(handledAfter)));
    QCOMPARE(bench.requests(), before + 1);
    const int afterwards = bench.requests();
    QTest::qWait(1500);
    // No capture started after the Single or the close.
    QCOMPARE(bench.requests(), afterwards);
    if (during == "close")
        QVERIFY(!bench.window->isVisible());
    else
        QVERIFY(!bench.ui->Timer1->isActive());
}

// A port folder that cannot be used is reported at start-up with the usual box and
// one line naming the folder and why; the machine's own ports are not tried.
void WindowBoardTest::brokenPortFolderAtStartup_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file") << "file" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    QTest::newRow("/etc/passwd") << "passwd" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    QTest::newRow("missing") << "missing" << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("10000 characters") << "long" << QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
    QTest::newRow("unreadable folder") << "unreadable" << QString::fromLocal8Bit(std::strerror(EACCES));
}

void WindowBoardTest::brokenPortFolderAtStartup()
{
    QFETCH(QString, layout);
    QFETCH(QString, reason);
    if (layout == "unreadable" && NeedsRoot().isEmpty()) {
        // Root may read any folder: run this case again as the unprivileged user nobody.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", "/tmp");
        environment.remove("XDG_RUNTIME_DIR");
        const NobodyRowRun run = RunRowAsNobody(environment);
        QVERIFY2(run.passed, run.output.constData());
        return;
    }

    QTemporaryDir base;
    QVERIFY(base.isValid());
    QString folder = base.filePath("ports");
    if (layout == "file") {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (layout == "passwd") {
        folder = "/etc/passwd";
    } else if (layout == "long") {
        folder = base.path() + "/" + QString(10000, QLatin1Char('p'));
    } else if (layout == "unreadable") {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link("/dev/null", folder + "/COM2"));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
    }
    qputenv("VELDOX_PORTS", folder.toLocal8Bit());

    // The machine's own ports, as far as this user may watch them.
    QStringList platformPorts;
    for (int n = 0; n < 6; ++n)
        platformPorts << QStringLiteral("/dev/ttyS%1").arg(n);
    OpenWatch watch(platformPorts);
    qInfo("watching %lld of the machine's ports", static_cast<long long>(watch.Watched().size()));

    int boxes = 0;
    StderrCapture err;
    auto window = std::make_unique<MainWindow>(std::make_unique<VeldoxSerial>(), [&](QWidget *) { ++boxes; });
    window->Startup();
    QTest::mouseClick(WindowControls(*window).Command1, Qt::LeftButton);
    const QString output = QString::fromLocal8Bit(err.Finish());
    if (layout == "unreadable")
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(boxes, 1);
    QCOMPARE(output, "veldox: cannot open COM2: port folder " + folder + ": " + reason + "\n");
    QCOMPARE(watch.Opened(), QStringList());
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(window->CapturedSamples()[static_cast<std::size_t>(i)], -1.0);
}

QTEST_MAIN(WindowBoardTest)
#include "test_window_board.moc"
