#include "boardprocess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

BoardProcess::BoardProcess(const QString &folder) : BoardProcess(folder, QStringLiteral(QUORVEL_BOARD_PATH)) {}

BoardProcess::BoardProcess(const QString &folder, const QString &program) : folder_(folder), program_(program) {}

BoardProcess::~BoardProcess()
{
    stop();
}

bool BoardProcess::start(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELDOX_PORTS"), folder_);
    process_.setProcessEnvironment(environment);
    process_.setProgram(program_);
    process_.setArguments(arguments);
    // If the test dies, the board goes with it instead of lingering.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(5000))
        return false;
    return !waitForLink().isEmpty();
}

QString BoardProcess::waitForLink(int timeoutMs)
{
    static const QRegularExpression link(QStringLiteral("^quorvel-(?:avr-)?board: COM\\d+ -> (\\S+) in (.+)$"));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (process_.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
            const QRegularExpressionMatch match = link.match(line);
            if (match.hasMatch()) {
                device_ = match.captured(1);
                linkedFolder_ = match.captured(2);
                return device_;
            }
        }
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            return {};
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

int BoardProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString BoardProcess::errorOutput()
{
    return QString::fromLocal8Bit(process_.readAllStandardError());
}

QStringList Lines(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
