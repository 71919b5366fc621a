// The telnet side of a network port served as RFC 2217 (ser2net's telnet(rfc2217)):
// the byte stream of telnet, its option negotiation, and the COM-PORT-OPTION
// commands that set the far side's serial line. Pure byte handling, no sockets and
// no Qt, so every case can be fed in byte by byte.
//
// Data bytes pass unchanged both ways: 255 travels doubled (IAC IAC), and where a
// direction is not in telnet's binary mode, a carriage return travels as CR NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veldox::telnet {

// Telnet's command bytes.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

// The options this client knows.
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the same
// number plus kServerAnswer.
enum class ComPort : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerAnswer = 100;

// Values of those commands.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kParityMark = 4;
inline constexpr std::uint8_t kParitySpace = 5;
inline constexpr std::uint8_t kStopOne = 1;
inline constexpr std::uint8_t kStopTwo = 2;
inline constexpr std::uint8_t kStopOneAndHalf = 3;
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kPurgeReceived = 1;  // the server's buffer of bytes from the device
inline constexpr std::uint8_t kPurgeToSend = 2;    // the server's buffer of bytes for the device

// One COM-PORT-OPTION subnegotiation the server sent: its command byte (the
// client's command plus kServerAnswer for an answer) and value, IAC undoubled.
struct ComPortMessage
{
    std::uint8_t command = 0;
    std::vector<std::uint8_t> value;
    // Where it stood among the data: the size the receive call's data had when the
    // message ended, so the data bytes before it came before it.
    std::size_t position = 0;

    friend bool operator==(const ComPortMessage &, const ComPortMessage &) = default;
};

// A client's end of one telnet connection. Options are negotiated so that no
// exchange can loop: a request is answered only when it would change an option's
// state, and an answer to a request of ours is never answered again.
class Client
{
public:
    // What the client sends as soon as it is connected: WILL and DO BINARY, and WILL
    // COM-PORT-OPTION.
    std::string Start();

    // Takes bytes received from the server. The data bytes among them are appended to
    // data; what the negotiation answers is appended to reply, to be sent; the
    // COM-PORT-OPTION messages are kept until taken with TakeComPortMessages().
    void Receive(const std::uint8_t *bytes, std::size_t count, std::string &data, std::string &reply);

    // Data bytes as they are to be sent: IAC doubled, and CR followed by NUL while the
    // client does not send in binary mode.
    std::string Encode(const std::uint8_t *bytes, std::size_t count) const;

    // A COM-PORT-OPTION command with its value, IAC doubled inside.
    static std::string ComPortCommand(ComPort command, const std::vector<std::uint8_t> &value);

    std::vector<ComPortMessage> TakeComPortMessages();

    // The server agreed to COM-PORT-OPTION (DO), or refused it (DONT).
    bool comPortAccepted() const { return m_us[kComPortOption] == State::Yes; }
    bool comPortRefused() const { return m_comPortRefused; }
    // Binary mode, per direction: the server's data to us, ours to it.
    bool serverSendsBinary() const { return m_him[kBinary] == State::Yes; }
    bool clientSendsBinary() const { return m_us[kBinary] == State::Yes; }
    // The option requests (DO, DONT, WILL, WONT) received so far.
    std::size_t requests() const { return m_requests; }
    // The bytes of a subnegotiation still open (received, its IAC SE not yet), kept
    // or not: a server that never ends one would have every data byte taken for it.
    std::size_t openSubnegotiationBytes() const { return m_parse == Parse::Subnegotiation
                                                             || m_parse == Parse::SubnegotiationCommand
                                                         ? m_subnegotiationBytes
                                                         : 0; }

private:
    enum class State : std::uint8_t { No, WantYes, Yes };
    enum class Parse : std::uint8_t { Data, Command, Option, Subnegotiation, SubnegotiationCommand };

    static bool WeMay(std::uint8_t option);
    static bool HeMay(std::uint8_t option);
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::string &reply);
    void EndSubnegotiation(std::size_t position);
    void Data(std::uint8_t byte, std::string &out);

    State m_us[256] = {};
    State m_him[256] = {};
    bool m_comPortRefused = false;
    Parse m_parse = Parse::Data;
    std::uint8_t m_verb = 0;
    // A CR from a server not in binary mode: a NUL right after it is dropped.
    bool m_afterCr = false;
    std::vector<std::uint8_t> m_subnegotiation;
    bool m_subnegotiationTooLong = false;
    std::size_t m_subnegotiationBytes = 0;
    std::size_t m_requests = 0;
    std::vector<ComPortMessage> m_messages;
};

// Only so much of one subnegotiation is kept; a longer one is dropped whole.
inline constexpr std::size_t kMaxSubnegotiation = 64;

} // namespace veldox::telnet
