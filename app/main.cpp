#include "app/mainwindow.h"
#include "serial/veldoxserial.h"

#include <QApplication>

int main(int, char *argv[])
{
    // The program takes no command line: the toolkit sees only the program's name.
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));

    quorvel::VeldoxSerial serial;
    quorvel::MainWindow window(serial);
    window.show();
    return QApplication::exec();
}
