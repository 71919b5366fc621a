// quorvel-mapwatch: start-up figures of a desktop program on an X display.
//
//   quorvel-mapwatch TITLE PROGRAM [ARGS...]
//
// Starts PROGRAM and waits (blocking on the X connection, no polling loop) for the
// server to report a top-level window titled TITLE as mapped. Prints
//   startup_ms   from just before the program was executed until the map was reported
//   peak_rss_kib the program's peak resident memory (VmHWM) right after the map
// then ends the program with SIGTERM. Without a window manager top-level windows are
// mapped directly, so the map is the moment the window is shown.

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

extern char **environ;

namespace quorvel::bench {
namespace {

constexpr int kTimeoutMs = 30000;

double NowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "quorvel-mapwatch: %s\n", why.c_str());
    std::exit(1);
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Property(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->format != 8)
        return {};
    return {static_cast<const char *>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

// Peak resident memory of a live process in KiB, from /proc; -1 when unreadable.
long PeakRssKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

} // namespace
} // namespace quorvel::bench

int main(int argc, char **argv)
{
    using namespace quorvel::bench;
    if (argc < 3)
        Fail("usage: quorvel-mapwatch TITLE PROGRAM [ARGS...]");
    const std::string title = argv[1];

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        Fail("cannot connect to the X display");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        Fail("cannot watch the root window");
    }
    // Looked up before the start, so nothing but the title check follows the map.
    const xcb_atom_t netWmName = Atom(c, "_NET_WM_NAME");

    pid_t pid = 0;
    const double start = NowMs();
    if (const int rc = ::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ); rc != 0)
        Fail(std::string("cannot start ") + argv[2] + ": " + std::strerror(rc));
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    double mapped = -1;
    long peak = -1;
    const double deadline = start + kTimeoutMs;
    while (mapped < 0) {
        // Events xcb has already read come first; then wait on the connection and the child.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const double now = NowMs();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                std::string name = Property(c, map->window, netWmName);
                if (name.empty())
                    name = Property(c, map->window, XCB_ATOM_WM_NAME);
                if (name == title && mapped < 0) {
                    mapped = now;
                    peak = PeakRssKib(pid);
                }
            }
            std::free(event);
        }
        if (mapped >= 0)
            break;
        if (xcb_connection_has_error(c))
            Fail("lost the X connection");
        const double left = deadline - NowMs();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            Fail("no window titled \"" + title + "\" was mapped in time");
        }
        pollfd watch[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = ::poll(watch, pidfd >= 0 ? 2 : 1, static_cast<int>(left) + 1);
        if (ready < 0 && errno != EINTR)
            Fail(std::string("poll: ") + std::strerror(errno));
        if (pidfd >= 0 && (watch[1].revents & POLLIN))
            Fail(std::string(argv[2]) + " ended before its window was mapped");
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peak < 0)
        peak = usage.ru_maxrss; // the process's lifetime peak, in KiB as well
    xcb_disconnect(c);

    std::printf("startup_ms %.3f\npeak_rss_kib %ld\n", mapped - start, peak);
    return 0;
}
