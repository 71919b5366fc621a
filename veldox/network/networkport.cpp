#include "veldox/network/networkport.h"

#include "veldox/exchangelimits.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veldox::internal {

namespace {

quorvel::Failure Refused(const QString &reason)
{
    return quorvel::Failure{reason.toStdString()};
}

using veldox::telnet::ComPort;
using veldox::telnet::ComPortMessage;

// Looking up the host and connecting may take this long, the RFC 2217 negotiation
// after it this long again: a server that is not there, or does not answer, fails
// the open within seconds.
constexpr int kConnectMs = 5000;
constexpr int kNegotiationMs = 3000;
// A far side that stops acknowledging what is sent (a machine switched off, a cable
// pulled) fails the connection after this long, as it would an unplugged device;
// while idle, keepalive probes find it out within the same time.
constexpr int kUserTimeoutMs = 10000;
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
// A tcp:// server may greet with telnet's negotiation (an RFC 2217 accepter linked
// by mistake): the open waits this long for a first byte to tell.
constexpr int kGreetingMs = 250;
// What a server may make this end keep, whatever it sends: so many COM-PORT-OPTION
// messages and option requests while opening (a right one sends some ten), so many
// bytes of one subnegotiation, so many bytes of replies it has not read, and so much
// in the socket's read buffer at a time.
constexpr int kMaxOpeningMessages = 64;
constexpr std::size_t kMaxOpeningRequests = 64;
constexpr std::size_t kMaxSubnegotiationRun = 4096;
constexpr qint64 kMaxUnsentBytes = 64 * 1024;
constexpr qint64 kSocketReadBytes = 64 * 1024;

// What a wait ended with.
enum class Readiness { Ready, TimedOut, Stopped };

// Which wins when fd is ready as the stop or the deadline comes. A connection made
// or a lookup done happens once, and is taken. Input is the server's to send without
// end (a flood of telnet commands, which are no data): the stop and the deadline win
// over it, or such a server could stretch a wait for ever.
enum class Ready { Wins, Loses };

// Waits for events on fd, for stopFd to become readable, or for the deadline.
Readiness WaitFor(int fd, short events, int stopFd, const QDeadlineTimer &deadline, Ready ready)
{
    for (;;) {
        pollfd watch[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const nfds_t count = stopFd >= 0 ? 2 : 1;
        const qint64 leftNs = std::max<qint64>(deadline.remainingTimeNSecs(), 0);
        const timespec timeout{static_cast<time_t>(leftNs / 1'000'000'000), static_cast<long>(leftNs % 1'000'000'000)};
        const int polled = ::ppoll(watch, count, &timeout, nullptr);
        if (polled < 0 && errno != EINTR)
            return Readiness::TimedOut;
        const bool fdReady = polled > 0 && watch[0].revents != 0;
        if (fdReady && ready == Ready::Wins)
            return Readiness::Ready;
        if (polled > 0 && count == 2 && watch[1].revents != 0)
            return Readiness::Stopped;
        if (deadline.hasExpired())
            return Readiness::TimedOut;
        if (fdReady)
            return Readiness::Ready;
    }
}

// A host name looked up on a thread of its own, so that the wait for it can end at
// a stop or at the deadline; a lookup given up finishes on its own and is dropped.
struct Lookup
{
    std::mutex mutex;
    QHostInfo result;
    int doneFd = -1;  // an eventfd, readable once the result is there

    ~Lookup()
    {
        if (doneFd >= 0)
            ::close(doneFd);
    }
};

// Why a host has no addresses to connect to: its look-up failed (the reason says how),
// or a stop signal ended the wait for it.
enum class LookupFailure { NotFound, Stopped };

// The host's addresses, never empty.
quorvel::Result<QList<QHostAddress>, LookupFailure> LookUp(const QString &host, int stopFd,
                                                           const QDeadlineTimer &deadline)
{
    const auto notFound = [](const QString &why) {
        return quorvel::KindedFailure{LookupFailure::NotFound, why.toStdString()};
    };
    const QHostAddress literal(host);
    if (!literal.isNull())
        return QList<QHostAddress>{literal};
    auto lookup = std::make_shared<Lookup>();
    lookup->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->doneFd < 0)
        return notFound(QStringLiteral("cannot look up %1: %2").arg(host, qt_error_string(errno)));
    std::thread([lookup, host] {
        QHostInfo info = QHostInfo::fromName(host);
        {
            const std::lock_guard lock(lookup->mutex);
            lookup->result = info;
        }
        const std::uint64_t one = 1;
        const ssize_t written = ::write(lookup->doneFd, &one, sizeof one);
        static_cast<void>(written);
    }).detach();
    switch (WaitFor(lookup->doneFd, POLLIN, stopFd, deadline, Ready::Wins)) {
    case Readiness::Stopped:
        return quorvel::KindedFailure{LookupFailure::Stopped, std::string("stopped")};
    case Readiness::TimedOut:
        return notFound(QStringLiteral("cannot find the host %1: no answer within %2 s").arg(host).arg(kConnectMs / 1000));
    case Readiness::Ready:
        break;
    }
    const std::lock_guard lock(lookup->mutex);
    if (lookup->result.error() != QHostInfo::NoError || lookup->result.addresses().isEmpty())
        return notFound(QStringLiteral("cannot find the host %1: %2").arg(host, lookup->result.errorString()));
    return lookup->result.addresses();
}

// A socket address for a Qt address.
socklen_t SocketAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage)
{
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        const QString scope = address.scopeId();
        bool numbered = false;
        unsigned int interface = scope.toUInt(&numbered);
        if (!numbered && !scope.isEmpty())
            interface = ::if_nametoindex(scope.toLocal8Bit().constData());
        in6->sin6_scope_id = interface;
        return sizeof(sockaddr_in6);
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof(sockaddr_in);
}

void SetOption(int fd, int level, int name, int value)
{
    static_cast<void>(::setsockopt(fd, level, name, &value, sizeof value));
}

// The value the settings ask of each line setting, as COM-PORT-OPTION writes it.
std::vector<std::uint8_t> BaudValue(std::int32_t baud)
{
    const auto b = static_cast<std::uint32_t>(baud);
    return {static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 8),
            static_cast<std::uint8_t>(b)};
}

std::uint8_t ParityValue(quorvel::ports::Parity parity)
{
    switch (parity) {
    case quorvel::ports::Parity::None: return telnet::kParityNone;
    case quorvel::ports::Parity::Odd: return telnet::kParityOdd;
    case quorvel::ports::Parity::Even: return telnet::kParityEven;
    case quorvel::ports::Parity::Mark: return telnet::kParityMark;
    case quorvel::ports::Parity::Space: return telnet::kParitySpace;
    }
    return telnet::kParityNone;
}

std::uint8_t StopValue(quorvel::ports::StopBits stop)
{
    switch (stop) {
    case quorvel::ports::StopBits::One: return telnet::kStopOne;
    case quorvel::ports::StopBits::OneAndHalf: return telnet::kStopOneAndHalf;
    case quorvel::ports::StopBits::Two: return telnet::kStopTwo;
    }
    return telnet::kStopOne;
}

// One line setting asked of the server: the command and its value.
struct LineSetting
{
    ComPort command;
    std::vector<std::uint8_t> value;
};

// The command's name in RFC 2217.
const char *CommandName(ComPort command)
{
    switch (command) {
    case ComPort::SetBaudRate: return "SET-BAUDRATE";
    case ComPort::SetDataSize: return "SET-DATASIZE";
    case ComPort::SetParity: return "SET-PARITY";
    case ComPort::SetStopSize: return "SET-STOPSIZE";
    case ComPort::SetControl: return "SET-CONTROL";
    case ComPort::PurgeData: return "PURGE-DATA";
    }
    return "COM-PORT-OPTION";
}

// A line setting's value in words: "9600 baud", "8 data bits", "even parity", "2 stop bits".
QString Shown(ComPort command, const std::vector<std::uint8_t> &value)
{
    std::uint32_t number = 0;
    for (const std::uint8_t byte : value)
        number = (number << 8) | byte;
    switch (command) {
    case ComPort::SetBaudRate:
        return QStringLiteral("%1 baud").arg(number);
    case ComPort::SetDataSize:
        return QStringLiteral("%1 data bits").arg(number);
    case ComPort::SetParity: {
        static const char *const names[] = {"unknown", "no", "odd", "even", "mark", "space"};
        return QStringLiteral("%1 parity").arg(QString::fromLatin1(number < std::size(names) ? names[number] : "unknown"));
    }
    case ComPort::SetStopSize:
        return number == telnet::kStopOneAndHalf ? QStringLiteral("1.5 stop bits")
             : number == telnet::kStopTwo        ? QStringLiteral("2 stop bits")
             : number == telnet::kStopOne        ? QStringLiteral("1 stop bit")
                                                 : QStringLiteral("unknown stop bits");
    default:
        return QString::number(number);
    }
}

// Why a server's answer to a line setting is not the setting asked: its length, or
// the setting it names.
QString LineMismatch(const QString &where, ComPort command, const std::vector<std::uint8_t> &answer,
                     const std::vector<std::uint8_t> &asked)
{
    if (answer.size() != asked.size())
        return QStringLiteral("%1 sent a %2 answer of %3 bytes, %4 expected")
            .arg(where, QLatin1StringView(CommandName(command)))
            .arg(answer.size())
            .arg(asked.size());
    return QStringLiteral("%1 set the line to %2, not %3").arg(where, Shown(command, answer), Shown(command, asked));
}

// Text a server sent before it closed the connection (ser2net says why it could
// not open the device), fit for a one-line reason.
QString SentText(const QByteArray &data)
{
    QString text = QString::fromUtf8(data.left(200)).simplified();
    for (QChar &c : text)
        if (!c.isPrint())
            c = u'?';
    return text;
}

} // namespace

NetworkPort::NetworkPort(const quorvel::ports::NetworkAddress &address) : m_address(address), m_socket(new QTcpSocket(this))
{
    // Qt takes in no more than this at a time; the rest waits in the kernel, whose
    // buffer is bounded, and so is the time to handle one helping.
    m_socket->setReadBufferSize(kSocketReadBytes);
    // Between exchanges the program's event loop takes in what arrives, so the data
    // kept stays bounded and a closed connection is noticed at once, as a hung-up
    // device is. Inside the library's own waits the same happens from ReadSocket().
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray raw = m_socket->readAll();
        Keep(raw.constData(), raw.size());
        // A server that did what none may is let go once Qt's signal has returned,
        // rather than read and ignored for as long as it sends.
        if (!m_failure.isEmpty())
            QMetaObject::invokeMethod(this, [this] { LetGoIfFailed(); }, Qt::QueuedConnection);
    });
    // A connection closed by the far side, or one that failed (reset, or timed out
    // after kUserTimeoutMs without an acknowledgement, which Qt reports as a time-out).
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        const QAbstractSocket::SocketError error = m_socket->error();
        Lose(error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError
                 ? ClosedReason()
                 : FailedReason());
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketTimeoutError && m_socket->state() == QAbstractSocket::ConnectedState)
            return;  // a wait of Qt's own that found nothing
        Lose(error == QAbstractSocket::RemoteHostClosedError ? ClosedReason() : FailedReason());
    });
}

NetworkPort::~NetworkPort()
{
    Close();
}

QString NetworkPort::ClosedReason() const
{
    return QStringLiteral("the connection to %1 was closed").arg(m_address.HostAndPort());
}

QString NetworkPort::FailedReason() const
{
    return QStringLiteral("the connection to %1 failed: %2").arg(m_address.HostAndPort(), m_socket->errorString());
}

void NetworkPort::Fail(const QString &reason)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = reason;
    Lose(reason);
}

void NetworkPort::Lose(const QString &reason)
{
    if (m_opening) {
        if (m_openFailure.isEmpty())
            m_openFailure = reason;
        return;
    }
    if (!m_open)
        return;
    m_open = false;
    if (m_onLost)
        m_onLost(reason);
}

void NetworkPort::Close()
{
    m_open = false;
    m_opening = false;
    if (m_socket->state() != QAbstractSocket::UnconnectedState || m_socket->socketDescriptor() >= 0)
        m_socket->abort();
    m_data.clear();
    m_dataRead = 0;
    m_held.clear();
    m_dropped.clear();
}

quorvel::Status NetworkPort::ConnectSocket(int stopFd, const QDeadlineTimer &deadline)
{
    const auto addresses = LookUp(m_address.host, stopFd, deadline);
    const QString stoppedText = QStringLiteral("stopped while connecting to %1").arg(m_address.HostAndPort());
    if (!addresses) {
        if (addresses.FailureKind() == LookupFailure::Stopped)
            return Refused(stoppedText);
        return Refused(QString::fromStdString(addresses.Reason()));
    }

    int error = 0;
    for (const QHostAddress &address : *addresses) {
        sockaddr_storage storage{};
        const socklen_t length = SocketAddress(address, m_address.port, storage);
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&storage), length) == 0;
        if (!connected && errno == EINPROGRESS) {
            const Readiness ready = WaitFor(fd, POLLOUT, stopFd, deadline, Ready::Wins);
            if (ready != Readiness::Ready) {
                ::close(fd);
                if (ready == Readiness::Stopped)
                    return Refused(stoppedText);
                return Refused(QStringLiteral("cannot connect to %1: no answer within %2 s")
                    .arg(m_address.HostAndPort())
                    .arg(kConnectMs / 1000));
            }
            socklen_t size = sizeof error;
            error = 0;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            connected = error == 0;
        } else if (!connected) {
            error = errno;
        }
        if (!connected) {
            ::close(fd);
            continue;
        }
        // The channel byte leaves at once, not after Nagle's wait for more.
        SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
        SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS);
        if (!m_socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            return Refused(QStringLiteral("cannot connect to %1: %2").arg(m_address.HostAndPort(), m_socket->errorString()));
        }
        return quorvel::Status::Ok();
    }
    return Refused(QStringLiteral("cannot connect to %1: %2").arg(m_address.HostAndPort(), qt_error_string(error)));
}

quorvel::Status NetworkPort::Open(const quorvel::ports::PortSettings &settings, int stopFd)
{
    Close();
    m_telnet.reset();
    m_failure.clear();
    m_lineAnswers = {};
    m_openingMessages = 0;
    m_purgesAsked = m_purgesAnswered = 0;
    m_answersPurges = m_purgesDistrusted = false;
    m_rawStart.clear();
    m_rawDecided = false;
    m_openFailure.clear();
    m_opening = true;
    quorvel::Status opened = ConnectSocket(stopFd, QDeadlineTimer(kConnectMs, Qt::PreciseTimer));
    if (opened && m_address.protocol == quorvel::ports::NetworkProtocol::Rfc2217)
        opened = Negotiate(settings, stopFd);
    else if (opened)
        opened = AwaitGreeting(stopFd);
    if (opened && !m_failure.isEmpty())
        opened = Refused(m_failure);
    if (opened && !m_openFailure.isEmpty())
        opened = Refused(m_openFailure);
    if (!opened) {
        Close();
        return opened;
    }
    m_opening = false;
    m_open = true;
    return quorvel::Status::Ok();
}

quorvel::Status NetworkPort::Negotiate(const quorvel::ports::PortSettings &settings, int stopFd)
{
    m_telnet = std::make_unique<veldox::telnet::Client>();
    Write(m_telnet->Start());
    const LineSetting wanted[] = {
        {ComPort::SetBaudRate, BaudValue(settings.baud)},
        {ComPort::SetDataSize, {static_cast<std::uint8_t>(settings.dataBits)}},
        {ComPort::SetParity, {ParityValue(settings.parity)}},
        {ComPort::SetStopSize, {StopValue(settings.stopBits)}},
    };
    const QString where = m_address.HostAndPort();
    const QDeadlineTimer deadline(kNegotiationMs, Qt::PreciseTimer);
    bool asked = false;
    for (;;) {
        if (!m_failure.isEmpty())
            return Refused(m_failure);
        if (!m_openFailure.isEmpty()) {
            const QString said = SentText(m_data.mid(m_dataRead));
            return Refused(said.isEmpty() ? QStringLiteral("%1 closed the connection during the RFC 2217 negotiation").arg(where)
                                  : QStringLiteral("%1 closed the connection: %2").arg(where, said));
        }
        if (m_telnet->comPortRefused())
            return Refused(QStringLiteral("%1 does not speak RFC 2217 (it refused COM-PORT-OPTION); if it serves the bytes as "
                                  "they are, link tcp://%1")
                .arg(where));
        // The commands go only once the server has taken the option: to a server that
        // is no telnet one, they would be bytes for the board.
        if (!asked && m_telnet->comPortAccepted()) {
            std::string commands;
            for (const LineSetting &setting : wanted)
                commands += veldox::telnet::Client::ComPortCommand(setting.command, setting.value);
            // No flow control; the modem lines are left as the server's open set them
            // (a server on a pseudo-terminal cannot set them, and never answers that).
            commands += veldox::telnet::Client::ComPortCommand(ComPort::SetControl, {telnet::kControlNoFlow});
            // A purge of what the server holds for the device, which nothing has sent
            // yet: its answer, not waited for, tells that the server answers purges,
            // so that the first TIMEINIT's purge is already exact (see Keep()).
            commands += veldox::telnet::Client::ComPortCommand(ComPort::PurgeData, {telnet::kPurgeToSend});
            ++m_purgesAsked;
            Write(commands);
            asked = true;
            continue;  // Write() may have found the server not reading
        }
        int answered = 0;
        for (std::size_t i = 0; i < std::size(wanted); ++i) {
            const LineSetting &setting = wanted[i];
            const std::optional<std::vector<std::uint8_t>> &answer = m_lineAnswers[i];
            if (!answer)
                continue;
            if (*answer != setting.value)
                return Refused(LineMismatch(where, setting.command, *answer, setting.value));
            ++answered;
        }
        if (answered == static_cast<int>(std::size(wanted)))
            return quorvel::Status::Ok();
        switch (Pump(deadline, stopFd)) {
        case Woken::Stopped:
            return Refused(QStringLiteral("stopped while setting up %1").arg(where));
        case Woken::TimedOut:
            return Refused(QStringLiteral("no RFC 2217 answer from %1").arg(where));
        case Woken::Closed:
            // Closed while the commands were sent: said at the top, with its reason.
            if (m_openFailure.isEmpty())
                m_openFailure = ClosedReason();
            break;
        case Woken::Ready:
            break;
        }
    }
}

quorvel::Status NetworkPort::AwaitGreeting(int stopFd)
{
    const QDeadlineTimer deadline(kGreetingMs, Qt::PreciseTimer);
    ReadSocket();
    while (!m_rawDecided && m_failure.isEmpty() && m_openFailure.isEmpty()) {
        switch (Pump(deadline, stopFd)) {
        case Woken::Stopped:  // only a courtesy wait: the open is done, and the stop is the caller's
        case Woken::TimedOut:
            return quorvel::Status::Ok();  // a raw server that waits to be asked, as it should
        case Woken::Closed:
            if (m_openFailure.isEmpty())
                m_openFailure = ClosedReason();
            break;
        case Woken::Ready:
            break;
        }
    }
    return quorvel::Status::Ok();  // what went wrong is in m_failure or m_openFailure
}

NetworkPort::Woken NetworkPort::Pump(const QDeadlineTimer &deadline, int stopFd)
{
    const int fd = static_cast<int>(m_socket->socketDescriptor());
    if (fd < 0)
        return Woken::Closed;
    switch (WaitFor(fd, POLLIN, stopFd, deadline, Ready::Loses)) {
    case Readiness::Stopped:
        return Woken::Stopped;
    case Readiness::TimedOut:
        return Woken::TimedOut;
    case Readiness::Ready:
        break;
    }
    ReadSocket();
    return Woken::Ready;
}

void NetworkPort::ReadSocket()
{
    // Qt reads what the socket has (its readyRead then keeps it), or finds the
    // connection closed or failed (and says so through its signals).
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->waitForReadyRead(0);
    if (m_socket->isOpen()) {
        const QByteArray rest = m_socket->readAll();
        Keep(rest.constData(), rest.size());
    }
    // A server that did what none may is let go here, outside Qt's signals.
    LetGoIfFailed();
}

void NetworkPort::LetGoIfFailed()
{
    // A connection opened since the failure has cleared it, and stays.
    if (!m_failure.isEmpty() && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void NetworkPort::TakeIn()
{
    if (!m_open)
        return;
    const int fd = static_cast<int>(m_socket->socketDescriptor());
    pollfd watch{fd, POLLIN, 0};
    if (fd >= 0 && ::poll(&watch, 1, 0) > 0)
        ReadSocket();
}

void NetworkPort::Keep(const char *bytes, qsizetype count)
{
    if (count <= 0 || !m_failure.isEmpty())
        return;
    const QString where = m_address.HostAndPort();
    if (!m_telnet) {
        if (RawLooksRaw(bytes, count))
            Take(bytes, static_cast<std::size_t>(count));
        return;
    }
    std::string reply;
    std::string decoded;
    m_telnet->Receive(reinterpret_cast<const std::uint8_t *>(bytes), static_cast<std::size_t>(count), decoded, reply);
    if (m_opening && m_telnet->requests() > kMaxOpeningRequests)
        return Fail(QStringLiteral("%1 sent more than %2 option requests while opening").arg(where).arg(kMaxOpeningRequests));
    if (m_telnet->openSubnegotiationBytes() > kMaxSubnegotiationRun)
        return Fail(QStringLiteral("%1 sent a subnegotiation of more than %2 bytes").arg(where).arg(kMaxSubnegotiationRun));
    Write(reply);
    std::size_t from = 0;
    auto upTo = [&](std::size_t to) {
        Take(decoded.data() + from, to - from);
        from = to;
    };
    for (ComPortMessage &message : m_telnet->TakeComPortMessages()) {
        if (m_opening && ++m_openingMessages > kMaxOpeningMessages)
            return Fail(QStringLiteral("%1 sent more than %2 option answers while opening").arg(where).arg(kMaxOpeningMessages));
        if (message.command == static_cast<std::uint8_t>(ComPort::PurgeData) + telnet::kServerAnswer) {
            // Data before a purge's answer left the server before it purged: it
            // belongs with what TIMEINIT dropped. Any answer counts, whatever buffers
            // it names: the server answers each purge once, in the order asked, and
            // one that purged both buffers (3) has purged the one asked.
            upTo(std::min(message.position, decoded.size()));
            m_answersPurges = !m_purgesDistrusted;
            if (m_purgesAnswered < m_purgesAsked)
                ++m_purgesAnswered;
            // Dropped, but kept until this exchange has data: a server that answers
            // after the data that follows the purge would otherwise have every
            // capture dropped whole (see ReleaseHeld()).
            if (!PurgePending())
                m_dropped = std::exchange(m_held, QByteArray());
        } else if (const int line = message.command - (static_cast<int>(ComPort::SetBaudRate) + telnet::kServerAnswer);
                   line >= 0 && line < static_cast<int>(m_lineAnswers.size())) {
            std::optional<std::vector<std::uint8_t>> &answer = m_lineAnswers[static_cast<std::size_t>(line)];
            if (m_opening) {
                if (!answer)
                    answer = std::move(message.value);
            } else if (answer && message.value != *answer) {
                // Once the line is set, a server that says it is set otherwise says
                // that what comes from now on is not the board's samples.
                const auto command = static_cast<ComPort>(line + static_cast<int>(ComPort::SetBaudRate));
                upTo(std::min(message.position, decoded.size()));
                return Fail(LineMismatch(where, command, message.value, *answer));
            }
        }
    }
    upTo(decoded.size());
}

bool NetworkPort::RawLooksRaw(const char *bytes, qsizetype count)
{
    if (m_rawDecided)
        return true;
    m_rawStart.append(bytes, std::min<qsizetype>(count, 2 - m_rawStart.size()));
    if (static_cast<std::uint8_t>(m_rawStart.at(0)) != telnet::kIac) {
        m_rawDecided = true;
        return true;
    }
    if (m_rawStart.size() < 2)
        return true;  // one byte of 255: the next tells
    m_rawDecided = true;
    const auto verb = static_cast<std::uint8_t>(m_rawStart.at(1));
    if (verb != telnet::kWill && verb != telnet::kWont && verb != telnet::kDo && verb != telnet::kDont)
        return true;
    Fail(QStringLiteral("%1 speaks telnet (it opened with telnet's negotiation), not raw TCP: link it as rfc2217://%1")
             .arg(m_address.HostAndPort()));
    return false;
}

void NetworkPort::Take(const char *bytes, std::size_t count)
{
    if (count == 0)
        return;
    QByteArray &into = PurgePending() ? m_held : m_data;
    into.append(bytes, static_cast<qsizetype>(count));
    if (&into == &m_data)
        m_dropped.clear();  // the answer came before data: it was in its place
    // A device that keeps sending between exchanges must not fill memory: the
    // newest bytes are kept (the next TIMEINIT drops them anyway).
    if (&into == &m_held) {
        if (m_held.size() > kReadBufferBytes)
            m_held.remove(0, m_held.size() - kReadBufferBytes);
        return;
    }
    if (m_data.size() - m_dataRead > kReadBufferBytes)
        m_dataRead = m_data.size() - kReadBufferBytes;
    if (m_dataRead >= kReadBufferBytes) {
        m_data.remove(0, m_dataRead);
        m_dataRead = 0;
    }
}

bool NetworkPort::ReleaseHeld()
{
    const bool unanswered = PurgePending() && !m_held.isEmpty();
    if (!unanswered && m_dropped.isEmpty())
        return false;
    // Bytes came after the purge was asked and its answer did not, for a whole read
    // wait; or its answer came only after them, and nothing since: the bytes that
    // answer this exchange came before the answer. Holding them back, or dropping
    // them, would leave every capture empty, so purges' answers are no longer
    // waited for.
    m_purgesDistrusted = true;
    m_answersPurges = false;
    const QByteArray bytes = std::exchange(m_dropped, QByteArray()) + std::exchange(m_held, QByteArray());
    Take(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (m_onNotice)
        m_onNotice(QStringLiteral("%1 %2: from now on its data is taken without waiting for the answer, and a capture "
                                  "may begin with bytes from before its start")
                       .arg(m_address.HostAndPort(),
                            unanswered ? QStringLiteral("does not answer every purge")
                                       : QStringLiteral("answers a purge only after the data that follows it")));
    return true;
}

void NetworkPort::Write(const std::string &bytes)
{
    if (bytes.empty() || !m_failure.isEmpty() || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    m_socket->flush();
    if (m_socket->bytesToWrite() > kMaxUnsentBytes)
        Fail(QStringLiteral("%1 does not read what is sent to it (more than %2 KiB waiting)")
                 .arg(m_address.HostAndPort())
                 .arg(kMaxUnsentBytes / 1024));
}

void NetworkPort::Purge()
{
    TakeIn();
    m_data.clear();
    m_dataRead = 0;
    m_held.clear();
    m_dropped.clear();
    m_takesWithoutWait = true;
    if (m_telnet && m_open) {
        ++m_purgesAsked;
        Write(veldox::telnet::Client::ComPortCommand(ComPort::PurgeData, {telnet::kPurgeReceived}));
    }
}

void NetworkPort::Send(std::uint8_t byte, int stopFd)
{
    if (!m_open)
        return;
    // From now on bytes may be the device's answer, whatever they are.
    m_rawDecided = true;
    Write(m_telnet ? m_telnet->Encode(&byte, 1) : std::string(1, static_cast<char>(byte)));
    const QDeadlineTimer deadline(kWriteTimeoutMs, Qt::PreciseTimer);
    while (m_open && m_socket->bytesToWrite() > 0) {
        const int fd = static_cast<int>(m_socket->socketDescriptor());
        if (fd < 0 || WaitFor(fd, POLLOUT, stopFd, deadline, Ready::Wins) != Readiness::Ready)
            break;
        m_socket->flush();
    }
    TakeIn();
}

int NetworkPort::TakeByte()
{
    if (m_dataRead < m_data.size())
        return static_cast<unsigned char>(m_data.at(m_dataRead++));
    return -1;
}

NetworkPort::Wait NetworkPort::WaitForData(int timeoutMs, int stopFd)
{
    if (m_dataRead < m_data.size())
        return Wait::Data;
    if (stopFd >= 0) {
        pollfd stop{stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0)
            return Wait::Stopped;
    }
    // Once the exchange's reads have no time left, they take what has come: from the
    // socket only while that gives data, or a server's flood of telnet commands would
    // have every one of them parse a helping of it.
    if (timeoutMs <= 0) {
        if (m_takesWithoutWait) {
            TakeIn();
            m_takesWithoutWait = m_dataRead < m_data.size();
        }
        if (m_dataRead < m_data.size())
            return Wait::Data;
        return m_open ? Wait::TimedOut : Wait::Lost;
    }
    m_takesWithoutWait = true;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    TakeIn();
    for (;;) {
        if (m_dataRead < m_data.size())
            return Wait::Data;
        if (!m_open)
            return Wait::Lost;
        switch (Pump(deadline, stopFd)) {
        case Woken::Stopped:
            return Wait::Stopped;
        case Woken::TimedOut:
            if (ReleaseHeld())
                return Wait::Data;
            // A subnegotiation longer than any this end knows, still open after a
            // whole wait: what the server sends since is taken into it, data and
            // all, and every capture would come back empty without a word.
            if (m_telnet && m_telnet->openSubnegotiationBytes() > telnet::kMaxSubnegotiation) {
                Fail(QStringLiteral("%1 began a subnegotiation and has not ended it (%2 bytes so far)")
                         .arg(m_address.HostAndPort())
                         .arg(m_telnet->openSubnegotiationBytes()));
                m_socket->abort();
                return Wait::Lost;
            }
            return Wait::TimedOut;
        case Woken::Closed:
            Lose(ClosedReason());  // nothing, if Qt's signals have said it already
            return Wait::Lost;
        case Woken::Ready:
            break;
        }
    }
}

} // namespace veldox::internal

extern "C" __attribute__((visibility("default"))) const char *VeldoxNetworkIdentity()
{
    return VELDOX_NETWORK_IDENTITY;
}

extern "C" __attribute__((visibility("default"))) veldox::internal::NetworkTransport *
VeldoxNetworkTransport(const quorvel::ports::NetworkAddress &address)
{
    return new veldox::internal::NetworkPort(address);
}
