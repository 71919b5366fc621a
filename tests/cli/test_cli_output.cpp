// What quorvel-cli writes for a capture: numbers that read back to the very doubles
// computed, the CSV rows and the JSON Lines object, slot ranges per mode.
#include "cli/captureoutput.h"
#include "acquisition/numberformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

using cli::CaptureInfo;
using cli::OutputFormat;

namespace {

// Compares the bytes and not the values: == would call 0.0 and -0.0 equal, and a NaN unequal to
// itself.
bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A record with a known value in each slot: slot i holds i * 7 modulo 256, so slot 40 holds 280 -
// 256 = 24. Three slots are then overwritten with the cases a writer could get wrong.
quorvel::acquisition::Record Fixture()
{
    quorvel::acquisition::Record r{};
    for (int i = 0; i <= 500; ++i)
        r[static_cast<std::size_t>(i)] = (i * 7) % 256;
    r[3] = -1;                 // a byte that never came
    // This sum is 0.30000000000000004 and needs all 17 digits, so output cut to fewer would not
    // read back to it.
    r[500] = 0.1 + 0.2;        // not a short decimal
    r[501] = 99;               // beyond the record: never written
    return r;
}

// Splits text into its lines. A text that ends in a line break yields one empty piece at the end,
// which is dropped so that the size is the number of lines; a second blank line would still be
// counted.
QList<QByteArray> Lines(const std::string &text)
{
    QList<QByteArray> lines = QByteArray::fromStdString(text).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Feeds known values through the number and capture writers and reads the text back, with strtod
// for CSV and Qt's JSON parser for JSON Lines. Values are compared bit for bit with those put in.
// Where the form of the text matters too, such as key order or "0.0", the text itself is compared.
class TestCliOutput : public QObject
{
    Q_OBJECT

private slots:
    void shortestDigits_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("sample") << 255.0 << "255";
        QTest::newRow("missing byte") << -1.0 << "-1";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        QTest::newRow("sum with error") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("third") << 1.0 / 3 << "0.3333333333333333";
        QTest::newRow("small") << 3.0517578125e-05 << "3.0517578125e-05";
        // One digit is enough here: no other double lies nearer to 5e-324, so it reads back to the
        // same bits.
        QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << "5e-324";
        QTest::newRow("largest") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    }
    void shortestDigits()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        const std::string written = quorvel::acquisition::ShortestDigits(value);
        QCOMPARE(QString::fromStdString(written), text);
        QVERIFY(SameBits(std::strtod(written.c_str(), nullptr), value));
    }

    // Any double, not only chosen ones, reads back bit for bit.
    void shortestDigitsRoundTrip()
    {
        // The seed is fixed so that a failing value turns up again in the next run.
        std::mt19937_64 random(20261222);
        std::uniform_real_distribution<double> magnitude(0, 400);
        int checked = 0;
        for (int i = 0; i < 20000; ++i) {
            double value;
            // Even turns draw ordinary magnitudes from 0 to 400, odd turns take 64 random bits as
            // a double, which brings in negative, huge and tiny values.
            if (i % 2 == 0) {
                value = magnitude(random);
            } else {
                const std::uint64_t bits = random();
                std::memcpy(&value, &bits, sizeof value);
                // Infinities and NaNs have no decimal digits to read back. They are the patterns
                // whose eleven exponent bits are all set, one in 2048, so about 5 of the 10000
                // random ones are skipped.
                if (!std::isfinite(value))
                    continue;
            }
            const std::string written = quorvel::acquisition::ShortestDigits(value);
            if (!SameBits(std::strtod(written.c_str(), nullptr), value))
                QFAIL(qPrintable(QString("%1 does not read back").arg(QString::fromStdString(written))));
            ++checked;
        }
        // Guards the loop itself: were most values skipped, the test would otherwise pass having
        // checked little.
        QVERIFY(checked > 15000);
    }

    void seconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // A whole number of seconds keeps its decimal place, unlike in ShortestDigits, which
        // writes zero as "0".
        QTest::newRow("first capture") << 0.0 << "0.0";
        QTest::newRow("whole") << 2.0 << "2.0";
        QTest::newRow("fraction") << 0.300604 << "0.300604";
        QTest::newRow("long run") << 86400.5 << "86400.5";
    }
    void seconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(quorvel::acquisition::SecondsDigits(seconds)), text);
    }

    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("known");
        QTest::newRow("csv") << "csv" << true;
        QTest::newRow("jsonl") << "jsonl" << true;
        // Names are matched with their case, so "CSV" is not taken for "csv".
        QTest::newRow("upper case") << "CSV" << false;
        QTest::newRow("json") << "json" << false;
        QTest::newRow("empty") << "" << false;
    }
    void formats()
    {
        QFETCH(QString, name);
        QFETCH(bool, known);
        QCOMPARE(cli::ParseOutputFormat(name.toStdString()).has_value(), known);
    }

    void csvRows_data()
    {
        QTest::addColumn<bool>("spectrum");
        QTest::addColumn<int>("firstSlot");
        QTest::newRow("time: slots 0 to 500") << false << 0;
        QTest::newRow("spectrum: slots 1 to 500") << true << 1;
    }
    void csvRows()
    {
        QFETCH(bool, spectrum);
        QFETCH(int, firstSlot);
        const quorvel::acquisition::Record record = Fixture();
        CaptureInfo info;
        info.number = 4;
        info.seconds = 1.5;
        info.channel = 3;
        info.spectrum = spectrum;
        // The header is a text of its own; FormatCapture below returns rows alone, so a run of
        // many captures can have one header.
        QCOMPARE(QString::fromStdString(cli::CsvHeader()), QString("capture,time,channel,mode,slot,value\n"));
        const QList<QByteArray> lines = Lines(cli::FormatCapture(OutputFormat::Csv, info, record));
        // 501 rows for time and 500 for spectrum. One more would mean that slot 501, the 99 of the
        // fixture, had been written.
        QCOMPARE(lines.size(), 501 - firstSlot);
        const QByteArray mode = spectrum ? "spectrum" : "time";
        for (int i = 0; i < lines.size(); ++i) {
            const int slot = firstSlot + i;
            const QList<QByteArray> fields = lines[i].split(',');
            QCOMPARE(fields.size(), 6);
            QCOMPARE(fields[0], QByteArray("4"));
            QCOMPARE(fields[1], QByteArray("1.5"));
            QCOMPARE(fields[2], QByteArray("3"));
            QCOMPARE(fields[3], mode);
            QCOMPARE(fields[4].toInt(), slot);
            QVERIFY2(SameBits(std::strtod(fields[5].constData(), nullptr), record[static_cast<std::size_t>(slot)]),
                     lines[i].constData());
        }
        // The missing byte sits in slot 3: row 3 of a time capture, but row 2 of a spectrum, whose
        // rows begin at slot 1.
        QCOMPARE(lines[3 - firstSlot].split(',')[5], QByteArray("-1"));
    }

    void jsonLine_data()
    {
        QTest::addColumn<bool>("spectrum");
        QTest::addColumn<int>("firstSlot");
        QTest::newRow("time: 501 values") << false << 0;
        QTest::newRow("spectrum: 500 values") << true << 1;
    }
    void jsonLine()
    {
        QFETCH(bool, spectrum);
        QFETCH(int, firstSlot);
        const quorvel::acquisition::Record record = Fixture();
        CaptureInfo info;
        info.number = 1;
        info.seconds = 0;
        info.port = 5;
        info.channel = 2;
        info.spectrum = spectrum;
        const std::string text = cli::FormatCapture(OutputFormat::JsonLines, info, record);
        QCOMPARE(text.back(), '\n');
        // With the check before it: one line break, at the very end, so the object takes exactly
        // one line. The 1L matches the type std::count returns on 64-bit Linux, as QCOMPARE wants
        // both sides alike.
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 1L);
        // rfind from position 0 can match at the start alone, so this is a test for a prefix. It
        // covers what the parsed object below cannot show: the order of the keys and the time
        // written as 0.0.
        QVERIFY(text.rfind("{\"capture\":1,\"time\":0.0,\"port\":\"COM5\",\"channel\":2,\"mode\":\"", 0) == 0);

        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject object = document.object();
        QCOMPARE(object.value("capture").toInt(), 1);
        QCOMPARE(object.value("time").toDouble(), 0.0);
        QCOMPARE(object.value("port").toString(), QString("COM5"));
        QCOMPARE(object.value("channel").toInt(), 2);
        QCOMPARE(object.value("mode").toString(), QString(spectrum ? "spectrum" : "time"));
        const QJsonArray values = object.value("values").toArray();
        // The array carries no slot numbers: its element 0 is slot 0 for time and slot 1 for
        // spectrum.
        QCOMPARE(values.size(), 501 - firstSlot);
        for (int i = 0; i < values.size(); ++i)
            QVERIFY(SameBits(values[i].toDouble(), record[static_cast<std::size_t>(firstSlot + i)]));
    }
};

// No application object is made, and with it Qt does not set the user's locale; strtod therefore
// goes on reading the point as the decimal sign.
QTEST_APPLESS_MAIN(TestCliOutput)
#include "test_cli_output.moc"
