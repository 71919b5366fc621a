#pragma once

#include "acquisition/record.h"
#include "serial/serialinterface.h"

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;

namespace quorvel::display {
class PlotArea;
}

namespace quorvel::app {

class ChoiceList;

// Shows the "COM Interface Error" box, modal, over the given window.
void ShowComInterfaceError(QWidget *window);

// The program's icon: the desktop theme's, else the one built into the program.
QIcon ProgramIcon();

// What the plot shows, for screen readers: nothing yet, or a time trace or a
// spectrum of a channel (0 when typed text chose none).
QString PlotDescription(bool captured, int channel, bool spectrum);

// The one window of the program: its controls, all program state, and the actions
// behind them. It owns the serial library's interface it is given (tests hand in a
// scripted one) and closes the port through it at shutdown.
//
// Construct, run Startup(), then show: start-up may show the error box, and must
// do so before the window is visible.
//
// The controls carry their names as object names (Picture1, Command1-Command6,
// Combo1, Combo2, Timer1), so tests find them with findChild.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    using ErrorBox = std::function<void(QWidget *)>;

    explicit MainWindow(std::unique_ptr<serial::SerialInterface> serial, ErrorBox errorBox = ShowComInterfaceError,
                        QWidget *parent = nullptr);
    // A window destroyed without being closed still lets go of the port.
    ~MainWindow() override;

    // Opens the start-up port (the error box when it fails), fills both lists, chooses
    // the start-up port and channel, and sets time mode.
    void Startup();
    // One capture cycle: fetch a record from the chosen channel and draw it.
    void RunCapture();
    // Closes the port and opens the one chosen in the port list.
    void OpenSelectedPort();

    const acquisition::Record &samples() const { return Samples; }
    bool spectrumMode() const { return SpectrumMode; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void BuildControls();
    void Shutdown();
    void ComputeSpectrum();
    // Draws the record and tells screen readers what it shows.
    void DrawPlot(int channel);
    // Fits the controls' font to their captions and entries.
    void FitFonts();

    std::unique_ptr<serial::SerialInterface> m_serial;
    ErrorBox m_errorBox;
    bool m_closing = false;
    bool m_iconRequested = false;

    // Controls, named by kind and number; children of the window.
    display::PlotArea *Picture1 = nullptr;
    QPushButton *Command1 = nullptr; // Start
    QPushButton *Command2 = nullptr; // Auto
    ChoiceList *Combo1 = nullptr;    // port
    QPushButton *Command3 = nullptr; // Open
    QPushButton *Command4 = nullptr; // Single
    QPushButton *Command5 = nullptr; // Time
    QPushButton *Command6 = nullptr; // Spectrum
    ChoiceList *Combo2 = nullptr;    // channel
    QTimer Timer1{this};

    // Program state.
    acquisition::Record Samples{};
    acquisition::Record Weighted{};
    bool SpectrumMode = false;
};

} // namespace quorvel::app
