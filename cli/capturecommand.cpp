// quorvel-cli capture: reads its options, opens the port through the library and the
// output (a FIFO without blocking, a file only once the port is open), and runs the
// captures (CaptureSession) until they are done, a stop signal or a lost port ends them.
#include "cli/commands.h"
#include "cli/capturesession.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/portstatus.h"
#include "platform/filenames.h"
#include "platform/stopsignalnotifier.h"
#include "platform/stopsignals.h"
#include "ports/portfolder.h"
#include "protocol/protocol.h"
#include "result/result.h"
#include "serial/veldoxserial.h"
#include "veldox/veldox.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

constexpr QLatin1String kChannelOption("channel");
constexpr QLatin1String kCountOption("count");
constexpr QLatin1String kIntervalOption("interval");
constexpr QLatin1String kSpectrumOption("spectrum");
constexpr QLatin1String kFormatOption("format");
constexpr QLatin1String kOutputOption("output");
constexpr QLatin1String kNoReopenOption("no-reopen");

QString Format(OutputFormat format)
{
    const std::string_view name = OutputFormatName(format);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// How the window opens a port: "38400 baud, 8N1".
QString LineSettingsText()
{
    return QStringLiteral("%1 baud, %2")
        .arg(protocol::kLine.baud)
        .arg(QString::fromStdString(protocol::FrameName(protocol::kLine)));
}

// The library's reason for its last failure (LASTERROR), as UTF-8.
std::string LibraryError()
{
    char buffer[512];
    const std::int32_t length = ::LASTERROR(buffer, sizeof buffer);
    if (length <= 0)
        return {};
    if (length < static_cast<std::int32_t>(sizeof buffer))
        return std::string(buffer, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const std::int32_t again = ::LASTERROR(text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::min(again, length)));
    return text;
}

// The library's port for a capture run: opened with the library's own line on
// standard error turned off (MESSAGES), as the program says why in its own words
// from LASTERROR, and says nothing at all about the opens it tries while a lost
// port is away; watched with PORTOPEN, and after a loss opened again only where COMn led at the
// start: while a port folder entry is away (the simulated board removes its link
// until it is back), the system port that COMn would fall back to is not tried.
class LibraryPort final : public RunPort
{
public:
    LibraryPort(serial::SerialInterface &serial, int port, int stopFd) : m_serial(serial), m_port(port)
    {
        ::MESSAGES(0);
        // A stop signal ends the library's waits too (connecting to a network port,
        // the reads of a capture from one).
        ::STOPPIPE(stopFd);
    }

    // The first open; false with Message() saying why, in the library's words.
    bool Open()
    {
        const ports::DeviceLocation location = ports::ResolveDevice(m_port);
        m_throughEntry = !location.entry.isEmpty();
        m_network = location.network;
        if (OpenWithSettings()) {
            m_leadsTo = LeadsTo();
            return true;
        }
        const QString reason = QString::fromUtf8(LibraryError());
        // Where the library looked, as its own report names it.
        const ports::DeviceLocation looked = ports::ResolveDevice(m_port);
        QString text = QStringLiteral("cannot open %1").arg(PortText(m_port));
        if (looked.problem.isEmpty())
            text += QStringLiteral(" (%1)").arg(looked.device);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        m_message = text;
        return false;
    }
    QString Message() const { return m_message; }

    bool IsOpen() override { return ::PORTOPEN() != 0; }
    std::string LostReason() override { return LibraryError(); }
    bool Reopen() override
    {
        if (m_throughEntry && ports::ResolveDevice(m_port).entry.isEmpty())
            return false;
        if (!OpenWithSettings())
            return false;
        m_before = m_leadsTo;
        m_leadsTo = LeadsTo();
        return true;
    }
    std::string WhereNow() override
    {
        QString where = QStringLiteral(" on ") + m_leadsTo.device;
        // The entry's own link (a /dev/serial/by-id/ name stays when the kernel's name
        // changes), else the device: another one is said, as its captures are not the
        // same board's.
        if (m_leadsTo.link != m_before.link || (m_leadsTo.link.isEmpty() && m_leadsTo.device != m_before.device))
            where += QStringLiteral(", another device than before (%1)").arg(m_before.device);
        return where.toStdString();
    }
    bool StopCutsReads() override { return m_network; }

private:
    // Where COMn leads: the device, and what the entry links to.
    struct Target
    {
        QString device;
        QString link;
    };
    Target LeadsTo() const
    {
        const ports::DeviceLocation location = ports::ResolveDevice(m_port);
        Target target;
        target.device = location.device;
        if (!location.entry.isEmpty())
            target.link = QFileInfo(location.entry).symLinkTarget();
        return target;
    }

    // OPENCOM with the port's settings string.
    bool OpenWithSettings()
    {
        return m_serial.OPENCOM(PortSettings(m_port).c_str()) != 0;
    }

    serial::SerialInterface &m_serial;
    int m_port;
    bool m_throughEntry = false;
    bool m_network = false;
    Target m_leadsTo;
    Target m_before;
    QString m_message;
};

bool IsFifo(const QString &path)
{
    struct stat info {};
    return ::stat(platform::EncodeFileName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// How often a FIFO is tried for a reader.
constexpr int kReaderPollMs = 50;

// How OpenOutput ends without a descriptor.
enum class OutputFailure {
    Refused, // the system's reason, in its words ("Permission denied")
    Stopped, // a stop signal came before a FIFO's reader
};

// Opens FILE for the captures: made, or emptied when it is a regular file. Nothing
// in it blocks: a FIFO opens only once it has a reader, and until then it is tried
// again while the stop pipe is watched, so a stop signal ends the wait at once. The
// descriptor is non-blocking, so a reader that stops reading cannot hold a write
// (see Output).
Result<int, OutputFailure> OpenOutput(const QString &path, int stopFd)
{
    // The name's own bytes, UTF-8 or not.
    const QByteArray name = platform::EncodeFileName(path);
    for (;;) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        // ENXIO: a FIFO that no one has open for reading yet.
        if (errno != ENXIO || !IsFifo(path))
            return KindedFailure{OutputFailure::Refused, ErrorText(errno).toStdString()};
        pollfd watch{stopFd, POLLIN, 0};
        if (::poll(&watch, 1, kReaderPollMs) > 0 && (watch.revents & POLLIN))
            return KindedFailure{OutputFailure::Stopped, std::string()};
    }
}

// True when fd is open for writing: a standard output that was closed at the start
// holds /dev/null open for reading only (see KeepStandardDescriptors).
bool OpenForWriting(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

int RunCaptureCommand(const CommandParser &line, Output &)
{
    CaptureOptions options;
    options.port = line.Port(kPortOption, options.port);
    options.channel = static_cast<int>(line.Number(kChannelOption, options.channel));
    options.count = line.Number(kCountOption, options.count);
    options.intervalMs = static_cast<int>(line.Number(kIntervalOption, options.intervalMs));
    options.spectrum = line.IsSet(kSpectrumOption);
    options.reopen = !line.IsSet(kNoReopenOption);
    const QString formatName = line.Text(kFormatOption, Format(options.format));
    options.format = ParseOutputFormat(formatName.toStdString()).value_or(options.format);
    const QString outputPath = line.Text(kOutputOption);
    const bool toFile = !outputPath.isEmpty() && outputPath != QStringLiteral("-");

    // A standard output that cannot be written fails before the port is touched.
    if (!toFile && !OpenForWriting(STDOUT_FILENO))
        return Failure(QStringLiteral("cannot write standard output: %1").arg(ErrorText(EBADF)));

    // Watched from before anything is opened; a second signal waits its turn too, so
    // every line written stays whole.
    quorvel::platform::StopSignalNotifier stop;
    const int stopFd = stop.IsWatching() ? quorvel::platform::WatchStopSignals(kProgram, quorvel::platform::SecondStop::Queued) : -1;

    // A FIFO is opened first, as it waits for its reader: the port is not held for
    // nobody meanwhile. Any other file is made or emptied only once the port has
    // opened, so a port that fails leaves it as it was.
    int fd = STDOUT_FILENO;
    const auto openOutput = [&]() -> int {
        const Result<int, OutputFailure> opened = OpenOutput(outputPath, stopFd);
        if (opened) {
            fd = *opened;
            return -1;
        }
        switch (opened.FailureKind()) {
        case OutputFailure::Stopped:
            return kExitOk;  // stopped before anything was taken
        case OutputFailure::Refused:
            break;
        }
        return Failure(QStringLiteral("cannot write %1: %2").arg(outputPath, QString::fromStdString(opened.Reason())));
    };
    const bool fifoFirst = toFile && IsFifo(outputPath);
    if (fifoFirst) {
        const int status = openOutput();
        if (status >= 0)
            return status;
    }

    serial::VeldoxSerial serial;
    LibraryPort port(serial, options.port, stopFd);
    if (!port.Open()) {
        if (fifoFirst)
            ::close(fd);
        // A stop signal that cut the open short (a network port slow to answer) ends
        // the run as one before anything was taken.
        if (stop.Requested())
            return kExitOk;
        return Failure(port.Message());
    }
    if (toFile && !fifoFirst) {
        const int status = openOutput();
        if (status >= 0) {
            serial.CLOSECOM();
            return status;
        }
    }

    Output output(fd, toFile ? EscapeControls(outputPath).toStdString() : std::string("standard output"), stopFd);
    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    CaptureSession session(serial, options, output, progress, stop.IsWatching() ? &stop : nullptr, &port);
    int status = session.Run();
    if (toFile && ::close(fd) != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write %1: %2").arg(outputPath, ErrorText(errno)));
    return status;
}

} // namespace

CommandDeclaration CaptureCommand()
{
    const CaptureOptions defaults;
    const int lastSlot = protocol::kRecordLength - 1;
    const QString channels = QStringLiteral("%1 to %2").arg(protocol::kFirstChannel).arg(protocol::kLastChannel);
    // "csv|jsonl" for the usage line, "csv (default) or jsonl" for the help.
    QStringList formats;
    QStringList described;
    for (const OutputFormat format : kOutputFormats) {
        formats << Format(format);
        described << Format(format) + (format == defaults.format ? QStringLiteral(" (default)") : QString());
    }
    const QString formatText = described.mid(0, described.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ")
        + described.last();
    return {
        QStringLiteral("capture"),
        QStringLiteral("take captures and write them on standard output"),
        QStringLiteral("Opens the port at %1, and takes captures exactly as the window\n"
                       "does: the channel byte, a %2 ms pause, %3 samples read back (and in spectrum\n"
                       "mode the window's transform of them). Each capture is written whole, as soon as\n"
                       "it is taken. SIGINT (Ctrl-C), SIGTERM or SIGHUP ends the run after the capture\n"
                       "under way, with status %4; at once while it waits for a FIFO's reader or for an\n"
                       "output that takes nothing.\n"
                       "\n"
                       "When the port's device goes away (unplugged, hung up), the run says so, leaves\n"
                       "out the capture that was cut short, and tries every %5 to open the same COMn\n"
                       "again, then goes on; ended while the port is gone, its status is %6.")
            .arg(LineSettingsText())
            .arg(protocol::kCapturePause)
            .arg(protocol::kRecordLength)
            .arg(kExitOk)
            .arg(SecondsText(defaults.reopenMs))
            .arg(kExitFailure),
        {},
        {
            PortOption(),
            {kChannelOption, QStringLiteral("N"),
             QStringLiteral("%1..%2").arg(protocol::kFirstChannel).arg(protocol::kLastChannel),
             QStringLiteral("the channel, %1 (default %2)").arg(channels).arg(defaults.channel),
             NumberValue(protocol::kFirstChannel, protocol::kLastChannel, QStringLiteral("a channel ") + channels)},
            {kCountOption, QStringLiteral("N"), {},
             QStringLiteral("the number of captures, 0 for no end (default %1)").arg(defaults.count),
             NumberValue(0, kMaxCount, QStringLiteral("a number of captures"))},
            {kIntervalOption, QStringLiteral("MS"), {},
             QStringLiteral("milliseconds between the starts of captures (default %1)").arg(defaults.intervalMs),
             NumberValue(0, kMaxIntervalMs, QStringLiteral("a number of milliseconds (0 to %1)").arg(kMaxIntervalMs))},
            {kSpectrumOption, {}, {},
             QStringLiteral("write the %1 spectrum magnitudes instead of the samples").arg(lastSlot), {}},
            {kFormatOption, QStringLiteral("FORMAT"), formats.join(QLatin1Char('|')), formatText,
             ChoiceValue(formats)},
            {kOutputOption, QStringLiteral("FILE"), {},
             QStringLiteral("write to FILE instead of standard output (- for it)"), TextValue(QStringLiteral("the file name"))},
            {kNoReopenOption, {}, {},
             QStringLiteral("end with status %1 when the port goes away").arg(kExitFailure), {}},
        },
        QStringLiteral("CSV: a header line %1 and one row per slot:\n"
                       "slots 0 to %2 in time mode, 1 to %2 in spectrum mode. JSON Lines: one object\n"
                       "per capture with capture, time, port, channel, mode and values. time is seconds\n"
                       "from the first written capture's start; -1 stands for a sample that never came.")
            .arg(QString::fromStdString(CsvHeader()).trimmed())
            .arg(lastSlot),
        RunCaptureCommand,
    };
}

const CommandRegistration kCapture{CaptureCommand, 40};

} // namespace quorvel::cli
