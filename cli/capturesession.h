// A run of captures, exactly as the window takes them: the library's port opened
// once with the port's fixed settings, then per capture the window's capture cycle
// (and in spectrum mode its transform) on the same kind of record, and the port
// closed at the end. Captures start `interval` apart, timed like the window's Auto;
// each one's text is written whole before the next starts. When the device goes
// away (unplugged, hung up), the capture it cut is left out, and the run either
// waits for the port to come back or ends, as the options say.
#pragma once

#include "protocol/protocol.h"
#include "acquisition/record.h"
#include "cli/captureoutput.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <string>

namespace quorvel::serial {
class SerialInterface;
}
namespace quorvel::platform {
class StopSignalNotifier;
}

namespace cli {

struct CaptureOptions
{
    int port = 2;
    int channel = 6;
    long long count = 1;  // 0: until stopped
    int intervalMs = quorvel::protocol::kRepeatIntervalMs;
    bool spectrum = false;
    OutputFormat format = OutputFormat::Csv;
    bool reopen = true;    // wait for a port that went away to come back
    int reopenMs = 500;    // and try to open it this often
};

// The port as a run sees it beyond the calls of a capture: the library closes a port
// whose device hung up or went away, and says why.
class RunPort
{
public:
    virtual ~RunPort() = default;
    // False once the port is closed (by the library, after its device went away).
    virtual bool isOpen() = 0;
    // Why the port was lost, as one phrase ("the device hung up"); may be empty.
    virtual std::string lostReason() = 0;
    // Tries once to open the port again, saying nothing; true when it is open.
    virtual bool reopen() = 0;
    // True when a stop signal cuts the port's reads short (a network port's are), so
    // that a capture missing samples at a stop was cut by it, not sent so.
    virtual bool stopCutsReads() { return false; }
    // After a reopen, where the port now leads, for the line that says it is back:
    // " on /dev/pts/3", and when that is another device than before, which was. Empty
    // where it is not known.
    virtual std::string whereNow() { return {}; }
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
using quorvel::protocol::PortSettings;

class CaptureSession : public QObject
{
    Q_OBJECT

public:
    // The port must be open already (OPENCOM with PortSettings(options.port)); the
    // session closes it when it ends. stop may be null; so may port, for a port that
    // is never lost.
    CaptureSession(quorvel::serial::SerialInterface &serial, const CaptureOptions &options, Output &output,
                   ProgressLine &progress, quorvel::platform::StopSignalNotifier *stop, RunPort *port = nullptr);

    // Runs the captures and returns the exit status: 0 when all were taken, or a
    // stop signal or a reader that went away ended the run; 1 on a write error, or
    // when the run ended while the port was gone. What went wrong is said on
    // standard error.
    int run();

    // The captures written.
    long long captures() const { return m_done; }

private:
    void RunCapture();
    void WriteFailed();
    void PortLost(bool cut);
    void TryReopen();
    void Finish(int status);
    bool StopRequested() const;
    // One line "quorvel-cli: text" on standard error, the progress line out of the way.
    void Say(const std::string &text);
    std::string PortName() const;

    quorvel::serial::SerialInterface &m_serial;
    CaptureOptions m_options;
    Output &m_output;
    ProgressLine &m_progress;
    quorvel::platform::StopSignalNotifier *m_stop;
    RunPort *m_port;

    // The window's record and work buffer, zero at the start as there.
    quorvel::acquisition::Record Samples{};
    quorvel::acquisition::Record Weighted{};

    QTimer m_timer;      // the cadence, like the window's Timer1
    QTimer m_progressTick;
    QTimer m_reopenTimer;  // while the port is gone
    QElapsedTimer m_clock;
    QElapsedTimer m_goneFor;
    bool m_gone = false;
    long long m_done = 0;
    bool m_finished = false;
    int m_status = 0;
};

} // namespace cli
