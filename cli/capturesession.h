// A run of captures, exactly as the window takes them: the library's port opened
// once with the port's fixed settings, then per capture the window's capture cycle
// (and in spectrum mode its transform) on the same kind of record, and the port
// closed at the end. Captures start `interval` apart, timed like the window's Auto;
// each one's text is written whole before the next starts.
#pragma once

#include "acquisition/ports.h"
#include "acquisition/record.h"
#include "cli/captureoutput.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <string>

namespace quorvel {
class SerialInterface;
}
namespace platform {
class StopSignalNotifier;
}

namespace cli {

struct CaptureOptions
{
    int port = 2;
    int channel = 6;
    long long count = 1;  // 0: until stopped
    int intervalMs = quorvel::kRepeatIntervalMs;
    bool spectrum = false;
    OutputFormat format = OutputFormat::Csv;
};

// Where the text goes: a file descriptor written with plain write calls, so that a
// capture's text is handed to the system whole and nothing waits in a buffer.
class Output
{
public:
    explicit Output(int fd) : m_fd(fd) {}
    // False on a write error; then error() is the system's error number.
    bool write(const std::string &text);
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
};

// "3 of 10 captures, 1.5 s" on standard error, redrawn in place; only when standard
// error is a terminal.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled) : m_enabled(enabled) {}
    bool enabled() const { return m_enabled; }
    void show(long long done, long long total, double seconds);
    // Takes the line away before other text appears on the same terminal.
    void clear();
    // Leaves the last state standing, with a line end.
    void finish();

private:
    bool m_enabled;
    bool m_shown = false;
    std::string m_text;
};

// The settings string the window uses for COMn.
using quorvel::PortSettings;

class CaptureSession : public QObject
{
    Q_OBJECT

public:
    // The port must be open already (OPENCOM with PortSettings(options.port)); the
    // session closes it when it ends. stop may be null.
    CaptureSession(quorvel::SerialInterface &serial, const CaptureOptions &options, Output &output,
                   ProgressLine &progress, platform::StopSignalNotifier *stop);

    // Runs the captures and returns the exit status: 0 when all were taken or a
    // stop signal (or a reader that went away) ended the run, 1 on a write error.
    int run();

    long long captures() const { return m_done; }

private:
    void RunCapture();
    void Finish(int status);
    bool StopRequested() const;

    quorvel::SerialInterface &m_serial;
    CaptureOptions m_options;
    Output &m_output;
    ProgressLine &m_progress;
    platform::StopSignalNotifier *m_stop;

    // The window's record and work buffer, zero at the start as there.
    quorvel::Record Samples{};
    quorvel::Record Weighted{};

    QTimer m_timer;      // the cadence, like the window's Timer1
    QTimer m_progressTick;
    QElapsedTimer m_clock;
    long long m_done = 0;
    bool m_finished = false;
    int m_status = 0;
};

} // namespace cli
