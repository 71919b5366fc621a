#include "support/clirun.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

QString CliPath()
{
    return QStringLiteral(QUORVEL_CLI_PATH);
}

void PrepareCli(QProcess &process, const QStringList &arguments, const QString &folder, const QStringList &prefix)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELDOX_PORTS"), folder);
    process.setProcessEnvironment(environment);
    if (prefix.isEmpty()) {
        process.setProgram(CliPath());
        process.setArguments(arguments);
    } else {
        process.setProgram(prefix.first());
        process.setArguments(prefix.mid(1) + QStringList{CliPath()} + arguments);
    }
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

CliResult RunCli(const QStringList &arguments, const QString &folder, const QStringList &prefix, int timeoutMs)
{
    QProcess process;
    PrepareCli(process, arguments, folder, prefix);
    process.start();
    CliResult result;
    if (!process.waitForStarted(5000))
        return result;
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QStringList AsNobody(QString &reason, const QString &group)
{
    if (::geteuid() != 0) {
        reason = QStringLiteral("changing to the user nobody needs root");
        return {};
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        reason = QStringLiteral("setpriv (util-linux) is not installed");
        return {};
    }
    QStringList command{setpriv, QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup")};
    if (group.isEmpty())
        command << QStringLiteral("--clear-groups");
    else
        command << QStringLiteral("--groups=") + group;
    command << QStringLiteral("--");
    // The program must be reachable for nobody (a build tree under a private home is not).
    QProcess probe;
    probe.setProgram(command.first());
    probe.setArguments(command.mid(1) + QStringList{CliPath(), QStringLiteral("--version")});
    probe.start();
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        reason = QStringLiteral("nobody cannot run %1: %2").arg(CliPath(), QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return {};
    }
    return command;
}
