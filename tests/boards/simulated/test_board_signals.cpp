// The simulated board's channel signals: the ramp exactly, and the others being the
// distinct, full-range, periodic signals the board promises.
#include "boards/simulated/signals.h"

#include <QTest>

#include <algorithm>
#include <set>

// Calls ChannelRecord for a channel and an answer number and checks the samples it returns,
// without a board process or a port. SignalOf gives the table row behind a channel, whose period
// is compared with the expected one. The ramp is checked sample by sample, and the other shapes by
// their extremes, number of levels and repetition. Further checks cover how records vary with the
// answer number, how far the noise strays, and what a channel outside the range yields.
class TestBoardSignals : public QObject
{
    Q_OBJECT

private slots:
    void rampHoldsSlotModulo256()
    {
        const quorvel::boards::simulated::Samples ramp = quorvel::boards::simulated::ChannelRecord(6, 0);
        // Slot 255 holds 255, slot 256 starts again at 0, and the last slot, 500, holds 244. The
        // cast to int gives QCOMPARE two operands of one type.
        for (int i = 0; i < quorvel::protocol::kRecordLength; ++i)
            QCOMPARE(int(ramp[static_cast<std::size_t>(i)]), i % 256);
        QCOMPARE(quorvel::boards::simulated::SignalOf(6)->period, 256);
    }

    void channelShape_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("period");     // samples; 0 when not periodic
        QTest::addColumn<int>("minBelow");   // the minimum lies at or below this
        QTest::addColumn<int>("maxAbove");   // the maximum lies at or above this
        QTest::addColumn<int>("levels");     // distinct values at least (2 for the square)
        QTest::addColumn<int>("shapePeriod"); // the period its table row states
        QTest::newRow("Ch1 sine") << 1 << 50 << 10 << 245 << 20 << 50;
        QTest::newRow("Ch2 square") << 2 << 100 << 16 << 240 << 2 << 100;
        QTest::newRow("Ch3 triangle") << 3 << 125 << 8 << 240 << 60 << 125;
        // Noise keeps the samples from repeating, so period 0 turns off the repetition check in
        // channelShape, while the table row must still state the sine's 100.
        QTest::newRow("Ch4 noisy sine") << 4 << 0 << 40 << 215 << 100 << 100;
        QTest::newRow("Ch5 two tones") << 5 << 100 << 30 << 225 << 80 << 100;
    }

    void channelShape()
    {
        QFETCH(int, channel);
        QFETCH(int, period);
        QFETCH(int, minBelow);
        QFETCH(int, maxAbove);
        QFETCH(int, levels);
        QFETCH(int, shapePeriod);
        // SignalOf returns null for an unknown channel, so rows added to the table must name known
        // ones.
        QCOMPARE(quorvel::boards::simulated::SignalOf(channel)->period, shapePeriod);
        const quorvel::boards::simulated::Samples s = quorvel::boards::simulated::ChannelRecord(channel, 0);
        const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
        QVERIFY2(*lo <= minBelow, qPrintable(QString("minimum %1").arg(*lo)));
        QVERIFY2(*hi >= maxAbove, qPrintable(QString("maximum %1").arg(*hi)));
        const std::set<int> distinct(s.begin(), s.end());
        QVERIFY2(int(distinct.size()) >= levels, qPrintable(QString("%1 distinct values").arg(distinct.size())));
        // The level count is just a lower bound; this pins the square to exactly its two values.
        if (channel == 2)
            QCOMPARE(distinct, (std::set<int>{16, 240}));
        // The bound keeps i + period inside the record: with 501 samples and a period of 100, the
        // last pair compared is slot 500 with slot 400.
        for (int i = 0; period > 0 && i + period < quorvel::protocol::kRecordLength; ++i)
            QCOMPARE(s[static_cast<std::size_t>(i + period)], s[static_cast<std::size_t>(i)]);
    }

    // A channel's record depends on the answer number only for Ch4's noise, and the
    // noise itself is repeatable, which is what lets tests predict any answer.
    void answerNumberOnlyChangesNoise_data()
    {
        QTest::addColumn<int>("channel");
        for (int c = quorvel::protocol::kFirstChannel; c <= quorvel::protocol::kLastChannel; ++c)
            QTest::addRow("Ch%d", c) << c;
    }

    void answerNumberOnlyChangesNoise()
    {
        QFETCH(int, channel);
        // Asking twice for the same answer must give the same record, so the noise has to follow
        // from the arguments and not from earlier calls.
        QCOMPARE(quorvel::boards::simulated::ChannelRecord(channel, 17), quorvel::boards::simulated::ChannelRecord(channel, 17));
        // For Ch4, answer 1 must differ from both of its neighbours, 0 and 2.
        const bool differs = quorvel::boards::simulated::ChannelRecord(channel, 0) != quorvel::boards::simulated::ChannelRecord(channel, 1)
                             && quorvel::boards::simulated::ChannelRecord(channel, 1) != quorvel::boards::simulated::ChannelRecord(channel, 2);
        QCOMPARE(differs, channel == 4);
    }

    void noiseStaysNearTheSine()
    {
        // Ch4 minus a clean sine of the same shape is the noise: bounded and centred.
        for (std::uint32_t answer = 0; answer < 20; ++answer) {
            const quorvel::boards::simulated::Samples s = quorvel::boards::simulated::ChannelRecord(4, answer);
            double sum = 0.0;
            for (int i = 0; i < quorvel::protocol::kRecordLength; ++i) {
                // This swings by 90 around 128 with a period of 100 slots: 218 at slot 25, 38 at
                // slot 75. It starts at slot 0 for each answer, so a phase that moved with the
                // answer number would show up as noise.
                const double clean = 128.0 + 90.0 * std::sin(6.283185307179586 * (i % 100) / 100.0);
                const double noise = s[static_cast<std::size_t>(i)] - clean;
                QVERIFY2(std::abs(noise) <= 25.5, qPrintable(QString("answer %1 slot %2").arg(answer).arg(i)));
                sum += noise;
            }
            // The mean is taken per record. A constant offset of 5 could pass the limit for single
            // samples but fails here.
            QVERIFY(std::abs(sum / quorvel::protocol::kRecordLength) < 4.0);
        }
    }

    void channelsAreDistinct()
    {
        // Starting b after a compares each pair once and no channel with itself; six channels give
        // 15 pairs.
        for (int a = quorvel::protocol::kFirstChannel; a <= quorvel::protocol::kLastChannel; ++a)
            for (int b = a + 1; b <= quorvel::protocol::kLastChannel; ++b)
                QVERIFY2(quorvel::boards::simulated::ChannelRecord(a, 0) != quorvel::boards::simulated::ChannelRecord(b, 0), qPrintable(QString("Ch%1 Ch%2").arg(a).arg(b)));
    }

    void unknownChannelIsSilent_data()
    {
        QTest::addColumn<int>("channel");
        // 0 and 7 lie just outside the channels 1 to 6, and -1 covers a negative number.
        QTest::newRow("0") << 0;
        QTest::newRow("7") << 7;
        QTest::newRow("-1") << -1;
    }

    void unknownChannelIsSilent()
    {
        QFETCH(int, channel);
        // An unknown channel still gets a record, equal to a value-initialised Samples, whereas
        // SignalOf returns null, which a caller has to test before reading the period.
        QCOMPARE(quorvel::boards::simulated::ChannelRecord(channel, 0), quorvel::boards::simulated::Samples{});
        QVERIFY(quorvel::boards::simulated::SignalOf(channel) == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestBoardSignals)
#include "test_board_signals.moc"
