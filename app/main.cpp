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
    // Docks match the window to its desktop entry by this name (Wayland) and by
    // the window class (X11), and show its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvel.Quorvel"));
    QApplication::setWindowIcon(quorvel::ProgramIcon());

    quorvel::VeldoxSerial serial;
    quorvel::MainWindow window(serial);
    window.show();
    return QApplication::exec();
}
