/*
 * Stands in for the serial library: each interface call is logged as a line of text, and the two
 * calls that return a value take it from a queue filled by the test. Logging comes first and
 * triggers onCall, so a callback can still queue the answer to the very call it is told about.
 */
#include "support/fakeserial.h"

#include <algorithm>
#include <sstream>

namespace quorvel {

namespace {

template <typename T>
T Next(std::deque<T> &queue, T fallback)
{
    if (queue.empty())
        return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
}

} // namespace

void FakeSerial::Note(std::string line)
{
    calls.push_back(std::move(line));
    if (onCall)
        onCall(calls.back());
}

std::int16_t FakeSerial::OPENCOM(const char *settings)
{
    Note("OPENCOM " + std::string(settings ? settings : "(null)"));
    return Next<std::int16_t>(openResults, 1);
}

void FakeSerial::CLOSECOM() { Note("CLOSECOM"); }
void FakeSerial::TIMEINIT() { Note("TIMEINIT"); }
void FakeSerial::SENDBYTE(std::int32_t value) { Note("SENDBYTE " + std::to_string(value)); }

void FakeSerial::DELAY(double duration)
{
    std::ostringstream line;
    // A stream prints 200.0 as "200"; std::to_string would give "200.000000" and change the logged
    // line.
    line << "DELAY " << duration;
    Note(line.str());
}

std::int16_t FakeSerial::READBYTE()
{
    Note("READBYTE");
    return Next<std::int16_t>(bytes, -1);
}

int FakeSerial::Count(std::string_view prefix) const
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string &c) {
        return std::string_view(c).substr(0, prefix.size()) == prefix;
    }));
}

std::vector<std::string> FakeSerial::Folded() const
{
    std::vector<std::string> out;
    // SENDBYTE 6, READBYTE, READBYTE, CLOSECOM becomes SENDBYTE 6, READBYTE x2, CLOSECOM. A single
    // read is folded too, as READBYTE x1.
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t j = i;
        while (j < calls.size() && calls[j] == "READBYTE")
            ++j;
        if (j > i) {
            out.push_back("READBYTE x" + std::to_string(j - i));
            i = j;
        } else {
            out.push_back(calls[i++]);
        }
    }
    return out;
}

} // namespace quorvel
