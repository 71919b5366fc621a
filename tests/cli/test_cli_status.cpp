// quorvel-cli's exit statuses and messages: 0 for success, 1 when the port cannot be
// opened (with the library's own words), the output cannot be written or a command
// fails, 2 for a bad command line (with the usage line), and a bad command line never
// reaches the port.
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/lockplant.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Runs the real program as a child process and judges it from outside, by its two output streams,
// its exit code and what it leaves on disk. Qt Test calls a function ending in _data first and
// then the function it belongs to once per row, so the tables hold only arguments and expected
// patterns, while the test bodies hold the steps. Each row gets its own temporary folder, which
// serves as the program's port folder, and its own board process, which must be running before the
// program starts. The board's log shows whether a command line got as far as the serial line.
class TestCliStatus : public QObject
{
    Q_OBJECT

private slots:
    // The rows fall into four groups: successes, failures with status 1, usage errors and repeated
    // options. The last two columns are regular expressions. Where one is anchored at both ends it
    // fixes the whole stream; an unanchored one such as "--json" only asks that the text occurs
    // somewhere.
    void statuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");  // pattern of all of standard error
        QTest::addColumn<QString>("out");  // pattern of all of standard output

        // Brackets, dots and bars are escaped because this is a pattern, not plain text. The " +"
        // accepts an indent of one or more spaces on the second line, so realigning the usage text
        // does not break the rows, but a changed option does.
        const QString capture = "Usage: quorvel-cli capture \\[--port COMn\\] \\[--channel 1\\.\\.6\\] \\[--count N\\] "
                                "\\[--interval MS\\]\n +\\[--spectrum\\] \\[--format csv\\|jsonl\\] \\[--output FILE\\] \\[--no-reopen\\]\n$";
        // The tail is [^\n]* and not .* because statuses() lets a dot match line ends too: .*
        // would accept further lines after the usage line.
        const QString main = "Usage: quorvel-cli COMMAND \\[options\\][^\n]*\n$";
        // Joins the opening anchor, the message and a usage pattern that ends in $, so nothing may
        // stand before, between or after them. The message goes in as a pattern: a caller has to
        // escape special characters itself, as the rows for "1.5" and "+3" do.
        auto usage = [](const QString &message, const QString &line) { return "^quorvel-cli: " + message + "\n" + line; };

        // Success.
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "^$" << "^Usage: quorvel-cli COMMAND.*\nCommands:\n.*ports.*link.*unlink.*capture";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "^$" << "^quorvel-cli \\d+\\.\\d+\\.\\d+\n$";
        QTest::newRow("capture --help") << QStringList{"capture", "--help"} << 0 << "^$"
                                        << "--port COMn.*--channel N.*--count N.*--interval MS.*--spectrum.*--format FORMAT.*--output FILE";
        QTest::newRow("ports --help") << QStringList{"ports", "--help"} << 0 << "^$" << "--json";
        // Also fixes the defaults: without options the capture uses COM2, the only port here with
        // a board, channel 6 and time mode. The pattern stops after slot 0, so the other rows of
        // the record are not checked here.
        QTest::newRow("capture") << QStringList{"capture", "--count", "1"} << 0 << "^$" << "^capture,time,channel,mode,slot,value\n1,0\\.0,6,time,0,0\n";
        QTest::newRow("lower-case port") << QStringList{"capture", "--port", "com2", "--format", "jsonl"} << 0 << "^$" << "^\\{\"capture\":1,";
        QTest::newRow("output -") << QStringList{"capture", "--output", "-"} << 0 << "^$" << "^capture,";

        // The port cannot be opened: one line, the port and the library's reason.
        QTest::newRow("missing device") << QStringList{"capture", "--port", "COM4"} << 1
                                        << "^quorvel-cli: cannot open COM4 \\(/nonexistent-quorvel/ttyUSB0\\): No such file or directory\n$" << "^$";
        // The link's target holds a real line end, and the message must show it as a backslash and
        // an n, so that the error stays on one line. Four backslashes in the source become two in
        // the pattern, which match one in the text.
        QTest::newRow("name with a line end") << QStringList{"capture", "--port", "COM3"} << 1
                                              << "^quorvel-cli: cannot open COM3 \\(/nonexistent-quorvel/tty\\\\nUSB0\\): No such file or directory\n$" << "^$";
        // The [^)]* stands for the temporary folder, whose path differs from row to row.
        QTest::newRow("not a device") << QStringList{"capture", "--port", "COM5"} << 1
                                      << "^quorvel-cli: cannot open COM5 \\([^)]*/data\\.txt\\): not a serial device\n$" << "^$";
        QTest::newRow("/dev/tty") << QStringList{"capture", "--port", "COM6"} << 1
                                  << "^quorvel-cli: cannot open COM6 \\(/dev/tty\\): not a serial port\n$" << "^$";
        // Other failures.
        QTest::newRow("unwritable output") << QStringList{"capture", "--output", "/nonexistent-quorvel/out.csv"} << 1
                                           << "^quorvel-cli: cannot write /nonexistent-quorvel/out\\.csv: No such file or directory\n$" << "^$";
        QTest::newRow("link /dev/tty") << QStringList{"link", "COM3", "/dev/tty"} << 1
                                       << "^quorvel-cli: cannot link COM3 to /dev/tty: not a serial device \\(the controlling terminal\\)\n$" << "^$";

        // Usage errors.
        QTest::newRow("no command") << QStringList{} << 2 << usage("no command given", main) << "^$";
        QTest::newRow("unknown command") << QStringList{"plot"} << 2 << usage("unknown command 'plot'", main) << "^$";
        QTest::newRow("option before command") << QStringList{"--port", "COM2"} << 2
                                               << usage("unknown option '--port' \\(a command comes first\\)", main) << "^$";
        // This message and the one for a missing value are in the wording of Qt's
        // QCommandLineParser, hence the capital letter and the full stop that the program's own
        // messages lack.
        QTest::newRow("unknown option") << QStringList{"capture", "--speed", "9"} << 2 << usage("Unknown option 'speed'\\.", capture) << "^$";
        QTest::newRow("missing value") << QStringList{"capture", "--channel"} << 2 << usage("Missing value after '--channel'\\.", capture) << "^$";
        QTest::newRow("extra argument") << QStringList{"capture", "now"} << 2 << usage("unexpected argument 'now'", capture) << "^$";
        // 0 and 7 lie just outside the range. "+3" and " 2" are there because common number
        // parsers accept a sign or a leading space; here just a plain digit counts. The empty
        // string must be reported as '' and not taken as a missing option.
        for (const char *channel : {"0", "7", "-1", "x", "1.5", "+3", " 2", ""})
            QTest::addRow("channel '%s'", channel) << QStringList{"capture", "--channel", channel} << 2
                                                   << usage(QString("--channel: '%1' is not a channel 1 to 6").arg(QRegularExpression::escape(channel)), capture) << "^$";
        // The last value has twenty digits and is beyond 2^64, about 1.8 * 10^19, so it checks
        // that an overflowing number is refused and not wrapped or cut to the largest one.
        for (const char *count : {"-1", "ten", "1e3", "2.0", "99999999999999999999"})
            QTest::addRow("count '%s'", count) << QStringList{"capture", "--count", count} << 2
                                               << usage(QString("--count: '%1' is not a number of captures").arg(QRegularExpression::escape(count)), capture) << "^$";
        // 86400000 ms is 24 * 3600 * 1000, one day; 86400001 is the first value past the limit.
        for (const char *interval : {"-5", "0.5", "86400001", "fast"})
            QTest::addRow("interval '%s'", interval) << QStringList{"capture", "--interval", interval} << 2
                                                     << usage(QString("--interval: '%1' is not a number of milliseconds \\(0 to 86400000\\)").arg(QRegularExpression::escape(interval)), capture) << "^$";
        // COM12 would pass as COM1 if only the start of the name were compared. These names hold
        // letters and digits only, so they go into the pattern unescaped.
        for (const char *port : {"COM0", "COM7", "COM12", "2", "ttyS1"})
            QTest::addRow("port '%s'", port) << QStringList{"capture", "--port", port} << 2
                                             << usage(QString("--port: '%1' is not a port name COM1 to COM6").arg(port), capture) << "^$";
        QTest::newRow("format") << QStringList{"capture", "--format", "json"} << 2
                                << usage("--format: 'json' is neither csv nor jsonl", capture) << "^$";
        QTest::newRow("empty output") << QStringList{"capture", "--output", ""} << 2 << usage("--output: the file name is empty", capture) << "^$";
        QTest::newRow("ports argument") << QStringList{"ports", "all"} << 2
                                        << usage("unexpected argument 'all'", "Usage: quorvel-cli ports \\[--json\\]\n$") << "^$";
        QTest::newRow("link without device") << QStringList{"link", "COM3"} << 2
                                             << usage("link needs a port and a device", "Usage: quorvel-cli link COMn DEVICE\n$") << "^$";
        // The port is a positional argument here, so the message has no "--port:" in front, unlike
        // the same complaint from capture.
        QTest::newRow("link bad port") << QStringList{"link", "COM9", "/dev/ttyS0"} << 2
                                       << usage("'COM9' is not a port name COM1 to COM6", "Usage: quorvel-cli link COMn DEVICE\n$") << "^$";
        QTest::newRow("unlink without port") << QStringList{"unlink"} << 2
                                             << usage("unlink needs a port", "Usage: quorvel-cli unlink COMn\n$") << "^$";

        // An option given twice is refused, whichever value is the bad one and
        // whether both are good: a later value never hides an earlier one.
        struct Repeated
        {
            const char *row;
            QStringList arguments;
            const char *option;
        };
        // With 7 among the channels the expected message is still the one about repetition, so
        // that check has to come before the values are judged. The spellings --channel=2, -channel
        // and -h count as the same option as the long form, and the message names the long form.
        // If the second output file were opened, its missing folder would give status 1 instead of
        // 2.
        const Repeated repeated[] = {
            {"channel 7 then 1", {"capture", "--channel", "7", "--channel", "1"}, "channel"},
            {"channel 1 then 7", {"capture", "--channel", "1", "--channel", "7"}, "channel"},
            {"channel twice, both good", {"capture", "--channel", "1", "--channel=2"}, "channel"},
            {"port", {"capture", "--port", "COM2", "--port", "COM3"}, "port"},
            {"count", {"capture", "--count", "1", "--count", "0"}, "count"},
            {"interval", {"capture", "--interval", "0", "--interval", "100"}, "interval"},
            {"format", {"capture", "--format", "csv", "--format", "jsonl"}, "format"},
            {"output", {"capture", "--output", "-", "--output", "/nonexistent-quorvel/x"}, "output"},
            {"spectrum", {"capture", "--spectrum", "--spectrum"}, "spectrum"},
            {"no-reopen", {"capture", "--no-reopen", "--no-reopen"}, "no-reopen"},
            {"-h and --help", {"capture", "-h", "--help"}, "help"},
            {"single dash", {"capture", "-channel", "2", "--channel", "3"}, "channel"},
        };
        for (const Repeated &r : repeated)
            QTest::addRow("repeated %s", r.row) << r.arguments << 2
                                                << usage(QString("option '--%1' is given more than once").arg(r.option), capture) << "^$";
        QTest::newRow("repeated ports --json") << QStringList{"ports", "--json", "--json"} << 2
                                               << usage("option '--json' is given more than once", "Usage: quorvel-cli ports \\[--json\\]\n$") << "^$";
        QTest::newRow("repeated flash --port") << QStringList{"flash", "--port", "COM1", "--port", "COM2"} << 2
                                               << usage("option '--port' is given more than once", "Usage: quorvel-cli flash \\[--port COMn\\] \\[IMAGE\\]\n$") << "^$";
        // Even a repeated request for help is an error: status 2 and nothing on standard output,
        // not the help text.
        QTest::newRow("repeated link --help") << QStringList{"link", "--help", "--help"} << 2
                                              << usage("option '--help' is given more than once", "Usage: quorvel-cli link COMn DEVICE\n$") << "^$";
    }
    // Sets up one port of each kind, runs the program once and compares. The texts are compared
    // before the exit code, so a failing row shows what the program said and not just a wrong
    // number.
    void statuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, err);
        QFETCH(QString, out);

        // COM2 the board, COM3 a missing device whose name holds a line end, COM4 a
        // missing device, COM5 a file, COM6 /dev/tty.
        QTemporaryDir folder;
        const QString log = folder.filePath(".board.log");
        BoardProcess board(folder.path());
        QVERIFY(board.Start({"--log", log}));
        // Opening for writing creates the file. It has to exist, or COM5 would fail with "No such
        // file or directory" instead of "not a serial device".
        QFile data(folder.filePath("data.txt"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        // A symbolic link may point at something that does not exist, which is what COM3 and COM4
        // rely on. The first argument is the target, the second the link to make.
        QVERIFY(QFile::link("/nonexistent-quorvel/tty\nUSB0", folder.filePath("COM3")));
        QVERIFY(QFile::link("/nonexistent-quorvel/ttyUSB0", folder.filePath("COM4")));
        QVERIFY(QFile::link(data.fileName(), folder.filePath("COM5")));
        QVERIFY(QFile::link("/dev/tty", folder.filePath("COM6")));

        const CliResult result = RunCli(arguments, folder.path());
        QVERIFY(result.finished);
        // The exit code means something only after a normal exit, so a crash has to be ruled out
        // before it is compared.
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        const QString errText = QString::fromLocal8Bit(result.err);
        const QString outText = QString::fromLocal8Bit(result.out);
        // The dot must match line ends because the help patterns use .* to span several lines.
        QVERIFY2(QRegularExpression(err, QRegularExpression::DotMatchesEverythingOption).match(errText).hasMatch(),
                 qPrintable("standard error:\n" + errText));
        // Cut to 400 characters, since a capture prints hundreds of rows.
        QVERIFY2(QRegularExpression(out, QRegularExpression::DotMatchesEverythingOption).match(outText).hasMatch(),
                 qPrintable("standard output:\n" + outText.left(400)));
        QCOMPARE(result.exitCode, status);
        // A command line that is refused sends nothing to the board.
        if (status == 2)
            QVERIFY(!QFile::exists(log) || QFile(log).size() == 0);
    }

    // Every command's standard output on a full device, or closed: status 1 and the
    // reason, never 0; with it closed, no text goes into a descriptor that happens
    // to get its number, and a capture does not even ask the board.
    void failedWrites_data()
    {
        QTest::addColumn<QStringList>("arguments");  // DEVICE: the board's terminal
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        // Eleven commands, each run against both targets below. The JSON Lines capture asks for
        // two records so that failedWrites() can tell a run that stops at the first failed write
        // from one that goes on.
        const struct
        {
            const char *row;
            QStringList arguments;
        } commands[] = {
            {"--help", {"--help"}},
            {"--version", {"--version"}},
            {"ports", {"ports"}},
            {"ports --json", {"ports", "--json"}},
            {"capture --help", {"capture", "--help"}},
            {"flash --help", {"flash", "--help"}},
            {"link", {"link", "COM3", "DEVICE"}},
            {"unlink", {"unlink", "COM2"}},
            {"capture csv", {"capture"}},
            {"capture jsonl", {"capture", "--format", "jsonl", "--count", "2"}},
            {"capture --output -", {"capture", "--output", "-"}},
        };
        // Writing to /dev/full fails with "no space left". ">&-" starts the program without
        // descriptor 1, and the system gives the lowest free number to the next file opened, which
        // could be the port.
        const struct
        {
            const char *name;
            const char *redirect;
            const char *reason;
        } targets[] = {
            {"full", ">/dev/full", "No space left on device"},
            {"closed", ">&-", "Bad file descriptor"},
        };
        for (const auto &target : targets)
            for (const auto &command : commands)
                QTest::addRow("%s, %s", command.row, target.name)
                    << command.arguments << QString(target.redirect) << 1
                    << QString("^quorvel-cli: cannot write standard output: %1\n$").arg(target.reason);
        // Standard output is not needed for a capture into a file.
        QTest::newRow("capture --output FILE, closed") << QStringList{"capture", "--output", "FILE"} << ">&-" << 0 << "^$";
    }
    // Fills in the placeholders, runs the program through a shell that spoils its standard output,
    // then checks the message, the board's log, the links in the port folder and the locks.
    void failedWrites()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, redirect);
        QFETCH(int, status);
        QFETCH(QString, err);

        QTemporaryDir folder;
        const QString log = folder.filePath(".board.log");
        BoardProcess board(folder.path());
        QVERIFY(board.Start({"--log", log}));
        const QString file = folder.filePath("out.csv");
        // The table is built before a board exists, so the terminal's name can be put in only now.
        // The anchors limit the replacement to an argument that is exactly the placeholder.
        arguments.replaceInStrings(QRegularExpression("^DEVICE$"), board.Device());
        arguments.replaceInStrings(QRegularExpression("^FILE$"), file);
        const QString entry = folder.filePath("COM2");
        // Read before the run, to show afterwards that commands other than unlink left COM2
        // pointing where it did.
        const QString target = QFileInfo(entry).symLinkTarget();

        // The program arrives as $0 and its arguments as $@, quoted so that they stay whole, while
        // the redirection is pasted in as shell text. With exec the program takes over the shell's
        // process, so result.pid is its own number, which the search for locks below depends on.
        const CliResult result = RunCli(arguments, folder.path(), {"bash", "-c", "exec \"$0\" \"$@\" " + redirect});
        QVERIFY(result.finished);
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        const QString errText = QString::fromLocal8Bit(result.err);
        QVERIFY2(QRegularExpression(err).match(errText).hasMatch(), qPrintable("standard error:\n" + errText));
        QCOMPARE(result.exitCode, status);
        QCOMPARE(result.out, QByteArray());

        if (arguments.first() == "capture" && status == 1) {
            // Found before the port was opened (closed), or at the first write
            // (full): the CSV header, or in JSON Lines the first capture. No capture
            // is taken after a failed write.
            QFile received(log);
            // A log that cannot be opened counts as nothing received. The condition groups as
            // (full and jsonl) ? 1 : 0, so a CSV capture on the full device expects 0: its header
            // fails before the board is asked.
            const qsizetype bytes = received.open(QIODevice::ReadOnly) ? received.readAll().count('\n') : 0;
            QCOMPARE(bytes, redirect == ">/dev/full" && arguments.contains("jsonl") ? 1 : 0);
        }
        if (status == 0) {
            QFile written(file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            // One header line and 501 slots, so a capture without --count takes a single record.
            QCOMPARE(written.readAll().count('\n'), 1 + 501);
        }
        // The link or unlink itself was made; only its report was lost.
        if (arguments.first() == "link")
            QCOMPARE(QFileInfo(folder.filePath("COM3")).symLinkTarget(), board.Device());
        // Both tests are needed: exists() follows the link and is false for one whose target is
        // gone, while isSymLink() looks at the entry itself.
        if (arguments.first() == "unlink")
            QVERIFY(!QFileInfo::exists(entry) && !QFileInfo(entry).isSymLink());
        else
            QCOMPARE(QFileInfo(entry).symLinkTarget(), target);
        // No lock of the run is left behind. Asked by the run's process number, not by
        // the terminal: its number may have been another row's a moment ago, whose
        // program, running alongside or killed, has left its own.
        const QStringList left = LocksOf(result.pid);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

// No widgets are used, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestCliStatus)
#include "test_cli_status.moc"
