// quorvel-cli: finds and links the board's port, and captures to CSV or JSON Lines
// from the command line, with the window's own library and capture cycle.
#include "cli/output.h"
#include "cli/commands.h"
#include "platform/filenames.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    quorvel::cli::KeepStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(quorvel::cli::kProgram));
    // The words as given, not as Qt decodes them: a file name that is not UTF-8
    // must name the file it names.
    return quorvel::cli::RunCommandLine(quorvel::platform::DecodeArguments(argc, argv));
}
