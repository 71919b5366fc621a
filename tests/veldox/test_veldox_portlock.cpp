// How the library takes a port, as other serial programs see it: its lock files are
// made before the device is opened at all (as minicom makes them), a device held by
// flock is let go before anything is done with it, and the short lock name cu uses
// for a pseudo-terminal (LCK..3) never refuses a terminal of another devpts instance.
#include "ports/lockfile.h"
#include "ports/portlock.h"
#include "support/deadlines.h"
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/libraryfixture.h"
#include "support/lockplant.h"
#include "support/stderrcapture.h"
#include "support/testpty.h"
#include "veldox/veldox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

QString OwnName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

// In the order they happened: files made in the watched folders ("made NAME") and
// opens of the watched devices ("opened PATH").
class OrderWatch
{
public:
    OrderWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OrderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watchFolder(const QString &folder) { return add(folder, IN_CREATE); }
    bool watchDevice(const QString &device) { return add(device, IN_OPEN); }
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString path = m_paths.value(event->wd);
                if (event->mask & IN_CREATE)
                    seen << QStringLiteral("made ") + QString::fromLocal8Bit(event->name);
                else if (event->mask & IN_OPEN)
                    seen << QStringLiteral("opened ") + path;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    bool add(const QString &path, std::uint32_t mask)
    {
        const int handle = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
        if (handle < 0)
            return false;
        m_paths.insert(handle, path);
        return true;
    }
    int m_fd;
    QHash<int, QString> m_paths;
};

// A terminal of a devpts instance mounted at folder: its master, unlocked; the
// slave's path below folder.
struct InstanceTerminal
{
    int master = -1;
    int index = -1;
    QString slave;
};

InstanceTerminal OpenInstanceTerminal(const QString &folder)
{
    InstanceTerminal terminal;
    terminal.master = ::open(QFile::encodeName(folder + QStringLiteral("/ptmx")).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int unlock = 0;
    if (terminal.master < 0 || ::ioctl(terminal.master, TIOCSPTLCK, &unlock) != 0
        || ::ioctl(terminal.master, TIOCGPTN, &terminal.index) != 0)
        return terminal;
    terminal.slave = QStringLiteral("%1/%2").arg(folder).arg(terminal.index);
    return terminal;
}

// The lock file of one of this process's short names, held while this lives.
bool WaitForLock(const QString &path, qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (quorvel::ports::ReadLockFile(path).pid == pid)
            return true;
        QTest::qWait(20);
    }
    return quorvel::ports::ReadLockFile(path).pid == pid;
}

} // namespace

class TestVeldoxPortLock : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_fixture.Start()); }
    void cleanup()
    {
        LibraryFixture::CloseLibrary();
        m_fixture.DropFolder();
    }

    // The lock files come first: Qt's and cu's names are both made before anything
    // opens the device, through the library's open and through PortLock (flash).
    void lockFilesBeforeTheDevice_data()
    {
        QTest::addColumn<bool>("library");
        QTest::newRow("OPENCOM") << true;
        QTest::newRow("PortLock, as flash takes the port") << false;
    }
    void lockFilesBeforeTheDevice()
    {
        QFETCH(bool, library);
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        const QString device = pty->SlavePath();
        QVERIFY(m_fixture.Folder().Link(5, device));
        const QString folder = quorvel::ports::QtLockFolder(device);
        QVERIFY(!folder.isEmpty());
        const QStringList names = quorvel::ports::LockFileNames(device);
        QCOMPARE(names.size(), 2);
        OrderWatch watch;
        QVERIFY(watch.watchFolder(QFileInfo(folder).canonicalFilePath()));
        QVERIFY(watch.watchDevice(device));
        quorvel::ports::PortLock lock;
        if (library) {
            QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
        } else {
            const quorvel::Status taken = lock.Acquire(device);
            QVERIFY2(taken, taken.Reason().c_str());
        }
        const QStringList events = watch.events();
        const qsizetype opened = events.indexOf(QStringLiteral("opened ") + device);
        QVERIFY2(opened >= 0, qPrintable(events.join(", ")));
        for (const QString &name : names) {
            const qsizetype made = events.indexOf(QStringLiteral("made ") + name);
            QVERIFY2(made >= 0 && made < opened, qPrintable(events.join(", ")));
        }
        // Held by this process under both names, the short one saying which device.
        for (const QString &name : names)
            QCOMPARE(quorvel::ports::ReadLockFile(QDir(folder).filePath(name)).pid, QCoreApplication::applicationPid());
        const quorvel::ports::LockHolder shortLock = quorvel::ports::ReadShortLockFile(QDir(folder).filePath(names[1]), device);
        QCOMPARE(int(shortLock.state), int(quorvel::ports::LockHolder::State::Held));
        QCOMPARE(shortLock.lockDevice, device);
        // Held by one descriptor, which has the flock.
        QCOMPARE(OpenDescriptorsTo(device), 2);  // the test's own, and the port's
        QVERIFY(quorvel::ports::FindDeviceLockHolder(device).IsHeld());
    }

    // A device held by flock alone (picocom, tio) is let go before anything is done
    // with it: what waits on it stays there for its holder, its settings stay, no
    // lock file is left.
    void flockHolderKeepsItsLine()
    {
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        const QString device = pty->SlavePath();
        QVERIFY(m_fixture.Folder().Link(5, device));
        const int holder = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        termios before {};
        QVERIFY(pty->LineSettings(before));
        QVERIFY(pty->Write("waiting"));
        StderrCapture err;
        QCOMPARE(OPENCOM("COM5:9600,E,7,2"), int16_t(0));
        const QString said = QString::fromLocal8Bit(err.Finish());
        QCOMPARE(said, QStringLiteral("veldox: cannot open COM5 (%1): in use by %2 (process %3)\n")
                           .arg(device, OwnName())
                           .arg(QCoreApplication::applicationPid()));
        termios after {};
        QVERIFY(pty->LineSettings(after));
        QVERIFY2(SameLineSettings(before, after), qPrintable(DescribeLineSettings(after)));
        pollfd watch{holder, POLLIN, 0};
        QVERIFY(::poll(&watch, 1, kEventWaitMs) > 0);
        char buffer[16] = {};
        QCOMPARE(::read(holder, buffer, sizeof buffer), ssize_t(7));
        QCOMPARE(QByteArray(buffer, 7), QByteArray("waiting"));
        for (const QString &folder : quorvel::ports::LockFolders())
            for (const QString &name : quorvel::ports::LockFileNames(device))
                QVERIFY2(!QFileInfo::exists(QDir(folder).filePath(name)), qPrintable(name));
        QCOMPARE(OpenDescriptorsTo(device), 2);  // the test's two
    }

    // A pseudo-terminal numbered N in a second devpts instance while /dev/pts/N of
    // the first is held, either way round, by quorvel-cli or by a program under cu's
    // short name: never refused on the other terminal's lock. A short-name lock whose
    // holder has neither terminal open, or this one, refuses, naming the lock file and
    // the device.
    void anotherDevptsInstance_data()
    {
        QTest::addColumn<QString>("holder");  // "quorvel-cli" or "cu-style": an HDB lock of a program with it open
        QTest::addColumn<QString>("held");    // the holder's terminal: "first", "second" or "none"
        QTest::addColumn<QString>("opened");  // the one OPENCOM is asked for: "first" or "second"
        QTest::addColumn<QString>("reason");  // empty: it opens; LOCK, NAME and DEVICE are filled in
        QTest::newRow("quorvel-cli holds the first, the second opens") << "quorvel-cli" << "first" << "second" << "";
        QTest::newRow("quorvel-cli holds the second, the first opens") << "quorvel-cli" << "second" << "first" << "";
        QTest::newRow("cu-style lock of the first's holder, the second opens") << "cu-style" << "first" << "second" << "";
        QTest::newRow("cu-style lock of the second's holder, the first opens") << "cu-style" << "second" << "first" << "";
        QTest::newRow("cu-style lock, its holder on the terminal asked for")
            << "cu-style" << "second" << "second" << "in use by sleep (process PID), by its lock file LOCK for DEVICE";
        QTest::newRow("cu-style lock, its holder on neither")
            << "cu-style" << "none" << "second" << "in use by sleep (process PID), by its lock file LOCK for a device named NAME";
    }
    void anotherDevptsInstance()
    {
        QFETCH(QString, holder);
        QFETCH(QString, held);
        QFETCH(QString, opened);
        QFETCH(QString, reason);
        if (::geteuid() != 0)
            QSKIP("needs root: a second devpts instance is mounted in a private mount namespace");
        // This process (and the programs it starts) in a mount namespace of its own,
        // where the second instance is mounted; the lock folders are the same.
        if (!m_ownNamespace) {
            QCOMPARE(::unshare(CLONE_NEWNS), 0);
            // Its mounts kept from the others' where it can be (in a chroot, / is no
            // mount point and cannot be so marked; the instance is unmounted again at
            // the end of each row either way, which reaches any copies too).
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            m_ownNamespace = true;
        }
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        const QByteArray where = QFile::encodeName(mountPoint.path());
        QCOMPARE(::mount("devpts", where.constData(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620"), 0);
        std::vector<InstanceTerminal> second;
        const auto unmount = qScopeGuard([&] {
            for (const InstanceTerminal &terminal : second)
                ::close(terminal.master);
            ::umount2(where.constData(), MNT_DETACH);
        });
        // /dev/pts/N of the first instance, and N of the second: its terminals are
        // numbered from 0, so N + 1 are made there.
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        const QString first = pty->SlavePath();
        const int number = QFileInfo(first).fileName().toInt();
        do {
            second.push_back(OpenInstanceTerminal(mountPoint.path()));
            QVERIFY(second.back().master >= 0 && second.back().index >= 0);
        } while (second.back().index < number);
        QCOMPARE(second.back().index, number);
        const QString other = second.back().slave;
        QCOMPARE(quorvel::ports::LockFileNames(first).last(), quorvel::ports::LockFileNames(other).last());

        const QString heldDevice = held == "first" ? first : held == "second" ? other : QString();
        const QString wanted = opened == "first" ? first : other;
        const QString shortLock = QDir(quorvel::ports::QtLockFolder(first)).filePath(quorvel::ports::LockFileNames(first).last());
        QProcess process;
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        const auto stop = qScopeGuard([&process] {
            if (process.state() != QProcess::NotRunning) {
                process.terminate();
                if (!process.waitForFinished(kEventWaitMs))
                    process.kill();
                process.waitForFinished(kEventWaitMs);
            }
        });
        std::unique_ptr<PlantedLock> planted;
        if (holder == "quorvel-cli") {
            QVERIFY(m_fixture.Folder().Link(3, heldDevice));
            PrepareCli(process, {"capture", "--port", "COM3", "--count", "0"}, m_fixture.Folder().Path());
            process.start();
            QVERIFY(process.waitForStarted(kEventWaitMs));
            QVERIFY2(WaitForLock(shortLock, process.processId(), kEventWaitMs), process.readAllStandardError().constData());
        } else {
            // A program with the terminal open (as its standard input), under an HDB
            // lock of the short name, as cu leaves one.
            if (!heldDevice.isEmpty())
                process.setStandardInputFile(heldDevice);
            process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(process.waitForStarted(kEventWaitMs));
            planted = std::make_unique<PlantedLock>(shortLock);
            QVERIFY(planted->Plant("file", UucpLock(process.processId())));
        }
        QVERIFY(m_fixture.Folder().Link(4, wanted));
        // What `ports` says of it, then what the open finds.
        const CliResult ports = RunCli({"ports"}, m_fixture.Folder().Path());
        const QString line = Lines(ports.out).value(3);
        StderrCapture err;
        const int16_t result = OPENCOM("COM4:38400,N,8,1");
        const QString said = QString::fromLocal8Bit(err.Finish());
        if (reason.isEmpty()) {
            QVERIFY2(result == 1, qPrintable(said));
            QVERIFY2(line.endsWith(QStringLiteral(": ok")), qPrintable(line));
            QVERIFY(process.state() == QProcess::Running);
        } else {
            reason.replace("PID", QString::number(process.processId()))
                .replace("LOCK", shortLock)
                .replace("DEVICE", wanted)
                .replace("NAME", QString::number(number));
            QCOMPARE(result, int16_t(0));
            QCOMPARE(said, QStringLiteral("veldox: cannot open COM4 (%1): %2\n").arg(wanted, reason));
            QVERIFY2(line.contains(QStringLiteral(", by its lock file %1 for ").arg(shortLock)), qPrintable(line));
        }
        if (planted)
            QVERIFY(planted->Untouched());
        CLOSECOM();
    }

private:
    LibraryFixture m_fixture;
    bool m_ownNamespace = false;
};

QTEST_GUILESS_MAIN(TestVeldoxPortLock)
#include "test_veldox_portlock.moc"
