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

namespace quorvel::cli {

namespace {

// Back to the line's start, and the line cleared.
constexpr char kClearLine[] = "\r\033[K";

} // namespace

void ProgressLine::Show(long long done, long long total, double seconds)
{
    if (!m_enabled)
        return;
    const QString elapsed = QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    m_text = total > 0 ? QStringLiteral("%1 of %2 captures, %3").arg(done).arg(total).arg(elapsed)
                       : QStringLiteral("%1 captures, %2 (Ctrl-C ends)").arg(done).arg(elapsed);
    PrintError(QLatin1String(kClearLine) + m_text);
    m_shown = true;
}

void ProgressLine::Clear()
{
    if (!m_enabled || !m_shown)
        return;
    PrintError(QLatin1String(kClearLine));
    m_shown = false;
}

void ProgressLine::Finish()
{
    if (!m_enabled || m_text.isEmpty())
        return;
    PrintError(QLatin1String(kClearLine) + m_text + QLatin1Char('\n'));
    m_shown = false;
}

CaptureSession::CaptureSession(serial::SerialInterface &serial, const CaptureOptions &options, Output &output,
                               ProgressLine &progress, platform::StopSignalNotifier *stop, RunPort *port)
    : m_serial(serial)
    , m_options(options)
    , m_output(output)
    , m_progress(progress)
    , m_stop(stop)
    , m_port(port)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_options.intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CaptureSession::TakeCapture);
    // Between captures the elapsed time keeps counting on the progress line.
    m_progressTick.setInterval(1000);
    connect(&m_progressTick, &QTimer::timeout, this, [this] {
        m_progress.Show(m_done, m_options.count, static_cast<double>(m_clock.nsecsElapsed()) * 1e-9);
    });
    m_reopenTimer.setInterval(m_options.reopenMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, &CaptureSession::TryReopen);
    if (m_stop)
        connect(m_stop, &platform::StopSignalNotifier::StopRequested, this, [this] {
            if (m_gone && !m_finished)
                Say(QStringLiteral("stopped while %1 was gone").arg(PortText(m_options.port)));
            Finish(m_gone ? 1 : 0);
        });
}

bool CaptureSession::StopRequested() const
{
    return m_stop && m_stop->Requested();
}

void CaptureSession::Say(const QString &text)
{
    m_progress.Clear();
    PrintMessage(text);
}

int CaptureSession::Run()
{
    if (m_options.format == OutputFormat::Csv && !m_output.Write(CsvHeader())) {
        WriteFailed();
        return m_status;
    }
    // The first capture starts at once, the others on the timer's ticks.
    m_clock.start();
    m_timer.start();
    if (m_progress.Enabled())
        m_progressTick.start();
    TakeCapture();
    QEventLoop loop;
    while (!m_finished)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return m_status;
}

namespace {

// True when a sample is missing: a record whose reads all came is whole data, even
// when the device went away right after its last byte.
bool Incomplete(const acquisition::Record &samples)
{
    for (int slot = 0; slot < protocol::kRecordLength; ++slot)
        if (samples[static_cast<std::size_t>(slot)] < 0)
            return true;
    return false;
}

} // namespace

void CaptureSession::TakeCapture()
{
    if (m_finished || m_gone)
        return;
    if (StopRequested()) {
        Finish(0);
        return;
    }
    // Lost between captures, while the program's event loop watched the port.
    if (m_port && !m_port->IsOpen()) {
        PortLost(false);
        return;
    }
    // Time of this capture's start, from the first written one's (which starts the
    // clock again: one cut short by a lost port before it is not in the file).
    if (m_done == 0)
        m_clock.restart();
    const qint64 startNs = m_done == 0 ? 0 : m_clock.nsecsElapsed();

    // The window's RunCapture without the drawing.
    acquisition::CaptureRecord(m_serial, static_cast<std::int16_t>(m_options.channel), Samples);
    const bool lost = m_port && !m_port->IsOpen();
    // The reads after the device went away gave -1 for want of a port, not because
    // the board sent nothing: such a record is no data.
    if (lost && Incomplete(Samples)) {
        PortLost(true);
        return;
    }
    // A stop signal ends the library's waits on a network port at once: a capture it
    // cut short is no data either.
    if (m_port && m_port->StopCutsReads() && StopRequested() && Incomplete(Samples)) {
        Say(QStringLiteral("stopped; the capture it cut short is left out"));
        Finish(0);
        return;
    }
    if (m_options.spectrum)
        display::spectrum::ComputeSpectrum(Samples, Weighted);

    ++m_done;
    CaptureInfo info;
    info.number = m_done;
    // Whole microseconds: finer is noise, and the digits stay short.
    info.seconds = static_cast<double>(startNs / 1000) / 1e6;
    info.port = m_options.port;
    info.channel = m_options.channel;
    info.spectrum = m_options.spectrum;
    m_progress.Clear();
    if (!m_output.Write(FormatCapture(m_options.format, info, Samples))) {
        WriteFailed();
        return;
    }
    m_progress.Show(m_done, m_options.count, static_cast<double>(m_clock.nsecsElapsed()) * 1e-9);
    if ((m_options.count > 0 && m_done >= m_options.count) || StopRequested())
        Finish(0);
    else if (lost)
        PortLost(false);
}

void CaptureSession::WriteFailed()
{
    if (m_output.Stopped()) {
        // A stop signal while the output took nothing (a FIFO or pipe nobody reads):
        // the run ends at once, as it would between captures.
        Say(QStringLiteral("stopped while the write to %1 was blocked; its last capture may be cut short")
                .arg(QString::fromStdString(m_output.Name())));
        Finish(0);
    } else if (m_output.Error() == EPIPE) {
        // A reader that went away (a pipe into head) ends the run like a stop.
        Finish(0);
    } else {
        Say(QStringLiteral("cannot write %1: %2").arg(QString::fromStdString(m_output.Name()), ErrorText(m_output.Error())));
        Finish(1);
    }
}

void CaptureSession::PortLost(bool cut)
{
    m_timer.stop();
    QString text = QStringLiteral("lost ") + PortText(m_options.port);
    const QString reason = QString::fromStdString(m_port->LostReason());
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    if (cut)
        text += QStringLiteral("; the capture it cut short is left out");
    if (!m_options.reopen || StopRequested()) {
        Say(text);
        Finish(1);
        return;
    }
    Say(text + QStringLiteral("; trying to open it again every ") + SecondsText(m_options.reopenMs));
    m_gone = true;
    m_goneFor.start();
    m_reopenTimer.start();
}

void CaptureSession::TryReopen()
{
    if (m_finished || !m_gone)
        return;
    if (!m_port->Reopen())
        return;
    m_gone = false;
    m_reopenTimer.stop();
    Say(QStringLiteral("%1 is back after %2 s%3; the captures go on")
            .arg(PortText(m_options.port), QString::number(static_cast<double>(m_goneFor.elapsed()) / 1000.0, 'f', 1),
                 QString::fromStdString(m_port->WhereNow())));
    // The cadence starts again from here.
    m_timer.start();
    TakeCapture();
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
    m_progress.Finish();
}

} // namespace quorvel::cli
