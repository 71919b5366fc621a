#include "cli/captureoutput.h"

#include "acquisition/numberformat.h"
#include "display/spectrum/spectrum.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cli {

std::string_view OutputFormatName(OutputFormat format)
{
    return format == OutputFormat::Csv ? "csv" : "jsonl";
}

std::optional<OutputFormat> ParseOutputFormat(std::string_view name)
{
    for (const OutputFormat format : kOutputFormats)
        if (name == OutputFormatName(format))
            return format;
    return std::nullopt;
}

std::string CsvHeader()
{
    return "capture,time,channel,mode,slot,value\n";
}

namespace {

// JSON has no infinities or NaN; a finite record never gives them, but the output
// must stay valid JSON whatever the record holds.
std::string JsonNumber(double value)
{
    return std::isfinite(value) ? quorvel::acquisition::ShortestDigits(value) : std::string("null");
}

} // namespace

std::string FormatCapture(OutputFormat format, const CaptureInfo &info, const quorvel::acquisition::Record &record)
{
    const int first = quorvel::display::spectrum::FirstValueSlot(info.spectrum);
    const int last = quorvel::display::spectrum::kLastPoint;
    const std::string mode = info.spectrum ? "spectrum" : "time";
    const std::string seconds = quorvel::acquisition::SecondsDigits(info.seconds);
    std::string text;

    if (format == OutputFormat::Csv) {
        const std::string prefix = std::to_string(info.number) + ',' + seconds + ','
            + std::to_string(info.channel) + ',' + mode + ',';
        text.reserve(static_cast<std::size_t>(last + 1) * (prefix.size() + 24));
        for (int slot = first; slot <= last; ++slot) {
            text += prefix;
            text += std::to_string(slot);
            text += ',';
            text += quorvel::acquisition::ShortestDigits(record[static_cast<std::size_t>(slot)]);
            text += '\n';
        }
        return text;
    }

    text.reserve(static_cast<std::size_t>(last + 1) * 24 + 128);
    text += "{\"capture\":" + std::to_string(info.number) + ",\"time\":" + seconds
        + ",\"port\":\"COM" + std::to_string(info.port) + "\",\"channel\":"
        + std::to_string(info.channel) + ",\"mode\":\"" + mode + "\",\"values\":[";
    for (int slot = first; slot <= last; ++slot) {
        if (slot != first)
            text += ',';
        text += JsonNumber(record[static_cast<std::size_t>(slot)]);
    }
    text += "]}\n";
    return text;
}

bool Output::WaitUntilWritable()
{
    pollfd watch[2] = {{m_fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watch, m_stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the write itself says what is wrong
        }
        // Writable, or an error or hang-up that the write will report.
        if (watch[0].revents != 0)
            return true;
        if (watch[1].revents & POLLNVAL) {
            m_stopFd = -1;
            continue;
        }
        if (watch[1].revents != 0) {
            m_stopped = true;
            return false;
        }
    }
}

bool Output::write(std::string_view text)
{
    if (failed())
        return false;
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write is only started on a descriptor that takes at least some of it: a
        // write that then blocks on the rest ends early when a signal comes (with
        // what it wrote), so the stop is seen here before the next one.
        if (!WaitUntilWritable())
            return false;
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            m_error = errno;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void KeepStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Open the other way round on purpose: writing to a standard output or error
        // that was closed still fails (EBADF), as it would have on the closed one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace cli
