#pragma once

#include "acquisition/record.h"

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <functional>

class QComboBox;
class QPushButton;

namespace quorvel {

class PlotArea;
class SerialInterface;

// Shows the "COM Interface Error" box, modal, over the given window.
void ShowComInterfaceError(QWidget *window);

// The program's icon: the desktop theme's, else the one built into the program.
QIcon ProgramIcon();

// What the plot shows, for screen readers: nothing yet, or a time trace or a
// spectrum of a channel (0 when typed text chose none).
QString PlotDescription(bool captured, int channel, bool spectrum);

// The selected position of a list, or -1 when its box holds text other than the
// selected entry's (the user typed over it).
int SelectedPosition(const QComboBox &list);

// The one window of the program: its controls, all program state, and the actions
// behind them. The serial library is handed in, so tests can script it.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    using ErrorBox = std::function<void(QWidget *)>;

    explicit MainWindow(SerialInterface &serial, ErrorBox errorBox = ShowComInterfaceError,
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    // One capture cycle: fetch a record from the chosen channel and draw it.
    void RunCapture();
    // Closes the port and opens the one chosen in the port list.
    void OpenSelectedPort();

    // Controls, named by kind and number.
    PlotArea *Picture1;
    QPushButton *Command1; // Start
    QPushButton *Command2; // Auto
    QComboBox *Combo1;     // port
    QPushButton *Command3; // Open
    QPushButton *Command4; // Single
    QPushButton *Command5; // Time
    QPushButton *Command6; // Spectrum
    QComboBox *Combo2;     // channel
    QTimer Timer1;

    // Program state.
    Record Samples{};
    Record Weighted{};
    bool SpectrumMode = false;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void BuildControls();
    void Startup();
    void Shutdown();
    void ComputeSpectrum();
    void DrawPlot();

    SerialInterface &m_serial;
    ErrorBox m_errorBox;
    bool m_closing = false;
};

} // namespace quorvel
