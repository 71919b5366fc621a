// libFuzzer target for the network module's client: the input is a server's script,
// played by a server on 127.0.0.1 to the real NetworkPort, which opens the port (the
// telnet and RFC 2217 negotiation) and takes two captures from it. Whatever the
// server sends, the client must neither crash nor grow without bound (the run's
// -rss_limit_mb and -malloc_limit_mb) nor outstay its time-outs (-timeout).
//
// The script: a flags byte, then steps of [after][length][bytes]: once the client has
// sent `after` bytes in all (or has sent nothing more for a while), the step's bytes
// go. Flags: kReads, the server reads what the client sends (otherwise it never does,
// and only peeks at how much has come); kLoops, the last step's bytes go again and
// again until the client is done; kHolds, the server keeps the connection open after
// the script (otherwise it closes it); kRaw, the port is tcp:// rather than rfc2217://.
#include "veldox/network/networkport.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t kReads = 1;
constexpr std::uint8_t kLoops = 2;
constexpr std::uint8_t kHolds = 4;
constexpr std::uint8_t kRaw = 8;
// A step does not wait longer than this for the client to have sent enough.
constexpr int kStepWaitMs = 100;
// A looped step goes in blocks of at least this many bytes.
constexpr std::size_t kLoopBlock = 64 * 1024;

int g_listener = -1;
quint16 g_port = 0;

struct Step
{
    std::size_t after = 0;
    std::vector<std::uint8_t> bytes;
};

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// What the client has sent so far: read and counted, or only peeked at.
struct Heard
{
    int fd;
    bool reads;
    std::size_t count = 0;

    // False once the client has gone.
    bool Update()
    {
        if (reads) {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) {
                    count += static_cast<std::size_t>(got);
                    continue;
                }
                return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
        }
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0)
            count = static_cast<std::size_t>(queued);
        pollfd watch{fd, POLLRDHUP, 0};
        return !(::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
    }
};

// Sends all of bytes unless the client goes or done is set; false then.
bool SendAll(int fd, const std::vector<std::uint8_t> &bytes, Heard &heard, const std::atomic<bool> &done)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (done || !heard.Update())
            return false;
        const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd watch{fd, POLLOUT, 0};
            ::poll(&watch, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

void Serve(std::uint8_t flags, const std::vector<Step> &steps, const std::atomic<bool> &done)
{
    pollfd waiting{g_listener, POLLIN, 0};
    int fd = -1;
    while (fd < 0 && !done) {
        if (::poll(&waiting, 1, 10) > 0)
            fd = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0)
        return;
    Heard heard{fd, (flags & kReads) != 0};
    bool going = true;
    for (const Step &step : steps) {
        auto last = std::chrono::steady_clock::now();
        std::size_t lastCount = heard.count;
        while (going && !done && heard.count < step.after) {
            going = heard.Update();
            if (heard.count != lastCount) {
                lastCount = heard.count;
                last = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(kStepWaitMs)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!going || !SendAll(fd, step.bytes, heard, done)) {
            going = false;
            break;
        }
    }
    if (going && (flags & kLoops) && !steps.empty() && !steps.back().bytes.empty()) {
        // In blocks, so that the flood comes as fast as a server could send it.
        std::vector<std::uint8_t> block;
        while (block.size() < kLoopBlock)
            block.insert(block.end(), steps.back().bytes.begin(), steps.back().bytes.end());
        while (SendAll(fd, block, heard, done)) {
        }
    }
    while (going && (flags & kHolds) && !done && heard.Update())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(fd);
}

} // namespace

// AddressSanitizer keeps freed memory aside (256 MB of it by default) before it
// reuses it: resident memory that is none of the client's, and would hide its own
// under the run's -rss_limit_mb.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(g_listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(::bind(g_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    Require(::listen(g_listener, 4) == 0);
    socklen_t length = sizeof address;
    Require(::getsockname(g_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    g_port = ntohs(address.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    std::vector<Step> steps;
    for (std::size_t i = 1; i + 2 <= size;) {
        Step step;
        step.after = data[i];
        const std::size_t length = std::min<std::size_t>(data[i + 1], size - i - 2);
        step.bytes.assign(data + i + 2, data + i + 2 + length);
        steps.push_back(std::move(step));
        i += 2 + length;
    }

    std::atomic<bool> done{false};
    std::thread server(Serve, flags, steps, std::cref(done));
    {
        quorvel::ports::NetworkAddress address;
        address.protocol = flags & kRaw ? quorvel::ports::NetworkProtocol::Tcp : quorvel::ports::NetworkProtocol::Rfc2217;
        address.host = QStringLiteral("127.0.0.1");
        address.port = g_port;
        veldox::internal::NetworkPort port(address);
        quorvel::ports::PortSettings settings;
        settings.port = 2;
        settings.baud = 38400;
        settings.dataBits = 8;
        settings.parity = quorvel::ports::Parity::None;
        settings.stopBits = quorvel::ports::StopBits::One;
        const quorvel::Status opened = port.Open(settings, -1);
        Require(static_cast<bool>(opened) == port.IsOpen());
        for (int capture = 0; capture < 2 && port.IsOpen(); ++capture) {
            port.Purge();
            port.Send(6, -1);
            for (int slot = 0; slot < 501; ++slot) {
                if (port.TakeByte() >= 0)
                    continue;
                if (port.WaitForData(20, -1) != veldox::internal::NetworkTransport::Wait::Data)
                    break;
                Require(port.TakeByte() >= 0);
            }
        }
        port.Close();
    }
    done = true;
    server.join();
    return 0;
}
