// libFuzzer target for the settings strings that OPENCOM takes. Beyond not crashing,
// every accepted string must describe a port the library can set up, print back to
// the same settings, and every string must quote into one short printable line.
#include "veldox/settings.h"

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

const char *ParityLetter(veldox::Parity parity)
{
    switch (parity) {
    case veldox::Parity::None: return "N";
    case veldox::Parity::Even: return "E";
    case veldox::Parity::Odd: return "O";
    case veldox::Parity::Mark: return "M";
    case veldox::Parity::Space: return "S";
    }
    return "?";
}

const char *StopText(veldox::StopBits stop)
{
    switch (stop) {
    case veldox::StopBits::One: return "1";
    case veldox::StopBits::OneAndHalf: return "1.5";
    case veldox::StopBits::Two: return "2";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::string quoted = veldox::QuoteForMessage(text);
    Require(quoted.size() >= 2 && quoted.size() <= 512);
    for (const char c : quoted)
        Require(c >= 0x20 && c < 0x7f);

    const auto settings = veldox::ParseSettings(text);
    if (!settings)
        return 0;
    Require(text.size() <= veldox::kMaxSettingsLength);
    Require(settings->port >= veldox::kMinPort && settings->port <= veldox::kMaxPort);
    Require(settings->baud >= veldox::kMinBaud && settings->baud <= veldox::kMaxBaud);
    Require(settings->dataBits >= 5 && settings->dataBits <= 8);

    // Written back out in the canonical form, the settings read the same.
    const std::string canonical = veldox::PortName(settings->port) + ":" + std::to_string(settings->baud) + ","
        + ParityLetter(settings->parity) + "," + std::to_string(settings->dataBits) + ","
        + StopText(settings->stopBits);
    const auto again = veldox::ParseSettings(canonical);
    Require(again && *again == *settings);
    return 0;
}
