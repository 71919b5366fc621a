// The library's state, one for the process, and the life of its one QSerialPort:
// made on first use with its watches for failure and hang-up, closed, closed because
// its device failed or went away, and destroyed with the QCoreApplication or the
// library.
#pragma once

#include "ports/portlock.h"
#include "veldox/exchangelimits.h"
#include "veldox/linesettings.h"

#include <QByteArray>
#include <QSerialPort>
#include <QSocketNotifier>

#include <memory>

namespace veldox::internal {

constexpr int kDefaultReadTimeoutMs = 100;

class NetworkTransport;
class PortThread;

struct Library
{
    // Made on first use, on the thread the library's calls run on. It goes with the
    // QCoreApplication in a Qt program (see PortObject), else with the library.
    std::unique_ptr<QSerialPort> port;
    // Only in a host whose thread has no Qt event machinery; see OnPortThread.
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
    // (see SaveLine); TIMEINIT drops it with the rest.
    QByteArray waiting;
    qsizetype waitingRead = 0;
    // The reason of the last failure since the last successful OPENCOM, in UTF-8.
    QByteArray lastError;
    // Whether a failed OPENCOM prints its line on stderr (MESSAGES).
    bool messages = true;
    // The open port's locks: the UUCP programs' lock file, and flock, on a descriptor
    // of the library's own until Qt Serial Port has opened the device, then on Qt's
    // (which makes Qt's lock file itself as it opens the device).
    quorvel::ports::PortLock lock;
    // The open port when it leads over the network (then port is not in use); it
    // goes with the QCoreApplication like port.
    std::unique_ptr<NetworkTransport> network;

    ~Library();
};

Library &TheLibrary();

// Has what the library holds that uses Qt's event machinery destroyed together with
// the QCoreApplication, while that machinery still exists (see PortObject).
void CleanUpWithApplication();

// The library's QSerialPort, created on first use. In a Qt program it is destroyed
// together with the QCoreApplication, while Qt's event machinery that its notifiers
// use still exists, rather than during static destruction; on the library's own
// thread it goes with the library.
QSerialPort &PortObject();

bool IsOpen();

void ClosePort();

// Closes the port because its device failed or went away, keeping why for LASTERROR.
void LosePort();

} // namespace veldox::internal
