/*
 * Turns Intel HEX text into a sparse image of the bytes it puts at each address. ReadIntelHex
 * loads the whole file into a string and hands it to ParseIntelHex, which checks each record's
 * form, length and checksum before acting on its type. A data record goes to AddRun at the current
 * base plus its own offset, and an address record moves that base for the data records after it.
 * AddRun keeps the runs apart, with a gap between neighbours, and End relies on that. After a
 * failure the image still holds the records read before the bad one.
 */
#include "platform/intelhex.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Adds bytes at address, joining runs that touch; false when one byte is written twice.
bool AddRun(HexImage &image, std::uint32_t address, const std::vector<std::uint8_t> &bytes)
{
    if (bytes.empty())
        return true;
    const std::uint32_t end = address + static_cast<std::uint32_t>(bytes.size());
    auto next = image.runs.lower_bound(address);
    // next is the first run starting at or after address. With 16 new bytes at 0x100, end is
    // 0x110: a run at 0x108 overlaps and is refused, one at 0x110 only touches and is joined
    // below.
    if (next != image.runs.end() && next->first < end)
        return false;
    if (next != image.runs.begin()) {
        auto previous = std::prev(next);
        // Runs never overlap, so only the nearest one before address can reach into the new bytes.
        const std::uint32_t previousEnd = previous->first + static_cast<std::uint32_t>(previous->second.size());
        if (previousEnd > address)
            return false;
        if (previousEnd == address) {
            previous->second.insert(previous->second.end(), bytes.begin(), bytes.end());
            // The new bytes may close a gap exactly: with runs 0x00-0x0F and 0x20-0x2F, 16 bytes
            // at 0x10 leave one run of 48 bytes at 0x00.
            if (next != image.runs.end() && next->first == end) {
                previous->second.insert(previous->second.end(), next->second.begin(), next->second.end());
                image.runs.erase(next);
            }
            return true;
        }
    }
    std::vector<std::uint8_t> run = bytes;
    if (next != image.runs.end() && next->first == end) {
        // The joined run now starts at address, and a map key cannot change, so the old entry goes
        // and its bytes move under the new key.
        run.insert(run.end(), next->second.begin(), next->second.end());
        image.runs.erase(next);
    }
    image.runs.emplace(address, std::move(run));
    return true;
}

} // namespace

std::uint32_t HexImage::Lowest() const
{
    return runs.empty() ? 0 : runs.begin()->first;
}

std::uint32_t HexImage::End() const
{
    if (runs.empty())
        return 0;
    const auto &last = *runs.rbegin();
    return last.first + static_cast<std::uint32_t>(last.second.size());
}

std::size_t HexImage::Bytes() const
{
    std::size_t count = 0;
    for (const auto &run : runs)
        count += run.second.size();
    return count;
}

bool ParseIntelHex(const std::string &text, HexImage &image, std::string &error)
{
    image = HexImage{};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    std::uint32_t base = 0;
    bool ended = false;
    auto fail = [&](const std::string &what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (ended)
            return fail("a record after the end-of-file record");
        if (line[0] != ':')
            return fail("not an Intel HEX record (it does not start with ':')");
        // The shortest record has a colon and five bytes as ten digits, 11 characters. The even
        // digit count also keeps line[i + 1] below inside the line.
        if (line.size() < 11 || (line.size() - 1) % 2 != 0)
            return fail("a record too short or of odd length");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int high = HexDigit(line[i]);
            const int low = HexDigit(line[i + 1]);
            if (high < 0 || low < 0)
                return fail("a character that is no hexadecimal digit");
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        const std::size_t length = bytes[0];
        // The five bytes besides the data are the length, two of address, the type and the
        // checksum. Once this holds, the slice taken for data has exactly length bytes.
        if (bytes.size() != length + 5)
            return fail("the record's length does not match its byte count");
        unsigned sum = 0;
        for (const std::uint8_t byte : bytes)
            sum += byte;
        // The checksum byte brings the sum of the whole record to a multiple of 256: ":00000001FF"
        // adds up to 0x01 + 0xFF = 0x100, whose low byte is 0.
        if ((sum & 0xFF) != 0)
            return fail("bad checksum");
        const std::uint32_t offset = (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[2];
        const std::vector<std::uint8_t> data(bytes.begin() + 4, bytes.end() - 1);
        switch (bytes[3]) {
        case 0x00:
            if (!AddRun(image, base + offset, data))
                return fail("writes an address an earlier record wrote");
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (length != 2)
                return fail("an address record without two bytes");
            // A segment counts in units of 16 bytes, a linear address gives the upper 16 bits:
            // 0x1000 in type 02 and 0x0001 in type 04 both make the base 0x10000.
            base = ((static_cast<std::uint32_t>(data[0]) << 8) | data[1]) << (bytes[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break;  // where to start running: not needed to write the flash
        default:
            return fail("unknown record type " + std::to_string(bytes[3]));
        }
    }
    // Blank lines are counted too, so only text without a single line ends here; a file of blank
    // lines fails for its missing end record.
    if (number == 0) {
        error = "an empty file";
        return false;
    }
    if (!ended)
        return fail("no end-of-file record (a file cut short?)");
    return true;
}

bool ReadIntelHex(const std::string &path, HexImage &image, std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = std::strerror(errno);
        return false;
    }
    return ParseIntelHex(text.str(), image, error);
}

} // namespace platform
