/*
 * Turns stop signals into bytes in a process-wide pipe, so the real shutdown work runs outside the
 * handler. WatchStopSignals sets up the pipe and handlers once; afterwards StopRequested peeks at
 * the read end, while TakeStopSignals empties it.
 */
#include "platform/stopsignals.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace quorvel::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_stopRead = -1;
int g_stopWrite = -1;
volatile std::sig_atomic_t g_endsAtOnce = 0;
volatile std::sig_atomic_t g_signalsSeen = 0;

extern "C" void OnStopSignal(int sig)
{
    if (g_endsAtOnce && g_signalsSeen > 0) {
        // The default action, taken as soon as this handler returns (the signal is
        // blocked until then). Both calls are async-signal-safe.
        for (const int stop : kStopSignals)
            std::signal(stop, SIG_DFL);
        std::raise(sig);
        return;
    }
    // Counted in both modes: if a later WatchStopSignals call switches to EndsAtOnce, a signal
    // already seen makes the next one final.
    g_signalsSeen = g_signalsSeen + 1;
    const char byte = 1;
    // When the pipe is full this byte is dropped, but those already in it keep the read end
    // readable.
    const ssize_t written = ::write(g_stopWrite, &byte, 1);
    static_cast<void>(written);
}

} // namespace

int WatchStopSignals(const char *program, SecondStop second)
{
    g_endsAtOnce = second == SecondStop::EndsAtOnce ? 1 : 0;
    if (g_stopRead >= 0)
        return g_stopRead;

    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror((std::string(program) + ": pipe").c_str());
        return -1;
    }
    // Both ends are stored before the handler is installed, since a signal may arrive right after
    // sigaction and the handler writes to g_stopWrite.
    g_stopRead = stopPipe[0];
    g_stopWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Another stop signal waits while the handler runs, so the two never race.
    for (const int sig : kStopSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (const int sig : kStopSignals)
        ::sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return g_stopRead;
}

bool StopRequested(int stopFd)
{
    pollfd watch{stopFd, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

bool TakeStopSignals(int stopFd)
{
    bool any = false;
    char bytes[16];
    while (::read(stopFd, bytes, sizeof bytes) > 0)
        any = true;
    return any;
}

} // namespace quorvel::platform
