// quorvel-cli's declared options: each command's parser takes exactly what its help
// and usage line name, refuses any of them given twice, and the help states the
// defaults and ranges the program uses; the port and number arguments as read.
#include "acquisition/capture.h"
#include "protocol/protocol.h"
#include "cli/capturesession.h"
#include "cli/options.h"

#include <QTest>

// Checks that the command declarations, the parser built from them, the help and usage texts and
// the program's constants agree. Qt Test runs a function once for each row of the function with
// the same name and _data at its end; the other tests walk cli::Commands() themselves. Nothing is
// shared between tests, as each builds its own parsers, so their order does not matter. Expected
// texts are largely put together from the protocol's constants and a default CaptureOptions, so a
// changed default has to reach the help as well.
class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void declaredOptions_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("valueName");
        // One row per pair of command and option, so a newly declared option is covered without a
        // change here. The command's name in the tag keeps apart options that two commands share.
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
        // The row carries strings alone, so the declaration is looked up again by name. Names have
        // to be unique: with two alike, the last would win.
        cli::CommandDeclaration declaration;
        for (const cli::CommandDeclaration &each : cli::Commands())
            if (each.name == command)
                declaration = each;

        // An option without a value name is a flag and stands alone; any other is followed by its
        // value as a separate argument, as in {"--port", "VALUE"}. The parser has to hand the word
        // on as it is, without judging it.
        QStringList once{"--" + option};
        if (!valueName.isEmpty())
            once << "VALUE";
        cli::CommandParser parser(declaration);
        QVERIFY2(parser.parse(once), qPrintable(parser.error()));
        QVERIFY(parser.isSet(option));
        if (!valueName.isEmpty())
            QCOMPARE(parser.value(option), QString("VALUE"));
        // Had the parser taken an option with a value for a flag, VALUE would be left over here.
        QVERIFY(parser.positionalArguments().isEmpty());

        // A fresh parser, so that the refusal comes from the repeated list and not from the parse
        // before. The same value twice counts as a repeat too.
        cli::CommandParser twice(declaration);
        QVERIFY(!twice.parse(once + once));
        QCOMPARE(twice.error(), QString("option '--%1' is given more than once").arg(option));

        const QString help = cli::HelpText(declaration);
        // The blanks at both ends keep a name from matching as the start of a longer one.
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
            QVERIFY2(!parser.parse({"--speed"}), qPrintable(command.name));
            QCOMPARE(parser.error(), QString("Unknown option 'speed'."));
            cli::CommandParser help(command);
            QVERIFY(help.parse({"-h"}));
            QVERIFY(help.helpAsked());
            // The line breaks at both ends pin the whole line, the column of its description
            // included.
            QVERIFY(cli::HelpText(command).contains("\n  --help                show this text\n"));
        }
    }

    // The help says what the program does when an option is left out.
    void captureHelpStatesDefaults()
    {
        const cli::CaptureOptions defaults;
        const QString help = cli::HelpText(cli::CaptureCommand());
        const QString port = QString::fromStdString(quorvel::protocol::PortName(defaults.port));
        QVERIFY2(help.contains("--port COMn           the port (default " + port + ")\n"), qPrintable(help));
        QVERIFY(help.contains(QString("the channel, %1 to %2 (default %3)")
                                  .arg(quorvel::protocol::kFirstChannel)
                                  .arg(quorvel::protocol::kLastChannel)
                                  .arg(defaults.channel)));
        QVERIFY(help.contains(QString("0 for no end (default %1)").arg(defaults.count)));
        // Ties the option's default to the protocol's interval, which the next check looks for in
        // the help.
        QCOMPARE(defaults.intervalMs, quorvel::protocol::kRepeatIntervalMs);
        QVERIFY(help.contains(QString("between the starts of captures (default %1)").arg(quorvel::protocol::kRepeatIntervalMs)));
        QVERIFY(help.contains(defaults.format == cli::OutputFormat::Csv ? "csv (default) or jsonl" : "csv or jsonl (default)"));
        // The line settings are the settings string's: "COMn:38400,N,8,1".
        const QString settings = QString::fromStdString(quorvel::protocol::PortSettings(defaults.port));
        // Everything after the first colon, split at the commas: "COM2:38400,N,8,1" gives 38400,
        // N, 8 and 1.
        const QStringList fields = settings.section(':', 1).split(',');
        QCOMPARE(fields.size(), 4);
        // The help puts the data bits before the parity, hence the order 0, 2, 1, 3: the fields
        // above read "at 38400 baud, 8N1,".
        QVERIFY2(help.contains(QString("at %1 baud, %2%3%4,").arg(fields[0], fields[2], fields[1], fields[3])), qPrintable(help));
        QVERIFY(help.contains(QString("%1 samples read back").arg(quorvel::protocol::kRecordLength)));
        // Dividing by 1000.0 keeps a fraction: 1500 ms would read 1.5 s, where a whole-number
        // division would give 1.
        QVERIFY(help.contains(QString("tries every %1 s").arg(defaults.reopenMs / 1000.0)));
    }

    // The range of ports is the window's.
    void portRange()
    {
        const QString range = QString("COM%1 to COM%2").arg(quorvel::protocol::kFirstPort).arg(quorvel::protocol::kLastPort);
        QCOMPARE(cli::PortRangeText(), range);
        QVERIFY(cli::MainHelp().contains("list " + range + " with"));
        QVERIFY(cli::HelpText(cli::PortsCommand()).contains("One line per port, " + range + ":"));
        for (const cli::CommandDeclaration &command : cli::Commands()) {
            // The line break and the two blanks tie the name to the start of its own line; without
            // them "link " would also be found inside "unlink ".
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
        // A regular expression that ends in $ also matches before a final line break, so this row
        // needs an exact comparison of the whole text.
        QTest::newRow("line end after") << "COM2\n" << 0;
        QTest::newRow("system name") << "ttyS1" << 0;
        // The literal is in two pieces because a hexadecimal escape takes in every hexadecimal
        // digit after it: written together, the 2 would become part of the last escape.
        QTest::newRow("full-width letters") << QString::fromUtf8("\xef\xbc\xa3\xef\xbc\xaf\xef\xbc\xad" "2") << 0;
        // Unicode counts this character as a digit, so a test such as QChar::isDigit would let it
        // through.
        QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("COM\xd9\xa2") << 0;
    }
    void portArguments()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        // 0 can stand for a refusal because the ports begin at 1.
        QCOMPARE(cli::ParsePortArgument(text).value_or(0), port);
    }

    void numberArguments_data()
    {
        QTest::addColumn<QString>("text");
        // A row's values must have exactly the column's type, so the literals are wrapped in
        // qint64; a plain 1 would be an int.
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("value"); // -1: refused
        QTest::newRow("lowest") << "1" << qint64(1) << qint64(6) << qint64(1);
        QTest::newRow("highest") << "6" << qint64(1) << qint64(6) << qint64(6);
        QTest::newRow("below") << "0" << qint64(1) << qint64(6) << qint64(-1);
        QTest::newRow("above") << "7" << qint64(1) << qint64(6) << qint64(-1);
        // Leading zeros do not make the number octal: the result is 42, not 34.
        QTest::newRow("leading zeros") << "0042" << qint64(0) << cli::kMaxIntervalMs << qint64(42);
        // 24 * 60 * 60 * 1000 ms is 86400000, the highest interval taken; the next row is one
        // more.
        QTest::newRow("a day") << "86400000" << qint64(0) << cli::kMaxIntervalMs << cli::kMaxIntervalMs;
        QTest::newRow("more than a day") << "86400001" << qint64(0) << cli::kMaxIntervalMs << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(0) << cli::kMaxCount << qint64(-1);
        QTest::newRow("fraction") << "1.5" << qint64(0) << cli::kMaxCount << qint64(-1);
        // Twenty digits do not fit into 64 bits, whose highest signed value has nineteen, so this
        // must be refused and not wrapped round.
        QTest::newRow("huge") << "99999999999999999999" << qint64(0) << cli::kMaxCount << qint64(-1);
    }
    void numberArguments()
    {
        QFETCH(QString, text);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(qint64, value);
        const std::optional<long long> parsed = cli::ParseNumberArgument(text, minimum, maximum);
        // -1 can stand for a refusal because no row has a minimum below 0.
        QCOMPARE(qint64(parsed.value_or(-1)), value);
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
