/*
 * Formats what goes to stderr and keeps the last failure's reason in the shared library state.
 * KeepError cleans the text as it stores it, so LastError copies it out as it is. Report is Notice
 * behind the messages switch.
 */
#include "veldox/messages.h"

#include "veldox/library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace veldox::internal {

namespace {

// Control characters from paths or system messages must not break the one-line report.
QByteArray WithoutControls(QByteArray text)
{
    for (char &c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20; without the cast every non-ASCII character would become question marks.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return text;
}

} // namespace

std::string Printable(const QString &text)
{
    return WithoutControls(text.toLocal8Bit()).toStdString();
}

void KeepError(const QString &reason)
{
    TheLibrary().lastError = WithoutControls(reason.toUtf8());
}

void Report(const std::string &line)
{
    if (TheLibrary().messages)
        Notice(line);
}

void Notice(const std::string &line)
{
    const std::string text = "veldox: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

int32_t LastError(char *buffer, int32_t size)
{
    const QByteArray &reason = TheLibrary().lastError;
    if (buffer && size > 0) {
        // One byte is kept for the terminating zero. With the bytes 6e c3 a9 and size 3, length
        // starts at 2; the byte there, a9, is a continuation, so length drops to 1 and only 6e is
        // copied.
        qsizetype length = std::min<qsizetype>(reason.size(), size - 1);
        // Cut before a character's continuation bytes, never through a character.
        if (length < reason.size())
            while (length > 0 && (static_cast<unsigned char>(reason.at(length)) & 0xc0) == 0x80)
                --length;
        std::memcpy(buffer, reason.constData(), static_cast<std::size_t>(length));
        buffer[length] = '\0';
    }
    // The full length in bytes, without the zero, even when the copy was cut or buffer is null: a
    // caller can ask first, then pass a buffer one byte larger.
    return static_cast<int32_t>(std::min<qsizetype>(reason.size(), std::numeric_limits<int32_t>::max()));
}

void SetMessages(int32_t on)
{
    TheLibrary().messages = on != 0;
}

} // namespace veldox::internal
