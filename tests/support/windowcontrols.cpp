/*
 * Looks up each control of a main window by type and object name and keeps plain pointers to them.
 * The window owns the controls, so a WindowControls must not be used after the window is gone.
 */
#include "support/windowcontrols.h"

namespace {

template <typename T>
T *find(const quorvel::app::MainWindow &window, const char *name)
{
    T *control = window.findChild<T *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    // Stops the whole test program, so the pointers that the constructor stores are never null.
    if (!control)
        qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
    return control;
}

} // namespace

WindowControls::WindowControls(const quorvel::app::MainWindow &window)
    : Picture1(find<quorvel::display::PlotArea>(window, "Picture1"))
    , Command1(find<QPushButton>(window, "Command1"))
    , Command2(find<QPushButton>(window, "Command2"))
    , Combo1(find<quorvel::app::ChoiceList>(window, "Combo1"))
    , Command3(find<QPushButton>(window, "Command3"))
    , Command4(find<QPushButton>(window, "Command4"))
    , Command5(find<QPushButton>(window, "Command5"))
    , Command6(find<QPushButton>(window, "Command6"))
    , Combo2(find<quorvel::app::ChoiceList>(window, "Combo2"))
    , Timer1(find<QTimer>(window, "Timer1"))
{
}
