// The Intel HEX reader that flash checks images with and the emulated board loads
// its bootloader with: what a file puts where, and the files it refuses; and the
// short records flash hands avrdude.
#include "intelhex/intelhex.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The result column's value for a file that was read: no kind of failure.
constexpr int kRead = -1;

// An Intel HEX record of type and data at offset.
std::string Record(int type, int offset, const std::vector<std::uint8_t> &data)
{
    // The count field is one byte, so data may hold at most 255 bytes, and offset keeps its low 16
    // bits. Higher addresses therefore need an extended address record ahead of the data.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                    static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes)
        sum += byte;
    // The checksum makes all the record's bytes sum to 0 modulo 256. For type 4 with data FF FF
    // the sum is 02 + 04 + FF + FF = 0x204, so the last byte is FC.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    return ":" + QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())).toHex().toUpper().toStdString()
        + "\n";
}

// Bytes counting up from first and wrapping after 255. Counting(255) ends at FE and Counting(255,
// 255) goes on with FF, 00, 01, so the two end to end equal Counting(510).
std::vector<std::uint8_t> Counting(std::size_t count, int first = 0)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + static_cast<int>(i));
    return bytes;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data, so the columns
// added there must match the names and types that QFETCH asks for.
class TestIntelHex : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void endDoesNotWrap();
    void writesShortRecords_data();
    void writesShortRecords();
    void readsFilesWithinBounds_data();
    void readsFilesWithinBounds();
};

void TestIntelHex::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("runs");  // "address:bytes" runs, hexadecimal, in order

    QTest::newRow("one record") << ":0300000001020FEB\n:00000001FF\n" << "0:01020f";
    QTest::newRow("touching records are one run")
        << ":020000000102FB\n:020002000304F5\n:00000001FF\n" << "0:01020304";
    // The runs must come out by address, whatever the order of the records in the file.
    QTest::newRow("written out of order, joined") << ":020002000304F5\n:020000000102FB\n:00000001FF\n"
                                                  << "0:01020304";
    QTest::newRow("a gap makes two runs") << ":0100000001FE\n:0100100002ED\n:00000001FF\n" << "0:01 10:02";
    // The data 0001 is the upper half of the address: 0x0001 << 16 = 0x10000, plus the record's
    // offset 0.
    QTest::newRow("extended linear address") << ":020000040001F9\n:0100000042BD\n:00000001FF\n" << "10000:42";
    // A segment counts in steps of 16 bytes, so 0x1000 * 16 gives the same 0x10000 as the linear
    // row above.
    QTest::newRow("extended segment address") << ":020000021000EC\n:0100000042BD\n:00000001FF\n" << "10000:42";
    QTest::newRow("start address records are skipped")
        << ":0100000042BD\n:0400000300007E007B\n:00000001FF\n" << "0:42";
    QTest::newRow("CR LF line ends, lower-case digits") << ":01000000ab54\r\n:00000001ff\r\n" << "0:ab";
    // The first record ends at offset 255, where the second starts, so a single run of 510 bytes
    // is expected. That is more than one record can hold.
    QTest::newRow("255-byte records")
        << QString::fromStdString(Record(0, 0, Counting(255)) + Record(0, 255, Counting(255, 255)) + Record(1, 0, {}))
        << QString::fromLatin1("0:" + QByteArray(reinterpret_cast<const char *>(Counting(510).data()), 510).toHex());
}

void TestIntelHex::reads()
{
    QFETCH(QString, text);
    QFETCH(QString, runs);
    const auto parsed = quorvel::intelhex::ParseIntelHex(text.toStdString());
    QVERIFY2(parsed, parsed.Reason().c_str());
    const quorvel::intelhex::HexImage &image = *parsed;
    QStringList got;
    // Puts the image into the notation of the runs column, so a mismatch prints as readable text.
    for (const auto &[address, bytes] : image.runs)
        got << QString::number(address, 16) + ':' +
                   QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())).toHex();
    QCOMPARE(got.join(' '), runs);
}

void TestIntelHex::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << "" << "an empty file";
    QTest::newRow("plain text") << "hello\n" << "line 1: not an Intel HEX record (it does not start with ':')";
    // The literal is split because a hex escape takes in every hex digit after it, and the E of
    // ELF would count as one.
    QTest::newRow("an ELF file's start") << "\x7f" "ELF\x01\n" << "line 1: not an Intel HEX record (it does not start with ':')";
    // 01 + 42 = 43, so BD would be right; BE is one too high.
    QTest::newRow("bad checksum") << ":0100000042BE\n:00000001FF\n" << "line 1: bad checksum";
    // BC is the right checksum for these bytes (02 + 42 = 44), so the count of 2 over a single
    // data byte is the one thing wrong.
    QTest::newRow("count larger than the data") << ":0200000042BC\n:00000001FF\n"
                                                << "line 1: the record's length does not match its byte count";
    QTest::newRow("no hex digit") << ":01000000G2BD\n:00000001FF\n" << "line 1: a character that is no hexadecimal digit";
    QTest::newRow("cut short: no end record") << ":0100000042BD\n" << "line 1: no end-of-file record (a file cut short?)";
    QTest::newRow("a record after the end") << ":00000001FF\n:0100000042BD\n"
                                            << "line 2: a record after the end-of-file record";
    QTest::newRow("the same address twice") << ":0100000042BD\n:0100000043BC\n:00000001FF\n"
                                            << "line 2: writes an address an earlier record wrote";
    // The checksum holds (06 + FA = 0x100), so the refusal must come from the type.
    QTest::newRow("unknown record type") << ":00000006FA\n:00000001FF\n" << "line 1: unknown record type 6";
}

void TestIntelHex::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const auto parsed = quorvel::intelhex::ParseIntelHex(text.toStdString());
    QVERIFY(!parsed);
    QCOMPARE(QString::fromStdString(parsed.Reason()), error);
}

// An extended address near the top and a record running past 4 GiB: the image ends
// where its bytes do, not at an address that wrapped round to the bottom.
void TestIntelHex::endDoesNotWrap()
{
    // The base 0xFFFF0000 plus offset 0xFFF0 puts the first byte at 0xFFFFFFF0, 16 bytes below 4
    // GiB, so half of the 32 bytes lie past it.
    const std::string text = Record(4, 0, {0xFF, 0xFF}) + Record(0, 0xFFF0, Counting(32)) + Record(1, 0, {});
    const auto parsed = quorvel::intelhex::ParseIntelHex(text);
    QVERIFY2(parsed, parsed.Reason().c_str());
    const quorvel::intelhex::HexImage &image = *parsed;
    QCOMPARE(image.Lowest(), std::uint64_t{0xFFFFFFF0});
    // 0xFFFFFFF0 + 32 needs 33 bits; in 32 bits it would come out as 0x10, below the lowest
    // address.
    QCOMPARE(image.End(), std::uint64_t{0x100000010});
    QCOMPARE(image.Bytes(), std::size_t{32});
    const auto written = quorvel::intelhex::FormatIntelHex(image);
    QVERIFY2(!written, "an address past 4 GiB cannot be written");
    QCOMPARE(written.Reason(), std::string("Intel HEX reaches no address from 4 GiB on"));
}

void TestIntelHex::writesShortRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("recordBytes");
    // The records touch and make one run of 455 bytes, which takes at least 29 records of up to
    // 16.
    QTest::newRow("255-byte records into 16-byte ones")
        << QString::fromStdString(Record(0, 0, Counting(255)) + Record(0, 255, Counting(200, 7)) + Record(1, 0, {})) << 16;
    QTest::newRow("runs with gaps, one byte long")
        << QString::fromStdString(Record(0, 0x10, {1}) + Record(0, 0x7C00, Counting(20)) + Record(1, 0, {})) << 16;
    // The first record runs from 0xFFF8 to 0x10008, past the boundary, and the last data record
    // carries on there after base 0x10000. The writer has to break this one run of 24 bytes at
    // 0x10000.
    QTest::newRow("across a 64 KiB boundary")
        << QString::fromStdString(Record(0, 0xFFF8, Counting(16)) + Record(4, 0, {0, 1}) + Record(0, 8, Counting(8, 16))
                                  + Record(1, 0, {}))
        << 16;
    QTest::newRow("records of 1 byte") << QString::fromStdString(Record(0, 0, Counting(40)) + Record(1, 0, {})) << 1;
}

// What FormatIntelHex writes reads back as the same image, in records no longer
// than asked and none crossing a 64 KiB boundary.
void TestIntelHex::writesShortRecords()
{
    QFETCH(QString, text);
    QFETCH(int, recordBytes);
    const auto image = quorvel::intelhex::ParseIntelHex(text.toStdString());
    QVERIFY2(image, image.Reason().c_str());
    const auto written = quorvel::intelhex::FormatIntelHex(*image, static_cast<std::size_t>(recordBytes));
    QVERIFY2(written, written.Reason().c_str());
    const auto again = quorvel::intelhex::ParseIntelHex(*written);
    QVERIFY2(again, again.Reason().c_str());
    // The runs are compared, not the text, since the records are cut differently from those read.
    QVERIFY(again->runs == image->runs);
    // Without SkipEmptyParts the newline after the end record would leave an empty last line.
    const QStringList lines = QString::fromStdString(*written).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.last(), QStringLiteral(":00000001FF"));
    for (const QString &line : lines) {
        // In a line, character 0 is the colon, 1 and 2 the count, 3 to 6 the offset, 7 and 8 the
        // type.
        const int count = line.mid(1, 2).toInt(nullptr, 16);
        QVERIFY2(count <= recordBytes, qPrintable(line));
        // A data record may end exactly at the boundary: offset 0xFFF8 with 8 bytes gives 0x10000
        // and passes, 9 bytes would not.
        if (line.mid(7, 2) == QStringLiteral("00"))
            QVERIFY2(line.mid(3, 4).toInt(nullptr, 16) + count <= 0x10000, qPrintable(line));
    }
}

void TestIntelHex::readsFilesWithinBounds_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("result"); // how it failed; kRead when it did not
    QTest::addColumn<QString>("error");
    using R = quorvel::intelhex::HexReadFailure;
    QTest::newRow("an image") << "image" << kRead << "";
    QTest::newRow("missing") << "missing" << int(R::Unreadable) << "No such file or directory";
    QTest::newRow("a folder") << "folder" << int(R::NotAFile) << "a folder";
    // Not opened, so not waited on for a writer.
    QTest::newRow("a FIFO") << "fifo" << int(R::NotAFile) << "a FIFO";
    QTest::newRow("a device") << "device" << int(R::NotAFile) << "a device";
    // Refused from its size: 3 GB are neither read nor held.
    QTest::newRow("a 3 GB sparse file") << "sparse" << int(R::TooLarge) << "3000000000 bytes";
    // The expected text spells out kMaxIntelHexBytes + 1, so it has to change along with that
    // bound.
    QTest::newRow("one byte over the bound") << "over" << int(R::TooLarge) << "1048577 bytes";
    QTest::newRow("text that is no image") << "text" << int(R::Malformed) << "line 1: not an Intel HEX record (it does not start with ':')";
}

void TestIntelHex::readsFilesWithinBounds()
{
    QFETCH(QString, what);
    QFETCH(int, result);
    QFETCH(QString, error);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Just a name so far; the "missing" row creates nothing here, so its path leads nowhere.
    QString path = folder.filePath(QStringLiteral("image.hex"));
    QFile file(path);
    if (what == "image" || what == "text" || what == "sparse" || what == "over") {
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (what == "image")
            file.write(":0100000042BD\n:00000001FF\n");
        else if (what == "text")
            file.write("hello\n");
        else
            QVERIFY(file.resize(what == "sparse" ? 3'000'000'000LL : qint64(quorvel::intelhex::kMaxIntelHexBytes) + 1));
        // Closing flushes what QFile still buffers, so the reader, which opens the path by itself,
        // finds the whole content.
        file.close();
    } else if (what == "folder") {
        path = folder.path();
    } else if (what == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (what == "device") {
        path = QStringLiteral("/dev/null");
    }
    const auto image = quorvel::intelhex::ReadIntelHexFile(QFile::encodeName(path).toStdString());
    QCOMPARE(image.IsOk(), result == kRead);
    if (!image)
        QCOMPARE(int(image.FailureKind()), result);
    // Compared for a successful read too, where the reason must be empty.
    QCOMPARE(QString::fromStdString(image.Reason()), error);
    if (what == "image")
        QCOMPARE(image->Bytes(), std::size_t{1});
}

// Runs without a GUI application, so no display is needed. The .moc include below is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestIntelHex)
#include "test_intelhex.moc"
