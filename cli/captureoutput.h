// The text quorvel-cli writes for each capture, as CSV rows or one JSON Lines object,
// and the descriptor every command's text goes to.
#pragma once

#include "acquisition/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

enum class OutputFormat { Csv, JsonLines };

inline constexpr OutputFormat kOutputFormats[] = {OutputFormat::Csv, OutputFormat::JsonLines};

// The name --format takes for a format: "csv", "jsonl".
std::string_view OutputFormatName(OutputFormat format);

// The format of that name; no value for anything else.
std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

struct CaptureInfo
{
    long long number = 1;  // counts from 1
    double seconds = 0;    // from the first capture's start to this one's start
    int port = 2;          // COMn
    int channel = 6;       // 1..6
    bool spectrum = false; // the record holds magnitudes in slots 1..500
};

// The CSV file's first line, with its line end.
std::string CsvHeader();

// One capture, every line ended: in time mode slots 0..500 of the record, in
// spectrum mode slots 1..500 (the magnitudes of points 1..500).
std::string FormatCapture(OutputFormat format, const CaptureInfo &info, const quorvel::acquisition::Record &record);

// Where text goes: a file descriptor written with plain write calls, so that a
// capture's text is handed to the system as soon as it is ready, nothing waits in a
// buffer, and every failure is seen.
class Output
{
public:
    // name is what messages call the output ("standard output", a file name).
    // stopFd is the stop signals' pipe (see platform/stopsignals.h), or -1: a write
    // that cannot go on (a reader that does not read, a stopped terminal) waits
    // until the descriptor takes more or a stop signal comes, whichever is first.
    explicit Output(int fd, std::string name = "standard output", int stopFd = -1)
        : m_fd(fd), m_name(std::move(name)), m_stopFd(stopFd) {}

    // False when the text was not all written: on a write error (error() is then
    // the system's error number), or when a stop signal came while the write was
    // blocked (stopped() is then true, and part of the text may have gone out).
    // A descriptor that takes more as it comes is written to the end, whatever
    // signals arrive meanwhile.
    bool write(std::string_view text);
    int error() const { return m_error; }
    bool stopped() const { return m_stopped; }
    // Nothing is written once a write has failed.
    bool failed() const { return m_error != 0 || m_stopped; }
    const std::string &name() const { return m_name; }

private:
    bool WaitUntilWritable();

    int m_fd;
    std::string m_name;
    int m_stopFd;
    int m_error = 0;
    bool m_stopped = false;
};

// Makes sure descriptors 0 to 2 are open, before anything else opens one: a closed
// standard output would otherwise be handed out again (to the first file or socket
// the program opens), and the text meant for it would go there. A closed one gets
// /dev/null opened so that using it still fails.
void KeepStandardDescriptors();

} // namespace cli
