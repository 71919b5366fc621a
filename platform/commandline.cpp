/*
 * Runs Qt's parser over the arguments and turns the first thing wrong into a one-line error.
 */
#include "platform/commandline.h"

namespace platform {

bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments, std::string &error)
{
    // The parser takes the program's name first and skips it.
    if (!parser.parse(QStringList{QString()} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.constFirst();
            // Qt gives the name without its dashes; they are put back by its length, so x is shown
            // as -x and rate as --rate.
            error = "unknown option \"" + std::string(name.size() == 1 ? "-" : "--") + name.toStdString()
                + "\" (see --help)";
        } else {
            error = parser.errorText().toStdString() + " (see --help)";
        }
        return false;
    }
    // Stray words do not make the parse fail, so they are looked for separately.
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument \"" + parser.positionalArguments().constFirst().toStdString() + "\" (see --help)";
        return false;
    }
    return true;
}

} // namespace platform
