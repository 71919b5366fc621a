#include "veldox/library.h"

#include "veldox/hangup.h"
#include "veldox/messages.h"
#include "veldox/network.h"
#include "veldox/networktransport.h"
#include "veldox/portthread.h"

#include <QCoreApplication>

namespace veldox::internal {

namespace {

void DestroyPort(Library &lib)
{
    lib.network.reset();
    if (lib.port) {
        ClosePort();
        lib.port.reset();
    }
    // A later QCoreApplication needs the routine registered again.
    lib.cleanupRegistered = false;
}

void DestroyPortAtApplicationExit()
{
    DestroyPort(TheLibrary());
}

} // namespace

Library &TheLibrary()
{
    static Library instance;
    return instance;
}

Library::~Library()
{
    // In a Qt program the port normally went with the QCoreApplication (see
    // PortObject); this catches a process that never had one, or ended without
    // destroying it. The library's own thread takes its port with it.
    if (thread) {
        thread->Call([this] { DestroyPort(*this); });
        thread->Stop();
        thread.reset();
        return;
    }
    DestroyPort(*this);
}

QSerialPort &PortObject()
{
    Library &lib = TheLibrary();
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
            Library &current = TheLibrary();
            if (current.port && HungUp(*current.port))
                LosePort();
            else if (current.hangUpWatch)
                current.hangUpWatch->setEnabled(false);  // out-of-band data: never wake for it again
        });
    }
    CleanUpWithApplication();
    return *lib.port;
}

void CleanUpWithApplication()
{
    Library &lib = TheLibrary();
    if (!lib.thread && !lib.cleanupRegistered && QCoreApplication::instance()) {
        qAddPostRoutine(DestroyPortAtApplicationExit);
        lib.cleanupRegistered = true;
    }
}

bool IsOpen()
{
    const Library &lib = TheLibrary();
    return lib.port && lib.port->isOpen();
}

void ClosePort()
{
    Library &lib = TheLibrary();
    CloseNetworkPort();
    if (!lib.port || lib.closing)
        return;
    lib.closing = true;
    // The watch goes first: its descriptor is about to be closed.
    if (lib.hangUpWatch)
        lib.hangUpWatch->setEnabled(false);
    lib.waiting.clear();
    lib.waitingRead = 0;
    lib.lock.Release();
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

void LosePort()
{
    Library &lib = TheLibrary();
    if (!lib.port || lib.closing)
        return;
    // Qt may have closed a failed port itself; the reason found first stays.
    if (lib.port->isOpen() || lib.lastError.isEmpty())
        KeepError(LossReason(*lib.port));
    ClosePort();
}

} // namespace veldox::internal
