/*
 * Runs the command-line program in a process group of its own and collects how it ended.
 * PrepareCli must come before the process starts, because it installs the child's set-up and the
 * handler that records the group's number. RunCli then starts the run and waits, and hands one
 * that overstays its time to EndCli, which also reaches processes the run left behind in its
 * group.
 */
#include "support/clirun.h"

#include "support/lockplant.h"

#include <QProcessEnvironment>
#include <QVariant>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char kGroupProperty[] = "quorvelCliGroup";

} // namespace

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
        // With prefix {setpriv, --clear-groups, --}, setpriv is the program and its arguments are
        // --clear-groups, --, the CLI's path and then the caller's arguments.
        process.setArguments(prefix.mid(1) + QStringList{CliPath()} + arguments);
    }
    // Runs in the child before the program is loaded. setpgid(0, 0) makes the group's number equal
    // to the child's process number, which is why processId() can be stored as the group.
    process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setpgid(0, 0);
    });
    // Its group's number, kept for EndCli after the run itself has ended.
    QObject::connect(&process, &QProcess::started, &process,
                     [&process] { process.setProperty(kGroupProperty, process.processId()); });
}

void EndCli(QProcess &process)
{
    // As a user's Ctrl-C would: the run lets go of its port and lock on the way out.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        process.waitForFinished(kEventWaitMs);
    }
    // Read before the group is killed: afterwards a run that had ended on SIGTERM could not be
    // told from one that needed SIGKILL.
    const bool killed = process.state() != QProcess::NotRunning;
    // An unset property reads as 0, and that must not reach kill(), where 0 means the caller's own
    // group.
    const qint64 group = process.property(kGroupProperty).toLongLong();
    if (group > 0)
        ::kill(static_cast<pid_t>(-group), SIGKILL);
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(kEventWaitMs);
    // A run killed outright leaves its lock files; the group's number is the run's own.
    if (killed && group > 0)
        RemoveLocksOf(group);
}

CliResult RunCli(const QStringList &arguments, const QString &folder, const QStringList &prefix, int timeoutMs)
{
    QProcess process;
    PrepareCli(process, arguments, folder, prefix);
    process.start();
    CliResult result;
    if (!process.waitForStarted(kEventWaitMs))
        return result;
    // The run sees end of file on its standard input instead of waiting for input.
    process.closeWriteChannel();
    result.pid = process.processId();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished)
        EndCli(process);
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
