#include "app/mainwindow.h"
#include "serial/veldoxserial.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));

    quorvel::VeldoxSerial serial;
    quorvel::MainWindow window(serial);
    window.show();
    return QApplication::exec();
}
