#include "app/mainwindow.h"
#include "serial/veldoxserial.h"

#include <QApplication>

#include <memory>

int main(int, char *argv[])
{
    // The program takes no command line: the toolkit sees only the program's name.
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));

    quorvel::MainWindow window(std::make_unique<quorvel::VeldoxSerial>());
    window.Startup(); // may show the error box, before the window is visible
    window.show();
    return QApplication::exec();
}
