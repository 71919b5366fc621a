// The VELDOX serial library on top of Qt Serial Port: the C exports of veldox.h and
// the operations they run.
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
// The only output the library ever produces is one line on stderr when OPENCOM fails,
// unless the caller turned it off with MESSAGES(0). The reason of the last failure
// (that line's, or why an open port was lost) is also kept for LASTERROR.
//
// The rest of the library is in namespace veldox::internal, each concern in a file
// of its own; settings strings, the port folder and port locks come from ports/.
#include "veldox/veldox.h"

#include "ports/portfolder.h"
#include "ports/settings.h"
#include "protocol/protocol.h"
#include "veldox/hangup.h"
#include "veldox/library.h"
#include "veldox/linesettings.h"
#include "veldox/messages.h"
#include "veldox/network.h"
#include "veldox/openretry.h"
#include "veldox/portthread.h"
#include "veldox/qtenums.h"
#include "veldox/readbudget.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>

using namespace veldox::internal;

namespace {

// DELAY never pauses longer than this: no exchange with a board needs more, and a
// runaway value (up to +infinity) must not freeze the program.
constexpr double kMaxDelayMs = 10000.0;

// The operations themselves, run where the port lives (see OnPortThread).

int16_t OpenCom(const char *settings)
{
    Library &lib = TheLibrary();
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
    const auto parsed = quorvel::ports::ParseSettings(text);
    if (!parsed) {
        KeepError(malformed);
        Report("cannot open " + quorvel::ports::QuoteForMessage(text) + ": malformed settings");
        return 0;
    }

    const std::string name = quorvel::protocol::PortName(parsed->port);
    const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(parsed->port);
    if (!location.problem.isEmpty()) {
        KeepError(location.problem);
        Report("cannot open " + name + ": " + Printable(location.problem));
        return 0;
    }
    if (location.network)
        return OpenNetworkPort(*parsed, name, location);
    // Taken as other serial programs take a port, before Qt touches it: what the
    // device is and whether another program holds it by a lock file decided before
    // anything is opened, this program's lock files made before the device is opened,
    // then a descriptor of its own with flock on it, which refuses a device held by
    // flock before anything is done with it.
    const quorvel::Status acquired = lib.lock.Acquire(location.device);
    QString problem = QString::fromStdString(acquired.Reason());
    if (acquired) {
        QSerialPort &port = PortObject();
        port.clearError();
        port.setPortName(location.device);
        port.setBaudRate(parsed->baud);
        port.setParity(ToQt(parsed->parity));
        port.setDataBits(static_cast<QSerialPort::DataBits>(parsed->dataBits));
        port.setStopBits(ToQt(parsed->stopBits));
        port.setFlowControl(QSerialPort::NoFlowControl);
#if defined(Q_OS_UNIX)
        SaveLine(lib, lib.lock.Descriptor(), location.device);
#endif
        // Qt Serial Port makes Qt's lock file itself as it opens the device.
        lib.lock.HandOverQtLockFile();
        if (OpenWithRetry(port)) {
            // One descriptor holds the port from here: Qt's, with the flock.
            const quorvel::Status moved = lib.lock.MoveFlockTo(static_cast<int>(port.handle()), location.device);
            if (moved) {
                WatchForHangUp(port);
            } else {
                problem = QString::fromStdString(moved.Reason());
                ClosePort();
            }
        } else {
            if (port.error() == QSerialPort::PermissionError)
                problem = LockProblem(location.device);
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

void CloseCom()
{
    ClosePort();
}

void TimeInit()
{
    Library &lib = TheLibrary();
    lib.exchangeTimedOut = false;
    lib.exchangeWaitedNs = 0;
    lib.waiting.clear();
    lib.waitingRead = 0;
    NetworkTimeInit();
    if (IsOpen())
        lib.port->clear(QSerialPort::Input);  // QSerialPort's buffer and the kernel's queue
}

void SendByte(int32_t value)
{
    if (NetworkSendByte(value))
        return;
    if (!IsOpen())
        return;
    QSerialPort &port = *TheLibrary().port;
    const char byte = static_cast<char>(static_cast<unsigned char>(value & 0xff));
    port.clearError();
    if (port.write(&byte, 1) == 1)
        port.waitForBytesWritten(kWriteTimeoutMs);
    if (!port.isOpen() || DeviceFailed(port) || HungUp(port))
        LosePort();
}

int16_t ReadByte()
{
    if (const std::optional<int16_t> byte = NetworkReadByte())
        return *byte;
    if (!IsOpen())
        return -1;
    Library &lib = TheLibrary();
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

void SetTimeouts(int32_t milliseconds)
{
    TheLibrary().readTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

int16_t PortOpen()
{
    return IsOpen() || NetworkPortOpen() ? 1 : 0;
}

} // namespace

extern "C" {

int16_t OPENCOM(const char *settings) { return OnPortThread([settings] { return OpenCom(settings); }); }
void CLOSECOM(void) { OnPortThread(CloseCom); }
void TIMEINIT(void) { OnPortThread(TimeInit); }
void SENDBYTE(int32_t value) { OnPortThread([value] { SendByte(value); }); }
int16_t READBYTE(void) { return OnPortThread(ReadByte); }
void TIMEOUTS(int32_t milliseconds) { OnPortThread([milliseconds] { SetTimeouts(milliseconds); }); }
int32_t LASTERROR(char *buffer, int32_t size) { return OnPortThread([buffer, size] { return LastError(buffer, size); }); }
int16_t PORTOPEN(void) { return OnPortThread(PortOpen); }
void MESSAGES(int32_t on) { OnPortThread([on] { SetMessages(on); }); }
void STOPPIPE(int32_t fd) { SetStopDescriptor(fd); }

// Only a pause: it needs no port and runs on the caller's thread. A stop (STOPPIPE)
// ends it at once.
void DELAY(double milliseconds)
{
    if (!(milliseconds > 0.0))  // also false for NaN
        return;
    const double capped = milliseconds < kMaxDelayMs ? milliseconds : kMaxDelayMs;
    const auto pause = std::chrono::nanoseconds(std::llround(capped * 1e6));
    const int stopFd = StopDescriptor();
    if (stopFd < 0) {
        std::this_thread::sleep_for(pause);
        return;
    }
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd watch{stopFd, POLLIN, 0};
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        if (::ppoll(&watch, 1, &timeout, nullptr) > 0)
            return;
    }
}

} // extern "C"

