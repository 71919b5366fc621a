/*
 * Turns Qt's parse results into one-line failures and copies a given --port into the caller's
 * number. ParseCommandLine has to run before ReadPort, since isSet and value read what parse
 * stored in the parser. parse itself neither prints nor exits, so acting on -h or -v stays with
 * the caller.
 */
#include "boards/common/commandline.h"

#include "ports/settings.h"
#include "protocol/protocol.h"

namespace quorvel::boards::common {

quorvel::Status ParseCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
    // The parser takes the program's name first and skips it.
    if (!parser.parse(QStringList{QString()} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.constFirst();
            // Qt gives the name without its dashes, so they are put back by length: x becomes -x,
            // speed becomes --speed.
            return quorvel::Failure{"unknown option \"" + std::string(name.size() == 1 ? "-" : "--")
                                    + name.toStdString() + "\" (see --help)"};
        }
        return quorvel::Failure{parser.errorText().toStdString() + " (see --help)"};
    }
    if (!parser.positionalArguments().isEmpty())
        return quorvel::Failure{"unexpected argument \"" + parser.positionalArguments().constFirst().toStdString()
                                + "\" (see --help)"};
    return {};
}

// defaultPort only goes into the help text; it is not set as the option's default value.
BoardOptions::BoardOptions(int defaultPort)
    : help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this text."))
    , version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the program's name and version."))
    , port(QStringLiteral("port"), QStringLiteral("Link this port name if it is free (default %1).").arg(QString::fromStdString(protocol::PortName(defaultPort))),
           QStringLiteral("COMn"))
{
}

quorvel::Status ReadPort(const QCommandLineParser &parser, const BoardOptions &options, int &port)
{
    if (!parser.isSet(options.port))
        return {};
    const QString text = parser.value(options.port);
    const auto number = quorvel::ports::ParsePortName(text.toStdString());
    if (!number)
        return quorvel::Failure{"--port: expected COM1 to COM255, got \"" + text.toStdString() + "\""};
    // Reached only with a valid name, so a failure leaves the caller's port unchanged too.
    port = *number;
    return {};
}

std::string VersionText(std::string_view program)
{
    return std::string(program) + " " QUORVEL_VERSION "\n";
}

} // namespace quorvel::boards::common
