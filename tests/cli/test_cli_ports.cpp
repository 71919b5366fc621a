// quorvel-cli ports, link and unlink: each state a port can be in, told apart as a
// person needs it, also for an unprivileged user; links made, refused and removed.
#include "cli/portstatus.h"
#include "ports/lockfile.h"
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/deadlines.h"
#include "support/lockplant.h"
#include "support/otheruser.h"
#include "support/testpty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <vector>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli = quorvel::cli;

namespace {

// The line of one port in `ports` output.
QString PortLineOf(const QByteArray &out, int port)
{
    // The colon and the space belong to the prefix, so COM1 would not match a line for COM10. If
    // no line matches, the result is empty and the caller's comparison shows it.
    const QString prefix = QString("COM%1: ").arg(port);
    for (const QString &line : Lines(out))
        if (line.startsWith(prefix))
            return line;
    return {};
}

// Finds the port by its name, not by its place in the array. Without a match the object is empty,
// and its values then read as empty strings or 0.
QJsonObject PortJsonOf(const QByteArray &out, int port)
{
    for (const QJsonValue &value : QJsonDocument::fromJson(out).object().value("ports").toArray())
        if (value.toObject().value("name").toString() == QString("COM%1").arg(port))
            return value.toObject();
    return {};
}

// A lock file in the system's lock folder, removed again at the end of the test.
struct LockFile
{
    QString path;
    // name empty: the classic form, the number alone.
    bool make(const QString &device, qint64 pid, const QByteArray &name)
    {
        // The first of the lock folders is used; a system without one makes the call fail and the
        // test with it.
        const QStringList folders = quorvel::ports::LockFolders();
        if (folders.isEmpty())
            return false;
        path = QDir(folders.first()).filePath(quorvel::ports::LockFileName(device));
        QFile file(path);
        if (file.exists() || !file.open(QIODevice::WriteOnly))
            return false;
        // Process 1234 gives six spaces, "1234" and a newline, and nothing else: no program name
        // and no host name.
        if (name.isEmpty())  // the number padded to ten places
            file.write(QByteArray::number(pid).rightJustified(10, ' ') + "\n");
        else  // as Qt writes it
            file.write(QByteArray::number(pid) + "\n" + name + "\n" + QSysInfo::machineHostName().toLocal8Bit() + "\n");
        // The file is closed, and its content written out, when it goes out of scope here, so a
        // program started afterwards reads the whole lock.
        return true;
    }
    ~LockFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// This system's group database with nobody added to the members of group.
QByteArray GroupsWithNobodyIn(const QByteArray &group)
{
    // Works on a copy in memory; the system's own file is read and not written.
    QFile file(QStringLiteral("/etc/group"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray out;
    for (QByteArray line : file.readAll().split('\n')) {
        // "dialout:x:20:" has no members and becomes "dialout:x:20:nobody", while
        // "dialout:x:20:daemon" gets ",nobody" appended. The colon after the name keeps a longer
        // name with the same beginning out.
        if (line.startsWith(group + ':'))
            line += line.endsWith(':') ? "nobody" : ",nobody";
        // The piece after the last newline is empty and would otherwise add a blank line to the
        // database.
        if (!line.isEmpty())
            out += line + '\n';
    }
    return out;
}

// Looks at the entry itself, so a dangling link gives its target too; a regular file, a folder or
// a missing entry gives an empty string.
QString LinkTarget(const QString &entry)
{
    return QFileInfo(entry).isSymbolicLink() ? QFile::symLinkTarget(entry) : QString();
}

} // namespace

// The functions share no members: each makes its own port folder, runs the program against it and
// compares the text, the JSON and what is left on disk. Much depends on who runs the test: as root
// it can also play the part of nobody, and otherwise those rows are skipped.
class TestCliPorts : public QObject
{
    Q_OBJECT

private slots:
    void states_data()
    {
        // The key by which states() builds the situation. Its beginning matters too: a key that
        // starts with "lock" gets a device open to all.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("user");   // "", or "nobody" with the group after a colon
        QTest::addColumn<QString>("state");  // the JSON state
        QTest::addColumn<QString>("line");   // pattern of COM3's line; FOLDER, DEVICE, PID, LOCKFILE are filled in
        QTest::addColumn<int>("opens");      // whether a capture on it opens the port: 1, 0, or -1 not asked

        // FOLDER, DEVICE, LOCKFILE and PID stand for values known once the row runs. These are
        // escaped when they are filled in; the fixed text is a regular expression, so its
        // parentheses are escaped here.
        const QString entry = "^COM3: FOLDER/COM3 -> ";
        const QString stale = entry + "DEVICE: stale lock: LOCKFILE is left from process PID, which has ended; "
                                      "remove it \\(sudo rm LOCKFILE\\)$";
        QTest::newRow("ok") << "board" << "" << "ok" << entry + "DEVICE: ok$" << 1;
        // The line has to show both steps, the stable name and the device it leads to.
        QTest::newRow("ok, through a stable name") << "chain" << "" << "ok"
                                                   << entry + "FOLDER/usb-Quorvel_Board-if00 -> DEVICE: ok$" << 1;
        QTest::newRow("missing device") << "dangling" << "" << "missing"
                                        << entry + "/nonexistent-quorvel/ttyUSB7: missing$" << 0;
        QTest::newRow("regular file") << "file" << "" << "not a serial device"
                                      << entry + "FOLDER/data.txt: not a serial device \\(a regular file\\)$" << 0;
        QTest::newRow("/dev/null") << "null" << "" << "not a serial device"
                                   << entry + "/dev/null: not a serial device \\(no terminal device\\)$" << 0;
        // A terminal, but the one the program itself was started from, so it is told apart from
        // devices that are no terminal at all.
        QTest::newRow("/dev/tty") << "tty" << "" << "not a serial device"
                                  << entry + "/dev/tty: not a serial device \\(the controlling terminal\\)$" << 0;
        // Here the holder is a real run of the program, not a lock file written by the test.
        QTest::newRow("held by a running capture") << "held by capture" << "" << "in use"
                                                   << entry + "DEVICE: in use by process PID \\(quorvel-cli\\)$" << 0;
        QTest::newRow("lock file of a running program") << "lock live" << "" << "in use"
                                                        << entry + "DEVICE: in use by process PID \\(sleep\\)$" << 0;
        // Terminal programs write the number alone: the port is in use all the same.
        QTest::newRow("classic lock file of a running program") << "lock classic" << "" << "in use"
                                                                << entry + "DEVICE: in use by process PID \\(sleep\\)$" << 0;
        // The same leftover lock gives two answers: it is no obstacle for the user who made it,
        // while nobody is told of it and gets the command to remove it.
        QTest::newRow("lock file of an ended process, root") << "lock dead" << "" << "ok" << entry + "DEVICE: ok$" << 1;
        QTest::newRow("lock file of an ended process, nobody") << "lock dead" << "nobody" << "stale lock" << stale << 0;
        // A program killed outright on a pseudo-terminal whose other side keeps it:
        // its exclusive mode stays, which only root gets past.
        const QString leftExclusive = entry + "DEVICE: left exclusive: process PID had it for itself alone and ended "
                                              "without closing it, and the program serving this terminal keeps it so; "
                                              "only root may open it until that program is restarted$";
        // The 1 holds for root; states() turns it into 0 when the test runs as another user.
        QTest::newRow("left exclusive by an ended process, this user") << "lock dead exclusive" << ""
                                                                       << "left exclusive" << leftExclusive << 1;
        QTest::newRow("left exclusive by an ended process, nobody") << "lock dead exclusive" << "nobody"
                                                                    << "left exclusive" << leftExclusive << 0;
        // A lock whose number is a running process that is not the program the lock
        // names (the number handed out again) holds no port; it is never taken away
        // either, but left for the user to remove.
        const QString noProgram = entry + "DEVICE: the lock file LOCKFILE names process PID, sleep, which is no serial "
                                          "program \\(the lock was made by quorvel\\); remove it \\(%1rm LOCKFILE\\)$";
        // The place before "rm" stays empty where the user can remove the file and becomes "sudo "
        // for nobody.
        QTest::newRow("lock naming another program, root") << "lock reused" << "" << "bad lock" << noProgram.arg("") << 0;
        QTest::newRow("lock naming another program, nobody") << "lock reused" << "nobody" << "bad lock"
                                                             << noProgram.arg("sudo ") << 0;
        // Every other form a lock takes, read as the library's open reads it; minicom's
        // under its short name, which says which lock file it is.
        QTest::newRow("minicom's line of a running program")
            << "lock minicom" << "" << "in use"
            << entry + "DEVICE: in use by process PID \\(minicom\\), by its lock file LOCKFILE for a device named [0-9]+$" << 0;
        QTest::newRow("lock file of a running program, nobody") << "lock live" << "nobody" << "in use"
                                                                << entry + "DEVICE: in use by process PID \\(sleep\\)$" << 0;
        // The file lies outside the lock folder of the other rows, so this fails if only that
        // folder is searched.
        QTest::newRow("Qt's lock in /tmp of a running program") << "lock tmp" << "" << "in use"
                                                                << entry + "DEVICE: in use by process PID \\(sleep\\)$" << 0;
        // flock(1) without forking: the holder of the lock is the sleep it became.
        QTest::newRow("flock on the device") << "lock flock" << "" << "in use"
                                             << entry + "DEVICE: in use by process PID \\(sleep\\)$" << 0;
        // One pattern for all the files that are no proper lock; the words in the parentheses say
        // what was found.
        const QString notOne = entry + "DEVICE: a lock file that is not one: LOCKFILE \\(%1\\); "
                                       "remove it if no program uses the port$";
        QTest::newRow("empty lock file") << "lock empty" << "" << "bad lock" << notOne.arg("empty") << 0;
        QTest::newRow("empty lock file, nobody") << "lock empty" << "nobody" << "bad lock" << notOne.arg("empty") << 0;
        QTest::newRow("garbage lock file") << "lock garbage" << "" << "bad lock"
                                           << notOne.arg("no process number in it") << 0;
        // Opening a FIFO for reading normally waits for a writer, so this row also catches a
        // reader that would hang on it.
        QTest::newRow("FIFO as lock file") << "lock fifo" << "" << "bad lock" << notOne.arg("a FIFO") << 0;
        QTest::newRow("FIFO as lock file, nobody") << "lock fifo" << "nobody" << "bad lock" << notOne.arg("a FIFO") << 0;
        QTest::newRow("link to /dev/kmsg as lock file") << "lock kmsg" << "" << "bad lock"
                                                        << notOne.arg("a symbolic link") << 0;
        // A device node outside /dev: Qt names its lock after the whole path.
        QTest::newRow("node outside /dev held by a capture")
            << "node held by capture" << "" << "in use" << entry + "DEVICE: in use by process PID \\(quorvel-cli\\)$" << 0;
        // Mode 0600 gives the group nothing, so joining a group would not help, and the line shows
        // owner, group and mode instead of that advice.
        QTest::newRow("owner only, nobody") << "pty 0600" << "nobody" << "permission denied"
                                            << entry + "DEVICE: permission denied \\(owner root, group root, mode 0600\\)$" << 0;
        QTest::newRow("dialout, nobody not in it")
            << "pty dialout" << "nobody" << "permission denied"
            << entry + "DEVICE: permission denied: join the dialout group \\(sudo usermod -aG dialout nobody\\), then log in again$"
            << 0;
        // Here the group is part of the session that runs the program, and the port that was
        // refused in the row before opens.
        QTest::newRow("dialout, nobody in it") << "pty dialout" << "nobody:dialout" << "ok" << entry + "DEVICE: ok$" << 1;
        // In the group by the group database, but not in this session's groups: one
        // who joined and has not logged in again since.
        QTest::newRow("dialout, nobody joined after logging in")
            << "pty dialout" << "nobody joined:dialout" << "permission denied"
            << entry + "DEVICE: permission denied: you are in the dialout group, but this login started before you "
                       "joined it; log in again$"
            << 0;
    }
    // Works in four steps: the user the program runs as, the situation on disk with its holder,
    // then three runs of the program under the same user, and last the checks of line, JSON and
    // exit codes against each other.
    void states()
    {
        QFETCH(QString, setup);
        QFETCH(QString, user);
        QFETCH(QString, state);
        QFETCH(QString, line);
        QFETCH(int, opens);

        // Root may open a terminal left exclusive; anyone else may not.
        if (setup == "lock dead exclusive" && user.isEmpty())
            opens = NeedsRoot().isEmpty() ? 1 : 0;
        // Skipped before anything is made. The group's entry can therefore be used further down
        // without another look at whether it exists.
        if (setup == "pty dialout" && !::getgrnam("dialout"))
            QSKIP("this system has no dialout group");
        // The words put before the program's own command line. Empty means that it runs as the
        // user of the test.
        QStringList prefix;
        QTemporaryFile groups;
        if (user == "nobody joined:dialout") {
            // nobody in dialout in a group database of the run's own, mounted over
            // /etc/group in a mount namespace of its own; its session has no groups.
            QString why;
            // Asked for without a group: the session must lack dialout while the database lists
            // nobody in it.
            const QStringList nobody = AsNobody(why);
            if (nobody.isEmpty())
                QSKIP(qPrintable(why));
            // The file stays on disk after close(), until the object goes at the end of the
            // function, which is after the runs that have it mounted.
            QVERIFY(groups.open());
            groups.write(GroupsWithNobodyIn("dialout"));
            groups.close();
            // A QTemporaryFile is readable by its owner alone, and nobody has to read it as
            // /etc/group.
            QVERIFY(groups.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            // The shell takes the word after its script as $0, here the group file, and the rest
            // as "$@": the change to nobody, then the program. The mount thus happens while the
            // shell is still root, and the private namespace keeps it from the rest of the system.
            prefix = QStringList{QStandardPaths::findExecutable("unshare"), "--mount", "--propagation", "private", "sh",
                                 "-c", "mount --bind \"$0\" /etc/group && exec \"$@\"", groups.fileName()}
                + nobody;
        } else if (!user.isEmpty()) {
            QString why;
            // The part after the first colon is the group: "nobody:dialout" gives "dialout", and
            // plain "nobody" gives an empty string.
            prefix = AsNobody(why, user.section(':', 1));
            if (prefix.isEmpty())
                QSKIP(qPrintable(why));
        }

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Readable by an unprivileged user too.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                         | QFile::ExeOther));
        const QString com3 = folder.filePath("COM3");
        // Started by two of the situations only; for the others it stays an unused object.
        BoardProcess board(folder.path());
        // A terminal that no lock file names yet (other programs on this machine may
        // have left some behind).
        std::vector<std::unique_ptr<TestPty>> ptys;
        // Tries up to eight terminals. All of them stay open in the list, so that the system does
        // not hand out a rejected one again.
        do
            ptys.push_back(std::make_unique<TestPty>());
        while (ptys.size() < 8 && ptys.back()->IsValid()
               && quorvel::ports::FindLockHolder(ptys.back()->SlavePath()).state != quorvel::ports::LockHolder::State::Free);
        // The last one tried, which may still be invalid; the situations that use it check that
        // first.
        TestPty &pty = *ptys.back();
        QProcess holder;
        LockFile lock;
        QString device;
        // Stays 0 in the rows without a process, and the check of the JSON's process number is
        // then left out.
        qint64 pid = 0;

        std::unique_ptr<PlantedLock> planted;
        // Empty until the mount has worked, so the guard does not try to undo a mount that was not
        // made.
        QString unmount;
        // A guard, because a failed check or a skip leaves the function early. It is declared
        // after the folder and so runs before the folder is removed, when the mounted file must be
        // free again.
        const auto unmountAtEnd = qScopeGuard([&] {
            if (!unmount.isEmpty())
                QProcess::execute("umount", {unmount});
        });
        if (setup == "board" || setup == "held by capture") {
            // No link is made in this branch: the COM3 entry comes from the board's own --port
            // option.
            QVERIFY(board.Start({"--port", "COM3"}));
            device = board.Device();
        } else if (setup == "dangling") {
            QVERIFY(QFile::link("/nonexistent-quorvel/ttyUSB7", com3));
        } else if (setup == "file") {
            QFile data(folder.filePath("data.txt"));
            QVERIFY(data.open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(data.fileName(), com3));
        } else if (setup == "null") {
            QVERIFY(QFile::link("/dev/null", com3));
        } else if (setup == "tty") {
            QVERIFY(QFile::link("/dev/tty", com3));
        } else {
            QVERIFY(pty.IsValid());
            // From here on the device is the test's own terminal, whose mode and owner can be set
            // as the row needs them.
            device = pty.SlavePath();
            if (setup == "chain") {
                // COM3 -> a /dev/serial/by-id/-like name -> the device.
                QVERIFY(QFile::link(device, folder.filePath("usb-Quorvel_Board-if00")));
                // The entry leads to the first link, not to the device, so the program has two
                // steps to follow.
                QVERIFY(QFile::link(folder.filePath("usb-Quorvel_Board-if00"), com3));
            } else if (setup == "node held by capture") {
                // The terminal itself mounted over a file of the folder (a copy made
                // with mknod would not open: a pseudo-terminal opens only through its
                // own file system).
                const QString node = folder.filePath("ttyNode");
                // A bind mount needs a file that exists as the place to mount on; its content does
                // not matter.
                QFile file(node);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                if (!NeedsRoot().isEmpty())
                    QSKIP(qPrintable("mounting the terminal elsewhere " + NeedsRoot()));
                QCOMPARE(QProcess::execute("mount", {"--bind", device, node}), 0);
                // Noted right after the mount has worked, so that every later way out of the
                // function undoes it.
                unmount = node;
                // The rest of the function takes the node as the device: the entry, the lock's
                // name and the pattern all go by this path and not by the one under /dev/pts.
                device = node;
                QVERIFY(QFile::link(device, com3));
            } else {
                QVERIFY(QFile::link(device, com3));
            }
            const QByteArray path = device.toLocal8Bit();
            // Open to all unless the row is about permissions; those run as nobody, so
            // the test is root and gives the device to root.
            QCOMPARE(::chmod(path.constData(), setup.startsWith("lock") || setup == "chain" ? 0666 : 0600), 0);
            if (setup == "pty 0600")
                QCOMPARE(::chown(path.constData(), 0, 0), 0);
            if (setup == "pty dialout") {
                // Owner root, group dialout and mode 0660: a member of the group may open the
                // device and anybody else may not.
                QCOMPARE(::chown(path.constData(), 0, ::getgrnam("dialout")->gr_gid), 0);
                QCOMPARE(::chmod(path.constData(), 0660), 0);
            }
        }
        if (setup == "held by capture" || setup == "node held by capture") {
            // A count of 0 captures without end, so the port stays held during all three runs
            // below. The entry must exist by now, as the program opens COM3 through it.
            PrepareCli(holder, {"capture", "--port", "COM3", "--count", "0"}, folder.path());
            holder.start();
            QVERIFY(holder.waitForStarted(kEventWaitMs));
            pid = holder.processId();
            // The port is open once its lock is there (a capture from the board takes
            // a moment; without one, longer).
            QTRY_VERIFY_WITH_TIMEOUT(holder.state() != QProcess::Running
                                         || quorvel::ports::FindLockHolder(device).pid == pid, kEventWaitMs);
            // The wait above also stops when the program has ended. This tells the two cases apart
            // and shows the reason if it could not open the port.
            QVERIFY2(holder.state() == QProcess::Running, holder.readAllStandardError().constData());
        } else if (setup == "lock live" || setup == "lock classic" || setup == "lock reused") {
            // Any program that lives long enough will do. 300 s is longer than the runs below
            // take, and the process is ended after them.
            holder.start("sleep", {"300"});
            QVERIFY(holder.waitForStarted(kEventWaitMs));
            pid = holder.processId();
            // "sleep" is the process's true name, "quorvel" a name that does not fit the running
            // process, and the empty one makes the classic form with the number alone.
            const QByteArray name = setup == "lock live" ? "sleep" : setup == "lock reused" ? "quorvel" : "";
            QVERIFY2(lock.make(device, pid, name), "cannot make a lock file");
        } else if (setup == "lock minicom" || setup == "lock tmp") {
            // minicom's lock is held by a program of that name.
            const QString minicom = folder.filePath("minicom");
            // The process gets its name from the path it is started by, so sleep started through
            // this link shows up as minicom.
            if (setup == "lock minicom")
                QVERIFY(QFile::link(QStandardPaths::findExecutable("sleep"), minicom));
            holder.start(setup == "lock minicom" ? minicom : QStringLiteral("sleep"), {"300"});
            QVERIFY(holder.waitForStarted(kEventWaitMs));
            pid = holder.processId();
            // Qt's lock goes to /tmp in its row, minicom's to the first lock folder.
            const QString where = setup == "lock tmp" ? QStringLiteral("/tmp") : quorvel::ports::LockFolders().value(0);
            // Of the names a lock for this device may have, the first is used for Qt's form and
            // the last for minicom's, which is the short one.
            const QStringList names = quorvel::ports::LockFileNames(device);
            planted = std::make_unique<PlantedLock>(QDir(where).filePath(setup == "lock tmp" ? names[0] : names.last()));
            QVERIFY(planted->Plant("file", setup == "lock tmp" ? QtLock(pid, "sleep") : MinicomLock(pid)));
        } else if (setup == "lock flock") {
            // Needed for this row alone, so a system without flock skips it and runs the others.
            const QString flock = QStandardPaths::findExecutable("flock");
            if (flock.isEmpty())
                QSKIP("flock (util-linux) is not installed");
            // With --no-fork, flock replaces itself by sleep. The process number stays the same
            // and still holds the lock, so the line names sleep.
            holder.start(flock, {"--exclusive", "--no-fork", device, "sleep", "300"});
            QVERIFY(holder.waitForStarted(kEventWaitMs));
            pid = holder.processId();
            // A started process need not have the lock yet; without this wait the runs below could
            // find the port free.
            QTRY_VERIFY_WITH_TIMEOUT(quorvel::ports::FindDeviceLockHolder(device).IsHeld(), kEventWaitMs);
        } else if (setup == "lock empty" || setup == "lock garbage" || setup == "lock fifo" || setup == "lock kmsg") {
            // The proper name of the device's lock file, so it is the content or the kind of the
            // file that is wrong, not its name.
            planted = std::make_unique<PlantedLock>(QDir(quorvel::ports::LockFolders().value(0)).filePath(quorvel::ports::LockFileName(device)));
            const bool made = setup == "lock empty"     ? planted->Plant("file", {})
                : setup == "lock garbage"               ? planted->Plant("file", "\x7f\x45LF garbage\n")
                : setup == "lock fifo"                  ? planted->Plant("fifo")
                                                        : planted->Plant("link:/dev/kmsg");
            QVERIFY(made);
        } else if (setup == "lock dead" || setup == "lock dead exclusive") {
            // The number has to belong to a process that was running and has ended, as a lock left
            // behind would have it.
            pid = EndedProcess();
            QVERIFY(pid > 0);
            // Written as the program's own lock, with its name, so that the number is the one
            // thing wrong with it.
            QVERIFY2(lock.make(device, pid, "quorvel"), "cannot make a lock file");
            if (setup == "lock dead exclusive") {
                // Opened for one alone and never closed by its program: the kernel's
                // close of a killed program's descriptor leaves the mode set.
                const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                QVERIFY(fd >= 0);
                // From now on the kernel refuses further opens of this terminal to all but root.
                // The test keeps the other side open, so the terminal lives on, and its mode with
                // it, after the descriptor is closed.
                QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
                // Asked while the descriptor is open, as there is nothing to ask once it is
                // closed.
                const bool readable = ExclusiveModeReadable(fd);
                ::close(fd);
                // Seen only by one who may open it (nobody is refused, and says so).
                if (!readable && user.isEmpty())
                    QSKIP("TIOCGEXCL does not work here (an emulator lacking it): exclusive mode cannot be read");
            }
        }

        // The two listings come before the capture, because a capture that opens the port can
        // change what they would find.
        const CliResult text = RunCli({"ports"}, folder.path(), prefix);
        const CliResult json = RunCli({"ports", "--json"}, folder.path(), prefix);
        // What the line says is what opening the port finds.
        const CliResult capture = RunCli({"capture", "--port", "COM3"}, folder.path(), prefix);
        // Ended before the comparisons, so that a failing one does not leave the process to the
        // clean-up.
        if (holder.state() != QProcess::NotRunning) {
            holder.terminate();
            holder.waitForFinished(kEventWaitMs);
        }
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(json.exitCode, 0);
        // A copy, since the row's text holds placeholders. The paths are escaped before they go
        // in; a dot in a folder's name would otherwise match any character.
        QString pattern = line;
        pattern.replace("FOLDER", QRegularExpression::escape(folder.path()))
            .replace("DEVICE", QRegularExpression::escape(device))
            .replace("LOCKFILE", QRegularExpression::escape(planted ? planted->Path() : lock.path))
            .replace("PID", QString::number(pid));
        // This line is the reference for what follows: the JSON and the capture's error are
        // compared with it, not with the pattern.
        const QString com3Line = PortLineOf(text.out, 3);
        QVERIFY2(QRegularExpression(pattern).match(com3Line).hasMatch(),
                 qPrintable(QString("line \"%1\"\ndoes not match \"%2\"").arg(com3Line, pattern)));
        const QJsonObject object = PortJsonOf(json.out, 3);
        QCOMPARE(object.value("state").toString(), state);
        // The JSON carries the same sentence as the text output, character for character.
        QCOMPARE(object.value("line").toString(), com3Line);
        QCOMPARE(object.value("entry").toString(), com3);
        // A leftover lock that does not matter gives "ok", and no process is expected in the JSON
        // then, though the row has a number.
        if (pid > 0 && state != "ok")
            QCOMPARE(object.value("pid").toInteger(), pid);
        if (opens >= 0)
            QVERIFY2(capture.exitCode == (opens ? 0 : 1), capture.err.constData());
        // A capture refused for want of permission says what to do about it, as the
        // line does (the window's stderr line gives the library's same reason).
        if (state == "permission denied") {
            // What follows the words in the line, for example " (owner root, group root, mode
            // 0600)". The capture's message must end with the same advice after its own
            // "Permission denied".
            const QString advice = com3Line.section(QStringLiteral(": permission denied"), 1);
            QVERIFY2(capture.err.contains(("): Permission denied" + advice + "\n").toLocal8Bit()), capture.err.constData());
        }
        // Neither reading nor the refused open touched what was planted.
        if (planted)
            QVERIFY2(planted->Untouched(), qPrintable(planted->Path()));
        // The open refuses for the reason the line gives.
        if (!opens && state == "bad lock")
            QVERIFY2(capture.err.contains(com3Line.section(": ", 2).toLocal8Bit()), capture.err.constData());
        // Every port has its line, in order.
        const QStringList lines = Lines(text.out);
        // Checked before the lines are taken by index, which would go past the end if some were
        // missing.
        QVERIFY(lines.size() >= 6);
        for (int port = 1; port <= 6; ++port)
            QVERIFY2(lines[port - 1].startsWith(QString("COM%1: ").arg(port)), qPrintable(lines[port - 1]));
    }

    // A user who may not write /run/lock gets Qt's lock in /tmp: `ports` finds it
    // there, and so does another capture.
    void lockInQtsFallbackFolder()
    {
        // Needs root, to make a closed folder for the capture and to start it as nobody.
        QString why;
        const QStringList nobody = AsNobody(why);
        if (nobody.isEmpty())
            QSKIP(qPrintable(why));
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        QTemporaryDir folder;
        QTemporaryDir closed;  // root's, mode 0755: what /run/lock becomes for the capture
        QVERIFY(folder.isValid() && closed.isValid());
        // A temporary folder is private to its owner. Nobody has to enter the port folder and look
        // into the closed one, but may write to neither.
        for (const QString &path : {folder.path(), closed.path()})
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                    | QFile::ExeOther));
        std::vector<std::unique_ptr<TestPty>> ptys;
        // The list keeps the terminals open that were looked at; the returned pointer leads into
        // it, so the list has to outlive its use.
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        const QString device = pty->SlavePath();
        // Nobody must be able to open the terminal, so that the lock is the only thing out of the
        // ordinary.
        QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
        QVERIFY(QFile::link(device, folder.filePath("COM3")));
        const QString fallback = QDir("/tmp").filePath(quorvel::ports::LockFileName(device));
        // Nothing may be there beforehand, or the lock found later could be another program's.
        QVERIFY(!QFileInfo::exists(fallback));

        QProcess capture;
        // The mount covers /run/lock for this capture alone. The later runs of the program see the
        // system's real lock folder and still have to find the lock in /tmp.
        QStringList prefix{unshare, "--mount", "--propagation", "private", "sh", "-c",
                           "mount --bind \"$0\" /run/lock && exec \"$@\"", closed.path()};
        // Follows the mount command, which needs root; the change to nobody is made after it,
        // right before the program starts.
        prefix += nobody;
        PrepareCli(capture, {"capture", "--port", "COM3", "--count", "0"}, folder.path(), prefix);
        capture.start();
        QVERIFY(capture.waitForStarted(kEventWaitMs));
        // Asks first, which gives the capture the chance to close its port in order, and kills it
        // if it does not end in time. As a guard it also runs when a check below fails.
        const auto stop = qScopeGuard([&] {
            capture.terminate();
            if (!capture.waitForFinished(kEventWaitMs)) {
                capture.kill();
                capture.waitForFinished(kEventWaitMs);
            }
        });
        // Its first capture on standard output: the port is open.
        const bool captured = capture.waitForReadyRead(kEventWaitMs);
        // Without output the capture has ended or hangs; its error text is shown as the reason.
        QVERIFY2(captured, capture.readAllStandardError().constData());
        // Qt's lock, where Qt put it.
        const quorvel::ports::LockHolder holder = quorvel::ports::ReadLockFile(fallback);
        // Compared as numbers, so that a failure prints both values.
        QCOMPARE(int(holder.state), int(quorvel::ports::LockHolder::State::Held));
        const CliResult ports = RunCli({"ports"}, folder.path());
        // The number is read from the lock, because the process started here is the first of
        // several commands and need not be the capture itself.
        QVERIFY2(PortLineOf(ports.out, 3).endsWith(QString(": in use by process %1 (quorvel-cli)").arg(holder.pid)),
                 qPrintable(PortLineOf(ports.out, 3)));
        // Runs as the test's own user and without the mount, and still has to be refused because
        // of the lock in /tmp.
        const CliResult second = RunCli({"capture", "--port", "COM3"}, folder.path());
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.contains(QString("in use by quorvel-cli (process %1)").arg(holder.pid).toLocal8Bit()),
                 second.err.constData());
    }

    // Control characters in names are shown escaped: one line per port.
    void controlCharactersEscaped()
    {
        QTemporaryDir folder;
        // The newline would break the line in two, and the escape sequence would colour the
        // terminal. Nothing exists under this name, so the port counts as missing.
        const QString target = folder.filePath("new\nline\x1b[31m");
        QVERIFY(QFile::link(target, folder.filePath("COM6")));
        const CliResult text = RunCli({"ports"}, folder.path());
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = Lines(text.out);
        QVERIFY(lines.size() >= 6);
        for (int port = 1; port <= 6; ++port)
            QVERIFY2(lines[port - 1].startsWith(QString("COM%1: ").arg(port)), qPrintable(lines[port - 1]));
        // The name appears as visible text, a backslash and an n for the newline and \x1b for the
        // escape character, so COM6 is still the sixth line.
        QCOMPARE(lines[5], QString("COM6: %1/COM6 -> %1/new\\nline\\x1b[31m: missing").arg(folder.path()));
        // JSON keeps the name itself (JSON escapes it).
        const CliResult json = RunCli({"ports", "--json"}, folder.path());
        // A program that reads the JSON gets the real name back after parsing and can open it; the
        // sentence for people keeps the escapes.
        QCOMPARE(PortJsonOf(json.out, 6).value("device").toString(), target);
        QCOMPARE(PortJsonOf(json.out, 6).value("line").toString(), lines[5]);
    }

    void brokenFolder_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QString>("reason");
        // The reasons are the system's own texts for the errors met when the folder is looked
        // into.
        QTest::newRow("a regular file") << "file" << false << "Not a directory";
        QTest::newRow("missing") << "missing" << false << "No such file or directory";
        QTest::newRow("closed to this user") << "private" << true << "Permission denied";
    }
    void brokenFolder()
    {
        QFETCH(QString, setup);
        QFETCH(bool, asNobody);
        QFETCH(QString, reason);
        // Root may search any folder: as root the folder is closed to nobody, who
        // runs the command; as anyone else, to its owner (mode 0).
        QStringList prefix;
        // As root the command is run as nobody, since permissions would not stop root. For any
        // other user the prefix stays empty and the folder is closed to its owner.
        if (asNobody && NeedsRoot().isEmpty()) {
            QString why;
            prefix = AsNobody(why);
            QVERIFY2(!prefix.isEmpty(), qPrintable(why));
        }
        QTemporaryDir base;
        // Others may pass through the base folder, so that it is the port folder inside it that
        // refuses them.
        QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther));
        QString folder = base.filePath("ports");
        if (setup == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == "private") {
            // The entry is made before the folder is closed; afterwards its own owner could no
            // longer add one. It must not show up in the output, as the folder cannot be read.
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::link("/dev/ttyS0", folder + "/COM1"));
            QVERIFY(QFile::setPermissions(folder, prefix.isEmpty() ? QFileDevice::Permissions()
                                                                    : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // Open again at the end, for the folder to be removed.
        const auto reopen = qScopeGuard([&] {
            if (setup == "private")
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const CliResult result = RunCli({"ports"}, folder, prefix);
        // A port folder that cannot be used is something to report, not a failure of the command.
        QCOMPARE(result.exitCode, 0);
        // All six ports give the folder's problem, COM1 as well, although it has an entry in the
        // closed folder.
        for (int port = 1; port <= 6; ++port)
            QCOMPARE(PortLineOf(result.out, port), QString("COM%1: port folder %2: %3").arg(port).arg(folder, reason));
        const CliResult json = RunCli({"ports", "--json"}, folder, prefix);
        QCOMPARE(PortJsonOf(json.out, 1).value("state").toString(), QString("folder problem"));
        // The same sentence once for the whole document, next to the state that each port carries.
        QCOMPARE(QJsonDocument::fromJson(json.out).object().value("folderProblem").toString(),
                 QString("port folder %1: %2").arg(folder, reason));
    }

    // ports opens none of the devices it looks at, not even one held by flock alone,
    // whose holder it names from the kernel's lock table.
    void opensNothing()
    {
        // COM3 leads to a free board and COM4 to a terminal held by flock alone, with no lock
        // file, so the holder cannot be learned from a file.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        BoardProcess board(folder.path());
        QVERIFY(board.Start({"--port", "COM3"}));
        std::vector<std::unique_ptr<TestPty>> ptys;
        TestPty *pty = UnlockedPty(ptys);
        QVERIFY(pty);
        QVERIFY(QFile::link(pty->SlavePath(), folder.filePath("COM4")));
        const QString flock = QStandardPaths::findExecutable("flock");
        if (flock.isEmpty())
            QSKIP("flock (util-linux) is not installed");
        QProcess holder;
        // Without --no-fork, flock stays as the parent of the sleep, and its own process number
        // and name are what the line has to show.
        holder.start(flock, {"--exclusive", pty->SlavePath(), "sleep", "30"});
        QVERIFY(holder.waitForStarted(kEventWaitMs));
        const auto stop = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished(kEventWaitMs);
        });
        // The lock must be held before the watch begins, because flock itself opens the device to
        // take it.
        QTRY_VERIFY_WITH_TIMEOUT(quorvel::ports::FindDeviceLockHolder(pty->SlavePath()).IsHeld(), kEventWaitMs);
        OpenWatch watch({board.Device(), pty->SlavePath()});
        // An empty list of opened devices proves something only if both are really being watched.
        QCOMPARE(watch.Watched().size(), 2);
        const CliResult result = RunCli({"ports"}, folder.path());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(PortLineOf(result.out, 3).endsWith(": ok"), result.out.constData());
        QVERIFY2(PortLineOf(result.out, 4).endsWith(QString(": in use by process %1 (flock)").arg(holder.processId())),
                 result.out.constData());
        // Checked after the lines: the command has told a free port from a held one and still
        // opened neither.
        QCOMPARE(watch.Opened(), QStringList());
    }

    // The device list marks the ports that lead to each device.
    void deviceList()
    {
        // The folder is empty, so the ports come without any entry of their own, and there are
        // still six of them.
        QTemporaryDir folder;
        const CliResult json = RunCli({"ports", "--json"}, folder.path());
        QCOMPARE(json.exitCode, 0);
        const QJsonObject document = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(document.value("folder").toString(), folder.path());
        QCOMPARE(document.value("ports").toArray().size(), 6);
        QVERIFY(document.value("devices").isArray());
        // Which devices exist depends on the machine. For each, the ports that lead to it are
        // worked out from the ports array and must be listed in the same order; with no devices
        // the loop has nothing to check.
        for (const QJsonValue &value : document.value("devices").toArray()) {
            const QJsonObject device = value.toObject();
            QStringList leading;
            for (const QJsonValue &port : document.value("ports").toArray())
                if (port.toObject().value("device").toString() == device.value("device").toString())
                    leading << port.toObject().value("name").toString();
            QCOMPARE(device.value("ports").toVariant().toStringList(), leading);
        }
        const CliResult text = RunCli({"ports"}, folder.path());
        // The heading is expected even if the machine has no such device.
        QVERIFY(text.out.contains("\nSerial devices on this machine:"));
    }

    void linkRefuses_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        QTest::newRow("regular file") << "FOLDER/data.txt" << "not a serial device (a regular file)";
        QTest::newRow("folder") << "/dev" << "not a serial device (a folder)";
        QTest::newRow("/dev/tty") << "/dev/tty" << "not a serial device (the controlling terminal)";
        QTest::newRow("/dev/ptmx") << "/dev/ptmx" << "not a serial device (the pseudo-terminal multiplexer)";
        QTest::newRow("/dev/console") << "/dev/console" << "not a serial device (the system console)";
        // Character devices that are no terminals; each path serves as the name of its row as
        // well.
        for (const char *device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/kmsg"})
            QTest::newRow(device) << device << "not a serial device (no terminal device)";
        QTest::newRow("missing") << "/nonexistent-quorvel/ttyUSB0" << "No such file or directory";
    }
    // Each row tries to link over an existing entry, so that a refusal that had already removed or
    // replaced it would be noticed.
    void linkRefuses()
    {
        QFETCH(QString, device);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QFile data(folder.filePath("data.txt"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        device.replace("FOLDER", folder.path());
        // What was there stays.
        QVERIFY(QFile::link("/dev/ttyS0", folder.filePath("COM3")));
        const CliResult result = RunCli({"link", "COM3", device}, folder.path());
        QCOMPARE(result.exitCode, 1);
        // The message repeats the device as it was given and adds the reason.
        QCOMPARE(QString::fromLocal8Bit(result.err), QString("quorvel-cli: cannot link COM3 to %1: %2\n").arg(device, reason));
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(LinkTarget(folder.filePath("COM3")), QString("/dev/ttyS0"));
        // Hidden and system entries are listed too, among them dangling links, so a temporary name
        // left by a half-done replacement would be seen.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList({"COM3", "data.txt"}));
    }

    void linkMakesAndReplaces_data()
    {
        // What stands at COM4 beforehand: nothing, a link to another device, or an ordinary file.
        QTest::addColumn<QString>("before");   // none, link, file
        QTest::addColumn<bool>("folderMissing");
        QTest::addColumn<bool>("relative");
        QTest::newRow("new entry") << "none" << false << false;
        QTest::newRow("folder made") << "none" << true << false;
        QTest::newRow("link replaced") << "link" << false << false;
        QTest::newRow("file replaced") << "file" << false << false;
        QTest::newRow("relative device name") << "none" << false << true;
    }
    void linkMakesAndReplaces()
    {
        QFETCH(QString, before);
        QFETCH(bool, folderMissing);
        QFETCH(bool, relative);
        QTemporaryDir base;
        // Two levels are missing in that case, config and veldox, so making only the last one
        // would not be enough.
        const QString folder = folderMissing ? base.filePath("config/veldox") : base.path();
        const QString entry = folder + "/COM4";
        if (before == "link")
            QVERIFY(QFile::link("/dev/ttyS0", entry));
        if (before == "file") {
            QFile file(entry);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TestPty pty;
        QVERIFY(pty.IsValid());
        // Prepared by hand because the relative row needs a working directory of its own.
        QProcess cli;
        QString given = pty.SlavePath();
        if (relative) {
            cli.setWorkingDirectory("/dev/pts");
            // For /dev/pts/7 the program is given just "7", which means the terminal only when
            // seen from /dev/pts.
            given = QFileInfo(given).fileName();
        }
        PrepareCli(cli, {"link", "COM4", given}, folder);
        cli.start();
        QVERIFY(cli.waitForFinished(kEventWaitMs));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.readAllStandardError(), QByteArray());
        // The link has to hold the absolute path. A stored "7" would be read relative to the port
        // folder and lead to a file there.
        QCOMPARE(LinkTarget(entry), pty.SlavePath());
        QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardOutput()),
                 QString("COM4: %1 -> %2: ok\n").arg(entry, pty.SlavePath()));
        // Nothing else is left in the folder (no temporary name).
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList({"COM4"}));
    }

    // A kernel name is linked by its stable name, where one leads to the same device.
    void stableName()
    {
        // Two terminals, one with a stable name and one without, so that both answers of the
        // function are seen.
        TestPty pty, other;
        QVERIFY(pty.IsValid() && other.IsValid());
        QTemporaryDir byId;
        const QString stable = byId.filePath("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        QVERIFY(QFile::link(pty.SlavePath(), stable));
        // A name that leads to another device; taking the first entry of the folder without
        // comparing would be caught by it.
        QVERIFY(QFile::link("/dev/null", byId.filePath("usb-Other-if00")));
        // The folder of stable names is passed in, so the test does not depend on what is plugged
        // into the machine. A device without such a name, or one that does not exist, gives an
        // empty string.
        QCOMPARE(cli::StableName(pty.SlavePath(), byId.path()), stable);
        QCOMPARE(cli::StableName(other.SlavePath(), byId.path()), QString());
        QCOMPARE(cli::StableName("/nonexistent-quorvel/ttyUSB0", byId.path()), QString());
    }

    void unlinkRemoves_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("link") << "link" << 0 << "";
        QTest::newRow("dangling link") << "dangling" << 0 << "";
        // Having nothing to remove is said on standard error but is no failure, unlike the folder
        // in the next row.
        QTest::newRow("no entry") << "none" << 0 << "quorvel-cli: COM5 has no entry in FOLDER; nothing removed\n";
        // A folder in the place of an entry is refused with 1 and not removed.
        QTest::newRow("a folder") << "folder" << 1 << "quorvel-cli: cannot unlink FOLDER/COM5: it is a folder, not a port entry\n";
    }
    void unlinkRemoves()
    {
        QFETCH(QString, before);
        QFETCH(int, status);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString entry = folder.filePath("COM5");
        if (before == "link")
            QVERIFY(QFile::link("/dev/ttyS0", entry));
        else if (before == "dangling")
            QVERIFY(QFile::link("/nonexistent-quorvel/x", entry));
        else if (before == "folder")
            QVERIFY(QDir().mkdir(entry));
        // A neighbour that must survive, whatever happens to COM5.
        QVERIFY(QFile::link("/dev/ttyS0", folder.filePath("COM6")));
        const CliResult result = RunCli({"unlink", "COM5"}, folder.path());
        QCOMPARE(result.exitCode, status);
        QCOMPARE(QString::fromLocal8Bit(result.err), QString(error).replace("FOLDER", folder.path()));
        if (status == 0) {
            // Both questions are needed: exists() follows a link and says no for a dangling one,
            // while the first looks at the link itself.
            QVERIFY(!QFileInfo(entry).isSymbolicLink() && !QFileInfo::exists(entry));
            // With its entry gone the port falls back to the system's own device, whose number is
            // one lower: COM5 is /dev/ttyS4. What state that device is in depends on the machine
            // and is left open.
            QVERIFY(result.out.startsWith("COM5: system port /dev/ttyS4: "));
        }
        // The other entries stay.
        QCOMPARE(LinkTarget(folder.filePath("COM6")), QString("/dev/ttyS0"));
    }
};

// The tests run without a display, on a QCoreApplication that also drives the processes they
// start.
QTEST_GUILESS_MAIN(TestCliPorts)
#include "test_cli_ports.moc"
