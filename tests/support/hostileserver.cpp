/*
 * Plays a TCP server on the loopback address that floods its client as a Script says, at once or
 * after agreeing on Telnet options. The constructor opens the listener and starts a thread, where
 * Run takes one client at a time and Serve plays the script to it. The destructor sets m_done to
 * end that thread, so the waits on sockets last 20 ms at most before the flag is looked at again.
 */
#include "support/hostileserver.h"

#include <QByteArray>

#include <cerrno>
#include <initializer_list>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kIac = 255, kSb = 250, kSe = 240, kDo = 253, kDont = 254, kWill = 251, kWont = 252, kNop = 241;
constexpr int kComPort = 44;

// Takes ints because values such as 255 do not fit a signed char and could not stand in a braced
// list of them.
QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (const int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

QByteArray Answer(int command, QByteArray value)
{
    // An answer's code is the command's plus 100, so command 1 is answered as 101. The value goes
    // in as it is and must hold no 255, which Telnet would want doubled.
    return Bytes({kIac, kSb, kComPort, command + 100}) + value + Bytes({kIac, kSe});
}

// What a flood sends again and again, in blocks as big as a server could send.
QByteArray FloodBlock(HostileServer::Flood flood)
{
    QByteArray unit;
    switch (flood) {
    case HostileServer::Flood::UnknownAnswers: unit = Answer(100, QByteArray(1, 1)); break;
    case HostileServer::Flood::OptionStorm:
        unit = Bytes({kIac, kDo, 0, kIac, kDont, 0, kIac, kWill, 0, kIac, kWont, 0});
        break;
    case HostileServer::Flood::NoOps: unit = Bytes({kIac, kNop}); break;
    // Returns before the loop below, which would not end with an empty unit. Serve handles this
    // flood by itself.
    case HostileServer::Flood::Samples: return {};
    }
    QByteArray block;
    // Adds whole units, so no sequence is cut at the block's end: 7-byte answers stop at 65541
    // bytes.
    while (block.size() < 64 * 1024)
        block += unit;
    return block;
}

} // namespace

HostileServer::HostileServer(Script script) : m_script(script)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address asks for port 0, so the system picks a free one and getsockname reads it back.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        // No thread has been started at this point, which is why the destructor tests both the
        // thread and the listener.
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

HostileServer::~HostileServer()
{
    // The order matters: set the flag, wait for the thread, and close the listener once nobody
    // polls it.
    m_done = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QString HostileServer::Where() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void HostileServer::Run()
{
    while (!m_done) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        // The client's socket does not block, so Serve can stop sending or reading to look at
        // m_done.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            Serve(fd);
            ::close(fd);
        }
    }
}

void HostileServer::Serve(int fd)
{
    QByteArray received;
    // Reads what has come; false once the client has gone.
    const auto read = [&] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                // Past 4096 bytes the input is still drained but no longer kept, so a talkative
                // client cannot make the buffer grow on.
                if (received.size() < 4096)
                    received.append(buffer, got);
                continue;
            }
            // An empty socket means the client is still there; a result of 0 means it has closed
            // the connection.
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    };
    // Sends all of bytes, reading meanwhile if the script reads; false once the
    // client has gone or the server is done.
    const auto send = [&](const QByteArray &bytes, bool reading) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            if (m_done || (reading && !read()))
                return false;
            const ssize_t put = ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                                       MSG_NOSIGNAL);
            if (put > 0) {
                // A send may take part of the block, and the next one goes on from there.
                sent += put;
            } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd watch{fd, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
                ::poll(&watch, 1, 20);
            } else {
                return false;
            }
        }
        return true;
    };
    // Waits (reading) until what has come holds bytes; false if the client goes first.
    const auto awaitBytes = [&](const QByteArray &bytes) {
        // Nothing is removed from what was received, so bytes that came earlier satisfy the wait
        // at once.
        while (!received.contains(bytes)) {
            if (m_done || !read())
                return false;
            pollfd watch{fd, POLLIN, 0};
            ::poll(&watch, 1, 20);
        }
        return true;
    };

    if (m_script.negotiatesFirst) {
        // As ser2net does: takes the option, sets the line as asked (38400 8N1),
        // answers purges.
        if (!awaitBytes(Bytes({kIac, kWill, kComPort}))
            || !send(Bytes({kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, kComPort}), true))
            return;
        // The rate is sent as four bytes, highest first: 150 * 256 = 38400.
        if (!awaitBytes(Bytes({kIac, kSb, kComPort, 4}))
            || !send(Answer(1, Bytes({0, 0, 150, 0})) + Answer(2, QByteArray(1, 8)) + Answer(3, QByteArray(1, 1))
                         + Answer(4, QByteArray(1, 1)) + Answer(12, QByteArray(1, 2)),
                     true))
            return;
        // The first capture's purge.
        if (m_script.flood != Flood::Samples
            && (!awaitBytes(Bytes({kIac, kSb, kComPort, 12, 1, kIac, kSe})) || !send(Answer(12, QByteArray(1, 1)), true)))
            return;
    } else if (m_script.flood == Flood::UnknownAnswers) {
        // Unknown answers are sent once the option is agreed; without negotiation, the option
        // storm and the no-ops start right after the connection.
        if (!awaitBytes(Bytes({kIac, kWill, kComPort})) || !send(Bytes({kIac, kDo, kComPort}), true))
            return;
    }
    if (m_script.flood == Flood::Samples) {
        m_flooding = true;
        const QByteArray purge = Bytes({kIac, kSb, kComPort, 12, 1, kIac, kSe});
        for (qsizetype answered = 0;;) {
            // A channel byte after a purge not answered yet.
            const qsizetype at = received.indexOf(purge, answered);
            // With a 7-byte purge at offset 0, at least 8 bytes must have come; the search then
            // resumes at 8, past the channel byte, so no purge is answered twice.
            if (at >= 0 && received.size() > at + purge.size()) {
                answered = at + purge.size() + 1;
                if (!send(QByteArray(501, 'A'), true))
                    return;
            } else if (m_done || !read() || received.size() >= 4096) {
                // At 4096 bytes no more input is kept, so a later purge could not be found and the
                // session ends.
                return;
            } else {
                pollfd watch{fd, POLLIN, 0};
                ::poll(&watch, 1, 20);
            }
        }
    }
    const QByteArray block = FloodBlock(m_script.flood);
    m_flooding = true;
    // Repeats until the client has gone or the server is done. If the script does not read, the
    // client's own bytes stay in the socket meanwhile.
    while (send(block, m_script.reads)) {
    }
}
