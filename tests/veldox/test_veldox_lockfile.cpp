// Reading lock files in every form programs write them, and nothing else: what is no
// lock file is named as such without being opened or read through. Taking a port's
// locks with PortLock, as other programs see them. Lock files are planted in a folder
// of the test's own, except where PortLock takes a real port's.
#include "veldox/lockfile.h"
#include "veldox/portlock.h"

#include "support/deadlines.h"
#include "support/lockplant.h"
#include "support/testpty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The expected program name is read from the kernel, not taken from the executable's path, because
// Linux cuts comm to 15 bytes. It is empty when /proc cannot be read.
QString OwnName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// its _data partner. The first slots check names, folders and single files through ReadLockFile
// and FindLockHolder. The later ones take real locks on pseudo-terminals, so they need /proc, and
// PortLock's needs a folder it can write lock files to.
class TestVeldoxLockFile : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("names");  // Qt's first
        QTest::newRow("USB adapter") << "/dev/ttyUSB0" << QStringList{"LCK..ttyUSB0"};
        // A leading /dev/ is dropped and the remaining slashes become underscores, giving pts_3.
        // The second name is the last path part alone, 3. For ttyUSB0 the two are the same, so
        // that row lists one name.
        QTest::newRow("pseudo-terminal") << "/dev/pts/3" << QStringList{"LCK..pts_3", "LCK..3"};
        // Outside /dev the whole path is kept, its first slash included, hence the underscore
        // straight after the two dots.
        QTest::newRow("outside /dev") << "/tmp/x/ttyQ1" << QStringList{"LCK.._tmp_x_ttyQ1", "LCK..ttyQ1"};
    }
    void names()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, names);
        // The single name must be the head of the list: portLockTakesAndLetsGo compares PortLock's
        // own file with it.
        QCOMPARE(veldox::LockFileName(device), names.first());
        QCOMPARE(veldox::LockFileNames(device), names);
    }

    // The folders Qt Serial Port tries, as traced on Qt 6.4 and 6.8, are all looked in.
    void foldersIncludeQtsFallbacks()
    {
        const QStringList folders = veldox::LockFolders();
        QVERIFY(!folders.isEmpty());
        // Folders are compared by canonical path, so one reached through a symbolic link counts as
        // the folder it leads to. A folder that does not exist gives an empty string here, so two
        // such entries would fail the duplicate check below.
        QStringList canonical;
        for (const QString &folder : folders)
            canonical << QFileInfo(folder).canonicalFilePath();
        // A folder this machine does not have is not required of the library.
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
        // The state travels as an int, so the enum needs no metatype declaration for QFETCH.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("what");     // for NotALock
        using State = veldox::LockHolder::State;
        const int held = int(State::Held), stale = int(State::Stale), notOne = int(State::NotALock);
        // Two rounds of four rows: with this process's own number the lock must be held, with an
        // ended process's number the same bytes must be stale.
        for (const char *holder : {"self", "ended"}) {
            const int state = QByteArray(holder) == "self" ? held : stale;
            // The capital words are keys, not file contents: forms() swaps them for the bytes a
            // helper builds once the process number is known.
            QTest::addRow("UUCP ten digits, %s", holder) << "file" << QByteArray("UUCP") << holder << state << "";
            QTest::addRow("minicom's line, %s", holder) << "file" << QByteArray("MINICOM") << holder << state << "";
            QTest::addRow("Qt's three lines, %s", holder) << "file" << QByteArray("QT") << holder << state << "";
            QTest::addRow("binary number, %s", holder) << "file" << QByteArray("BINARY") << holder << state << "";
        }
        // Whatever else the file says, a running process's lock is held.
        QTest::newRow("Qt's lines naming another program") << "file" << QByteArray("PID\nminicom\nelsewhere\n") << "self"
                                                           << held << "";
        // With process 4321 this file is just the four bytes "4321", as long as a 32-bit binary
        // number, and must still be read as text.
        QTest::newRow("number alone, no newline") << "file" << QByteArray("PID") << "self" << held << "";
        QTest::newRow("tab before the number") << "file" << QByteArray("\tPID\n") << "self" << held << "";
        QTest::newRow("empty") << "file" << QByteArray() << "self" << notOne << "empty";
        QTest::newRow("letters") << "file" << QByteArray("garbage\n") << "self" << notOne << "no process number in it";
        // Four bytes could also pass for a binary number: on a little-endian machine "abcd" would
        // be 1684234849. The row expects them to be refused.
        QTest::newRow("four letters") << "file" << QByteArray("abcd") << "self" << notOne << "no process number in it";
        QTest::newRow("number run into letters") << "file" << QByteArray("PIDabc\n") << "self" << notOne
                                                 << "no process number in it";
        QTest::newRow("negative") << "file" << QByteArray("-PID\n") << "self" << notOne << "no process number in it";
        QTest::newRow("zero") << "file" << QByteArray("0\n") << "self" << notOne << "no process number in it";
        // Twelve digits do not fit a 32-bit process number, whose largest value is 2147483647; the
        // number must be refused, not wrapped or cut short.
        QTest::newRow("too many digits") << "file" << QByteArray("123456789012\n") << "self" << notOne
                                         << "no process number in it";
        // The first line is a valid number, so the length alone must rule the file out: 2 bytes
        // and 300 more make 302.
        QTest::newRow("too long") << "file" << QByteArray("1\n" + QByteArray(300, 'x')) << "self" << notOne
                                  << "302 bytes long";
        // Opening a FIFO for reading can block until a writer comes, so the kind of file has to be
        // known before any open.
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "self" << notOne << "a FIFO";
        QTest::newRow("folder") << "folder" << QByteArray() << "self" << notOne << "a folder";
        // The target holds a good lock of this running process. Following the link would therefore
        // report Held, and the row would fail.
        QTest::newRow("link to a lock file") << "link:TARGET" << QByteArray() << "self" << notOne << "a symbolic link";
        QTest::newRow("link to /dev/kmsg") << "link:/dev/kmsg" << QByteArray() << "self" << notOne << "a symbolic link";
        // An existence check that follows links calls this path missing, so the link itself has to
        // be looked at.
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
        // Only a content equal to a key is swapped whole. In any other, PID is replaced where it
        // stands: with process 4321, "-PID\n" becomes "-4321\n".
        if (content == "UUCP")
            content = UucpLock(pid);
        else if (content == "MINICOM")
            content = MinicomLock(pid);
        else if (content == "QT")
            content = QtLock(pid, "quorvel");
        else if (content == "BINARY")
            content = BinaryLock(pid);
        else
            content.replace("PID", QByteArray::number(pid));
        const QString target = folder.filePath("target");
        {
            // The inner block closes the file before the watch below begins; otherwise this write
            // could itself count as an open.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(UucpLock(pid)) > 0);
        }
        form.replace("TARGET", target);
        PlantedLock lock(folder.filePath("LCK..ttyQ0"));
        QVERIFY(lock.plant(form, content));
        OpenWatch watch({target});
        // Without this check a watch that failed to start would report no opens, and the last
        // comparison would prove nothing.
        QCOMPARE(watch.watched(), QStringList{target});

        const veldox::LockHolder found = veldox::ReadLockFile(lock.path());
        QCOMPARE(int(found.state), state);
        QCOMPARE(found.lockFile, lock.path());
        QCOMPARE(found.what, what);
        if (state == int(veldox::LockHolder::State::NotALock)) {
            // A file that is no lock must not hand on a number found in it: the 302-byte row
            // starts with 1, yet the result is 0.
            QCOMPARE(found.pid, qint64(0));
            QVERIFY(!found.held);
            QCOMPARE(veldox::LockRefusal(found),
                     QString("a lock file that is not one: %1 (%2); remove it if no program uses the port")
                         .arg(lock.path(), what));
        } else {
            QCOMPARE(found.pid, pid);
            QCOMPARE(found.held, state == int(veldox::LockHolder::State::Held));
            // The name must come from the running process, not from the file: in the row whose
            // second line says minicom, this program's own name is still expected. An ended
            // process has no name left to look up.
            if (found.held)
                QCOMPARE(found.program, OwnName());
        }
        // The same through the search, and nothing was changed or read through.
        const veldox::LockHolder searched = veldox::FindLockHolder("/dev/ttyQ0", {folder.path()});
        // /dev/ttyQ0 need not exist: the search turns it into LCK..ttyQ0, the name planted above,
        // and looks only in the folder given.
        QCOMPARE(int(searched.state), state);
        QVERIFY(lock.untouched());
        // Checked last, so that it covers both the direct read and the search.
        QCOMPARE(watch.opened(), QStringList());
    }

    // A running holder's lock comes before one that is no lock file, that before a
    // stale one, whatever the folders' order.
    void heldComesFirst()
    {
        QTemporaryDir first, second;
        PlantedLock stale(first.filePath("LCK..ttyQ0"));
        PlantedLock garbage(second.filePath("LCK..ttyQ0"));
        QVERIFY(stale.plant("file", UucpLock(EndedProcess())));
        QVERIFY(garbage.plant("file", "garbage"));
        // The stale lock lies in the first folder and the garbage in the second, so a search that
        // stopped at the first file found would answer Stale.
        QCOMPARE(int(veldox::FindLockHolder("/dev/ttyQ0", {first.path(), second.path()}).state),
                 int(veldox::LockHolder::State::NotALock));
        QTemporaryDir third;
        PlantedLock held(third.filePath("LCK..ttyQ0"));
        QVERIFY(held.plant("file", MinicomLock(QCoreApplication::applicationPid())));
        // The held lock is in the last folder, behind both others, and must still win.
        const veldox::LockHolder holder = veldox::FindLockHolder("/dev/ttyQ0", {first.path(), second.path(), third.path()});
        QCOMPARE(int(holder.state), int(veldox::LockHolder::State::Held));
        QCOMPARE(holder.lockFile, held.path());
    }

    // flock on the device, as picocom and tio take it, is found through /proc/locks.
    void flockOnTheDevice()
    {
        TestPty pty;
        QVERIFY(pty.isValid());
        const QString device = pty.slavePath();
        QCOMPARE(int(veldox::FindDeviceLockHolder(device).state), int(veldox::LockHolder::State::Free));
        // O_NOCTTY keeps the terminal from becoming this process's controlling one. O_CLOEXEC
        // matters because a flock belongs to the open file, so a child that inherited the
        // descriptor would keep the lock alive.
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const veldox::LockHolder holder = veldox::FindDeviceLockHolder(device);
        QCOMPARE(int(holder.state), int(veldox::LockHolder::State::Held));
        QVERIFY(holder.flock);
        QCOMPARE(holder.pid, QCoreApplication::applicationPid());
        QCOMPARE(holder.program, OwnName());
        QCOMPARE(veldox::LockRefusal(holder), QString("in use by %1 (process %2)").arg(OwnName()).arg(holder.pid));
        // Another terminal is not held.
        TestPty other;
        // Pseudo-terminals share one file system, so the match in /proc/locks has to tell their
        // inodes apart.
        QCOMPARE(int(veldox::FindDeviceLockHolder(other.slavePath()).state), int(veldox::LockHolder::State::Free));
        ::close(fd);
        // Closing the only descriptor drops the flock; no LOCK_UN is needed.
        QCOMPARE(int(veldox::FindDeviceLockHolder(device).state), int(veldox::LockHolder::State::Free));
    }

    // PortLock takes a free port in the forms other programs read: Qt's lock file, the
    // UUCP programs' under their name, flock; a second taker is refused with the
    // holder, and all is let go at the end.
    void portLockTakesAndLetsGo()
    {
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        const QString device = pty->slavePath();
        const QString folder = veldox::QtLockFolder(device);
        QVERIFY(!folder.isEmpty());
        const qint64 self = QCoreApplication::applicationPid();
        // cu runs as the uucp user: the terminal must be open to it.
        QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
        // Empty when cu is not installed: the two cu steps are then left out and the rest of the
        // test still runs.
        const QString cu = QStandardPaths::findExecutable("cu");
        // Returns what cu printed, or a text of its own when cu does not start or end in time.
        // Those texts contain neither "Line in use" nor "Connected", so both callers fail on them
        // and show them.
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
            // The block sets the lock's lifetime: its destructor lets the port go at the closing
            // brace, which the checks after the block rely on.
            veldox::PortLock lock;
            // An empty string means the port was taken; otherwise acquire returns the reason.
            QCOMPARE(lock.acquire(device), QString());
            QVERIFY(lock.isHeld());
            QVERIFY(lock.descriptor() >= 0);
            QCOMPARE(lock.lockFile(), QDir(folder).filePath(veldox::LockFileName(device)));
            // For /dev/pts/7 these are LCK..pts_7 and LCK..7, both in Qt's folder and both with
            // this process's number.
            for (const QString &name : veldox::LockFileNames(device)) {
                const veldox::LockHolder file = veldox::ReadLockFile(QDir(folder).filePath(name));
                QCOMPARE(int(file.state), int(veldox::LockHolder::State::Held));
                QCOMPARE(file.pid, self);
            }
            QVERIFY(veldox::FindDeviceLockHolder(device).held);
            veldox::PortLock second;
            // Being the same process gives no right to the port: the second taker is refused and
            // told this program's own name and number.
            QCOMPARE(second.acquire(device), QString("in use by %1 (process %2)").arg(OwnName()).arg(self));
            QVERIFY(!second.isHeld());

            // Debian's cu, which heeds lock files only, refuses the port too.
            if (!cu.isEmpty()) {
                // The refused second lock is still in scope, so this also shows that its failed
                // acquire left the first one's files in place.
                const QByteArray said = runCu(device);
                QVERIFY2(said.contains("Line in use") && !said.contains("Connected"), said.constData());
            }
        }
        // Let go, the port is cu's to take (it ends at once: its input is empty).
        if (!cu.isEmpty()) {
            const QByteArray said = runCu(device);
            QVERIFY2(said.contains("Connected") && !said.contains("Line in use"), said.constData());
        }
        // Covers both names, after PortLock and, where installed, cu have finished with the port.
        for (const QString &name : veldox::LockFileNames(device))
            QVERIFY(!QFileInfo::exists(QDir(folder).filePath(name)));
        // Called without folders, unlike in the earlier tests, so this search is not confined to
        // the one folder.
        QCOMPARE(int(veldox::FindLockHolder(device).state), int(veldox::LockHolder::State::Free));
    }

    // What is no port is refused before anything is opened or locked.
    void portLockRefusesNonPorts_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        // Some of these are more than plain non-terminals: /dev/tty stands for the controlling
        // terminal, and opening /dev/ptmx creates a new pseudo-terminal.
        for (const char *device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/kmsg", "/dev/tty", "/dev/ptmx"})
            QTest::newRow(device) << device << "not a serial port";
        // The expected text comes from strerror, so it follows the C library's wording instead of
        // repeating it here.
        QTest::newRow("folder") << "/dev" << QString::fromLocal8Bit(std::strerror(EISDIR));
        QTest::newRow("missing") << "/nonexistent-veldox/ttyUSB0" << QString::fromLocal8Bit(std::strerror(ENOENT));
    }
    void portLockRefusesNonPorts()
    {
        QFETCH(QString, device);
        QFETCH(QString, reason);
        // The missing row is let through, since being absent is its point; other devices may be
        // lacking in a container, and their rows are skipped.
        if (!device.startsWith("/nonexistent") && !QFileInfo::exists(device))
            QSKIP(qPrintable(device + " does not exist here"));
        // Lock files already present, perhaps another program's, are noted first so that only new
        // ones fail the check at the end.
        QStringList before;
        for (const QString &folder : veldox::LockFolders())
            for (const QString &name : veldox::LockFileNames(device))
                if (QFileInfo::exists(QDir(folder).filePath(name)))
                    before << QDir(folder).filePath(name);
        veldox::PortLock lock;
        QCOMPARE(lock.acquire(device), reason);
        QVERIFY(!lock.isHeld());
        for (const QString &folder : veldox::LockFolders())
            for (const QString &name : veldox::LockFileNames(device)) {
                const QString path = QDir(folder).filePath(name);
                QVERIFY2(before.contains(path) || !QFileInfo::exists(path), qPrintable(path));
            }
    }
};

// Runs under a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVeldoxLockFile)
#include "test_veldox_lockfile.moc"
