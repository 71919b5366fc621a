// Names as the user gives them, in every command: a file name whose bytes are no
// UTF-8 names the file it names (two names a byte apart stay two files), and control
// characters in names are shown escaped, so that every message is one line.
#include "intelhex/intelhex.h"
#include "support/boardprocess.h"
#include "support/clirun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Runs quorvel-cli with arguments and then one more, the bytes printf(1) makes of
// format (octal escapes give bytes that are no UTF-8, which a QString cannot carry).
CliResult RunWithBytes(const QStringList &arguments, const QByteArray &format, const QString &folder)
{
    return RunCli(arguments, folder,
                  {"sh", "-c", "exec \"$0\" \"$@\" \"$(printf '" + QString::fromLatin1(format) + "')\""});
}

bool Exists(const QByteArray &path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

QByteArray Content(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray content;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<qsizetype>(count));
    ::close(fd);
    return content;
}

bool Write(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

} // namespace

class TestCliNames : public QObject
{
    Q_OBJECT

private slots:
    // capture --output log\xe9.csv writes that file, not log\xef\xbf\xbd.csv, and
    // leaves log\xe8.csv alone.
    void captureWritesTheFileNamed()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        BoardProcess board(folder.path());
        QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
        const QByteArray base = QFile::encodeName(folder.path());
        const QByteArray neighbour = base + "/log\xe8.csv";
        QVERIFY(Write(neighbour, "another run's data\n"));
        const CliResult result = RunWithBytes({"capture", "--count", "1", "--output"}, base + "/log\\351.csv", folder.path());
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        const QByteArray written = Content(base + "/log\xe9.csv");
        QVERIFY2(written.startsWith("capture,time,channel,mode,slot,value\n"), written.left(80).constData());
        QCOMPARE(written.count('\n'), 1 + 501);
        QVERIFY(!Exists(base + "/log\xef\xbf\xbd.csv"));
        QCOMPARE(Content(neighbour), QByteArray("another run's data\n"));
    }

    // flash reads the file named: an image that reaches into the bootloader, under a
    // name that is no UTF-8, is refused for what it holds (not as missing), the name
    // shown with its byte escaped.
    void flashReadsTheFileNamed()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray base = QFile::encodeName(folder.path());
        quorvel::intelhex::HexImage image;
        image.runs[0x7C00] = std::vector<std::uint8_t>(16, 0);
        const auto text = quorvel::intelhex::FormatIntelHex(image);
        QVERIFY2(text, text.Reason().c_str());
        QVERIFY(Write(base + "/image\xe9.hex", QByteArray::fromStdString(*text)));
        const CliResult result = RunWithBytes({"flash"}, base + "/image\\351.hex", folder.path());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        const QString said = QString::fromLocal8Bit(result.err);
        QVERIFY2(said.startsWith(QStringLiteral("quorvel-cli: %1/image\\xe9.hex reaches into the board's bootloader")
                                     .arg(folder.path())),
                 qPrintable(said));
        QCOMPARE(said.count('\n'), 1);
    }

    // Every command's message about a name with control characters in it: escaped,
    // one line (and a usage error's usage line after it).
    void controlCharactersEscaped_data()
    {
        QTest::addColumn<QStringList>("arguments");  // FOLDER and NAME are filled in
        QTest::addColumn<QString>("ports");          // the port folder: "" the test's own, or NAME in it
        QTest::addColumn<QString>("message");        // its first line; FOLDER and SHOWN are filled in
        QTest::addColumn<int>("lines");
        QTest::newRow("capture --output") << QStringList{"capture", "--output", "FOLDER/NAME/out.csv"} << ""
                                          << "quorvel-cli: cannot write FOLDER/SHOWN/out.csv: No such file or directory" << 1;
        QTest::newRow("flash IMAGE") << QStringList{"flash", "FOLDER/NAME.hex"} << ""
                                     << "quorvel-cli: cannot read the firmware image FOLDER/SHOWN.hex: No such file or directory"
                                     << 1;
        QTest::newRow("link COMn DEVICE") << QStringList{"link", "COM2", "FOLDER/NAME"} << ""
                                          << "quorvel-cli: cannot link COM2 to FOLDER/SHOWN: No such file or directory" << 1;
        QTest::newRow("unlink COMn, a port folder so named") << QStringList{"unlink", "COM2"} << "NAME"
                                                             << "quorvel-cli: COM2 has no entry in FOLDER/SHOWN; nothing removed"
                                                             << 2;  // then the line of ports
        // -1: then the usage lines.
        QTest::newRow("a usage error") << QStringList{"capture", "--channel", "NAME"} << ""
                                       << "quorvel-cli: --channel: 'SHOWN' is not a channel 1 to 6" << -1;
    }
    void controlCharactersEscaped()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, ports);
        QFETCH(QString, message);
        QFETCH(int, lines);
        const QString name = QStringLiteral("new\nline\x1b[31m\r\x7f");
        const QString shown = QStringLiteral("new\\nline\\x1b[31m\\r\\x7f");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A board on COM2, so that capture gets as far as its output.
        BoardProcess board(folder.path());
        QVERIFY2(board.Start(), qPrintable(board.ErrorOutput()));
        for (QString &argument : arguments)
            argument.replace("FOLDER", folder.path()).replace("NAME", name);
        QString portFolder = folder.path();
        if (!ports.isEmpty()) {
            portFolder = folder.filePath(name);
            QVERIFY(QDir().mkdir(portFolder));
        }
        const CliResult result = RunCli(arguments, portFolder);
        QVERIFY(result.finished);
        QVERIFY(result.exitCode != 0 || lines == 2);
        const QString said = QString::fromLocal8Bit(result.err + result.out);
        message.replace("FOLDER", folder.path()).replace("SHOWN", shown);
        QCOMPARE(said.section('\n', 0, 0), message);
        if (lines < 0)
            QVERIFY2(said.section('\n', 1).startsWith(QStringLiteral("Usage: ")), qPrintable(said));
        else
            QCOMPARE(said.count('\n'), lines);
        QVERIFY2(!said.contains(QChar(0x1b)) && !said.contains('\r'), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestCliNames)
#include "test_cli_names.moc"
