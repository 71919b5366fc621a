// The emulated board's own logic: the signals it puts on the analog inputs (which the
// exchange tests use as their reference, so they are pinned here to what --help
// promises), its check of the chip's line settings, and its options.
#include "boards/avr/analoginputs.h"
#include "boards/avr/linecheck.h"
#include "boards/avr/options.h"

#include <QTest>

#include <string>
#include <vector>

// Table-driven checks that call the emulated board's functions directly, with no board process or
// serial port. Most tests are a pair of slots: the one ending in _data fills a table, and its
// namesake runs once per row, fetches the columns by name and compares the result of one call with
// the expected column. Register rows pass through Registers on their way to LineProblem or
// FrameCycles, and option rows go to ParseOptions as argument lists. The slots share no state, so
// they do not depend on the order they run in.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// UCSR0A, UCSR0B and UCSR0C bits.
constexpr std::uint8_t kU2x = 1 << 1;
// The top bit of the three-bit character size. It sits in UCSR0B, apart from the other two in
// UCSR0C, so nine data bits need this bit together with kEightBits.
constexpr std::uint8_t kUcsz2 = 1 << 2;
// Selects a second stop bit. LineProblem accepts it, yet it makes the frame one bit longer in
// FrameCycles.
constexpr std::uint8_t kUsbs = 1 << 3;
// Parity is a two-bit field at bits 5 and 4, not two separate flags: 2 means even and 3 means odd.
constexpr std::uint8_t kUpmEven = 2 << 4;
constexpr std::uint8_t kUpmOdd = 3 << 4;
constexpr std::uint8_t kSynchronous = 1 << 6;
// The low two size bits, both set: eight data bits while kUcsz2 is clear, nine once it is set.
constexpr std::uint8_t kEightBits = 3 << 1;
constexpr std::uint8_t kSevenBits = 2 << 1;

// Takes the values in the column order of the data tables. ubrr is the divider less one, so 51
// stands for a divider of 52.
quorvel::boards::avr::UartRegisters Registers(std::uint8_t ucsra, std::uint8_t ucsrb, std::uint8_t ucsrc, std::uint16_t ubrr)
{
    quorvel::boards::avr::UartRegisters registers;
    registers.ucsra = ucsra;
    registers.ucsrb = ucsrb;
    registers.ucsrc = ucsrc;
    registers.ubrr = ubrr;
    return registers;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs a test with its table purely
// by name, so renaming one slot of a pair without the other leaves the test without its rows.
class TestAvrSupport : public QObject
{
    Q_OBJECT

private slots:
    void inputVoltage_data();
    void inputVoltage();
    void helpNamesEveryInput();
    void lineProblem_data();
    void lineProblem();
    void lineProblemAtThePortsRate_data();
    void lineProblemAtThePortsRate();
    void usbBridgeBaud_data();
    void usbBridgeBaud();
    void bootloaderOptions();
    void frameCycles_data();
    void frameCycles();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
};

void TestAvrSupport::inputVoltage_data()
{
    // Channels count from 1 while the analog inputs count from 0, so channel 1 is A0 and channel 6
    // is A5.
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("millivolts");

    QTest::newRow("A0 sine at 0") << 1 << 0.0 << 2500.0;
    // The sine swings 2000 mV around 2500 mV with a period of 20 ms: a quarter period, 5 ms, gives
    // 4500, and three quarters, 15 ms, gives 500.
    QTest::newRow("A0 sine crest at 5 ms") << 1 << 0.005 << 4500.0;
    QTest::newRow("A0 sine trough at 15 ms") << 1 << 0.015 << 500.0;
    QTest::newRow("A0 sine crest a period later") << 1 << 0.025 << 4500.0;
    QTest::newRow("A1 constant") << 2 << 0.0123 << 1000.0;
    QTest::newRow("A2 square high at 0") << 3 << 0.0 << 5000.0;
    // The square wave changes every 5 ms. Rows sit 0.1 ms to either side of an edge, because
    // exactly on it floating-point rounding could decide the level.
    QTest::newRow("A2 square high at 4.9 ms") << 3 << 0.0049 << 5000.0;
    QTest::newRow("A2 square low at 5.1 ms") << 3 << 0.0051 << 0.0;
    QTest::newRow("A2 square high again at 10.1 ms") << 3 << 0.0101 << 5000.0;
    QTest::newRow("A3 triangle at 0") << 4 << 0.0 << 1000.0;
    // The triangle climbs 3000 mV in 20 ms, or 150 mV per ms: 1000 + 10 x 150 = 2500. It falls at
    // the same pace, so 30 ms gives 2500 again.
    QTest::newRow("A3 triangle rising at 10 ms") << 4 << 0.010 << 2500.0;
    QTest::newRow("A3 triangle peak at 20 ms") << 4 << 0.020 << 4000.0;
    QTest::newRow("A3 triangle falling at 30 ms") << 4 << 0.030 << 2500.0;
    QTest::newRow("A4 constant") << 5 << 7.5 << 4000.0;
    QTest::newRow("A5 ramp at 0") << 6 << 0.0 << 0.0;
    QTest::newRow("A5 ramp halfway at 10 ms") << 6 << 0.010 << 2500.0;
    QTest::newRow("A5 ramp near the top at 19 ms") << 6 << 0.019 << 4750.0;
    // The ramp gains 250 mV per ms and drops to 0 every 20 ms, so 21 ms is 1 ms into the second
    // ramp: 250 mV.
    QTest::newRow("A5 ramp restarted at 21 ms") << 6 << 0.021 << 250.0;
    // Channels just outside 1 to 6, here 7 and 0, read as 0 mV.
    QTest::newRow("no input 6") << 7 << 0.005 << 0.0;
    QTest::newRow("no input -1") << 0 << 0.005 << 0.0;
}

void TestAvrSupport::inputVoltage()
{
    QFETCH(int, channel);
    QFETCH(double, seconds);
    QFETCH(double, millivolts);
    const double actual = quorvel::boards::avr::ChannelMillivolts(channel, seconds);
    // An absolute tolerance, since QCOMPARE on doubles is relative and would reject a tiny
    // rounding residue where 0 mV is expected.
    QVERIFY2(std::abs(actual - millivolts) < 1e-6,
             qPrintable(QStringLiteral("%1 mV instead of %2 mV").arg(actual).arg(millivolts)));
}

void TestAvrSupport::helpNamesEveryInput()
{
    const QString help = QString::fromStdString(quorvel::boards::avr::HelpText());
    for (int channel = quorvel::protocol::kFirstChannel; channel <= quorvel::protocol::kLastChannel; ++channel) {
        // Builds the text from the same ChannelDescription the board offers, so the help must
        // carry each description word for word, with two spaces before it. Channel 1 gives a line
        // starting "A0 (channel 1)".
        const QString line = QStringLiteral("A%1 (channel %2)  %3")
                                 .arg(channel - 1)
                                 .arg(channel)
                                 .arg(QString::fromLatin1(quorvel::boards::avr::ChannelDescription(channel)));
        QVERIFY2(help.contains(line), qPrintable(line));
    }
}

void TestAvrSupport::lineProblem_data()
{
    QTest::addColumn<int>("ucsra");
    QTest::addColumn<int>("ucsrb");
    QTest::addColumn<int>("ucsrc");
    QTest::addColumn<int>("ubrr");
    QTest::addColumn<QString>("problem");

    // The rate is 16 MHz / (8 x (UBRR + 1)) with U2X and 16 MHz / (16 x (UBRR + 1)) without. Here
    // 16000000 / 416 = 38462. The int() casts matter: a value streamed into a row must have
    // exactly its column's type.
    QTest::newRow("38462 baud with U2X") << int(kU2x) << 0 << int(kEightBits) << 51 << QString();
    QTest::newRow("38462 baud without U2X") << 0 << 0 << int(kEightBits) << 25 << QString();
    QTest::newRow("two stop bits are read fine") << int(kU2x) << 0 << int(kEightBits | kUsbs) << 51 << QString();
    QTest::newRow("U2X forgotten") << 0 << 0 << int(kEightBits) << 51 << QStringLiteral("19231 baud instead of 38400");
    QTest::newRow("9600 baud") << int(kU2x) << 0 << int(kEightBits) << 207 << QStringLiteral("9615 baud instead of 38400");
    // This row and the next pin the tolerance from both sides: 16000000 / 424 = 37736 is 1.7 %
    // below 38400 and passes, while 16000000 / 408 = 39216 is 2.1 % above and is reported.
    QTest::newRow("UBRR one high: 1.7 % slow") << int(kU2x) << 0 << int(kEightBits) << 52 << QString();
    QTest::newRow("UBRR one low: 2.1 % fast") << int(kU2x) << 0 << int(kEightBits) << 50
                                              << QStringLiteral("39216 baud instead of 38400");
    QTest::newRow("reset value of UBRR") << 0 << 0 << int(kEightBits) << 0
                                         << QStringLiteral("1000000 baud instead of 38400");
    QTest::newRow("seven data bits") << int(kU2x) << 0 << int(kSevenBits) << 51
                                     << QStringLiteral("7 data bits instead of 8");
    // UCSR0C is the same as for eight bits; only the bit in UCSR0B makes it nine, so LineProblem
    // has to look at both registers.
    QTest::newRow("nine data bits") << int(kU2x) << int(kUcsz2) << int(kEightBits) << 51
                                    << QStringLiteral("9 data bits instead of 8");
    QTest::newRow("even parity") << int(kU2x) << 0 << int(kEightBits | kUpmEven) << 51
                                 << QStringLiteral("even parity instead of none");
    QTest::newRow("synchronous") << int(kU2x) << 0 << int(kEightBits | kSynchronous) << 51
                                 << QStringLiteral("not in asynchronous mode");
    // Problems are joined with a comma, the rate before the parity. The comparison is exact, so
    // this order is part of what is checked.
    QTest::newRow("several at once") << 0 << 0 << int(kEightBits | kUpmOdd) << 51
                                     << QStringLiteral("19231 baud instead of 38400, odd parity instead of none");
}

void TestAvrSupport::lineProblem()
{
    QFETCH(int, ucsra);
    QFETCH(int, ucsrb);
    QFETCH(int, ucsrc);
    QFETCH(int, ubrr);
    QFETCH(QString, problem);
    const auto registers = Registers(static_cast<std::uint8_t>(ucsra), static_cast<std::uint8_t>(ucsrb),
                                     static_cast<std::uint8_t>(ucsrc), static_cast<std::uint16_t>(ubrr));
    // Without a line rate the comparison is against 38400. An empty string means that no problem
    // was found.
    QCOMPARE(QString::fromStdString(quorvel::boards::avr::LineProblem(registers, 16'000'000)), problem);
}

void TestAvrSupport::frameCycles_data()
{
    QTest::addColumn<int>("ucsra");
    QTest::addColumn<int>("ucsrb");
    QTest::addColumn<int>("ucsrc");
    QTest::addColumn<int>("ubrr");
    QTest::addColumn<qulonglong>("cycles");

    // 8N1 at 38462 baud: 10 bits of 8 x 52 cycles.
    QTest::newRow("8N1 with U2X") << int(kU2x) << 0 << int(kEightBits) << 51 << 4160ULL;
    // 16 x 26 = 416 cycles per bit, the same as 8 x 52 with U2X, so both rows expect 4160.
    QTest::newRow("8N1 without U2X") << 0 << 0 << int(kEightBits) << 25 << 4160ULL;
    // One start bit, eight data bits, one parity bit and two stop bits make 12 bits: 12 x 416 =
    // 4992.
    QTest::newRow("8E2: 12 bits") << 0 << 0 << int(kEightBits | kUpmEven | kUsbs) << 25 << 4992ULL;
    QTest::newRow("7N1: 9 bits") << int(kU2x) << 0 << int(kSevenBits) << 51 << 3744ULL;
    QTest::newRow("9N1: 11 bits") << int(kU2x) << int(kUcsz2) << int(kEightBits) << 51 << 4576ULL;
}

void TestAvrSupport::frameCycles()
{
    QFETCH(int, ucsra);
    QFETCH(int, ucsrb);
    QFETCH(int, ucsrc);
    QFETCH(int, ubrr);
    QFETCH(qulonglong, cycles);
    const auto registers = Registers(static_cast<std::uint8_t>(ucsra), static_cast<std::uint8_t>(ucsrb),
                                     static_cast<std::uint8_t>(ucsrc), static_cast<std::uint16_t>(ubrr));
    // QCOMPARE wants the same type on both sides, hence the cast to the column's type.
    QCOMPARE(static_cast<qulonglong>(quorvel::boards::avr::FrameCycles(registers)), cycles);
}

void TestAvrSupport::lineProblemAtThePortsRate_data()
{
    QTest::addColumn<int>("ucsra");
    QTest::addColumn<int>("ubrr");
    QTest::addColumn<double>("lineBaud");
    QTest::addColumn<QString>("problem");

    // optiboot: 115200 baud asked for, UBRR0 16 with U2X gives 117647.
    QTest::newRow("optiboot against an Uno's USB chip") << int(kU2x) << 16 << quorvel::boards::avr::UsbBridgeBaud(115200) << QString();
    // 117647 is 2.1 % above an exact 115200 and so out of tolerance, though it equals what the USB
    // chip really makes in the row above.
    QTest::newRow("optiboot against an exact 115200") << int(kU2x) << 16 << 115200.0
                                                       << QStringLiteral("117647 baud instead of 115200");
    QTest::newRow("the firmware while the PC is at 115200")
        << int(kU2x) << 51 << quorvel::boards::avr::UsbBridgeBaud(115200) << QStringLiteral("38462 baud instead of 117647");
    QTest::newRow("optiboot while the PC tries 57600")
        << int(kU2x) << 16 << quorvel::boards::avr::UsbBridgeBaud(57600) << QStringLiteral("117647 baud instead of 57143");
    QTest::newRow("the firmware against the Uno's 38400") << int(kU2x) << 51 << quorvel::boards::avr::UsbBridgeBaud(38400) << QString();
    // A rate of 0 is reported as a mismatch, not taken to mean that anything goes.
    QTest::newRow("a port of no known rate") << int(kU2x) << 51 << 0.0 << QStringLiteral("38462 baud instead of 0");
}

void TestAvrSupport::lineProblemAtThePortsRate()
{
    QFETCH(int, ucsra);
    QFETCH(int, ubrr);
    QFETCH(double, lineBaud);
    QFETCH(QString, problem);
    // The frame is held at eight data bits, no parity and one stop bit, so only the rate can cause
    // a problem here.
    const auto registers = Registers(static_cast<std::uint8_t>(ucsra), 0, static_cast<std::uint8_t>(kEightBits),
                                     static_cast<std::uint16_t>(ubrr));
    QCOMPARE(QString::fromStdString(quorvel::boards::avr::LineProblem(registers, 16'000'000, lineBaud)), problem);
}

void TestAvrSupport::usbBridgeBaud_data()
{
    QTest::addColumn<double>("asked");
    QTest::addColumn<double>("made");

    // The divider is 2000000 / asked, rounded to a whole number: 52.08 becomes 52, and 34.72 in
    // the next row becomes 35, so it goes to the nearest and is not cut off.
    QTest::newRow("38400: divider 52") << 38400.0 << 16e6 / (8 * 52);
    QTest::newRow("57600: divider 35") << 57600.0 << 16e6 / (8 * 35);
    QTest::newRow("115200: divider 17") << 115200.0 << 16e6 / (8 * 17);
    QTest::newRow("9600: divider 208") << 9600.0 << 16e6 / (8 * 208);
    // 2000000 / 4000000 is 0.5, but the divider does not go below 1, so 2000000 baud is the most
    // that is made.
    QTest::newRow("above the clock: divider 1") << 4e6 << 2e6;
    QTest::newRow("none") << 0.0 << 0.0;
}

void TestAvrSupport::usbBridgeBaud()
{
    QFETCH(double, asked);
    QFETCH(double, made);
    QCOMPARE(quorvel::boards::avr::UsbBridgeBaud(asked), made);
}

void TestAvrSupport::bootloaderOptions()
{
    const auto options = quorvel::boards::avr::ParseOptions({"--bootloader", "/b/optiboot.hex", "--save-flash", "f.bin"});
    // QVERIFY2 returns from the test on failure, so the options below are reached only when
    // parsing succeeded.
    QVERIFY2(options.IsOk(), options.Reason().c_str());
    QCOMPARE(options->bootloader, std::string("/b/optiboot.hex"));
    QCOMPARE(options->saveFlash, std::string("f.bin"));
    // Naming a bootloader leaves the firmware empty; neither option fills in the other.
    QCOMPARE(options->firmware, std::string());
    const auto plain = quorvel::boards::avr::ParseOptions({});
    QVERIFY(plain.IsOk());
    QVERIFY(plain->bootloader.empty() && plain->saveFlash.empty());
}

void TestAvrSupport::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("help");

    QTest::newRow("defaults") << QStringList{} << 2 << QString() << false;
    QTest::newRow("port") << QStringList{"--port", "COM7"} << 7 << QString() << false;
    QTest::newRow("highest port") << QStringList{"--port", "COM255"} << 255 << QString() << false;
    QTest::newRow("firmware") << QStringList{"--firmware", "/tmp/x.elf"} << 2
                              << QStringLiteral("/tmp/x.elf") << false;
    // A repeated option is no error: COM4 replaces COM3, and the firmware given between them is
    // kept.
    QTest::newRow("both, last port wins")
        << QStringList{"--port", "COM3", "--firmware", "a.elf", "--port", "COM4"} << 4
        << QStringLiteral("a.elf") << false;
    QTest::newRow("help") << QStringList{"--help"} << 2 << QString() << true;
    QTest::newRow("-h") << QStringList{"-h"} << 2 << QString() << true;
    QTest::newRow("version") << QStringList{"--version"} << 2 << QString() << false;
}

void TestAvrSupport::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, port);
    QFETCH(QString, firmware);
    QFETCH(bool, help);
    const auto options = quorvel::boards::avr::ParseOptions(args);
    QVERIFY2(options.IsOk(), options.Reason().c_str());
    QCOMPARE(options->port, port);
    QCOMPARE(QString::fromStdString(options->firmware), firmware);
    QCOMPARE(options->help, help);
    // Worked out from the arguments instead of a column, so every other row also checks that
    // version stays false.
    QCOMPARE(options->version, args.contains(QStringLiteral("--version")));
}

void TestAvrSupport::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    // COM0 and COM256 lie just outside the range; COM255, the highest accepted, is among the good
    // options.
    QTest::newRow("port 0") << QStringList{"--port", "COM0"}
                            << QStringLiteral("--port: expected COM1 to COM255, got \"COM0\"");
    QTest::newRow("port 256") << QStringList{"--port", "COM256"}
                              << QStringLiteral("--port: expected COM1 to COM255, got \"COM256\"");
    // What is missing is the parser's to word; the line names the option.
    QTest::newRow("port without value") << QStringList{"--port"} << QStringLiteral("--port");
    QTest::newRow("firmware without value") << QStringList{"--firmware"} << QStringLiteral("--firmware");
    // An empty value is not the same as a missing one: the parser gets a value and rejects it with
    // a message of its own, compared in full.
    QTest::newRow("empty firmware") << QStringList{"--firmware", ""}
                                    << QStringLiteral("--firmware: expected a file name");
    QTest::newRow("bootloader without value") << QStringList{"--bootloader"} << QStringLiteral("--bootloader");
    QTest::newRow("empty bootloader") << QStringList{"--bootloader", ""}
                                      << QStringLiteral("--bootloader: expected a file name");
    QTest::newRow("empty save-flash") << QStringList{"--save-flash", ""}
                                      << QStringLiteral("--save-flash: expected a file name");
    QTest::newRow("unknown") << QStringList{"--fast"}
                             << QStringLiteral("unknown option \"--fast\" (see --help)");
    QTest::newRow("stray argument") << QStringList{"COM3"}
                                    << QStringLiteral("unexpected argument \"COM3\" (see --help)");
}

void TestAvrSupport::badOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const auto options = quorvel::boards::avr::ParseOptions(args);
    QVERIFY(!options.IsOk());
    const QString got = QString::fromStdString(options.Reason());
    // An expected text that is just an option name, such as "--port", needs only to appear in a
    // one-line message. Anything else, such as "--port: expected a ..." with its spaces, must
    // match exactly.
    if (error.startsWith(QLatin1String("--")) && !error.contains(QLatin1Char(' ')))
        QVERIFY2(got.contains(error) && !got.contains(QLatin1Char('\n')), qPrintable(got));
    else
        QCOMPARE(got, error);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAvrSupport)
#include "test_avr_support.moc"
