#include "cli/capturesession.h"

#include "acquisition/capture.h"
#include "cli/messages.h"
#include "display/spectrum/spectrum.h"
#include "serial/serialinterface.h"
#include "platform/stopsignalnotifier.h"

#include <QEventLoop>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace cli {

void ProgressLine::show(long long done, long long total, double seconds)
{
    if (!m_enabled)
        return;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    m_text = total > 0 ? std::to_string(done) + " of " + std::to_string(total) + " captures, " + elapsed
                       : std::to_string(done) + " captures, " + elapsed + " (Ctrl-C ends)";
    const std::string line = "\r\033[K" + m_text;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::clear()
{
    if (!m_enabled || !m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void ProgressLine::finish()
{
    if (!m_enabled || m_text.empty())
        return;
    const std::string line = "\r\033[K" + m_text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    m_shown = false;
}

CaptureSession::CaptureSession(quorvel::serial::SerialInterface &serial, const CaptureOptions &options, Output &output,
                               ProgressLine &progress, quorvel::platform::StopSignalNotifier *stop, RunPort *port)
    : m_serial(serial)
    , m_options(options)
    , m_output(output)
    , m_progress(progress)
    , m_stop(stop)
    , m_port(port)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_options.intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CaptureSession::RunCapture);
    // Between captures the elapsed time keeps counting on the progress line.
    m_progressTick.setInterval(1000);
    connect(&m_progressTick, &QTimer::timeout, this, [this] {
        m_progress.show(m_done, m_options.count, static_cast<double>(m_clock.nsecsElapsed()) * 1e-9);
    });
    m_reopenTimer.setInterval(m_options.reopenMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, &CaptureSession::TryReopen);
    if (m_stop)
        connect(m_stop, &quorvel::platform::StopSignalNotifier::StopRequested, this, [this] {
            if (m_gone && !m_finished)
                Say("stopped while " + PortName() + " was gone");
            Finish(m_gone ? 1 : 0);
        });
}

bool CaptureSession::StopRequested() const
{
    return m_stop && m_stop->Requested();
}

std::string CaptureSession::PortName() const
{
    return "COM" + std::to_string(m_options.port);
}

void CaptureSession::Say(const std::string &text)
{
    m_progress.clear();
    PrintMessage(QString::fromStdString(text));
    std::fflush(stderr);
}

int CaptureSession::run()
{
    if (m_options.format == OutputFormat::Csv && !m_output.write(CsvHeader())) {
        WriteFailed();
        return m_status;
    }
    // The first capture starts at once, the others on the timer's ticks.
    m_clock.start();
    m_timer.start();
    if (m_progress.enabled())
        m_progressTick.start();
    RunCapture();
    QEventLoop loop;
    while (!m_finished)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return m_status;
}

namespace {

// True when a sample is missing: a record whose reads all came is whole data, even
// when the device went away right after its last byte.
bool Incomplete(const quorvel::acquisition::Record &samples)
{
    for (int slot = 0; slot < quorvel::protocol::kRecordLength; ++slot)
        if (samples[static_cast<std::size_t>(slot)] < 0)
            return true;
    return false;
}

} // namespace

void CaptureSession::RunCapture()
{
    if (m_finished || m_gone)
        return;
    if (StopRequested()) {
        Finish(0);
        return;
    }
    // Lost between captures, while the program's event loop watched the port.
    if (m_port && !m_port->isOpen()) {
        PortLost(false);
        return;
    }
    // Time of this capture's start, from the first written one's (which starts the
    // clock again: one cut short by a lost port before it is not in the file).
    if (m_done == 0)
        m_clock.restart();
    const qint64 startNs = m_done == 0 ? 0 : m_clock.nsecsElapsed();

    // The window's RunCapture without the drawing.
    quorvel::acquisition::CaptureRecord(m_serial, static_cast<std::int16_t>(m_options.channel), Samples);
    const bool lost = m_port && !m_port->isOpen();
    // The reads after the device went away gave -1 for want of a port, not because
    // the board sent nothing: such a record is no data.
    if (lost && Incomplete(Samples)) {
        PortLost(true);
        return;
    }
    // A stop signal ends the library's waits on a network port at once: a capture it
    // cut short is no data either.
    if (m_port && m_port->stopCutsReads() && StopRequested() && Incomplete(Samples)) {
        Say("stopped; the capture it cut short is left out");
        Finish(0);
        return;
    }
    if (m_options.spectrum)
        quorvel::display::spectrum::ComputeSpectrum(Samples, Weighted);

    ++m_done;
    CaptureInfo info;
    info.number = m_done;
    // Whole microseconds: finer is noise, and the digits stay short.
    info.seconds = static_cast<double>(startNs / 1000) / 1e6;
    info.port = m_options.port;
    info.channel = m_options.channel;
    info.spectrum = m_options.spectrum;
    m_progress.clear();
    if (!m_output.write(FormatCapture(m_options.format, info, Samples))) {
        WriteFailed();
        return;
    }
    m_progress.show(m_done, m_options.count, static_cast<double>(m_clock.nsecsElapsed()) * 1e-9);
    if ((m_options.count > 0 && m_done >= m_options.count) || StopRequested())
        Finish(0);
    else if (lost)
        PortLost(false);
}

void CaptureSession::WriteFailed()
{
    if (m_output.stopped()) {
        // A stop signal while the output took nothing (a FIFO or pipe nobody reads):
        // the run ends at once, as it would between captures.
        Say("stopped while the write to " + m_output.name() + " was blocked; its last capture may be cut short");
        Finish(0);
    } else if (m_output.error() == EPIPE) {
        // A reader that went away (a pipe into head) ends the run like a stop.
        Finish(0);
    } else {
        Say("cannot write " + m_output.name() + ": " + std::strerror(m_output.error()));
        Finish(1);
    }
}

void CaptureSession::PortLost(bool cut)
{
    m_timer.stop();
    std::string text = "lost " + PortName();
    const std::string reason = m_port->lostReason();
    if (!reason.empty())
        text += ": " + reason;
    if (cut)
        text += "; the capture it cut short is left out";
    if (!m_options.reopen || StopRequested()) {
        Say(text);
        Finish(1);
        return;
    }
    char every[32];
    std::snprintf(every, sizeof every, "%g", m_options.reopenMs / 1000.0);
    Say(text + "; trying to open it again every " + every + " s");
    m_gone = true;
    m_goneFor.start();
    m_reopenTimer.start();
}

void CaptureSession::TryReopen()
{
    if (m_finished || !m_gone)
        return;
    if (!m_port->reopen())
        return;
    m_gone = false;
    m_reopenTimer.stop();
    char after[32];
    std::snprintf(after, sizeof after, "%.1f", static_cast<double>(m_goneFor.elapsed()) / 1000.0);
    Say(PortName() + " is back after " + after + " s" + m_port->whereNow() + "; the captures go on");
    // The cadence starts again from here.
    m_timer.start();
    RunCapture();
}

void CaptureSession::Finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_status = status;
    m_timer.stop();
    m_progressTick.stop();
    m_reopenTimer.stop();
    m_serial.CLOSECOM();
    m_progress.finish();
}

} // namespace cli
