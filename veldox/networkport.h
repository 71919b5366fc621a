// A port that leads over the network (see networkaddress.h): a TCP connection,
// through Qt Network, to a server such as ser2net that has the device. For
// rfc2217:// the library speaks telnet to it and sets the far side's line from the
// settings string; for tcp:// the bytes go as they are. The operations of veldox.cpp
// hand over to the functions at the end of this file when the open port is one.
//
// Every wait here (connecting, the negotiation, a write, a read) also watches the
// caller's stop descriptor (STOPPIPE), and ends as soon as it is readable.
#pragma once

#include "veldox/networkaddress.h"
#include "veldox/settings.h"
#include "veldox/telnet.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <optional>

namespace veldox {
struct DeviceLocation;
}

namespace veldox::internal {

class NetworkPort final : public QObject
{
public:
    explicit NetworkPort(const veldox::NetworkAddress &address);
    ~NetworkPort() override;

    // Connects, and for RFC 2217 negotiates and sets the line; empty on success,
    // otherwise why not (the connection is then closed).
    QString open(const veldox::PortSettings &settings, int stopFd);
    // Open, and not lost since.
    bool isOpen() const { return m_open; }
    // Takes in whatever has arrived, without waiting: bytes, and the news of a
    // connection that has gone.
    void takeIn();
    void close();

    // TIMEINIT: drops what has arrived, and asks the far side to drop what it holds.
    void purge();
    // Sends one byte and waits (at most kWriteTimeoutMs) for it to leave.
    void send(std::uint8_t byte, int stopFd);
    // A data byte that has arrived, or -1.
    int takeByte();

    enum class Wait { Data, TimedOut, Stopped, Lost };
    // Waits up to timeoutMs for a data byte; telnet's own traffic does not end the wait.
    Wait waitForData(int timeoutMs, int stopFd);

    const veldox::NetworkAddress &address() const { return m_address; }

private:
    // Closed: the socket is gone (Qt closed it on a failure, maybe while sending).
    enum class Woken { Ready, TimedOut, Stopped, Closed };

    QString connectSocket(int stopFd, const QDeadlineTimer &deadline);
    QString negotiate(const veldox::PortSettings &settings, int stopFd);
    // Waits once for the socket to have something for us, then takes it in.
    Woken pump(const QDeadlineTimer &deadline, int stopFd);
    void readSocket();
    void write(const std::string &bytes);
    void keep(const char *bytes, qsizetype count);
    void lose(const QString &reason);
    QString closedReason() const;
    QString failedReason() const;

    veldox::NetworkAddress m_address;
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

// The operations of veldox.cpp for a network port.

// OPENCOM of a port whose folder entry leads to the network: port name for the
// report, the link's text in location.device.
std::int16_t OpenNetworkPort(const veldox::PortSettings &settings, const std::string &name,
                             const veldox::DeviceLocation &location);
// True while a network port is open (and checks, without waiting, that it still is).
bool NetworkPortOpen();
// TIMEINIT's part for a network port; nothing when none is open.
void NetworkTimeInit();
// SENDBYTE and READBYTE on an open network port; false, or no value, when none is
// open, and the operation goes its usual way.
bool NetworkSendByte(std::int32_t value);
std::optional<std::int16_t> NetworkReadByte();
// Closes the network port, if one is open.
void CloseNetworkPort();

// STOPPIPE: the descriptor whose readability ends the library's waits, -1 for none.
void SetStopDescriptor(int fd);
int StopDescriptor();

} // namespace veldox::internal
