// quorvel-cli flash: writes the board's firmware through an Uno-type board's
// bootloader with avrdude, and checks what it wrote.
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/portstatus.h"
#include "intelhex/intelhex.h"
#include "platform/filenames.h"
#include "platform/stopsignals.h"
#include "ports/permission.h"
#include "ports/portfolder.h"
#include "ports/portlock.h"
#include "protocol/protocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

const char kImageName[] = "quorvel_board.hex";

// The ATmega328P's flash, and where the largest bootloader of the boards flash
// drives starts: the older one of the Nano and the Duemilanove takes the last 2 KB
// (optiboot on an Uno 512 bytes, and 1 KB where it is built with a newer compiler).
// An image that reaches there would overwrite the bootloader on a board whose lock
// bits do not protect it, and leave the board unable to take another image.
constexpr std::uint64_t kFlashBytes = 32 * 1024;
constexpr std::uint64_t kBootloaderBytes = 2048;
constexpr std::uint64_t kBootloaderStart = kFlashBytes - kBootloaderBytes;
// avrdude tries to reach the bootloader this many times at each baud rate; each try
// waits about 6 s for an answer.
constexpr int kAttempts = 3;
// One run of avrdude is stopped after this long; a flash takes a few seconds.
constexpr int kRunLimitMs = 50'000;
// How often the run looks at the stop signals and at the board's line.
constexpr int kLookMs = 100;
// Uno-type boards' bootloaders: optiboot at 115200 baud, the older one of the Nano
// and the Duemilanove at 57600.
constexpr int kBauds[] = {115200, 57600};
static_assert(std::size(kBauds) == 2, "the help and the messages name the two rates");

// Sizes as the messages give them: "32 KB".
QString Kilobytes(std::uint64_t bytes)
{
    return QStringLiteral("%1 KB").arg(bytes / 1024);
}

// "115200 or 57600", the rates tried, in their order.
QString Bauds()
{
    QStringList rates;
    for (const int baud : kBauds)
        rates << QString::number(baud);
    return rates.join(QStringLiteral(" or "));
}

QString Sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

QString Hex(std::uint64_t address)
{
    return QStringLiteral("0x%1").arg(address, 0, 16);
}

// The first address at or above from that the image writes.
std::uint64_t FirstAddressFrom(const intelhex::HexImage &image, std::uint64_t from)
{
    for (const auto &[address, bytes] : image.runs) {
        const std::uint64_t end = address + bytes.size();
        if (end > from)
            return std::max(address, from);
    }
    return from;
}

// Why the image cannot be written to the board, or empty when it can. Decided from
// the image alone, before the port is touched.
QString ImageRefusal(const QString &name, const intelhex::HexImage &image)
{
    if (image.Bytes() == 0)
        return QStringLiteral("%1 is not a firmware image: it holds no program").arg(name);
    if (image.End() > kFlashBytes)
        return QStringLiteral("%1 does not fit an ATmega328P: it reaches address %2, past the end of its %3 of "
                              "flash (%4)")
            .arg(name, Hex(image.End() - 1), Kilobytes(kFlashBytes), Hex(kFlashBytes));
    if (image.End() > kBootloaderStart)
        return QStringLiteral("%1 reaches into the board's bootloader: it writes address %2, and the bootloader of "
                              "an Uno-type board may take the last %3 of its flash, from %4 on; written over, the "
                              "board could take no image again. The firmware must end below %4")
            .arg(name, Hex(FirstAddressFrom(image, kBootloaderStart)), Kilobytes(kBootloaderBytes), Hex(kBootloaderStart));
    return {};
}

enum class Outcome { Verified, NoAnswer, Permission, VerifyFailed, Stopped, Lost, Crashed, Other };

struct AvrdudeRun
{
    Outcome outcome = Outcome::Other;
    QString output;
    QString lostReason;  // for Lost: why the board's line is gone
    int signal = 0;      // for Crashed: the signal that ended avrdude, when known
};

// Why the board's line is gone, seen on the program's own descriptor of the device
// (held from before avrdude started): a hang-up or an error there, or the device
// node removed or replaced. Empty while the line is there.
QString LineGone(int fd, const QString &device, dev_t deviceNumber)
{
    if (fd < 0)
        return {};
    struct stat node {};
    const bool nodeGone = ::stat(platform::EncodeFileName(device).constData(), &node) != 0;
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return nodeGone ? QStringLiteral("the device went away")
            : (watch.revents & POLLHUP) ? QStringLiteral("the device hung up")
                                        : QStringLiteral("the device failed");
    if (nodeGone)
        return QStringLiteral("the device went away");
    if (node.st_rdev != deviceNumber)
        return QStringLiteral("the device went away (another device now has its name)");
    return {};
}

void EndAvrdude(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

// Runs avrdude once at baud with the image on its standard input, passing its
// output through while on a terminal. A stop signal (seen on stopFd) or the board's
// line going away (seen on lineFd) ends avrdude and the run at once.
AvrdudeRun RunAvrdude(const QString &avrdude, const QString &device, const QByteArray &image, int baud, bool live,
                      int stopFd, int lineFd, dev_t deviceNumber)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The image goes through standard input, in the records Intel HEX allows every
    // reader (16 bytes): whatever its name and its own records, avrdude reads it, and
    // writes exactly the image that was checked here.
    const QStringList arguments{QStringLiteral("-c"), QStringLiteral("arduino"), QStringLiteral("-p"), QStringLiteral("m328p"),
                                QStringLiteral("-P"), device, QStringLiteral("-b"), QString::number(baud),
                                QStringLiteral("-x"), QStringLiteral("attempts=%1").arg(kAttempts),
                                QStringLiteral("-U"), QStringLiteral("flash:w:-:i")};
    // avrdude goes with this program however that ends: a second stop signal ends it
    // at once, without the clean-up below, and it may be killed outright. The kernel
    // then stops avrdude too, rather than leave it holding the board's line.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    });
    process.start(avrdude, arguments);
    AvrdudeRun run;
    if (!process.waitForStarted(5000)) {
        run.output = process.errorString();
        return run;
    }
    process.write(image);
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    QByteArray all;
    while (process.state() != QProcess::NotRunning) {
        if (stopFd >= 0 && platform::StopRequested(stopFd)) {
            EndAvrdude(process);
            run.outcome = Outcome::Stopped;
            return run;
        }
        run.lostReason = LineGone(lineFd, device, deviceNumber);
        if (!run.lostReason.isEmpty()) {
            EndAvrdude(process);
            run.outcome = Outcome::Lost;
            return run;
        }
        const qint64 left = kRunLimitMs - clock.elapsed();
        if (left <= 0) {
            EndAvrdude(process);
            all += QStringLiteral("\n(avrdude was stopped after %1 s)\n").arg(kRunLimitMs / 1000).toLocal8Bit();
            break;
        }
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, kLookMs)));
        const QByteArray chunk = process.readAll();
        if (live)
            PassOnOutput(chunk);
        all += chunk;
    }
    const QByteArray rest = process.readAll();
    if (live)
        PassOnOutput(rest);
    all += rest;
    run.output = QString::fromLocal8Bit(all);
    // avrdude verifies what it wrote unless told not to, and ends with 0 only when
    // that matched; the rest is read from its words, which differ a little between
    // its versions.
    const bool crashed = process.exitStatus() == QProcess::CrashExit && clock.elapsed() < kRunLimitMs;
    const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QString said = run.output.toLower();
    if (clean) {
        run.outcome = Outcome::Verified;
    } else if (crashed) {
        run.outcome = Outcome::Crashed;
        // For a process ended by a signal, Qt gives the signal's number as its code.
        run.signal = process.exitCode();
    } else if (said.contains(QStringLiteral("permission denied"))) {
        run.outcome = Outcome::Permission;
    } else if (said.contains(QStringLiteral("verif")) &&
               (said.contains(QStringLiteral("mismatch")) || said.contains(QStringLiteral("error")))) {
        run.outcome = Outcome::VerifyFailed;
    } else if (said.contains(QStringLiteral("device signature")) || said.contains(QStringLiteral("initialized"))) {
        run.outcome = Outcome::Other;  // the bootloader answered, then something else went wrong
    } else {
        run.outcome = Outcome::NoAnswer;
    }
    return run;
}

// The last few lines avrdude wrote, for a failure it alone can explain.
QStringList Tail(const QString &output)
{
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.contains(QStringLiteral("TIOCM")); });
    if (lines.size() > 8)
        lines = lines.mid(lines.size() - 8);
    return lines;
}

QString SignalName(int signal)
{
    if (signal <= 0 || signal >= NSIG)
        return {};
    return QStringLiteral(" (signal %1, %2)").arg(signal).arg(QString::fromLocal8Bit(::strsignal(signal)));
}

// The firmware image this program came with: ../share/quorvel/quorvel_board.hex from
// its own folder (installed or unpacked), or the build tree's when run from there.
// Empty when there is none.
QString PackagedImagePath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(folder + QStringLiteral("/../share/quorvel/") + QLatin1String(kImageName));
    if (QFileInfo::exists(installed))
        return installed;
#if defined(QUORVEL_BUILD_TREE_CACHE) && defined(QUORVEL_BUILD_TREE_FIRMWARE_HEX)
    // Run from the build tree (its CMake cache is where the build left it): the image
    // its firmware build made.
    const QDir here(folder);
    const QString built = QDir::cleanPath(here.filePath(QStringLiteral(QUORVEL_BUILD_TREE_FIRMWARE_HEX)));
    if (QFileInfo::exists(here.filePath(QStringLiteral(QUORVEL_BUILD_TREE_CACHE))) && QFileInfo::exists(built))
        return built;
#endif
    return {};
}

// What flash --help says before its notes: the image that came with this program.
QString FirmwareNotes()
{
    const QString image = PackagedImagePath();
    return image.isEmpty()
        ? QStringLiteral("Firmware that came with this program: none found.\n")
        : QStringLiteral("Firmware that came with this program: %1\n  SHA-256 %2\n").arg(image, Sha256(image));
}

int RunFlash(const CommandParser &line, Output &out)
{
    const int port = line.Port(kPortOption, protocol::kStartupPort);

    // The image first: nothing is touched for one that cannot be written. The file
    // is the one named, whatever bytes its name has, and only as much of it is read
    // as an image can be long.
    const QString image = line.Argument(0, PackagedImagePath());
    if (image.isEmpty())
        return Failure(QStringLiteral("no firmware image came with this program; name one: %1").arg(UsageLine(line.Command())));
    const QString shownImage = QDir::cleanPath(QDir::current().absoluteFilePath(image));
    const quorvel::Result<quorvel::intelhex::HexImage, intelhex::HexReadFailure> read =
        quorvel::intelhex::ReadIntelHexFile(quorvel::platform::EncodeFileName(image).toStdString());
    if (!read) {
        const QString problem = QString::fromStdString(read.Reason());
        switch (read.FailureKind()) {
        case intelhex::HexReadFailure::Unreadable:
            return Failure(QStringLiteral("cannot read the firmware image %1: %2").arg(shownImage, problem));
        case intelhex::HexReadFailure::NotAFile:
            return Failure(QStringLiteral("cannot read the firmware image %1: it is %2, not a file").arg(shownImage, problem));
        case intelhex::HexReadFailure::TooLarge:
            return Failure(QStringLiteral("%1 is too large to be a firmware image (%2): all of an ATmega328P's %3 of "
                                          "flash takes under 100 KB of Intel HEX")
                               .arg(shownImage, problem, Kilobytes(kFlashBytes)));
        case intelhex::HexReadFailure::Malformed:
            return Failure(QStringLiteral("%1 is not a firmware image (Intel HEX): %2").arg(shownImage, problem));
        }
    }
    const quorvel::intelhex::HexImage &hex = *read;
    const QString refusal = ImageRefusal(shownImage, hex);
    if (!refusal.isEmpty())
        return Failure(refusal);
    const quorvel::Result<std::string> records = quorvel::intelhex::FormatIntelHex(hex);
    if (!records)
        return Failure(QStringLiteral("%1 cannot be written out for avrdude: %2").arg(shownImage, QString::fromStdString(records.Reason())));

    const QString avrdude = QStandardPaths::findExecutable(QStringLiteral("avrdude"));
    if (avrdude.isEmpty())
        return Failure(QStringLiteral("avrdude is not installed, and it does the writing: sudo apt install avrdude "
                                      "(the quorvel package recommends it)"));

    // The port as capture reaches it, and what stands in its way.
    const PortStatus status = ExaminePort(port);
    const QString name = PortText(port);
    if (status.state == PortState::FolderProblem)
        return Failure(QStringLiteral("cannot flash through %1: %2").arg(name, status.detail));
    if (status.state == PortState::Network)
        return Failure(QStringLiteral("cannot flash through %1 (%2): it leads to another machine; flash the board on the "
                                      "machine it is plugged into")
                           .arg(name, status.device));
    if (status.state != PortState::Ok && status.state != PortState::StaleLock)
        return Failure(QStringLiteral("cannot flash through %1 (%2): %3").arg(name, status.device, status.detail));
    // Held as a capture holds it, so no capture or terminal program opens the port
    // while the bootloader is being written. Its own descriptor of the device also
    // keeps the line up between avrdude's tries, and tells when the board goes away.
    // A stop signal from here on ends avrdude and lets go of the port's lock, rather
    // than leaving both behind; a second one ends the program at once.
    const int stopFd = quorvel::platform::WatchStopSignals(kProgram, quorvel::platform::SecondStop::EndsAtOnce);
    quorvel::ports::PortLock lock;
    const quorvel::Status locked = lock.Acquire(status.device);
    if (!locked)
        return Failure(QStringLiteral("cannot flash through %1 (%2): %3").arg(name, status.device, QString::fromStdString(locked.Reason())));
    struct stat line {};
    dev_t deviceNumber = 0;
    if (::fstat(lock.Descriptor(), &line) == 0)
        deviceNumber = line.st_rdev;

    const bool live = ::isatty(STDERR_FILENO) == 1;
    PrintNote(QStringLiteral("Writing %1 (%2 bytes) to the board on %3 (%4) with avrdude...")
             .arg(shownImage)
             .arg(hex.Bytes())
             .arg(name, status.device));
    AvrdudeRun run;
    const QByteArray input = QByteArray::fromStdString(*records);
    for (const int baud : kBauds) {
        if (live)
            PrintNote(QStringLiteral("Trying the bootloader at %1 baud:").arg(baud));
        run = RunAvrdude(avrdude, status.device, input, baud, live, stopFd, lock.Descriptor(), deviceNumber);
        if (run.outcome != Outcome::NoAnswer)
            break;
    }
    const QString partial = QStringLiteral("the board's flash may hold part of the image; flash it again before using it");
    switch (run.outcome) {
    case Outcome::Verified: {
        const QString result = QStringLiteral("%1: written and verified, %2 bytes").arg(name).arg(hex.Bytes());
        PrintLine(out, result + QStringLiteral(". The board now runs the new firmware."));
        PrintLine(out, QStringLiteral("See a trace: start quorvel (it opens %1; pick the port and press Open for "
                                      "another), or run %2 capture --port %3 --channel 1 --count 5. Opening "
                                      "the port restarts the board, whose bootloader then listens for about 1.5 s: "
                                      "captures started before that come back empty.")
                          .arg(PortText(protocol::kStartupPort), QLatin1String(kProgram), name));
        // The board has its firmware whatever happens to the text: say so where it
        // can still be read.
        if (out.Failed())
            return Failure(QStringLiteral("%1; the board now runs the new firmware (standard output could not take "
                                          "this: %2)")
                               .arg(result, ErrorText(out.Error())));
        return kExitOk;
    }
    case Outcome::NoAnswer:
        return Failure(QStringLiteral("no bootloader answered on %1 (%2) at %3 baud. Is it the board's "
                                      "port (%4 ports lists them)? Is the board an Uno-type one with its "
                                      "bootloader? Is another program talking to it? Unplug it, plug it in again and "
                                      "retry; on a board without auto-reset press its reset button just as the writing "
                                      "starts.")
                           .arg(name, status.device, Bauds(), QLatin1String(kProgram)));
    case Outcome::Permission:
        return Failure(QStringLiteral("cannot flash through %1 (%2): permission denied%3")
                           .arg(name, status.device, ports::PermissionAdvice(status.device)));
    case Outcome::VerifyFailed:
        return Failure(QStringLiteral("the flash of the board on %1 does not hold the image after writing; try again, and "
                                      "if it happens again the board may be faulty. avrdude said:")
                           .arg(name),
                       Tail(run.output));
    case Outcome::Stopped:
        return Failure(QStringLiteral("stopped while writing to %1: %2").arg(name, partial));
    case Outcome::Lost:
        return Failure(QStringLiteral("lost the board on %1 (%2) while writing: %3; avrdude was stopped. Plug it in "
                                      "again: %4")
                           .arg(name, status.device, run.lostReason, partial));
    case Outcome::Crashed:
        return Failure(QStringLiteral("avrdude crashed%1 while writing to %2 (%3): %4. Its last words:")
                           .arg(SignalName(run.signal), name, status.device, partial),
                       Tail(run.output));
    case Outcome::Other:
        break;
    }
    return Failure(QStringLiteral("avrdude could not write the image to %1 (%2):").arg(name, status.device), Tail(run.output));
}

} // namespace

CommandDeclaration FlashCommand()
{
    return {
        QStringLiteral("flash"),
        QStringLiteral("write the board's firmware through its bootloader"),
        QStringLiteral("Writes the board's firmware to an Arduino Uno-type board (ATmega328P at 16 MHz)\n"
                       "through its bootloader, with avrdude (-c arduino -p m328p), and has avrdude\n"
                       "read it back and compare. The port is reached through the port folder as for\n"
                       "capture, and locked meanwhile as a capture locks it. Opening the port resets\n"
                       "the board into its bootloader; optiboot answers at %1 baud, the older\n"
                       "bootloader of the Nano at %2, which is tried next. Afterwards the board runs\n"
                       "the new firmware.")
            .arg(kBauds[0])
            .arg(kBauds[1]),
        {{QStringLiteral("IMAGE"), TextValue(), true, QStringLiteral("an image"),
          QStringLiteral("an Intel HEX image (default: the image that came with\n"
                         "this program)")}},
        {PortOption()},
        QStringLiteral("Exit status: %1 when the image was written and verified, %2 when it was not\n"
                       "(avrdude missing, no bootloader answering, the port in use or not usable, an\n"
                       "image that is not one), %3 a usage error.")
            .arg(kExitOk)
            .arg(kExitFailure)
            .arg(kExitUsage),
        RunFlash,
        FirmwareNotes,
    };
}

const CommandRegistration kFlash{FlashCommand, 50};

} // namespace quorvel::cli
