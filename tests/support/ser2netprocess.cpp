/*
 * Writes a ser2net configuration for a list of devices, runs ser2net on it as a child process and
 * waits until the ports listen. Start() copies the services and fills in missing ports; Launch()
 * turns that list into the configuration. Restart() goes through Launch() again with the same
 * list, so addresses from Url() stay valid. Readiness is read from the kernel's TCP table, not by
 * connecting. A launch that fails leaves its reason in m_error, which the next launch clears.
 */
#include "support/ser2netprocess.h"

#include "support/deadlines.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>

Ser2netProcess::Ser2netProcess()
{
    // Merged, so that the readAll() in Launch() also brings what ser2net wrote to stderr into the
    // error text.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2netProcess::~Ser2netProcess()
{
    Stop();
}

QString Ser2netProcess::Program()
{
    // Debian puts it in /usr/sbin, which a normal user's PATH may lack.
    QString path = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"),
                                                                          QStringLiteral("/sbin")});
    return path;
}

QString Ser2netProcess::Url(int service) const
{
    const Service &s = m_services.at(service);
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(s.protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(s.port);
}

bool Ser2netProcess::Start(const QList<Service> &services)
{
    m_services = services;
    // The chosen ports go into the member copy, not the caller's list; Url(), Port() and Restart()
    // read them from there.
    for (Service &service : m_services)
        if (service.port == 0)
            service.port = FreeLoopbackPort();
    return Launch();
}

bool Ser2netProcess::Restart()
{
    return Launch();
}

bool Ser2netProcess::Launch()
{
    m_error.clear();
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder for the configuration");
        return false;
    }
    QString yaml = QStringLiteral("%YAML 1.1\n---\n");
    for (int i = 0; i < m_services.size(); ++i) {
        const Service &s = m_services.at(i);
        // "local": no modem lines (a pseudo-terminal has none).
        yaml += QStringLiteral("connection: &service%1\n"
                               "  accepter: %2tcp,127.0.0.1,%3\n"
                               "  connector: serialdev,%4,%5,local\n")
                    .arg(i)
                    .arg(s.protocol == Protocol::Rfc2217 ? QStringLiteral("telnet(rfc2217),") : QString())
                    .arg(s.port)
                    .arg(s.device, s.line);
    }
    const QString config = m_folder.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(yaml.toUtf8()) != yaml.toUtf8().size()) {
        m_error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    // Closing flushes the text before ser2net opens the file.
    file.close();

    const QString program = Program();
    if (program.isEmpty()) {
        m_error = QStringLiteral("ser2net is not installed");
        return false;
    }
    m_process.setProgram(program);
    m_process.setArguments({QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config});
    // If the test dies, ser2net goes with it instead of holding the ports.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start();
    if (!m_process.waitForStarted(kEventWaitMs)) {
        m_error = QStringLiteral("ser2net did not start: %1").arg(m_process.errorString());
        return false;
    }
    // It reports a bad configuration and goes on running: the ports listening is
    // the sign it is ready.
    const QDeadlineTimer deadline(kEventWaitMs);
    for (;;) {
        // The ports are looked at before the deadline, so services that came up during the last
        // wait still count as started.
        bool all = true;
        for (const Service &s : m_services)
            all = all && ListeningOn(s.port);
        if (all)
            return true;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            // A last short wait picks up output still on its way, so the error text can carry it.
            m_process.waitForReadyRead(100);
            m_error = QStringLiteral("ser2net does not listen: %1").arg(QString::fromLocal8Bit(m_process.readAll()));
            Kill();
            return false;
        }
        // Doubles as the pause between two looks at the table, 20 ms at most, and lets QProcess
        // notice that the child has ended.
        m_process.waitForReadyRead(20);
    }
}

void Ser2netProcess::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(kEventWaitMs);
}

void Ser2netProcess::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A child still running kEventWaitMs after SIGTERM is ended with SIGKILL.
    if (!m_process.waitForFinished(kEventWaitMs))
        Kill();
}

// Binds port 0 so that the system picks a free port, and returns its number. The listener closes
// on return, which leaves the port for ser2net to bind. 0 means that no listener could be made.
quint16 FreeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool ListeningOn(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "  sl  local_address rem_address   st ...": 0100007F:PPPP for 127.0.0.1, state 0A listening.
    const QByteArray wanted = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Port 3000 is 0x0BB8, so a match has 0100007F:0BB8 as field 1 and 0A as field 3; the
        // words of the table's heading match neither.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == wanted && fields.at(3) == "0A")
            return true;
    }
    return false;
}
