#include "cli/flash.h"

#include "cli/capturesession.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/portstatus.h"
#include "platform/intelhex.h"
#include "platform/stopsignals.h"
#include "veldox/portlock.h"
#include "veldox/portfolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

const char kImageName[] = "quorvel_board.hex";

// The application section of an ATmega328P below an Uno's 512-byte bootloader.
constexpr std::uint32_t kApplicationBytes = 32 * 1024 - 512;
// avrdude tries to reach the bootloader this many times at each baud rate; each try
// waits about 6 s for an answer.
constexpr int kAttempts = 3;
// One run of avrdude is stopped after this long; a flash takes a few seconds.
constexpr int kRunLimitMs = 50'000;
// Uno-type boards' bootloaders: optiboot at 115200 baud, the older one of the Nano
// and the Duemilanove at 57600.
constexpr int kBauds[] = {115200, 57600};

void Say(FILE *stream, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Say(Output &out, const QString &text)
{
    out.write((text + QLatin1Char('\n')).toLocal8Bit().toStdString());
}

int Fail(const QString &message)
{
    Say(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") + message);
    return kExitFailure;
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

// flash --help: the declared help, with the image that came with this program.
QString FlashHelp()
{
    CommandDeclaration command = FlashCommand();
    const QString image = PackagedImagePath();
    const QString firmware = image.isEmpty()
        ? QStringLiteral("Firmware that came with this program: none found.\n")
        : QStringLiteral("Firmware that came with this program: %1\n  SHA-256 %2\n").arg(image, Sha256(image));
    command.notes = firmware + QLatin1Char('\n') + command.notes;
    return HelpText(command);
}

enum class Outcome { Verified, NoAnswer, Permission, VerifyFailed, Stopped, Other };

struct AvrdudeRun
{
    Outcome outcome = Outcome::Other;
    QString output;
};

// Runs avrdude once at baud, passing its output through while on a terminal. A stop
// signal (seen on stopFd) ends avrdude and the run at once.
AvrdudeRun RunAvrdude(const QString &avrdude, const QString &device, const QString &image, int baud, bool live,
                      int stopFd)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("arduino"), QStringLiteral("-p"), QStringLiteral("m328p"),
                          QStringLiteral("-P"), device, QStringLiteral("-b"), QString::number(baud),
                          QStringLiteral("-x"), QStringLiteral("attempts=%1").arg(kAttempts),
                          QStringLiteral("-U"), QStringLiteral("flash:w:%1:i").arg(image)};
    process.start(avrdude, arguments);
    AvrdudeRun run;
    if (!process.waitForStarted(5000)) {
        run.output = process.errorString();
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray all;
    while (process.state() != QProcess::NotRunning) {
        if (stopFd >= 0 && platform::StopRequested(stopFd)) {
            process.kill();
            process.waitForFinished(5000);
            run.outcome = Outcome::Stopped;
            return run;
        }
        const qint64 left = kRunLimitMs - clock.elapsed();
        if (left <= 0) {
            process.kill();
            process.waitForFinished(5000);
            all += "\n(avrdude was stopped after 50 s)\n";
            break;
        }
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
        const QByteArray chunk = process.readAll();
        if (live && !chunk.isEmpty()) {
            std::fwrite(chunk.constData(), 1, static_cast<std::size_t>(chunk.size()), stderr);
            std::fflush(stderr);
        }
        all += chunk;
    }
    const QByteArray rest = process.readAll();
    if (live && !rest.isEmpty())
        std::fwrite(rest.constData(), 1, static_cast<std::size_t>(rest.size()), stderr);
    all += rest;
    run.output = QString::fromLocal8Bit(all);
    // avrdude verifies what it wrote unless told not to, and ends with 0 only when
    // that matched; the rest is read from its words, which differ a little between
    // its versions.
    const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QString said = run.output.toLower();
    if (clean)
        run.outcome = Outcome::Verified;
    else if (said.contains(QStringLiteral("permission denied")))
        run.outcome = Outcome::Permission;
    else if (said.contains(QStringLiteral("verif")) &&
             (said.contains(QStringLiteral("mismatch")) || said.contains(QStringLiteral("error"))))
        run.outcome = Outcome::VerifyFailed;
    else if (said.contains(QStringLiteral("device signature")) || said.contains(QStringLiteral("initialized")))
        run.outcome = Outcome::Other;  // the bootloader answered, then something else went wrong
    else
        run.outcome = Outcome::NoAnswer;
    return run;
}

// The last few lines avrdude wrote, indented, for a failure it alone can explain.
QString Tail(const QString &output)
{
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.contains(QStringLiteral("TIOCM")); });
    if (lines.size() > 8)
        lines = lines.mid(lines.size() - 8);
    return QStringLiteral("  ") + lines.join(QStringLiteral("\n  "));
}

} // namespace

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

int RunFlash(const QStringList &arguments, Output &out)
{
    CommandParser parser(FlashCommand());
    const CommandDeclaration &command = parser.command();
    if (!parser.parse(arguments))
        return UsageError(parser.error(), command);
    if (parser.helpAsked()) {
        out.write(FlashHelp().toLocal8Bit().toStdString());
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(positional[1]), command);
    int port = CaptureOptions().port;
    if (parser.isSet(QStringLiteral("port"))) {
        const QString text = parser.value(QStringLiteral("port"));
        const std::optional<int> number = ParsePortArgument(text);
        if (!number)
            return UsageError(QStringLiteral("--port: '%1' is not a port name %2").arg(text, PortRangeText()), command);
        port = *number;
    }

    // The image first: nothing is touched for one that cannot be written.
    QString image = positional.isEmpty() ? PackagedImagePath() : positional.first();
    if (image.isEmpty())
        return Fail(QStringLiteral("no firmware image came with this program; name one: %1").arg(UsageLine(FlashCommand())));
    if (!QFileInfo(image).isFile()) {
        const QString reason = QFileInfo::exists(image) ? QStringLiteral("not a file") : QStringLiteral("No such file or directory");
        return Fail(QStringLiteral("cannot read the firmware image %1: %2").arg(image, reason));
    }
    image = QFileInfo(image).absoluteFilePath();
    platform::HexImage hex;
    std::string problem;
    if (!platform::ReadIntelHex(QFile::encodeName(image).toStdString(), hex, problem))
        return Fail(QStringLiteral("%1 is not a firmware image (Intel HEX): %2").arg(image, QString::fromStdString(problem)));
    if (hex.Bytes() == 0)
        return Fail(QStringLiteral("%1 is not a firmware image: it holds no program").arg(image));
    if (hex.End() > kApplicationBytes)
        return Fail(QStringLiteral("%1 does not fit an ATmega328P below its bootloader: it reaches address 0x%2, "
                                   "the limit is 0x%3")
                        .arg(image)
                        .arg(hex.End(), 0, 16)
                        .arg(kApplicationBytes, 0, 16));

    const QString avrdude = QStandardPaths::findExecutable(QStringLiteral("avrdude"));
    if (avrdude.isEmpty())
        return Fail(QStringLiteral("avrdude is not installed, and it does the writing: sudo apt install avrdude "
                                   "(the quorvel package recommends it)"));

    // The port as capture reaches it, and what stands in its way.
    const PortStatus status = ExaminePort(port);
    const QString name = QStringLiteral("COM%1").arg(port);
    if (status.state == PortState::FolderProblem)
        return Fail(QStringLiteral("cannot flash through %1: %2").arg(name, status.detail));
    if (status.state != PortState::Ok && status.state != PortState::StaleLock)
        return Fail(QStringLiteral("cannot flash through %1 (%2): %3").arg(name, status.device, status.detail));
    // Held as a capture holds it, so no capture or terminal program opens the port
    // while the bootloader is being written. Its own descriptor of the device also
    // keeps the line up between avrdude's tries.
    // A stop signal from here on ends avrdude and lets go of the port's lock, rather
    // than leaving both behind; a second one ends the program at once.
    const int stopFd = platform::WatchStopSignals(kProgram, platform::SecondStop::EndsAtOnce);
    veldox::PortLock lock;
    const QString lockProblem = lock.acquire(status.device);
    if (!lockProblem.isEmpty())
        return Fail(QStringLiteral("cannot flash through %1 (%2): %3").arg(name, status.device, lockProblem));

    const bool live = ::isatty(STDERR_FILENO) == 1;
    Say(stderr, QStringLiteral("Writing %1 (%2 bytes) to the board on %3 (%4) with avrdude...")
                    .arg(image)
                    .arg(hex.Bytes())
                    .arg(name, status.device));
    AvrdudeRun run;
    for (const int baud : kBauds) {
        if (live)
            Say(stderr, QStringLiteral("Trying the bootloader at %1 baud:").arg(baud));
        run = RunAvrdude(avrdude, status.device, image, baud, live, stopFd);
        if (run.outcome != Outcome::NoAnswer)
            break;
    }
    switch (run.outcome) {
    case Outcome::Verified:
        Say(out, QStringLiteral("%1: written and verified, %2 bytes. The board now runs the new firmware.")
                        .arg(name)
                        .arg(hex.Bytes()));
        Say(out, QStringLiteral("See a trace: start quorvel (it opens COM2; pick the port and press Open for "
                                   "another), or run quorvel-cli capture --port %1 --channel 1 --count 5. Opening "
                                   "the port restarts the board, whose bootloader then listens for about 1.5 s: "
                                   "captures started before that come back empty.")
                        .arg(name));
        return kExitOk;
    case Outcome::NoAnswer:
        return Fail(QStringLiteral("no bootloader answered on %1 (%2) at 115200 or 57600 baud. Is it the board's "
                                   "port (quorvel-cli ports lists them)? Is the board an Uno-type one with its "
                                   "bootloader? Is another program talking to it? Unplug it, plug it in again and "
                                   "retry; on a board without auto-reset press its reset button just as the writing "
                                   "starts.")
                        .arg(name, status.device));
    case Outcome::Permission:
        return Fail(QStringLiteral("cannot flash through %1 (%2): permission denied: join the dialout group "
                                   "(sudo usermod -aG dialout \"$USER\"), then log in again")
                        .arg(name, status.device));
    case Outcome::VerifyFailed:
        return Fail(QStringLiteral("the flash of the board on %1 does not hold the image after writing; try again, and "
                                   "if it happens again the board may be faulty. avrdude said:\n%2")
                        .arg(name, Tail(run.output)));
    case Outcome::Stopped:
        return Fail(QStringLiteral("stopped while writing to %1: the board's flash may hold part of the image; "
                                   "flash it again before using it").arg(name));
    case Outcome::Other:
        break;
    }
    return Fail(QStringLiteral("avrdude could not write the image to %1 (%2):\n%3").arg(name, status.device, Tail(run.output)));
}

} // namespace cli
