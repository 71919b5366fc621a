// Debian's ser2net run for a test: serving devices (a board's pseudo-terminal) on
// loopback ports chosen free when it starts, as RFC 2217 (telnet(rfc2217)) or as raw
// TCP, each with the serial line ser2net sets when a client connects.
#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class Ser2netProcess
{
public:
    enum class Protocol { Rfc2217, Tcp };
    struct Service
    {
        Protocol protocol = Protocol::Rfc2217;
        QString device;
        QString line = QStringLiteral("38400n81");  // ser2net's form: baud, parity, data bits, stop bits
        quint16 port = 0;                           // 0: one chosen free at start
    };

    Ser2netProcess();
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess &) = delete;
    Ser2netProcess &operator=(const Ser2netProcess &) = delete;

    // ser2net's path, or empty when it is not installed.
    static QString Program();

    // Starts serving, and waits until every service listens; false with Error() saying why.
    bool Start(const QList<Service> &services);
    // Starts again with the same services on the same ports, after Stop() or Kill().
    bool Restart();
    // Ends ser2net: Kill() at once with SIGKILL, as a crash or a power cut would end
    // it; Stop() with SIGTERM.
    void Kill();
    void Stop();
    bool Running() const { return m_process.state() != QProcess::NotRunning; }

    quint16 Port(int service) const { return m_services.at(service).port; }
    // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT"
    QString Url(int service) const;
    QString Error() const { return m_error; }

private:
    bool Launch();

    QTemporaryDir m_folder;
    QList<Service> m_services;
    QProcess m_process;
    QString m_error;
};

// A loopback TCP port that nothing listens on at the moment of the call.
quint16 FreeLoopbackPort();

// True while something listens on 127.0.0.1:port (read from /proc/net/tcp, which
// connects to nothing: a connection would make ser2net open its device).
bool ListeningOn(quint16 port);
