// Soak: many captures and many Open cycles in one process, through the whole window
// on the real library against a board that answers at once. Prints the process's
// resident memory and open descriptors before and after, and fails if either grows.
//
//   test_soak [captures] [opens] [allowed growth in KiB]   (defaults 10000, 1000, 2048)
#include "app/mainwindow.h"
#include "serial/veldoxserial.h"
#include "support/boardprocess.h"
#include "support/testpty.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quorvel::acquisition;
using namespace quorvel::serial;
using namespace quorvel::app;

namespace {

// The real library, minus the 200 ms pause: the board answers at once and the
// reads wait for its bytes, so the soak takes seconds instead of hours.
class NoPause final : public VeldoxSerial
{
public:
    void DELAY(double) override {}
};

int OpenDescriptors()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size());
}

struct Figures
{
    long rss;
    int fds;
};

Figures Measure() { return {ProcessResidentKiB(), OpenDescriptors()}; }

bool IsRamp(const Record &r)
{
    for (int i = 0; i <= 500; ++i)
        if (r[static_cast<std::size_t>(i)] != i % 256)
            return false;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int captures = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int opens = argc > 2 ? std::atoi(argv[2]) : 1000;
    // Memory may grow by this much at most once warmed up (allocator noise).
    const long kAllowedGrowthKiB = argc > 3 ? std::atol(argv[3]) : 2048;

    QTemporaryDir folder;
    qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
    BoardProcess board(folder.path());
    if (!board.Start({"--fast"})) {
        std::fprintf(stderr, "the board did not start\n");
        return 1;
    }

    int boxes = 0;
    MainWindow window(std::make_unique<NoPause>(), [&](QWidget *) { ++boxes; });
    window.Startup();

    // Warm up so that caches and lazily made objects are in place before measuring.
    for (int i = 0; i < 50; ++i) {
        window.RunCapture();
        window.OpenSelectedPort();
    }
    const Figures before = Measure();

    int wrong = 0;
    for (int i = 0; i < captures; ++i) {
        window.RunCapture();
        wrong += !IsRamp(window.CapturedSamples());
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    const Figures afterCaptures = Measure();

    for (int i = 0; i < opens; ++i)
        window.OpenSelectedPort();
    window.RunCapture();
    wrong += !IsRamp(window.CapturedSamples());
    const Figures afterOpens = Measure();

    std::printf("soak: %d captures, %d wrong; %d Open cycles, %d error boxes\n", captures, wrong, opens, boxes);
    std::printf("soak: resident memory %ld KiB before, %ld KiB after the captures, %ld KiB after the opens\n",
                before.rss, afterCaptures.rss, afterOpens.rss);
    std::printf("soak: open descriptors %d before, %d after the captures, %d after the opens\n", before.fds,
                afterCaptures.fds, afterOpens.fds);

    const bool flat = afterCaptures.fds == before.fds && afterOpens.fds == before.fds
        && afterCaptures.rss - before.rss <= kAllowedGrowthKiB && afterOpens.rss - before.rss <= kAllowedGrowthKiB;
    const bool ok = flat && wrong == 0 && boxes == 0;
    std::printf("soak: %s\n", ok ? "flat" : "FAILED");
    return ok ? 0 : 1;
}
