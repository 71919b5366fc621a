// Parsing of port settings strings and quoting of untrusted text for messages.
#include "ports/settings.h"

#include <QTest>

#include <limits>
#include <optional>
#include <string>

using quorvel::ports::Parity;
using quorvel::ports::PortSettings;
using quorvel::ports::StopBits;

// Lets a test table carry PortSettings as a column, since Qt Test passes columns through the
// metatype system. The macro must be used outside any namespace.
Q_DECLARE_METATYPE(PortSettings)

namespace {

// Sets all five fields, so an expected value never rests on a default in PortSettings.
PortSettings Settings(int port, int baud, Parity parity, int data, StopBits stop)
{
    PortSettings s;
    s.port = port;
    s.baud = baud;
    s.parity = parity;
    s.dataBits = data;
    s.stopBits = stop;
    return s;
}

// Gives failure messages readable values for both sides. Parity and stop bits appear as their enum
// numbers, not as the letters used in the settings text.
QString describe(const PortSettings &s)
{
    return QStringLiteral("COM%1 %2 baud, parity %3, %4 data bits, stop bits %5")
        .arg(s.port)
        .arg(s.baud)
        .arg(static_cast<int>(s.parity))
        .arg(s.dataBits)
        .arg(static_cast<int>(s.stopBits));
}

} // namespace

// Tests the text functions of the ports library: ParseSettings, ParseWholeNumber and
// QuoteForMessage. Each test has a _data slot that supplies its rows. Input is passed as a
// string_view with an explicit length, because several rows contain a NUL byte that would end a C
// string early.
class TestPortsSettings : public QObject
{
    Q_OBJECT

private slots:
    void acceptsWellFormed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<PortSettings>("expected");
        QTest::newRow("usual") << QByteArray("COM2:38400,N,8,1") << Settings(2, 38400, Parity::None, 8, StopBits::One);
        // This row and the next hold the inclusive limits, ports 1 to 255 and 50 to 4000000 baud.
        // The rejected rows try the values just outside them.
        QTest::newRow("lowest port and baud") << QByteArray("COM1:50,E,5,1.5")
                                              << Settings(1, 50, Parity::Even, 5, StopBits::OneAndHalf);
        QTest::newRow("highest port and baud") << QByteArray("COM255:4000000,O,7,2")
                                               << Settings(255, 4000000, Parity::Odd, 7, StopBits::Two);
        QTest::newRow("mark") << QByteArray("COM10:9600,M,6,1") << Settings(10, 9600, Parity::Mark, 6, StopBits::One);
        QTest::newRow("space") << QByteArray("COM99:115200,S,8,2") << Settings(99, 115200, Parity::Space, 8, StopBits::Two);
        // Only the parity letter may be lower case; the COM prefix may not, as the "lower-case
        // com" row shows.
        QTest::newRow("lower-case parity n") << QByteArray("COM3:19200,n,8,1") << Settings(3, 19200, Parity::None, 8, StopBits::One);
        QTest::newRow("lower-case parity e") << QByteArray("COM3:19200,e,8,1") << Settings(3, 19200, Parity::Even, 8, StopBits::One);
        QTest::newRow("lower-case parity o") << QByteArray("COM3:19200,o,8,1") << Settings(3, 19200, Parity::Odd, 8, StopBits::One);
        QTest::newRow("lower-case parity m") << QByteArray("COM3:19200,m,8,1") << Settings(3, 19200, Parity::Mark, 8, StopBits::One);
        QTest::newRow("lower-case parity s") << QByteArray("COM3:19200,s,8,1") << Settings(3, 19200, Parity::Space, 8, StopBits::One);
        // Speeds are checked against a range and not a list of usual rates.
        QTest::newRow("non-standard baud") << QByteArray("COM4:12345,N,8,1") << Settings(4, 12345, Parity::None, 8, StopBits::One);
    }

    void acceptsWellFormed()
    {
        QFETCH(QByteArray, text);
        QFETCH(PortSettings, expected);
        const auto parsed = quorvel::ports::ParseSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        QVERIFY(parsed.has_value());
        // The check above has already returned if there was no value, so parsed can be
        // dereferenced here. Comparing with == and describing both sides shows which field
        // differs.
        QVERIFY2(*parsed == expected, qPrintable(describe(*parsed) + " instead of " + describe(expected)));
    }

    // Most rows change one thing in the valid text COM2:38400,N,8,1, so a row that is wrongly
    // accepted points to the rule that was lost.
    void rejectsMalformed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("port only") << QByteArray("COM2");
        QTest::newRow("port and colon") << QByteArray("COM2:");
        QTest::newRow("no port") << QByteArray(":38400,N,8,1");
        QTest::newRow("missing stop bits") << QByteArray("COM2:38400,N,8");
        QTest::newRow("empty stop bits") << QByteArray("COM2:38400,N,8,");
        QTest::newRow("missing parity") << QByteArray("COM2:38400,8,1");
        QTest::newRow("empty field") << QByteArray("COM2:38400,,8,1");
        QTest::newRow("extra field") << QByteArray("COM2:38400,N,8,1,X");
        QTest::newRow("trailing comma") << QByteArray("COM2:38400,N,8,1,");
        QTest::newRow("second colon") << QByteArray("COM2:38400:N,8,1");
        QTest::newRow("comma for colon") << QByteArray("COM2,38400,N,8,1");
        QTest::newRow("lower-case com") << QByteArray("com2:38400,N,8,1");
        QTest::newRow("other prefix") << QByteArray("TTY2:38400,N,8,1");
        QTest::newRow("no port number") << QByteArray("COM:38400,N,8,1");
        QTest::newRow("port zero") << QByteArray("COM0:38400,N,8,1");
        QTest::newRow("port 256") << QByteArray("COM256:38400,N,8,1");
        // Leading zeros are refused in ports, speeds and data bits, so a number has a single
        // spelling.
        QTest::newRow("port leading zero") << QByteArray("COM02:38400,N,8,1");
        QTest::newRow("port negative") << QByteArray("COM-2:38400,N,8,1");
        QTest::newRow("port plus sign") << QByteArray("COM+2:38400,N,8,1");
        QTest::newRow("port hex") << QByteArray("COM0x2:38400,N,8,1");
        // 4294967298 is 2^32 + 2. Cut to 32 bits it would become 2, a valid port, so the range has
        // to be checked before any narrowing.
        QTest::newRow("port huge") << QByteArray("COM4294967298:38400,N,8,1");
        QTest::newRow("baud zero") << QByteArray("COM2:0,N,8,1");
        QTest::newRow("baud too low") << QByteArray("COM2:49,N,8,1");
        QTest::newRow("baud too high") << QByteArray("COM2:4000001,N,8,1");
        // Twenty nines exceed the int64 maximum of 9223372036854775807, so the reader must stop
        // before the value wraps.
        QTest::newRow("baud overflowing int64") << QByteArray("COM2:99999999999999999999,N,8,1");
        QTest::newRow("baud negative") << QByteArray("COM2:-38400,N,8,1");
        QTest::newRow("baud leading zero") << QByteArray("COM2:038400,N,8,1");
        QTest::newRow("baud fraction") << QByteArray("COM2:38400.5,N,8,1");
        QTest::newRow("baud letters") << QByteArray("COM2:fast,N,8,1");
        QTest::newRow("unknown parity") << QByteArray("COM2:38400,X,8,1");
        QTest::newRow("parity word") << QByteArray("COM2:38400,None,8,1");
        QTest::newRow("data bits 4") << QByteArray("COM2:38400,N,4,1");
        QTest::newRow("data bits 9") << QByteArray("COM2:38400,N,9,1");
        QTest::newRow("data bits two digits") << QByteArray("COM2:38400,N,08,1");
        QTest::newRow("stop bits 0") << QByteArray("COM2:38400,N,8,0");
        QTest::newRow("stop bits 3") << QByteArray("COM2:38400,N,8,3");
        // Stop bits are matched by spelling, not by value: 1, 1.5 and 2 are accepted, while 1.0 is
        // not.
        QTest::newRow("stop bits 1.0") << QByteArray("COM2:38400,N,8,1.0");
        // A decimal comma splits the text into one field too many.
        QTest::newRow("stop bits 1,5") << QByteArray("COM2:38400,N,8,1,5");
        QTest::newRow("stop bits 2.5") << QByteArray("COM2:38400,N,8,2.5");
        QTest::newRow("leading space") << QByteArray(" COM2:38400,N,8,1");
        QTest::newRow("trailing space") << QByteArray("COM2:38400,N,8,1 ");
        QTest::newRow("space after comma") << QByteArray("COM2:38400, N,8,1");
        QTest::newRow("space in baud") << QByteArray("COM2:38 400,N,8,1");
        QTest::newRow("trailing newline") << QByteArray("COM2:38400,N,8,1\n");
        // The settings text has 16 characters, so a length of 17 takes in the NUL. A parser that
        // stopped at the NUL would see valid settings.
        QTest::newRow("embedded NUL") << QByteArray("COM2:38400,N,8,1\0", 17);
        QTest::newRow("NUL inside") << QByteArray("COM2:384") + '\0' + QByteArray("00,N,8,1");
        // These two bytes are the UTF-8 form of a digit outside ASCII; only the characters 0 to 9
        // count.
        QTest::newRow("non-ASCII digit") << QByteArray("COM2:38400,N,\xd9\xa8,1");
        QTest::newRow("non-ASCII byte") << QByteArray("COM\xff:38400,N,8,1");
        QTest::newRow("very long") << QByteArray("COM2:38400,N,8,1") + QByteArray(10000, '1');
        // The fields are all in place here, so the refusal has to come from the size of the
        // number.
        QTest::newRow("long but well-formed shape") << QByteArray("COM2:") + QByteArray(60, '9') + QByteArray(",N,8,1");
    }

    void rejectsMalformed()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!quorvel::ports::ParseSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    }

    // The one reader of whole numbers (settings fields, the boards' and quorvel-cli's
    // counted options): digits alone, bounded without overflowing.
    void wholeNumbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("maximum");
        // -1 can mark a refusal because a sign is never accepted, so no parsed value is negative.
        QTest::addColumn<qint64>("value"); // -1: refused
        const qint64 top = std::numeric_limits<qint64>::max();
        QTest::newRow("zero") << QByteArray("0") << qint64(10) << qint64(0);
        QTest::newRow("the maximum") << QByteArray("100000") << qint64(100000) << qint64(100000);
        QTest::newRow("one above") << QByteArray("100001") << qint64(100000) << qint64(-1);
        // Guards the limit check itself. A test such as value > (maximum - digit) / 10 would
        // compute (6 - 7) / 10, which is 0 in integer division, and let 7 through. The "maximum
        // zero, one" row catches the same slip.
        QTest::newRow("a digit above a one-digit maximum") << QByteArray("7") << qint64(6) << qint64(-1);
        QTest::newRow("maximum zero") << QByteArray("0") << qint64(0) << qint64(0);
        QTest::newRow("maximum zero, one") << QByteArray("1") << qint64(0) << qint64(-1);
        // Leading zeros are accepted here although ParseSettings refuses COM02, so that stricter
        // rule does not belong in this function.
        QTest::newRow("leading zeros") << QByteArray("007") << qint64(10) << qint64(7);
        // Twenty-five digits with the value 1: the limit applies to the value, not to the length
        // of the text.
        QTest::newRow("many leading zeros") << QByteArray("0000000000000000000000001") << qint64(10) << qint64(1);
        QTest::newRow("int64's largest") << QByteArray("9223372036854775807") << top << top;
        // One more than the largest int64. The limit must be checked before the last digit is
        // added, since signed overflow is undefined.
        QTest::newRow("one past int64") << QByteArray("9223372036854775808") << top << qint64(-1);
        QTest::newRow("twenty digits") << QByteArray("99999999999999999999") << top << qint64(-1);
        QTest::newRow("a thousand digits") << QByteArray(1000, '9') << qint64(1000000) << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(10) << qint64(-1);
        QTest::newRow("minus zero") << QByteArray("-0") << qint64(10) << qint64(-1);
        QTest::newRow("minus") << QByteArray("-1") << qint64(10) << qint64(-1);
        QTest::newRow("plus") << QByteArray("+1") << qint64(10) << qint64(-1);
        QTest::newRow("leading blank") << QByteArray(" 1") << qint64(10) << qint64(-1);
        QTest::newRow("trailing blank") << QByteArray("1 ") << qint64(10) << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(10) << qint64(-1);
        QTest::newRow("exponent") << QByteArray("1e3") << qint64(10000) << qint64(-1);
        QTest::newRow("hex") << QByteArray("0x1") << qint64(10) << qint64(-1);
        QTest::newRow("unit") << QByteArray("10ms") << qint64(100) << qint64(-1);
        // The literal is split because "\02" would be read as one octal escape. The three bytes
        // are 1, NUL and 2.
        QTest::newRow("NUL inside") << QByteArray("1\0" "2", 3) << qint64(100) << qint64(-1);
        QTest::newRow("non-ASCII digit") << QByteArray("\xd9\xa8") << qint64(100) << qint64(-1);
    }

    void wholeNumbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, maximum);
        QFETCH(qint64, value);
        const auto parsed = quorvel::ports::ParseWholeNumber(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), maximum);
        if (value < 0) {
            // value_or is used because the message may be built even when the check passes, and
            // parsed is then empty.
            QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
        } else {
            QVERIFY(parsed);
            QCOMPARE(qint64(*parsed), value);
        }
    }

    void quotesForMessages_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("COM2:38400,N,8") << QByteArray("\"COM2:38400,N,8\"");
        QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"");
        // Quotes and backslashes are escaped with a backslash, so the end of the quoted text and
        // the start of an escape stay unambiguous.
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        // An escape always has two hex digits. In \x0ab the escape is \x0a, and the b is the next
        // letter of the text.
        QTest::newRow("control characters") << QByteArray("a\nb\r\x1b\x7f", 6) << QByteArray("\"a\\x0ab\\x0d\\x1b\\x7f\"");
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("\"a\\x00b\"");
        // Bytes are escaped one by one, not as characters, so one two-byte letter becomes two
        // escapes and the message stays plain ASCII.
        QTest::newRow("non-ASCII") << QByteArray("\xc3\xa9") << QByteArray("\"\\xc3\\xa9\"");
        // The first 80 bytes are kept. The dots and the full length stand outside the closing
        // quote, so they cannot be taken for part of the text.
        QTest::newRow("long is cut") << QByteArray(200, 'x') << QByteArray("\"" + QByteArray(80, 'x') + "\"... (200 bytes)");
    }

    void quotesForMessages()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        const std::string quoted = quorvel::ports::QuoteForMessage(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        // Compared as byte arrays, so the escapes are checked exactly, with no text decoding in
        // between.
        QCOMPARE(QByteArray::fromStdString(quoted), expected);
    }
};

QTEST_GUILESS_MAIN(TestPortsSettings)
#include "test_ports_settings.moc"
