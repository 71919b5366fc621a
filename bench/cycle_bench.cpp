// quorvel-cycle-bench: figures of the window working against the simulated board
// through the real serial library. Prints "key value" lines on stdout for tools/bench.
//
//   quorvel-cycle-bench cycle --log FILE
//       Two captures back to back; prints the time between their channel bytes as the
//       board logged them ("cycle_ms").
//   quorvel-cycle-bench auto --log FILE [--spectrum] [--captures N] [--ticks N]
//       Clicks Auto and lets the repeat timer run N captures (default 50); prints the
//       process's CPU time per capture ("cpu_ms") and the intervals between the first
//       ticks' channel bytes at the board ("cadence_ms", default 20 of them), and
//       between the same ticks' starts in the window ("tick_ms"), which tells the
//       timer's own jitter from that of the serial path.
//
// The board must be linked as COM2 in $VELDOX_PORTS and write its log to FILE.

#include "app/mainwindow.h"
#include "serial/veldoxserial.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The channel the window asks for after start-up (Ch6).
constexpr int kStartupChannel = 6;

// The real library, counting exchanges and missing bytes on the way, so the bench
// knows where a capture starts and whether the board really answered.
class CountingSerial final : public quorvel::serial::VeldoxSerial
{
public:
    // Runs at the start of each exchange, before it reaches the library, with its number from 1.
    std::function<void(int)> onExchange;
    int exchanges = 0;
    int missingBytes = 0;
    // When each exchange started, on the clock the board's log uses (CLOCK_MONOTONIC).
    std::vector<std::chrono::steady_clock::time_point> starts;

    void TIMEINIT() override
    {
        ++exchanges;
        starts.push_back(std::chrono::steady_clock::now());
        if (onExchange)
            onExchange(exchanges);
        VeldoxSerial::TIMEINIT();
    }
    std::int16_t READBYTE() override
    {
        const std::int16_t byte = VeldoxSerial::READBYTE();
        if (byte < 0)
            ++missingBytes;
        return byte;
    }
};

struct LogEntry
{
    std::int64_t usec;
    int byte;
};

// The board's log: one "<usec> <byte>" line per byte it received.
std::vector<LogEntry> ReadLog(const std::string &path)
{
    std::vector<LogEntry> entries;
    std::ifstream in(path);
    LogEntry e{};
    while (in >> e.usec >> e.byte)
        entries.push_back(e);
    return entries;
}

double CpuMs(const rusage &u)
{
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

rusage Usage()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u;
}

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "quorvel-cycle-bench: %s\n", why.c_str());
    std::exit(1);
}

// The board's log lines written since `first`, checked to be channel bytes of the window.
std::vector<LogEntry> NewChannelBytes(const std::string &log, std::size_t first, std::size_t wanted)
{
    std::vector<LogEntry> all = ReadLog(log);
    if (all.size() < first + wanted)
        Fail("the board logged " + std::to_string(all.size() - first) + " bytes, expected "
             + std::to_string(wanted));
    std::vector<LogEntry> fresh(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    for (const LogEntry &e : fresh)
        if (e.byte != kStartupChannel)
            Fail("the board logged byte " + std::to_string(e.byte) + ", not the channel byte");
    return fresh;
}

struct Options
{
    std::string mode;
    std::string log;
    bool spectrum = false;
    int captures = 50;
    int ticks = 20;
};

Options Parse(int argc, char **argv)
{
    Options o;
    if (argc < 2)
        Fail("usage: quorvel-cycle-bench cycle|auto --log FILE [--spectrum] [--captures N] [--ticks N]");
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--log")
            o.log = next();
        else if (arg == "--spectrum")
            o.spectrum = true;
        else if (arg == "--captures")
            o.captures = std::stoi(next());
        else if (arg == "--ticks")
            o.ticks = std::stoi(next());
        else
            Fail("unknown argument " + arg);
    }
    if (o.mode != "cycle" && o.mode != "auto")
        Fail("unknown mode " + o.mode);
    if (o.log.empty())
        Fail("--log FILE is needed");
    if (o.captures < 1 || o.ticks < 1 || o.ticks >= o.captures)
        Fail("need 1 <= ticks < captures");
    return o;
}

// Clicks one of the window's buttons, found by its name.
void clickButton(quorvel::app::MainWindow &window, const char *name)
{
    auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name));
    if (!button)
        Fail(std::string("the window has no button ") + name);
    button->click();
}

int RunCycle(const Options &o, quorvel::app::MainWindow &window, CountingSerial &serial, std::size_t first)
{
    window.RunCapture();
    window.RunCapture();
    if (serial.missingBytes != 0)
        Fail(std::to_string(serial.missingBytes) + " bytes of the two records never came");
    const auto bytes = NewChannelBytes(o.log, first, 2);
    std::printf("cycle_ms %.3f\n", static_cast<double>(bytes[1].usec - bytes[0].usec) / 1e3);
    return 0;
}

int RunAuto(const Options &o, QApplication &app, quorvel::app::MainWindow &window, CountingSerial &serial,
            std::size_t first)
{
    clickButton(window, o.spectrum ? "Command6" : "Command5");

    // CPU time from the start of the first capture to the start of capture N+1 covers
    // N whole cycles: capture, transform, plot, repaint and the idle wait for the timer.
    rusage atFirst{};
    rusage atLast{};
    int missingInMeasured = 0;
    serial.onExchange = [&](int n) {
        if (n == 1)
            atFirst = Usage();
        if (n == o.captures + 1) {
            atLast = Usage();
            missingInMeasured = serial.missingBytes;
            clickButton(window, "Command4"); // Single: no further tick
            QCoreApplication::exit(0);
        }
    };
    // A board that stops answering must not hang the bench.
    QTimer::singleShot(std::chrono::milliseconds(o.captures * 600 + 10000), &app, [] {
        std::fprintf(stderr, "quorvel-cycle-bench: the captures did not finish in time\n");
        QCoreApplication::exit(1);
    });

    clickButton(window, "Command2");
    if (QApplication::exec() != 0)
        return 1;
    if (missingInMeasured != 0)
        Fail(std::to_string(missingInMeasured) + " bytes of the records never came");

    std::printf("cpu_ms %.4f\n", (CpuMs(atLast) - CpuMs(atFirst)) / o.captures);
    const auto bytes = NewChannelBytes(o.log, first, static_cast<std::size_t>(o.ticks) + 1);
    for (int i = 1; i <= o.ticks; ++i) {
        const auto k = static_cast<std::size_t>(i);
        std::printf("cadence_ms %.3f\n", static_cast<double>(bytes[k].usec - bytes[k - 1].usec) / 1e3);
        std::printf("tick_ms %.3f\n",
                    std::chrono::duration<double, std::milli>(serial.starts[k] - serial.starts[k - 1]).count());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The window needs no screen for these figures; offscreen unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    const Options o = Parse(argc, argv);

    // Bytes the board logged before this run belong to earlier runs.
    const std::size_t first = ReadLog(o.log).size();

    auto counting = std::make_unique<CountingSerial>();
    CountingSerial &serial = *counting; // owned by the window, which outlives its use here
    bool openFailed = false;
    quorvel::app::MainWindow window(std::move(counting), [&](QWidget *) { openFailed = true; });
    window.Startup();
    if (openFailed)
        Fail("COM2 could not be opened; is the board linked in $VELDOX_PORTS?");
    window.show();
    QCoreApplication::processEvents();

    std::fflush(stdout);
    const int rc = o.mode == "cycle" ? RunCycle(o, window, serial, first) : RunAuto(o, app, window, serial, first);
    std::fflush(stdout);
    return rc;
}
