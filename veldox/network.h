// Opening a port that leads over the network (see networkaddress.h): the network
// module's transport (networktransport.h), which the library loads from beside itself
// on the first such open, and which the operations of veldox.cpp then drive as they
// do a device. And STOPPIPE's descriptor, which ends the library's waits.
#pragma once

#include "result/result.h"

#include <QString>

namespace quorvel::ports {
struct PortSettings;
}

namespace veldox::internal {

// OPENCOM of a port whose folder entry leads to the network (the link's text in
// device): the library's network transport, connected; none when it fails, and why.
quorvel::Status OpenNetworkPort(const quorvel::ports::PortSettings &settings, const QString &device);

// STOPPIPE: the descriptor whose readability ends the library's waits, -1 for none.
void SetStopDescriptor(int fd);
int StopDescriptor();

} // namespace veldox::internal
