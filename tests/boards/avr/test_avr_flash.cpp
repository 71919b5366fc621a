// The road from a new board to a trace, on the emulated chip: blank but for the Uno's
// bootloader, quorvel-cli flash writes the firmware through it with avrdude over
// the pseudo-terminal, the chip starts the firmware, and a capture of Ch1 shows its
// 50 Hz sine. Then what flash says when it cannot write.
#include "boards/avr/analoginputs.h"
#include "intelhex/intelhex.h"
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/deadlines.h"
#include "support/lockplant.h"
#include "support/otheruser.h"
#include "veldox/veldox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRecordLength = quorvel::protocol::kRecordLength;
// A whole image written and read back through the emulated bootloader, which ends by
// itself: the deadline for what must come, twice, for a chip that may run far slower
// than real time.
constexpr int kWholeFlashWaitMs = 2 * kEventWaitMs;
// The emulated chip runs in real time only while its process gets the processor time
// for it. Busy in the bootloader (1.4 s of its time after the open that reset it) it
// takes 60 % of a core natively (75 % in the sanitizer build): on two cores kept busy
// beside the suite the bootloader's 1.4 s took 1.7 s of the wall clock, and on arm64
// under qemu 4.8 s with nothing else running. So the test waits for the firmware's
// answer itself, up to the suite's deadline for what must come (which allows for the
// chip running at a fortieth of real time), and says how long it took.

std::vector<int> CaptureChannel1()
{
    std::vector<int> samples(kRecordLength, -1);
    SENDBYTE(1);
    DELAY(200);
    for (int &sample : samples)
        sample = READBYTE();
    return samples;
}

// The largest gap, in 8-bit steps, between the record and the 50 Hz sine on A0 at
// the best of its phases (the chip's clock started at the reset).
double SineMisfit(const std::vector<int> &samples)
{
    double best = 1e9;
    for (int phase = 0; phase < 2000; ++phase) {
        const double start = phase * 10e-6;
        double worst = 0;
        for (int i = 0; i < kRecordLength && worst < best; ++i)
            worst = std::max(worst, std::fabs(samples[static_cast<std::size_t>(i)]
                                              - quorvel::boards::avr::ChannelMillivolts(1, start + i * 100e-6) * 256.0 / 5000.0));
        best = std::min(best, worst);
    }
    return best;
}

quorvel::intelhex::HexImage ReadHex(const QString &path)
{
    const auto image = quorvel::intelhex::ReadIntelHex(QFile::encodeName(path).toStdString());
    if (!image) {
        qWarning("%s: %s", qPrintable(path), image.Reason().c_str());
        return {};
    }
    return *image;
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Text(const CliResult &result)
{
    return QString::fromLocal8Bit(result.out + result.err);
}

// The emulated Uno: blank but for the tests' optiboot, its flash saved to flashFile
// when it ends.
bool StartUno(BoardProcess &chip, const QString &flashFile)
{
    return chip.Start({"--bootloader", QUORVEL_OPTIBOOT_HEX, "--save-flash", flashFile});
}

QByteArray SavedFlash(const QString &path)
{
    QFile saved(path);
    return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
}

// Whether the flash holds the image's bytes where it puts them.
bool Holds(const QByteArray &flash, const quorvel::intelhex::HexImage &image)
{
    for (const auto &[address, bytes] : image.runs)
        if (address + bytes.size() > static_cast<std::uint64_t>(flash.size())
            || flash.mid(static_cast<qsizetype>(address), static_cast<qsizetype>(bytes.size()))
                   != QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())))
            return false;
    return true;
}

bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The avrdude processes of this machine that have the device open: that very
// terminal, by its numbers as stat gave them (a test run beside this one has
// terminals of the same names in a devpts instance of its own; and a terminal that
// is gone is still the one its last holders have open). Known by their process name: under qemu's user-mode
// emulation /proc/PID/exe names qemu.
QStringList AvrdudesOn(const struct stat &wanted)
{
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "avrdude")
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            struct stat open {};
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &open) == 0 && S_ISCHR(open.st_mode)
                && open.st_rdev == wanted.st_rdev && open.st_dev == wanted.st_dev)
                found << pid;
        }
    }
    return found;
}

// The avrdude processes that have the device open, found by the device's numbers (see
// AvrdudesOn), not its name: another test run beside this one, in a namespace of its
// own, has a terminal of the same name.
QStringList AvrdudesWith(const QString &device)
{
    struct stat ours {};
    if (::stat(QFile::encodeName(device).constData(), &ours) != 0)
        return {QStringLiteral("(cannot look at %1)").arg(device)};
    return AvrdudesOn(ours);
}

} // namespace

class TestAvrFlash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flashedBoardShowsTheSine();
    void debianHexIsRefusedForWhatItIs();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void stopSignalEndsTheWriting_data();
    void stopSignalEndsTheWriting();
    void avrdudeEndsWithTheRun();
    void bootSectionLockedAsAnUnos_data();
    void bootSectionLockedAsAnUnos();
    void recordsOf255Bytes();
    void resultSaidWhenOutputIsFull();
    void unpluggedWhileWriting();
};

void TestAvrFlash::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUORVEL_OPTIBOOT_HEX)));
    QVERIFY(QFile::exists(QStringLiteral(QUORVEL_FIRMWARE_HEX)));
}

void TestAvrFlash::flashedBoardShowsTheSine()
{
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess chip(ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    const QString flashFile = ports.filePath(QStringLiteral("flash.bin"));
    QVERIFY2(chip.Start({"--bootloader", QUORVEL_OPTIBOOT_HEX, "--save-flash", flashFile}),
             qPrintable(chip.ErrorOutput()));

    // Blank: the chip answers no channel byte before it has firmware, neither in
    // the bootloader nor once that has given up (after 2.4 s, each capture waiting
    // its 1.2 s).
    qputenv("VELDOX_PORTS", QFile::encodeName(ports.path()));
    QCOMPARE(OPENCOM("COM2:38400,N,8,1"), int16_t(1));
    for (int capture = 0; capture < 2; ++capture) {
        TIMEINIT();
        const std::vector<int> blank = CaptureChannel1();
        QCOMPARE(std::count(blank.begin(), blank.end(), -1), kRecordLength);
    }
    CLOSECOM();

    // The program as installed, which finds its image under ../share/quorvel/.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.start(QStringLiteral(QUORVEL_CMAKE_COMMAND), {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix.path(),
                                                          "--component", "quorvel"});
    QVERIFY(install.waitForFinished(kEventWaitMs));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    const QString installedImage = prefix.filePath(QStringLiteral("share/quorvel/quorvel_board.hex"));
    QFile image(installedImage);
    QFile built(QStringLiteral(QUORVEL_FIRMWARE_HEX));
    QVERIFY(image.open(QIODevice::ReadOnly) && built.open(QIODevice::ReadOnly));
    QVERIFY2(image.readAll() == built.readAll(), "the installed image is the one the build made");

    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELDOX_PORTS"), ports.path());
    cli.setProcessEnvironment(environment);
    // Should a check fail, a flash under way ends the clean way (its avrdude with it).
    const auto endCli = qScopeGuard([&] {
        if (cli.state() != QProcess::NotRunning) {
            cli.terminate();
            if (!cli.waitForFinished(kEventWaitMs))
                cli.kill();
            cli.waitForFinished(kEventWaitMs);
        }
    });
    cli.start(prefix.filePath(QStringLiteral("bin/quorvel-cli")), {"flash", "--help"});
    QVERIFY(cli.waitForFinished(kEventWaitMs));
    QVERIFY2(cli.readAllStandardOutput().contains(installedImage.toLocal8Bit()), "--help names the installed image");

    QElapsedTimer clock;
    clock.start();
    cli.start(prefix.filePath(QStringLiteral("bin/quorvel-cli")), {"flash", "--port", "COM2"});
    QVERIFY(cli.waitForFinished(kEventWaitMs));
    CliResult flash;
    flash.finished = cli.exitStatus() == QProcess::NormalExit;
    flash.exitCode = cli.exitCode();
    flash.out = cli.readAllStandardOutput();
    flash.err = cli.readAllStandardError();
    QVERIFY2(flash.finished && flash.exitCode == 0, qPrintable(Text(flash)));
    qInfo("flash took %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(flash.out.contains("written and verified"), qPrintable(Text(flash)));
    // Not on a terminal: no progress bars in the output.
    QVERIFY2(!flash.err.contains("Writing |"), flash.err.constData());
    QVERIFY2(flash.out.contains("quorvel-cli capture"), qPrintable(Text(flash)));

    // Opening the port resets the chip into the bootloader, which hands over to the
    // firmware when it hears nothing for it: captures taken meanwhile come back
    // empty, those after carry the sine.
    QElapsedTimer opened;
    opened.start();
    QCOMPARE(OPENCOM("COM2:38400,N,8,1"), int16_t(1));
    TIMEINIT();
    const std::vector<int> during = CaptureChannel1();
    QCOMPARE(std::count(during.begin(), during.end(), -1), kRecordLength);
    std::vector<int> after;
    do {
        TIMEINIT();
        after = CaptureChannel1();
    } while (std::count(after.begin(), after.end(), -1) == kRecordLength && opened.elapsed() < kEventWaitMs);
    qInfo("the firmware answered %lld ms after the open", static_cast<long long>(opened.elapsed()));
    CLOSECOM();
    QCOMPARE(std::count(after.begin(), after.end(), -1), 0);
    const double misfit = SineMisfit(after);
    QVERIFY2(misfit <= 2.0, qPrintable(QStringLiteral("Ch1 is %1 steps off the 50 Hz sine").arg(misfit)));

    // On a terminal (script(1) gives it one) avrdude's progress shows as it writes.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (!script.isEmpty()) {
        cli.start(script, {"-q", "-e", "-c", prefix.filePath(QStringLiteral("bin/quorvel-cli")) + " flash", "/dev/null"});
        QVERIFY(cli.waitForFinished(kEventWaitMs));
        const QByteArray shown = cli.readAllStandardOutput();
        QVERIFY2(cli.exitCode() == 0, shown.constData());
        QVERIFY2(shown.contains("Writing |") && shown.contains("100%"), shown.constData());
    }
    QCOMPARE(chip.Stop(), 0);

    // Byte for byte: the image where it says, erased flash up to the bootloader,
    // and the bootloader untouched.
    QFile saved(flashFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray flashBytes = saved.readAll();
    QCOMPARE(flashBytes.size(), 32 * 1024);
    QByteArray expected(32 * 1024, char(0xFF));
    for (const auto &[address, bytes] : ReadHex(QStringLiteral(QUORVEL_FIRMWARE_HEX)).runs)
        std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
    for (const auto &[address, bytes] : ReadHex(QStringLiteral(QUORVEL_OPTIBOOT_HEX)).runs)
        std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
    QVERIFY(flashBytes.left(64) == expected.left(64));
    QVERIFY2(flashBytes == expected, "the flash differs from the image and the bootloader");
}

void TestAvrFlash::debianHexIsRefusedForWhatItIs()
{
    // Debian 12's prebuilt image overruns the 512-byte boot section (532 bytes from
    // 0x7E00, its version word over its code): the emulator says so instead of
    // running something no chip could. Should a release ship one that fits, the
    // emulator must take it.
    if (!QFile::exists(QStringLiteral(QUORVEL_DEBIAN_OPTIBOOT_HEX)))
        QSKIP("no optiboot_atmega328.hex in arduino-core-avr");
    const auto image = quorvel::intelhex::ReadIntelHex(QUORVEL_DEBIAN_OPTIBOOT_HEX);
    const bool fits = image && image->End() <= 32 * 1024;
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess chip(ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    const bool started = chip.Start({"--bootloader", QUORVEL_DEBIAN_OPTIBOOT_HEX});
    if (fits) {
        QVERIFY2(started, qPrintable(chip.ErrorOutput()));
        QCOMPARE(chip.Stop(), 0);
        return;
    }
    QVERIFY(!started);
    const QString said = chip.ErrorOutput();
    QVERIFY2(said.contains(QStringLiteral("optiboot_atmega328.hex")) && said.contains(QStringLiteral("line ")),
             qPrintable(said));
}

void TestAvrFlash::failuresSayWhy_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no avrdude on the path") << "no-avrdude" << "sudo apt install avrdude";
    QTest::newRow("missing image") << "missing-image" << "No such file or directory";
    QTest::newRow("text that is no Intel HEX") << "broken-image" << "is not a firmware image";
    QTest::newRow("Intel HEX with a bad checksum") << "bad-checksum" << "bad checksum";
    QTest::newRow("image too large for the chip") << "too-large" << "does not fit an ATmega328P";
    QTest::newRow("port locked by another program") << "in-use" << "in use by";
    QTest::newRow("port held by a running capture") << "capture-running" << "in use by";
    QTest::newRow("port leading nowhere") << "missing-port" << "missing";
    QTest::newRow("permission") << "permission" << "permission denied";
    QTest::newRow("a board that never answers") << "no-bootloader" << "no bootloader answered";
}

void TestAvrFlash::failuresSayWhy()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    // A board that answers no bootloader: the simulated one ignores those bytes.
    BoardProcess board(ports.path());
    QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
    QStringList arguments{"flash", "--port", "COM2"};
    QStringList prefix;
    QString image = QStringLiteral(QUORVEL_FIRMWARE_HEX);
    std::unique_ptr<QLockFile> lock;
    QProcess capture;
    const auto endCapture = qScopeGuard([&] { EndCli(capture); });
    auto write = [&](const QByteArray &text) {
        image = ports.filePath(QStringLiteral("image.hex"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    if (setup == "no-avrdude") {
        prefix = {"env", "PATH=" + ports.path()};
    } else if (setup == "missing-image") {
        image = ports.filePath(QStringLiteral("none.hex"));
    } else if (setup == "broken-image") {
        write("This is not a firmware image\n");
    } else if (setup == "bad-checksum") {
        write(":100000000C9434000C9446000C9446000C94460001\n:00000001FF\n");
    } else if (setup == "too-large") {
        write(":020000040001F9\n:0100000000FF\n:00000001FF\n");
    } else if (setup == "in-use") {
        lock = std::make_unique<QLockFile>("/var/lock/" + board.Device().mid(5).replace('/', '_').prepend("LCK.."));
        QVERIFY(lock->tryLock(0));
    } else if (setup == "capture-running") {
        PrepareCli(capture, {"capture", "--count", "0", "--interval", "100"}, ports.path());
        capture.start();
        QVERIFY(capture.waitForStarted(kEventWaitMs));
        // Its first capture on standard output: the port is open.
        QVERIFY2(capture.waitForReadyRead(kEventWaitMs), capture.readAllStandardError().constData());
    } else if (setup == "missing-port") {
        arguments = QStringList{"flash", "--port", "COM4"};
        QVERIFY(QFile::link(ports.filePath("gone"), ports.filePath("COM4")));
    } else if (setup == "permission") {
        // Root may open any device: as root the flash runs as nobody, otherwise on a
        // device made read-only for its owner.
        if (NeedsRoot().isEmpty()) {
            QString reason;
            prefix = AsNobody(reason);
            QVERIFY2(!prefix.isEmpty(), qPrintable(reason));
            // The image where nobody may read it (the build tree may be closed).
            write(FileBytes(QStringLiteral(QUORVEL_FIRMWARE_HEX)));
        } else {
            QVERIFY(QFile::setPermissions(board.Device(), QFileDevice::ReadOwner));
        }
        QVERIFY(QFile::setPermissions(ports.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                        QFileDevice::ExeOther));
    }
    arguments << image;
    QElapsedTimer clock;
    clock.start();
    const CliResult result = RunCli(arguments, ports.path(), prefix, 120000);
    QVERIFY2(result.finished, "flash ended by itself within two minutes");
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(Text(result).contains(expected), qPrintable(Text(result)));
    if (setup == "in-use")
        QVERIFY2(Text(result).contains(QString::number(QCoreApplication::applicationPid())), qPrintable(Text(result)));
    if (setup == "capture-running") {
        QVERIFY2(Text(result).contains(QString::number(capture.processId())), qPrintable(Text(result)));
        capture.terminate();
        QVERIFY(capture.waitForFinished(kEventWaitMs));
    }
    qInfo("%s: %lld ms", qPrintable(setup), static_cast<long long>(clock.elapsed()));
    board.Stop();
}

void TestAvrFlash::stopSignalEndsTheWriting_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// A stop signal while avrdude waits for a bootloader that never answers ends the
// run at once: avrdude ended, the port's lock gone, no success claimed.
void TestAvrFlash::stopSignalEndsTheWriting()
{
    QFETCH(int, signal);
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess board(ports.path());
    QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
    const QString lockFile = "/var/lock/" + board.Device().mid(5).replace('/', '_').prepend("LCK..");
    QProcess flash;
    PrepareCli(flash, {"flash", "--port", "COM2", QStringLiteral(QUORVEL_FIRMWARE_HEX)}, ports.path());
    // Whatever happens, neither the run nor its avrdude outlives the row.
    const auto endFlash = qScopeGuard([&] { EndCli(flash); });
    flash.start();
    QVERIFY(flash.waitForStarted(kEventWaitMs));
    // The port is held (its lock is there) while avrdude tries the bootloader.
    const QString device = QFileInfo(board.Device()).canonicalFilePath();
    QTRY_VERIFY_WITH_TIMEOUT(flash.state() != QProcess::Running
                                 || (QFileInfo::exists(lockFile) && !AvrdudesWith(device).isEmpty()),
                             kEventWaitMs);
    QVERIFY2(flash.state() == QProcess::Running, flash.readAllStandardError().constData());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(static_cast<pid_t>(flash.processId()), signal), 0);
    // At once: a few tens of milliseconds when the machine is idle.
    QVERIFY2(flash.waitForFinished(5000), "flash ended soon after the stop signal");
    qInfo("ended %lld ms after the signal", static_cast<long long>(clock.elapsed()));
    QCOMPARE(flash.exitStatus(), QProcess::NormalExit);
    QCOMPARE(flash.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(flash.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("stopped while writing")), qPrintable(said));
    QVERIFY2(!QFileInfo::exists(lockFile), qPrintable(lockFile));
    // No avrdude left with the device open.
    QCOMPARE(AvrdudesWith(device), QStringList());
    board.Stop();
}

// However the run ends, its avrdude ends with it: killed outright (as the second stop
// signal ends it, with no time to end avrdude itself), the run leaves no avrdude
// holding the board's line.
void TestAvrFlash::avrdudeEndsWithTheRun()
{
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess board(ports.path());
    QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
    const QString device = QFileInfo(board.Device()).canonicalFilePath();
    QProcess flash;
    PrepareCli(flash, {"flash", "--port", "COM2", QStringLiteral(QUORVEL_FIRMWARE_HEX)}, ports.path());
    const auto endFlash = qScopeGuard([&] { EndCli(flash); });
    flash.start();
    QVERIFY(flash.waitForStarted(kEventWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(flash.state() != QProcess::Running || !AvrdudesWith(device).isEmpty(), kEventWaitMs);
    QVERIFY2(flash.state() == QProcess::Running, flash.readAllStandardError().constData());
    // Only the run itself: its process group (where avrdude also is) is left alone.
    const qint64 run = flash.processId();
    QCOMPARE(::kill(static_cast<pid_t>(run), SIGKILL), 0);
    QVERIFY(flash.waitForFinished(kEventWaitMs));
    RemoveLocksOf(run);  // what a killed run leaves, so later rows do not meet it
    // At once, by the kernel's signal to the orphan; avrdude alone would go on trying
    // the bootloader for most of a minute.
    QTRY_COMPARE_WITH_TIMEOUT(AvrdudesWith(device), QStringList(), 10000);
    board.Stop();
}

void TestAvrFlash::bootSectionLockedAsAnUnos_data()
{
    QTest::addColumn<quint64>("address");
    QTest::addColumn<int>("bytes");
    QTest::newRow("16 bytes at the bootloader's start") << quint64(0x7C00) << 16;
    QTest::newRow("a full-size image from 0") << quint64(0) << 0x8000 - 512;
}

// The emulated Uno keeps its bootloader as a real one's lock bits do: avrdude itself,
// asked to write over it, reports a mismatch (the chip dropped the writes there), and
// the bootloader is still there to take the next image.
void TestAvrFlash::bootSectionLockedAsAnUnos()
{
    QFETCH(quint64, address);
    QFETCH(int, bytes);
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess chip(ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    const QString flashFile = ports.filePath(QStringLiteral("flash.bin"));
    QVERIFY2(StartUno(chip, flashFile), qPrintable(chip.ErrorOutput()));
    quorvel::intelhex::HexImage over;
    over.runs[address] = std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0x55);
    const auto text = quorvel::intelhex::FormatIntelHex(over);
    QVERIFY2(text, text.Reason().c_str());
    const QString image = ports.filePath(QStringLiteral("over.hex"));
    QVERIFY(WriteFile(image, QByteArray::fromStdString(*text)));
    QProcess avrdude;
    avrdude.setProcessChannelMode(QProcess::MergedChannels);
    avrdude.start(QStringLiteral(QUORVEL_AVRDUDE_PATH), {"-c", "arduino", "-p", "m328p", "-P", chip.Device(), "-b", "115200",
                                                          "-U", "flash:w:" + image + ":i"});
    QVERIFY(avrdude.waitForFinished(kWholeFlashWaitMs));
    const QByteArray said = avrdude.readAll();
    QVERIFY2(avrdude.exitCode() != 0 && said.contains("mismatch"), said.constData());

    const CliResult flash = RunCli({"flash", "--port", "COM2", QUORVEL_FIRMWARE_HEX}, ports.path(), {}, kWholeFlashWaitMs);
    QVERIFY2(flash.finished && flash.exitCode == 0, qPrintable(Text(flash)));
    QCOMPARE(chip.Stop(), 0);
    const QByteArray saved = SavedFlash(flashFile);
    QCOMPARE(saved.size(), 32 * 1024);
    QVERIFY2(Holds(saved, ReadHex(QStringLiteral(QUORVEL_OPTIBOOT_HEX))), "the bootloader is as it was");
    QVERIFY2(Holds(saved, ReadHex(QStringLiteral(QUORVEL_FIRMWARE_HEX))), "the firmware was written after");
}

// An image of 255-byte records, which avrdude 7.1 cannot read, is handed to it in
// records it reads, and written.
void TestAvrFlash::recordsOf255Bytes()
{
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess chip(ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    const QString flashFile = ports.filePath(QStringLiteral("flash.bin"));
    QVERIFY2(StartUno(chip, flashFile), qPrintable(chip.ErrorOutput()));
    const quorvel::intelhex::HexImage firmware = ReadHex(QStringLiteral(QUORVEL_FIRMWARE_HEX));
    const auto text = quorvel::intelhex::FormatIntelHex(firmware, 255);
    QVERIFY2(text, text.Reason().c_str());
    QVERIFY(QByteArray::fromStdString(*text).startsWith(":FF"));
    const QString image = ports.filePath(QStringLiteral("long-records.hex"));
    QVERIFY(WriteFile(image, QByteArray::fromStdString(*text)));
    const CliResult flash = RunCli({"flash", "--port", "COM2", image}, ports.path(), {}, kWholeFlashWaitMs);
    QVERIFY2(flash.finished && flash.exitCode == 0, qPrintable(Text(flash)));
    QVERIFY2(flash.out.contains("written and verified"), qPrintable(Text(flash)));
    QCOMPARE(chip.Stop(), 0);
    QVERIFY2(Holds(SavedFlash(flashFile), firmware), "the flash holds the image");
}

// A standard output that takes nothing does not hide that the board was written.
void TestAvrFlash::resultSaidWhenOutputIsFull()
{
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess chip(ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    const QString flashFile = ports.filePath(QStringLiteral("flash.bin"));
    QVERIFY2(StartUno(chip, flashFile), qPrintable(chip.ErrorOutput()));
    QProcess cli;
    PrepareCli(cli, {"flash", "--port", "COM2", QUORVEL_FIRMWARE_HEX}, ports.path());
    cli.setStandardOutputFile(QStringLiteral("/dev/full"));
    cli.start();
    QVERIFY(cli.waitForFinished(kWholeFlashWaitMs));
    const QString said = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 1);
    const quorvel::intelhex::HexImage firmware = ReadHex(QStringLiteral(QUORVEL_FIRMWARE_HEX));
    QVERIFY2(said.contains(QStringLiteral("quorvel-cli: COM2: written and verified, %1 bytes; the board now runs the "
                                          "new firmware (standard output could not take this: %2)\n")
                               .arg(firmware.Bytes())
                               .arg(QString::fromLocal8Bit(std::strerror(ENOSPC)))),
             qPrintable(said));
    QCOMPARE(chip.Stop(), 0);
    QVERIFY(Holds(SavedFlash(flashFile), firmware));
}

// The board unplugged while avrdude writes to it: quorvel-cli sees it on its own
// descriptor of the device, ends avrdude at once and says what it means.
void TestAvrFlash::unpluggedWhileWriting()
{
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    BoardProcess chip(ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    QVERIFY2(chip.Start({"--bootloader", QUORVEL_OPTIBOOT_HEX}), qPrintable(chip.ErrorOutput()));
    const QString device = chip.Device();
    struct stat line {};
    QCOMPARE(::stat(QFile::encodeName(device).constData(), &line), 0);
    QProcess flash;
    PrepareCli(flash, {"flash", "--port", "COM2", QUORVEL_FIRMWARE_HEX}, ports.path());
    flash.start();
    QVERIFY(flash.waitForStarted(kEventWaitMs));
    // Should the test end early, a stop signal ends avrdude with it.
    const auto stop = qScopeGuard([&flash] {
        if (flash.state() != QProcess::NotRunning) {
            flash.terminate();
            if (!flash.waitForFinished(kEventWaitMs))
                flash.kill();
            flash.waitForFinished(kEventWaitMs);
        }
    });
    // Once avrdude has the board's line open.
    QTRY_VERIFY_WITH_TIMEOUT(!AvrdudesOn(line).isEmpty() || flash.state() != QProcess::Running, kEventWaitMs);
    QVERIFY2(flash.state() == QProcess::Running, flash.readAllStandardError().constData());
    QCOMPARE(chip.Stop(), 0);  // the board's side of the line goes, as with a pulled cable
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(flash.waitForFinished(20000), "flash ended well before avrdude's own limit");
    qInfo("ended %lld ms after the board went", static_cast<long long>(clock.elapsed()));
    QCOMPARE(flash.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(flash.readAllStandardError() + flash.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("quorvel-cli: lost the board on COM2 (%1) while writing: the device went "
                                          "away; avrdude was stopped. Plug it in again: the board's flash may hold "
                                          "part of the image; flash it again before using it\n")
                               .arg(device)),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("written and verified")), qPrintable(said));
    QCOMPARE(AvrdudesOn(line), QStringList());
}

QTEST_GUILESS_MAIN(TestAvrFlash)
#include "test_avr_flash.moc"
