/*
 * Turns a settings string into a PortSettings, or into no value at the first part that does not
 * fit. ParseSettings cuts the text at its separators, then gives each piece to its own parser.
 * Numbers pass through ParseField to ParseWholeNumber; parity and stop bits are matched against
 * the protocol's own spellings, so reader and writer agree. QuoteForMessage stands apart, and no
 * state is kept between calls.
 */
#include "ports/settings.h"

#include "protocol/protocol.h"

namespace quorvel::ports {

namespace {

// A field of the settings string: a whole number written without leading zeros.
std::optional<std::int64_t> ParseField(std::string_view text, std::int64_t maximum)
{
    // A lone "0" gets past this and is left to the caller's lower bound; empty text is refused by
    // ParseWholeNumber.
    if (text.size() > 1 && text.front() == '0')
        return std::nullopt;
    return ParseWholeNumber(text, maximum);
}

// The spellings are the ones settings strings are made with, parity in either case.
std::optional<Parity> ParseParity(std::string_view text)
{
    if (text.size() != 1)
        return std::nullopt;
    const char upper = text.front() >= 'a' && text.front() <= 'z' ? static_cast<char>(text.front() - 'a' + 'A')
                                                                  : text.front();
    for (const Parity parity : protocol::kParities)
        if (protocol::ParityLetter(parity) == upper)
            return parity;
    return std::nullopt;
}

std::optional<StopBits> ParseStopBits(std::string_view text)
{
    for (const StopBits stopBits : protocol::kStopBits)
        if (protocol::StopBitsText(stopBits) == text)
            return stopBits;
    return std::nullopt;
}

// Splits off the text before the next separator; false when there is none.
bool TakeField(std::string_view &rest, char separator, std::string_view &field)
{
    // Cuts at the first separator. An empty field still counts as found, and its parser refuses
    // it; on false, rest and field stay as they were.
    const std::size_t at = rest.find(separator);
    if (at == std::string_view::npos)
        return false;
    field = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return true;
}

} // namespace

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, std::int64_t maximum)
{
    if (text.empty() || maximum < 0)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // With maximum 255 and value 25, digit 5 passes (250 / 10 = 25) but 6 does not (249 / 10 =
        // 24). The digit is compared first because maximum - digit could be negative and round to
        // 0: with maximum 5, a lone 8 would pass.
        const int digit = c - '0';
        // value * 10 + digit > maximum, asked without overflowing.
        if (digit > maximum || value > (maximum - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<int> ParsePortName(std::string_view text)
{
    constexpr std::string_view prefix = protocol::kPortNamePrefix;
    // substr shortens its count to fit, so text shorter than the prefix just compares unequal.
    if (text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const auto number = ParseField(text.substr(prefix.size()), kMaxPort);
    if (!number || *number < kMinPort)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<PortSettings> ParseSettings(std::string_view text)
{
    if (text.empty() || text.size() > kMaxSettingsLength)
        return std::nullopt;

    std::string_view rest = text;
    std::string_view name, baud, parity, data;
    // The order matters: each call shortens rest for the next. "COM2:38400,N,8,1,0" leaves "1,0"
    // for the stop bits, which matches no spelling.
    if (!TakeField(rest, ':', name) || !TakeField(rest, ',', baud) || !TakeField(rest, ',', parity)
        || !TakeField(rest, ',', data))
        return std::nullopt;
    // Whatever is left is the stop-bits field; a further separator makes it invalid below.
    const std::string_view stop = rest;

    PortSettings settings;
    const auto port = ParsePortName(name);
    if (!port)
        return std::nullopt;
    settings.port = *port;

    const auto rate = ParseField(baud, kMaxBaud);
    if (!rate || *rate < kMinBaud)
        return std::nullopt;
    settings.baud = static_cast<std::int32_t>(*rate);

    const auto par = ParseParity(parity);
    if (!par)
        return std::nullopt;
    settings.parity = *par;

    const auto bits = ParseField(data, 8);
    if (!bits || *bits < 5)
        return std::nullopt;
    settings.dataBits = static_cast<int>(*bits);

    const auto stopBits = ParseStopBits(stop);
    if (!stopBits)
        return std::nullopt;
    settings.stopBits = *stopBits;
    return settings;
}

std::string QuoteForMessage(std::string_view text)
{
    constexpr std::size_t kShown = 80;
    constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    const std::size_t shown = text.size() < kShown ? text.size() : kShown;
    for (std::size_t i = 0; i < shown; ++i) {
        // Unsigned, so that a byte such as 0xe9 gives the table indexes 14 and 9 below; a negative
        // char would index before the table.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    out += '"';
    // The count is of the input's bytes, not of the escaped characters, which can be four to a
    // byte.
    if (shown < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace quorvel::ports
