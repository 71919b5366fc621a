// Runs the built quorvel-cli for a test, in the test's own port folder.
#pragma once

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
};

// The path of the program under test.
QString CliPath();

// Prepares process to run quorvel-cli with arguments and VELDOX_PORTS=folder; with a
// non-empty prefix (such as setpriv ... --), through that command.
void PrepareCli(QProcess &process, const QStringList &arguments, const QString &folder,
                const QStringList &prefix = {});

// Runs it to its end (killed after timeoutMs).
CliResult RunCli(const QStringList &arguments, const QString &folder, const QStringList &prefix = {},
                 int timeoutMs = 20000);

// The command that runs a program as the unprivileged user nobody with no groups
// but the given one, or empty (with why in reason) when this test cannot do that.
QStringList AsNobody(QString &reason, const QString &group = {});
