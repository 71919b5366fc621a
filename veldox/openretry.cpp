/*
 * Opens a serial port despite a lock that clears within moments, and words the reason when a lock
 * stays.
 */
#include "veldox/openretry.h"

#include "ports/lockfile.h"

#include <chrono>
#include <thread>

namespace veldox::internal {

namespace {

// A port found locked is tried this often, this many milliseconds apart.
constexpr int kOpenAttempts = 5;
constexpr int kOpenRetryMs = 20;

} // namespace

bool OpenWithRetry(QSerialPort &port)
{
    for (int attempt = 1;; ++attempt) {
        if (port.open(QIODevice::ReadWrite))
            return true;
        // Another failure, such as a missing device, ends the loop at once. The fifth attempt
        // returns without sleeping, so the waits add up to at most 4 x 20 = 80 ms.
        if (port.error() != QSerialPort::PermissionError || attempt == kOpenAttempts)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
    }
}

QString LockProblem(const QString &device)
{
    const quorvel::ports::LockHolder holder = quorvel::ports::FindLockHolder(device);
    if (holder.state == quorvel::ports::LockHolder::State::Stale)
        return QStringLiteral("locked by a stale lock file %1").arg(holder.lockFile);
    return quorvel::ports::LockRefusal(holder);
}

} // namespace veldox::internal
