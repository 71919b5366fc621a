/*
 * Supplies single input bytes, waits for more, and limits how long the reads of one exchange may
 * wait in total. ReadWaitMs gives the length of the next wait and CountReadWait charges the time
 * spent, both through counters kept in Library.
 */
#include "veldox/readbudget.h"

#include "veldox/hangup.h"
#include "veldox/library.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace veldox::internal {

namespace {

// The reads of one exchange wait this long in all: a board that trickles its bytes
// just inside the per-byte time-out must not hold the program for minutes.
constexpr qint64 kExchangeReadWaitNs = 1'000'000'000;

} // namespace

int TakeByte(QSerialPort &port)
{
    Library &lib = TheLibrary();
    if (lib.waitingRead < lib.waiting.size())
        return static_cast<unsigned char>(lib.waiting.at(lib.waitingRead++));
    char c = 0;
    if (port.bytesAvailable() > 0 && port.getChar(&c))
        return static_cast<unsigned char>(c);
    return -1;
}

bool WaitForInput(QSerialPort &port, int timeoutMs)
{
    // One deadline covers all passes, so a wake-up that brings no bytes does not restart the
    // time-out. A time-out of 0 still makes one pass.
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        port.clearError();
        const bool ready = port.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        // Checked before any failure, so bytes that did arrive are still delivered.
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

int ReadWaitMs(const Library &lib)
{
    if (lib.exchangeTimedOut)
        return 0;
    const qint64 leftNs = kExchangeReadWaitNs - lib.exchangeWaitedNs;
    // Rounded up, so a remainder below 1 ms still allows a wait: with 950.2 ms spent, 49.8 ms are
    // left and become 50.
    const qint64 leftMs = (leftNs + 999'999) / 1'000'000;
    return static_cast<int>(std::min<qint64>(lib.readTimeoutMs, std::max<qint64>(leftMs, 0)));
}

void CountReadWait(Library &lib, qint64 waitedNs)
{
    lib.exchangeWaitedNs += waitedNs;
    if (lib.exchangeWaitedNs >= kExchangeReadWaitNs)
        lib.exchangeTimedOut = true;
}

} // namespace veldox::internal
