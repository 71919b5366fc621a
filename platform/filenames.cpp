/*
 * Converts names between the system's bytes and QString so that decoded bytes can be restored
 * exactly. DecodeFileName asks CharacterLength for one character at a time and stores a byte that
 * starts none as a lone surrogate. EncodeFileName turns those surrogates back into bytes and
 * writes the rest through AppendUtf8.
 */
#include "platform/filenames.h"

#include <cstring>

namespace quorvel::platform {

namespace {

// The length of the well-formed UTF-8 character at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the byte there starts none.
int CharacterLength(const unsigned char *text, qsizetype size, qsizetype i, char32_t &code)
{
    const unsigned char lead = text[i];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    int length = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms, and F5 and up only codes above U+10FFFF, so they
    // match no branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > size)
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = text[i + k];
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and would
    // otherwise be encoded back as the single byte 2F.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

QString DecodeFileName(const QByteArray &bytes)
{
    const auto *text = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    QString name;
    name.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t code = 0;
        const int length = CharacterLength(text, size, i, code);
        if (length == 0) {
            // Bytes below 0x80 always decode, so the byte here is at least 0x80 and the result
            // lies in U+DC80..U+DCFF: E9 becomes U+DCE9.
            name += QChar(static_cast<char16_t>(0xDC00 + text[i]));
            // Only this byte is passed over; the next may start a character of its own.
            ++i;
            continue;
        }
        name += QString::fromUcs4(&code, 1);
        i += length;
    }
    return name;
}

QByteArray EncodeFileName(const QString &name)
{
    QByteArray out;
    out.reserve(name.size());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = name[i].unicode();
        if (IsEscapedByte(unit)) {
            out += static_cast<char>(EscapedByte(unit));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(name[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(unit, name[i + 1].unicode()));
            // Skips the low half, which could look like an escaped byte: U+1F480 is D83D DC80.
            // Only lone low surrogates thus reach the first test.
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

QStringList DecodeArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    // Stops at argc or at a null entry, whichever comes first.
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments << DecodeFileName(QByteArray(argv[i], static_cast<qsizetype>(std::strlen(argv[i]))));
    return arguments;
}

} // namespace quorvel::platform
