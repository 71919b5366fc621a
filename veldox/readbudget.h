// The budget of one exchange's read waits (TIMEINIT starts a new one), which READBYTE
// keeps whichever way the port leads.
#pragma once

#include <QtGlobal>

namespace veldox::internal {

struct Library;

// How long the next read of this exchange may wait: the read time-out, but no more
// than what is left of the exchange's total.
int ReadWaitMs(const Library &lib);

// Adds a read's wait to the exchange's total; once the total is spent, the exchange
// counts as timed out.
void CountReadWait(Library &lib, qint64 waitedNs);

} // namespace veldox::internal
