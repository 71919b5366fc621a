/*
 * Builds the port texts from a number, without checking its range.
 */
#include "acquisition/ports.h"

namespace quorvel {

std::string PortName(int port)
{
    return "COM" + std::to_string(port);
}

std::string PortSettings(int port)
{
    return PortName(port) + ":38400,N,8,1";
}

} // namespace quorvel
