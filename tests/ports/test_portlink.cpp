// The link in the port folder, as both boards, the tests' own terminal and
// quorvel-cli's link make it: a temporary link renamed over the entry, a folder
// made with its parents, and the link removed only while it is still the one made.
#include "ports/portlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

std::string Path(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Every name in the folder, hidden ones too: a temporary link left behind shows here.
QStringList Names(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What stands at path, in the form the tables plant it: "link:TARGET" (the link's own
// text), "file", "folder", or empty.
QString Kind(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        char target[4096];
        const ssize_t length = ::readlink(Path(path).c_str(), target, sizeof target);
        return length < 0 ? QString("link?") : "link:" + QString::fromLocal8Bit(target, length);
    }
    if (info.isDir())
        return "folder";
    return info.isFile() ? "file" : QString();
}

} // namespace

class TestPortLink : public QObject
{
    Q_OBJECT

private slots:
    // What is at the entry before: nothing, a link, a file, a dangling link.
    void replaces_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing") << "";
        QTest::newRow("a link") << "link";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a file") << "file";
    }
    void replaces()
    {
        QFETCH(QString, before);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString entry = folder.filePath("COM2");
        if (before == "link")
            QVERIFY(QFile::link("/dev/ttyS0", entry));
        else if (before == "dangling")
            QVERIFY(QFile::link("/nonexistent-quorvel/ttyUSB0", entry));
        else if (before == "file")
            QVERIFY(QFile(entry).open(QIODevice::WriteOnly));

        const quorvel::Status linked = quorvel::ports::ReplaceWithLink(Path(entry), "/dev/pts/77");
        QVERIFY2(linked, linked.Reason().c_str());
        QCOMPARE(QFileInfo(entry).symLinkTarget(), QString("/dev/pts/77"));
        QCOMPARE(Names(folder.path()), QStringList{"COM2"});
    }

    // The temporary name may be taken already (a link quorvel-cli left when it was
    // killed, or the user's own file): what stands there stays, another name is used.
    void replacesBesideATakenTemporaryName()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString entry = folder.filePath("COM2");
        const QString planted = folder.filePath(QString(".COM2.%1.tmp").arg(::getpid()));
        QVERIFY(QFile::link("/dev/ttyS0", entry));
        QFile file(planted);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine") == 4);
        file.close();

        const quorvel::Status linked = quorvel::ports::ReplaceWithLink(Path(entry), "/dev/pts/77");
        QVERIFY2(linked, linked.Reason().c_str());
        QCOMPARE(Kind(entry), QString("link:/dev/pts/77"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
        QCOMPARE(Names(folder.path()), (QStringList{QFileInfo(planted).fileName(), "COM2"}));
    }

    // A step that fails says which, with the system's reason, and leaves the
    // entry as it was and no temporary link behind.
    void failures_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("replacing");
        QTest::newRow("folder missing") << "missing" << int(ENOENT) << false;
        QTest::newRow("folder is a file") << "file" << int(ENOTDIR) << false;
        QTest::newRow("entry is a folder") << "entry folder" << int(EISDIR) << true;
    }
    void failures()
    {
        QFETCH(QString, layout);
        QFETCH(int, error);
        QFETCH(bool, replacing);
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QString entry;
        if (layout == "missing") {
            entry = top.filePath("ports/COM2");
        } else if (layout == "file") {
            QVERIFY(QFile(top.filePath("ports")).open(QIODevice::WriteOnly));
            entry = top.filePath("ports/COM2");
        } else {
            QVERIFY(QDir(top.path()).mkpath("ports/COM2"));
            entry = top.filePath("ports/COM2");
        }
        const QStringList before = Names(top.path()) + Names(top.filePath("ports"));

        quorvel::ports::LinkFailure failure;
        const quorvel::Status linked = quorvel::ports::ReplaceWithLink(Path(entry), "/dev/pts/77", &failure);
        QVERIFY(!linked);
        QCOMPARE(failure.error, error);
        QCOMPARE(failure.replacing, replacing);
        QVERIFY(QString::fromStdString(failure.temporary).startsWith(top.filePath("ports/.COM2.")));
        // The reason names the step that failed and the system's reason.
        const std::string step = replacing ? "rename to " + Path(entry) : "symlink " + failure.temporary;
        QCOMPARE(QString::fromStdString(linked.Reason()), QString::fromStdString(step + ": " + strerror(error)));
        QCOMPARE(Names(top.path()) + Names(top.filePath("ports")), before);
    }

    void makesFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("error"); // 0: made
        QTest::newRow("one") << "a" << 0;
        QTest::newRow("three deep") << "a/b/c" << 0;
        QTest::newRow("trailing slashes") << "a/b//" << 0;
        QTest::newRow("already there") << "." << 0;
        QTest::newRow("under a file") << "file/b" << int(ENOTDIR);
        QTest::newRow("deep under a file") << "file/b/c" << int(ENOTDIR);
    }
    void makesFolders()
    {
        QFETCH(QString, folder);
        QFETCH(int, error);
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QVERIFY(QFile(top.filePath("file")).open(QIODevice::WriteOnly));
        const QString path = top.path() + "/" + folder;
        const quorvel::Status made = quorvel::ports::MakeFolder(Path(path));
        QCOMPARE(made.IsOk(), error == 0);
        QCOMPARE(QString::fromStdString(made.Reason()), error == 0 ? QString() : QString::fromUtf8(strerror(error)));
        QCOMPARE(QFileInfo(path).isDir(), error == 0);
    }

    // The boards' link: made with its folder, and taken away only while it still
    // leads where it was made to lead (a newer one made by another program stays).
    void portLink()
    {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString folder = top.filePath("config/veldox");
        {
            quorvel::ports::PortLink link;
            const quorvel::Status created = link.Create(Path(folder), "COM3", "/dev/pts/5");
            QVERIFY2(created, created.Reason().c_str());
            QCOMPARE(QString::fromStdString(link.Path()), folder + "/COM3");
            QCOMPARE(QFileInfo(folder + "/COM3").symLinkTarget(), QString("/dev/pts/5"));
            link.Remove();
            QVERIFY(!QFileInfo(folder + "/COM3").isSymLink());
        }
        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(folder), "COM3", "/dev/pts/5");
        QVERIFY2(created, created.Reason().c_str());
        const quorvel::Status replaced = quorvel::ports::ReplaceWithLink(Path(folder + "/COM3"), "/dev/pts/6");
        QVERIFY2(replaced, replaced.Reason().c_str());
        link.Remove();
        QCOMPARE(QFileInfo(folder + "/COM3").symLinkTarget(), QString("/dev/pts/6"));
        QCOMPARE(Names(folder), QStringList{"COM3"});
    }

    // The user's "ln -sf" over a board's link just as the board ends: whichever comes
    // first, the user's link is there afterwards and leads where the user said.
    void removeRacingTheUsersLink()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::string entry = Path(folder.filePath("COM2"));
        const std::string made = Path(folder.filePath("made"));
        for (int round = 0; round < 10000; ++round) {
            quorvel::ports::PortLink link;
            const quorvel::Status created = link.Create(Path(folder.path()), "COM2", "/dev/pts/77");
            QVERIFY2(created, created.Reason().c_str());
            // ln -sf: a link made beside the entry, renamed over it.
            QVERIFY(::symlink("/dev/ttyUSB0", made.c_str()) == 0);
            std::atomic<bool> go{false};
            int renamed = -1;
            std::thread user([&] {
                while (!go.load())
                    ;
                renamed = ::rename(made.c_str(), entry.c_str());
            });
            go.store(true);
            link.Remove();
            user.join();
            QCOMPARE(renamed, 0);
            QVERIFY2(Kind(folder.filePath("COM2")) == "link:/dev/ttyUSB0", qPrintable(QString("round %1").arg(round)));
            QCOMPARE(Names(folder.path()), QStringList{"COM2"});
            QVERIFY(QFile::remove(folder.filePath("COM2")));
        }
    }

    // A board links only a name that is free: whatever the user put there stays as it
    // was, and the reason names it and the free ports, which a board's leftover link
    // (to a terminal that has gone) counts among; such a leftover is taken over.
    void boardLinkLeavesTakenEntries_data()
    {
        QTest::addColumn<QString>("before");  // at COM2: "link:TARGET", "file", "folder" or nothing
        QTest::addColumn<QString>("said");    // how the reason describes it; empty: linked
        const QString adapter = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("an unplugged adapter's link") << "link:" + adapter << "leads to " + adapter;
        QTest::newRow("a link to a device") << "link:/dev/null" << "leads to /dev/null";
        QTest::newRow("a network port") << "link:rfc2217://pi:2217" << "leads to rfc2217://pi:2217";
        QTest::newRow("a relative link") << "link:ttyUSB0" << "leads to ttyUSB0";
        QTest::newRow("a file") << "file" << "is a file";
        QTest::newRow("a folder") << "folder" << "is a folder";
        QTest::newRow("a line break in the link") << "link:/dev/tty\nUSB0" << "leads to /dev/tty\\x0aUSB0";
        QTest::newRow("a terminal's name, not gone") << "link:/dev/pts/ptmx" << "leads to /dev/pts/ptmx";
        QTest::newRow("a killed board's link") << "link:/dev/pts/999999" << "";
    }
    void boardLinkLeavesTakenEntries()
    {
        QFETCH(QString, before);
        QFETCH(QString, said);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString entry = folder.filePath("COM2");
        if (before.startsWith("link:"))
            QVERIFY(QFile::link(before.mid(5), entry));
        else if (before == "file")
            QVERIFY(QFile(entry).open(QIODevice::WriteOnly));
        else if (before == "folder")
            QVERIFY(QDir(folder.path()).mkdir("COM2"));
        // Beside it: COM4 the user's, COM5 a board's leftover, which is free.
        QVERIFY(QFile::link("/dev/ttyUSB1", folder.filePath("COM4")));
        QVERIFY(QFile::link("/dev/pts/999998", folder.filePath("COM5")));
        QCOMPARE(Kind(entry), before);

        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(folder.path()), "COM2", "/dev/pts/77");
        QCOMPARE(Names(folder.path()), (QStringList{"COM2", "COM4", "COM5"}));
        if (said.isEmpty()) {
            QVERIFY2(created, created.Reason().c_str());
            QCOMPARE(QFileInfo(entry).symLinkTarget(), QString("/dev/pts/77"));
            link.Remove();
            QVERIFY(!QFileInfo(entry).isSymLink() && !QFileInfo::exists(entry));
            return;
        }
        QVERIFY(!created);
        QCOMPARE(QString::fromStdString(created.Reason()),
                 "COM2 is taken: " + entry + " " + said
                     + ", and is left as it is; start the board with --port and a free port (COM1, COM3, COM5, "
                       "COM6), or remove the entry first if it is not wanted (quorvel-cli unlink COM2)");
        QVERIFY(link.Path().empty());
        QCOMPARE(Kind(entry), before);
        // Removing what was never made leaves the user's entry too.
        link.Remove();
        QCOMPARE(Kind(entry), before);
    }

    // Every port taken: no port is offered, and none is picked.
    void boardLinkWithNoFreePort()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (int port = 1; port <= 6; ++port)
            QVERIFY(QFile::link(QString("/dev/ttyUSB%1").arg(port), folder.filePath(QString("COM%1").arg(port))));
        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(folder.path()), "COM3", "/dev/pts/77");
        QVERIFY(!created);
        const QString reason = QString::fromStdString(created.Reason());
        QVERIFY2(reason.contains("COM3 is taken: " + folder.filePath("COM3") + " leads to /dev/ttyUSB3")
                     && reason.contains("start the board with --port and a port that has no entry there"),
                 qPrintable(reason));
        for (int port = 1; port <= 6; ++port)
            QCOMPARE(QFile::symLinkTarget(folder.filePath(QString("COM%1").arg(port))), QString("/dev/ttyUSB%1").arg(port));
    }

    // The hidden name a leftover is moved aside under may be taken already (a board
    // with this process number was killed while it held one there, or the user made
    // it): what stands there stays as it was, and the leftover is still taken over.
    void leftoverAsideNameTaken_data()
    {
        QTest::addColumn<QString>("planted");  // at .COM2.PID.leftover: "link:TARGET", "file" or "folder"
        QTest::newRow("the user's link a killed board left aside") << "link:/dev/ttyUSB0";
        QTest::newRow("a file") << "file";
        QTest::newRow("a folder") << "folder";
    }
    void leftoverAsideNameTaken()
    {
        QFETCH(QString, planted);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString entry = folder.filePath("COM2");
        const QString aside = folder.filePath(QString(".COM2.%1.leftover").arg(::getpid()));
        QVERIFY(QFile::link("/dev/pts/999999", entry));
        if (planted.startsWith("link:"))
            QVERIFY(QFile::link(planted.mid(5), aside));
        else if (planted == "file")
            QVERIFY(QFile(aside).open(QIODevice::WriteOnly));
        else
            QVERIFY(QDir(folder.path()).mkdir(QFileInfo(aside).fileName()));

        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(folder.path()), "COM2", "/dev/pts/77");
        QVERIFY2(created, created.Reason().c_str());
        QCOMPARE(Kind(entry), QString("link:/dev/pts/77"));
        QCOMPARE(Kind(aside), planted);
        QCOMPARE(Names(folder.path()), (QStringList{QFileInfo(aside).fileName(), "COM2"}));
    }

    // A leftover that cannot be moved aside (here: its hidden name would be longer than
    // a path may be) is not called free: the reason says it is a killed board's link
    // that could not be taken away, and why, and it stays.
    void leftoverThatCannotBeMoved()
    {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        // A folder whose path leaves room for "/COM2" but not for the hidden name.
        QString folder = top.path();
        const int wanted = 4095 - int(std::strlen("/COM2")) - 2;
        while (folder.size() < wanted) {
            const int room = wanted - int(folder.size()) - 1;
            folder += "/" + QString(std::min(room, 200), QChar('d'));
            QVERIFY2(QDir().mkdir(folder), qPrintable(folder.right(40)));
        }
        const QString entry = folder + "/COM2";
        QVERIFY(QFile::link("/dev/pts/999999", entry));

        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(folder), "COM2", "/dev/pts/77");
        QVERIFY(!created);
        QCOMPARE(QString::fromStdString(created.Reason()),
                 "COM2 is a killed board's link: " + entry
                     + " leads to /dev/pts/999999, a terminal that has gone, but cannot be moved aside: "
                     + strerror(ENAMETOOLONG));
        QCOMPARE(Kind(entry), QString("link:/dev/pts/999999"));
        QCOMPARE(Names(folder), QStringList{"COM2"});
    }

    // Whatever bytes the folder's name holds, each reason is one line.
    void reasonsAreOneLine_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("folder under a file") << "under a file";
        QTest::newRow("folder a dangling link") << "dangling";
        QTest::newRow("entry taken") << "taken";
    }
    void reasonsAreOneLine()
    {
        QFETCH(QString, layout);
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QString folder = top.filePath("line\nbreak");
        if (layout == "under a file") {
            QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
            folder += "/ports";
        } else if (layout == "dangling") {
            QVERIFY(QFile::link(top.filePath("nowhere"), folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::link("/dev/ttyUSB0", folder + "/COM2"));
        }
        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(folder), "COM2", "/dev/pts/77");
        QVERIFY(!created);
        const QString reason = QString::fromStdString(created.Reason());
        QVERIFY2(!reason.contains('\n') && reason.contains("line\\x0abreak"), qPrintable(reason));
    }

    void portLinkFolderRefused()
    {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QVERIFY(QFile(top.filePath("file")).open(QIODevice::WriteOnly));
        quorvel::ports::PortLink link;
        const quorvel::Status created = link.Create(Path(top.filePath("file/veldox")), "COM3", "/dev/pts/5");
        QVERIFY(!created);
        const std::string &error = created.Reason();
        QVERIFY2(error.find("cannot create folder") == 0 && error.find(strerror(ENOTDIR)) != std::string::npos,
                 error.c_str());
        QVERIFY(link.Path().empty());
    }
};

QTEST_GUILESS_MAIN(TestPortLink)
#include "test_portlink.moc"
