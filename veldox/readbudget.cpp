#include "veldox/readbudget.h"

#include "veldox/library.h"

#include <algorithm>

namespace veldox::internal {

namespace {

// The reads of one exchange wait this long in all: a board that trickles its bytes
// just inside the per-byte time-out must not hold the program for minutes.
constexpr qint64 kExchangeReadWaitNs = 1'000'000'000;

} // namespace

int ReadWaitMs(const Library &lib)
{
    if (lib.exchangeTimedOut)
        return 0;
    const qint64 leftNs = kExchangeReadWaitNs - lib.exchangeWaitedNs;
    // Rounded up, so a remainder below 1 ms still allows a wait: with 950.2 ms spent, 49.8 ms are
    // left and become 50.
    const qint64 leftMs = (leftNs + 999'999) / 1'000'000;
    return static_cast<int>(std::min<qint64>(lib.readTimeoutMs, std::max<qint64>(leftMs, 0)));
}

void CountReadWait(Library &lib, qint64 waitedNs)
{
    lib.exchangeWaitedNs += waitedNs;
    if (lib.exchangeWaitedNs >= kExchangeReadWaitNs)
        lib.exchangeTimedOut = true;
}

} // namespace veldox::internal
