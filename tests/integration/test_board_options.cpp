// The simulated board's command line: what it accepts, and what it refuses before
// it touches the port folder.
#include "options.h"

#include <QTest>

namespace {

// Gives ParseOptions argument lists and checks the options or the error that come back, without
// starting a board. One test passes nothing, one sets many options at once, and a table holds
// lists that must be refused; the help text is checked apart from parsing. Args turns the
// QStringList that a table column can hold into the strings the parser takes, with no program name
// in front. Each test has its own error string, so none depends on another.
std::vector<std::string> Args(const QStringList &list)
{
    std::vector<std::string> args;
    for (const QString &a : list)
        args.push_back(a.toStdString());
    return args;
}

} // namespace

class TestBoardOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        std::string error;
        const auto options = board::ParseOptions({}, error);
        QVERIFY(options.has_value());
        QCOMPARE(options->port, 2);
        QVERIFY(!options->silent && !options->fast && !options->help);
        // These two are optional, so "not given" stays distinct from a given 0.
        QVERIFY(!options->shortCount && !options->hangupAfter);
        QCOMPARE(options->extra, 0);
        QCOMPARE(options->reconnectMs, 500);
        QCOMPARE(options->answerDelayMs, 0);
        QCOMPARE(options->byteGapMs, 0);
        QVERIFY(options->banner.empty() && options->logPath.empty());
    }

    void accepts()
    {
        std::string error;
        // The values checked against defaults() differ from the defaults there, so an option that
        // is accepted but not stored shows up.
        const auto options = board::ParseOptions(
            Args({"--port", "COM7", "--silent", "--short", "12", "--extra", "3", "--banner", "hi there",
                  "--banner-every", "250", "--hangup-after", "0", "--reconnect-ms", "40", "--answer-delay", "9",
                  "--fast", "--byte-gap", "90", "--log", "/tmp/x.log"}),
            error);
        QVERIFY2(options.has_value(), error.c_str());
        QCOMPARE(options->port, 7);
        QVERIFY(options->silent && options->fast);
        QCOMPARE(options->shortCount.value_or(-1), 12);
        QCOMPARE(options->extra, 3);
        QCOMPARE(QString::fromStdString(options->banner), QStringLiteral("hi there"));
        QCOMPARE(options->bannerEveryMs, 250);
        // 0 is a valid count and must not be taken for unset; a missing value would read -1 here.
        QCOMPARE(options->hangupAfter.value_or(-1), 0L);
        QCOMPARE(options->reconnectMs, 40);
        QCOMPARE(options->answerDelayMs, 9);
        QCOMPARE(options->byteGapMs, 90);
        QCOMPARE(QString::fromStdString(options->logPath), QStringLiteral("/tmp/x.log"));
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--loud"};
        QTest::newRow("missing value") << QStringList{"--short"};
        QTest::newRow("port zero") << QStringList{"--port", "COM0"};
        QTest::newRow("port without COM") << QStringList{"--port", "2"};
        // A record has 501 samples, so 502 is the first count too many.
        QTest::newRow("short beyond the record") << QStringList{"--short", "502"};
        QTest::newRow("negative extra") << QStringList{"--extra", "-1"};
        // The whole text must be a number; a parser that stops at the first non-digit would accept
        // this as 10.
        QTest::newRow("number with junk") << QStringList{"--answer-delay", "10ms"};
        // An empty value must not pass as 0.
        QTest::newRow("empty number") << QStringList{"--reconnect-ms", ""};
        QTest::newRow("negative byte gap") << QStringList{"--byte-gap", "-90"};
        QTest::newRow("byte gap without value") << QStringList{"--byte-gap"};
        // Twenty digits exceed a 64-bit integer, so overflow has to be refused, not wrapped or cut
        // to the largest value.
        QTest::newRow("huge number") << QStringList{"--hangup-after", "99999999999999999999"};
    }

    void refuses()
    {
        QFETCH(QStringList, arguments);
        std::string error;
        QVERIFY(!board::ParseOptions(Args(arguments), error));
        // The string was empty before the call, so any text in it comes from this refusal.
        QVERIFY(!error.empty());
    }

    void helpNamesEveryOption()
    {
        const QString help = QString::fromStdString(board::HelpText());
        for (const char *option : {"--port", "--silent", "--short", "--extra", "--banner", "--banner-every",
                                   "--hangup-after", "--reconnect-ms", "--answer-delay", "--fast", "--byte-gap", "--log", "--help"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // The help must also name the channels, Ch1 to Ch6.
        for (int c = 1; c <= 6; ++c)
            QVERIFY(help.contains(QStringLiteral("Ch%1").arg(c)));
    }
};

// No test here needs a window, so the plain core application is enough and no display is required.
QTEST_GUILESS_MAIN(TestBoardOptions)
#include "test_board_options.moc"
