// The whole program as main() runs it: the toolkit, the serial library, the window,
// and a clean shutdown when a stop signal comes.
#pragma once

#include <functional>

namespace quorvel::app {

class MainWindow;

// Runs the program until its window is closed, or until SIGTERM, SIGINT or SIGHUP,
// which act like the window's close button (the repeat stops, the port closes,
// exit status 0); a second such signal ends the program at once. programName is
// argv[0]: the toolkit sees no other command line. shown, when given, runs once the
// window is on screen (tests use it to drive the real program).
int RunProgram(char *programName, const std::function<void(MainWindow &)> &shown = {});

} // namespace quorvel::app
