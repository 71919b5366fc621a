// File names kept as the bytes they are: what is UTF-8 reads as text, every other
// byte comes back as it was, so two names that differ in a byte stay two names.
#include "platform/filenames.h"

#include <QTest>

class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void distinctNamesStayDistinct();
    void arguments();
};

void TestFileNames::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");  // well-formed UTF-8: decoded as Qt decodes it
    QTest::newRow("ASCII") << QByteArray("log.csv") << true;
    QTest::newRow("UTF-8, two to four bytes a character") << QByteArray("m\xc3\xa9tre \xe2\x82\xac \xf0\x9f\x93\x88") << true;
    QTest::newRow("a Latin-1 byte") << QByteArray("log\xe9.csv") << false;
    QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << false;
    QTest::newRow("an overlong slash") << QByteArray("a\xc0\xaf" "b") << false;
    QTest::newRow("an encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("cut short at the end") << QByteArray("x\xe2\x82") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("every high byte") << [] {
        QByteArray all;
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            all += static_cast<char>(byte);
        return all;
    }() << false;
}

void TestFileNames::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    const QString name = quorvel::platform::DecodeFileName(bytes);
    QCOMPARE(quorvel::platform::EncodeFileName(name), bytes);
    if (utf8)
        QCOMPARE(name, QString::fromUtf8(bytes));
    else
        QVERIFY(name != QString::fromUtf8(bytes));
}

// Qt's own decoding turns both into one name; here they stay apart.
void TestFileNames::distinctNamesStayDistinct()
{
    const QByteArray latin("log\xe9.csv");
    const QByteArray other("log\xe8.csv");
    QCOMPARE(QString::fromLocal8Bit(latin), QString::fromLocal8Bit(other));
    QVERIFY(quorvel::platform::DecodeFileName(latin) != quorvel::platform::DecodeFileName(other));
    QVERIFY(quorvel::platform::EncodeFileName(quorvel::platform::DecodeFileName(latin)) != quorvel::platform::EncodeFileName(quorvel::platform::DecodeFileName(other)));
}

void TestFileNames::arguments()
{
    const char *argv[] = {"quorvel-cli", "capture", "--output", "log\xe9.csv", nullptr};
    const QStringList decoded = quorvel::platform::DecodeArguments(4, argv);
    QCOMPARE(decoded.size(), 4);
    QCOMPARE(decoded[1], QStringLiteral("capture"));
    QCOMPARE(quorvel::platform::EncodeFileName(decoded[3]), QByteArray("log\xe9.csv"));
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "test_filenames.moc"
