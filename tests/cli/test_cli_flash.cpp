// quorvel-cli flash against the simulated board (which answers no bootloader): the
// images it refuses from what they are, before the port is touched at all (one that
// reaches into the bootloader's section or past the flash, a file too large to be an
// image or one that cannot be read), and an avrdude that crashes, said as a crash.
#include "intelhex/intelhex.h"
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/lockplant.h"
#include "support/otheruser.h"
#include "support/testpty.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Intel HEX text of count bytes from address on.
QByteArray Image(std::uint64_t address, std::size_t count)
{
    quorvel::intelhex::HexImage image;
    image.runs[address] = std::vector<std::uint8_t>(count, 0x55);
    const auto text = quorvel::intelhex::FormatIntelHex(image);
    return text ? QByteArray::fromStdString(*text) : QByteArray();
}

} // namespace

class TestCliFlash : public QObject
{
    Q_OBJECT

private slots:
    void refusedBeforeThePort_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");  // the whole of what it says; IMAGE is filled in
        const QString intoBootloader = "quorvel-cli: IMAGE reaches into the board's bootloader: it writes address %1, "
                                       "and the bootloader of an Uno-type board may take the last 2 KB of its flash, "
                                       "from 0x7800 on; written over, the board could take no image again. The "
                                       "firmware must end below 0x7800";
        // The tests' optiboot sits at 0x7C00, 1 KB: 16 bytes there would overwrite it.
        QTest::newRow("16 bytes in optiboot's section") << "boot16" << intoBootloader.arg("0x7c00");
        QTest::newRow("a full-size image below 512 bytes") << "full" << intoBootloader.arg("0x7800");
        // An extended address and a 16-bit offset that end past 4 GiB: not wrapped
        // round to a small address that would seem to fit.
        QTest::newRow("an address past 4 GiB") << "wrap"
                                               << "quorvel-cli: IMAGE does not fit an ATmega328P: it reaches address "
                                                  "0x10000000f, past the end of its 32 KB of flash (0x8000)";
        // Refused from its size, not read: 1 GB or 3 GB of it would take seconds and
        // gigabytes, or end the program.
        const QString tooLarge = "quorvel-cli: IMAGE is too large to be a firmware image (%1 bytes): all of an "
                                 "ATmega328P's 32 KB of flash takes under 100 KB of Intel HEX";
        QTest::newRow("a 1 GB sparse file") << "sparse 1000000000" << tooLarge.arg(1000000000);
        QTest::newRow("a 3 GB sparse file") << "sparse 3000000000" << tooLarge.arg(3000000000LL);
        QTest::newRow("a folder") << "folder" << "quorvel-cli: cannot read the firmware image IMAGE: it is a folder, not a file";
        QTest::newRow("a FIFO") << "fifo" << "quorvel-cli: cannot read the firmware image IMAGE: it is a FIFO, not a file";
        QTest::newRow("unreadable, nobody")
            << "unreadable" << "quorvel-cli: cannot read the firmware image IMAGE: Permission denied";
        QTest::newRow("missing") << "missing" << "quorvel-cli: cannot read the firmware image IMAGE: No such file or directory";
    }
    void refusedBeforeThePort()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Open to nobody too.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
        QStringList prefix;
        if (setup == "unreadable") {
            QString why;
            prefix = AsNobody(why);
            if (prefix.isEmpty())
                QSKIP(qPrintable("cannot test as an unprivileged user: " + why));
        }
        BoardProcess board(folder.path());
        QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
        QString image = folder.filePath("image.hex");
        QFile file(image);
        if (setup == "boot16" || setup == "full" || setup == "wrap" || setup == "unreadable"
            || setup.startsWith("sparse")) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (setup == "boot16")
                file.write(Image(0x7C00, 16));
            else if (setup == "full")
                file.write(Image(0, 0x8000 - 512));
            else if (setup == "wrap")
                file.write(":02000004FFFFFC\n:20FFF000" + QByteArray(64, '0') + "F1\n:00000001FF\n");
            else if (setup == "unreadable")
                file.write(Image(0, 16));
            else
                QVERIFY(file.resize(setup.section(' ', 1).toLongLong()));
            file.close();
            if (setup == "unreadable")
                QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        } else if (setup == "folder") {
            image = folder.filePath("sub");
            QVERIFY(QDir().mkdir(image));
        } else if (setup == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(image).constData(), 0644), 0);
        }
        OpenWatch watch({board.Device()});
        QCOMPARE(watch.Watched(), QStringList{board.Device()});
        const CliResult result = RunCli({"flash", "--port", "COM2", image}, folder.path(), prefix);
        QVERIFY2(result.finished, "flash ended by itself");
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(result.err), message.replace("IMAGE", image) + '\n');
        QCOMPARE(result.out, QByteArray());
        // The port was never touched: not opened, no lock of the run's left. (Asked by
        // the run's process, as the terminal's number may be another row's a moment ago.)
        QCOMPARE(watch.Opened(), QStringList());
        QCOMPARE(LocksOf(result.pid), QStringList());
    }

    // An avrdude that ends on a signal is said to have crashed, with what it said last.
    void crashedAvrdudeIsSaid()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        BoardProcess board(folder.path());
        QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
        const QString bin = folder.filePath("bin");
        QVERIFY(QDir().mkdir(bin));
        QFile fake(bin + "/avrdude");
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\necho 'avrdude: reading input file -'\nkill -SEGV $$\n");
        fake.close();
        QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile image(folder.filePath("image.hex"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(Image(0, 16));
        image.close();
        const CliResult result = RunCli({"flash", "--port", "COM2", image.fileName()}, folder.path(),
                                        {"env", "PATH=" + bin + ":" + qEnvironmentVariable("PATH")});
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        const QString said = QString::fromLocal8Bit(result.err);
        QVERIFY2(said.contains(QStringLiteral("quorvel-cli: avrdude crashed (signal %1, %2) while writing to COM2 (%3): "
                                              "the board's flash may hold part of the image; flash it again before "
                                              "using it. Its last words:\n  avrdude: reading input file -\n")
                                   .arg(SIGSEGV)
                                   .arg(QString::fromLocal8Bit(::strsignal(SIGSEGV)), board.Device())),
                 qPrintable(said));
        // The port was let go.
        QCOMPARE(LocksOf(result.pid), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCliFlash)
#include "test_cli_flash.moc"
