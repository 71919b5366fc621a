#include "cli/capturesession.h"

#include "acquisition/capture.h"
#include "display/spectrum/spectrum.h"
#include "serial/serialinterface.h"
#include "platform/stopsignalnotifier.h"

#include <QEventLoop>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace cli {

bool Output::write(const std::string &text)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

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

CaptureSession::CaptureSession(quorvel::SerialInterface &serial, const CaptureOptions &options, Output &output,
                               ProgressLine &progress, platform::StopSignalNotifier *stop)
    : m_serial(serial)
    , m_options(options)
    , m_output(output)
    , m_progress(progress)
    , m_stop(stop)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_options.intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CaptureSession::RunCapture);
    // Between captures the elapsed time keeps counting on the progress line.
    m_progressTick.setInterval(1000);
    connect(&m_progressTick, &QTimer::timeout, this, [this] {
        m_progress.show(m_done, m_options.count, static_cast<double>(m_clock.nsecsElapsed()) * 1e-9);
    });
    if (m_stop)
        connect(m_stop, &platform::StopSignalNotifier::stopRequested, this, [this] { Finish(0); });
}

bool CaptureSession::StopRequested() const
{
    return m_stop && m_stop->requested();
}

int CaptureSession::run()
{
    if (m_options.format == OutputFormat::Csv && !m_output.write(CsvHeader())) {
        Finish(m_output.error() == EPIPE ? 0 : 1);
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

void CaptureSession::RunCapture()
{
    if (m_finished)
        return;
    if (StopRequested()) {
        Finish(0);
        return;
    }
    // Time of this capture's start, from the first one's (which starts the clock).
    const qint64 startNs = m_done == 0 ? 0 : m_clock.nsecsElapsed();

    // The window's RunCapture without the drawing.
    CaptureRecord(m_serial, static_cast<std::int16_t>(m_options.channel), Samples);
    if (m_options.spectrum)
        quorvel::ComputeSpectrum(Samples, Weighted);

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
        // A reader that went away (a pipe into head) ends the run like a stop.
        Finish(m_output.error() == EPIPE ? 0 : 1);
        return;
    }
    m_progress.show(m_done, m_options.count, static_cast<double>(m_clock.nsecsElapsed()) * 1e-9);
    if ((m_options.count > 0 && m_done >= m_options.count) || StopRequested())
        Finish(0);
}

void CaptureSession::Finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_status = status;
    m_timer.stop();
    m_progressTick.stop();
    m_serial.CLOSECOM();
    m_progress.finish();
}

} // namespace cli
