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

#include <cstdint>
#include <memory>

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
    // Waits once for the socket to have something for us, then takes it in.
    Woken Pump(const QDeadlineTimer &deadline, int stopFd);
    void ReadSocket();
    void Write(const std::string &bytes);
    void Keep(const char *bytes, qsizetype count);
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
    // What the negotiation waits for: the server's answers to the line settings.
    std::vector<veldox::telnet::ComPortMessage> m_answers;
    // TIMEINIT's PURGE-DATA: asked and answered. Once the server has answered a purge
    // (the open asks one of its own), the data before each answer is known to be from
    // before the purge, and is dropped.
    int m_purgesAsked = 0;
    int m_purgesAnswered = 0;
    bool m_answersPurges = false;
};

} // namespace veldox::internal
