/*
 * Hands one call at a time from a waiting caller to the thread's own loop: a pointer and two flags
 * under one mutex carry the request over and the completion back, with one condition variable for
 * both directions.
 */
#include "veldox/portthread.h"

namespace veldox::internal {

void PortThread::Call(const std::function<void()> &job)
{
    const std::lock_guard oneCaller(m_callers);
    std::unique_lock lock(m_mutex);
    // The pointer stays valid because this function returns only after run() has finished the job
    // and set m_done.
    m_call = &job;
    m_done = false;
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return m_done; });
}

void PortThread::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    wait();
}

void PortThread::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_call || m_stopping; });
        // A call already handed over is carried out even when a stop is requested.
        if (!m_call)
            return;
        const std::function<void()> *job = m_call;
        lock.unlock();
        (*job)();
        lock.lock();
        m_call = nullptr;
        m_done = true;
        m_wake.notify_all();
    }
}

} // namespace veldox::internal
