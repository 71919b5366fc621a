#pragma once

#include "serial/serialinterface.h"

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A scripted serial library for tests: it logs every call in order and answers
// from queues that the test fills.
class FakeSerial final : public serial::SerialInterface
{
public:
    // Every call as a line: "OPENCOM COM2:38400,N,8,1", "CLOSECOM", "TIMEINIT",
    // "SENDBYTE 6", "DELAY 200", "READBYTE"; tests may add lines of their own.
    std::vector<std::string> calls;
    // Results of the next OPENCOM calls; 1 once the queue is empty.
    std::deque<std::int16_t> openResults;
    // Results of the next READBYTE calls; -1 once the queue is empty.
    std::deque<std::int16_t> bytes;
    // Runs after each call has been logged, with its line.
    std::function<void(const std::string &)> onCall;

    std::int16_t OPENCOM(const char *settings) override;
    void CLOSECOM() override;
    void TIMEINIT() override;
    void SENDBYTE(std::int32_t value) override;
    void DELAY(double duration) override;
    std::int16_t READBYTE() override;

    void Note(std::string line);
    // How many logged lines start with the given text.
    int Count(std::string_view prefix) const;
    // The logged lines with runs of "READBYTE" folded into "READBYTE xN".
    std::vector<std::string> Folded() const;
};

} // namespace quorvel
