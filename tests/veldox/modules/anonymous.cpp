// A module from before the library checked identities: the factory's name only, here
// with another signature, which the library must never call.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int VeldoxNetworkTransport(int)
{
    std::abort();
}
