// What the library's ports, on a device or over the network, hold and wait for.
#pragma once

#include <QtGlobal>

namespace veldox::internal {

// SENDBYTE waits this long at most for its byte to leave.
constexpr int kWriteTimeoutMs = 100;
// Input held between reads; a record is 501 bytes.
constexpr qint64 kReadBufferBytes = 16 * 1024;

} // namespace veldox::internal
