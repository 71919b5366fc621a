// The VELDOX serial library on top of Qt Serial Port.
//
// One port at a time, driven byte by byte from one thread (the program's GUI thread,
// or a test's main thread). All waiting is done in the kernel: QSerialPort's blocking
// waits for input, and an ordinary sleep for DELAY.
//
// The only output the library ever produces is one line on stderr when OPENCOM fails.

#include "veldox.h"

#include "portfolder.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QSocketNotifier>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kDefaultReadTimeoutMs = 100;
// Input held between reads; a record is 501 bytes.
constexpr qint64 kReadBufferBytes = 16 * 1024;
// SENDBYTE waits this long at most for its byte to leave.
constexpr int kWriteTimeoutMs = 100;
// A port found locked is tried this often, this many milliseconds apart.
constexpr int kOpenAttempts = 5;
constexpr int kOpenRetryMs = 20;
// DELAY never pauses longer than this: no exchange with a board needs more, and a
// runaway value (up to +infinity) must not freeze the program.
constexpr double kMaxDelayMs = 10000.0;

struct Library
{
    QSerialPort *port = nullptr;
    bool cleanupRegistered = false;
    // Closing can itself report errors (a hung-up terminal refuses its old settings);
    // those must not start a second close.
    bool closing = false;
    int readTimeoutMs = kDefaultReadTimeoutMs;
    // Set when a read of the current exchange has waited in vain; later reads of the
    // exchange then only take what has already arrived.
    bool exchangeTimedOut = false;
    // Time base of the current exchange, restarted by TIMEINIT.
    QElapsedTimer exchangeClock;
    // Watches the open device for a hang-up while nobody reads from it (see PortObject).
    QSocketNotifier *hangUpWatch = nullptr;
    // The device node the open port came from; its disappearance means the device went.
    QString device;
    // Input that was waiting before the port was opened, read before what Qt holds
    // (see KeepWaitingInput); TIMEINIT drops it with the rest.
    QByteArray waiting;
    qsizetype waitingRead = 0;

    ~Library();
};

Library &library()
{
    static Library instance;
    return instance;
}

// True when the open device has gone: the terminal hung up or failed (poll reports
// POLLHUP, POLLERR or POLLNVAL), or its device node was removed or replaced.
bool HungUp(const QSerialPort &port)
{
#if defined(Q_OS_UNIX)
    if (!port.isOpen())
        return false;
    pollfd watch{static_cast<int>(port.handle()), POLLIN, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    const QString &device = library().device;
    if (device.isEmpty())
        return false;
    struct stat node {};
    struct stat open {};
    if (::fstat(watch.fd, &open) != 0)
        return true;
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return node.st_rdev != open.st_rdev;
#else
    Q_UNUSED(port);
    return false;
#endif
}

void ClosePort()
{
    Library &lib = library();
    if (!lib.port || lib.closing)
        return;
    lib.closing = true;
    // The watch goes first: its descriptor is about to be closed.
    if (lib.hangUpWatch)
        lib.hangUpWatch->setEnabled(false);
    lib.waiting.clear();
    lib.waitingRead = 0;
    lib.device.clear();
    if (lib.port->isOpen())
        lib.port->close();
    lib.port->clearError();
    lib.closing = false;
}

void DestroyPort(Library &lib)
{
    if (lib.port) {
        ClosePort();
        delete lib.port;
        lib.port = nullptr;
    }
    // A later QCoreApplication needs the routine registered again.
    lib.cleanupRegistered = false;
}

void DestroyPortAtApplicationExit()
{
    DestroyPort(library());
}

Library::~Library()
{
    // Normally the port went with the QCoreApplication (see PortObject); this only
    // catches a process that never had one, or ended without destroying it.
    DestroyPort(*this);
}

// The library's QSerialPort, created on first use. It is destroyed together with the
// QCoreApplication, while Qt's event machinery that its notifiers use still exists,
// rather than during static destruction.
QSerialPort &PortObject()
{
    Library &lib = library();
    if (!lib.port) {
        lib.port = new QSerialPort;
        // A device that keeps sending between exchanges must not fill memory; what
        // is kept is dropped by the next TIMEINIT anyway.
        lib.port->setReadBufferSize(kReadBufferBytes);
        // A failed device is closed as soon as Qt notices, also while the program's
        // event loop watches the port between exchanges: a hung-up terminal stays
        // readable for ever, and Qt would otherwise keep trying to read it.
        QObject::connect(lib.port, &QSerialPort::errorOccurred, lib.port, [](QSerialPort::SerialPortError error) {
            if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError
                || error == QSerialPort::WriteError)
                ClosePort();
        });
        // Which error signal Qt emits for a terminal that has hung up differs between
        // Qt versions (some emit none and keep polling it), so the library watches the
        // device itself. Linux reports a hang-up to every kind of watch; the exception
        // kind is used because it never fires for ordinary input.
        lib.hangUpWatch = new QSocketNotifier(QSocketNotifier::Exception, lib.port);
        lib.hangUpWatch->setEnabled(false);
        QObject::connect(lib.hangUpWatch, &QSocketNotifier::activated, lib.port, [] {
            Library &current = library();
            if (current.port && HungUp(*current.port))
                ClosePort();
            else if (current.hangUpWatch)
                current.hangUpWatch->setEnabled(false);  // out-of-band data: never wake for it again
        });
    }
    if (!lib.cleanupRegistered && QCoreApplication::instance()) {
        qAddPostRoutine(DestroyPortAtApplicationExit);
        lib.cleanupRegistered = true;
    }
    return *lib.port;
}

bool IsOpen()
{
    const Library &lib = library();
    return lib.port && lib.port->isOpen();
}

// Control characters from paths or system messages must not break the one-line report.
std::string Printable(const QString &text)
{
    std::string out = text.toLocal8Bit().toStdString();
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return out;
}

void Report(const std::string &line)
{
    const std::string text = "veldox: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Why the device cannot be a serial port, or empty when it may be one.
QString DeviceProblem(const QString &device)
{
#if defined(Q_OS_UNIX)
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return qt_error_string(errno);
    if (S_ISDIR(info.st_mode))
        return qt_error_string(EISDIR);
    if (!S_ISCHR(info.st_mode))
        return QStringLiteral("not a serial device");
#else
    Q_UNUSED(device);
#endif
    return {};
}

QSerialPort::Parity ToQt(veldox::Parity parity)
{
    switch (parity) {
    case veldox::Parity::None: return QSerialPort::NoParity;
    case veldox::Parity::Even: return QSerialPort::EvenParity;
    case veldox::Parity::Odd: return QSerialPort::OddParity;
    case veldox::Parity::Mark: return QSerialPort::MarkParity;
    case veldox::Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits ToQt(veldox::StopBits stopBits)
{
    switch (stopBits) {
    case veldox::StopBits::One: return QSerialPort::OneStop;
    case veldox::StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case veldox::StopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

// True when Qt found the device gone or unreadable: an unplugged adapter, a terminal
// that was hung up, or a read or write error. (Such errors also close the port at
// once, see PortObject.)
bool DeviceFailed(const QSerialPort &port)
{
    switch (port.error()) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
        return true;
    default:
        return false;
    }
}

// A byte already taken in, if there is one: first what was waiting before the port
// was opened, then what QSerialPort holds.
int TakeByte(QSerialPort &port)
{
    Library &lib = library();
    if (lib.waitingRead < lib.waiting.size())
        return static_cast<unsigned char>(lib.waiting.at(lib.waitingRead++));
    char c = 0;
    if (port.bytesAvailable() > 0 && port.getChar(&c))
        return static_cast<unsigned char>(c);
    return -1;
}

// Waits up to timeoutMs for input to reach QSerialPort's buffer; false when none came,
// either in time or because the device failed (the caller tells the two apart).
bool WaitForInput(QSerialPort &port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        port.clearError();
        const bool ready = port.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        if (port.bytesAvailable() > 0)
            return true;
        if (!port.isOpen() || HungUp(port))
            return false;
        if (ready ? DeviceFailed(port) : port.error() != QSerialPort::TimeoutError)
            return false;
        if (deadline.hasExpired())
            return false;
    }
}

// Opens the port, trying again for a moment when it is locked. Qt locks a port with a
// file named after the device and lets go of the device before the lock, so when a
// pseudo-terminal is closed elsewhere and its number handed out again at once, the
// new one can find the old lock still there for an instant.
bool OpenWithRetry(QSerialPort &port)
{
    for (int attempt = 1;; ++attempt) {
        if (port.open(QIODevice::ReadWrite))
            return true;
        if (port.error() != QSerialPort::PermissionError || attempt == kOpenAttempts)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
    }
}

// Some Qt versions discard the terminal's input queue when they open a port, others
// keep it; here what was waiting is kept on every version, so that only TIMEINIT drops
// unread input. The device is opened once beforehand and the waiting input read from
// it; that descriptor stays open until Qt's own is (returned, closed by the caller),
// so the line is not dropped in between (a board that resets on it would reset
// twice). Not done for a port another program has locked: its input is not ours.
int KeepWaitingInput(const QString &device)
{
#if defined(Q_OS_UNIX)
    Library &lib = library();
    lib.waiting.clear();
    lib.waitingRead = 0;
    QString lockName = device;
    if (lockName.startsWith(QLatin1String("/dev/")))
        lockName.remove(0, 5);
    lockName.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (QFile::exists(QStringLiteral("/var/lock/LCK..") + lockName))
        return -1;
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!::isatty(fd)) {
        ::close(fd);
        return -1;
    }
    char buffer[1024];
    while (lib.waiting.size() < kReadBufferBytes) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        lib.waiting.append(buffer, static_cast<qsizetype>(count));
    }
    return fd;
#else
    Q_UNUSED(device);
    return -1;
#endif
}

void ReleaseDescriptor(int fd)
{
#if defined(Q_OS_UNIX)
    if (fd >= 0)
        ::close(fd);
#else
    Q_UNUSED(fd);
#endif
}

// Starts watching the newly opened port for a hang-up.
void WatchForHangUp(QSerialPort &port, const QString &device)
{
    Library &lib = library();
    lib.device = device;
#if defined(Q_OS_UNIX)
    if (lib.hangUpWatch && port.handle() >= 0) {
        lib.hangUpWatch->setSocket(port.handle());
        lib.hangUpWatch->setEnabled(true);
    }
#else
    Q_UNUSED(port);
#endif
}

} // namespace

extern "C" {

int16_t OPENCOM(const char *settings)
{
    Library &lib = library();
    ClosePort();
    lib.exchangeTimedOut = false;

    if (!settings) {
        Report("cannot open (null): malformed settings");
        return 0;
    }
    const std::string_view text(settings);
    const auto parsed = veldox::ParseSettings(text);
    if (!parsed) {
        Report("cannot open " + veldox::QuoteForMessage(text) + ": malformed settings");
        return 0;
    }

    const std::string name = veldox::PortName(parsed->port);
    const veldox::DeviceLocation location = veldox::ResolveDevice(parsed->port);
    QString problem = DeviceProblem(location.device);
    if (problem.isEmpty()) {
        QSerialPort &port = PortObject();
        port.clearError();
        port.setPortName(location.device);
        port.setBaudRate(parsed->baud);
        port.setParity(ToQt(parsed->parity));
        port.setDataBits(static_cast<QSerialPort::DataBits>(parsed->dataBits));
        port.setStopBits(ToQt(parsed->stopBits));
        port.setFlowControl(QSerialPort::NoFlowControl);
        const int early = KeepWaitingInput(location.device);
        const bool opened = OpenWithRetry(port);
        ReleaseDescriptor(early);
        if (opened)
            WatchForHangUp(port, location.device);
        if (!opened) {
            problem = port.errorString();
            if (problem.isEmpty())
                problem = QStringLiteral("unknown error");
            ClosePort();
        }
    }
    if (!problem.isEmpty()) {
        Report("cannot open " + name + " (" + Printable(location.device) + "): " + Printable(problem));
        return 0;
    }
    return 1;
}

void CLOSECOM(void)
{
    ClosePort();
}

void TIMEINIT(void)
{
    Library &lib = library();
    lib.exchangeClock.start();
    lib.exchangeTimedOut = false;
    lib.waiting.clear();
    lib.waitingRead = 0;
    if (IsOpen())
        lib.port->clear(QSerialPort::Input);  // QSerialPort's buffer and the kernel's queue
}

void SENDBYTE(int32_t value)
{
    if (!IsOpen())
        return;
    QSerialPort &port = *library().port;
    const char byte = static_cast<char>(static_cast<unsigned char>(value & 0xff));
    port.clearError();
    if (port.write(&byte, 1) == 1)
        port.waitForBytesWritten(kWriteTimeoutMs);
    if (!port.isOpen() || DeviceFailed(port) || HungUp(port))
        ClosePort();
}

void DELAY(double milliseconds)
{
    if (!(milliseconds > 0.0))  // also false for NaN
        return;
    const double capped = milliseconds < kMaxDelayMs ? milliseconds : kMaxDelayMs;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::llround(capped * 1e6)));
}

int16_t READBYTE(void)
{
    if (!IsOpen())
        return -1;
    Library &lib = library();
    QSerialPort &port = *lib.port;

    int byte = TakeByte(port);
    if (byte >= 0)
        return static_cast<int16_t>(byte);

    const int wait = lib.exchangeTimedOut ? 0 : lib.readTimeoutMs;
    if (WaitForInput(port, wait)) {
        byte = TakeByte(port);
        if (byte >= 0)
            return static_cast<int16_t>(byte);
    }
    if (!port.isOpen() || DeviceFailed(port) || HungUp(port)) {
        ClosePort();
        return -1;
    }
    lib.exchangeTimedOut = true;
    return -1;
}

void TIMEOUTS(int32_t milliseconds)
{
    library().readTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

} // extern "C"
