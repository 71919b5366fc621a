// quorvel-cli: finds and links the board's port, and captures to CSV or JSON Lines
// from the command line, with the window's own library and capture cycle.
#include "cli/captureoutput.h"
#include "cli/commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    cli::KeepStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(cli::kProgram));
    return cli::RunCommandLine(QCoreApplication::arguments());
}
