// libFuzzer target for network port addresses, as a port-folder link holds them:
// any bytes, decoded as a file name is. Beyond not crashing, a reason is one short
// line however long the text, and an accepted address is written back as a URL that
// reads as the same port.
#include "platform/filenames.h"
#include "ports/networkaddress.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = quorvel::platform::DecodeFileName(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    static_cast<void>(quorvel::ports::LooksLikeUrl(text));
    const auto address = quorvel::ports::ParseNetworkAddress(text);
    if (!address) {
        // The quoted parts are cut at 64 characters: a reason stays short.
        Require(!address.Reason().empty() && address.Reason().size() < 600);
        return 0;
    }
    Require(address->port >= 1 && !address->host.isEmpty());
    for (const QChar c : address->host)
        Require(c.unicode() > 0x20 && c.unicode() < 0x7f);
    const auto again = quorvel::ports::ParseNetworkAddress(address->Url());
    Require(again && *again == *address);
    return 0;
}
