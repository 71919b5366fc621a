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

std::atomic<int> g_stopFd{-1};

// The network module, beside this library (in the build tree, the installed tree, or
// an unpacked package alike); loaded once, and kept.
VeldoxNetworkFactory LoadModule(QString &problem)
{
    static VeldoxNetworkFactory factory = nullptr;
    if (factory)
        return factory;
    static const char anchor = 0;
    Dl_info self{};
    if (::dladdr(&anchor, &self) == 0 || !self.dli_fname) {
        problem = QStringLiteral("network ports need the network module, and this library cannot tell its own folder");
        return nullptr;
    }
    const QString module = QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath()
        + QStringLiteral("/libveldox-network.so");
    void *handle = ::dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
    void *symbol = handle ? ::dlsym(handle, VELDOX_NETWORK_FACTORY) : nullptr;
    if (!symbol) {
        problem = QStringLiteral("network ports need %1: %2").arg(module, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    factory = reinterpret_cast<VeldoxNetworkFactory>(symbol);
    return factory;
}

} // namespace

std::int16_t OpenNetworkPort(const quorvel::ports::PortSettings &settings, const std::string &name,
                             const quorvel::ports::DeviceLocation &location)
{
    Library &lib = TheLibrary();
    CleanUpWithApplication();
    QString problem;
    const quorvel::Result<quorvel::ports::NetworkAddress> address = quorvel::ports::ParseNetworkAddress(location.device);
    if (!address) {
        problem = QStringLiteral("not a network port: %1").arg(QString::fromStdString(address.Reason()));
    } else if (const VeldoxNetworkFactory factory = LoadModule(problem)) {
        lib.network.reset(factory(*address));
        lib.network->SetOnLost([](const QString &reason) { KeepError(reason); });
        const quorvel::Status opened = lib.network->Open(settings, StopDescriptor());
        if (!opened)
            problem = QString::fromStdString(opened.Reason());
    }
    if (!problem.isEmpty()) {
        lib.network.reset();
        KeepError(problem);
        Report("cannot open " + name + " (" + Printable(location.device) + "): " + Printable(problem));
        return 0;
    }
    lib.lastError.clear();
    return 1;
}

void SetStopDescriptor(int fd)
{
    g_stopFd = fd >= 0 ? fd : -1;
}

int StopDescriptor()
{
    return g_stopFd;
}

} // namespace veldox::internal
