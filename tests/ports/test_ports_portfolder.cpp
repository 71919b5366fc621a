// Where the port folder is, and how a port number is mapped to a device through it.
#include "ports/portfolder.h"

#include "support/otheruser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// Order matters: m_saved holds the saved values at the same indexes, so a variable added here is
// saved and restored without further changes.
const char *const kVariables[] = {"VELDOX_PORTS", "XDG_CONFIG_HOME", "HOME"};

// Sets a variable, or removes it for a null value.
void SetVariable(const char *name, const QByteArray &value)
{
    // Null and empty differ on purpose. QByteArray() removes the variable, while QByteArray("")
    // leaves it set to an empty string, and the rows below test both cases.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// The target comes first and the link second, as in QFile::link. The target need not exist, which
// the dangling rows rely on.
bool MakeLink(const QString &target, const QString &link)
{
    return QFile::link(target, link);
}

bool MakeFile(const QString &path)
{
    // Opening for writing is enough to create an empty file, and the destructor closes it on
    // return.
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Expected messages are built from the errno value and not written out, because the system's
// wording can differ between platforms and locales.
QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The home folder the password database gives this user.
QByteArray PasswordHome()
{
    // getpwuid returns storage that a later call may overwrite, and null when the user has no
    // entry, so the folder is copied at once and a missing one becomes a null array.
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QByteArray(entry->pw_dir) : QByteArray();
}

} // namespace

// Tests PortFolder, PortEntryPath, PlatformDeviceName, ResolveDevice and CheckPortFolder through
// the process environment. A test sets the variables it needs, builds a layout in a temporary
// folder where it needs one, and compares the results. The environment is shared by the whole
// process, so initTestCase saves it once and cleanup puts it back after each row; without that,
// one row's folder would leak into the next.
class TestPortsPortFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An unset variable is stored as a null array, which SetVariable later turns back into a
        // removal. Checking with qEnvironmentVariableIsSet keeps it apart from a variable set to
        // nothing.
        for (const char *name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }

    // Qt Test calls this after each data row, also when the row failed, so a test may return early
    // without restoring anything itself.
    void cleanup()
    {
        for (int i = 0; i < m_saved.size(); ++i)
            SetVariable(kVariables[i], m_saved[i]);
    }

    // The rows are listed in order of precedence: VELDOX_PORTS, then XDG_CONFIG_HOME, then HOME,
    // then the password database. The /p paths are only text; no row creates them, so the result
    // must not depend on the folder existing.
    void folderFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("ports");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected");
        // A null array, which SetVariable takes as a request to remove the variable.
        const QByteArray unset;
        QTest::newRow("VELDOX_PORTS wins") << QByteArray("/p/ports") << QByteArray("/p/config") << QByteArray("/p/home")
                                           << "/p/ports";
        // The path is normalised as text: "." is dropped, "x/.." cancels out and the trailing
        // slashes go, which leaves /p/ports.
        QTest::newRow("VELDOX_PORTS cleaned") << QByteArray("/p/ports/./x/..//") << unset << QByteArray("/p/home")
                                              << "/p/ports";
        // An empty value counts as unset, so the search moves on to XDG_CONFIG_HOME. VELDOX_PORTS
        // names the folder itself, while the defaults get /veldox appended.
        QTest::newRow("empty VELDOX_PORTS ignored") << QByteArray("") << QByteArray("/p/config") << QByteArray("/p/home")
                                                    << "/p/config/veldox";
        QTest::newRow("XDG_CONFIG_HOME next") << unset << QByteArray("/p/config") << QByteArray("/p/home")
                                              << "/p/config/veldox";
        // A relative value is skipped and not resolved against the working directory, so HOME
        // decides.
        QTest::newRow("relative XDG_CONFIG_HOME ignored") << unset << QByteArray("config") << QByteArray("/p/home")
                                                          << "/p/home/.config/veldox";
        QTest::newRow("empty XDG_CONFIG_HOME ignored") << unset << QByteArray("") << QByteArray("/p/home")
                                                       << "/p/home/.config/veldox";
        QTest::newRow("HOME last") << unset << unset << QByteArray("/p/home") << "/p/home/.config/veldox";
        // Qt alone would give "/" here, and so /.config/veldox.
        const QString fromDatabase = QString::fromLocal8Bit(PasswordHome()) + "/.config/veldox";
        // With no variable to go by, the home folder comes from the user's password entry. The
        // next row expects the same for an empty HOME.
        QTest::newRow("HOME unset: password database") << unset << unset << unset << fromDatabase;
        QTest::newRow("HOME empty: password database") << unset << unset << QByteArray("") << fromDatabase;
        // An absolute XDG_CONFIG_HOME is sufficient by itself; a missing HOME must not get in its
        // way.
        QTest::newRow("XDG_CONFIG_HOME without HOME") << unset << QByteArray("/p/config") << unset
                                                      << "/p/config/veldox";
    }

    void folderFromEnvironment()
    {
        QFETCH(QByteArray, ports);
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        // All three variables are set or removed for each row, so nothing from the environment the
        // test was started in can affect the result.
        SetVariable("VELDOX_PORTS", ports);
        SetVariable("XDG_CONFIG_HOME", config);
        SetVariable("HOME", home);
        QCOMPARE(quorvel::ports::PortFolder(), expected);
        // The entry name is COM and the plain number, directly inside the folder: port 7 under
        // /p/ports gives /p/ports/COM7.
        QCOMPARE(quorvel::ports::PortEntryPath(7), expected + "/COM7");
    }

    // The environment is read at each call, not once.
    void folderFollowsEnvironmentChanges()
    {
        qputenv("VELDOX_PORTS", "/first");
        QCOMPARE(quorvel::ports::PortFolder(), QStringLiteral("/first"));
        qputenv("VELDOX_PORTS", "/second");
        QCOMPARE(quorvel::ports::PortFolder(), QStringLiteral("/second"));
    }

    // COM numbers start at 1 and ttyS numbers at 0, so port n maps to /dev/ttyS(n-1): 1 gives
    // ttyS0 and 255 gives ttyS254.
    void platformNameWithoutEntry_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("COM1") << 1 << "/dev/ttyS0";
        QTest::newRow("COM2") << 2 << "/dev/ttyS1";
        QTest::newRow("COM255") << 255 << "/dev/ttyS254";
    }

    void platformNameWithoutEntry()
    {
        QFETCH(int, port);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The folder is valid but empty, so there is no COM entry and the platform's own name has
        // to be used.
        qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
        QCOMPARE(quorvel::ports::PlatformDeviceName(port), expected);
        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(port);
        // An empty entry is how ResolveDevice tells that the device did not come from the folder.
        QVERIFY(location.entry.isEmpty());
        // The platform device may itself be a link on some systems; then its target is opened.
        const QString canonical = QFileInfo(expected).canonicalFilePath();
        // canonicalFilePath returns an empty string for a path that does not exist, so on a
        // machine without this port the plain name is expected.
        QCOMPARE(location.device, canonical.isEmpty() ? expected : canonical);
    }

    // How a folder entry leads to the device to open: links are followed to the end,
    // a dangling link names its target, and any other entry is taken as it is.
    void entryResolution_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expectedDevice");  // relative to the folder unless absolute
        QTest::newRow("link to device") << "link" << "dev/tty0";
        QTest::newRow("relative link") << "relative" << "dev/tty0";
        QTest::newRow("chain of links") << "chain" << "dev/tty0";
        // This target is absolute because it lies outside the temporary folder, and
        // entryResolution then compares it as written.
        QTest::newRow("dangling link") << "dangling" << "/nonexistent-veldox-device/ttyX";
        QTest::newRow("regular file") << "file" << "COM3";
        QTest::newRow("directory") << "directory" << "COM3";
    }

    void entryResolution()
    {
        QFETCH(QString, layout);
        QFETCH(QString, expectedDevice);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDir dir(folder.path());
        qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
        QVERIFY(dir.mkpath("dev"));
        // A regular file takes the place of a device; the test resolves paths and opens no port.
        // It is created for all layouts, including those that do not point to it.
        QVERIFY(MakeFile(dir.filePath("dev/tty0")));
        const QString entry = dir.filePath("COM3");

        if (layout == "link") {
            QVERIFY(MakeLink(dir.filePath("dev/tty0"), entry));
        } else if (layout == "relative") {
            // symlink stores the text "dev/tty0" unchanged. The system reads it relative to the
            // folder holding the link, so a resolver that used the working directory would miss
            // the file.
            QVERIFY(::symlink("dev/tty0", QFile::encodeName(entry).constData()) == 0);
        } else if (layout == "chain") {
            // Two steps, COM3 to middle to dev/tty0: following only one link would give middle.
            QVERIFY(MakeLink(dir.filePath("dev/tty0"), dir.filePath("middle")));
            QVERIFY(MakeLink(dir.filePath("middle"), entry));
        } else if (layout == "dangling") {
            QVERIFY(MakeLink("/nonexistent-veldox-device/ttyX", entry));
        } else if (layout == "file") {
            QVERIFY(MakeFile(entry));
        } else if (layout == "directory") {
            QVERIFY(dir.mkpath("COM3"));
        }

        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(3);
        // The entry is the path inside the folder, not what it links to; the device field carries
        // the target.
        QCOMPARE(location.entry, entry);
        // The expected path is made canonical because the temporary folder may itself be reached
        // through a link. The dangling target cannot be, since canonicalFilePath would return an
        // empty string for it.
        const QString expected = QDir::isAbsolutePath(expectedDevice)
                                     ? expectedDevice
                                     : QFileInfo(dir.filePath(expectedDevice)).canonicalFilePath();
        QCOMPARE(location.device, expected);

        // Another port of the same folder is unaffected by the entry.
        const quorvel::ports::DeviceLocation other = quorvel::ports::ResolveDevice(4);
        QVERIFY(other.entry.isEmpty());
    }

    // Which folders are a problem, and why. A folder named by VELDOX_PORTS has to be a
    // folder that can be searched; a default folder may also be missing. With a
    // problem no device is resolved at all, not even the system's own port.
    void folderProblem_data()
    {
        QTest::addColumn<QString>("source");  // named: VELDOX_PORTS; xdg, home: the defaults
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason");  // empty: the folder is fine
        const QString fine;
        QTest::newRow("named folder") << "named" << "folder" << fine;
        QTest::newRow("named link to folder") << "named" << "linkfolder" << fine;
        QTest::newRow("named missing") << "named" << "missing" << SystemReason(ENOENT);
        QTest::newRow("named regular file") << "named" << "file" << SystemReason(ENOTDIR);
        QTest::newRow("named /etc/passwd") << "named" << "passwd" << SystemReason(ENOTDIR);
        // The same layout is fine for a default folder, as the XDG row below shows: a path that
        // runs through a regular file cannot exist, which for a default counts as missing.
        QTest::newRow("named below a file") << "named" << "belowfile" << SystemReason(ENOTDIR);
        QTest::newRow("named path of 10000 characters") << "named" << "toolong" << SystemReason(ENAMETOOLONG);
        QTest::newRow("named dangling link") << "named" << "dangling" << SystemReason(ENOENT);
        QTest::newRow("XDG folder") << "xdg" << "folder" << fine;
        QTest::newRow("XDG missing") << "xdg" << "missing" << fine;
        QTest::newRow("XDG below a file") << "xdg" << "belowfile" << fine;
        QTest::newRow("XDG regular file") << "xdg" << "file" << SystemReason(ENOTDIR);
        // Being a default excuses only a missing folder. A path that is too long is still
        // reported, as is a regular file in the folder's place.
        QTest::newRow("XDG path too long") << "xdg" << "toolong" << SystemReason(ENAMETOOLONG);
        QTest::newRow("home folder") << "home" << "folder" << fine;
        QTest::newRow("home missing") << "home" << "missing" << fine;
        QTest::newRow("home regular file") << "home" << "file" << SystemReason(ENOTDIR);
    }

    // Works in four steps: work out the folder and variable value, build the layout on disk, set
    // the environment, then compare CheckPortFolder with ResolveDevice. The two must report the
    // same problem text.
    void folderProblem()
    {
        QFETCH(QString, source);
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QDir dir(base.path());

        // The folder the chosen variable leads to, and the value to give it.
        QString folder;
        QString value;
        // Sets folder, the path PortFolder should return, and value, the text for the variable.
        // For a parent /t/config, "named" gives /t/config/ports for both, while "xdg" gives the
        // value /t/config and the folder /t/config/veldox. It may be called again to replace both.
        auto place = [&](const QString &parent) {
            if (source == "named") {
                folder = QDir::cleanPath(parent + "/ports");
                value = folder;
            } else if (source == "xdg") {
                QVERIFY(dir.mkpath("config") || layout == "belowfile" || layout == "toolong");
                value = parent;
                folder = QDir::cleanPath(parent + "/veldox");
            } else {
                value = parent;
                folder = QDir::cleanPath(parent + "/.config/veldox");
            }
        };
        const QString home = dir.filePath("home");
        place(source == "home" ? home : dir.filePath("config"));
        // Creates everything above the folder but not the folder itself. So "missing" lacks just
        // the last part, and the file and link layouts have a place to be created in.
        QVERIFY(dir.mkpath(QFileInfo(folder).path()));
        if (layout == "folder") {
            QVERIFY(dir.mkpath(folder));
        } else if (layout == "linkfolder") {
            QVERIFY(dir.mkpath("real"));
            QVERIFY(MakeLink(dir.filePath("real"), folder));
        } else if (layout == "file") {
            QVERIFY(MakeFile(folder));
        } else if (layout == "passwd") {
            // Both are set directly, because place would append a folder name and test a path
            // below /etc/passwd instead.
            folder = value = "/etc/passwd";
        } else if (layout == "belowfile") {
            QVERIFY(MakeFile(dir.filePath("plain")));
            // Moves the folder below the regular file just made, replacing the first choice of
            // parent.
            place(dir.filePath("plain"));
        } else if (layout == "toolong") {
            place(base.path() + "/" + QString(10000, QLatin1Char('x')));
        } else if (layout == "dangling") {
            // Nothing creates "gone", so the link exists but its target does not.
            QVERIFY(MakeLink(dir.filePath("gone"), folder));
        }

        // Both are removed first because either would take precedence over HOME, and VELDOX_PORTS
        // over XDG_CONFIG_HOME too.
        qunsetenv("VELDOX_PORTS");
        qunsetenv("XDG_CONFIG_HOME");
        if (source == "named") {
            qputenv("VELDOX_PORTS", value.toLocal8Bit());
            qputenv("HOME", home.toLocal8Bit());
        } else if (source == "xdg") {
            qputenv("XDG_CONFIG_HOME", value.toLocal8Bit());
            qputenv("HOME", home.toLocal8Bit());
        } else {
            qputenv("HOME", value.toLocal8Bit());
        }
        // Confirms that the environment leads to the prepared folder; otherwise the checks below
        // could pass or fail because of another one.
        QCOMPARE(quorvel::ports::PortFolder(), folder);

        const quorvel::Status usable = quorvel::ports::CheckPortFolder();
        const QString problem = QString::fromStdString(usable.Reason());
        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(2);
        QCOMPARE(location.problem, problem);
        QCOMPARE(usable.IsOk(), reason.isEmpty());
        if (reason.isEmpty()) {
            QCOMPARE(problem, QString());
            // No layout creates a COM2 entry, so with a usable folder this is the platform's
            // device name, which is never empty.
            QVERIFY(!location.device.isEmpty());
        } else {
            // The message names the folder as PortFolder returns it, then gives the system's
            // reason, as in "port folder /t/config/ports: " followed by the ENOENT text.
            QCOMPARE(problem, "port folder " + folder + ": " + reason);
            QVERIFY(location.device.isEmpty());
            QVERIFY(location.entry.isEmpty());
        }
    }

    // A folder the user may not search, named or default, is a problem; root may
    // search anything, so as root the check runs again as the unprivileged user
    // nobody.
    void unsearchableFolder_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("named") << "named";
        QTest::newRow("default") << "xdg";
    }

    void unsearchableFolder()
    {
        QFETCH(QString, source);
        // Root is not stopped by permission bits, so this process only starts the row again as
        // nobody and takes over its outcome. The return keeps root out of the checks below.
        if (NeedsRoot().isEmpty()) {
            const NobodyRowRun run = RunRowAsNobody();
            QVERIFY2(run.passed, run.output.constData());
            return;
        }
        QTemporaryDir base;
        QVERIFY(base.isValid());
        // The default folder has to be called veldox, since that is the name added to
        // XDG_CONFIG_HOME; a named folder can be called anything.
        const QString folder = base.filePath(source == "named" ? "ports" : "veldox");
        QVERIFY(QDir().mkpath(folder));
        // Read and write without execute: the folder can be listed, but looking up a name in it
        // fails with EACCES.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        qunsetenv("VELDOX_PORTS");
        if (source == "named")
            qputenv("VELDOX_PORTS", folder.toLocal8Bit());
        else
            qputenv("XDG_CONFIG_HOME", base.path().toLocal8Bit());
        const quorvel::Status usable = quorvel::ports::CheckPortFolder();
        const QString problem = QString::fromStdString(usable.Reason());
        const quorvel::ports::DeviceLocation location = quorvel::ports::ResolveDevice(1);
        // Permissions are restored before the first check, because a failing check returns at once
        // and the temporary folder still has to be removed. The results are therefore collected in
        // locals above.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner));
        QVERIFY(!usable);
        QCOMPARE(problem, "port folder " + folder + ": " + SystemReason(EACCES));
        QCOMPARE(location.problem, problem);
        QVERIFY(location.device.isEmpty());
    }

private:
    // Values of kVariables at the same indexes as found at the start; null means the variable was
    // not set.
    QList<QByteArray> m_saved;
};

// Provides main with a QCoreApplication, so no display is needed. The .moc include below it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPortsPortFolder)
#include "test_ports_portfolder.moc"
