#include "veldox/library.h"

#include "veldox/networktransport.h"
#include "veldox/portthread.h"

#include <QCoreApplication>

namespace veldox::internal {

namespace {

void DestroyPort(Library &lib)
{
    lib.transport = nullptr;
    lib.network.reset();
    lib.device.Destroy();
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
    // CleanUpWithApplication); this catches a process that never had one, or ended
    // without destroying it. The library's own thread takes its port with it.
    if (thread) {
        thread->Call([this] { DestroyPort(*this); });
        thread->Stop();
        thread.reset();
        return;
    }
    DestroyPort(*this);
}

void CleanUpWithApplication()
{
    Library &lib = TheLibrary();
    if (!lib.thread && !lib.cleanupRegistered && QCoreApplication::instance()) {
        qAddPostRoutine(DestroyPortAtApplicationExit);
        lib.cleanupRegistered = true;
    }
}

void ClosePort()
{
    if (Transport *transport = TheLibrary().transport)
        transport->Close();
}

} // namespace veldox::internal
