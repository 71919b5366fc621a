// Where the port folder is, and how a port number is mapped to a device through it.
#include "veldox/portfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// In the order of m_saved, which initTestCase() fills and cleanup() reads by index.
const char *const kVariables[] = {"VELDOX_PORTS", "XDG_CONFIG_HOME", "HOME"};

// Sets a variable, or removes it for a null value.
void SetVariable(const char *name, const QByteArray &value)
{
    // Null and empty differ here: QByteArray() removes the variable, QByteArray("") sets it to
    // nothing. The rows for empty variables depend on it.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

bool MakeLink(const QString &target, const QString &link)
{
    return QFile::link(target, link);
}

bool MakeFile(const QString &path)
{
    // Opening for writing creates the file; it stays empty.
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// Drives the port folder functions through the environment: each test sets the variables it needs,
// calls the library and compares paths. The variables belong to the whole process, so cleanup()
// puts them back after every test function and data row.
class TestVeldoxPortFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An unset variable is saved as null, so that cleanup() removes it again instead of
        // setting it empty.
        for (const char *name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }

    void cleanup()
    {
        for (int i = 0; i < m_saved.size(); ++i)
            SetVariable(kVariables[i], m_saved[i]);
    }

    void folderFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("ports");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected");
        // A null array, which makes SetVariable() remove the variable.
        const QByteArray unset;
        QTest::newRow("VELDOX_PORTS wins") << QByteArray("/p/ports") << QByteArray("/p/config") << QByteArray("/p/home")
                                           << "/p/ports";
        // Cleaning drops the ".", cancels "x" against ".." and removes the trailing slashes.
        QTest::newRow("VELDOX_PORTS cleaned") << QByteArray("/p/ports/./x/..//") << unset << QByteArray("/p/home")
                                              << "/p/ports";
        QTest::newRow("empty VELDOX_PORTS ignored") << QByteArray("") << QByteArray("/p/config") << QByteArray("/p/home")
                                                    << "/p/config/veldox";
        QTest::newRow("XDG_CONFIG_HOME next") << unset << QByteArray("/p/config") << QByteArray("/p/home")
                                              << "/p/config/veldox";
        // A relative value is passed over as if it were unset, so the folder comes from HOME.
        QTest::newRow("relative XDG_CONFIG_HOME ignored") << unset << QByteArray("config") << QByteArray("/p/home")
                                                          << "/p/home/.config/veldox";
        QTest::newRow("empty XDG_CONFIG_HOME ignored") << unset << QByteArray("") << QByteArray("/p/home")
                                                       << "/p/home/.config/veldox";
        QTest::newRow("HOME last") << unset << unset << QByteArray("/p/home") << "/p/home/.config/veldox";
    }

    void folderFromEnvironment()
    {
        QFETCH(QByteArray, ports);
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        SetVariable("VELDOX_PORTS", ports);
        SetVariable("XDG_CONFIG_HOME", config);
        SetVariable("HOME", home);
        QCOMPARE(veldox::PortFolder(), expected);
        // The entry for port 7 is the folder plus COM7, whichever variable gave the folder.
        QCOMPARE(veldox::PortEntryPath(7), expected + "/COM7");
    }

    // The environment is read at each call, not once.
    void folderFollowsEnvironmentChanges()
    {
        // Two folders in one run: a value kept from the first call would fail the second
        // comparison.
        qputenv("VELDOX_PORTS", "/first");
        QCOMPARE(veldox::PortFolder(), QStringLiteral("/first"));
        qputenv("VELDOX_PORTS", "/second");
        QCOMPARE(veldox::PortFolder(), QStringLiteral("/second"));
    }

    void platformNameWithoutEntry_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        // Ports count from 1 and ttyS devices from 0, so port n is ttyS(n-1), as with 255 and
        // ttyS254.
        QTest::newRow("COM1") << 1 << "/dev/ttyS0";
        QTest::newRow("COM2") << 2 << "/dev/ttyS1";
        QTest::newRow("COM255") << 255 << "/dev/ttyS254";
    }

    void platformNameWithoutEntry()
    {
        QFETCH(int, port);
        QFETCH(QString, expected);
        // A fresh folder has no COMn, so the lookup falls back to the platform name.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
        QCOMPARE(veldox::PlatformDeviceName(port), expected);
        const veldox::DeviceLocation location = veldox::ResolveDevice(port);
        QVERIFY(location.entry.isEmpty());
        // The platform device may itself be a link on some systems; then its target is opened.
        const QString canonical = QFileInfo(expected).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist; a machine without this port
        // then expects the plain name.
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
        // The target does not exist, yet its name is expected back, not an empty path.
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
        // Stands in for a device; an ordinary file is enough, since the test compares paths only.
        QVERIFY(MakeFile(dir.filePath("dev/tty0")));
        const QString entry = dir.filePath("COM3");

        if (layout == "link") {
            QVERIFY(MakeLink(dir.filePath("dev/tty0"), entry));
        } else if (layout == "relative") {
            // The link holds the text dev/tty0, which counts from the folder of the link, not from
            // the working directory.
            QVERIFY(::symlink("dev/tty0", QFile::encodeName(entry).constData()) == 0);
        } else if (layout == "chain") {
            QVERIFY(MakeLink(dir.filePath("dev/tty0"), dir.filePath("middle")));
            QVERIFY(MakeLink(dir.filePath("middle"), entry));
        } else if (layout == "dangling") {
            QVERIFY(MakeLink("/nonexistent-veldox-device/ttyX", entry));
        } else if (layout == "file") {
            QVERIFY(MakeFile(entry));
        } else if (layout == "directory") {
            QVERIFY(dir.mkpath("COM3"));
        }

        const veldox::DeviceLocation location = veldox::ResolveDevice(3);
        // The entry is the path in the port folder itself, even when it is a link; only the device
        // is followed to the end.
        QCOMPARE(location.entry, entry);
        // The relative expectations are made canonical because the temporary folder's own path may
        // pass through a link.
        const QString expected = QDir::isAbsolutePath(expectedDevice)
                                     ? expectedDevice
                                     : QFileInfo(dir.filePath(expectedDevice)).canonicalFilePath();
        QCOMPARE(location.device, expected);

        // Another port of the same folder is unaffected by the entry.
        const veldox::DeviceLocation other = veldox::ResolveDevice(4);
        QVERIFY(other.entry.isEmpty());
    }

private:
    QList<QByteArray> m_saved;
};

// No test needs a window, so no GUI application is created.
QTEST_GUILESS_MAIN(TestVeldoxPortFolder)
#include "test_veldox_portfolder.moc"
