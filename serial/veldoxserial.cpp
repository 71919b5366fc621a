/*
 * Forwards each call to a global library function; the leading :: matters because, where names
 * match, the plain name would find the member itself and recurse.
 */
#include "serial/veldoxserial.h"

#include "veldox/veldox.h"

namespace quorvel::serial {

std::int16_t VeldoxSerial::OPENCOM(const char *settings) { return ::OPENCOM(settings); }
void VeldoxSerial::CLOSECOM() { ::CLOSECOM(); }
void VeldoxSerial::TIMEINIT() { ::TIMEINIT(); }
void VeldoxSerial::SENDBYTE(std::int32_t value) { ::SENDBYTE(value); }
void VeldoxSerial::DELAY(double duration) { ::DELAY(duration); }
std::int16_t VeldoxSerial::READBYTE() { return ::READBYTE(); }
void VeldoxSerial::StopWaitsOn(int descriptor) { ::STOPPIPE(descriptor); }

} // namespace quorvel::serial
