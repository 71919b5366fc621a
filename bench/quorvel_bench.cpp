// How long the window's two per-capture jobs take: the spectrum transform and
// painting the plot picture; and the transform on each evaluation path against the
// same transform with the C library's sin and cos, kept here only as the yardstick.
#include "display/plot.h"
#include "display/spectrum/spectrum.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

using quorvel::acquisition::Record;

// A capture as the scope delivers it: a tone of 90 counts at 0.02 cycles per
// sample around mid-scale, with a few counts of noise, in whole counts.
Record Capture()
{
    Record r{};
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i <= 500; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 29) - 3.5;
        r[i] = std::round(127 + 90 * std::sin(2 * std::numbers::pi * 0.02 * static_cast<double>(i)) + noise);
    }
    return r;
}

void BM_ComputeSpectrum(benchmark::State &state)
{
    const Record capture = Capture();
    Record samples{};
    Record weighted{};
    for (auto _ : state) {
        samples = capture; // the transform works in place; copying 8 kB is noise beside it
        quorvel::display::spectrum::ComputeSpectrum(samples, weighted);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComputeSpectrum)->Unit(benchmark::kMillisecond);

// The transform as it was with the C library's sin and cos: the same weighting, sums
// and order, each term's two functions side by side (one sincos call).
void GlibcSpectrum(Record &samples, Record &weighted)
{
    for (std::size_t i = 0; i <= 500; ++i) {
        const double gain = 1 - std::cos(static_cast<double>(i) * 3.14159 / 500);
        weighted[i] = gain * (samples[i] - 127);
    }
    for (int k = 1; k <= 500; ++k) {
        double re = 0;
        double im = 0;
        for (int n = 1; n <= 500; ++n) {
            const double angle = static_cast<double>(k * n) / 380;
            const double w = weighted[static_cast<std::size_t>(n)];
            re += w * std::sin(angle);
            im += w * std::cos(angle);
        }
        samples[static_cast<std::size_t>(k)] = (1.0 / 100) * std::sqrt(re * re + im * im);
    }
}

void BM_SpectrumGlibc(benchmark::State &state)
{
    const Record capture = Capture();
    Record samples{};
    Record weighted{};
    for (auto _ : state) {
        samples = capture;
        GlibcSpectrum(samples, weighted);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpectrumGlibc)->Unit(benchmark::kMillisecond);

// One path and the C library's version alternately in the same loop, so that both
// meet the same machine; reports both times and their ratio (ours over theirs).
void SpectrumVersusGlibc(benchmark::State &state, quorvel::display::spectrum::SinCosPath path)
{
    using Clock = std::chrono::steady_clock;
    const Record capture = Capture();
    Record samples{};
    Record weighted{};
    Clock::duration ours{};
    Clock::duration theirs{};
    for (auto _ : state) {
        samples = capture;
        const auto t0 = Clock::now();
        GlibcSpectrum(samples, weighted);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        samples = capture;
        const auto t2 = Clock::now();
        quorvel::display::spectrum::ComputeSpectrumOn(path, samples, weighted);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        theirs += t1 - t0;
        ours += t3 - t2;
    }
    const double runs = static_cast<double>(state.iterations());
    const double oursMs = std::chrono::duration<double, std::milli>(ours).count() / runs;
    const double theirsMs = std::chrono::duration<double, std::milli>(theirs).count() / runs;
    state.counters["ours_ms"] = oursMs;
    state.counters["glibc_ms"] = theirsMs;
    state.counters["ratio"] = oursMs / theirsMs;
}

void BM_DrawPlot(benchmark::State &state)
{
    const Record capture = Capture();
    QImage picture(quorvel::display::PictureSize(1), QImage::Format_RGB32);
    for (auto _ : state) {
        quorvel::display::PaintPlot(picture, capture, QColor(Qt::black), 1);
        benchmark::DoNotOptimize(picture.constBits());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawPlot)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Painting into a QImage needs no screen, but a GUI application keeps Qt's
    // painting set up as in the program; offscreen unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    using quorvel::display::spectrum::SinCosPath;
    benchmark::RegisterBenchmark("BM_SpectrumVersusGlibc/baseline", SpectrumVersusGlibc, SinCosPath::Baseline)
        ->Unit(benchmark::kMillisecond);
    if (quorvel::display::spectrum::SinCosPathAvailable(SinCosPath::Avx2))
        benchmark::RegisterBenchmark("BM_SpectrumVersusGlibc/AVX2", SpectrumVersusGlibc, SinCosPath::Avx2)
            ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
