#include "cli/commands.h"

#include "cli/capturesession.h"
#include "cli/flash.h"
#include "veldox/portfolder.h"
#include "veldox/veldox.h"
#include "cli/portstatus.h"
#include "serial/veldoxserial.h"
#include "platform/stopsignalnotifier.h"
#include "platform/stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

const char kProgram[] = "quorvel-cli";

const char kMainUsage[] = "Usage: quorvel-cli COMMAND [options]   (ports, link, unlink, capture, flash; --help)";
const char kPortsUsage[] = "Usage: quorvel-cli ports [--json]";
const char kLinkUsage[] = "Usage: quorvel-cli link COMn DEVICE";
const char kUnlinkUsage[] = "Usage: quorvel-cli unlink COMn";
const char kCaptureUsage[] =
    "Usage: quorvel-cli capture [--port COMn] [--channel 1..6] [--count N] [--interval MS]\n"
    "                           [--spectrum] [--format csv|jsonl] [--output FILE] [--no-reopen]";

const char kMainHelp[] =
    "Usage: quorvel-cli COMMAND [options]\n"
    "\n"
    "Finds and links the sampling board's serial port, and takes captures from the\n"
    "command line into CSV or JSON Lines, with the same serial library and the same\n"
    "capture cycle as the Quorvel window; writes the board's firmware to it.\n"
    "\n"
    "Commands:\n"
    "  ports                 list COM1 to COM6 with what each leads to and its state,\n"
    "                        then the serial devices on this machine\n"
    "  link COMn DEVICE      make COMn in the port folder a link to DEVICE\n"
    "  unlink COMn           remove COMn from the port folder\n"
    "  capture [options]     take captures and write them on standard output\n"
    "  flash [IMAGE]         write the board's firmware through its bootloader\n"
    "\n"
    "Options:\n"
    "  --help                show this text; after a command, that command's help\n"
    "  --version             show the version\n"
    "Each option may be given once; a repeated one is a usage error.\n"
    "\n"
    "The port folder is $VELDOX_PORTS, else $XDG_CONFIG_HOME/veldox, else\n"
    "$HOME/.config/veldox. Without an entry there, COMn is the system port\n"
    "/dev/ttyS<n-1>.\n"
    "\n"
    "Exit status: 0 success, 1 the port cannot be opened or was lost, the output\n"
    "cannot be written, or the command failed; 2 a usage error.\n";

const char kPortsHelp[] =
    "Usage: quorvel-cli ports [--json]\n"
    "\n"
    "One line per port, COM1 to COM6: the port folder entry and the device it leads\n"
    "to (or the system port), and its state: ok, missing, not a serial device,\n"
    "permission denied (with what to do about it), in use by process N (NAME),\n"
    "stale lock (a lock file left behind that keeps the port locked), or the port\n"
    "folder's own problem. Then the serial devices on this machine, each with the\n"
    "ports that lead to it in brackets. Nothing is opened.\n"
    "\n"
    "Options:\n"
    "  --json                the same as one JSON document\n"
    "  --help                show this text\n";

const char kLinkHelp[] =
    "Usage: quorvel-cli link COMn DEVICE\n"
    "\n"
    "Makes the entry COMn in the port folder (made if needed) a symbolic link to\n"
    "DEVICE, replacing what was there, and prints the port's line as `ports` does.\n"
    "A kernel name such as /dev/ttyUSB0 or /dev/ttyACM0 is linked by its stable\n"
    "/dev/serial/by-id/ name when it has one. A DEVICE that is not a serial device\n"
    "(a file, /dev/tty, a console, /dev/ptmx) is refused.\n"
    "\n"
    "Options:\n"
    "  --help                show this text\n";

const char kUnlinkHelp[] =
    "Usage: quorvel-cli unlink COMn\n"
    "\n"
    "Removes the entry COMn from the port folder and prints the port's line as\n"
    "`ports` does (COMn is then the system port again).\n"
    "\n"
    "Options:\n"
    "  --help                show this text\n";

const char kCaptureHelp[] =
    "Usage: quorvel-cli capture [options]\n"
    "\n"
    "Opens the port at 38400 baud, 8N1, and takes captures exactly as the window\n"
    "does: the channel byte, a 200 ms pause, 501 samples read back (and in spectrum\n"
    "mode the window's transform of them). Each capture is written whole, as soon as\n"
    "it is taken. SIGINT (Ctrl-C), SIGTERM or SIGHUP ends the run after the capture\n"
    "under way, with status 0; at once while it waits for a FIFO's reader or for an\n"
    "output that takes nothing.\n"
    "\n"
    "When the port's device goes away (unplugged, hung up), the run says so, leaves\n"
    "out the capture that was cut short, and tries every 0.5 s to open the same COMn\n"
    "again, then goes on; ended while the port is gone, its status is 1.\n"
    "\n"
    "Options:\n"
    "  --port COMn           the port (default COM2)\n"
    "  --channel N           the channel, 1 to 6 (default 6)\n"
    "  --count N             the number of captures, 0 for no end (default 1)\n"
    "  --interval MS         milliseconds between the starts of captures (default 500)\n"
    "  --spectrum            write the 500 spectrum magnitudes instead of the samples\n"
    "  --format FORMAT       csv (default) or jsonl\n"
    "  --output FILE         write to FILE instead of standard output (- for it)\n"
    "  --no-reopen           end with status 1 when the port goes away\n"
    "  --help                show this text\n"
    "\n"
    "CSV: a header line capture,time,channel,mode,slot,value and one row per slot:\n"
    "slots 0 to 500 in time mode, 1 to 500 in spectrum mode. JSON Lines: one object\n"
    "per capture with capture, time, port, channel, mode and values. time is seconds\n"
    "from the first written capture's start; -1 stands for a sample that never came.\n";

// Standard error: whatever cannot be said there cannot be said at all.
void PrintError(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

void Print(Output &out, const QString &text)
{
    out.write(text.toLocal8Bit().toStdString());
}

void PrintLine(Output &out, const QString &text)
{
    Print(out, text + QLatin1Char('\n'));
}

int UsageError(const QString &message, const char *usage)
{
    PrintError(QString::fromLatin1(kProgram) + QStringLiteral(": ") + message + QLatin1Char('\n'));
    PrintError(QString::fromLatin1(usage) + QLatin1Char('\n'));
    return kExitUsage;
}

int Failure(const QString &message)
{
    PrintError(QString::fromLatin1(kProgram) + QStringLiteral(": ") + message + QLatin1Char('\n'));
    return kExitFailure;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "COM1".."COM6" (any case) -> 1..6.
std::optional<int> ParsePortName(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[Cc][Oo][Mm]([1-6])$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// Plain decimal digits, within limit; no sign, blanks or fraction.
std::optional<long long> ParseCount(const QString &text, long long limit)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const long long value = text.toLongLong();
    if (value > limit)
        return std::nullopt;
    return value;
}

// A parser for one command: its options, --help, and the command's own arguments
// after the command word. Every option may be given once: a second value would
// otherwise silently replace the first (--channel 7 --channel 1 hiding the 7).
struct CommandParser
{
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QList<QCommandLineOption> options{help};
    QString error;

    CommandParser()
    {
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
    }
    void add(const QList<QCommandLineOption> &more)
    {
        parser.addOptions(more);
        options << more;
    }
    // False, with error set, for a command line that is not one of this command's.
    bool parse(const QStringList &commandArguments)
    {
        if (!parser.parse(QStringList{QString::fromLatin1(kProgram)} + commandArguments)) {
            error = parser.errorText();
            return false;
        }
        const QStringList given = parser.optionNames();
        for (const QCommandLineOption &option : options) {
            const QStringList names = option.names();
            const auto times = std::count_if(given.begin(), given.end(), [&](const QString &name) { return names.contains(name); });
            if (times > 1) {
                error = QStringLiteral("option '--%1' is given more than once").arg(names.last());
                return false;
            }
        }
        return true;
    }
    bool helpAsked() const { return parser.isSet(help); }
};

// --- ports, link, unlink -------------------------------------------------------------

QList<PortStatus> AllPorts()
{
    QList<PortStatus> statuses;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        statuses << ExaminePort(port);
    return statuses;
}

int RunPorts(const QStringList &arguments, Output &out)
{
    CommandParser command;
    const QCommandLineOption json(QStringLiteral("json"));
    command.add({json});
    if (!command.parse(arguments))
        return UsageError(command.error, kPortsUsage);
    if (command.helpAsked()) {
        Print(out, QString::fromLatin1(kPortsHelp));
        return kExitOk;
    }
    if (!command.parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(command.parser.positionalArguments().first()),
                          kPortsUsage);

    const QList<PortStatus> statuses = AllPorts();
    const QList<SerialDevice> devices = SerialDevices(statuses);
    if (command.parser.isSet(json)) {
        QJsonObject document;
        document[QStringLiteral("folder")] = veldox::PortFolder();
        const QString problem = veldox::PortFolderProblem();
        document[QStringLiteral("folderProblem")] = problem.isEmpty() ? QJsonValue() : QJsonValue(problem);
        QJsonArray ports;
        for (const PortStatus &status : statuses)
            ports.append(PortJson(status));
        document[QStringLiteral("ports")] = ports;
        QJsonArray list;
        for (const SerialDevice &device : devices)
            list.append(DeviceJson(device));
        document[QStringLiteral("devices")] = list;
        const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
        out.write(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        return kExitOk;
    }

    for (const PortStatus &status : statuses)
        PrintLine(out, PortLine(status));
    PrintLine(out, QString());
    if (devices.isEmpty()) {
        PrintLine(out, QStringLiteral("Serial devices on this machine: none found"));
    } else {
        PrintLine(out, QStringLiteral("Serial devices on this machine:"));
        for (const SerialDevice &device : devices)
            PrintLine(out, QStringLiteral("  ") + DeviceLine(device));
    }
    return kExitOk;
}

// mkdir -p, with the system's reason on failure.
bool MakeFolder(const QString &path, int &error)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0777) == 0)
        return true;
    if (errno == EEXIST)
        return true;
    if (errno != ENOENT) {
        error = errno;
        return false;
    }
    const QString parent = QFileInfo(path).path();
    if (parent == path || !MakeFolder(parent, error))
        return false;
    if (::mkdir(encoded.constData(), 0777) == 0 || errno == EEXIST)
        return true;
    error = errno;
    return false;
}

bool LStat(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

int RunLink(const QStringList &arguments, Output &out)
{
    CommandParser command;
    command.parser.addPositionalArgument(QStringLiteral("COMn"), QString());
    command.parser.addPositionalArgument(QStringLiteral("DEVICE"), QString());
    if (!command.parse(arguments))
        return UsageError(command.error, kLinkUsage);
    if (command.helpAsked()) {
        Print(out, QString::fromLatin1(kLinkHelp));
        return kExitOk;
    }
    const QStringList positional = command.parser.positionalArguments();
    if (positional.size() != 2)
        return UsageError(positional.size() < 2 ? QStringLiteral("link needs a port and a device")
                                                : QStringLiteral("unexpected argument '%1'").arg(positional[2]),
                          kLinkUsage);
    const std::optional<int> port = ParsePortName(positional[0]);
    if (!port)
        return UsageError(QStringLiteral("'%1' is not a port name COM1 to COM6").arg(positional[0]), kLinkUsage);
    const QString given = positional[1];
    if (given.isEmpty())
        return UsageError(QStringLiteral("the device is empty"), kLinkUsage);

    const QString device = QDir::cleanPath(QDir::current().absoluteFilePath(given));
    const QString refusal = NotSerialReason(device);
    if (!refusal.isEmpty())
        return Failure(QStringLiteral("cannot link COM%1 to %2: %3").arg(*port).arg(given, refusal));

    // A kernel name (not itself a link) is replaced by its stable name, which stays
    // the same when the adapter is plugged in elsewhere or in another order.
    QString target = device;
    if (QFileInfo(device).canonicalFilePath() == device) {
        const QString stable = StableName(device);
        if (!stable.isEmpty())
            target = stable;
    }

    const QString folder = veldox::PortFolder();
    struct stat info {};
    if (!LStat(folder, info)) {
        int error = 0;
        if (!MakeFolder(folder, error))
            return Failure(QStringLiteral("cannot make the port folder %1: %2").arg(folder, qt_error_string(error)));
    }
    const QString problem = veldox::PortFolderProblem();
    if (!problem.isEmpty())
        return Failure(QStringLiteral("cannot link COM%1: %2").arg(*port).arg(problem));

    // Made under a temporary name and renamed over the entry, so the entry is never
    // missing or half made.
    const QString entry = veldox::PortEntryPath(*port);
    const QString temporary = QStringLiteral("%1/.COM%2.%3.new").arg(folder).arg(*port).arg(::getpid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporaryName.constData()) != 0)
        return Failure(QStringLiteral("cannot link COM%1 in %2: %3").arg(*port).arg(folder, qt_error_string(errno)));
    if (::rename(temporaryName.constData(), QFile::encodeName(entry).constData()) != 0) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        return Failure(QStringLiteral("cannot link %1: %2").arg(entry, qt_error_string(error)));
    }
    PrintLine(out, PortLine(ExaminePort(*port)));
    return kExitOk;
}

int RunUnlink(const QStringList &arguments, Output &out)
{
    CommandParser command;
    command.parser.addPositionalArgument(QStringLiteral("COMn"), QString());
    if (!command.parse(arguments))
        return UsageError(command.error, kUnlinkUsage);
    if (command.helpAsked()) {
        Print(out, QString::fromLatin1(kUnlinkHelp));
        return kExitOk;
    }
    const QStringList positional = command.parser.positionalArguments();
    if (positional.size() != 1)
        return UsageError(positional.isEmpty() ? QStringLiteral("unlink needs a port")
                                               : QStringLiteral("unexpected argument '%1'").arg(positional[1]),
                          kUnlinkUsage);
    const std::optional<int> port = ParsePortName(positional[0]);
    if (!port)
        return UsageError(QStringLiteral("'%1' is not a port name COM1 to COM6").arg(positional[0]), kUnlinkUsage);

    const QString problem = veldox::PortFolderProblem();
    if (!problem.isEmpty())
        return Failure(QStringLiteral("cannot unlink COM%1: %2").arg(*port).arg(problem));
    const QString entry = veldox::PortEntryPath(*port);
    struct stat info {};
    if (!LStat(entry, info)) {
        if (errno != ENOENT)
            return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
        PrintError(QStringLiteral("%1: COM%2 has no entry in %3; nothing removed\n")
                       .arg(QString::fromLatin1(kProgram))
                       .arg(*port)
                       .arg(veldox::PortFolder()));
    } else if (S_ISDIR(info.st_mode)) {
        return Failure(QStringLiteral("cannot unlink %1: it is a folder, not a port entry").arg(entry));
    } else if (::unlink(QFile::encodeName(entry).constData()) != 0) {
        return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
    }
    PrintLine(out, PortLine(ExaminePort(*port)));
    return kExitOk;
}

// --- capture -------------------------------------------------------------------------

// Runs call with standard error going nowhere: the library writes a line of its own
// there when an open fails, and the program says why in its own words instead (and
// says nothing at all about the opens it tries while a lost port is away).
void WithoutStandardError(const std::function<void()> &call)
{
    std::fflush(stderr);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        if (saved >= 0)
            ::close(saved);
        if (null >= 0)
            ::close(null);
        call();
        return;
    }
    ::close(null);
    call();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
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

// The library's port for a capture run: opened without the library's own report,
// watched with PORTOPEN, and after a loss opened again only where COMn led at the
// start: while a port folder entry is away (the simulated board removes its link
// until it is back), the system port that COMn would fall back to is not tried.
class LibraryPort final : public RunPort
{
public:
    LibraryPort(quorvel::SerialInterface &serial, int port) : m_serial(serial), m_port(port) {}

    // The first open; false with message() saying why, in the library's words.
    bool open()
    {
        const veldox::DeviceLocation location = veldox::ResolveDevice(m_port);
        m_throughEntry = !location.entry.isEmpty();
        if (Open())
            return true;
        const QString reason = QString::fromUtf8(LibraryError());
        // Where the library looked, as its own report names it, escaped as in
        // `ports` so that the message stays one line.
        const veldox::DeviceLocation looked = veldox::ResolveDevice(m_port);
        QString text = QStringLiteral("cannot open COM%1").arg(m_port);
        if (looked.problem.isEmpty())
            text += QStringLiteral(" (%1)").arg(EscapeControls(looked.device));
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
        if (m_throughEntry && veldox::ResolveDevice(m_port).entry.isEmpty())
            return false;
        return Open();
    }

private:
    bool Open()
    {
        const std::string settings = PortSettings(m_port);
        bool opened = false;
        WithoutStandardError([&] { opened = m_serial.OPENCOM(settings.c_str()) != 0; });
        return opened;
    }

    quorvel::SerialInterface &m_serial;
    int m_port;
    bool m_throughEntry = false;
    QString m_message;
};

bool IsFifo(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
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
    const QByteArray name = QFile::encodeName(path);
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

int RunCapture(const QStringList &arguments, Output &out)
{
    CommandParser command;
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("COMn"));
    const QCommandLineOption channelOption(QStringLiteral("channel"), QString(), QStringLiteral("N"));
    const QCommandLineOption countOption(QStringLiteral("count"), QString(), QStringLiteral("N"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QString(), QStringLiteral("MS"));
    const QCommandLineOption spectrumOption(QStringLiteral("spectrum"));
    const QCommandLineOption formatOption(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption noReopenOption(QStringLiteral("no-reopen"));
    command.add({portOption, channelOption, countOption, intervalOption, spectrumOption, formatOption, outputOption,
                 noReopenOption});
    if (!command.parse(arguments))
        return UsageError(command.error, kCaptureUsage);
    if (command.helpAsked()) {
        Print(out, QString::fromLatin1(kCaptureHelp));
        return kExitOk;
    }
    QCommandLineParser &parser = command.parser;
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()),
                          kCaptureUsage);

    CaptureOptions options;
    if (parser.isSet(portOption)) {
        const std::optional<int> port = ParsePortName(parser.value(portOption));
        if (!port)
            return UsageError(QStringLiteral("--port: '%1' is not a port name COM1 to COM6").arg(parser.value(portOption)),
                              kCaptureUsage);
        options.port = *port;
    }
    if (parser.isSet(channelOption)) {
        const std::optional<long long> channel = ParseCount(parser.value(channelOption), 6);
        if (!channel || *channel < 1)
            return UsageError(QStringLiteral("--channel: '%1' is not a channel 1 to 6").arg(parser.value(channelOption)),
                              kCaptureUsage);
        options.channel = static_cast<int>(*channel);
    }
    if (parser.isSet(countOption)) {
        const std::optional<long long> count = ParseCount(parser.value(countOption), 1'000'000'000'000LL);
        if (!count)
            return UsageError(QStringLiteral("--count: '%1' is not a number of captures").arg(parser.value(countOption)),
                              kCaptureUsage);
        options.count = *count;
    }
    if (parser.isSet(intervalOption)) {
        // Up to a day between captures.
        const std::optional<long long> interval = ParseCount(parser.value(intervalOption), 86'400'000LL);
        if (!interval)
            return UsageError(QStringLiteral("--interval: '%1' is not a number of milliseconds (0 to 86400000)")
                                  .arg(parser.value(intervalOption)),
                              kCaptureUsage);
        options.intervalMs = static_cast<int>(*interval);
    }
    options.spectrum = parser.isSet(spectrumOption);
    options.reopen = !parser.isSet(noReopenOption);
    if (parser.isSet(formatOption)) {
        const std::optional<OutputFormat> format = ParseOutputFormat(parser.value(formatOption).toStdString());
        if (!format)
            return UsageError(QStringLiteral("--format: '%1' is neither csv nor jsonl").arg(parser.value(formatOption)),
                              kCaptureUsage);
        options.format = *format;
    }
    const QString outputPath = parser.isSet(outputOption) ? parser.value(outputOption) : QString();
    if (parser.isSet(outputOption) && outputPath.isEmpty())
        return UsageError(QStringLiteral("--output: the file name is empty"), kCaptureUsage);
    const bool toFile = !outputPath.isEmpty() && outputPath != QStringLiteral("-");

    // A standard output that cannot be written fails before the port is touched.
    if (!toFile && !OpenForWriting(STDOUT_FILENO))
        return Failure(QStringLiteral("cannot write standard output: %1").arg(ErrorText(EBADF)));

    // Watched from before anything is opened; a second signal waits its turn too, so
    // every line written stays whole.
    platform::StopSignalNotifier stop;
    const int stopFd = stop.isWatching() ? platform::WatchStopSignals(kProgram, platform::SecondStop::Queued) : -1;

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

    quorvel::VeldoxSerial serial;
    LibraryPort port(serial, options.port);
    if (!port.open()) {
        if (fifoFirst)
            ::close(fd);
        return Failure(port.message());
    }
    if (toFile && !fifoFirst) {
        const int status = openOutput();
        if (status >= 0) {
            serial.CLOSECOM();
            return status;
        }
    }

    Output output(fd, toFile ? outputPath.toStdString() : std::string("standard output"), stopFd);
    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    CaptureSession session(serial, options, output, progress, stop.isWatching() ? &stop : nullptr, &port);
    int status = session.run();
    if (toFile && ::close(fd) != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write %1: %2").arg(outputPath, ErrorText(errno)));
    return status;
}

// The commands, by the word that names them.
struct Command
{
    const char *name;
    int (*run)(const QStringList &arguments, Output &out);
};

const Command kCommands[] = {
    {"ports", RunPorts},
    {"link", RunLink},
    {"unlink", RunUnlink},
    {"capture", RunCapture},
    {"flash", RunFlash},
};

int RunWord(const QString &word, const QStringList &commandArguments, Output &out)
{
    if (word == QStringLiteral("--help") || word == QStringLiteral("-h")) {
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), kMainUsage);
        Print(out, QString::fromLatin1(kMainHelp));
        return kExitOk;
    }
    if (word == QStringLiteral("--version") || word == QStringLiteral("-v")) {
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), kMainUsage);
        PrintLine(out, QStringLiteral("%1 %2").arg(QString::fromLatin1(kProgram), QCoreApplication::applicationVersion()));
        return kExitOk;
    }
    for (const Command &command : kCommands)
        if (word == QLatin1String(command.name))
            return command.run(commandArguments, out);
    if (word.startsWith(QLatin1Char('-')))
        return UsageError(QStringLiteral("unknown option '%1' (a command comes first)").arg(word), kMainUsage);
    return UsageError(QStringLiteral("unknown command '%1'").arg(word), kMainUsage);
}

} // namespace

void KeepStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Open the other way round on purpose: writing to a standard output or error
        // that was closed still fails (EBADF), as it would have on the closed one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

int RunCommandLine(const QStringList &arguments)
{
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return UsageError(QStringLiteral("no command given"), kMainUsage);
    // Every command's text on standard output goes through here, so that a failed
    // write (a full disk, a closed descriptor) fails the command, whatever it is.
    Output out(STDOUT_FILENO);
    int status = RunWord(rest.first(), rest.mid(1), out);
    if (out.error() != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write standard output: %1").arg(ErrorText(out.error())));
    return status;
}

} // namespace cli
