// Runs the built quorvel-cli for a test, in the test's own port folder.
#pragma once

#include "support/deadlines.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct CliResult
{
    bool finished = false;  // ended by itself within the time allowed
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 pid = 0;  // the run's process, to find what it left behind
};

// The path of the program under test.
QString CliPath();

// Prepares process to run quorvel-cli with arguments and VELDOX_PORTS=folder; with a
// non-empty prefix (such as setpriv ... --), through that command. The run leads a
// process group of its own, so that EndCli reaches what it started (avrdude).
void PrepareCli(QProcess &process, const QStringList &arguments, const QString &folder,
                const QStringList &prefix = {});

// Ends a run prepared with PrepareCli (SIGTERM, then SIGKILL to every process left in
// its group): the clean-up after a row, whatever happened in it. Harmless once all
// have ended.
void EndCli(QProcess &process);

// Runs it to its end (killed after timeoutMs).
CliResult RunCli(const QStringList &arguments, const QString &folder, const QStringList &prefix = {},
                 int timeoutMs = kEventWaitMs);
