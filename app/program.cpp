#include "app/program.h"

#include "app/mainwindow.h"
#include "serial/veldoxserial.h"
#include "platform/stopsignalnotifier.h"

#include <QApplication>

#include <memory>

namespace quorvel::app {

int RunProgram(char *programName, const std::function<void(MainWindow &)> &shown)
{
    int toolkitArgc = 1;
    char *toolkitArgv[] = {programName, nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    // Docks match the window to its desktop entry by this name (Wayland) and by
    // the window class (X11), and show its icon; the window sets its own icon too.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvel.Quorvel"));

    // Watching starts before the window opens the port, so a signal during start-up
    // (also while the start-up error box is open) is not lost. Closing every window
    // also ends a message box open over the main one; the main window's close runs
    // the usual shutdown.
    quorvel::platform::StopSignalNotifier stop;
    QObject::connect(&stop, &quorvel::platform::StopSignalNotifier::StopRequested, &app, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    // The library's waits (a network port that is slow to answer) end at a stop too.
    serial::VeldoxSerial::StopWaitsOn(stop.Descriptor());

    MainWindow window(std::make_unique<serial::VeldoxSerial>());
    window.Startup(); // may show the error box, before the window is visible
    if (stop.Requested())
        return 0;
    window.show();
    if (shown)
        shown(window);
    return QApplication::exec();
}

} // namespace quorvel::app
