// The library's state, one for the process: the open port's transport, chosen by
// OPENCOM, and the exchange's read budget, the reason of the last failure and the
// stderr switch that every operation shares whichever way the port leads.
#pragma once

#include "veldox/deviceport.h"

#include <QByteArray>

#include <memory>

namespace veldox::internal {

constexpr int kDefaultReadTimeoutMs = 100;

class NetworkTransport;
class PortThread;

struct Library
{
    // Only in a host whose thread has no Qt event machinery; see OnPortThread.
    std::unique_ptr<PortThread> thread;
    bool cleanupRegistered = false;
    int readTimeoutMs = kDefaultReadTimeoutMs;
    // Set when a read of the current exchange has waited in vain; later reads of the
    // exchange then only take what has already arrived.
    bool exchangeTimedOut = false;
    // Time the reads of the current exchange have spent waiting so far.
    qint64 exchangeWaitedNs = 0;
    // The reason of the last failure since the last successful OPENCOM, in UTF-8.
    QByteArray lastError;
    // Whether a failed OPENCOM prints its line on stderr (MESSAGES).
    bool messages = true;
    // The port when it is a device; its QSerialPort is made on the first such open, on
    // the thread the library's calls run on, and goes with the QCoreApplication in a
    // Qt program (see CleanUpWithApplication), else with the library.
    DevicePort device;
    // The port when it leads over the network, made by the network module at each
    // such open; it goes with the QCoreApplication like the device's QSerialPort.
    std::unique_ptr<NetworkTransport> network;
    // The port the last successful OPENCOM opened, device or network, or null; it stays
    // chosen, closed, after CLOSECOM or a loss, until the next OPENCOM.
    Transport *transport = nullptr;

    ~Library();
};

Library &TheLibrary();

// Has what the library holds that uses Qt's event machinery destroyed together with
// the QCoreApplication, while that machinery still exists.
void CleanUpWithApplication();

// Closes the open port, if there is one.
void ClosePort();

} // namespace veldox::internal
