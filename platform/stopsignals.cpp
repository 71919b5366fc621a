#include "platform/stopsignals.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

int g_stopWrite = -1;

extern "C" void OnStopSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(g_stopWrite, &byte, 1);
    static_cast<void>(written);
}

} // namespace

int WatchStopSignals(const char *program)
{
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror((std::string(program) + ": pipe").c_str());
        return -1;
    }
    g_stopWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stopPipe[0];
}

bool StopRequested(int stopFd)
{
    pollfd watch{stopFd, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

} // namespace platform
