// libFuzzer target for the settings strings that OPENCOM takes. Beyond not crashing,
// every accepted string must describe a port the library can set up, print back to
// the same settings, and every string must quote into one short printable line.
#include "ports/settings.h"
#include "protocol/protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::string quoted = quorvel::ports::QuoteForMessage(text);
    Require(quoted.size() >= 2 && quoted.size() <= 512);
    for (const char c : quoted)
        Require(c >= 0x20 && c < 0x7f);

    const auto settings = quorvel::ports::ParseSettings(text);
    if (!settings)
        return 0;
    Require(text.size() <= quorvel::ports::kMaxSettingsLength);
    Require(settings->port >= quorvel::ports::kMinPort && settings->port <= quorvel::ports::kMaxPort);
    Require(settings->baud >= quorvel::ports::kMinBaud && settings->baud <= quorvel::ports::kMaxBaud);
    Require(settings->dataBits >= 5 && settings->dataBits <= 8);

    // Made again from its port and line, as the programs make theirs, the settings read the same.
    const std::string canonical = quorvel::protocol::SettingsText(settings->port, *settings);
    const auto again = quorvel::ports::ParseSettings(canonical);
    Require(again && *again == *settings);
    return 0;
}
