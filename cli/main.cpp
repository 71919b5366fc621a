// quorvel-cli: finds and links the board's port, and captures to CSV or JSON Lines
// from the command line, with the window's own library and capture cycle.
#include "cli/commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    cli::KeepStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    return cli::RunCommandLine(QCoreApplication::arguments());
}
