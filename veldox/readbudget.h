// READBYTE's bytes and waits: the bytes already taken in, the wait for more, and the
// budget of one exchange's waits (TIMEINIT starts a new one).
#pragma once

#include <QSerialPort>

namespace veldox::internal {

struct Library;

// A byte already taken in, if there is one: first what was waiting before the port
// was opened, then what QSerialPort holds.
int TakeByte(QSerialPort &port);

// Waits up to timeoutMs for input to reach QSerialPort's buffer; false when none came,
// either in time or because the device failed (the caller tells the two apart).
bool WaitForInput(QSerialPort &port, int timeoutMs);

// How long the next read of this exchange may wait: the read time-out, but no more
// than what is left of the exchange's total.
int ReadWaitMs(const Library &lib);

// Adds a read's wait to the exchange's total; once the total is spent, the exchange
// counts as timed out.
void CountReadWait(Library &lib, qint64 waitedNs);

} // namespace veldox::internal
