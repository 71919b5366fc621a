// A server on loopback that goes wrong without end, as a hostile or broken one would,
// for the tests of network ports: it floods unknown COM-PORT-OPTION answers, storms
// of option requests, or telnet no-ops, from the start or once it has set the line
// the way a right RFC 2217 server does (and answered the first capture's purge). It
// reads what the client sends, or (for a storm) stops reading once the flood begins.
// It runs on a thread of its own, one connection at a time, until it is destroyed.
#pragma once

#include <QMetaType>
#include <QString>

#include <atomic>
#include <thread>

class HostileServer
{
public:
    // Samples: no flood, but after the negotiation (its purge answered) it answers
    // each channel byte with a record and never a purge.
    enum class Flood { UnknownAnswers, OptionStorm, NoOps, Samples };
    struct Script
    {
        bool negotiatesFirst = false;
        Flood flood = Flood::NoOps;
        bool reads = true;
    };

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    // Listening on 127.0.0.1 (false: it could not).
    bool Listening() const { return m_listener >= 0; }
    // "127.0.0.1:PORT"
    QString Where() const;
    // True once a flood has begun on some connection.
    bool Flooding() const { return m_flooding; }

private:
    void Run();
    void Serve(int fd);

    Script m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_flooding{false};
    std::thread m_thread;
};

Q_DECLARE_METATYPE(HostileServer::Script)
