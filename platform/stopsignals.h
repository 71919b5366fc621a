// Ending a program cleanly on SIGINT, SIGTERM or SIGHUP (Ctrl-C, systemctl stop, a
// logout): the handler only writes a byte to a pipe, and the program's own loop
// watches the pipe's read end (by polling it, or with a notifier, see
// stopsignalnotifier.h) and shuts down in its own time.
#pragma once

namespace quorvel::platform {

// What a further stop signal does while the program is shutting down.
enum class SecondStop {
    // It is queued like the first; the program keeps shutting down in its own time.
    Queued,
    // It ends the program at once, with the signal's default action: a shutdown that
    // hangs can always be cut short.
    EndsAtOnce,
};

// Routes SIGINT, SIGTERM and SIGHUP to the pipe and ignores SIGPIPE. Returns the
// pipe's read end (non-blocking, closed on exec), or -1 after printing why (prefixed
// with program) on stderr. Called again, it returns the same pipe and only changes
// what a second signal does.
int WatchStopSignals(const char *program, SecondStop second = SecondStop::Queued);

// True once a stop signal has arrived on the pipe whose read end is stopFd. It stays
// true: the byte is left in the pipe.
bool StopRequested(int stopFd);

// Takes the bytes written so far out of the pipe, so a notifier on it goes quiet;
// true when there was at least one.
bool TakeStopSignals(int stopFd);

} // namespace quorvel::platform
