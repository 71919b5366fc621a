// The text quorvel-cli writes for each capture, as CSV rows or one JSON Lines object.
#pragma once

#include "acquisition/record.h"
#include "protocol/protocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::cli {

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
    int port = protocol::kStartupPort;       // COMn
    int channel = protocol::kStartupChannel; // from the first channel to the last
    bool spectrum = false; // the record holds magnitudes in slots 1..500
};

// The CSV file's first line, with its line end.
std::string CsvHeader();

// One capture, every line ended: in time mode slots 0..500 of the record, in
// spectrum mode slots 1..500 (the magnitudes of points 1..500).
std::string FormatCapture(OutputFormat format, const CaptureInfo &info, const acquisition::Record &record);

} // namespace quorvel::cli
