/*
 * Carries out the quorvel-cli commands. RunCommandLine picks a function by the first word and
 * hands it the remaining words; the functions here parse them with a CommandParser, refuse bad
 * usage before acting, and return the process exit status. Messages about errors go to standard
 * error through UsageError and Failure, which also supply the status to return, while results go
 * to standard output. link and unlink change an entry in the port folder and then examine the port
 * again to print its new state. capture opens the port with the library's error output caught,
 * then leaves the cycle to a CaptureSession.
 */
#include "cli/commands.h"

#include "cli/capturesession.h"
#include "cli/flash.h"
#include "veldox/portfolder.h"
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

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Serves as the prefix of messages, as the program word the Qt parser expects, and as the name
// given to the signal watcher.
const char kProgram[] = "quorvel-cli";

// The short usage texts follow an error message on standard error with status 2; the longer help
// texts go to standard output with status 0. Both kinds are read as Latin-1, so other characters
// in them would come out wrong.
const char kMainUsage[] = "Usage: quorvel-cli COMMAND [options]   (ports, link, unlink, capture, flash; --help)";
const char kPortsUsage[] = "Usage: quorvel-cli ports [--json]";
const char kLinkUsage[] = "Usage: quorvel-cli link COMn DEVICE";
const char kUnlinkUsage[] = "Usage: quorvel-cli unlink COMn";
const char kCaptureUsage[] =
    "Usage: quorvel-cli capture [--port COMn] [--channel 1..6] [--count N] [--interval MS]\n"
    "                           [--spectrum] [--format csv|jsonl] [--output FILE]";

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
    "\n"
    "The port folder is $VELDOX_PORTS, else $XDG_CONFIG_HOME/veldox, else\n"
    "$HOME/.config/veldox. Without an entry there, COMn is the system port\n"
    "/dev/ttyS<n-1>.\n"
    "\n"
    "Exit status: 0 success, 1 the port cannot be opened or the command failed,\n"
    "2 a usage error.\n";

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

// The defaults named here are plain text. RunCapture overwrites a CaptureOptions field only when
// its option is given, so the real defaults are that type's initial values.
const char kCaptureHelp[] =
    "Usage: quorvel-cli capture [options]\n"
    "\n"
    "Opens the port at 38400 baud, 8N1, and takes captures exactly as the window\n"
    "does: the channel byte, a 200 ms pause, 501 samples read back (and in spectrum\n"
    "mode the window's transform of them). Each capture is written whole, as soon as\n"
    "it is taken. SIGINT (Ctrl-C), SIGTERM or SIGHUP ends the run after the capture\n"
    "under way, with status 0.\n"
    "\n"
    "Options:\n"
    "  --port COMn           the port (default COM2)\n"
    "  --channel N           the channel, 1 to 6 (default 6)\n"
    "  --count N             the number of captures, 0 for no end (default 1)\n"
    "  --interval MS         milliseconds between the starts of captures (default 500)\n"
    "  --spectrum            write the 500 spectrum magnitudes instead of the samples\n"
    "  --format FORMAT       csv (default) or jsonl\n"
    "  --output FILE         write to FILE instead of standard output (- for it)\n"
    "  --help                show this text\n"
    "\n"
    "CSV: a header line capture,time,channel,mode,slot,value and one row per slot:\n"
    "slots 0 to 500 in time mode, 1 to 500 in spectrum mode. JSON Lines: one object\n"
    "per capture with capture, time, port, channel, mode and values. time is seconds\n"
    "from the first capture's start; -1 stands for a sample that never came.\n";

// Converts to the locale's encoding, so file names in messages match what the terminal expects.
// The length is passed explicitly and no newline is added.
void Print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

void PrintLine(FILE *stream, const QString &text)
{
    Print(stream, text + QLatin1Char('\n'));
}

// Returns the usage status so that a caller can report and leave in one return statement.
int UsageError(const QString &message, const char *usage)
{
    PrintLine(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") + message);
    PrintLine(stderr, QString::fromLatin1(usage));
    return kExitUsage;
}

// Returns the failure status for the same one-line use; RunCapture also calls it for the message
// alone when it already holds a status.
int Failure(const QString &message)
{
    PrintLine(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") + message);
    return kExitFailure;
}

// "COM1".."COM6" (any case) -> 1..6.
std::optional<int> ParsePortName(const QString &text)
{
    // The pattern itself sets the range: "com3" gives 3, while "COM0" and "COM12" do not match.
    // The captured text is one digit, so toInt() cannot fail and is not checked.
    static const QRegularExpression pattern(QStringLiteral("^[Cc][Oo][Mm]([1-6])$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// Plain decimal digits, within limit; no sign, blanks or fraction.
std::optional<long long> ParseCount(const QString &text, long long limit)
{
    // Eighteen digits stay below the 64-bit maximum of about 9.2e18, so the conversion cannot
    // overflow and the limit test sees the true value. Leading zeros are allowed: "007" gives 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const long long value = text.toLongLong();
    if (value > limit)
        return std::nullopt;
    return value;
}

// A parser for one command: its options, --help, and the command's own arguments
// after the command word.
struct CommandParser
{
    QCommandLineParser parser;
    // Declared as an ordinary option rather than through Qt's built-in help, so the commands can
    // print their own text when it is set.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};

    CommandParser()
    {
        // Makes "-json" mean the same as "--json"; by default Qt would read it as the four short
        // options j, s, o and n.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
    }
    bool parse(const QStringList &commandArguments)
    {
        // Qt skips the first word as the program name, so one is put in front; without it the
        // command's first argument would be lost. parse() returns false on an error, where
        // process() would end the program itself.
        return parser.parse(QStringList{QString::fromLatin1(kProgram)} + commandArguments);
    }
};

// --- ports, link, unlink -------------------------------------------------------------

QList<PortStatus> AllPorts()
{
    // The list is in port order, which is the order both the text and the JSON output keep.
    QList<PortStatus> statuses;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        statuses << ExaminePort(port);
    return statuses;
}

// --help wins over stray arguments because it is tested before them, but an unknown option is
// reported first since parsing has already failed by then.
int RunPorts(const QStringList &arguments)
{
    CommandParser command;
    const QCommandLineOption json(QStringLiteral("json"));
    command.parser.addOption(json);
    if (!command.parse(arguments))
        return UsageError(command.parser.errorText(), kPortsUsage);
    if (command.parser.isSet(command.help)) {
        Print(stdout, QString::fromLatin1(kPortsHelp));
        return kExitOk;
    }
    if (!command.parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(command.parser.positionalArguments().first()),
                          kPortsUsage);

    const QList<PortStatus> statuses = AllPorts();
    // Takes the port statuses as input, so the ports have to be examined before the devices are
    // listed.
    const QList<SerialDevice> devices = SerialDevices(statuses);
    if (command.parser.isSet(json)) {
        QJsonObject document;
        document[QStringLiteral("folder")] = veldox::PortFolder();
        const QString problem = veldox::PortFolderProblem();
        // An empty problem becomes JSON null, so the key is present in both cases and a reader can
        // test its value.
        document[QStringLiteral("folderProblem")] = problem.isEmpty() ? QJsonValue() : QJsonValue(problem);
        QJsonArray ports;
        for (const PortStatus &status : statuses)
            ports.append(PortJson(status));
        document[QStringLiteral("ports")] = ports;
        QJsonArray list;
        for (const SerialDevice &device : devices)
            list.append(DeviceJson(device));
        document[QStringLiteral("devices")] = list;
        // toJson() yields UTF-8, and the bytes are written directly because Print would convert
        // them to the locale's encoding.
        const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return kExitOk;
    }

    for (const PortStatus &status : statuses)
        PrintLine(stdout, PortLine(status));
    PrintLine(stdout, QString());
    if (devices.isEmpty()) {
        PrintLine(stdout, QStringLiteral("Serial devices on this machine: none found"));
    } else {
        PrintLine(stdout, QStringLiteral("Serial devices on this machine:"));
        for (const SerialDevice &device : devices)
            PrintLine(stdout, QStringLiteral("  ") + DeviceLine(device));
    }
    return kExitOk;
}

// mkdir -p, with the system's reason on failure.
bool MakeFolder(const QString &path, int &error)
{
    // The folder itself is tried first and its parent only on ENOENT. For a/b/c with only a
    // present, c fails, b fails inside the recursive call, that call makes a/b on top of a, and c
    // then succeeds on the second try.
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0777) == 0)
        return true;
    // Whatever already bears the name counts as success, even if it is not a folder, so RunLink
    // still asks for the folder's problem afterwards.
    if (errno == EEXIST)
        return true;
    if (errno != ENOENT) {
        error = errno;
        return false;
    }
    const QString parent = QFileInfo(path).path();
    // The path of "/" is "/" again, so the comparison ends the recursion at the root.
    if (parent == path || !MakeFolder(parent, error))
        return false;
    // EEXIST is accepted again because another process may have made the folder between the two
    // attempts.
    if (::mkdir(encoded.constData(), 0777) == 0 || errno == EEXIST)
        return true;
    error = errno;
    return false;
}

// Looks at the name itself without following a link, so a link whose device is unplugged still
// counts as present. On false, errno holds the reason, and RunUnlink depends on it.
bool LStat(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The arguments and the device are checked before the port folder is made or changed, so a refused
// device leaves no trace there.
int RunLink(const QStringList &arguments)
{
    CommandParser command;
    command.parser.addPositionalArgument(QStringLiteral("COMn"), QString());
    command.parser.addPositionalArgument(QStringLiteral("DEVICE"), QString());
    if (!command.parse(arguments))
        return UsageError(command.parser.errorText(), kLinkUsage);
    if (command.parser.isSet(command.help)) {
        Print(stdout, QString::fromLatin1(kLinkHelp));
        return kExitOk;
    }
    const QStringList positional = command.parser.positionalArguments();
    // positional[2] is read only in the branch for three or more words, where it exists.
    if (positional.size() != 2)
        return UsageError(positional.size() < 2 ? QStringLiteral("link needs a port and a device")
                                                : QStringLiteral("unexpected argument '%1'").arg(positional[2]),
                          kLinkUsage);
    const std::optional<int> port = ParsePortName(positional[0]);
    if (!port)
        return UsageError(QStringLiteral("'%1' is not a port name COM1 to COM6").arg(positional[0]), kLinkUsage);
    // Kept as typed for the refusal message; the link itself uses the absolute form.
    const QString given = positional[1];
    if (given.isEmpty())
        return UsageError(QStringLiteral("the device is empty"), kLinkUsage);

    // A relative link target is resolved from the folder holding the link, not from where the
    // command ran, so the path is made absolute. From /dev, "ttyUSB0" becomes /dev/ttyUSB0.
    const QString device = QDir::cleanPath(QDir::current().absoluteFilePath(given));
    // An empty reason means the device is accepted; otherwise the text becomes the end of the
    // error message.
    const QString refusal = NotSerialReason(device);
    if (!refusal.isEmpty())
        return Failure(QStringLiteral("cannot link COM%1 to %2: %3").arg(*port).arg(given, refusal));

    // A kernel name (not itself a link) is replaced by its stable name, which stays
    // the same when the adapter is plugged in elsewhere or in another order.
    QString target = device;
    // The two paths are equal only when no part of device is a link. A /dev/serial/by-id/ name
    // resolves to something else and is therefore kept as given, and a kernel name without a
    // stable name stays as it is.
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
    // Asked after the folder has had its chance to be made, so the answer concerns the folder
    // about to be written to.
    const QString problem = veldox::PortFolderProblem();
    if (!problem.isEmpty())
        return Failure(QStringLiteral("cannot link COM%1: %2").arg(*port).arg(problem));

    // Made under a temporary name and renamed over the entry, so the entry is never
    // missing or half made.
    const QString entry = veldox::PortEntryPath(*port);
    // The port and process number keep two simultaneous runs apart: COM2 in process 4321 uses
    // .COM2.4321.new. Staying in the port folder matters too, because rename() cannot move a name
    // between file systems.
    const QString temporary = QStringLiteral("%1/.COM%2.%3.new").arg(folder).arg(*port).arg(::getpid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    // symlink() refuses a name that exists, which is why any leftover of the same name is removed
    // just before.
    if (::symlink(QFile::encodeName(target).constData(), temporaryName.constData()) != 0)
        return Failure(QStringLiteral("cannot link COM%1 in %2: %3").arg(*port).arg(folder, qt_error_string(errno)));
    // rename() replaces an old link itself, not the device it points to. It fails if the entry is
    // a folder, and the temporary link is then removed so that none is left behind.
    if (::rename(temporaryName.constData(), QFile::encodeName(entry).constData()) != 0) {
        // Saved at once because the unlink() that follows may overwrite errno.
        const int error = errno;
        ::unlink(temporaryName.constData());
        return Failure(QStringLiteral("cannot link %1: %2").arg(entry, qt_error_string(error)));
    }
    // The port is examined afresh, so the line shows what the new entry leads to. The status is 0
    // whatever state is printed, since the link was made.
    PrintLine(stdout, PortLine(ExaminePort(*port)));
    return kExitOk;
}

// A missing entry is not a failure: a note goes to standard error, the port's line still goes to
// standard output, and the status is 0. Running the command twice therefore succeeds both times.
int RunUnlink(const QStringList &arguments)
{
    CommandParser command;
    command.parser.addPositionalArgument(QStringLiteral("COMn"), QString());
    if (!command.parse(arguments))
        return UsageError(command.parser.errorText(), kUnlinkUsage);
    if (command.parser.isSet(command.help)) {
        Print(stdout, QString::fromLatin1(kUnlinkHelp));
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
    // Checking the entry without following it lets a link to a vanished device be removed. Only
    // ENOENT means there is nothing to do; any other reason, such as a folder that may not be
    // searched, is reported as a failure.
    if (!LStat(entry, info)) {
        if (errno != ENOENT)
            return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
        PrintLine(stderr, QStringLiteral("%1: COM%2 has no entry in %3; nothing removed")
                              .arg(QString::fromLatin1(kProgram))
                              .arg(*port)
                              .arg(veldox::PortFolder()));
    } else if (S_ISDIR(info.st_mode)) {
        // Folders are turned away with their own message, as unlink() does not remove them. An
        // ordinary file under the port's name is removed just as a link is.
        return Failure(QStringLiteral("cannot unlink %1: it is a folder, not a port entry").arg(entry));
    } else if (::unlink(QFile::encodeName(entry).constData()) != 0) {
        return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
    }
    PrintLine(stdout, PortLine(ExaminePort(*port)));
    return kExitOk;
}

// --- capture -------------------------------------------------------------------------

// Runs call with what it writes on standard error caught and returned instead: the
// library reports a failed open there, and the program gives that report as its own.
std::string CatchStandardError(const std::function<void()> &call)
{
    // Text already buffered has to reach the real standard error now; otherwise it would be
    // flushed into the pipe and returned as part of the report.
    std::fflush(stderr);
    int pipeFds[2];
    // Non-blocking, so an unexpectedly long report is cut short instead of stopping us.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without a pipe the call still runs, its output goes straight to standard error, and an
        // empty string is returned. On each path call runs exactly once, so callers can rely on
        // its effects.
        call();
        return {};
    }
    // Keeps a second descriptor for the real standard error, the only way back once descriptor 2
    // has been pointed at the pipe.
    const int saved = ::dup(STDERR_FILENO);
    if (saved < 0 || ::dup2(pipeFds[1], STDERR_FILENO) < 0) {
        if (saved >= 0)
            ::close(saved);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        call();
        return {};
    }
    ::close(pipeFds[1]);
    call();
    // Flushed while descriptor 2 is still the pipe, so buffered text is caught too. Restoring
    // descriptor 2 then drops this process's last write end, which lets the loop below meet end of
    // file after the caught text.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::string caught;
    char buffer[4096];
    // Nothing is read until call has returned, so the pipe's capacity bounds what can be caught.
    // An interrupted read is repeated; end of file or another error ends the loop.
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0)
            caught.append(buffer, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(pipeFds[0]);
    return caught;
}

// The library's report ("veldox: cannot open COM2 (/dev/ttyUSB0): Permission
// denied") as the program's one line, with the same words; other lines as they came.
void ReportOpenFailure(int port, const std::string &caught)
{
    const std::string libraryPrefix = "veldox: ";
    // Becomes true at the first line bearing the library's prefix. Only that line is given the
    // program's name, so "veldox: cannot open COM2" turns into "quorvel-cli: cannot open COM2",
    // and later ones pass unchanged.
    bool reported = false;
    std::size_t start = 0;
    while (start < caught.size()) {
        std::size_t end = caught.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lies one past the
        // size and the loop ends. The newline is added back when the line is written, and blank
        // lines are dropped.
        if (end == std::string::npos)
            end = caught.size();
        std::string line = caught.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (!reported && line.compare(0, libraryPrefix.size(), libraryPrefix) == 0) {
            line = std::string(kProgram) + ": " + line.substr(libraryPrefix.size());
            reported = true;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    // Covers a report that was empty or had no prefixed line, so a failed open still yields a
    // message naming the program and the port.
    if (!reported)
        std::fprintf(stderr, "%s: cannot open COM%d\n", kProgram, port);
}

// The order of steps protects the user's data: the options are checked first, then signals are
// watched, the port is opened, and only then is the output file created. A usage error therefore
// touches neither port nor file.
int RunCapture(const QStringList &arguments)
{
    CommandParser command;
    // The third argument names the value and so makes the option take one; --spectrum is declared
    // without it and is a plain flag.
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("COMn"));
    const QCommandLineOption channelOption(QStringLiteral("channel"), QString(), QStringLiteral("N"));
    const QCommandLineOption countOption(QStringLiteral("count"), QString(), QStringLiteral("N"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QString(), QStringLiteral("MS"));
    const QCommandLineOption spectrumOption(QStringLiteral("spectrum"));
    const QCommandLineOption formatOption(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    command.parser.addOptions({portOption, channelOption, countOption, intervalOption, spectrumOption, formatOption,
                               outputOption});
    if (!command.parse(arguments))
        return UsageError(command.parser.errorText(), kCaptureUsage);
    if (command.parser.isSet(command.help)) {
        Print(stdout, QString::fromLatin1(kCaptureHelp));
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
        // ParseCount sets only an upper limit, so 0 passes it and has to be refused here.
        if (!channel || *channel < 1)
            return UsageError(QStringLiteral("--channel: '%1' is not a channel 1 to 6").arg(parser.value(channelOption)),
                              kCaptureUsage);
        options.channel = static_cast<int>(*channel);
    }
    if (parser.isSet(countOption)) {
        // 0 is let through on purpose, as it stands for a run without end. The ceiling of a
        // million million needs the 64-bit type.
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
        // The limit of 86,400,000 is far below the int maximum of 2,147,483,647, so the cast keeps
        // the value.
        options.intervalMs = static_cast<int>(*interval);
    }
    options.spectrum = parser.isSet(spectrumOption);
    if (parser.isSet(formatOption)) {
        const std::optional<OutputFormat> format = ParseOutputFormat(parser.value(formatOption).toStdString());
        if (!format)
            return UsageError(QStringLiteral("--format: '%1' is neither csv nor jsonl").arg(parser.value(formatOption)),
                              kCaptureUsage);
        options.format = *format;
    }
    const QString outputPath = parser.isSet(outputOption) ? parser.value(outputOption) : QString();
    // Testing isSet separates an empty name, which is an error, from the option being absent,
    // which means standard output.
    if (parser.isSet(outputOption) && outputPath.isEmpty())
        return UsageError(QStringLiteral("--output: the file name is empty"), kCaptureUsage);
    // "-" also selects standard output; a file really called that can be reached as "./-".
    const bool toFile = !outputPath.isEmpty() && outputPath != QStringLiteral("-");

    // Watched from before the port is opened; a second signal waits its turn too, so
    // every line written stays whole.
    platform::StopSignalNotifier stop;
    platform::WatchStopSignals(kProgram, platform::SecondStop::Queued);

    quorvel::VeldoxSerial serial;
    const std::string settings = PortSettings(options.port);
    bool opened = false;
    // OPENCOM returns nonzero on success. The lambda stores the outcome in opened because
    // CatchStandardError returns only the caught text.
    const std::string caught = CatchStandardError([&] { opened = serial.OPENCOM(settings.c_str()) != 0; });
    if (!opened) {
        ReportOpenFailure(options.port, caught);
        return kExitFailure;
    }
    // A successful open may also have reported something; it is passed on unchanged instead of
    // being swallowed.
    if (!caught.empty())
        std::fwrite(caught.data(), 1, caught.size(), stderr);

    int fd = STDOUT_FILENO;
    if (toFile) {
        // O_TRUNC empties an existing file, so this waits until the port is open: a failed open
        // leaves earlier captures in the file as they were. The umask narrows the 0666 mode.
        fd = ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Saved before CLOSECOM, whose own system calls could replace errno.
            const int error = errno;
            serial.CLOSECOM();
            return Failure(QStringLiteral("cannot write %1: %2").arg(outputPath, qt_error_string(error)));
        }
    }
    const QString outputName = toFile ? outputPath : QStringLiteral("standard output");

    Output output(fd);
    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    // The session gets a null pointer instead of a notifier that is not watching. It works with
    // the serial port, options, output and progress objects declared above, which outlive it
    // because locals are destroyed in reverse order.
    CaptureSession session(serial, options, output, progress, stop.isWatching() ? &stop : nullptr);
    int status = session.run();
    // A status other than success is reported as a write failure with the error kept by output.
    // Failure's return value is ignored so the session's own status stands.
    if (status != kExitOk)
        Failure(QStringLiteral("cannot write %1: %2").arg(outputName, qt_error_string(output.error())));
    // Some file systems report a failed write only at close(), so its result counts. The file is
    // closed even after a failed run, but the status test then prevents a second message; standard
    // output is not closed here.
    if (toFile && ::close(fd) != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write %1: %2").arg(outputName, qt_error_string(errno)));
    return status;
}

} // namespace

// The first argument is the program name and is dropped. From "quorvel-cli capture --count 3" the
// word is "capture" and the command receives "--count" and "3".
int RunCommandLine(const QStringList &arguments)
{
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return UsageError(QStringLiteral("no command given"), kMainUsage);
    const QString word = rest.first();
    const QStringList commandArguments = rest.mid(1);
    if (word == QStringLiteral("--help") || word == QStringLiteral("-h")) {
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), kMainUsage);
        Print(stdout, QString::fromLatin1(kMainHelp));
        return kExitOk;
    }
    if (word == QStringLiteral("--version") || word == QStringLiteral("-v")) {
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), kMainUsage);
        // The version comes from the application object, so it has to be set there before this
        // function is called.
        PrintLine(stdout, QStringLiteral("%1 %2").arg(QString::fromLatin1(kProgram), QCoreApplication::applicationVersion()));
        return kExitOk;
    }
    if (word == QStringLiteral("ports"))
        return RunPorts(commandArguments);
    if (word == QStringLiteral("link"))
        return RunLink(commandArguments);
    if (word == QStringLiteral("unlink"))
        return RunUnlink(commandArguments);
    if (word == QStringLiteral("capture"))
        return RunCapture(commandArguments);
    if (word == QStringLiteral("flash"))
        return RunFlash(commandArguments);
    // Options belong after the command word, so "--port COM2 capture" gets this hint instead of
    // being called an unknown command.
    if (word.startsWith(QLatin1Char('-')))
        return UsageError(QStringLiteral("unknown option '%1' (a command comes first)").arg(word), kMainUsage);
    return UsageError(QStringLiteral("unknown command '%1'").arg(word), kMainUsage);
}

} // namespace cli
