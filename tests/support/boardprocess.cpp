/*
 * Runs a board program as a child process and learns from its standard output which device it
 * linked, and where. Start launches it and waits for the first report; a later WaitForLink goes on
 * from the next unread line. Stop reports how the program ended, and the destructor calls it too.
 */
#include "support/boardprocess.h"

#include "support/deadlines.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

BoardProcess::BoardProcess(const QString &folder) : BoardProcess(folder, QStringLiteral(QUORVEL_BOARD_PATH)) {}

BoardProcess::BoardProcess(const QString &folder, const QString &program) : m_folder(folder), m_program(program) {}

BoardProcess::~BoardProcess()
{
    Stop();
}

bool BoardProcess::Start(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELDOX_PORTS"), m_folder);
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(m_program);
    m_process.setArguments(arguments);
    // If the test dies, the board goes with it instead of lingering.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(kEventWaitMs))
        return false;
    // A board that runs but reports no link also counts as not started; it is left running until
    // Stop, Kill or the destructor.
    return !WaitForLink().isEmpty();
}

QString BoardProcess::WaitForLink(int timeoutMs)
{
    // "quorvel-board: COM2 -> /dev/pts/3 in /tmp/p" gives the device "/dev/pts/3" and the folder
    // "/tmp/p".
    static const QRegularExpression link(QStringLiteral("^quorvel-(?:avr-)?board: COM\\d+ -> (\\S+) in (.+)$"));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Takes whole lines, so a half-arrived report waits in the buffer for its end.
        while (m_process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            const QRegularExpressionMatch match = link.match(line);
            if (match.hasMatch()) {
                m_device = match.captured(1);
                m_linkedFolder = match.captured(2);
                return m_device;
            }
        }
        // Checked after the buffer is drained, so a report from a board that has just exited is
        // still found.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return {};
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

int BoardProcess::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate();
    if (!m_process.waitForFinished(kEventWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kEventWaitMs);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void BoardProcess::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(kEventWaitMs);
}

QString BoardProcess::ErrorOutput()
{
    // Reading empties the buffer: a second call returns what has come since.
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}

QStringList Lines(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
