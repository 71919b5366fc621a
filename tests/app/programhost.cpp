// The real program, run exactly as its main() runs it, with "Auto" clicked as soon as
// the window shows: lets tests signal the real program during Auto. Prints "auto" on
// stdout once the click has been made.
#include "app/mainwindow.h"
#include "app/program.h"

#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int, char *argv[])
{
    return quorvel::app::RunProgram(argv[0], [](quorvel::app::MainWindow &window) {
        QTimer::singleShot(0, &window, [&window] {
            window.findChild<QPushButton *>(QStringLiteral("Command2"))->click(); // Auto
            std::puts("auto");
            std::fflush(stdout);
        });
    });
}
