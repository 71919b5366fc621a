// The link in the port folder, as both boards, the tests' own terminal and
// quorvel-cli's link make it: a temporary link renamed over the entry, a folder
// made with its parents, and the link removed only while it is still the one made.
#include "ports/portlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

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
