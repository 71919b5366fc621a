// Which devices are terminals that are not serial ports: decided by device numbers,
// so links to them and copies of their device nodes are caught as well; and what
// every other kind of file a port entry may lead to is taken for, without opening it.
#include "ports/devicecheck.h"

#include "support/otheruser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The device a table row names: where the row names a kind rather than a device, one
// made in folder ("pts": a pseudo-terminal slave, its master held while this lives;
// "file": a regular file; "fifo": a FIFO); any other name is a device's path as it
// is. path() is empty when the device could not be made.
class RowDevice
{
public:
    RowDevice(const QString &name, const QDir &folder)
    {
        if (name == "pts") {
            m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
                m_path = QString::fromLocal8Bit(::ptsname(m_master));
        } else if (name == "file") {
            QFile file(folder.filePath("plain"));
            if (file.open(QIODevice::WriteOnly))
                m_path = file.fileName();
        } else if (name == "fifo") {
            const QString path = folder.filePath("fifo");
            if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
                m_path = path;
        } else {
            m_path = name;
        }
    }
    ~RowDevice()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    RowDevice(const RowDevice &) = delete;
    RowDevice &operator=(const RowDevice &) = delete;

    const QString &path() const { return m_path; }
    // A device the row names that this machine does not have (the rows' own missing
    // devices, under /nonexistent, excepted).
    bool absent() const { return !m_path.startsWith("/nonexistent") && !QFileInfo::exists(m_path); }

private:
    int m_master = -1;
    QString m_path;
};

} // namespace

class TestPortsDeviceCheck : public QObject
{
    Q_OBJECT

private slots:
    void terminalsThatAreNotPorts_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("how");  // direct, link, chain, node (a copy made with mknod)
        QTest::addColumn<bool>("refused");
        for (const char *how : {"direct", "link", "chain"}) {
            for (const char *device : {"/dev/tty", "/dev/console", "/dev/ptmx", "/dev/tty0", "/dev/tty1",
                                       "/dev/tty63"})
                QTest::addRow("%s %s", how, device) << device << how << true;
            for (const char *device : {"/dev/ttyS0", "/dev/null", "/dev/zero"})
                QTest::addRow("%s %s", how, device) << device << how << false;
            QTest::addRow("%s pseudo-terminal slave", how) << "pts" << how << false;
            QTest::addRow("%s regular file", how) << "file" << how << false;
        }
        QTest::newRow("missing device") << "/nonexistent-veldox/tty" << "direct" << false;
        QTest::newRow("dangling link") << "/nonexistent-veldox/tty" << "link" << false;
        QTest::newRow("folder") << "/dev" << "direct" << false;
        QTest::newRow("copy of /dev/tty by number") << "/dev/tty" << "node" << true;
        QTest::newRow("copy of /dev/tty5 by number") << "/dev/tty5" << "node" << true;
        QTest::newRow("copy of /dev/ttyS0 by number") << "/dev/ttyS0" << "node" << false;
    }

    void terminalsThatAreNotPorts()
    {
        QFETCH(QString, device);
        QFETCH(QString, how);
        QFETCH(bool, refused);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDir dir(folder.path());

        const RowDevice made(device, dir);
        QVERIFY2(!made.path().isEmpty(), qPrintable("cannot make the " + device));
        if (made.absent())
            QSKIP(qPrintable(device + " does not exist here"));
        device = made.path();

        QString path = device;
        if (how == "link") {
            path = dir.filePath("COM1");
            QVERIFY(QFile::link(device, path));
        } else if (how == "chain") {
            QVERIFY(QFile::link(device, dir.filePath("middle")));
            path = dir.filePath("COM1");
            QVERIFY(QFile::link(dir.filePath("middle"), path));
        } else if (how == "node") {
            struct stat info {};
            QVERIFY(::stat(QFile::encodeName(device).constData(), &info) == 0);
            if (!NeedsRoot().isEmpty())
                QSKIP(qPrintable("making a device node " + NeedsRoot()));
            path = dir.filePath("renamed");
            QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, info.st_rdev), 0);
        }
        QCOMPARE(quorvel::ports::IsNonPortTerminal(path), refused);
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        using Verdict = quorvel::ports::DeviceCheck::Verdict;
        for (const char *device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/kmsg", "/dev/full"})
            QTest::newRow(device) << device << int(Verdict::NotASerialPort) << "no terminal device" << "not a serial port";
        QTest::newRow("/dev/console") << "/dev/console" << int(Verdict::NotASerialPort) << "the system console"
                                      << "not a serial port";
        QTest::newRow("/dev/ptmx") << "/dev/ptmx" << int(Verdict::NotASerialPort) << "the pseudo-terminal multiplexer"
                                   << "not a serial port";
        QTest::newRow("pseudo-terminal slave") << "pts" << int(Verdict::MayBePort) << "" << "";
        QTest::newRow("serial port") << "/dev/ttyS0" << int(Verdict::MayBePort) << "" << "";
        QTest::newRow("regular file") << "file" << int(Verdict::NotADevice) << "a regular file" << "not a serial device";
        QTest::newRow("FIFO") << "fifo" << int(Verdict::NotADevice) << "a FIFO" << "not a serial device";
        QTest::newRow("folder") << "/dev" << int(Verdict::Folder) << "a folder" << QString::fromLocal8Bit(std::strerror(EISDIR));
        QTest::newRow("missing") << "/nonexistent-veldox/ttyUSB0" << int(Verdict::Missing) << ""
                                 << QString::fromLocal8Bit(std::strerror(ENOENT));
    }

    void kinds()
    {
        QFETCH(QString, device);
        QFETCH(int, verdict);
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const RowDevice made(device, QDir(folder.path()));
        QVERIFY2(!made.path().isEmpty(), qPrintable("cannot make the " + device));
        if (made.absent())
            QSKIP(qPrintable(device + " does not exist here"));
        device = made.path();
        // Through a link, as a port entry leads to it.
        const QString entry = folder.filePath("COM1");
        QVERIFY(QFile::link(device, entry));
        const quorvel::ports::DeviceCheck check = quorvel::ports::CheckDevice(entry);
        QCOMPARE(int(check.verdict), verdict);
        QCOMPARE(check.kind, kind);
        QCOMPARE(quorvel::ports::DeviceRefusal(check), refusal);
        if (verdict == int(quorvel::ports::DeviceCheck::Verdict::Missing))
            QCOMPARE(check.error, ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestPortsDeviceCheck)
#include "test_ports_devicecheck.moc"
