// How long the window's two per-capture jobs take: the spectrum transform and
// painting the plot picture.
#include "display/plot.h"
#include "display/spectrum.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

using quorvel::Record;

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
        quorvel::ComputeSpectrum(samples, weighted);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComputeSpectrum)->Unit(benchmark::kMillisecond);

void BM_DrawPlot(benchmark::State &state)
{
    const Record capture = Capture();
    QImage picture(quorvel::PictureSize(1), QImage::Format_RGB32);
    for (auto _ : state) {
        quorvel::PaintPlot(picture, capture, QColor(Qt::black), 1);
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

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
