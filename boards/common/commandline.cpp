/*
 * Checks a board's command line with Qt's parser and puts what is wrong into one line for the
 * caller. ParseCommandLine has to succeed before ReadPort, which asks the same parser for its
 * result.
 */
#include "boards/common/commandline.h"

#include "ports/settings.h"

namespace boards {

bool ParseCommandLine(QCommandLineParser &parser, const QStringList &arguments, std::string &error)
{
    // The parser takes the program's name first and skips it.
    if (!parser.parse(QStringList{QString()} + arguments)) {
        // Only the first unknown option is named; other errors, such as a missing value, keep Qt's
        // wording.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.constFirst();
            // Qt reports names without dashes, so they are put back: "x" becomes "-x" and "foo"
            // becomes "--foo".
            error = "unknown option \"" + std::string(name.size() == 1 ? "-" : "--") + name.toStdString()
                + "\" (see --help)";
        } else {
            error = parser.errorText().toStdString() + " (see --help)";
        }
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument \"" + parser.positionalArguments().constFirst().toStdString() + "\" (see --help)";
        return false;
    }
    return true;
}

BoardOptions::BoardOptions(int defaultPort)
    : help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this text."))
    , version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the program's name and version."))
    , port(QStringLiteral("port"), QStringLiteral("Link this port name (default COM%1).").arg(defaultPort),
           QStringLiteral("COMn"))
{
}

bool ReadPort(const QCommandLineParser &parser, const BoardOptions &options, int &port, std::string &error)
{
    // Not given: the caller's default stays.
    if (!parser.isSet(options.port))
        return true;
    const QString text = parser.value(options.port);
    const auto number = quorvel::ports::ParsePortName(text.toStdString());
    if (!number) {
        error = "--port: expected COM1 to COM255, got \"" + text.toStdString() + "\"";
        return false;
    }
    // Written only after the name parsed, so a failure leaves port unchanged.
    port = *number;
    return true;
}

std::string VersionText(std::string_view program)
{
    // QUORVEL_VERSION must be a string literal: it is joined to its neighbours at compile time.
    return std::string(program) + " " QUORVEL_VERSION "\n";
}

} // namespace boards
