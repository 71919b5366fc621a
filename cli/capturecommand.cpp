#include "cli/capturecommand.h"

#include "acquisition/capture.h"
#include "cli/capturesession.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/portstatus.h"
#include "platform/filenames.h"
#include "platform/stopsignalnotifier.h"
#include "platform/stopsignals.h"
#include "ports/portfolder.h"
#include "serial/veldoxserial.h"
#include "veldox/veldox.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// "csv nor jsonl", for the message about any other --format.
QString FormatNames()
{
    QStringList names;
    for (const OutputFormat format : kOutputFormats)
        names << QString::fromStdString(std::string(OutputFormatName(format)));
    return names.join(QStringLiteral(" nor "));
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
    LibraryPort(quorvel::serial::SerialInterface &serial, int port, int stopFd) : m_serial(serial), m_port(port)
    {
        ::MESSAGES(0);
        // A stop signal ends the library's waits too (connecting to a network port,
        // the reads of a capture from one).
        ::STOPPIPE(stopFd);
    }

    // The first open; false with message() saying why, in the library's words.
    bool open()
    {
        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(m_port);
        m_throughEntry = !location.entry.isEmpty();
        m_network = location.network;
        if (OpenWithSettings()) {
            m_leadsTo = LeadsTo();
            return true;
        }
        const QString reason = QString::fromUtf8(LibraryError());
        // Where the library looked, as its own report names it.
        const quorvel::ports::DeviceLocation looked = quorvel::ports::ResolveDevice(m_port);
        QString text = QStringLiteral("cannot open COM%1").arg(m_port);
        if (looked.problem.isEmpty())
            text += QStringLiteral(" (%1)").arg(looked.device);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        m_message = text;
        return false;
    }
    QString message() const { return m_message; }

    bool isOpen() override { return ::PORTOPEN() != 0; }
    std::string lostReason() override { return LibraryError(); }
    bool reopen() override
    {
        if (m_throughEntry && quorvel::ports::ResolveDevice(m_port).entry.isEmpty())
            return false;
        if (!OpenWithSettings())
            return false;
        m_before = m_leadsTo;
        m_leadsTo = LeadsTo();
        return true;
    }
    std::string whereNow() override
    {
        QString where = QStringLiteral(" on ") + m_leadsTo.device;
        // The entry's own link (a /dev/serial/by-id/ name stays when the kernel's name
        // changes), else the device: another one is said, as its captures are not the
        // same board's.
        if (m_leadsTo.link != m_before.link || (m_leadsTo.link.isEmpty() && m_leadsTo.device != m_before.device))
            where += QStringLiteral(", another device than before (%1)").arg(m_before.device);
        return where.toStdString();
    }
    bool stopCutsReads() override { return m_network; }

private:
    // Where COMn leads: the device, and what the entry links to.
    struct Target
    {
        QString device;
        QString link;
    };
    Target LeadsTo() const
    {
        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(m_port);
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

    quorvel::serial::SerialInterface &m_serial;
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
    return ::stat(quorvel::platform::EncodeFileName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// How often a FIFO is tried for a reader.
constexpr int kReaderPollMs = 50;

// Opens FILE for the captures: made, or emptied when it is a regular file. Nothing
// in it blocks: a FIFO opens only once it has a reader, and until then it is tried
// again while the stop pipe is watched, so a stop signal ends the wait at once. The
// descriptor is non-blocking, so a reader that stops reading cannot hold a write
// (see Output). -1 with error set, or with stopped set when a stop signal came first.
int OpenOutput(const QString &path, int stopFd, int &error, bool &stopped)
{
    // The name's own bytes, UTF-8 or not.
    const QByteArray name = quorvel::platform::EncodeFileName(path);
    for (;;) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        // ENXIO: a FIFO that no one has open for reading yet.
        if (errno != ENXIO || !IsFifo(path)) {
            error = errno;
            return -1;
        }
        pollfd watch{stopFd, POLLIN, 0};
        if (::poll(&watch, 1, kReaderPollMs) > 0 && (watch.revents & POLLIN)) {
            stopped = true;
            return -1;
        }
    }
}

// True when fd is open for writing: a standard output that was closed at the start
// holds /dev/null open for reading only (see KeepStandardDescriptors).
bool OpenForWriting(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

} // namespace

int RunCapture(const QStringList &arguments, Output &out)
{
    CommandParser parser(CaptureCommand());
    const CommandDeclaration &command = parser.command();
    if (!parser.parse(arguments))
        return UsageError(parser.error(), command);
    if (parser.helpAsked()) {
        Print(out, HelpText(command));
        return kExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()), command);
    const QString portOption = QStringLiteral("port");
    const QString channelOption = QStringLiteral("channel");
    const QString countOption = QStringLiteral("count");
    const QString intervalOption = QStringLiteral("interval");
    const QString formatOption = QStringLiteral("format");
    const QString outputOption = QStringLiteral("output");

    CaptureOptions options;
    if (parser.isSet(portOption)) {
        const std::optional<int> port = ParsePortArgument(parser.value(portOption));
        if (!port)
            return UsageError(
                QStringLiteral("--port: '%1' is not a port name %2").arg(parser.value(portOption), PortRangeText()), command);
        options.port = *port;
    }
    if (parser.isSet(channelOption)) {
        const std::optional<long long> channel
            = ParseNumberArgument(parser.value(channelOption), quorvel::protocol::kFirstChannel, quorvel::protocol::kLastChannel);
        if (!channel)
            return UsageError(QStringLiteral("--channel: '%1' is not a channel %2 to %3")
                                  .arg(parser.value(channelOption), QString::number(quorvel::protocol::kFirstChannel),
                                       QString::number(quorvel::protocol::kLastChannel)),
                              command);
        options.channel = static_cast<int>(*channel);
    }
    if (parser.isSet(countOption)) {
        const std::optional<long long> count = ParseNumberArgument(parser.value(countOption), 0, kMaxCount);
        if (!count)
            return UsageError(QStringLiteral("--count: '%1' is not a number of captures").arg(parser.value(countOption)),
                              command);
        options.count = *count;
    }
    if (parser.isSet(intervalOption)) {
        const std::optional<long long> interval = ParseNumberArgument(parser.value(intervalOption), 0, kMaxIntervalMs);
        if (!interval)
            return UsageError(QStringLiteral("--interval: '%1' is not a number of milliseconds (0 to %2)")
                                  .arg(parser.value(intervalOption), QString::number(kMaxIntervalMs)),
                              command);
        options.intervalMs = static_cast<int>(*interval);
    }
    options.spectrum = parser.isSet(QStringLiteral("spectrum"));
    options.reopen = !parser.isSet(QStringLiteral("no-reopen"));
    if (parser.isSet(formatOption)) {
        const std::optional<OutputFormat> format = ParseOutputFormat(parser.value(formatOption).toStdString());
        if (!format)
            return UsageError(QStringLiteral("--format: '%1' is neither %2").arg(parser.value(formatOption), FormatNames()),
                              command);
        options.format = *format;
    }
    const QString outputPath = parser.isSet(outputOption) ? parser.value(outputOption) : QString();
    if (parser.isSet(outputOption) && outputPath.isEmpty())
        return UsageError(QStringLiteral("--output: the file name is empty"), command);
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
        int error = 0;
        bool stopped = false;
        fd = OpenOutput(outputPath, stopFd, error, stopped);
        if (stopped)
            return kExitOk;  // stopped before anything was taken
        if (fd < 0)
            return Failure(QStringLiteral("cannot write %1: %2").arg(outputPath, ErrorText(error)));
        return -1;
    };
    const bool fifoFirst = toFile && IsFifo(outputPath);
    if (fifoFirst) {
        const int status = openOutput();
        if (status >= 0)
            return status;
    }

    quorvel::serial::VeldoxSerial serial;
    LibraryPort port(serial, options.port, stopFd);
    if (!port.open()) {
        if (fifoFirst)
            ::close(fd);
        // A stop signal that cut the open short (a network port slow to answer) ends
        // the run as one before anything was taken.
        if (stop.Requested())
            return kExitOk;
        return Failure(port.message());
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
    int status = session.run();
    if (toFile && ::close(fd) != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write %1: %2").arg(outputPath, ErrorText(errno)));
    return status;
}

} // namespace cli
