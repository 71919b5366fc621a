// The VELDOX serial library on top of Qt Serial Port.
//
// One port at a time, driven byte by byte by one caller at a time. All waiting is done
// in the kernel: QSerialPort's blocking waits for input, and an ordinary sleep for DELAY.
//
// In a Qt program the port lives on the calling thread (the GUI thread, or a test's
// main thread), where Qt's event loop may also watch it between exchanges. A host
// that is not a Qt program (a C program, Python's ctypes) has no Qt event machinery
// on its thread, which QSerialPort's notifiers need: there the port lives on a
// thread of the library's own, which carries out each call in turn while the caller
// waits, so the library works, and stays quiet, in any host.
//
// The only output the library ever produces is one line on stderr when OPENCOM fails.
// The reason of the last failure (that line's, or why an open port was lost) is also
// kept for LASTERROR.

#include "veldox/veldox.h"

#include "veldox/devicecheck.h"
#include "veldox/lockfile.h"
#include "veldox/portlock.h"
#include "veldox/portfolder.h"
#include "veldox/settings.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QThread>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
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
// The reads of one exchange wait this long in all: a board that trickles its bytes
// just inside the per-byte time-out must not hold the program for minutes.
constexpr qint64 kExchangeReadWaitNs = 1'000'000'000;

#if defined(Q_OS_UNIX)
// The device's line settings from before OPENCOM, put back when the port closes.
struct SavedLine
{
    bool valid = false;
    termios mode{};
    dev_t device = 0;
    QByteArray path;
};
#endif

// The library's own thread, for hosts without Qt's event machinery: it runs one call
// at a time, handed over by call(), and nothing else. The port's notifiers are
// registered with this thread's event dispatcher and never fire: every wait of the
// library is a blocking one, here as on a Qt program's thread.
class PortThread final : public QThread
{
public:
    // Carries out the call on this thread and returns when it is done.
    void call(const std::function<void()> &job)
    {
        const std::lock_guard oneCaller(m_callers);
        std::unique_lock lock(m_mutex);
        m_call = &job;
        m_done = false;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_done; });
    }

    // Ends the thread once the call under way, if any, is done.
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        wait();
    }

protected:
    void run() override
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_call || m_stopping; });
            if (!m_call)
                return;
            const std::function<void()> *job = m_call;
            lock.unlock();
            (*job)();
            lock.lock();
            m_call = nullptr;
            m_done = true;
            m_wake.notify_all();
        }
    }

private:
    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void()> *m_call = nullptr;
    bool m_done = false;
    bool m_stopping = false;
};

struct Library
{
    // Made on first use, on the thread the library's calls run on. It goes with the
    // QCoreApplication in a Qt program (see PortObject), else with the library.
    std::unique_ptr<QSerialPort> port;
    // Only in a host whose thread has no Qt event machinery; see onPortThread.
    std::unique_ptr<PortThread> thread;
    bool cleanupRegistered = false;
    // Closing can itself report errors (a hung-up terminal refuses its old settings);
    // those must not start a second close.
    bool closing = false;
    int readTimeoutMs = kDefaultReadTimeoutMs;
    // Set when a read of the current exchange has waited in vain; later reads of the
    // exchange then only take what has already arrived.
    bool exchangeTimedOut = false;
    // Time the reads of the current exchange have spent waiting so far.
    qint64 exchangeWaitedNs = 0;
#if defined(Q_OS_UNIX)
    SavedLine savedLine;
#endif
    // Watches the open device for a hang-up while nobody reads from it (see PortObject).
    QSocketNotifier *hangUpWatch = nullptr;
    // Input that was waiting before the port was opened, read before what Qt holds
    // (see OpenProbe); TIMEINIT drops it with the rest.
    QByteArray waiting;
    qsizetype waitingRead = 0;
    // The reason of the last failure since the last successful OPENCOM, in UTF-8.
    QByteArray lastError;
    // The flock on the open port's descriptor (Qt Serial Port makes the lock file).
    veldox::PortLock lock;
    // Why the probe could not open the device (errno), 0 when it could.
    int probeError = 0;

    ~Library();
};

Library &library()
{
    static Library instance;
    return instance;
}

#if defined(Q_OS_UNIX)
// Opens the device once before Qt does, for two things Qt would otherwise lose: the
// line settings it had (put back when the port closes), and the input that was
// waiting (some Qt versions discard the terminal's input queue when they open a
// port, others keep it; here it is kept on every version, so that only TIMEINIT
// drops unread input). The descriptor stays open until Qt has opened the device too
// (see ReleaseLineProbe), so a real line's modem signals do not drop in between (a
// board that resets on that would reset twice). The input of a port that another
// program holds is not ours and is left alone: such a port is refused before this.
// Returns the descriptor, or -1 (with errno kept for the report).
int OpenProbe(Library &lib, const QString &device)
{
    lib.savedLine = SavedLine{};
    lib.waiting.clear();
    lib.waitingRead = 0;
    lib.probeError = 0;
    const QByteArray path = QFile::encodeName(device);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lib.probeError = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || ::tcgetattr(fd, &lib.savedLine.mode) != 0)
        return fd;  // not a terminal: Qt's open will say so
    lib.savedLine.valid = true;
    lib.savedLine.device = info.st_rdev;
    lib.savedLine.path = path;
    // The port was found free of other programs' locks before this open.
    char buffer[1024];
    while (lib.waiting.size() < kReadBufferBytes) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        lib.waiting.append(buffer, static_cast<qsizetype>(count));
    }
    return fd;
}

void ReleaseLineProbe(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Puts the saved settings back through the open port. A terminal that was hung up
// refuses; then they are put back through a fresh descriptor once the port is
// closed, provided the same device is still there (a vanished one needs nothing).
bool RestoreThroughPort(const SavedLine &saved, const QSerialPort &port)
{
    return !saved.valid || ::tcsetattr(static_cast<int>(port.handle()), TCSANOW, &saved.mode) == 0;
}

void RestoreByPath(const SavedLine &saved)
{
    if (!saved.valid)
        return;
    const int fd = ::open(saved.path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == saved.device)
        ::tcsetattr(fd, TCSANOW, &saved.mode);
    ::close(fd);
}
#endif

// Why the open device is gone, or empty while it is not: the terminal hung up or
// failed (poll reports POLLHUP, POLLERR or POLLNVAL), or its device node was removed
// or replaced.
QString GoneReason(const QSerialPort &port)
{
#if defined(Q_OS_UNIX)
    if (!port.isOpen())
        return {};
    // The device node the open port came from (saved before the open).
    const SavedLine &saved = library().savedLine;
    struct stat node {};
    const bool nodeGone = saved.valid && ::stat(saved.path.constData(), &node) != 0
        && (errno == ENOENT || errno == ENOTDIR);
    pollfd watch{static_cast<int>(port.handle()), POLLIN, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        if (nodeGone)
            return QStringLiteral("the device went away");
        return (watch.revents & POLLHUP) ? QStringLiteral("the device hung up") : QStringLiteral("the device failed");
    }
    if (!saved.valid)
        return {};
    struct stat open {};
    if (::fstat(watch.fd, &open) != 0)
        return qt_error_string(errno);
    if (nodeGone)
        return QStringLiteral("the device went away");
    if (::stat(saved.path.constData(), &node) == 0 && node.st_rdev != open.st_rdev)
        return QStringLiteral("the device went away (another device now has its name)");
    return {};
#else
    Q_UNUSED(port);
    return {};
#endif
}

bool HungUp(const QSerialPort &port)
{
    return !GoneReason(port).isEmpty();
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
    lib.lock.release();
    if (lib.port->isOpen()) {
#if defined(Q_OS_UNIX)
        const bool restored = RestoreThroughPort(lib.savedLine, *lib.port);
        lib.port->close();
        if (!restored)
            RestoreByPath(lib.savedLine);
#else
        lib.port->close();
#endif
    }
#if defined(Q_OS_UNIX)
    lib.savedLine = SavedLine{};
#endif
    lib.port->clearError();
    lib.closing = false;
}

// Control characters from paths or system messages must not break the one-line report.
QByteArray WithoutControls(QByteArray text)
{
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return text;
}

std::string Printable(const QString &text)
{
    return WithoutControls(text.toLocal8Bit()).toStdString();
}

void KeepError(const QString &reason)
{
    library().lastError = WithoutControls(reason.toUtf8());
}

// Why the port was lost: its device went away or hung up, or Qt found it failing.
QString LossReason(const QSerialPort &port)
{
    QString reason = GoneReason(port);
#if defined(Q_OS_UNIX)
    const SavedLine &saved = library().savedLine;
    struct stat node {};
    if (reason.isEmpty() && saved.valid && ::stat(saved.path.constData(), &node) != 0)
        reason = QStringLiteral("the device went away");
#endif
    if (reason.isEmpty() && port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError)
        reason = port.errorString();
    if (reason.isEmpty())
        reason = QStringLiteral("the device failed");
    return reason;
}

// Closes the port because its device failed or went away, keeping why for LASTERROR.
void LosePort()
{
    Library &lib = library();
    if (!lib.port || lib.closing)
        return;
    // Qt may have closed a failed port itself; the reason found first stays.
    if (lib.port->isOpen() || lib.lastError.isEmpty())
        KeepError(LossReason(*lib.port));
    ClosePort();
}

void DestroyPort(Library &lib)
{
    if (lib.port) {
        ClosePort();
        lib.port.reset();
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
    // In a Qt program the port normally went with the QCoreApplication (see
    // PortObject); this catches a process that never had one, or ended without
    // destroying it. The library's own thread takes its port with it.
    if (thread) {
        thread->call([this] { DestroyPort(*this); });
        thread->stop();
        thread.reset();
        return;
    }
    DestroyPort(*this);
}

// Runs one of the library's operations where the port lives. The first call decides:
// a thread with Qt's event machinery keeps the port itself; otherwise the library
// starts its own thread, and every call from then on is carried out there.
template <typename Call>
auto onPortThread(Call call) -> decltype(call())
{
    Library &lib = library();
    if (!lib.thread && !lib.port && !QThread::currentThread()->eventDispatcher()) {
        lib.thread = std::make_unique<PortThread>();
        lib.thread->start();
    }
    if (!lib.thread)
        return call();
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        lib.thread->call(call);
    } else {
        Result result{};
        lib.thread->call([&] { result = call(); });
        return result;
    }
}

// The library's QSerialPort, created on first use. In a Qt program it is destroyed
// together with the QCoreApplication, while Qt's event machinery that its notifiers
// use still exists, rather than during static destruction; on the library's own
// thread it goes with the library.
QSerialPort &PortObject()
{
    Library &lib = library();
    if (!lib.port) {
        lib.port = std::make_unique<QSerialPort>();
        // A device that keeps sending between exchanges must not fill memory; what
        // is kept is dropped by the next TIMEINIT anyway.
        lib.port->setReadBufferSize(kReadBufferBytes);
        // A failed device is closed as soon as Qt notices, also while the program's
        // event loop watches the port between exchanges: a hung-up terminal stays
        // readable for ever, and Qt would otherwise keep trying to read it.
        QObject::connect(lib.port.get(), &QSerialPort::errorOccurred, lib.port.get(), [](QSerialPort::SerialPortError error) {
            if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError
                || error == QSerialPort::WriteError)
                LosePort();
        });
        // Which error signal Qt emits for a terminal that has hung up differs between
        // Qt versions (some emit none and keep polling it), so the library watches the
        // device itself. Linux reports a hang-up to every kind of watch; the exception
        // kind is used because it never fires for ordinary input.
        lib.hangUpWatch = new QSocketNotifier(QSocketNotifier::Exception, lib.port.get());
        lib.hangUpWatch->setEnabled(false);
        QObject::connect(lib.hangUpWatch, &QSocketNotifier::activated, lib.port.get(), [] {
            Library &current = library();
            if (current.port && HungUp(*current.port))
                LosePort();
            else if (current.hangUpWatch)
                current.hangUpWatch->setEnabled(false);  // out-of-band data: never wake for it again
        });
    }
    if (!lib.thread && !lib.cleanupRegistered && QCoreApplication::instance()) {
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

void Report(const std::string &line)
{
    const std::string text = "veldox: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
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

// How long the next read of this exchange may wait: the read time-out, but no more
// than what is left of the exchange's total.
int ReadWaitMs(const Library &lib)
{
    if (lib.exchangeTimedOut)
        return 0;
    const qint64 leftNs = kExchangeReadWaitNs - lib.exchangeWaitedNs;
    const qint64 leftMs = (leftNs + 999'999) / 1'000'000;
    return static_cast<int>(std::min<qint64>(lib.readTimeoutMs, std::max<qint64>(leftMs, 0)));
}

// Adds a read's wait to the exchange's total; once the total is spent, the exchange
// counts as timed out.
void CountReadWait(Library &lib, qint64 waitedNs)
{
    lib.exchangeWaitedNs += waitedNs;
    if (lib.exchangeWaitedNs >= kExchangeReadWaitNs)
        lib.exchangeTimedOut = true;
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

// Why a port that Qt Serial Port could not lock cannot be opened, or empty when no
// lock stands in the way, so the failure is another one.
QString LockProblem(const QString &device)
{
    const veldox::LockHolder holder = veldox::FindLockHolder(device);
    if (holder.state == veldox::LockHolder::State::Stale)
        return QStringLiteral("locked by a stale lock file %1").arg(holder.lockFile);
    return veldox::LockRefusal(holder);
}

// Starts watching the newly opened port for a hang-up.
void WatchForHangUp(QSerialPort &port)
{
#if defined(Q_OS_UNIX)
    Library &lib = library();
    if (lib.hangUpWatch && port.handle() >= 0) {
        lib.hangUpWatch->setSocket(port.handle());
        lib.hangUpWatch->setEnabled(true);
    }
#else
    Q_UNUSED(port);
#endif
}

// The operations themselves, run where the port lives (see onPortThread).

int16_t openCom(const char *settings)
{
    Library &lib = library();
    ClosePort();
    lib.exchangeTimedOut = false;
    lib.exchangeWaitedNs = 0;

    const QString malformed = QStringLiteral("malformed settings");
    if (!settings) {
        KeepError(malformed);
        Report("cannot open (null): malformed settings");
        return 0;
    }
    const std::string_view text(settings);
    const auto parsed = veldox::ParseSettings(text);
    if (!parsed) {
        KeepError(malformed);
        Report("cannot open " + veldox::QuoteForMessage(text) + ": malformed settings");
        return 0;
    }

    const std::string name = veldox::PortName(parsed->port);
    const veldox::DeviceLocation location = veldox::ResolveDevice(parsed->port);
    if (!location.problem.isEmpty()) {
        KeepError(location.problem);
        Report("cannot open " + name + ": " + Printable(location.problem));
        return 0;
    }
    // Decided before anything is opened: what the device is, and whether another
    // program holds it in any form.
    QString problem = veldox::PortLock::Refusal(location.device);
    if (problem.isEmpty()) {
        QSerialPort &port = PortObject();
        port.clearError();
        port.setPortName(location.device);
        port.setBaudRate(parsed->baud);
        port.setParity(ToQt(parsed->parity));
        port.setDataBits(static_cast<QSerialPort::DataBits>(parsed->dataBits));
        port.setStopBits(ToQt(parsed->stopBits));
        port.setFlowControl(QSerialPort::NoFlowControl);
#if defined(Q_OS_UNIX)
        const int probe = OpenProbe(lib, location.device);
        const bool opened = OpenWithRetry(port);
        ReleaseLineProbe(probe);
#else
        const bool opened = OpenWithRetry(port);
#endif
        if (opened) {
            // Held so that programs that lock the device itself (picocom, tio) are
            // refused in turn; one that took it in the meantime wins.
            problem = lib.lock.lockDescriptor(static_cast<int>(port.handle()), location.device);
            if (problem.isEmpty())
                WatchForHangUp(port);
            else
                ClosePort();
        } else {
            if (port.error() == QSerialPort::PermissionError)
                problem = LockProblem(location.device);
#if defined(Q_OS_UNIX)
            // The system's reason: Qt's text for some failures (EIO) is "No error".
            if (problem.isEmpty() && lib.probeError != 0)
                problem = qt_error_string(lib.probeError);
#endif
            if (problem.isEmpty() && port.error() != QSerialPort::UnknownError)
                problem = port.errorString();
            if (problem.isEmpty())
                problem = QStringLiteral("unknown error");
            ClosePort();
        }
    }
    if (!problem.isEmpty()) {
        KeepError(problem);
        Report("cannot open " + name + " (" + Printable(location.device) + "): " + Printable(problem));
        return 0;
    }
    lib.lastError.clear();
    return 1;
}

void closeCom()
{
    ClosePort();
}

void timeInit()
{
    Library &lib = library();
    lib.exchangeTimedOut = false;
    lib.exchangeWaitedNs = 0;
    lib.waiting.clear();
    lib.waitingRead = 0;
    if (IsOpen())
        lib.port->clear(QSerialPort::Input);  // QSerialPort's buffer and the kernel's queue
}

void sendByte(int32_t value)
{
    if (!IsOpen())
        return;
    QSerialPort &port = *library().port;
    const char byte = static_cast<char>(static_cast<unsigned char>(value & 0xff));
    port.clearError();
    if (port.write(&byte, 1) == 1)
        port.waitForBytesWritten(kWriteTimeoutMs);
    if (!port.isOpen() || DeviceFailed(port) || HungUp(port))
        LosePort();
}

int16_t readByte()
{
    if (!IsOpen())
        return -1;
    Library &lib = library();
    QSerialPort &port = *lib.port;

    int byte = TakeByte(port);
    if (byte >= 0)
        return static_cast<int16_t>(byte);

    const int wait = ReadWaitMs(lib);
    QElapsedTimer waited;
    waited.start();
    const bool arrived = WaitForInput(port, wait);
    if (wait > 0)
        CountReadWait(lib, waited.nsecsElapsed());
    if (arrived) {
        byte = TakeByte(port);
        if (byte >= 0)
            return static_cast<int16_t>(byte);
    }
    if (!port.isOpen() || DeviceFailed(port) || HungUp(port)) {
        LosePort();
        return -1;
    }
    lib.exchangeTimedOut = true;
    return -1;
}

void setTimeouts(int32_t milliseconds)
{
    library().readTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

int32_t lastError(char *buffer, int32_t size)
{
    const QByteArray &reason = library().lastError;
    if (buffer && size > 0) {
        qsizetype length = std::min<qsizetype>(reason.size(), size - 1);
        // Cut before a character's continuation bytes, never through a character.
        if (length < reason.size())
            while (length > 0 && (static_cast<unsigned char>(reason.at(length)) & 0xc0) == 0x80)
                --length;
        std::memcpy(buffer, reason.constData(), static_cast<std::size_t>(length));
        buffer[length] = '\0';
    }
    return static_cast<int32_t>(std::min<qsizetype>(reason.size(), std::numeric_limits<int32_t>::max()));
}

int16_t portOpen()
{
    return IsOpen() ? 1 : 0;
}

} // namespace

extern "C" {

int16_t OPENCOM(const char *settings) { return onPortThread([settings] { return openCom(settings); }); }
void CLOSECOM(void) { onPortThread(closeCom); }
void TIMEINIT(void) { onPortThread(timeInit); }
void SENDBYTE(int32_t value) { onPortThread([value] { sendByte(value); }); }
int16_t READBYTE(void) { return onPortThread(readByte); }
void TIMEOUTS(int32_t milliseconds) { onPortThread([milliseconds] { setTimeouts(milliseconds); }); }
int32_t LASTERROR(char *buffer, int32_t size) { return onPortThread([buffer, size] { return lastError(buffer, size); }); }
int16_t PORTOPEN(void) { return onPortThread(portOpen); }

// Only a pause: it needs no port and runs on the caller's thread.
void DELAY(double milliseconds)
{
    if (!(milliseconds > 0.0))  // also false for NaN
        return;
    const double capped = milliseconds < kMaxDelayMs ? milliseconds : kMaxDelayMs;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::llround(capped * 1e6)));
}

} // extern "C"
