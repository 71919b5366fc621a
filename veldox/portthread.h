// The library's own thread, for hosts that are not Qt programs (a C program, Python's
// ctypes): their threads have no Qt event machinery, which QSerialPort's notifiers
// need. OnPortThread decides on the first call where the port lives, and runs each
// operation there.
#pragma once

#include "veldox/library.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace veldox::internal {

// The library's own thread, for hosts without Qt's event machinery: it runs one call
// at a time, handed over by Call(), and nothing else. The port's notifiers are
// registered with this thread's event dispatcher and never fire: every wait of the
// library is a blocking one, here as on a Qt program's thread.
class PortThread final : public QThread
{
public:
    // Carries out the call on this thread and returns when it is done.
    void Call(const std::function<void()> &job);

    // Ends the thread once the call under way, if any, is done.
    void Stop();

protected:
    void run() override;

private:
    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void()> *m_call = nullptr;
    bool m_done = false;
    bool m_stopping = false;
};

// Runs one of the library's operations where the port lives. The first call decides:
// a thread with Qt's event machinery keeps the port itself; otherwise the library
// starts its own thread, and every call from then on is carried out there.
template <typename Call>
auto OnPortThread(Call call) -> decltype(call())
{
    Library &lib = TheLibrary();
    if (!lib.thread && !lib.device.Made() && !QThread::currentThread()->eventDispatcher()) {
        lib.thread = std::make_unique<PortThread>();
        lib.thread->start();
    }
    if (!lib.thread)
        return call();
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        lib.thread->Call(call);
    } else {
        Result result{};
        lib.thread->Call([&] { result = call(); });
        return result;
    }
}

} // namespace veldox::internal
