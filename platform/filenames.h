// File names and command-line words as the system has them: bytes, most often
// UTF-8 but not always (a name made under another locale, "log\xe9.csv"). Such a
// name is carried in a QString with each byte that is no part of a UTF-8 character
// held as the lone surrogate U+DC80 + (byte - 0x80), the way Python's
// "surrogateescape" keeps them, so that it can be given back to the system byte for
// byte: two names that differ in one byte stay two names.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvel::platform {

// The bytes as text: UTF-8 decoded, every other byte kept as its surrogate.
QString DecodeFileName(const QByteArray &bytes);

// The text as the bytes it came from: UTF-8, each U+DC80..U+DCFF surrogate as its
// byte again. (Any other lone surrogate, which no decoded name holds, is written as
// U+FFFD.)
QByteArray EncodeFileName(const QString &name);

// Whether c stands for a byte that was no UTF-8, and which.
inline bool IsEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}
inline unsigned char EscapedByte(char16_t c)
{
    return static_cast<unsigned char>(c - 0xDC00);
}

// A program's arguments, each decoded as a file name is.
QStringList DecodeArguments(int argc, const char *const *argv);

} // namespace quorvel::platform
