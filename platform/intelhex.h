// Intel HEX images, the form avr-objcopy writes firmware and bootloaders in: read
// into the bytes they put at each address, with a reason when a file is not one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct HexImage
{
    // Runs of bytes by their first address; runs that touch are joined.
    std::map<std::uint32_t, std::vector<std::uint8_t>> runs;

    std::uint32_t Lowest() const;
    // One past the highest address written; 0 for an image with no data.
    std::uint32_t End() const;
    std::size_t Bytes() const;
};

// Parses the text of an Intel HEX file: data (00), end of file (01), extended
// segment and linear addresses (02, 04), start addresses (03, 05; ignored). False,
// with error saying what and on which line, for anything else: a bad checksum, a
// short record, no end record, or two records writing the same address.
bool ParseIntelHex(const std::string &text, HexImage &image, std::string &error);

// Reads and parses a file; error starts with the system's reason when it cannot be read.
bool ReadIntelHex(const std::string &path, HexImage &image, std::string &error);

} // namespace platform
