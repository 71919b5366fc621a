// The network module's transport (see networktransport.h): a TCP connection, through
// Qt Network, to a server such as ser2net that has the device. For rfc2217:// it
// speaks telnet and sets the far side's line from the settings string; for tcp://
// the bytes go as they are.
#pragma once

#include "veldox/networktransport.h"
#include "veldox/telnet/telnet.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace veldox::internal {

class NetworkPort final : public QObject, public NetworkTransport
{
public:
    explicit NetworkPort(const quorvel::ports::NetworkAddress &address);
    ~NetworkPort() override;

    quorvel::Status Open(const quorvel::ports::PortSettings &settings, int stopFd) override;
    bool IsOpen() const override { return m_open; }
    void TakeIn() override;
    void Close() override;
    void Purge() override;
    void Send(std::uint8_t byte, int stopFd) override;
    int TakeByte() override;
    Wait WaitForData(int timeoutMs, int stopFd) override;

private:
    // Closed: the socket is gone (Qt closed it on a failure, maybe while sending).
    enum class Woken { Ready, TimedOut, Stopped, Closed };

    quorvel::Status ConnectSocket(int stopFd, const QDeadlineTimer &deadline);
    quorvel::Status Negotiate(const quorvel::ports::PortSettings &settings, int stopFd);
    // tcp://: a moment for a server that greets with telnet's negotiation to show it.
    quorvel::Status AwaitGreeting(int stopFd);
    // Waits once for the socket to have something for us, then takes it in.
    Woken Pump(const QDeadlineTimer &deadline, int stopFd);
    void ReadSocket();
    // Ends the connection of a server that did what none may (m_failure).
    void LetGoIfFailed();
    void Write(const std::string &bytes);
    void Keep(const char *bytes, qsizetype count);
    // Data bytes, to be read, or held while a purge is unanswered.
    void Take(const char *bytes, std::size_t count);
    // For tcp://: false once the server's first bytes, before anything was sent to it,
    // show it speaks telnet.
    bool RawLooksRaw(const char *bytes, qsizetype count);
    // A purge asked and not answered yet, of a server that answers them.
    bool PurgePending() const { return m_answersPurges && m_purgesAnswered < m_purgesAsked; }
    // After a wait that ended with bytes held for a purge that was never answered, or
    // with only bytes its answer dropped: stops waiting for purges' answers and hands
    // the bytes on; false when none.
    bool ReleaseHeld();
    // The server did what no server may: the port is closed with the reason.
    void Fail(const QString &reason);
    void Lose(const QString &reason);
    QString ClosedReason() const;
    QString FailedReason() const;

    quorvel::ports::NetworkAddress m_address;
    QTcpSocket *m_socket;
    std::unique_ptr<veldox::telnet::Client> m_telnet;  // rfc2217:// only
    bool m_open = false;
    // While the connection is made and set up: a loss ends that, it is no loss of a port.
    bool m_opening = false;
    QString m_openFailure;
    // Data received and not read yet, from m_dataRead on.
    QByteArray m_data;
    qsizetype m_dataRead = 0;
    // A read with no time to wait takes in from the socket: false once one found no
    // data, until the next wait or TIMEINIT.
    bool m_takesWithoutWait = true;
    // Why the server's doing closed the port (Fail()); once set, nothing more is
    // taken in or sent.
    QString m_failure;
    // What the negotiation waits for: the server's first answer to each line setting
    // (SET-BAUDRATE to SET-STOPSIZE), and how many COM-PORT-OPTION messages came.
    std::array<std::optional<std::vector<std::uint8_t>>, 4> m_lineAnswers;
    int m_openingMessages = 0;
    // PURGE-DATA, asked (the open's own and TIMEINIT's) and answered. Once the server
    // has answered one, the data before each later answer is known to be from before
    // the purge: it is held, and dropped at the answer.
    int m_purgesAsked = 0;
    int m_purgesAnswered = 0;
    bool m_answersPurges = false;
    bool m_purgesDistrusted = false;
    QByteArray m_held;
    // What the last purge's answer dropped, until data comes after it: the data
    // itself, if the server answered only after it.
    QByteArray m_dropped;
    // tcp://: the first bytes of the connection, until they tell telnet from data;
    // only those before anything is sent, which no device sends unasked.
    QByteArray m_rawStart;
    bool m_rawDecided = false;
};

} // namespace veldox::internal
