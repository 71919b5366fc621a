// The spectrum view's transform, checked against what its mathematics must give:
// silence, single and paired impulses, tones, the slots it must leave alone, a figure
// for a fixed record worked out independently in high precision, and bit for bit
// against the same sums built from MPFR's correctly rounded sines and cosines, on
// every evaluation path.
#include "display/spectrum/spectrum.h"

#include "support/mpfr_reference.h"

#include <QTest>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>

using namespace quorvel::acquisition;
using namespace quorvel::display::spectrum;

Q_DECLARE_METATYPE(quorvel::display::spectrum::SinCosPath)
Q_DECLARE_METATYPE(quorvel::acquisition::Record)

namespace {

constexpr double kLevel = 127;  // raw value of zero volts
constexpr int kLast = 500;      // last slot a capture fills, and the highest k
constexpr double kWindowHalfTurn = 3.14159;

// Values no computation produces, so any write to a slot shows.
double SampleSentinel(int slot) { return 70000.25 + slot; }
double WorkSentinel(int slot) { return -0.125 - slot; }

std::size_t At(int slot) { return static_cast<std::size_t>(slot); }

// A record at zero volts in slots 0-500, with sentinels beyond.
Record Silent()
{
    Record r{};
    for (int i = 0; i < kRecordSlots; ++i)
        r[At(i)] = i <= kLast ? kLevel : SampleSentinel(i);
    return r;
}

Record WorkBuffer()
{
    Record r{};
    for (int i = 0; i < kRecordSlots; ++i)
        r[At(i)] = WorkSentinel(i);
    return r;
}

Record Spectrum(Record samples)
{
    Record work = WorkBuffer();
    ComputeSpectrum(samples, work);
    return samples;
}

// The window's gain at a slot, as the display defines it.
double WindowGain(int slot) { return 1 - std::cos(slot * kWindowHalfTurn / kLast); }

// A captured signal as the scope sees it: a tone of 80 counts at 0.037 cycles per
// sample plus a repeating pattern of up to 11 counts, all whole counts.
Record Captured()
{
    Record r = Silent();
    for (int i = 0; i <= kLast; ++i) {
        const long tone = std::lround(80 * std::sin(2 * std::numbers::pi * 0.037 * i));
        const long pattern = (i * 7919L) % 23 - 11;
        r[At(i)] = kLevel + static_cast<double>(tone + pattern);
    }
    return r;
}

quint64 Bits(double v) { return std::bit_cast<quint64>(v); }

double SumOfMagnitudes(const Record &spectrum)
{
    double sum = 0;
    for (int k = 1; k <= kLast; ++k)
        sum += spectrum[At(k)];
    return sum;
}

// The transform written out again from its definition, with every sine and cosine
// taken from MPFR (correctly rounded) and the same double operations in the same
// order: what ComputeSpectrum must give bit for bit.
struct Terms {
    std::vector<double> sine;   // by product k * n
    std::vector<double> cosine;
    std::vector<double> window; // by slot
};

const Terms &MpfrTerms()
{
    static const Terms terms = [] {
        Terms t;
        t.sine.assign(kLast * kLast + 1, 0);
        t.cosine.assign(kLast * kLast + 1, 0);
        std::vector<bool> done(kLast * kLast + 1, false);
        for (int k = 1; k <= kLast; ++k) {
            for (int n = 1; n <= kLast; ++n) {
                const auto m = At(k * n);
                if (done[m])
                    continue;
                done[m] = true;
                t.sine[m] = reference::Sin(reference::Angle(k * n));
                t.cosine[m] = reference::Cos(reference::Angle(k * n));
            }
        }
        for (int i = 0; i <= kLast; ++i)
            t.window.push_back(reference::Cos(reference::WindowAngle(i)));
        return t;
    }();
    return terms;
}

void ReferenceSpectrum(Record &samples, Record &weighted)
{
    const Terms &t = MpfrTerms();
    for (int i = 0; i <= kLast; ++i)
        weighted[At(i)] = (1 - t.window[At(i)]) * (samples[At(i)] - kLevel);
    for (int k = 1; k <= kLast; ++k) {
        double re = 0;
        double im = 0;
        for (int n = 1; n <= kLast; ++n) {
            re += weighted[At(n)] * t.sine[At(k * n)];
            im += weighted[At(n)] * t.cosine[At(k * n)];
        }
        samples[At(k)] = (1.0 / 100) * std::sqrt(re * re + im * im);
    }
}

// Records of every kind the scope may capture, in whole counts 0-255 (and one below).
Record Tones()
{
    Record r = Silent();
    for (int i = 0; i <= kLast; ++i)
        r[At(i)] = std::round(kLevel + 60 * std::sin(0.21 * i) + 40 * std::cos(1.07 * i + 0.3));
    return r;
}

Record Ramp()
{
    Record r = Silent();
    for (int i = 0; i <= kLast; ++i)
        r[At(i)] = i % 256;
    return r;
}

Record Level(double value)
{
    Record r = Silent();
    for (int i = 0; i <= kLast; ++i)
        r[At(i)] = value;
    return r;
}

Record Square()
{
    Record r = Silent();
    for (int i = 0; i <= kLast; ++i)
        r[At(i)] = (i / 25) % 2 ? 230 : 20;
    return r;
}

Record Noise()
{
    Record r = Silent();
    std::uint32_t state = 2463534242u;
    for (int i = 0; i <= kLast; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        r[At(i)] = state % 256;
    }
    return r;
}

QString Differences(const Record &got, const Record &want, int from, int to)
{
    QStringList lines;
    int count = 0;
    for (int i = from; i <= to; ++i) {
        if (Bits(got[At(i)]) != Bits(want[At(i)]) && ++count <= 5)
            lines << QStringLiteral("slot %1: %2, reference %3")
                         .arg(i).arg(got[At(i)], 0, 'g', 17).arg(want[At(i)], 0, 'g', 17);
    }
    return count == 0 ? QString() : QStringLiteral("%1 slots differ: %2").arg(count).arg(lines.join("; "));
}

} // namespace

class SpectrumTest : public QObject
{
    Q_OBJECT

private slots:
    void silenceWhateverTheFirstSlot_data();
    void silenceWhateverTheFirstSlot();
    void singleImpulseIsFlat_data();
    void singleImpulseIsFlat();
    void twoImpulsesBeat_data();
    void twoImpulsesBeat();
    void tonePeaksAtItsFrequency_data();
    void tonePeaksAtItsFrequency();
    void capturedRecord();
    void capturedMagnitudes_data();
    void capturedMagnitudes();
    void equalsTheMpfrTermTransform_data();
    void equalsTheMpfrTermTransform();
    void cleanupTestCase() { mpfr_free_cache(); }
};

void SpectrumTest::silenceWhateverTheFirstSlot_data()
{
    QTest::addColumn<double>("first");
    QTest::newRow("zero volts") << kLevel;
    QTest::newRow("bottom") << 0.0;
    QTest::newRow("top of 16 bits") << 65535.0;
    QTest::newRow("fractional") << 3.75;
}

void SpectrumTest::silenceWhateverTheFirstSlot()
{
    // Slot 0 has zero window gain, so whatever it holds, a record at zero volts
    // everywhere else has no spectrum at all; slot 0 itself is handed back as it was.
    QFETCH(double, first);
    Record samples = Silent();
    samples[0] = first;
    Record work = WorkBuffer();
    ComputeSpectrum(samples, work);

    QCOMPARE(samples[0], first);
    for (int k = 1; k <= kLast; ++k)
        QCOMPARE(samples[At(k)], 0.0);
    for (int i = 0; i <= kLast; ++i)
        QCOMPARE(work[At(i)], 0.0);
    for (int i = kLast + 1; i < kRecordSlots; ++i) {
        QCOMPARE(samples[At(i)], SampleSentinel(i));
        QCOMPARE(work[At(i)], WorkSentinel(i));
    }
}

void SpectrumTest::singleImpulseIsFlat_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<double>("offset");
    QTest::newRow("first weighted slot") << 1 << 1.0;
    QTest::newRow("early, below zero") << 3 << -127.0;
    QTest::newRow("odd slot") << 137 << 1.0;
    QTest::newRow("middle") << 250 << 5.0;
    QTest::newRow("middle, below zero") << 250 << -100.0;
    QTest::newRow("next to last") << 499 << 300.0;
    QTest::newRow("last, full gain") << 500 << 1000.0;
    QTest::newRow("last, below zero") << 500 << -127.0;
}

void SpectrumTest::singleImpulseIsFlat()
{
    // One slot off zero volts contributes a single term of fixed size and turning
    // phase, so every k has the same magnitude: gain times offset over 100. At slot
    // 500 the gain of the window's 3.14159 and that of an exact pi differ by 2e-12,
    // more than the tolerance.
    QFETCH(int, slot);
    QFETCH(double, offset);
    Record samples = Silent();
    samples[At(slot)] = kLevel + offset;
    const Record spectrum = Spectrum(samples);

    const double expected = WindowGain(slot) * std::abs(offset) / 100;
    for (int k = 1; k <= kLast; ++k) {
        const double got = spectrum[At(k)];
        if (std::abs(got - expected) > 1e-13 * expected)
            QFAIL(qPrintable(QStringLiteral("k %1: %2, expected %3")
                                 .arg(k).arg(got, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }
}

void SpectrumTest::twoImpulsesBeat_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<double>("offset");
    QTest::newRow("neighbours") << 1 << 2 << 100.0;
    QTest::newRow("ten apart, below zero") << 250 << 260 << -30.0;
    QTest::newRow("three hundred apart") << 100 << 400 << 50.0;
    QTest::newRow("across the record") << 500 << 7 << 20.0;
}

void SpectrumTest::twoImpulsesBeat()
{
    // Two terms of equal weight w whose phases differ by k * (n1 - n2) / 380 add up
    // to 2w|cos(k * (n1 - n2) / 760)|: the beat pins the angle scale and which k
    // each slot holds. The second offset is chosen so its weighted value equals the
    // first's, using the flat single-impulse magnitudes checked above.
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(double, offset);

    Record alone = Silent();
    alone[At(first)] = kLevel + offset;
    const double single = Spectrum(alone)[1];
    Record unit = Silent();
    unit[At(second)] = kLevel + 1;
    const double perCount = Spectrum(unit)[1];
    QVERIFY(single > 0 && perCount > 0);

    Record samples = alone;
    samples[At(second)] = kLevel + std::copysign(single / perCount, offset);
    const Record spectrum = Spectrum(samples);

    const double gap = first - second;
    double smallest = 2 * single;
    double largest = 0;
    for (int k = 1; k <= kLast; ++k) {
        const double expected = 2 * single * std::abs(std::cos(k * gap / 760));
        const double got = spectrum[At(k)];
        if (std::abs(got - expected) > 1e-12 * single)
            QFAIL(qPrintable(QStringLiteral("k %1: %2, expected %3")
                                 .arg(k).arg(got, 0, 'g', 17).arg(expected, 0, 'g', 17)));
        smallest = std::min(smallest, got);
        largest = std::max(largest, got);
    }
    // The beat really swings over the k range in the rows far enough apart.
    if (std::abs(gap) >= 10) {
        QVERIFY(smallest < 0.2 * single);
        QVERIFY(largest > 1.8 * single);
    }
}

void SpectrumTest::tonePeaksAtItsFrequency_data()
{
    QTest::addColumn<int>("peak");
    QTest::addColumn<double>("phase");
    QTest::newRow("k 30") << 30 << 0.0;
    QTest::newRow("k 101, shifted") << 101 << 1.0;
    QTest::newRow("k 250, sine") << 250 << -std::numbers::pi / 2;
    QTest::newRow("k 333, shifted") << 333 << 2.5;
    QTest::newRow("k 480") << 480 << 0.0;
}

void SpectrumTest::tonePeaksAtItsFrequency()
{
    // A tone of f cycles per sample turns by 2 pi f a slot, which k / 380 matches at
    // k = 380 * 2 pi f: the spectrum peaks there, about A/2 times the window's total
    // gain (501) over 100 high, and well away from it no more than the window's
    // side lobes, a few per cent.
    QFETCH(int, peak);
    QFETCH(double, phase);
    constexpr double amplitude = 100;
    const double cyclesPerSample = peak / (380 * 2 * std::numbers::pi);
    Record samples = Silent();
    for (int n = 0; n <= kLast; ++n)
        samples[At(n)] = kLevel + amplitude * std::cos(2 * std::numbers::pi * cyclesPerSample * n + phase);
    const Record spectrum = Spectrum(samples);

    int highest = 1;
    for (int k = 2; k <= kLast; ++k)
        if (spectrum[At(k)] > spectrum[At(highest)])
            highest = k;
    QCOMPARE(highest, peak);

    const double height = amplitude / 2 * 501 / 100;
    QVERIFY2(std::abs(spectrum[At(peak)] - height) < 0.03 * height,
             qPrintable(QString::number(spectrum[At(peak)])));
    for (int k = 1; k <= kLast; ++k)
        if (std::abs(k - peak) > 50)
            QVERIFY2(spectrum[At(k)] < 0.06 * height, qPrintable(QString::number(k)));
}

// Figures for Captured(), worked out separately from the same definition in 50-digit
// decimal arithmetic, with the angles taken from exact powers of e^(i/380) rather
// than from a sine routine. The doubles agree with them to better than 1e-12, and
// their bit patterns are those of the transform whose every sine and cosine is the
// correctly rounded value (the MPFR-term reference below), on every processor.
constexpr double kExactSum = 3751.6500856132750444;
constexpr quint64 kSumBits = Q_UINT64_C(0x40ad4f4cd8058147);

void SpectrumTest::capturedRecord()
{
    const Record input = Captured();
    Record samples = input;
    Record work = WorkBuffer();
    ComputeSpectrum(samples, work);

    QCOMPARE(samples[0], input[0]);
    for (int i = kLast + 1; i < kRecordSlots; ++i) {
        QCOMPARE(samples[At(i)], SampleSentinel(i));
        QCOMPARE(work[At(i)], WorkSentinel(i));
    }

    // A second run, from a work buffer full of other leftovers and with another
    // first sample, gives the same bits in every other slot of both records.
    Record again = input;
    again[0] = 65535;
    Record otherWork{};
    otherWork.fill(std::numeric_limits<double>::quiet_NaN());
    ComputeSpectrum(again, otherWork);
    QCOMPARE(again[0], 65535.0);
    QCOMPARE(otherWork[0], 0.0);
    for (int i = 1; i <= kLast; ++i) {
        QCOMPARE(Bits(again[At(i)]), Bits(samples[At(i)]));
        QCOMPARE(Bits(otherWork[At(i)]), Bits(work[At(i)]));
    }

    const double sum = SumOfMagnitudes(samples);
    QVERIFY2(std::abs(sum - kExactSum) < 1e-12 * kExactSum, qPrintable(QString::number(sum, 'g', 17)));
    QCOMPARE(Bits(sum), kSumBits);
}

void SpectrumTest::capturedMagnitudes_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<double>("exact");
    QTest::addColumn<quint64>("bits");
    QTest::newRow("k 1") << 1 << 6.8670714763667946703 << Q_UINT64_C(0x401b77e195c928c7);
    QTest::newRow("k 6") << 6 << 6.9561780223308773216 << Q_UINT64_C(0x401bd32054dc42a4);
    QTest::newRow("k 50") << 50 << 10.195380382102248384 << Q_UINT64_C(0x40246408e5bed17c);
    QTest::newRow("k 88, the tone") << 88 << 199.38966896517347633 << Q_UINT64_C(0x4068ec782b0cb5fa);
    QTest::newRow("k 89") << 89 << 196.33539207861130734 << Q_UINT64_C(0x40688abb882b1f25);
    QTest::newRow("k 177") << 177 << 2.2008408070036476601 << Q_UINT64_C(0x40019b526cce4315);
    QTest::newRow("k 250") << 250 << 1.3436721451600790188 << Q_UINT64_C(0x3ff57fae5d00249b);
    QTest::newRow("k 333") << 333 << 0.49604467190418758599 << Q_UINT64_C(0x3fdfbf3226cbbb53);
    QTest::newRow("k 354") << 354 << 0.59482896473982197844 << Q_UINT64_C(0x3fe308d6c0c8a9ff);
    QTest::newRow("k 360") << 360 << 0.47783840913179415821 << Q_UINT64_C(0x3fde94e78cff9ae7);
    QTest::newRow("k 413") << 413 << 3.1856576598412419597 << Q_UINT64_C(0x40097c3a154a2a28);
    QTest::newRow("k 420") << 420 << 1.2425039128060876886 << Q_UINT64_C(0x3ff3e14bc86a7505);
    QTest::newRow("k 437") << 437 << 0.30327624148505264879 << Q_UINT64_C(0x3fd368e0c0b53da0);
    QTest::newRow("k 466") << 466 << 0.2635456900443205143 << Q_UINT64_C(0x3fd0ddeebdef815e);
    QTest::newRow("k 483") << 483 << 0.41675668711845678403 << Q_UINT64_C(0x3fdaac243d641205);
    QTest::newRow("k 497") << 497 << 0.37640836206927279852 << Q_UINT64_C(0x3fd817131941c67e);
    QTest::newRow("k 500") << 500 << 0.41523750872879636740 << Q_UINT64_C(0x3fda9340580409bb);
}

void SpectrumTest::capturedMagnitudes()
{
    // Single magnitudes move with any change to how the sums are formed, in what
    // order, or how their squares are combined, which the total above can absorb.
    QFETCH(int, k);
    QFETCH(double, exact);
    QFETCH(quint64, bits);
    const double got = Spectrum(Captured())[At(k)];
    QVERIFY2(std::abs(got - exact) < 1e-12 * exact, qPrintable(QString::number(got, 'g', 17)));
    QCOMPARE(Bits(got), bits);
}

void SpectrumTest::equalsTheMpfrTermTransform_data()
{
    QTest::addColumn<Record>("input");
    QTest::addColumn<SinCosPath>("path");
    const struct {
        const char *name;
        Record record;
    } records[] = {
        {"tones", Tones()},
        {"captured", Captured()},
        {"ramp", Ramp()},
        {"all 127", Level(127)},
        {"all -1", Level(-1)},
        {"square", Square()},
        {"noise", Noise()},
    };
    const struct {
        const char *name;
        SinCosPath path;
    } paths[] = {
        {"scalar", SinCosPath::Scalar},
        {"baseline", SinCosPath::Baseline},
        {"AVX2", SinCosPath::Avx2},
    };
    for (const auto &r : records)
        for (const auto &p : paths)
            QTest::addRow("%s, %s", r.name, p.name) << r.record << p.path;
}

void SpectrumTest::equalsTheMpfrTermTransform()
{
    // Every magnitude and every weighted value is the reference's to the last bit,
    // and slot 0 and the slots past 500 are left alone, whichever path runs.
    QFETCH(Record, input);
    QFETCH(SinCosPath, path);
    if (!SinCosPathAvailable(path))
        QSKIP("this processor or build has no such path");

    Record want = input;
    Record wantWork = WorkBuffer();
    ReferenceSpectrum(want, wantWork);

    Record got = input;
    Record work = WorkBuffer();
    QVERIFY(ComputeSpectrumOn(path, got, work));
    const QString magnitudes = Differences(got, want, 0, kRecordSlots - 1);
    QVERIFY2(magnitudes.isEmpty(), qPrintable(magnitudes));
    const QString weighted = Differences(work, wantWork, 0, kRecordSlots - 1);
    QVERIFY2(weighted.isEmpty(), qPrintable(weighted));

    // The program's own choice of path gives the same.
    Record chosen = input;
    Record chosenWork = WorkBuffer();
    ComputeSpectrum(chosen, chosenWork);
    const QString automatic = Differences(chosen, want, 0, kRecordSlots - 1);
    QVERIFY2(automatic.isEmpty(), qPrintable(automatic));
}

QTEST_APPLESS_MAIN(SpectrumTest)
#include "test_spectrum.moc"
