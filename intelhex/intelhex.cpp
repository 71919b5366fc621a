/*
 * Turns Intel HEX text into a sparse memory image, held as runs of bytes keyed by start address,
 * and writes such an image back as text. Reading goes in stages: the path is checked and opened,
 * the bytes are read up to a limit, then the text is parsed line by line, and each data record is
 * merged into the image's runs. Each stage returns either its value or a reason, and the first
 * failure ends the work. The merging keeps runs in address order, apart from each other and never
 * overlapping, which the address queries and the writer build on.
 */
#include "intelhex/intelhex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::intelhex {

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
bool AddRun(HexImage &image, std::uint64_t address, const std::vector<std::uint8_t> &bytes)
{
    if (bytes.empty())
        return true;
    const std::uint64_t end = address + bytes.size();
    // The first run that starts at or after address. As the runs are disjoint and ordered, only
    // this one and the one before it can overlap or touch the new bytes.
    auto next = image.runs.lower_bound(address);
    // end is exclusive: 16 bytes at 0x100 end at 0x110, so a run starting at 0x10F collides while
    // one at 0x110 merely touches. Both overlap tests come before any change, so a refused record
    // leaves the image as it was.
    if (next != image.runs.end() && next->first < end)
        return false;
    if (next != image.runs.begin()) {
        auto previous = std::prev(next);
        const std::uint64_t previousEnd = previous->first + previous->second.size();
        if (previousEnd > address)
            return false;
        if (previousEnd == address) {
            previous->second.insert(previous->second.end(), bytes.begin(), bytes.end());
            // The new bytes may have filled the gap between two runs exactly; the later run is
            // then copied onto the earlier one before it is erased.
            if (next != image.runs.end() && next->first == end) {
                previous->second.insert(previous->second.end(), next->second.begin(), next->second.end());
                image.runs.erase(next);
            }
            return true;
        }
    }
    std::vector<std::uint8_t> run = bytes;
    if (next != image.runs.end() && next->first == end) {
        run.insert(run.end(), next->second.begin(), next->second.end());
        image.runs.erase(next);
    }
    // The key is free here: a run already starting at address would have failed the first overlap
    // test.
    image.runs.emplace(address, std::move(run));
    return true;
}

} // namespace

// An empty image gives 0, the same as one whose first byte is at address 0; callers that care must
// look at runs.
std::uint64_t HexImage::Lowest() const
{
    return runs.empty() ? 0 : runs.begin()->first;
}

// One past the highest byte. The last run by start address also ends last, because runs do not
// overlap.
std::uint64_t HexImage::End() const
{
    if (runs.empty())
        return 0;
    const auto &last = *runs.rbegin();
    return last.first + last.second.size();
}

std::size_t HexImage::Bytes() const
{
    std::size_t count = 0;
    for (const auto &run : runs)
        count += run.second.size();
    return count;
}

Result<HexImage> ParseIntelHex(const std::string &text)
{
    HexImage image;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Added to the 16-bit offset of each data record; it stays in force until another address
    // record replaces it.
    std::uint64_t base = 0;
    bool ended = false;
    // Captures number by reference, so a message names the line being read at the moment of
    // failure.
    auto fail = [&](const std::string &what) { return Failure{"line " + std::to_string(number) + ": " + what}; };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines are skipped before the end-of-file check, so they may also follow the last
        // record.
        if (line.empty())
            continue;
        if (ended)
            return fail("a record after the end-of-file record");
        if (line[0] != ':')
            return fail("not an Intel HEX record (it does not start with ':')");
        // The shortest record is a colon and five bytes, 11 characters, as in :00000001FF. The
        // even digit count also keeps line[i + 1] below inside the line.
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
        // Five bytes surround the data: the count, two of offset, the type and the checksum. After
        // this test the fixed indexes and the data range below are in bounds.
        if (bytes.size() != length + 5)
            return fail("the record's length does not match its byte count");
        // The checksum byte is included, so a good record adds up to a multiple of 256: 00 00 00
        // 01 FF gives 0x100.
        unsigned sum = 0;
        for (const std::uint8_t byte : bytes)
            sum += byte;
        if ((sum & 0xFF) != 0)
            return fail("bad checksum");
        const std::uint64_t offset = (static_cast<std::uint64_t>(bytes[1]) << 8) | bytes[2];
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
            // Type 02 gives a segment in 16-byte units, type 04 the upper half of a 32-bit
            // address: data 10 00 under type 02 and 00 01 under type 04 both give base 0x10000.
            base = ((static_cast<std::uint64_t>(data[0]) << 8) | data[1]) << (bytes[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break;  // where to start running: not needed to write the flash
        default:
            return fail("unknown record type " + std::to_string(bytes[3]));
        }
    }
    // Only a text without a single line gets here with 0; one of blank lines alone fails the next
    // test instead.
    if (number == 0)
        return Failure{"an empty file"};
    if (!ended)
        return fail("no end-of-file record (a file cut short?)");
    return image;
}

namespace {

const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

using ReadText = Result<std::string, HexReadFailure>;

// What an open file holds, read to its end or to one byte past maxBytes, which tells
// a file that grew since its size was looked at.
ReadText ReadToEnd(int fd, std::size_t maxBytes)
{
    // The spare byte lets a file of exactly maxBytes pass while one byte more is noticed, without
    // reading the rest.
    std::string text(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::read(fd, text.data() + got, text.size() - got);
        // A signal interrupted the read before it delivered anything; try again. A short read is
        // no error either, as the loop goes on until read returns 0.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return KindedFailure{HexReadFailure::Unreadable, std::strerror(errno)};
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    if (got > maxBytes)
        return KindedFailure{HexReadFailure::TooLarge, "more than " + std::to_string(maxBytes) + " bytes"};
    text.resize(got);
    return text;
}

// The text of the file open as fd, which is still the regular file `before` describes.
ReadText ReadOpened(int fd, const struct stat &before, std::size_t maxBytes)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return KindedFailure{HexReadFailure::Unreadable, std::strerror(errno)};
    // Replaced between the look and the open.
    if (!S_ISREG(info.st_mode) || info.st_ino != before.st_ino || info.st_dev != before.st_dev)
        return KindedFailure{HexReadFailure::NotAFile, KindOf(info.st_mode)};
    return ReadToEnd(fd, maxBytes);
}

// The text of a regular file of at most maxBytes, never blocking on it.
ReadText ReadFile(const std::string &path, std::size_t maxBytes)
{
    // What it is comes first: a device or FIFO under the name is not even opened.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return KindedFailure{HexReadFailure::Unreadable, std::strerror(errno)};
    if (!S_ISREG(before.st_mode))
        return KindedFailure{HexReadFailure::NotAFile, KindOf(before.st_mode)};
    if (static_cast<std::uint64_t>(before.st_size) > maxBytes)
        return KindedFailure{HexReadFailure::TooLarge, std::to_string(static_cast<std::uint64_t>(before.st_size)) + " bytes"};
    // O_NONBLOCK matters if a FIFO took the name after the stat: a plain read-only open would wait
    // for a writer. ReadOpened then rejects it by its type.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return KindedFailure{HexReadFailure::Unreadable, std::strerror(errno)};
    // Kept in a variable so that the descriptor is closed on success and failure alike.
    ReadText text = ReadOpened(fd, before, maxBytes);
    ::close(fd);
    return text;
}

} // namespace

Result<HexImage, HexReadFailure> ReadIntelHexFile(const std::string &path, std::size_t maxBytes)
{
    const ReadText text = ReadFile(path, maxBytes);
    if (!text)
        return KindedFailure{text.FailureKind(), text.Reason()};
    Result<HexImage> parsed = ParseIntelHex(*text);
    if (!parsed)
        return KindedFailure{HexReadFailure::Malformed, parsed.Reason()};
    return std::move(parsed).Value();
}

Result<HexImage> ReadIntelHex(const std::string &path)
{
    Result<HexImage, HexReadFailure> read = ReadIntelHexFile(path);
    if (read)
        return std::move(read).Value();
    // For these two kinds the reason is only a detail, such as "a FIFO" or a byte count, so it
    // needs a lead-in; the other reasons are passed on as they are.
    switch (read.FailureKind()) {
    case HexReadFailure::NotAFile:
        return Failure{"not a regular file: " + read.Reason()};
    case HexReadFailure::TooLarge:
        return Failure{"too large for an Intel HEX image: " + read.Reason()};
    case HexReadFailure::Unreadable:
    case HexReadFailure::Malformed:
        break;
    }
    return Failure{read.Reason()};
}

namespace {

void AppendRecord(std::string &text, std::uint8_t type, std::uint16_t offset, const std::uint8_t *data, std::size_t count)
{
    // count must fit in one byte: FormatIntelHex limits it to 255. The offset goes high byte
    // first, as the parser reads it.
    std::vector<std::uint8_t> record{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(offset & 0xFF), type};
    record.insert(record.end(), data, data + count);
    unsigned sum = 0;
    for (const std::uint8_t byte : record)
        sum += byte;
    // The two's complement of the sum, which brings the whole record to 0 modulo 256: a sum of
    // 0x01 gives FF.
    record.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
    text += ':';
    char digits[3];
    for (const std::uint8_t byte : record) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    text += '\n';
}

} // namespace

Result<std::string> FormatIntelHex(const HexImage &image, std::size_t recordBytes)
{
    if (recordBytes == 0 || recordBytes > 255)
        return Failure{"records hold 1 to 255 bytes, not " + std::to_string(recordBytes)};
    // End is exclusive, so exactly 4 GiB is still allowed: the last byte is then at 0xFFFFFFFF.
    if (image.End() > (std::uint64_t{1} << 32))
        return Failure{"Intel HEX reaches no address from 4 GiB on"};
    std::string text;
    std::uint64_t upper = 0;  // the upper 16 address bits in force
    for (const auto &[start, bytes] : image.runs) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::uint64_t address = start + done;
            // Readers start from base 0, so an image below 64 KiB gets no address record. The test
            // runs for every record, since a long run can cross into the next block.
            if ((address >> 16) != upper) {
                upper = address >> 16;
                const std::uint8_t high[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)};
                AppendRecord(text, 0x04, 0, high, 2);
            }
            // Up to the record's size, and never past the 64 KiB block's end.
            const std::uint64_t blockLeft = 0x10000 - (address & 0xFFFF);
            // With 16-byte records, 16 bytes from 0x1FFF8 become 8 bytes at offset FFF8, a new
            // address record, then 8 bytes at offset 0000. All three limits are at least 1, so the
            // loop always advances.
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>({recordBytes, bytes.size() - done, blockLeft}));
            AppendRecord(text, 0x00, static_cast<std::uint16_t>(address & 0xFFFF), bytes.data() + done, count);
            done += count;
        }
    }
    AppendRecord(text, 0x01, 0, nullptr, 0);
    return text;
}

} // namespace quorvel::intelhex
