// Reading the lock files programs take on serial devices: the file's name for a
// device, and who holds a port by what the file says and what runs on the machine.
// The lock files are written into a folder of the test's own.

#include "veldox/lockfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kDevice[] = "/dev/ttyUSB7";

// A process number that was in use and is free again: a child that has ended and
// been reaped.
qint64 EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return 0;
    return child;
}

// This program's name as the system knows it (its executable's name).
QByteArray OwnName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit();
}

} // namespace

class TestVeldoxLockFile : public QObject
{
    Q_OBJECT

private:
    // Writes the lock file for kDevice into folder with the given content.
    static bool writeLock(const QString &folder, const QByteArray &content)
    {
        QFile file(QDir(folder).filePath(veldox::LockFileName(QString::fromLatin1(kDevice))));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private slots:
    void lockFileName_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("USB adapter") << "/dev/ttyUSB0" << "LCK..ttyUSB0";
        QTest::newRow("system port") << "/dev/ttyS1" << "LCK..ttyS1";
        QTest::newRow("pseudo-terminal, its slash turned") << "/dev/pts/3" << "LCK..pts_3";
        QTest::newRow("deeper below /dev") << "/dev/serial/by-id/usb-X" << "LCK..serial_by-id_usb-X";
        QTest::newRow("outside /dev: the last name") << "/home/ann/ports/ttyFAKE" << "LCK..ttyFAKE";
    }

    void lockFileName()
    {
        QFETCH(QString, device);
        QFETCH(QString, name);
        QCOMPARE(veldox::LockFileName(device), name);
    }

    // What a lock file says, read against the processes that run.
    void holder_data()
    {
        const qint64 self = QCoreApplication::applicationPid();
        const qint64 ended = EndedProcess();
        QVERIFY(ended > 0);
        const QByteArray host = QSysInfo::machineHostName().toLocal8Bit();
        auto qtForm = [&](qint64 pid, const QByteArray &name) {
            return QByteArray::number(pid) + "\n" + name + "\n" + host + "\n";
        };

        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("lockName");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("held");

        QTest::newRow("Qt's form, this program") << qtForm(self, OwnName()) << self << QString(OwnName()) << true << true;
        QTest::newRow("classic form, padded to ten places")
            << QByteArray::number(self).rightJustified(10, ' ') + "\n" << self << QString() << true << true;
        QTest::newRow("classic form, no line end") << QByteArray::number(self) << self << QString() << true << true;
        // The number runs, but as another program: it was freed and handed out again.
        QTest::newRow("number handed out again")
            << qtForm(self, "minicom") << self << QStringLiteral("minicom") << true << false;
        QTest::newRow("ended process, Qt's form") << qtForm(ended, "quorvel") << ended << QStringLiteral("quorvel")
                                                  << false << false;
        QTest::newRow("ended process, classic form")
            << QByteArray::number(ended).rightJustified(10, ' ') + "\n" << ended << QString() << false << false;
        QTest::newRow("no number") << QByteArray("quorvel\n") << qint64(0) << QString() << false << false;
        QTest::newRow("empty file") << QByteArray() << qint64(0) << QString() << false << false;
        QTest::newRow("negative number") << QByteArray("-5\n") << qint64(0) << QString() << false << false;
    }

    void holder()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, pid);
        QFETCH(QString, lockName);
        QFETCH(bool, running);
        QFETCH(bool, held);

        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(writeLock(folder.path(), content));
        const veldox::LockHolder holder = veldox::FindLockHolder(QString::fromLatin1(kDevice), {folder.path()});
        QCOMPARE(holder.lockFile, QDir(folder.path()).filePath(QStringLiteral("LCK..ttyUSB7")));
        QCOMPARE(holder.pid, pid);
        QCOMPARE(holder.running, running);
        QCOMPARE(holder.held, held);
        if (pid != 0)
            QCOMPARE(holder.lockName, lockName);
        if (running)
            QVERIFY2(OwnName().startsWith(holder.program.toLocal8Bit()), qPrintable(holder.program));
        // The test's own folder, not sticky: this process may clear the file.
        QVERIFY(holder.removable);
    }

    void noLockFileNoHolder()
    {
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const veldox::LockHolder holder = veldox::FindLockHolder(QString::fromLatin1(kDevice), {folder.path()});
        QVERIFY(holder.lockFile.isEmpty());
        QCOMPARE(holder.pid, qint64(0));
        QVERIFY(!holder.held);
    }

    // The folders are looked in in order: the first holding a lock file for the
    // device answers, even when a later one holds another.
    void firstFolderWithALockAnswers()
    {
        const QTemporaryDir empty, first, second;
        QVERIFY(empty.isValid() && first.isValid() && second.isValid());
        const qint64 self = QCoreApplication::applicationPid();
        const qint64 ended = EndedProcess();
        QVERIFY(ended > 0);
        QVERIFY(writeLock(first.path(), QByteArray::number(ended) + "\n"));
        QVERIFY(writeLock(second.path(), QByteArray::number(self) + "\n"));

        const veldox::LockHolder holder =
            veldox::FindLockHolder(QString::fromLatin1(kDevice), {empty.path(), first.path(), second.path()});
        QCOMPARE(holder.lockFile, QDir(first.path()).filePath(QStringLiteral("LCK..ttyUSB7")));
        QCOMPARE(holder.pid, ended);
        QVERIFY(!holder.held);
    }

    // Each folder once, however it is reached (/var/lock is usually a link to /run/lock).
    void lockFoldersNamedOnce()
    {
        QStringList canonical;
        for (const QString &folder : veldox::LockFolders()) {
            const QString path = QFileInfo(folder).canonicalFilePath();
            QVERIFY2(!path.isEmpty(), qPrintable(folder));
            QVERIFY2(!canonical.contains(path), qPrintable(folder));
            canonical << path;
        }
    }
};

QTEST_GUILESS_MAIN(TestVeldoxLockFile)
#include "test_veldox_lockfile.moc"
