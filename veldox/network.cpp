/*
 * Opens a network port by parsing the address, loading the module that implements the transport,
 * and connecting it. Each step runs only if the one before succeeded, and the first failure's text
 * ends up in the returned status. On success the transport stays in the library state; on failure
 * it is destroyed. The stop descriptor is kept apart, as a single process-wide value.
 */
#include "veldox/network.h"

#include "ports/portfolder.h"
#include "veldox/library.h"
#include "veldox/messages.h"
#include "veldox/networktransport.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <dlfcn.h>

namespace veldox::internal {

namespace {

// Atomic, so it can be set on one thread while another reads it, without a lock.
std::atomic<int> g_stopFd{-1};

// The network module, beside this library (in the build tree, the installed tree, or
// an unpacked package alike); loaded once, and kept. Only a module whose identity is
// this library's own is used: one of another build may lay out what the two pass
// each other differently, and calling it could crash the program.
quorvel::Result<VeldoxNetworkFactory> LoadModule()
{
    static VeldoxNetworkFactory factory = nullptr;
    // Set only after every check has passed, so a failed load is tried again at the next open.
    if (factory)
        return factory;
    // The address of a static in this code lies inside this library, so dladdr names the library's
    // file and not the host program's.
    static const char anchor = 0;
    Dl_info self{};
    if (::dladdr(&anchor, &self) == 0 || !self.dli_fname)
        return quorvel::Failure{"network ports need the network module, and this library cannot tell its own folder"};
    const QString module = QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath()
        + QStringLiteral("/libveldox-network.so");
    const auto refused = [&module](const QString &why) {
        return quorvel::Failure{QStringLiteral("network ports need %1: %2").arg(module, why).toStdString()};
    };
    // RTLD_NOW resolves the module's symbols here, so a missing one becomes a refusal with a
    // reason instead of ending the program at a later call.
    void *handle = ::dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return refused(QString::fromLocal8Bit(::dlerror()));
    const auto identity = reinterpret_cast<VeldoxNetworkIdentityFunction>(::dlsym(handle, VELDOX_NETWORK_IDENTITY_SYMBOL));
    if (!identity) {
        return refused(QStringLiteral("it is not this library's network module (it tells no identity)"));
    }
    // The identity function is the only one called before the builds are known to match. The cut
    // to 200 characters bounds what a foreign module can put into the message.
    const QString theirs = QString::fromUtf8(identity()).left(200);
    const QString ours = QStringLiteral(VELDOX_NETWORK_IDENTITY);
    if (theirs != ours) {
        return refused(QStringLiteral("it is the network module of another build (%1), not of this library (%2)")
            .arg(theirs, ours));
    }
    void *symbol = ::dlsym(handle, VELDOX_NETWORK_FACTORY);
    if (!symbol) {
        const QString why = QString::fromLocal8Bit(::dlerror());
        return refused(why);
    }
    factory = reinterpret_cast<VeldoxNetworkFactory>(symbol);
    return factory;
}

} // namespace

quorvel::Status OpenNetworkPort(const quorvel::ports::PortSettings &settings, const QString &device)
{
    Library &lib = TheLibrary();
    CleanUpWithApplication();
    QString problem;
    const quorvel::Result<quorvel::ports::NetworkAddress> address = quorvel::ports::ParseNetworkAddress(device);
    if (!address) {
        problem = QStringLiteral("not a network port: %1").arg(QString::fromStdString(address.Reason()));
    } else if (const quorvel::Result<VeldoxNetworkFactory> factory = LoadModule(); !factory) {
        problem = QString::fromStdString(factory.Reason());
    } else {
        // The new transport is made before reset destroys the previous one, so for a moment both
        // exist.
        lib.network.reset((*factory)(*address));
        // Both callbacks are in place before Open, so a loss or notice after the connection is
        // made has somewhere to go.
        lib.network->SetOnLost([](const QString &reason) { KeepError(reason); });
        lib.network->SetOnNotice([](const QString &line) { Notice(Printable(line)); });
        // The descriptor is passed by value: a SetStopDescriptor call during this open does not
        // change what it watches.
        const quorvel::Status opened = lib.network->Open(settings, StopDescriptor());
        if (!opened)
            problem = QString::fromStdString(opened.Reason());
    }
    if (!problem.isEmpty()) {
        lib.network.reset();
        return quorvel::Failure{problem.toStdString()};
    }
    return quorvel::Status::Ok();
}

void SetStopDescriptor(int fd)
{
    // Every negative value is stored as -1, so -7 also means none.
    g_stopFd = fd >= 0 ? fd : -1;
}

int StopDescriptor()
{
    return g_stopFd;
}

} // namespace veldox::internal
