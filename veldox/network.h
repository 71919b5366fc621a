// The operations of veldox.cpp on a port that leads over the network (see
// networkaddress.h): they hand over to the network module's transport
// (networktransport.h), which the library loads from beside itself on the first
// such open. And STOPPIPE's descriptor, which ends the library's waits.
#pragma once

#include <cstdint>
#include <optional>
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
// True while a network port is open (and checks, without waiting, that it still is).
bool NetworkPortOpen();
// TIMEINIT's part for a network port; nothing when none is open.
void NetworkTimeInit();
// SENDBYTE and READBYTE on an open network port; false, or no value, when none is
// open, and the operation goes its usual way.
bool NetworkSendByte(std::int32_t value);
std::optional<std::int16_t> NetworkReadByte();
// Closes the network port, if one is open.
void CloseNetworkPort();

// STOPPIPE: the descriptor whose readability ends the library's waits, -1 for none.
void SetStopDescriptor(int fd);
int StopDescriptor();

} // namespace veldox::internal
