// Intel HEX images, the form avr-objcopy writes firmware and bootloaders in: read
// into the bytes they put at each address, with a reason when a file is not one, and
// written back out in short records that every programmer reads.
#pragma once

#include "result/result.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel::intelhex {

struct HexImage
{
    // Runs of bytes by their first address; runs that touch are joined. Addresses
    // are kept wide enough that none wraps: an extended address record and a
    // 16-bit offset can reach a little past 4 GiB.
    std::map<std::uint64_t, std::vector<std::uint8_t>> runs;

    std::uint64_t Lowest() const;
    // One past the highest address written; 0 for an image with no data.
    std::uint64_t End() const;
    std::size_t Bytes() const;
};

// Parses the text of an Intel HEX file: data (00), end of file (01), extended
// segment and linear addresses (02, 04), start addresses (03, 05; ignored). Records of
// any length (up to 255 data bytes) are read. False, with error saying what and on
// which line, for anything else: a bad checksum, a short record, no end record, or two
// records writing the same address.
Result<HexImage> ParseIntelHex(const std::string &text);

// The most text ReadIntelHex takes by default: far more than the largest image of an
// ATmega328P's 32 KB of flash (under about 100 KB in the usual 16-byte records), and
// little enough to read at once.
inline constexpr std::size_t kMaxIntelHexBytes = 1024 * 1024;

// The ways ReadIntelHexFile fails, for callers that word each failure their own way.
enum class HexReadFailure {
    Unreadable, // not opened or read: the reason is the system's ("Permission denied")
    NotAFile,   // a folder, FIFO, device or socket: the reason says which
    TooLarge,   // more than maxBytes: the reason gives its size; nothing beyond maxBytes was read
    Malformed,  // read, but not Intel HEX: the reason as ParseIntelHex gives it
};

// Reads and parses a file, never more than maxBytes of it (a larger file is refused
// from its size, without reading it) and never blocking on it (a FIFO or a device is
// not read).
Result<HexImage, HexReadFailure> ReadIntelHexFile(const std::string &path, std::size_t maxBytes = kMaxIntelHexBytes);

// The same, with a reason that says itself what was wrong with the file; it starts
// with the system's reason when the file cannot be read.
Result<HexImage> ReadIntelHex(const std::string &path);

// The image as Intel HEX text: data records of at most recordBytes (1 to 255) bytes,
// none crossing a 64 KiB boundary, an extended linear address record before the
// first record above 64 KiB and wherever the upper address changes, and the end
// record. Lines end in "\n". Addresses from 4 GiB on cannot be written.
Result<std::string> FormatIntelHex(const HexImage &image, std::size_t recordBytes = 16);

} // namespace quorvel::intelhex
