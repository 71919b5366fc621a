// quorvel-cli's declared options: each command's parser takes exactly what its help
// and usage line name, refuses any of them given twice, and the help states the
// defaults and ranges the program uses; the port and number arguments as read.
#include "cli/captureoptions.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/options.h"
#include "protocol/protocol.h"

#include <QTest>

namespace cli = quorvel::cli;

namespace {

cli::CommandDeclaration Declared(const char *name)
{
    const std::optional<cli::CommandDeclaration> command = cli::FindCommand(QString::fromLatin1(name));
    return command.value_or(cli::CommandDeclaration{});
}

int RunNothing(const cli::CommandParser &, cli::Output &)
{
    return cli::kExitOk;
}

// A command with a value of every kind, two arguments it needs and one it may have.
cli::CommandDeclaration Sample()
{
    cli::CommandDeclaration command;
    command.name = QStringLiteral("sample");
    command.arguments = {
        {QStringLiteral("COMn"), cli::PortValue(), false, QStringLiteral("a port"), {}},
        {QStringLiteral("NAME"), cli::TextValue(QStringLiteral("the name")), false, QStringLiteral("a name"), {}},
        {QStringLiteral("MORE"), cli::TextValue(), true, QStringLiteral("more"), {}},
    };
    command.options = {
        {QStringLiteral("level"), QStringLiteral("N"), {}, {}, cli::NumberValue(3, 9, QStringLiteral("a level 3 to 9"))},
        {QStringLiteral("shape"), QStringLiteral("SHAPE"), {}, {}, cli::ChoiceValue({QStringLiteral("round"), QStringLiteral("flat")})},
        {QStringLiteral("file"), QStringLiteral("FILE"), {}, {}, cli::TextValue(QStringLiteral("the file name"))},
        {QStringLiteral("loud"), {}, {}, {}, {}},
    };
    command.run = RunNothing;
    return command;
}

} // namespace

class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void declaredOptions_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("valueName");
        for (const cli::CommandDeclaration &command : cli::Commands())
            for (const cli::OptionDeclaration &option : command.options)
                QTest::addRow("%s --%s", qPrintable(command.name), qPrintable(option.name))
                    << command.name << option.name << option.valueName;
    }
    void declaredOptions()
    {
        QFETCH(QString, command);
        QFETCH(QString, option);
        QFETCH(QString, valueName);
        cli::CommandDeclaration declaration;
        for (const cli::CommandDeclaration &each : cli::Commands())
            if (each.name == command)
                declaration = each;

        QStringList once{"--" + option};
        if (!valueName.isEmpty())
            once << "VALUE";
        cli::CommandParser parser(declaration);
        QVERIFY2(parser.Parse(once), qPrintable(parser.Error()));
        QVERIFY(parser.IsSet(option));
        if (!valueName.isEmpty())
            QCOMPARE(parser.Value(option), QString("VALUE"));
        QVERIFY(parser.PositionalArguments().isEmpty());

        cli::CommandParser twice(declaration);
        QVERIFY(!twice.Parse(once + once));
        QCOMPARE(twice.Error(), QString("option '--%1' is given more than once").arg(option));

        const QString help = cli::HelpText(declaration);
        const QString helpName = valueName.isEmpty() ? "  --" + option + " " : "  --" + option + " " + valueName + " ";
        QVERIFY2(help.contains(helpName), qPrintable(help));
        QVERIFY2(cli::UsageLine(declaration).contains("[--" + option), qPrintable(cli::UsageLine(declaration)));
    }

    // An option no command declares is refused by each; every command's help ends
    // its options with --help, which every parser takes.
    void undeclared()
    {
        for (const cli::CommandDeclaration &command : cli::Commands()) {
            cli::CommandParser parser(command);
            QVERIFY2(!parser.Parse({"--speed"}), qPrintable(command.name));
            QCOMPARE(parser.Error(), QString("Unknown option 'speed'."));
            cli::CommandParser help(command);
            QVERIFY(help.Parse({"-h"}));
            QVERIFY(help.HelpAsked());
            QVERIFY(cli::HelpText(command).contains("\n  --help                show this text\n"));
        }
    }

    // Each value is checked as its declaration says, arguments first, in their order;
    // the message is the one users get.
    void checkedValues_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: taken
        QTest::newRow("all there") << QStringList{"COM3", "x", "--level", "3", "--shape", "flat", "--file", "f", "--loud"} << "";
        QTest::newRow("optional one given") << QStringList{"com6", "x", "y", "--level", "9"} << "";
        QTest::newRow("none") << QStringList{} << "sample needs a port and a name";
        QTest::newRow("one short") << QStringList{"COM1"} << "sample needs a port and a name";
        QTest::newRow("one too many") << QStringList{"COM1", "x", "y", "z"} << "unexpected argument 'z'";
        QTest::newRow("bad port") << QStringList{"COM7", ""} << "'COM7' is not a port name COM1 to COM6";
        QTest::newRow("empty name") << QStringList{"COM1", ""} << "the name is empty";
        QTest::newRow("empty optional") << QStringList{"COM1", "x", ""} << "";
        QTest::newRow("below the range") << QStringList{"COM1", "x", "--level", "2"} << "--level: '2' is not a level 3 to 9";
        QTest::newRow("above the range") << QStringList{"COM1", "x", "--level", "10"} << "--level: '10' is not a level 3 to 9";
        QTest::newRow("no choice") << QStringList{"COM1", "x", "--shape", "Round"} << "--shape: 'Round' is neither round nor flat";
        QTest::newRow("empty file") << QStringList{"COM1", "x", "--file", ""} << "--file: the file name is empty";
        QTest::newRow("first option first") << QStringList{"COM1", "x", "--shape", "no", "--level", "0"} << "--level: '0' is not a level 3 to 9";
        QTest::newRow("arguments before options") << QStringList{"COM0", "x", "--level", "0"} << "'COM0' is not a port name COM1 to COM6";
    }
    void checkedValues()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        cli::CommandParser parser(Sample());
        QVERIFY2(parser.Parse(arguments), qPrintable(parser.Error()));
        QCOMPARE(parser.Check(), error.isEmpty());
        QCOMPARE(parser.Error(), error);
    }

    // What a run reads: the values as their kinds take them, the fallback where one
    // was left out.
    void typedValues()
    {
        cli::CommandParser given(Sample());
        QVERIFY(given.Parse({"cOm4", "x", "--level", "007", "--file", "-"}));
        QVERIFY(given.Check());
        QCOMPARE(given.ArgumentPort(0), 4);
        QCOMPARE(given.Argument(1), QString("x"));
        QCOMPARE(given.Argument(2, "none"), QString("none"));
        QCOMPARE(given.Number("level", 5), 7LL);
        QCOMPARE(given.Text("file", "out"), QString("-"));
        QCOMPARE(given.Text("shape", "round"), QString("round"));
        QVERIFY(!given.IsSet("loud"));
    }

    // Every command runs through its declaration, and the usage and help show the
    // arguments as declared: one left optional in brackets.
    void everyCommandRuns()
    {
        QStringList names;
        for (const cli::CommandDeclaration &command : cli::Commands()) {
            QVERIFY2(command.run, qPrintable(command.name));
            QVERIFY2(!names.contains(command.name), qPrintable(command.name));
            names << command.name;
            bool optionalSeen = false;
            for (const cli::ArgumentDeclaration &argument : command.arguments) {
                QVERIFY2(!optionalSeen || argument.optional, qPrintable(command.name + " " + argument.name));
                optionalSeen = optionalSeen || argument.optional;
                const QString word = argument.optional ? "[" + argument.name + "]" : argument.name;
                QVERIFY2(cli::UsageLine(command).contains(" " + word), qPrintable(cli::UsageLine(command)));
            }
        }
        QVERIFY(!cli::FindCommand("Ports"));
        // Wrapped at 90 columns, under the command's name.
        QCOMPARE(cli::UsageLine(Sample()), QString("Usage: quorvel-cli sample [--level N] [--shape SHAPE] [--file FILE] "
                                                   "[--loud] COMn NAME\n                          [MORE]"));
    }

    // What the shell is offered: the commands first, then the options a command has
    // not been given yet, and the values a port or a choice takes.
    void completions_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        const QStringList ports{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
        // The commands in the help's order, then the main options.
        QStringList first;
        for (const cli::CommandDeclaration &command : cli::Commands())
            first << command.name;
        first << "--help" << "--version";
        QTest::newRow("nothing typed") << QStringList{""} << first;
        QTest::newRow("no words at all") << QStringList{} << first;
        QTest::newRow("a command begun") << QStringList{"c"} << QStringList{"capture"};
        QTest::newRow("a main option begun") << QStringList{"--v"} << QStringList{"--version"};
        QTest::newRow("capture's options") << QStringList{"capture", "--"}
                                           << QStringList{"--port", "--channel", "--count", "--interval", "--spectrum",
                                                          "--format", "--output", "--no-reopen", "--help"};
        QTest::newRow("capture, nothing typed") << QStringList{"capture", ""}
                                                << QStringList{"--port", "--channel", "--count", "--interval", "--spectrum",
                                                               "--format", "--output", "--no-reopen", "--help"};
        QTest::newRow("given ones left out") << QStringList{"capture", "--port", "COM1", "--spectrum", "--c"}
                                             << QStringList{"--channel", "--count"};
        QTest::newRow("a port after --port") << QStringList{"capture", "--port", ""} << ports;
        QTest::newRow("a port begun") << QStringList{"flash", "--port", "COM"} << ports;
        QTest::newRow("the channels") << QStringList{"capture", "--channel", ""} << QStringList{"1", "2", "3", "4", "5", "6"};
        QTest::newRow("no list of counts") << QStringList{"capture", "--count", ""} << QStringList{};
        QTest::newRow("the formats") << QStringList{"capture", "--format", "j"} << QStringList{"jsonl"};
        QTest::newRow("link's port") << QStringList{"link", ""} << ports;
        QTest::newRow("link's device") << QStringList{"link", "COM2", ""} << QStringList{};
        QTest::newRow("unlink's port begun") << QStringList{"unlink", "COM5"} << QStringList{"COM5"};
        QTest::newRow("options where a port is due") << QStringList{"link", "-"} << QStringList{"--help"};
        QTest::newRow("after --, arguments only") << QStringList{"unlink", "--", ""} << ports;
        QTest::newRow("unknown command") << QStringList{"plot", ""} << QStringList{};
    }
    void completions()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QCOMPARE(cli::Completions(words), offered);
    }

    // The help says what the program does when an option is left out.
    void captureHelpStatesDefaults()
    {
        const cli::CaptureOptions defaults;
        const QString help = cli::HelpText(Declared("capture"));
        const QString port = QString::fromStdString(quorvel::protocol::PortName(defaults.port));
        QVERIFY2(help.contains("--port COMn           the port (default " + port + ")\n"), qPrintable(help));
        QVERIFY(help.contains(QString("the channel, %1 to %2 (default %3)")
                                  .arg(quorvel::protocol::kFirstChannel)
                                  .arg(quorvel::protocol::kLastChannel)
                                  .arg(defaults.channel)));
        QVERIFY(help.contains(QString("0 for no end (default %1)").arg(defaults.count)));
        QCOMPARE(defaults.intervalMs, quorvel::protocol::kRepeatIntervalMs);
        QVERIFY(help.contains(QString("between the starts of captures (default %1)").arg(quorvel::protocol::kRepeatIntervalMs)));
        QVERIFY(help.contains(defaults.format == cli::OutputFormat::Csv ? "csv (default) or jsonl" : "csv or jsonl (default)"));
        // The line settings are the settings string's: "COMn:38400,N,8,1".
        const QString settings = QString::fromStdString(quorvel::protocol::PortSettings(defaults.port));
        const QStringList fields = settings.section(':', 1).split(',');
        QCOMPARE(fields.size(), 4);
        QVERIFY2(help.contains(QString("at %1 baud, %2%3%4,").arg(fields[0], fields[2], fields[1], fields[3])), qPrintable(help));
        QVERIFY(help.contains(QString("%1 samples read back").arg(quorvel::protocol::kRecordLength)));
        QVERIFY(help.contains(QString("tries every %1 s").arg(defaults.reopenMs / 1000.0)));
    }

    // The range of ports is the window's.
    void portRange()
    {
        const QString range = QString("COM%1 to COM%2").arg(quorvel::protocol::kFirstPort).arg(quorvel::protocol::kLastPort);
        QCOMPARE(cli::PortRangeText(), range);
        QVERIFY(cli::MainHelp().contains("list " + range + " with"));
        QVERIFY(cli::HelpText(Declared("ports")).contains("One line per port, " + range + ":"));
        for (const cli::CommandDeclaration &command : cli::Commands()) {
            QVERIFY2(cli::MainHelp().contains("\n  " + command.name + " "), qPrintable(command.name));
            QVERIFY(cli::MainUsage().contains(command.name));
        }
    }

    void portArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::newRow("COM1") << "COM1" << 1;
        QTest::newRow("COM6") << "COM6" << 6;
        QTest::newRow("lower case") << "com2" << 2;
        QTest::newRow("mixed case") << "cOm3" << 3;
        QTest::newRow("COM0") << "COM0" << 0;
        QTest::newRow("COM7") << "COM7" << 0;
        QTest::newRow("COM12") << "COM12" << 0;
        QTest::newRow("leading zero") << "COM02" << 0;
        QTest::newRow("no number") << "COM" << 0;
        QTest::newRow("number alone") << "2" << 0;
        QTest::newRow("sign") << "COM+2" << 0;
        QTest::newRow("blank inside") << "COM 2" << 0;
        QTest::newRow("blank before") << " COM2" << 0;
        QTest::newRow("line end after") << "COM2\n" << 0;
        QTest::newRow("system name") << "ttyS1" << 0;
        QTest::newRow("full-width letters") << QString::fromUtf8("\xef\xbc\xa3\xef\xbc\xaf\xef\xbc\xad" "2") << 0;
        QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("COM\xd9\xa2") << 0;
    }
    void portArguments()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(cli::ParsePortArgument(text).value_or(0), port);
    }

    void numberArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("value"); // -1: refused
        QTest::newRow("lowest") << "1" << qint64(1) << qint64(6) << qint64(1);
        QTest::newRow("highest") << "6" << qint64(1) << qint64(6) << qint64(6);
        QTest::newRow("below") << "0" << qint64(1) << qint64(6) << qint64(-1);
        QTest::newRow("above") << "7" << qint64(1) << qint64(6) << qint64(-1);
        QTest::newRow("leading zeros") << "0042" << qint64(0) << cli::kMaxIntervalMs << qint64(42);
        QTest::newRow("a day") << "86400000" << qint64(0) << cli::kMaxIntervalMs << cli::kMaxIntervalMs;
        QTest::newRow("more than a day") << "86400001" << qint64(0) << cli::kMaxIntervalMs << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(0) << cli::kMaxCount << qint64(-1);
        QTest::newRow("fraction") << "1.5" << qint64(0) << cli::kMaxCount << qint64(-1);
        QTest::newRow("huge") << "99999999999999999999" << qint64(0) << cli::kMaxCount << qint64(-1);
    }
    void numberArguments()
    {
        QFETCH(QString, text);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(qint64, value);
        const std::optional<long long> parsed = cli::ParseNumberArgument(text, minimum, maximum);
        QCOMPARE(qint64(parsed.value_or(-1)), value);
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
