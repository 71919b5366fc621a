// What a capture run is asked to do: the capture command's options as read, with the
// values it takes when they are left out.
#pragma once

#include "cli/captureoutput.h"
#include "protocol/protocol.h"

namespace quorvel::cli {

// The largest --count, and the longest --interval (a day).
inline constexpr long long kMaxCount = 1'000'000'000'000LL;
inline constexpr long long kMaxIntervalMs = 86'400'000LL;

struct CaptureOptions
{
    int port = protocol::kStartupPort;
    int channel = protocol::kStartupChannel;
    long long count = 1;  // 0: until stopped
    int intervalMs = protocol::kRepeatIntervalMs;
    bool spectrum = false;
    OutputFormat format = OutputFormat::Csv;
    bool reopen = true;    // wait for a port that went away to come back
    int reopenMs = 500;    // and try to open it this often
};

} // namespace quorvel::cli
