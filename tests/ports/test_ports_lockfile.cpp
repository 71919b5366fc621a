// Reading lock files in every form programs write them, and nothing else: what is no
// lock file is named as such without being opened or read through. Taking a port's
// locks with PortLock, as other programs see them. Lock files are planted in a folder
// of the test's own, except where PortLock takes a real port's.
#include "ports/lockfile.h"
#include "ports/portlock.h"

#include "support/deadlines.h"
#include "support/lockplant.h"
#include "support/testpty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString OwnName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

} // namespace

class TestPortsLockFile : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("names");  // Qt's first
        QTest::newRow("USB adapter") << "/dev/ttyUSB0" << QStringList{"LCK..ttyUSB0"};
        QTest::newRow("pseudo-terminal") << "/dev/pts/3" << QStringList{"LCK..pts_3", "LCK..3"};
        QTest::newRow("outside /dev") << "/tmp/x/ttyQ1" << QStringList{"LCK.._tmp_x_ttyQ1", "LCK..ttyQ1"};
    }
    void names()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, names);
        QCOMPARE(quorvel::ports::LockFileName(device), names.first());
        QCOMPARE(quorvel::ports::LockFileNames(device), names);
    }

    // The folders Qt Serial Port tries, as traced on Qt 6.4 and 6.8, are all looked in.
    void foldersIncludeQtsFallbacks()
    {
        const QStringList folders = quorvel::ports::LockFolders();
        QVERIFY(!folders.isEmpty());
        QStringList canonical;
        for (const QString &folder : folders)
            canonical << QFileInfo(folder).canonicalFilePath();
        for (const QString &folder : {QStringLiteral("/run/lock"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")})
            if (QFileInfo(folder).isDir())
                QVERIFY2(canonical.contains(QFileInfo(folder).canonicalFilePath()), qPrintable(folder));
        // Each once.
        QCOMPARE(canonical.removeDuplicates(), 0);
    }

    void forms_data()
    {
        QTest::addColumn<QString>("form");     // see PlantedLock::plant; "file" uses content
        QTest::addColumn<QByteArray>("content");  // PID stands for the holder's number
        QTest::addColumn<QString>("holder");   // "self", "ended"
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("what");     // for NotALock
        using State = quorvel::ports::LockHolder::State;
        const int held = int(State::Held), stale = int(State::Stale), notOne = int(State::NotALock);
        for (const char *holder : {"self", "ended"}) {
            const int state = QByteArray(holder) == "self" ? held : stale;
            QTest::addRow("UUCP ten digits, %s", holder) << "file" << QByteArray("UUCP") << holder << state << "";
            QTest::addRow("minicom's line, %s", holder) << "file" << QByteArray("MINICOM") << holder << state << "";
            QTest::addRow("Qt's three lines, %s", holder) << "file" << QByteArray("QT") << holder << state << "";
            QTest::addRow("binary number, %s", holder) << "file" << QByteArray("BINARY") << holder << state << "";
        }
        // Whatever else the file says, a running process's lock is held.
        QTest::newRow("Qt's lines naming another program") << "file" << QByteArray("PID\nminicom\nelsewhere\n") << "self"
                                                           << held << "";
        QTest::newRow("number alone, no newline") << "file" << QByteArray("PID") << "self" << held << "";
        QTest::newRow("tab before the number") << "file" << QByteArray("\tPID\n") << "self" << held << "";
        QTest::newRow("empty") << "file" << QByteArray() << "self" << notOne << "empty";
        QTest::newRow("letters") << "file" << QByteArray("garbage\n") << "self" << notOne << "no process number in it";
        QTest::newRow("four letters") << "file" << QByteArray("abcd") << "self" << notOne << "no process number in it";
        QTest::newRow("number run into letters") << "file" << QByteArray("PIDabc\n") << "self" << notOne
                                                 << "no process number in it";
        QTest::newRow("negative") << "file" << QByteArray("-PID\n") << "self" << notOne << "no process number in it";
        QTest::newRow("zero") << "file" << QByteArray("0\n") << "self" << notOne << "no process number in it";
        QTest::newRow("too many digits") << "file" << QByteArray("123456789012\n") << "self" << notOne
                                         << "no process number in it";
        QTest::newRow("too long") << "file" << QByteArray("1\n" + QByteArray(300, 'x')) << "self" << notOne
                                  << "302 bytes long";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "self" << notOne << "a FIFO";
        QTest::newRow("folder") << "folder" << QByteArray() << "self" << notOne << "a folder";
        QTest::newRow("link to a lock file") << "link:TARGET" << QByteArray() << "self" << notOne << "a symbolic link";
        QTest::newRow("link to /dev/kmsg") << "link:/dev/kmsg" << QByteArray() << "self" << notOne << "a symbolic link";
        QTest::newRow("dangling link") << "link:/nonexistent-veldox" << QByteArray() << "self" << notOne
                                       << "a symbolic link";
    }
    void forms()
    {
        QFETCH(QString, form);
        QFETCH(QByteArray, content);
        QFETCH(QString, holder);
        QFETCH(int, state);
        QFETCH(QString, what);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const qint64 pid = holder == "self" ? QCoreApplication::applicationPid() : EndedProcess();
        QVERIFY(pid > 0);
        if (content == "UUCP")
            content = UucpLock(pid);
        else if (content == "MINICOM")
            content = MinicomLock(pid, OwnName().toLocal8Bit());
        else if (content == "QT")
            content = QtLock(pid, QCoreApplication::applicationName().toLocal8Bit());
        else if (content == "BINARY")
            content = BinaryLock(pid);
        else
            content.replace("PID", QByteArray::number(pid));
        const QString target = folder.filePath("target");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(UucpLock(pid)) > 0);
        }
        form.replace("TARGET", target);
        PlantedLock lock(folder.filePath("LCK..ttyQ0"));
        QVERIFY(lock.Plant(form, content));
        OpenWatch watch({target});
        QCOMPARE(watch.Watched(), QStringList{target});

        const quorvel::ports::LockHolder found = quorvel::ports::ReadLockFile(lock.Path());
        QCOMPARE(int(found.state), state);
        QCOMPARE(found.lockFile, lock.Path());
        QCOMPARE(found.what, what);
        if (state == int(quorvel::ports::LockHolder::State::NotALock)) {
            QCOMPARE(found.pid, qint64(0));
            QVERIFY(!found.IsHeld());
            QCOMPARE(quorvel::ports::LockRefusal(found),
                     QString("a lock file that is not one: %1 (%2); remove it if no program uses the port")
                         .arg(lock.Path(), what));
        } else {
            QCOMPARE(found.pid, pid);
            QCOMPARE(found.IsHeld(), state == int(quorvel::ports::LockHolder::State::Held));
            if (found.IsHeld())
                QCOMPARE(found.program, OwnName());
        }
        // The same through the search, and nothing was changed or read through.
        const quorvel::ports::LockHolder searched = quorvel::ports::FindLockHolder("/dev/ttyQ0", {folder.path()});
        QCOMPARE(int(searched.state), state);
        QVERIFY(lock.Untouched());
        QCOMPARE(watch.Opened(), QStringList());
    }

    // The binary form of a number whose bytes also read as text (14112 is " 7\0\0":
    // a blank, a digit, NULs) is that number, not process 7.
    void binaryNumberLikeText()
    {
        QTemporaryDir folder;
        PlantedLock lock(folder.filePath("LCK..ttyQ0"));
        QVERIFY(lock.Plant("file", BinaryLock(14112)));
        QCOMPARE(BinaryLock(14112), QByteArray(" 7\0\0", 4));
        QCOMPARE(quorvel::ports::ReadLockFile(lock.Path()).pid, qint64(14112));
    }

    // The binary form of a running process whose number has a newline byte (2678 is
    // "v\n\0\0") is held by that process, not a text lock "made by" some program "v".
    void binaryNumberWithANewline()
    {
        // Children that wait to be ended, until one's number has 0x0a in its low bytes
        // (numbers come in turn, so one in 256 or so does).
        pid_t child = 0;
        for (int tries = 0; tries < 5000 && child == 0; ++tries) {
            const pid_t forked = ::fork();
            QVERIFY(forked >= 0);
            if (forked == 0) {
                ::pause();
                ::_exit(0);
            }
            const QByteArray bytes = BinaryLock(forked);
            if (bytes.left(2).contains('\n')) {
                child = forked;
            } else {
                ::kill(forked, SIGKILL);
                ::waitpid(forked, nullptr, 0);
            }
        }
        QVERIFY2(child > 0, "no process number with a newline byte came");
        const auto endChild = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        QTemporaryDir folder;
        PlantedLock lock(folder.filePath("LCK..ttyQ0"));
        QVERIFY(lock.Plant("file", BinaryLock(child)));
        const quorvel::ports::LockHolder found = quorvel::ports::ReadLockFile(lock.Path());
        QCOMPARE(found.pid, qint64(child));
        QCOMPARE(found.what, QString());
        QCOMPARE(int(found.state), int(quorvel::ports::LockHolder::State::Held));
    }

    // A running holder's lock comes before one that is no lock file, that before a
    // stale one, whatever the folders' order.
    void heldComesFirst()
    {
        QTemporaryDir first, second;
        PlantedLock stale(first.filePath("LCK..ttyQ0"));
        PlantedLock garbage(second.filePath("LCK..ttyQ0"));
        QVERIFY(stale.Plant("file", UucpLock(EndedProcess())));
        QVERIFY(garbage.Plant("file", "garbage"));
        QCOMPARE(int(quorvel::ports::FindLockHolder("/dev/ttyQ0", {first.path(), second.path()}).state),
                 int(quorvel::ports::LockHolder::State::NotALock));
        QTemporaryDir third;
        PlantedLock held(third.filePath("LCK..ttyQ0"));
        QVERIFY(held.Plant("file", MinicomLock(QCoreApplication::applicationPid(), OwnName().toLocal8Bit())));
        const quorvel::ports::LockHolder holder = quorvel::ports::FindLockHolder("/dev/ttyQ0", {first.path(), second.path(), third.path()});
        QCOMPARE(int(holder.state), int(quorvel::ports::LockHolder::State::Held));
        QCOMPARE(holder.lockFile, held.Path());
    }

    // flock on the device, as picocom and tio take it, is found through /proc/locks.
    void flockOnTheDevice()
    {
        TestPty pty;
        QVERIFY(pty.IsValid());
        const QString device = pty.SlavePath();
        QCOMPARE(int(quorvel::ports::FindDeviceLockHolder(device).state), int(quorvel::ports::LockHolder::State::Free));
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const quorvel::ports::LockHolder holder = quorvel::ports::FindDeviceLockHolder(device);
        QCOMPARE(int(holder.state), int(quorvel::ports::LockHolder::State::Held));
        QVERIFY(holder.flock);
        QCOMPARE(holder.pid, QCoreApplication::applicationPid());
        QCOMPARE(holder.program, OwnName());
        QCOMPARE(quorvel::ports::LockRefusal(holder), QString("in use by %1 (process %2)").arg(OwnName()).arg(holder.pid));
        // Another terminal is not held.
        TestPty other;
        QCOMPARE(int(quorvel::ports::FindDeviceLockHolder(other.SlavePath()).state), int(quorvel::ports::LockHolder::State::Free));
        ::close(fd);
        QCOMPARE(int(quorvel::ports::FindDeviceLockHolder(device).state), int(quorvel::ports::LockHolder::State::Free));
    }

    // PortLock takes a free port in the forms other programs read: Qt's lock file, the
    // UUCP programs' under their name, flock; a second taker is refused with the
    // holder, and all is let go at the end.
    void portLockTakesAndLetsGo()
    {
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        const QString device = pty->SlavePath();
        const QString folder = quorvel::ports::QtLockFolder(device);
        QVERIFY(!folder.isEmpty());
        const qint64 self = QCoreApplication::applicationPid();
        // cu runs as the uucp user: the terminal must be open to it.
        QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
        const QString cu = QStandardPaths::findExecutable("cu");
        auto runCu = [&cu](const QString &line) {
            QProcess run;
            run.setStandardInputFile(QProcess::nullDevice());
            run.start(cu, {"-l", line, "-s", "38400"});
            if (!run.waitForStarted(kEventWaitMs))
                return QByteArray("cu did not start");
            if (!run.waitForFinished(kEventWaitMs)) {
                run.kill();
                run.waitForFinished(kEventWaitMs);
                return QByteArray("cu did not end");
            }
            return run.readAllStandardError() + run.readAllStandardOutput();
        };
        {
            quorvel::ports::PortLock lock;
            const quorvel::Status taken = lock.Acquire(device);
            QVERIFY2(taken, taken.Reason().c_str());
            QVERIFY(lock.IsHeld());
            QVERIFY(lock.Descriptor() >= 0);
            QCOMPARE(lock.LockFile(), QDir(folder).filePath(quorvel::ports::LockFileName(device)));
            for (const QString &name : quorvel::ports::LockFileNames(device)) {
                const quorvel::ports::LockHolder file = quorvel::ports::ReadLockFile(QDir(folder).filePath(name));
                QCOMPARE(int(file.state), int(quorvel::ports::LockHolder::State::Held));
                QCOMPARE(file.pid, self);
            }
            QVERIFY(quorvel::ports::FindDeviceLockHolder(device).IsHeld());
            quorvel::ports::PortLock second;
            const quorvel::Status refused = second.Acquire(device);
            QVERIFY(!refused);
            QCOMPARE(QString::fromStdString(refused.Reason()), QString("in use by %1 (process %2)").arg(OwnName()).arg(self));
            QVERIFY(!second.IsHeld());

            // Debian's cu, which heeds lock files only, refuses the port too.
            if (!cu.isEmpty()) {
                const QByteArray said = runCu(device);
                QVERIFY2(said.contains("Line in use") && !said.contains("Connected"), said.constData());
            }
        }
        // Let go, the port is cu's to take (it ends at once: its input is empty).
        if (!cu.isEmpty()) {
            const QByteArray said = runCu(device);
            QVERIFY2(said.contains("Connected") && !said.contains("Line in use"), said.constData());
        }
        for (const QString &name : quorvel::ports::LockFileNames(device))
            QVERIFY(!QFileInfo::exists(QDir(folder).filePath(name)));
        QCOMPARE(int(quorvel::ports::FindLockHolder(device).state), int(quorvel::ports::LockHolder::State::Free));
    }

    // What is no port is refused before anything is opened or locked.
    void portLockRefusesNonPorts_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        for (const char *device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/kmsg", "/dev/tty", "/dev/ptmx"})
            QTest::newRow(device) << device << "not a serial port";
        QTest::newRow("folder") << "/dev" << QString::fromLocal8Bit(std::strerror(EISDIR));
        QTest::newRow("missing") << "/nonexistent-veldox/ttyUSB0" << QString::fromLocal8Bit(std::strerror(ENOENT));
    }
    void portLockRefusesNonPorts()
    {
        QFETCH(QString, device);
        QFETCH(QString, reason);
        if (!device.startsWith("/nonexistent") && !QFileInfo::exists(device))
            QSKIP(qPrintable(device + " does not exist here"));
        QStringList before;
        for (const QString &folder : quorvel::ports::LockFolders())
            for (const QString &name : quorvel::ports::LockFileNames(device))
                if (QFileInfo::exists(QDir(folder).filePath(name)))
                    before << QDir(folder).filePath(name);
        quorvel::ports::PortLock lock;
        const quorvel::Status refused = lock.Acquire(device);
        QVERIFY(!refused);
        QCOMPARE(QString::fromStdString(refused.Reason()), reason);
        QVERIFY(!lock.IsHeld());
        for (const QString &folder : quorvel::ports::LockFolders())
            for (const QString &name : quorvel::ports::LockFileNames(device)) {
                const QString path = QDir(folder).filePath(name);
                QVERIFY2(before.contains(path) || !QFileInfo::exists(path), qPrintable(path));
            }
    }

    // A lock whose number names a process that can be no serial program's: a kernel
    // thread, a zombie, a running process that is not the program the lock names
    // (the number handed out again). It holds no port; it is refused with what to do
    // and left for the user (a live process's lock is never taken away). A process
    // that may well be the lock's program holds it.
    void locksOfNoSerialProgram_data()
    {
        QTest::addColumn<QString>("process");  // "kernel thread", "zombie", "sleep", "sleep as NAME"
        QTest::addColumn<QString>("form");     // "uucp", "qt:PROGRAM", "minicom"
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("what");
        const int noHolder = int(quorvel::ports::LockHolder::State::NotAHolder), held = int(quorvel::ports::LockHolder::State::Held);
        QTest::newRow("a kernel thread's number") << "kernel thread" << "uucp" << noHolder << "a kernel thread";
        QTest::newRow("a zombie's number") << "zombie" << "qt:sleep" << noHolder
                                           << "it has ended, and waits for its parent to collect it";
        QTest::newRow("Qt's lines of another program") << "sleep" << "qt:quorvel-cli" << noHolder
                                                       << "the lock was made by quorvel-cli";
        QTest::newRow("minicom's line of another program") << "sleep" << "minicom" << noHolder
                                                           << "the lock was made by minicom";
        QTest::newRow("Qt's lines of the program") << "sleep" << "qt:sleep" << held << "";
        QTest::newRow("Qt's lines of the program by its argv[0]") << "sleep as fancyname" << "qt:fancyname" << held << "";
        QTest::newRow("the number alone says no program") << "sleep" << "uucp" << held << "";
    }
    void locksOfNoSerialProgram()
    {
        QFETCH(QString, process);
        QFETCH(QString, form);
        QFETCH(int, state);
        QFETCH(QString, what);
        qint64 pid = 0;
        QProcess holder;
        const auto stop = qScopeGuard([&holder] {
            if (holder.state() != QProcess::NotRunning) {
                holder.kill();
                holder.waitForFinished(kEventWaitMs);
            }
        });
        if (process == "kernel thread") {
            // Any kernel thread this pid namespace can see (kthreadd is 2).
            for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
                QFile stat("/proc/" + entry + "/stat");
                if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray line = stat.readAll();
                const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
                if (fields.size() > 6 && (fields[6].toULong() & 0x00200000)) {
                    pid = entry.toLongLong();
                    break;
                }
            }
            if (pid == 0)
                QSKIP("no kernel thread can be seen from this pid namespace");
        } else if (process == "zombie") {
            // The shell's child ends; the program the shell became never collects it.
            holder.start("sh", {"-c", "sleep 0 & echo $!; exec sleep 30"});
            QVERIFY(holder.waitForStarted(kEventWaitMs));
            QVERIFY(holder.waitForReadyRead(kEventWaitMs));
            pid = holder.readLine().trimmed().toLongLong();
            QVERIFY(pid > 0);
            QTRY_VERIFY_WITH_TIMEOUT([pid] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray line = stat.readAll();
                return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
            }(), kEventWaitMs);
        } else {
            if (process.startsWith("sleep as "))
                holder.start("bash", {"-c", "exec -a " + process.mid(9) + " sleep 30"});
            else
                holder.start("sleep", {"30"});
            QVERIFY(holder.waitForStarted(kEventWaitMs));
            pid = holder.processId();
            // Once bash has become the program.
            const auto comm = [pid] {
                QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
                return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
            };
            QTRY_COMPARE_WITH_TIMEOUT(comm(), QByteArray("sleep"), kEventWaitMs);
            if (process.startsWith("sleep as ")) {
                // Under qemu's user-mode emulation a process's first argument is the
                // emulator's: there is no argv[0] of the program's to go by.
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                QVERIFY(cmdline.open(QIODevice::ReadOnly));
                const QByteArray first = cmdline.readAll().split('\0').value(0);
                if (first != process.mid(9).toLocal8Bit())
                    QSKIP(qPrintable("argv[0] of the process is " + QString::fromLocal8Bit(first) + " (an emulator's?)"));
            }
        }
        QByteArray content;
        if (form == "uucp")
            content = UucpLock(pid);
        else if (form == "minicom")
            content = MinicomLock(pid);
        else
            content = QtLock(pid, form.mid(3).toLocal8Bit());
        QTemporaryDir folder;
        PlantedLock lock(folder.filePath("LCK..ttyQ0"));
        QVERIFY(lock.Plant("file", content));
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        const QString name = QString::fromLocal8Bit(comm.readAll().trimmed());

        const quorvel::ports::LockHolder found = quorvel::ports::FindLockHolder("/dev/ttyQ0", {folder.path()});
        QCOMPARE(int(found.state), state);
        QCOMPARE(found.pid, pid);
        QCOMPARE(found.what, what);
        if (state == int(quorvel::ports::LockHolder::State::NotAHolder)) {
            QVERIFY(!found.IsHeld());
            QCOMPARE(quorvel::ports::LockRefusal(found),
                     QString("the lock file %1 names process %2, %3, which is no serial program (%4); remove it (%5rm %1)")
                         .arg(lock.Path())
                         .arg(pid)
                         .arg(name, what, found.removable ? QString() : QString("sudo ")));
        } else {
            QCOMPARE(quorvel::ports::LockRefusal(found), QString("in use by %1 (process %2)").arg(name).arg(pid));
        }
        QVERIFY(lock.Untouched());
    }
};

QTEST_GUILESS_MAIN(TestPortsLockFile)
#include "test_ports_lockfile.moc"
