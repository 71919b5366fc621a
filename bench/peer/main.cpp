// quorvel-peer: the toolkit floor for Quorvel's start-up time and memory. A plain Qt
// Widgets window of Quorvel's size with the same ten controls in the same places (a
// sunken frame, six push buttons, two editable lists of six entries, a timer of
// the repeat interval that is not started), and nothing else: no serial port, no plotting. What
// Quorvel needs beyond this is its own cost.

#include "protocol/protocol.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Peer"));
    window.setFixedSize(546, 349);

    auto *frame = new QFrame(&window);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(2);
    frame->setAutoFillBackground(true);
    QPalette white = frame->palette();
    white.setColor(QPalette::Window, Qt::white);
    frame->setPalette(white);
    frame->setGeometry(16, 16, 513, 265);

    const struct
    {
        const char *caption;
        QRect where;
    } buttons[] = {
        {"Start", {80, 304, 65, 25}},  {"Auto", {160, 304, 57, 25}},     {"Open", {448, 320, 65, 17}},
        {"Single", {232, 304, 57, 25}}, {"Time", {304, 304, 57, 25}}, {"Spectrum", {376, 304, 57, 25}},
    };
    for (const auto &b : buttons) {
        auto *button = new QPushButton(QString::fromLatin1(b.caption), &window);
        button->setGeometry(b.where);
    }

    using namespace quorvel::protocol;
    auto list = [&window](QRect where, int first, int last, std::string (*name)(int)) {
        auto *box = new QComboBox(&window);
        box->setEditable(true);
        for (int i = first; i <= last; ++i)
            box->addItem(QString::fromStdString(name(i)));
        box->setGeometry(where);
    };
    list({448, 288, 65, 21}, kFirstPort, kLastPort, PortName);
    list({16, 304, 49, 21}, kFirstChannel, kLastChannel, ChannelName);

    QTimer timer(&window);
    timer.setInterval(kRepeatIntervalMs);

    window.show();
    return QApplication::exec();
}
