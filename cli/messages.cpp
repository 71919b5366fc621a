/*
 * Turns messages into text on standard error and a command's results into bytes for its Output.
 * PrintMessage and PrintNote escape their text and then hand it to PrintError, which writes it
 * unchanged. UsageError and Failure build on these and return the exit status, so a command can
 * report and return in one statement.
 */
#include "cli/messages.h"

#include "cli/options.h"
#include "platform/filenames.h"
#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>

namespace quorvel::cli {

QString EscapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Newline, tab and return are tested first, as the range test below would otherwise turn
        // them into \x0a, \x09 and \x0d. Escape (0x1b) becomes \x1b, and the C1 control 0x85
        // becomes \x85.
        if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else if (platform::IsEscapedByte(u))
            out += QStringLiteral("\\x%1").arg(unsigned(platform::EscapedByte(u)), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void PrintError(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

void PrintMessage(const QString &message)
{
    // The line end is added after escaping; added before, it would be printed as a backslash and
    // an n.
    PrintError(QString::fromLatin1(kProgram) + QStringLiteral(": ") + EscapeControls(message) + QLatin1Char('\n'));
}

void PrintNote(const QString &text)
{
    PrintError(EscapeControls(text) + QLatin1Char('\n'));
}

void PassOnOutput(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QByteArray shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Compared as unsigned, since a plain char may be signed and bytes from 0x80 up would then
        // count as below 0x20. Those bytes pass unchanged, so a UTF-8 character split between two
        // calls still arrives whole.
        if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\b') || u == 0x7f)
            shown += QByteArrayLiteral("\\x") + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            shown += c;
    }
    std::fwrite(shown.constData(), 1, static_cast<std::size_t>(shown.size()), stderr);
    std::fflush(stderr);
}

void Print(Output &out, const QString &text)
{
    out.Write(text.toLocal8Bit().toStdString());
}

void PrintLine(Output &out, const QString &text)
{
    Print(out, text + QLatin1Char('\n'));
}

int UsageError(const QString &message, const QString &usage)
{
    PrintMessage(message);
    // The usage text is not escaped, so line breaks within it stay line breaks.
    PrintError(usage + QLatin1Char('\n'));
    return kExitUsage;
}

int UsageError(const QString &message, const CommandDeclaration &command)
{
    return UsageError(message, UsageLine(command));
}

int Failure(const QString &message, const QStringList &details)
{
    PrintMessage(message);
    for (const QString &detail : details)
        PrintError(QStringLiteral("  ") + EscapeControls(detail) + QLatin1Char('\n'));
    return kExitFailure;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString SecondsText(int milliseconds)
{
    // Dividing by 1000.0 keeps the fraction, and trailing zeros are dropped: 1500 gives "1.5 s",
    // 2000 gives "2 s".
    return QString::number(milliseconds / 1000.0) + QStringLiteral(" s");
}

QString PortText(int port)
{
    return QString::fromStdString(protocol::PortName(port));
}

} // namespace quorvel::cli
