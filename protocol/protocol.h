// The facts the window, quorvel-cli, the serial library's settings, both boards and
// the benchmark share: the ports and how they are named and opened, the line, the
// channels and the byte each sends, the port and channel a session starts on, the
// exchange's length and pause, the repeat interval, and the spectrum transform's
// constants. Header only, no Qt.
#pragma once

#include "protocol/wire.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::protocol {

// ---- Ports: COM1 to COM6.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 6;
inline constexpr int kPortCount = kLastPort - kFirstPort + 1;

constexpr bool IsPort(int port) { return port >= kFirstPort && port <= kLastPort; }

// The one spelling of a port's name: "COMn". Parsers of port names take the prefix.
inline constexpr std::string_view kPortNamePrefix = "COM";
inline std::string PortName(int port) { return std::string(kPortNamePrefix) + std::to_string(port); }

// ---- The line: how a port's bytes are framed, and the one every port is opened with.
enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
inline constexpr Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space};
inline constexpr StopBits kStopBits[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};

struct LineSettings
{
    std::int32_t baud = 0; // bits per second
    int dataBits = 8;      // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// 38400 baud, 8 data bits, no parity, 1 stop bit.
inline constexpr LineSettings kLine{QUORVEL_BAUD, 8, Parity::None, StopBits::One};
inline constexpr int kBaud = kLine.baud;

// How a settings string spells the parity ('N', 'E', 'O', 'M', 'S') and the stop bits
// ("1", "1.5", "2"); its reader takes the same spellings.
constexpr char ParityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None: return 'N';
    case Parity::Even: return 'E';
    case Parity::Odd: return 'O';
    case Parity::Mark: return 'M';
    case Parity::Space: return 'S';
    }
    return '?';
}

constexpr std::string_view StopBitsText(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::One: return "1";
    case StopBits::OneAndHalf: return "1.5";
    case StopBits::Two: return "2";
    }
    return "?";
}

// The line's frame as people write it: "8N1".
inline std::string FrameName(const LineSettings &line)
{
    return std::to_string(line.dataBits) + ParityLetter(line.parity) + std::string(StopBitsText(line.stopBits));
}

// The settings string that opens a port with a line: "COMn:baud,parity,data,stop".
inline std::string SettingsText(int port, const LineSettings &line)
{
    return PortName(port) + ":" + std::to_string(line.baud) + "," + ParityLetter(line.parity) + ","
           + std::to_string(line.dataBits) + "," + std::string(StopBitsText(line.stopBits));
}

// The settings string every port is opened with: "COMn:38400,N,8,1".
inline std::string PortSettings(int port) { return SettingsText(port, kLine); }

// ---- Channels: the byte that asks for a record, 1 to 6, named "Ch1" to "Ch6".
inline constexpr int kFirstChannel = QUORVEL_FIRST_CHANNEL;
inline constexpr int kLastChannel = QUORVEL_LAST_CHANNEL;
inline constexpr int kChannelCount = kLastChannel - kFirstChannel + 1;

constexpr bool IsChannel(int channel) { return channel >= kFirstChannel && channel <= kLastChannel; }

// The byte that asks for a channel's record: its number (0, asking for none, when no
// channel is chosen).
constexpr std::uint8_t ChannelByte(int channel) { return static_cast<std::uint8_t>(channel); }

inline std::string ChannelName(int channel) { return "Ch" + std::to_string(channel); }

// ---- Where a session starts: the window's first choice and quorvel-cli's default.
inline constexpr int kStartupPort = 2;    // COM2
inline constexpr int kStartupChannel = 6; // Ch6

// Positions in a list of all ports or all channels in order (the window's choices),
// and back: position 0 is COM1 and Ch1.
constexpr int PortIndex(int port) { return port - kFirstPort; }
constexpr int PortAtIndex(int index) { return index + kFirstPort; }
constexpr int ChannelIndex(int channel) { return channel - kFirstChannel; }
constexpr int ChannelAtIndex(int index) { return index + kFirstChannel; }

// ---- One exchange: the channel byte, a pause, then the record's samples.
inline constexpr int kRecordLength = QUORVEL_RECORD_LENGTH; // samples 0 to 500
inline constexpr int kLastSample = kRecordLength - 1;

// The pause between the channel byte and the first read, in the serial library's
// DELAY units (milliseconds): the board has begun sending by then.
inline constexpr double kCapturePause = 200;

// Milliseconds between the starts of repeated captures: the window's Auto, and
// quorvel-cli's capture unless told otherwise.
inline constexpr int kRepeatIntervalMs = 500;

// ---- The spectrum transform.
// Points k = 1 to 500 from samples n = 1 to 500, weighted over samples i = 0 to 500.
inline constexpr int kSpectrumPoints = 500;
static_assert(kSpectrumPoints == kLastSample);

// Point k and sample n meet at (k * n) / kAngleDivisor radians, so point k stands for a
// tone of kAngleDivisor * 2 pi / k samples per period.
inline constexpr double kAngleDivisor = 380;

// The weighting is 1 - cos(i * kWindowHalfTurn / kSpectrumPoints): its half turn is
// these five decimals, not pi, and the last weight (and every magnitude after it)
// depends on them.
inline constexpr double kWindowHalfTurn = 3.14159;

// The angle of point k and sample n: the product k * n is below 2^53 and so exact;
// one division in double.
constexpr double PointAngle(int k, int n)
{
    return static_cast<double>(k) * static_cast<double>(n) / kAngleDivisor;
}

// The same angle from the product k * n, for code that walks the distinct products.
constexpr double ProductAngle(int product) { return static_cast<double>(product) / kAngleDivisor; }

// The weighting's angle for sample i.
constexpr double WeightAngle(int i)
{
    return static_cast<double>(i) * kWindowHalfTurn / kSpectrumPoints;
}

} // namespace quorvel::protocol
