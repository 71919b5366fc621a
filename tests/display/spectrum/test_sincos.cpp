// Our sine and cosine against MPFR on every argument the spectrum uses, on every
// evaluation path: the exhaustive check that makes them correctly rounded there.
// The inner steps are checked too: the fast evaluation's error against the bound its
// rounding test assumes, and the slow evaluation on its own.
#define QUORVEL_SINCOS_NAMESPACE sincos_test
#include "display/spectrum/sincos.h"
#include "display/spectrum/sincos_kernel.h"

#include "support/mpfr_reference.h"

#include <QTest>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

using namespace quorvel::display::spectrum;
using reference::Function;

Q_DECLARE_METATYPE(quorvel::display::spectrum::SinCosPath)

namespace {

// Every distinct argument: the transform's, then the window's.
const std::vector<double> &Arguments()
{
    static const std::vector<double> all = [] {
        std::vector<double> a = reference::TransformAngles();
        const std::vector<double> window = reference::WindowAngles();
        a.insert(a.end(), window.begin(), window.end());
        return a;
    }();
    return all;
}

struct Expected {
    std::vector<double> sine;
    std::vector<double> cosine;
};

const Expected &Correct()
{
    static const Expected expected = [] {
        Expected e;
        for (double x : Arguments()) {
            e.sine.push_back(reference::Sin(x));
            e.cosine.push_back(reference::Cos(x));
        }
        return e;
    }();
    return expected;
}

quint64 Bits(double v) { return std::bit_cast<quint64>(v); }

QString Hex(double v) { return QString::asprintf("%a", v); }

// Collects mismatches, the first few in words.
struct Mismatches {
    int count = 0;
    QStringList first;

    void check(const char *name, double x, double got, double want)
    {
        if (Bits(got) == Bits(want))
            return;
        if (++count <= 5)
            first << QStringLiteral("%1(%2) = %3, correctly rounded %4").arg(name, Hex(x), Hex(got), Hex(want));
    }
    QString report() const { return QStringLiteral("%1 mismatches: %2").arg(count).arg(first.join("; ")); }
};

// |approx - f(x)| / |f(x)| with f(x) to 200 bits.
double RelativeError(Function f, double x, double hi, double lo)
{
    mpfr_t exact, approx;
    mpfr_inits2(200, exact, approx, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(exact, x, MPFR_RNDN);
    if (f == Function::Sin)
        mpfr_sin(exact, exact, MPFR_RNDN);
    else
        mpfr_cos(exact, exact, MPFR_RNDN);
    mpfr_set_d(approx, hi, MPFR_RNDN);
    mpfr_add_d(approx, approx, lo, MPFR_RNDN);
    mpfr_sub(approx, approx, exact, MPFR_RNDN);
    mpfr_div(approx, approx, exact, MPFR_RNDN);
    const double error = std::abs(mpfr_get_d(approx, MPFR_RNDN));
    mpfr_clears(exact, approx, static_cast<mpfr_ptr>(nullptr));
    return error;
}

} // namespace

class SinCosTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase() { mpfr_free_cache(); }
    void argumentsAreTheSpectrums();
    void correctlyRoundedOnEveryArgument_data();
    void correctlyRoundedOnEveryArgument();
    void singleValueFunctions();
    void fastErrorWithinTheRoundingTestsBound();
    void slowEvaluationAlone();
};

void SinCosTest::argumentsAreTheSpectrums()
{
    // 64,673 distinct products k * n, and 501 window angles from 0 to 3.14159, none of
    // them equal to a transform angle; all below 512 quarter turns, where the
    // reduction's products are exact.
    const std::vector<double> transform = reference::TransformAngles();
    QCOMPARE(transform.size(), std::size_t{64673});
    QCOMPARE(transform.front(), 1.0 / 380);
    QCOMPARE(transform.back(), 250000.0 / 380);
    QVERIFY(std::is_sorted(transform.begin(), transform.end()));
    QVERIFY(std::adjacent_find(transform.begin(), transform.end()) == transform.end());
    const std::vector<double> window = reference::WindowAngles();
    QCOMPARE(window.size(), std::size_t{501});
    QCOMPARE(window.front(), 0.0);
    QCOMPARE(window.back(), 3.14159);
    for (double x : window)
        QVERIFY(!std::binary_search(transform.begin(), transform.end(), x));
    QVERIFY(transform.back() * 2 / 3.14159 < 511);
}

void SinCosTest::correctlyRoundedOnEveryArgument_data()
{
    QTest::addColumn<SinCosPath>("path");
    QTest::newRow("scalar") << SinCosPath::Scalar;
    QTest::newRow("baseline vectors") << SinCosPath::Baseline;
    QTest::newRow("AVX2") << SinCosPath::Avx2;
}

void SinCosTest::correctlyRoundedOnEveryArgument()
{
    QFETCH(SinCosPath, path);
    if (!SinCosPathAvailable(path))
        QSKIP("this processor or build has no such path");
    const std::vector<double> &x = Arguments();
    std::vector<double> sine(x.size(), 99.0);
    std::vector<double> cosine(x.size(), 99.0);
    SinCosArray(path, x.data(), sine.data(), cosine.data(), x.size());

    Mismatches m;
    for (std::size_t i = 0; i < x.size(); ++i) {
        m.check("sin", x[i], sine[i], Correct().sine[i]);
        m.check("cos", x[i], cosine[i], Correct().cosine[i]);
    }
    QVERIFY2(m.count == 0, qPrintable(m.report()));

    // Odd counts leave part of the last vector empty; the values do not depend on
    // which lane an argument takes.
    const std::size_t few = 7;
    std::vector<double> shifted(x.end() - few, x.end());
    std::vector<double> s(few), c(few);
    SinCosArray(path, shifted.data() + 1, s.data(), c.data(), few - 1);
    for (std::size_t i = 0; i + 1 < few; ++i) {
        QCOMPARE(Bits(s[i]), Bits(sine[x.size() - few + 1 + i]));
        QCOMPARE(Bits(c[i]), Bits(cosine[x.size() - few + 1 + i]));
    }
}

void SinCosTest::singleValueFunctions()
{
    const std::vector<double> &x = Arguments();
    Mismatches m;
    for (std::size_t i = 0; i < x.size(); ++i) {
        m.check("CorrectSin", x[i], CorrectSin(x[i]), Correct().sine[i]);
        m.check("CorrectCos", x[i], CorrectCos(x[i]), Correct().cosine[i]);
    }
    QVERIFY2(m.count == 0, qPrintable(m.report()));
    // The zero angle of the window's first slot, sign included.
    QCOMPARE(Bits(CorrectSin(0.0)), Bits(0.0));
    QCOMPARE(CorrectCos(0.0), 1.0);
}

void SinCosTest::fastErrorWithinTheRoundingTestsBound()
{
    // The rounding test is sound where the fast evaluation's error stays within the
    // bound it assumes; here it stays within half of it, on every argument. Few
    // values are left to the slow evaluation.
    using namespace sincos_test;
    double worst = 0;
    double worstAt = 0;
    int undecided = 0;
    for (double x : Arguments()) {
        double rh, rl;
        std::uint64_t quadrant;
        Reduce(x, rh, rl, quadrant);
        QVERIFY(std::abs(rh) < 0.786);
        double sh, sl, ch, cl;
        FastSinCosReduced(rh, rl, sh, sl, ch, cl);
        // sin r and cos r are, up to sign, sin x and cos x or the other way round.
        const bool odd = (quadrant & 1) != 0;
        const bool sineNegative = (quadrant & 2) != 0;
        const bool cosineNegative = ((quadrant + 1) & 2) != 0;
        const double sSign = (odd ? cosineNegative : sineNegative) ? -1 : 1;
        const double cSign = (odd ? sineNegative : cosineNegative) ? -1 : 1;
        const double sError = RelativeError(odd ? Function::Cos : Function::Sin, x, sSign * sh, sSign * sl);
        const double cError = RelativeError(odd ? Function::Sin : Function::Cos, x, cSign * ch, cSign * cl);
        for (double e : {sError, cError}) {
            if (e > worst) {
                worst = e;
                worstAt = x;
            }
        }
        bool open = false;
        Rounded(sh, sl, open);
        undecided += open;
        Rounded(ch, cl, open);
        undecided += open;
    }
    const double share = static_cast<double>(undecided) / (2.0 * static_cast<double>(Arguments().size()));
    qInfo("largest fast error 2^%.2f of the value, at %a; %d values (%.3f %%) left to the slow evaluation",
          std::log2(worst), worstAt, undecided, 100 * share);
    QVERIFY2(worst < kFastBound / 2, qPrintable(QString::number(std::log2(worst))));
    QVERIFY(share < 0.005);
}

void SinCosTest::slowEvaluationAlone()
{
    // The slow evaluation, which settles whatever the fast one leaves open, is
    // correctly rounded on every argument by itself.
    const std::vector<double> &x = Arguments();
    Mismatches m;
    for (std::size_t i = 0; i < x.size(); ++i) {
        m.check("SlowSin", x[i], sincos_detail::SlowSin(x[i]), Correct().sine[i]);
        m.check("SlowCos", x[i], sincos_detail::SlowCos(x[i]), Correct().cosine[i]);
    }
    QVERIFY2(m.count == 0, qPrintable(m.report()));
}

QTEST_APPLESS_MAIN(SinCosTest)
#include "test_sincos.moc"
