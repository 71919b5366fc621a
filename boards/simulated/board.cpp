#include "boards/simulated/board.h"

#include "boards/simulated/signals.h"
#include "platform/stopsignals.h"
#include "protocol/protocol.h"
#include "ports/portfolder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace quorvel::boards::simulated {

namespace {

constexpr Nanos kMillisecond = common::kNanosPerMillisecond;
// 8N1: ten bits on the wire per byte.
constexpr std::int64_t kBitsPerByte = 10;
constexpr std::int64_t kBaud = protocol::kBaud;
// Commands received but not yet answered beyond this many are dropped.
constexpr std::size_t kMaxPending = 4096;
// Filler sent by --extra.
constexpr std::uint8_t kExtraByte = 0xA5;

timespec ToTimespec(Nanos t)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / common::kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(t % common::kNanosPerSecond);
    return ts;
}

} // namespace

Board::Board(const Options &options, int stopFd) : m_options(options), m_stopFd(stopFd) {}

Board::~Board()
{
    Disconnect();
    // Run leaves the log open on every return, so it is closed here.
    if (m_log)
        std::fclose(m_log);
}

bool Board::StopRequested() const
{
    return quorvel::platform::StopRequested(m_stopFd);
}

bool Board::Connect()
{
    // Watched, and the banner on the line, from before anyone can open it: a program
    // that opens the port the moment it is linked finds the banner there already, not
    // coming in after it has cleared what was waiting.
    const auto beforeLink = [this] {
        const Status watched = m_users.Watch(m_pty.SlavePath(), m_pty.Slave());
        if (watched)
            SendBanner();
        return watched;
    };
    if (!quorvel::ports::OpenAndLink(m_pty, m_link, m_folder, m_options.port, "quorvel-board", beforeLink))
        return false;
    m_nextBanner = Now() + static_cast<Nanos>(m_options.bannerEveryMs) * kMillisecond;
    return true;
}

void Board::Disconnect()
{
    // The link goes first, so nothing is opened through it while the terminal closes.
    m_link.Remove();
    m_users.Stop();
    m_pty.Close();
    m_queue.clear();
    m_answering = false;
}

void Board::SendBanner()
{
    if (m_options.banner.empty() || !m_pty.IsOpen())
        return;
    // Nobody may be listening; like a real line, what cannot be sent is lost.
    const ssize_t written = ::write(m_pty.Master(), m_options.banner.data(), m_options.banner.size());
    static_cast<void>(written);
}

void Board::TakeLineUsers()
{
    // With the last program gone, the rest of its answer and the requests it left
    // have nobody to go to: on a serial adapter they would fall on a closed line. Sent
    // on, they would be waiting at the start of the next program's capture.
    if (!m_users.Update())
        return;
    m_queue.clear();
    m_answering = false;
}

void Board::Drain()
{
    m_pty.ReadWaiting([this](const std::uint8_t *bytes, std::size_t count) {
        const Nanos arrival = Now();
        for (std::size_t i = 0; i < count; ++i) {
            if (m_log) {
                std::fprintf(m_log, "%lld %u\n", static_cast<long long>(arrival / 1000),
                             static_cast<unsigned>(bytes[i]));
                std::fflush(m_log);
            }
            if (m_queue.size() < kMaxPending)
                m_queue.push_back({bytes[i], arrival});
        }
    });
    // A program that went (killed or not) leaves nothing on the line for the next:
    // looked at after its last requests are in, so that they go with it.
    TakeLineUsers();
}

void Board::StartNextAnswer(Nanos now)
{
    while (!m_answering && !m_queue.empty()) {
        const Pending command = m_queue.front();
        m_queue.pop_front();
        if (m_options.silent || !protocol::IsChannel(command.byte))
            continue;

        if (m_options.requireLine) {
            const std::string problem = LineProblem();
            if (problem != m_lastLineProblem && !problem.empty())
                std::fprintf(stderr, "quorvel-board: the line is %s, not 38400 baud 8N1: channel bytes are not "
                                     "understood\n",
                             problem.c_str());
            m_lastLineProblem = problem;
            if (!problem.empty())
                continue;
        }

        const int channel = command.byte;
        const std::uint32_t answerNumber = m_answersPerChannel[static_cast<std::size_t>(protocol::ChannelIndex(channel))]++;
        const Samples samples = m_records.empty()
                                    ? ChannelRecord(channel, answerNumber)
                                    : m_records[std::min(static_cast<std::size_t>(protocol::ChannelIndex(channel)), m_records.size() - 1)];
        const std::size_t length = static_cast<std::size_t>(m_options.shortCount.value_or(protocol::kRecordLength));
        m_answer.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(length));
        m_answer.insert(m_answer.end(), static_cast<std::size_t>(m_options.extra), kExtraByte);
        m_sent = 0;
        m_answerStart = std::max(command.arrival + static_cast<Nanos>(m_options.answerDelayMs) * kMillisecond, now);
        m_hangupArmed = m_options.hangupAfter.has_value() && !m_answeredOnce;
        if (m_hangupArmed)
            m_hangupAt = std::min(static_cast<std::size_t>(*m_options.hangupAfter), m_answer.size());
        m_answeredOnce = true;
        m_answering = true;
    }
}

Nanos Board::Deadline(std::size_t byte) const
{
    if (m_options.byteGapMs > 0)
        return m_answerStart + static_cast<Nanos>(byte) * m_options.byteGapMs * kMillisecond;
    if (m_options.fast)
        return m_answerStart;
    // Byte k leaves k byte-times after the start; computed from the start each time, so
    // the pace does not drift however late a wake-up was.
    return m_answerStart + static_cast<Nanos>(byte) * kBitsPerByte * common::kNanosPerSecond / kBaud;
}

bool Board::SendDue(Nanos now)
{
    // After a late wake-up several bytes may be due; they go out in one write.
    std::size_t due = m_sent;
    while (due < m_answer.size() && Deadline(due) <= now)
        ++due;
    if (m_hangupArmed)
        due = std::min(due, m_hangupAt);
    if (due > m_sent) {
        const ssize_t written = ::write(m_pty.Master(), m_answer.data() + m_sent, due - m_sent);
        // A full or unread line drops bytes as a real one would; the pace goes on.
        static_cast<void>(written);
        m_sent = due;
    }
    // Tested even when nothing was sent, so a hang-up after 0 bytes works too.
    if (m_hangupArmed && m_sent >= m_hangupAt)
        return true;
    // An answer with no bytes at all also ends here.
    if (m_sent >= m_answer.size())
        m_answering = false;
    return false;
}

void Board::WaitUntil(std::optional<Nanos> wake)
{
    for (;;) {
        if (StopRequested())
            return;
        const Nanos now = Now();
        if (wake && *wake <= now)
            return;
        if (wake && *wake - now <= 2 * kMillisecond) {
            // Short waits, such as between bytes of an answer: an exact sleep to the
            // absolute deadline, then whatever arrived meanwhile.
            const timespec until = ToTimespec(*wake);
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            Drain();
            return;
        }
        const int timeout = wake ? static_cast<int>((*wake - now) / kMillisecond - 1) : -1;
        pollfd watch[3] = {{m_pty.Master(), POLLIN, 0}, {m_stopFd, POLLIN, 0}, {m_users.Fd(), POLLIN, 0}};
        const int ready = ::poll(watch, 3, timeout);
        // Bytes on the line, or an open or close of the terminal: both through Drain,
        // so that a program that has gone takes with it the requests it sent last;
        // then back to the caller, who answers what Drain took in (the line that
        // brought it may not wake this poll again).
        if (ready > 0 && (watch[0].revents != 0 || watch[2].revents != 0)) {
            if (watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Cannot happen while the board holds the slave open; if it ever does,
                // do not spin on it.
                PauseFor(10);
            }
            Drain();
            return;
        }
    }
}

// Only a stop ends the pause early; the terminal is not read meanwhile. The poll time is rounded
// up, since rounding down would make it 0 in the last millisecond and spin.
void Board::PauseFor(int milliseconds)
{
    const Nanos end = Now() + static_cast<Nanos>(milliseconds) * kMillisecond;
    for (Nanos now = Now(); now < end && !StopRequested(); now = Now()) {
        pollfd watch{m_stopFd, POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>((end - now + kMillisecond - 1) / kMillisecond));
    }
}

bool Board::LoadRecords()
{
    if (m_options.recordsPath.empty())
        return true;
    std::ifstream in(m_options.recordsPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvel-board: cannot read %s: %s\n", m_options.recordsPath.c_str(), std::strerror(errno));
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::size_t kLength = protocol::kRecordLength;
    const std::size_t count = bytes.size() / kLength;
    if (bytes.empty() || bytes.size() % kLength != 0 || count > protocol::kChannelCount) {
        std::fprintf(stderr, "quorvel-board: --records %s: %zu bytes, not 1 to %d records of %zu\n",
                     m_options.recordsPath.c_str(), bytes.size(), protocol::kChannelCount, kLength);
        return false;
    }
    for (std::size_t r = 0; r < count; ++r) {
        Samples record{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(r * kLength), kLength, record.begin());
        m_records.push_back(record);
    }
    return true;
}

// Differences are joined with commas, as in "not 38400 baud, with parity". A failure to read the
// settings counts as a problem too, so the caller does not answer then.
std::string Board::LineProblem() const
{
    termios mode{};
    // The master sees the settings the program on the slave made.
    if (::tcgetattr(m_pty.Master(), &mode) != 0)
        return std::strerror(errno);
    std::string problem;
    auto add = [&problem](const std::string &text) { problem += (problem.empty() ? "" : ", ") + text; };
    if (::cfgetospeed(&mode) != B38400 || ::cfgetispeed(&mode) != B38400)
        add("not 38400 baud");
    // CSIZE covers several bits, so the whole field is compared; parity and stop bits are single
    // flags.
    if ((mode.c_cflag & CSIZE) != CS8)
        add("not 8 data bits");
    if (mode.c_cflag & PARENB)
        add("with parity");
    if (mode.c_cflag & CSTOPB)
        add("2 stop bits");
    return problem;
}

int Board::Run()
{
    m_folder = QFile::encodeName(quorvel::ports::PortFolder()).toStdString();
    if (!LoadRecords())
        return 1;
    if (!m_options.logPath.empty()) {
        m_log = std::fopen(m_options.logPath.c_str(), "w");
        if (!m_log) {
            std::fprintf(stderr, "quorvel-board: cannot write %s: %s\n", m_options.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!Connect())
        return 1;

    while (!StopRequested()) {
        const Nanos now = Now();
        StartNextAnswer(now);
        if (m_answering && SendDue(now)) {
            // The first answer is cut off: the line goes dead, then comes back as a
            // new terminal under the same name.
            m_hangupArmed = false;
            Disconnect();
            PauseFor(m_options.reconnectMs);
            if (StopRequested())
                break;
            if (!Connect())
                return 1;
            continue;
        }
        if (!m_answering && !m_queue.empty())
            continue;  // the next command waiting is answered right away
        if (!m_answering)
            m_users.Idle();  // nothing to send: time to look who has the line
        std::optional<Nanos> wake;
        if (m_answering) {
            wake = Deadline(m_sent);
        } else if (m_options.bannerEveryMs > 0) {
            if (now >= m_nextBanner) {
                SendBanner();
                m_nextBanner = now + static_cast<Nanos>(m_options.bannerEveryMs) * kMillisecond;
            }
            wake = m_nextBanner;
        }
        WaitUntil(wake);
    }
    Disconnect();
    return 0;
}

} // namespace quorvel::boards::simulated
