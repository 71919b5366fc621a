// Whole exchanges with the board's own firmware on the emulated chip, through the real
// serial library over a real pseudo-terminal: a channel byte goes in, and 501 samples
// of the right analog input come back, taken at the firmware's 10 kHz.
//
// The samples are compared with the signals the emulator drives (analoginputs.h).
// When the chip's clock stood at the first sample is not known here, so for a
// periodic signal the time of sample 0 within its period is fitted to the record
// (in 1 us steps); with that one free value every one of the 501 samples, 100 us
// apart, must be within one converter step of the signal. A wrong sample rate, a
// wrong order, a wrong input, reference or scaling cannot fit.
#include "veldox/veldox.h"

#include "acquisition/capture.h"
#include "boards/avr/analoginputs.h"
#include "support/boardprocess.h"
#include "support/ser2netprocess.h"
#include "serial/veldoxserial.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int kSamples = quorvel::protocol::kRecordLength;
constexpr double kSamplePeriod = 100e-6;  // the firmware samples at 10 kHz
constexpr char kSettings[] = "COM2:38400,N,8,1";
constexpr int kDefaultReadTimeoutMs = 100;
// The converter's ideal result lies within half a step of the input; one step more
// is allowed (simavr scales by 1023 instead of 1024 and rounds down).
constexpr double kStepTolerance = 1.5;
constexpr double kFitStep = 1e-6;

using Samples = std::vector<int>;

// One exchange as the program's capture cycle makes it: start, send, pause 200 ms,
// read 501 bytes.
Samples Exchange(int byte)
{
    TIMEINIT();
    SENDBYTE(byte);
    DELAY(200);
    Samples samples;
    for (int i = 0; i < kSamples; ++i)
        samples.push_back(READBYTE());
    return samples;
}

// The same through the program's own capture code.
Samples ProgramCapture(int channel)
{
    quorvel::serial::VeldoxSerial serial;
    quorvel::acquisition::Record record{};
    quorvel::acquisition::CaptureRecord(serial, static_cast<std::int16_t>(channel), record);
    Samples samples;
    for (int i = 0; i < kSamples; ++i)
        samples.push_back(static_cast<int>(record[static_cast<std::size_t>(i)]));
    return samples;
}

// The input as a number of converter steps of 5 V / 256.
double Steps(double millivolts)
{
    return std::clamp(millivolts * 256.0 / quorvel::boards::avr::kReferenceMillivolts, 0.0, 256.0);
}

// How far a sample lies from the input, in steps: a result k stands for an input
// between k and k + 1 steps, so it is measured from k + 0.5.
double Deviation(int sample, double millivolts)
{
    return std::fabs(sample + 0.5 - Steps(millivolts));
}

struct Fit
{
    double start = 0;  // time of sample 0 within the input's period, in seconds
    double worst = std::numeric_limits<double>::infinity();  // largest deviation, in steps
    int worstIndex = -1;
};

// The time of sample 0 at which the record follows the input best: the one with the
// smallest largest deviation over all samples.
// The board wires channel c to input A(c - 1): the signals by input.
int ChannelOn(int input) { return input + quorvel::protocol::kFirstChannel; }

double InputMillivolts(int input, double seconds)
{
    return quorvel::boards::avr::ChannelMillivolts(ChannelOn(input), seconds);
}

Fit FitInput(const Samples &samples, int input)
{
    const double period = quorvel::boards::avr::ChannelPeriod(ChannelOn(input));
    const int candidates = period > 0 ? static_cast<int>(std::lround(period / kFitStep)) : 1;
    Fit best;
    for (int candidate = 0; candidate < candidates; ++candidate) {
        const double start = candidate * kFitStep;
        double worst = 0;
        int worstIndex = 0;
        for (int i = 0; i < kSamples && worst < best.worst; ++i) {
            const double deviation =
                Deviation(samples[static_cast<std::size_t>(i)], InputMillivolts(input, start + i * kSamplePeriod));
            if (deviation > worst) {
                worst = deviation;
                worstIndex = i;
            }
        }
        if (worst < best.worst)
            best = {start, worst, worstIndex};
    }
    return best;
}

int Missing(const Samples &samples)
{
    return static_cast<int>(std::count(samples.begin(), samples.end(), -1));
}

QString Describe(const Samples &samples, int input, const Fit &fit)
{
    const int i = std::max(fit.worstIndex, 0);
    return QStringLiteral("A%1: best fit has sample 0 at %2 us into the period; sample %3 is %4, "
                          "the input then is %5 steps (%6 off)")
        .arg(input)
        .arg(fit.start * 1e6, 0, 'f', 0)
        .arg(i)
        .arg(samples[static_cast<std::size_t>(i)])
        .arg(Steps(InputMillivolts(input, fit.start + i * kSamplePeriod)), 0, 'f', 2)
        .arg(fit.worst, 0, 'f', 2);
}

// Fails the test unless the record is complete and follows the input.
#define VERIFY_FOLLOWS(samples, input)                                                                           \
    do {                                                                                                         \
        const Samples &checkedSamples = (samples);                                                                     \
        QCOMPARE(Missing(checkedSamples), 0);                                                                          \
        const Fit checkedFit = FitInput(checkedSamples, (input));                                                            \
        QVERIFY2(checkedFit.worst <= kStepTolerance, qPrintable(Describe(checkedSamples, (input), checkedFit)));                   \
    } while (false)

} // namespace

class TestAvrExchange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void channelReachesItsInput_data();
    void channelReachesItsInput();
    void otherBytesGetNoAnswer_data();
    void otherBytesGetNoAnswer();
    void backToBackCaptures();
    void byteDuringCaptureIsDiscarded();
    void recordReadAsItArrives();
    void overTheNetwork();
    void stopRemovesLinkQuietly();

private:
    QTemporaryDir m_ports;
    BoardProcess m_emulator{m_ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH)};
};

void TestAvrExchange::initTestCase()
{
    QVERIFY2(QFileInfo::exists(QStringLiteral(QUORVEL_FIRMWARE_PATH)), QUORVEL_FIRMWARE_PATH);
    QVERIFY(m_ports.isValid());
    qputenv("VELDOX_PORTS", QFile::encodeName(m_ports.path()));
    QVERIFY2(m_emulator.Start({"--port", "COM2", "--firmware", QUORVEL_FIRMWARE_PATH}),
             qPrintable(m_emulator.ErrorOutput()));
    QCOMPARE(m_emulator.LinkedFolder(), m_ports.path());
    QCOMPARE(QFileInfo(m_ports.filePath(QStringLiteral("COM2"))).symLinkTarget(), m_emulator.Device());
    QCOMPARE(OPENCOM(kSettings), int16_t(1));
}

void TestAvrExchange::cleanupTestCase()
{
    CLOSECOM();
    m_emulator.Stop();
}

void TestAvrExchange::cleanup()
{
    TIMEOUTS(kDefaultReadTimeoutMs);
}

void TestAvrExchange::channelReachesItsInput_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("input");

    for (int channel = quorvel::protocol::kFirstChannel; channel <= quorvel::protocol::kLastChannel; ++channel) {
        const int input = channel - 1;
        QTest::addRow("channel %d: A%d, %s", channel, input, quorvel::boards::avr::ChannelDescription(channel)) << channel << input;
    }
}

void TestAvrExchange::channelReachesItsInput()
{
    QFETCH(int, channel);
    QFETCH(int, input);
    const Samples samples = ProgramCapture(channel);
    VERIFY_FOLLOWS(samples, input);
    // The signals differ enough that the record fits no other input: the match above
    // picks out the one input the channel was wired to.
    for (int other = 0; other < quorvel::boards::avr::kAnalogInputs; ++other) {
        if (other == input)
            continue;
        QVERIFY2(FitInput(samples, other).worst > kStepTolerance,
                 qPrintable(QStringLiteral("the record also fits A%1").arg(other)));
    }
}

void TestAvrExchange::otherBytesGetNoAnswer_data()
{
    QTest::addColumn<int>("byte");

    QTest::newRow("0") << 0;
    QTest::newRow("7") << 7;
    QTest::newRow("255") << 255;
    QTest::newRow("ASCII '1'") << int('1');
}

void TestAvrExchange::otherBytesGetNoAnswer()
{
    QFETCH(int, byte);
    const Samples silence = Exchange(byte);
    QCOMPARE(Missing(silence), kSamples);
    // Not silent because it is stuck: the next request is answered in full.
    VERIFY_FOLLOWS(Exchange(2), 1);
}

void TestAvrExchange::backToBackCaptures()
{
    const Samples first = Exchange(1);
    const Samples second = Exchange(5);
    const Samples third = Exchange(1);
    VERIFY_FOLLOWS(first, 0);
    VERIFY_FOLLOWS(second, 4);
    VERIFY_FOLLOWS(third, 0);
}

void TestAvrExchange::byteDuringCaptureIsDiscarded()
{
    // The second byte reaches the chip one byte time after the first, while that
    // request is being sampled: it must not be answered later.
    TIMEINIT();
    SENDBYTE(3);
    SENDBYTE(5);
    DELAY(200);
    Samples samples;
    for (int i = 0; i < kSamples; ++i)
        samples.push_back(READBYTE());
    VERIFY_FOLLOWS(samples, 2);
    // A second record would start within 50 ms of the first one's end.
    DELAY(400);
    QCOMPARE(READBYTE(), int16_t(-1));
}

void TestAvrExchange::recordReadAsItArrives()
{
    // No pause: every byte is read as it comes off the line, with a read time-out
    // long enough for the 50 ms of sampling before the first.
    TIMEOUTS(1000);
    TIMEINIT();
    QElapsedTimer clock;
    clock.start();
    SENDBYTE(4);
    Samples samples;
    qint64 firstMs = -1;
    for (int i = 0; i < kSamples; ++i) {
        samples.push_back(READBYTE());
        if (i == 0)
            firstMs = clock.elapsed();
    }
    const qint64 lastMs = clock.elapsed();
    VERIFY_FOLLOWS(samples, 3);
    qInfo("channel byte to first sample byte %lld ms, to the last %lld ms", firstMs, lastMs);
    // The firmware sends only once its 50 ms of sampling are done, and the bytes leave
    // at the wire speed: 500 byte times of 0.26 ms from the first to the last.
    QVERIFY2(firstMs >= 50, qPrintable(QString::number(firstMs)));
    QVERIFY2(lastMs - firstMs >= 125, qPrintable(QString::number(lastMs - firstMs)));
}

void TestAvrExchange::overTheNetwork()
{
#if defined(QUORVEL_SER2NET_TESTS)
    // The emulated chip behind Debian's ser2net, whose side of the line starts at
    // 9600 baud: the chip drops what comes at the wrong speed, as a real one would
    // read garbage, so only RFC 2217's negotiation of 38400 baud gets its samples.
    CLOSECOM();
    const auto reopen = qScopeGuard([] { OPENCOM(kSettings); });
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_emulator.Device(), QStringLiteral("9600n81")},
                            {Ser2netProcess::Protocol::Tcp, m_emulator.Device(), QStringLiteral("9600n81")}}),
             qPrintable(ser2net.Error()));
    QVERIFY(QFile::link(ser2net.Url(0), m_ports.filePath(QStringLiteral("COM4"))));
    QVERIFY(QFile::link(ser2net.Url(1), m_ports.filePath(QStringLiteral("COM5"))));
    const auto unlink = qScopeGuard([this] {
        QFile::remove(m_ports.filePath(QStringLiteral("COM4")));
        QFile::remove(m_ports.filePath(QStringLiteral("COM5")));
    });

    QCOMPARE(OPENCOM("COM4:38400,N,8,1"), int16_t(1));
    VERIFY_FOLLOWS(ProgramCapture(1), 0);
    VERIFY_FOLLOWS(ProgramCapture(6), 5);
    CLOSECOM();
    // Raw TCP leaves the line at ser2net's 9600 baud. (The first exchange is not
    // looked at: here ser2net's 9600 baud reached the emulated line only some 60 ms
    // into it, after the chip had begun its answer at the earlier 38400.)
    QCOMPARE(OPENCOM("COM5:38400,N,8,1"), int16_t(1));
    ProgramCapture(1);
    QCOMPARE(Missing(ProgramCapture(1)), kSamples);
    CLOSECOM();
#else
    QSKIP("ser2net was not found when the build was configured");
#endif
}

void TestAvrExchange::stopRemovesLinkQuietly()
{
    // An emulator of its own, on COM3 of the same folder, so the shared one serves on.
    BoardProcess emulator(m_ports.path(), QStringLiteral(QUORVEL_AVR_BOARD_PATH));
    QVERIFY2(emulator.Start({"--port", "COM3", "--firmware", QUORVEL_FIRMWARE_PATH}),
             qPrintable(emulator.ErrorOutput()));
    const QString link = m_ports.filePath(QStringLiteral("COM3"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), emulator.Device());
    QCOMPARE(emulator.Stop(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(emulator.ErrorOutput(), QString());
    // The shared emulator's link is left alone.
    QVERIFY(QFileInfo(m_ports.filePath(QStringLiteral("COM2"))).isSymLink());
}

QTEST_GUILESS_MAIN(TestAvrExchange)
#include "test_avr_exchange.moc"
