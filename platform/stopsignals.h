// Ending a board cleanly on a signal: the handler only writes a byte to a pipe, and
// the serving loop, which polls the pipe's read end, stops and removes its link.
#pragma once

namespace platform {

// Routes SIGINT, SIGTERM and SIGHUP to the pipe and ignores SIGPIPE. Returns the
// pipe's read end, or -1 after printing why (prefixed with program) on stderr.
int WatchStopSignals(const char *program);

// True once a stop signal has arrived on the pipe whose read end is stopFd.
bool StopRequested(int stopFd);

} // namespace platform
