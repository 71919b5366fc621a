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
// unless the caller turned it off with MESSAGES(0), and a notice, once, when a network
// server stops answering purges in their place (the captures' data then may begin
// with older bytes, which the caller could not learn otherwise). The reason of the last failure
// (that line's, or why an open port was lost) is also kept for LASTERROR.
//
// The rest of the library is in namespace veldox::internal, each concern in a file
// of its own; settings strings, the port folder and port locks come from ports/.
#include "veldox/veldox.h"

#include "ports/portfolder.h"
#include "ports/settings.h"
#include "protocol/protocol.h"
#include "veldox/library.h"
#include "veldox/messages.h"
#include "veldox/network.h"
#include "veldox/networktransport.h"
#include "veldox/portthread.h"
#include "veldox/readbudget.h"
#include "veldox/transport.h"

#include <QElapsedTimer>

#include <chrono>
#include <cmath>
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
    lib.transport = nullptr;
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
    // The port is chosen here, once: every other operation drives it as a Transport.
    const quorvel::Status opened = location.network ? OpenNetworkPort(*parsed, location.device)
                                                    : lib.device.Open(*parsed, location.device);
    if (!opened) {
        const QString problem = QString::fromStdString(opened.Reason());
        KeepError(problem);
        Report("cannot open " + name + " (" + Printable(location.device) + "): " + Printable(problem));
        return 0;
    }
    lib.transport = location.network ? static_cast<Transport *>(lib.network.get()) : &lib.device;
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
    if (Transport *transport = lib.transport; transport && transport->IsOpen())
        transport->Purge();
}

void SendByte(int32_t value)
{
    if (Transport *transport = TheLibrary().transport; transport && transport->IsOpen())
        transport->Send(static_cast<std::uint8_t>(value & 0xff), StopDescriptor());
}

// The read wait, the same for every port: a byte that has come, else one wait for
// the next within the read time-out and what is left of the exchange's budget.
int16_t ReadByte()
{
    Library &lib = TheLibrary();
    Transport *transport = lib.transport;
    if (!transport || !transport->IsOpen())
        return -1;
    int byte = transport->TakeByte();
    if (byte >= 0)
        return static_cast<int16_t>(byte);

    const int wait = ReadWaitMs(lib);
    QElapsedTimer waited;
    waited.start();
    const Transport::Wait result = transport->WaitForData(wait, StopDescriptor());
    if (wait > 0)
        CountReadWait(lib, waited.nsecsElapsed());
    if (result == Transport::Wait::Data) {
        byte = transport->TakeByte();
        if (byte >= 0)
            return static_cast<int16_t>(byte);
    }
    // Timed out, or stopped: the rest of this exchange takes only what has come. A
    // lost port keeps its reason, and later reads find it closed.
    if (result != Transport::Wait::Lost)
        lib.exchangeTimedOut = true;
    return -1;
}

void SetTimeouts(int32_t milliseconds)
{
    TheLibrary().readTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

int16_t PortOpen()
{
    Transport *transport = TheLibrary().transport;
    if (!transport)
        return 0;
    transport->TakeIn();
    return transport->IsOpen() ? 1 : 0;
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

