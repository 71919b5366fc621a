// The protocol's names, numbers and line as the serial library reads them back, the
// window's list positions, and the transform's angles: the vector kernels form
// k * n / divisor from k and n, the reference tables from the product k * n, and both
// must give the same double for every point and sample.
#include "ports/settings.h"
#include "protocol/protocol.h"

#include <QTest>

#include <bit>
#include <cstdint>

using namespace quorvel::protocol;

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void portNames_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("settings");
        QTest::newRow("first") << kFirstPort << "COM1" << "COM1:38400,N,8,1";
        QTest::newRow("start-up") << kStartupPort << "COM2" << "COM2:38400,N,8,1";
        QTest::newRow("last") << kLastPort << "COM6" << "COM6:38400,N,8,1";
    }

    void portNames()
    {
        QFETCH(int, port);
        QFETCH(QString, name);
        QFETCH(QString, settings);
        QCOMPARE(QString::fromStdString(PortName(port)), name);
        QCOMPARE(QString::fromStdString(PortSettings(port)), settings);
    }

    // Every port's name and settings string are ones the serial library opens, on the
    // line the string was made from.
    void libraryReadsEveryPort()
    {
        for (int port = kFirstPort; port <= kLastPort; ++port) {
            QCOMPARE(quorvel::ports::ParsePortName(PortName(port)), std::optional<int>(port));
            const auto settings = quorvel::ports::ParseSettings(PortSettings(port));
            QVERIFY2(settings.has_value(), PortSettings(port).c_str());
            QCOMPARE(settings->port, port);
            QVERIFY2(static_cast<const LineSettings &>(*settings) == kLine, PortSettings(port).c_str());
        }
        QCOMPARE(QString::fromStdString(FrameName(kLine)), QStringLiteral("8N1"));
    }

    // Any line a settings string can carry is made into one that the library reads
    // back as that line: the fields in their places, each spelt as the reader takes it.
    void everyLineReadsBack()
    {
        for (const std::int32_t baud : {quorvel::ports::kMinBaud, kLine.baud, quorvel::ports::kMaxBaud})
            for (int dataBits = 5; dataBits <= 8; ++dataBits)
                for (const Parity parity : kParities)
                    for (const StopBits stopBits : kStopBits) {
                        const LineSettings line{baud, dataBits, parity, stopBits};
                        const std::string text = SettingsText(quorvel::ports::kMaxPort, line);
                        const auto settings = quorvel::ports::ParseSettings(text);
                        QVERIFY2(settings.has_value(), text.c_str());
                        QCOMPARE(settings->port, quorvel::ports::kMaxPort);
                        QVERIFY2(static_cast<const LineSettings &>(*settings) == line, text.c_str());
                    }
    }

    void channels_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("first") << kFirstChannel << "Ch1" << 0;
        QTest::newRow("start-up") << kStartupChannel << "Ch6" << 5;
        // The index is tied to kChannelCount, so changing the number of channels without the last
        // channel fails here.
        QTest::newRow("last") << kLastChannel << "Ch6" << kChannelCount - 1;
    }

    void channels()
    {
        QFETCH(int, channel);
        QFETCH(QString, name);
        QFETCH(int, index);
        QVERIFY(IsChannel(channel));
        QCOMPARE(QString::fromStdString(ChannelName(channel)), name);
        QCOMPARE(int(ChannelByte(channel)), channel);
        QCOMPARE(ChannelIndex(channel), index);
        QCOMPARE(ChannelAtIndex(index), channel);
    }

    void listPositionsRoundTrip()
    {
        for (int port = kFirstPort; port <= kLastPort; ++port)
            QCOMPARE(PortAtIndex(PortIndex(port)), port);
        QCOMPARE(PortIndex(kFirstPort), 0);
        QCOMPARE(PortIndex(kLastPort), kPortCount - 1);
        QVERIFY(IsPort(kStartupPort));
        // Tests the numbers just outside both ends, so a limit that is off by one is noticed.
        QVERIFY(!IsPort(kFirstPort - 1) && !IsPort(kLastPort + 1));
        QVERIFY(!IsChannel(kFirstChannel - 1) && !IsChannel(kLastChannel + 1));
        // No channel chosen asks for none.
        QCOMPARE(int(ChannelByte(ChannelAtIndex(-1))), 0);
    }

    void angleFormsAgree()
    {
        for (int k = 1; k <= kSpectrumPoints; ++k) {
            const double kd = k;
            for (int n = 1; n <= kSpectrumPoints; ++n) {
                // The product of two ints of this size is exact in a double, so only the division
                // rounds. Dividing k or n first would round twice and could change the last bit.
                const double kernel = (kd * static_cast<double>(n)) / kAngleDivisor;
                // Bits are compared because QCOMPARE treats nearly equal doubles as equal and
                // would hide a difference in the last place.
                const auto bits = std::bit_cast<std::uint64_t>(PointAngle(k, n));
                if (bits != std::bit_cast<std::uint64_t>(ProductAngle(k * n))
                    || bits != std::bit_cast<std::uint64_t>(kernel))
                    QFAIL(qPrintable(QStringLiteral("k %1, n %2").arg(k).arg(n)));
            }
        }
    }

    void weightingEnds()
    {
        QCOMPARE(WeightAngle(0), 0.0);
        QCOMPARE(WeightAngle(kSpectrumPoints), kWindowHalfTurn);
        // Sample positions run from 0 to kSpectrumPoints with both ends included, hence one more
        // sample than points.
        QCOMPARE(kRecordLength, kSpectrumPoints + 1);
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
