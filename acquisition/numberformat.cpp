/*
 * Turns doubles into text with std::to_chars, which ignores the locale, so the decimal mark is a
 * point everywhere.
 */
#include "acquisition/numberformat.h"

#include <charconv>
#include <cmath>

namespace quorvel::acquisition {

std::string ShortestDigits(double value)
{
    // 24 characters hold every double in its shortest form ("-2.2250738585072014e-308").
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string SecondsDigits(double seconds)
{
    std::string text = ShortestDigits(seconds);
    // 2 comes as "2" and becomes "2.0"; 1e+300 and inf stay as they are.
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace quorvel::acquisition
