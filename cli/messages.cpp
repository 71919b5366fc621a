#include "cli/messages.h"

#include "cli/options.h"

#include <cstdio>
#include <cstring>

namespace cli {

void PrintError(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

void Print(Output &out, const QString &text)
{
    out.write(text.toLocal8Bit().toStdString());
}

void PrintLine(Output &out, const QString &text)
{
    Print(out, text + QLatin1Char('\n'));
}

int UsageError(const QString &message, const QString &usage)
{
    PrintError(QString::fromLatin1(kProgram) + QStringLiteral(": ") + message + QLatin1Char('\n'));
    PrintError(usage + QLatin1Char('\n'));
    return kExitUsage;
}

int UsageError(const QString &message, const CommandDeclaration &command)
{
    return UsageError(message, UsageLine(command));
}

int Failure(const QString &message)
{
    PrintError(QString::fromLatin1(kProgram) + QStringLiteral(": ") + message + QLatin1Char('\n'));
    return kExitFailure;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace cli
