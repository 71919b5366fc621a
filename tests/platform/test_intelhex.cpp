// The Intel HEX reader that flash checks images with and the emulated board loads
// its bootloader with: what a file puts where, and the files it refuses.
#include "platform/intelhex.h"

#include <QTest>

#include <string>

// Runs small Intel HEX texts, written out as table rows, through ParseIntelHex. Each _data slot
// fills the table for the slot it is named after, which Qt Test then calls once per row. The
// accepted texts are compared by the runs of bytes they give, the refused ones by the exact error
// message, so rewording a message in the parser fails a row here.
class TestIntelHex : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
};

void TestIntelHex::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("runs");  // "address:bytes" runs, hexadecimal, in order

    // Count 03, address 0000, type 00, three data bytes, then the checksum that brings the sum to
    // zero modulo 256: 03+01+02+0F is 15, and 100-15 is EB.
    QTest::newRow("one record") << ":0300000001020FEB\n:00000001FF\n" << "0:01020f";
    QTest::newRow("touching records are one run")
        << ":020000000102FB\n:020002000304F5\n:00000001FF\n" << "0:01020304";
    QTest::newRow("written out of order, joined") << ":020002000304F5\n:020000000102FB\n:00000001FF\n"
                                                  << "0:01020304";
    QTest::newRow("a gap makes two runs") << ":0100000001FE\n:0100100002ED\n:00000001FF\n" << "0:01 10:02";
    // The 0001 becomes the upper 16 bits of the addresses after it, hence 10000.
    QTest::newRow("extended linear address") << ":020000040001F9\n:0100000042BD\n:00000001FF\n" << "10000:42";
    // Here the value is multiplied by 16 instead: 1000 becomes 10000.
    QTest::newRow("extended segment address") << ":020000021000EC\n:0100000042BD\n:00000001FF\n" << "10000:42";
    QTest::newRow("start address records are skipped")
        << ":0100000042BD\n:0400000300007E007B\n:00000001FF\n" << "0:42";
    QTest::newRow("CR LF line ends, lower-case digits") << ":01000000ab54\r\n:00000001ff\r\n" << "0:ab";
}

void TestIntelHex::reads()
{
    QFETCH(QString, text);
    QFETCH(QString, runs);
    platform::HexImage image;
    std::string error;
    QVERIFY2(platform::ParseIntelHex(text.toStdString(), image, error), error.c_str());
    QStringList got;
    // Address without leading zeros and bytes in lower case, so the expected runs must be written
    // that way.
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
    // The literal is split because \x would otherwise take the E as a further hex digit.
    QTest::newRow("an ELF file's start") << "\x7f" "ELF\x01\n" << "line 1: not an Intel HEX record (it does not start with ':')";
    QTest::newRow("bad checksum") << ":0100000042BE\n:00000001FF\n" << "line 1: bad checksum";
    // BC is the right checksum for these bytes (02+42+BC is 100), so only the length can be at
    // fault.
    QTest::newRow("count larger than the data") << ":0200000042BC\n:00000001FF\n"
                                                << "line 1: the record's length does not match its byte count";
    QTest::newRow("no hex digit") << ":01000000G2BD\n:00000001FF\n" << "line 1: a character that is no hexadecimal digit";
    QTest::newRow("cut short: no end record") << ":0100000042BD\n" << "line 1: no end-of-file record (a file cut short?)";
    QTest::newRow("a record after the end") << ":00000001FF\n:0100000042BD\n"
                                            << "line 2: a record after the end-of-file record";
    QTest::newRow("the same address twice") << ":0100000042BD\n:0100000043BC\n:00000001FF\n"
                                            << "line 2: writes an address an earlier record wrote";
    // FA is a matching checksum, which leaves the type as the only reason to refuse.
    QTest::newRow("unknown record type") << ":00000006FA\n:00000001FF\n" << "line 1: unknown record type 6";
}

void TestIntelHex::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    platform::HexImage image;
    std::string message;
    // What image holds after a refusal is not checked.
    QVERIFY(!platform::ParseIntelHex(text.toStdString(), image, message));
    QCOMPARE(QString::fromStdString(message), error);
}

QTEST_GUILESS_MAIN(TestIntelHex)
#include "test_intelhex.moc"
