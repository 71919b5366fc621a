// A network module of another build: the right names, another identity and another
// factory, which the library must never call.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char *VeldoxNetworkIdentity()
{
    return "quorvel 0.0.1, another build";
}

extern "C" __attribute__((visibility("default"))) int VeldoxNetworkTransport(int)
{
    std::abort();
}
