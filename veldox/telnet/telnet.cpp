/*
 * Turns the server's telnet stream into plain data, negotiation replies and COM-PORT-OPTION
 * messages, and wraps outgoing bytes and commands the other way. Received bytes pass one at a time
 * through a state machine whose state outlives each call, so a sequence may be split anywhere
 * between two calls. The option states that negotiation sets also decide how a carriage return is
 * treated in each direction. Start comes first, since it marks the requests whose answers are then
 * awaited.
 */
#include "veldox/telnet/telnet.h"

namespace veldox::telnet {

namespace {

constexpr std::uint8_t kCr = '\r';

void Command(std::string &out, std::uint8_t verb, std::uint8_t option)
{
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

} // namespace

// What this end does itself: send binary, without go-aheads, and take serial-port
// commands. Echo in particular is refused: the far side's echo of a channel byte
// would land among the samples.
bool Client::WeMay(std::uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

// What the server may do: send binary, without go-aheads.
bool Client::HeMay(std::uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

std::string Client::Start()
{
    std::string out;
    // Marked as asked before anything is sent, so the server's DO is taken as the answer and gets
    // no second WILL.
    m_us[kBinary] = State::WantYes;
    Command(out, kWill, kBinary);
    m_him[kBinary] = State::WantYes;
    Command(out, kDo, kBinary);
    m_us[kComPortOption] = State::WantYes;
    Command(out, kWill, kComPortOption);
    return out;
}

void Client::Negotiate(std::uint8_t verb, std::uint8_t option, std::string &reply)
{
    // The option is a single byte and both tables hold 256 entries, so any option the server names
    // is a valid index.
    State &us = m_us[option];
    State &him = m_him[option];
    switch (verb) {
    case kDo:
        if (!WeMay(option)) {
            Command(reply, kWont, option);
        } else if (us == State::No) {
            us = State::Yes;
            Command(reply, kWill, option);
        } else {
            us = State::Yes;  // the answer to our WILL, or a repeat
        }
        break;
    case kDont:
        // Only an option in force is confirmed with WONT. A DONT while our WILL is pending is its
        // answer and gets no reply; for COM-PORT-OPTION it is recorded as a refusal.
        if (us == State::Yes)
            Command(reply, kWont, option);
        else if (us == State::WantYes && option == kComPortOption)
            m_comPortRefused = true;
        us = State::No;
        break;
    case kWill:
        if (!HeMay(option)) {
            Command(reply, kDont, option);
        } else if (him == State::No) {
            him = State::Yes;
            Command(reply, kDo, option);
        } else {
            him = State::Yes;
        }
        break;
    case kWont:
        if (him == State::Yes)
            Command(reply, kDont, option);
        him = State::No;
        break;
    default:
        break;
    }
}

void Client::Data(std::uint8_t byte, std::string &out)
{
    if (serverSendsBinary()) {
        m_afterCr = false;
    } else {
        // The old flag is read before this byte replaces it: CR NUL A yields CR A, while CR LF
        // passes whole. As a member, the flag also covers a CR that ends one call and a NUL that
        // begins the next.
        const bool afterCr = m_afterCr;
        m_afterCr = byte == kCr;
        if (afterCr && byte == 0)
            return;  // CR NUL is a lone CR
    }
    out.push_back(static_cast<char>(byte));
}

// Keeps a message only if it fitted and has at least an option and a command byte; the value may
// be empty. For example 44, 101, 0, 0, 37, 128 becomes command 101 with the four-byte value for
// 9600 baud.
void Client::EndSubnegotiation(std::size_t position)
{
    if (!m_subnegotiationTooLong && m_subnegotiation.size() >= 2 && m_subnegotiation[0] == kComPortOption)
        m_messages.push_back({m_subnegotiation[1], {m_subnegotiation.begin() + 2, m_subnegotiation.end()}, position});
    m_subnegotiation.clear();
    m_subnegotiationTooLong = false;
}

void Client::Receive(const std::uint8_t *bytes, std::size_t count, std::string &data, std::string &reply)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (m_parse) {
        case Parse::Data:
            if (byte == kIac)
                m_parse = Parse::Command;
            else
                Data(byte, data);
            break;
        case Parse::Command:
            if (byte == kIac) {
                // A doubled IAC is one data byte of 255, and going through Data also clears a
                // pending CR.
                Data(byte, data);
                m_parse = Parse::Data;
            } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                ++m_requests;
                m_verb = byte;
                m_parse = Parse::Option;
            } else if (byte == kSb) {
                m_subnegotiation.clear();
                m_subnegotiationTooLong = false;
                m_subnegotiationBytes = 0;
                m_parse = Parse::Subnegotiation;
            } else {
                m_parse = Parse::Data;  // NOP, GA, data mark and the like: nothing to do
            }
            break;
        case Parse::Option:
            Negotiate(m_verb, byte, reply);
            m_parse = Parse::Data;
            break;
        case Parse::Subnegotiation:
            // Bytes beyond the limit count too, but the byte after an IAC does not, so a doubled
            // 255 counts once.
            ++m_subnegotiationBytes;
            if (byte == kIac) {
                m_parse = Parse::SubnegotiationCommand;
            } else if (m_subnegotiation.size() < kMaxSubnegotiation) {
                m_subnegotiation.push_back(byte);
            } else {
                // The rest is still consumed up to IAC SE, so an overlong message never spills
                // into the data.
                m_subnegotiationTooLong = true;
            }
            break;
        case Parse::SubnegotiationCommand:
            if (byte == kIac) {
                if (m_subnegotiation.size() < kMaxSubnegotiation)
                    m_subnegotiation.push_back(byte);
                else
                    m_subnegotiationTooLong = true;
                m_parse = Parse::Subnegotiation;
            } else if (byte == kSe) {
                EndSubnegotiation(data.size());
                m_parse = Parse::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished: it is dropped,
                // and the command is taken as one.
                m_subnegotiation.clear();
                m_subnegotiationTooLong = false;
                m_parse = Parse::Command;
                // Steps back so the loop reads this byte again as a command: in IAC SB 44 IAC DO 0
                // the DO is still negotiated. At index 0 the unsigned value wraps, and the loop's
                // increment brings it back to 0.
                --i;
            }
            break;
        }
    }
}

// Uses the mode in force at the time of the call: 13, 255 becomes 13, 0, 255, 255 before the
// server accepts binary, and 13, 255, 255 afterwards.
std::string Client::Encode(const std::uint8_t *bytes, std::size_t count) const
{
    std::string out;
    out.reserve(count + 2);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<char>(bytes[i]));
        if (bytes[i] == kIac)
            out.push_back(static_cast<char>(kIac));
        else if (bytes[i] == kCr && !clientSendsBinary())
            out.push_back('\0');
    }
    return out;
}

// Setting 9600 baud gives 255, 250, 44, 1, 0, 0, 37, 128, 255, 240. A carriage return in the value
// gets no NUL, whatever the mode.
std::string Client::ComPortCommand(ComPort command, const std::vector<std::uint8_t> &value)
{
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPortOption),
                    static_cast<char>(command)};
    for (const std::uint8_t byte : value) {
        out.push_back(static_cast<char>(byte));
        if (byte == kIac)
            out.push_back(static_cast<char>(kIac));
    }
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
    return out;
}

std::vector<ComPortMessage> Client::TakeComPortMessages()
{
    std::vector<ComPortMessage> taken;
    // The swap leaves the kept list empty, so each message is handed out once.
    taken.swap(m_messages);
    return taken;
}

} // namespace veldox::telnet
