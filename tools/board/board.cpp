#include "board.h"

#include "portfolder.h"
#include "stopsignals.h"
#include "signals.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace board {

namespace {

constexpr Nanos kMillisecond = 1'000'000;
// 38400 baud, 8N1: ten bits on the wire per byte.
constexpr std::int64_t kBitsPerByte = 10;
constexpr std::int64_t kBaud = 38400;
// Commands received but not yet answered beyond this many are dropped.
constexpr std::size_t kMaxPending = 4096;
// Filler sent by --extra.
constexpr std::uint8_t kExtraByte = 0xA5;

timespec ToTimespec(Nanos t)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(t % 1'000'000'000);
    return ts;
}

} // namespace

Nanos Now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Board::Board(const Options &options, int stopFd) : options_(options), stopFd_(stopFd) {}

Board::~Board()
{
    Disconnect();
    if (log_)
        std::fclose(log_);
}

bool Board::StopRequested() const
{
    return platform::StopRequested(stopFd_);
}

bool Board::Connect()
{
    if (!OpenAndLink(pty_, link_, folder_, options_.port, "quorvel-board"))
        return false;
    SendBanner();
    nextBanner_ = Now() + static_cast<Nanos>(options_.bannerEveryMs) * kMillisecond;
    return true;
}

void Board::Disconnect()
{
    // The link goes first, so nothing is opened through it while the terminal closes.
    link_.Remove();
    pty_.Close();
    queue_.clear();
    answering_ = false;
}

void Board::SendBanner()
{
    if (options_.banner.empty() || !pty_.IsOpen())
        return;
    // Nobody may be listening; like a real line, what cannot be sent is lost.
    const ssize_t written = ::write(pty_.Master(), options_.banner.data(), options_.banner.size());
    static_cast<void>(written);
}

void Board::Drain()
{
    if (!pty_.IsOpen())
        return;
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t count = ::read(pty_.Master(), buffer, sizeof buffer);
        if (count <= 0)
            return;  // EAGAIN: all read
        const Nanos arrival = Now();
        for (ssize_t i = 0; i < count; ++i) {
            if (log_) {
                std::fprintf(log_, "%lld %u\n", static_cast<long long>(arrival / 1000),
                             static_cast<unsigned>(buffer[i]));
                std::fflush(log_);
            }
            if (queue_.size() < kMaxPending)
                queue_.push_back({buffer[i], arrival});
        }
    }
}

void Board::StartNextAnswer(Nanos now)
{
    while (!answering_ && !queue_.empty()) {
        const Pending command = queue_.front();
        queue_.pop_front();
        if (options_.silent || command.byte < kFirstChannel || command.byte > kLastChannel)
            continue;

        const int channel = command.byte;
        const Samples samples = ChannelRecord(channel, answersPerChannel_[static_cast<std::size_t>(channel)]++);
        const std::size_t length = static_cast<std::size_t>(options_.shortCount.value_or(kRecordLength));
        answer_.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(length));
        answer_.insert(answer_.end(), static_cast<std::size_t>(options_.extra), kExtraByte);
        sent_ = 0;
        answerStart_ = std::max(command.arrival + static_cast<Nanos>(options_.answerDelayMs) * kMillisecond, now);
        hangupArmed_ = options_.hangupAfter.has_value() && !answeredOnce_;
        if (hangupArmed_)
            hangupAt_ = std::min(static_cast<std::size_t>(*options_.hangupAfter), answer_.size());
        answeredOnce_ = true;
        answering_ = true;
    }
}

Nanos Board::Deadline(std::size_t byte) const
{
    if (options_.byteGapMs > 0)
        return answerStart_ + static_cast<Nanos>(byte) * options_.byteGapMs * kMillisecond;
    if (options_.fast)
        return answerStart_;
    // Byte k leaves k byte-times after the start; computed from the start each time, so
    // the pace does not drift however late a wake-up was.
    return answerStart_ + static_cast<Nanos>(byte) * kBitsPerByte * 1'000'000'000 / kBaud;
}

bool Board::SendDue(Nanos now)
{
    std::size_t due = sent_;
    while (due < answer_.size() && Deadline(due) <= now)
        ++due;
    if (hangupArmed_)
        due = std::min(due, hangupAt_);
    if (due > sent_) {
        const ssize_t written = ::write(pty_.Master(), answer_.data() + sent_, due - sent_);
        // A full or unread line drops bytes as a real one would; the pace goes on.
        static_cast<void>(written);
        sent_ = due;
    }
    if (hangupArmed_ && sent_ >= hangupAt_)
        return true;
    if (sent_ >= answer_.size())
        answering_ = false;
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
        pollfd watch[2] = {{pty_.Master(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = ::poll(watch, 2, timeout);
        if (ready > 0 && watch[0].revents != 0) {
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

void Board::PauseFor(int milliseconds)
{
    const Nanos end = Now() + static_cast<Nanos>(milliseconds) * kMillisecond;
    for (Nanos now = Now(); now < end && !StopRequested(); now = Now()) {
        pollfd watch{stopFd_, POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>((end - now + kMillisecond - 1) / kMillisecond));
    }
}

int Board::Run()
{
    folder_ = QFile::encodeName(veldox::PortFolder()).toStdString();
    if (!options_.logPath.empty()) {
        log_ = std::fopen(options_.logPath.c_str(), "w");
        if (!log_) {
            std::fprintf(stderr, "quorvel-board: cannot write %s: %s\n", options_.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!Connect())
        return 1;

    while (!StopRequested()) {
        const Nanos now = Now();
        StartNextAnswer(now);
        if (answering_ && SendDue(now)) {
            // The first answer is cut off: the line goes dead, then comes back as a
            // new terminal under the same name.
            hangupArmed_ = false;
            Disconnect();
            PauseFor(options_.reconnectMs);
            if (StopRequested())
                break;
            if (!Connect())
                return 1;
            continue;
        }
        if (!answering_ && !queue_.empty())
            continue;  // the next command waiting is answered right away
        std::optional<Nanos> wake;
        if (answering_) {
            wake = Deadline(sent_);
        } else if (options_.bannerEveryMs > 0) {
            if (now >= nextBanner_) {
                SendBanner();
                nextBanner_ = now + static_cast<Nanos>(options_.bannerEveryMs) * kMillisecond;
            }
            wake = nextBanner_;
        }
        WaitUntil(wake);
    }
    Disconnect();
    return 0;
}

} // namespace board
