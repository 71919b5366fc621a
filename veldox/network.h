// Opening a port that leads over the network (see networkaddress.h): the network
// module's transport (networktransport.h), which the library loads from beside itself
// on the first such open, and which the operations of veldox.cpp then drive as they
// do a device. And STOPPIPE's descriptor, which ends the library's waits.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::ports {
struct DeviceLocation;
struct PortSettings;
}

namespace veldox::internal {

// OPENCOM of a port whose folder entry leads to the network: the port's name for the
// report, the link's text in location.device.
std::int16_t OpenNetworkPort(const quorvel::ports::PortSettings &settings, const std::string &name,
                             const quorvel::ports::DeviceLocation &location);

// STOPPIPE: the descriptor whose readability ends the library's waits, -1 for none.
void SetStopDescriptor(int fd);
int StopDescriptor();

} // namespace veldox::internal
