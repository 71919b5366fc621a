#include "cli/captureoutput.h"

#include "acquisition/numberformat.h"
#include "display/spectrum/spectrum.h"
#include "protocol/protocol.h"

#include <cmath>

namespace quorvel::cli {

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
    return std::isfinite(value) ? acquisition::ShortestDigits(value) : std::string("null");
}

} // namespace

std::string FormatCapture(OutputFormat format, const CaptureInfo &info, const acquisition::Record &record)
{
    const int first = display::spectrum::FirstValueSlot(info.spectrum);
    const int last = display::spectrum::kLastPoint;
    const std::string mode = info.spectrum ? "spectrum" : "time";
    const std::string seconds = acquisition::SecondsDigits(info.seconds);
    std::string text;

    if (format == OutputFormat::Csv) {
        const std::string prefix = std::to_string(info.number) + ',' + seconds + ','
            + std::to_string(info.channel) + ',' + mode + ',';
        text.reserve(static_cast<std::size_t>(last + 1) * (prefix.size() + 24));
        for (int slot = first; slot <= last; ++slot) {
            text += prefix;
            text += std::to_string(slot);
            text += ',';
            text += acquisition::ShortestDigits(record[static_cast<std::size_t>(slot)]);
            text += '\n';
        }
        return text;
    }

    text.reserve(static_cast<std::size_t>(last + 1) * 24 + 128);
    text += "{\"capture\":" + std::to_string(info.number) + ",\"time\":" + seconds
        + ",\"port\":\"" + protocol::PortName(info.port) + "\",\"channel\":"
        + std::to_string(info.channel) + ",\"mode\":\"" + mode + "\",\"values\":[";
    for (int slot = first; slot <= last; ++slot) {
        if (slot != first)
            text += ',';
        text += JsonNumber(record[static_cast<std::size_t>(slot)]);
    }
    text += "]}\n";
    return text;
}

} // namespace quorvel::cli
