// The window's controls as a test reaches them: found by their object names, the
// names the window gives them.
#pragma once

#include "app/choicelist.h"
#include "app/mainwindow.h"
#include "display/plotarea.h"

#include <QPushButton>
#include <QTimer>

struct WindowControls
{
    explicit WindowControls(const quorvel::app::MainWindow &window);

    quorvel::display::PlotArea *Picture1;
    QPushButton *Command1; // Start
    QPushButton *Command2; // Auto
    quorvel::app::ChoiceList *Combo1;
    QPushButton *Command3; // Open
    QPushButton *Command4; // Single
    QPushButton *Command5; // Time
    QPushButton *Command6; // Spectrum
    quorvel::app::ChoiceList *Combo2;
    QTimer *Timer1;
};
