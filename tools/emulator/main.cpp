// quorvel-avr-board: the board's own firmware on a simulated ATmega328P, its serial
// line on a pseudo-terminal, for trying Quorvel and its firmware without hardware and
// for the tests. See --help.

#include "emulatedboard.h"
#include "emulatoroptions.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int g_stopWrite = -1;

extern "C" void OnStopSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(g_stopWrite, &byte, 1);
    static_cast<void>(written);
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    const auto options = avrboard::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "quorvel-avr-board: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(avrboard::HelpText().c_str(), stdout);
        return 0;
    }

    // The signal handler only writes to this pipe; the serving loop watches it.
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("quorvel-avr-board: pipe");
        return 1;
    }
    g_stopWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    avrboard::EmulatedBoard board(*options, stopPipe[0]);
    return board.Run();
}
