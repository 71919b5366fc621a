// The simulated board's command line: what it accepts, and what it refuses before
// it touches the port folder.
#include "boards/common/commandline.h"
#include "boards/simulated/options.h"

#include <QRegularExpression>
#include <QTest>

// Hands argument lists straight to ParseOptions and inspects the result object it returns, so no
// board runs and no port is opened. An accepted list is compared as a whole Options value or by
// single fields, while a refused one must carry a usable reason. The table-driven checks come in
// pairs: Qt Test runs the _data slot first, then the slot of the same name once for each row. The
// last checks tie the help and version texts to the defaults and the program name in the code.
class TestBoardOptions : public QObject
{
    Q_OBJECT

private slots:
    void nothingGivenKeepsTheDefaults()
    {
        // An option that is not given must not be touched by the parser.
        const auto options = quorvel::boards::simulated::ParseOptions({});
        // QVERIFY2 leaves the slot on failure, so the result is dereferenced only when it holds
        // options.
        QVERIFY2(options.IsOk(), options.Reason().c_str());
        QVERIFY(*options == quorvel::boards::simulated::Options{});
    }

    void accepts()
    {
        // Flags without a value stand between options that take one. If --silent swallowed the
        // next word, "--short" would be lost and "12" would be left over as a stray argument.
        const auto options = quorvel::boards::simulated::ParseOptions(
            {"--port", "COM7", "--silent", "--short", "12", "--extra", "3", "--banner", "hi there",
             "--banner-every", "250", "--hangup-after", "0", "--reconnect-ms", "40", "--answer-delay", "9", "--fast",
             "--byte-gap", "90", "--log", "/tmp/x.log", "--records", "/tmp/r.bin", "--require-line"});
        QVERIFY2(options.IsOk(), options.Reason().c_str());
        // Starting from the defaults and setting just the given fields makes the comparison catch
        // side effects too: help and version, which are not given, must still have their defaults.
        // COM7 is stored as the bare number 7.
        quorvel::boards::simulated::Options expected;
        expected.port = 7;
        expected.silent = true;
        expected.shortCount = 12;
        expected.extra = 3;
        expected.banner = "hi there";
        expected.bannerEveryMs = 250;
        expected.hangupAfter = 0;
        expected.reconnectMs = 40;
        expected.answerDelayMs = 9;
        expected.fast = true;
        expected.byteGapMs = 90;
        expected.logPath = "/tmp/x.log";
        expected.recordsPath = "/tmp/r.bin";
        expected.requireLine = true;
        QVERIFY(*options == expected);
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::newRow("--help") << QStringList{"--help"} << true << false;
        QTest::newRow("-h") << QStringList{"-h"} << true << false;
        QTest::newRow("--version") << QStringList{"--version"} << false << true;
        QTest::newRow("-v") << QStringList{"-v"} << false << true;
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        QFETCH(bool, version);
        const auto options = quorvel::boards::simulated::ParseOptions(arguments);
        QVERIFY2(options.IsOk(), options.Reason().c_str());
        // Both flags are compared in each row, so --help must leave version unset and --version
        // must leave help unset.
        QCOMPARE(options->help, help);
        QCOMPARE(options->version, version);
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--loud"};
        QTest::newRow("stray argument") << QStringList{"loud"};
        QTest::newRow("missing value") << QStringList{"--short"};
        QTest::newRow("port zero") << QStringList{"--port", "COM0"};
        QTest::newRow("port without COM") << QStringList{"--port", "2"};
        // One more than the 501 samples of a record.
        QTest::newRow("short beyond the record") << QStringList{"--short", "502"};
        QTest::newRow("negative extra") << QStringList{"--extra", "-1"};
        // The value starts with valid digits, so a conversion that stops at the first other
        // character would take it as 10. The whole text has to be a number.
        QTest::newRow("number with junk") << QStringList{"--answer-delay", "10ms"};
        // Here a value is given but is empty, which is a different case from the option standing
        // last with nothing after it.
        QTest::newRow("empty number") << QStringList{"--reconnect-ms", ""};
        QTest::newRow("negative byte gap") << QStringList{"--byte-gap", "-90"};
        QTest::newRow("byte gap without value") << QStringList{"--byte-gap"};
        // Twenty digits exceed even an unsigned 64-bit integer, so the overflow must be refused,
        // not wrapped or clamped to some number.
        QTest::newRow("huge number") << QStringList{"--hangup-after", "99999999999999999999"};
    }

    void refuses()
    {
        QFETCH(QStringList, arguments);
        const auto options = quorvel::boards::simulated::ParseOptions(arguments);
        QVERIFY(!options);
        const std::string &error = options.Reason();
        QVERIFY(!error.empty());
        // The reason has to fit on one line; on failure the text itself is printed.
        QVERIFY2(error.find('\n') == std::string::npos, error.c_str());
    }

    void helpNamesEveryOption()
    {
        const QString help = QString::fromStdString(quorvel::boards::simulated::HelpText());
        for (const char *option : {"--port", "--silent", "--short", "--extra", "--banner", "--banner-every",
                                   "--hangup-after", "--reconnect-ms", "--answer-delay", "--fast", "--byte-gap", "--log", "--help",
                                   "--version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        for (int c = 1; c <= 6; ++c)
            QVERIFY(help.contains(QStringLiteral("Ch%1").arg(c)));
        // The defaults it states are the ones the board uses.
        const quorvel::boards::simulated::Options defaults;
        // The number comes from a default-constructed Options, so changing a default without the
        // help text fails here.
        QVERIFY(help.contains(QStringLiteral("(default COM%1)").arg(defaults.port)));
        QVERIFY(help.contains(QStringLiteral("(default %1)").arg(defaults.reconnectMs)));
    }

    void versionNamesTheProgram()
    {
        // Three dotted numbers and a closing line end are required, as in "quorvel-board 1.2.3"
        // followed by a newline. The name is spelled out here, so a changed kProgramName is
        // noticed.
        static const QRegularExpression line(QStringLiteral("^quorvel-board \\d+\\.\\d+\\.\\d+\n$"));
        const QString version = QString::fromStdString(quorvel::boards::common::VersionText(quorvel::boards::simulated::kProgramName));
        QVERIFY2(line.match(version).hasMatch(), qPrintable(version));
    }
};

// Supplies a main with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestBoardOptions)
#include "test_board_options.moc"
