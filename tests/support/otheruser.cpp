/*
 * Lets a test running as root run the CLI, or one of its own rows, as the user nobody. The
 * programs, the serial library and a small launcher script are copied into a temporary folder that
 * other users can enter, since the build folder may be closed to them. NobodyCommand builds the
 * command prefix: setpriv changes the user, env adjusts the environment and the script starts the
 * copy. AsNobody returns that prefix for the caller to extend, while RunRowAsNobody runs the
 * current test row with it and judges the output. On failure the command is empty and reason says
 * why.
 */
#include "support/otheruser.h"

#include "support/deadlines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Mode 0755: other users may read and execute, but only the owner may write.
constexpr QFileDevice::Permissions kOpenToAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// Runs the copy of the program named first, from the folder it is in, with the
// copied serial library.
const char kRunCopy[] = "#!/bin/sh\n"
                        "dir=${0%/*}\n"
                        "program=$dir/${1##*/}\n"
                        "shift\n"
                        "cd \"$dir\" && LD_LIBRARY_PATH=$dir exec \"$program\" \"$@\"\n";

// The folder of copies, made once for the test program and removed when it ends.
QTemporaryDir &CopyFolder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvel-nobody-XXXXXX"));
    return folder;
}

// Copies a file into the folder under name (once), open to all; false when it fails.
bool CopyIn(const QString &file, const QString &name)
{
    const QString copy = CopyFolder().filePath(name);
    // The name alone decides: a second file with a name already in the folder is not copied, and
    // the first one stays in use.
    if (QFileInfo::exists(copy))
        return true;
    return QFile::copy(file, copy) && QFile::setPermissions(copy, kOpenToAll);
}

// The folder with quorvel-cli, the serial library (and this test program, with
// thisProgram) and the script that runs them; empty, with why, when it cannot be made.
QString ReachableFolder(QString &reason, bool thisProgram)
{
    QTemporaryDir &folder = CopyFolder();
    // QTemporaryDir creates its folder for the owner only, so without this step nobody could not
    // enter it.
    if (!folder.isValid() || !QFile::setPermissions(folder.path(), kOpenToAll)) {
        reason = QStringLiteral("cannot make a folder for nobody: %1").arg(folder.errorString());
        return {};
    }
    const QString runner = folder.filePath(QStringLiteral("run-copy"));
    if (!QFileInfo::exists(runner)) {
        QFile script(runner);
        // The array's size includes the terminating zero, which is not written, hence the minus 1.
        // A short write counts as a failure.
        if (!script.open(QIODevice::WriteOnly) || script.write(kRunCopy) != qint64(sizeof kRunCopy - 1)) {
            reason = QStringLiteral("cannot write %1").arg(runner);
            return {};
        }
        script.close();
        QFile::setPermissions(runner, kOpenToAll);
    }
    QStringList files{QStringLiteral(QUORVEL_CLI_PATH)};
    if (thisProgram)
        files << QCoreApplication::applicationFilePath();
    for (const QString &file : files) {
        if (!CopyIn(file, QFileInfo(file).fileName())) {
            reason = QStringLiteral("cannot copy %1 for nobody").arg(file);
            return {};
        }
    }
    // Stored under the name the loader searches for in LD_LIBRARY_PATH, which may differ from the
    // name of the built file.
    if (!CopyIn(QStringLiteral(QUORVEL_VELDOX_LIBRARY_PATH), QStringLiteral(QUORVEL_VELDOX_SONAME))) {
        reason = QStringLiteral("cannot copy %1 for nobody").arg(QUORVEL_VELDOX_LIBRARY_PATH);
        return {};
    }
    return folder.path();
}

} // namespace

QString NeedsRoot()
{
    // An empty result means the condition is met, so callers can use the text directly as the
    // reason for a skip.
    return ::geteuid() == 0 ? QString() : QStringLiteral("needs root (CI runs the suite as root)");
}

namespace {

QStringList NobodyCommand(QString &reason, const QString &group, bool thisProgram)
{
    if (!NeedsRoot().isEmpty()) {
        // NeedsRoot() finishes the sentence: "running as the user nobody needs root ...".
        reason = QStringLiteral("running as the user nobody ") + NeedsRoot();
        return {};
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        reason = QStringLiteral("setpriv (util-linux) is not installed");
        return {};
    }
    const QString folder = ReachableFolder(reason, thisProgram);
    if (folder.isEmpty())
        return {};
    QStringList command{setpriv, QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup")};
    // The groups are always set explicitly; otherwise the process would keep root's supplementary
    // groups, and with them access that nobody does not have.
    if (group.isEmpty())
        command << QStringLiteral("--clear-groups");
    else
        command << QStringLiteral("--groups=") + group;
    // env makes room for a variable assignment before the program; without one it simply runs what
    // follows.
    command << QStringLiteral("--") << QStringLiteral("env");
    // LeakSanitizer's suppressions, in the source tree, travel along too.
    QString leaks = qEnvironmentVariable("LSAN_OPTIONS");
    // From "suppressions=/src/lsan.supp:verbosity=1" this captures /src/lsan.supp, stopping at the
    // colon. Only that path is replaced below, so the other options survive.
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    const QRegularExpressionMatch match = suppressions.match(leaks);
    if (match.hasMatch()) {
        if (!CopyIn(match.captured(1), QStringLiteral("lsan.supp"))) {
            reason = QStringLiteral("cannot copy %1 for nobody").arg(match.captured(1));
            return {};
        }
        leaks.replace(match.capturedStart(1), match.capturedLength(1), QDir(folder).filePath(QStringLiteral("lsan.supp")));
        command << QStringLiteral("LSAN_OPTIONS=") + leaks;
    }
    // The script comes last, so the caller appends a program's path and its arguments. Given
    // /build/quorvel-cli, the script keeps only the file name and runs the copy beside itself.
    command << QDir(folder).filePath(QStringLiteral("run-copy"));
    return command;
}

} // namespace

QStringList AsNobody(QString &reason, const QString &group)
{
    return NobodyCommand(reason, group, false);
}

NobodyRowRun RunRowAsNobody(const QProcessEnvironment &environment)
{
    NobodyRowRun run;
    QString reason;
    QStringList command = NobodyCommand(reason, {}, true);
    if (command.isEmpty()) {
        run.output = reason.toLocal8Bit();
        return run;
    }
    // Qt Test takes "function:tag" as an argument and runs just that row, so this must be called
    // from within a data row.
    const QString row = QStringLiteral("%1:%2").arg(QString::fromLatin1(QTest::currentTestFunction()),
                                                    QString::fromLocal8Bit(QTest::currentDataTag()));
    command << QCoreApplication::applicationFilePath() << row;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(command.first(), command.mid(1));
    const bool finished = child.waitForFinished(kEventWaitMs);
    if (!finished) {
        // setpriv, env and the script each replace themselves with the next program, so this
        // process is the test program itself and the kill reaches it.
        child.kill();
        child.waitForFinished(kEventWaitMs);
    }
    run.output = child.readAll();
    const QByteArray passed = QByteArray("::") + QTest::currentTestFunction() + '(' + QTest::currentDataTag() + ')';
    bool rowPassed = false;
    // An exit code of 0 is not enough, because a skipped row gives it too. For row busy of opens,
    // a line must start with PASS and end with "::opens(busy)".
    for (const QByteArray &line : run.output.split('\n'))
        rowPassed = rowPassed || (line.startsWith("PASS   : ") && line.trimmed().endsWith(passed));
    run.passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && rowPassed;
    return run;
}
