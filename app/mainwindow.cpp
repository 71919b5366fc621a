#include "app/mainwindow.h"

#include "acquisition/capture.h"
#include "protocol/protocol.h"
#include "app/accessibility.h"
#include "app/choicelist.h"
#include "app/controlfont.h"
#include "display/plotarea.h"
#include "display/spectrum/spectrum.h"
#include "serial/serialinterface.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <array>

// The icons are compiled into this static library: calling their initialiser keeps the
// linker from leaving them out of a program. Q_INIT_RESOURCE names it at global scope.
static void InitIconResources()
{
    Q_INIT_RESOURCE(quorvel_icons);
}

namespace quorvel::app {

namespace {

const QString kTitle = QStringLiteral("Quorvel");
const QString kComError = QStringLiteral("COM Interface Error");
const QString kIconName = QStringLiteral("io.github.quorvel.Quorvel");

// Layout is given in twips; 15 twips make one device-independent pixel.
constexpr int kTwipsPerPixel = 15;

// The measures used here are multiples of 15, so the integer division loses nothing: 8190 by 5235
// twips give 546 by 349 pixels.
QRect FromTwips(int left, int top, int width, int height)
{
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
            height / kTwipsPerPixel};
}

} // namespace

void ShowComInterfaceError(QWidget *window)
{
    // Over a window not yet shown (at start-up) the window system places the box.
    QWidget *parent = window && window->isVisible() ? window : nullptr;
    QMessageBox box(QMessageBox::NoIcon, kTitle, kComError, QMessageBox::Ok, parent);
    // Blocks the caller but runs an event loop of its own, so the repeat timer keeps ticking while
    // the box is open.
    box.exec();
}

QIcon ProgramIcon()
{
    InitIconResources();
    QIcon builtIn;
    for (const char *size : {"48", "128"})
        builtIn.addFile(QStringLiteral(":/icons/%1/%2.png").arg(QLatin1String(size), kIconName));
    return QIcon::fromTheme(kIconName, builtIn);
}

QString PlotDescription(bool captured, int channel, bool spectrum)
{
    if (!captured)
        return QStringLiteral("Nothing captured yet");
    // With no channel chosen, 0 reads as "Time trace of channel 0, none chosen".
    const QString source = protocol::IsChannel(channel)
        ? QString::fromStdString(protocol::ChannelName(channel))
        : QStringLiteral("channel %1, none chosen").arg(channel);
    return (spectrum ? QStringLiteral("Spectrum of %1") : QStringLiteral("Time trace of %1")).arg(source);
}

MainWindow::MainWindow(std::unique_ptr<serial::SerialInterface> serial, ErrorBox errorBox, QWidget *parent)
    : QWidget(parent)
    , m_serial(std::move(serial))
    , m_errorBox(std::move(errorBox))
{
    // Comes before the controls exist, because Qt keeps the first interface it makes for a widget.
    InstallAccessibility();
    BuildControls();
}

MainWindow::~MainWindow()
{
    Shutdown();
}

void MainWindow::BuildControls()
{
    setWindowTitle(kTitle);
    setFixedSize(FromTwips(0, 0, 8190, 5235).size());

    Picture1 = new display::PlotArea(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(FromTwips(240, 240, 7695, 3975));
    Picture1->setFocusPolicy(Qt::TabFocus);
    Picture1->setAccessibleName(QStringLiteral("Plot"));
    Picture1->SetDescription(PlotDescription(false, 0, false));

    auto button = [this](const char *name, const char *caption, QRect where) {
        auto *b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(where);
        b->setAutoDefault(false);
        return b;
    };
    auto list = [this](const char *name, QRect where) {
        auto *l = new ChoiceList(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(where);
        return l;
    };
    Command1 = button("Command1", "Start", FromTwips(1200, 4560, 975, 375));
    Command2 = button("Command2", "Auto", FromTwips(2400, 4560, 855, 375));
    Combo1 = list("Combo1", FromTwips(6720, 4320, 975, 315));
    Combo1->setAccessibleName(QStringLiteral("Port"));
    Command3 = button("Command3", "Open", FromTwips(6720, 4800, 975, 255));
    Command4 = button("Command4", "Single", FromTwips(3480, 4560, 855, 375));
    Command5 = button("Command5", "Time", FromTwips(4560, 4560, 855, 375));
    Command6 = button("Command6", "Spectrum", FromTwips(5640, 4560, 855, 375));
    Combo2 = list("Combo2", FromTwips(240, 4560, 735, 315));
    Combo2->setAccessibleName(QStringLiteral("Channel"));

    const std::array<QWidget *, 9> tabOrder = {Picture1, Command1, Command2, Combo1, Command3,
                                               Command4, Command5, Command6, Combo2};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(protocol::kRepeatIntervalMs);
    Timer1.setTimerType(Qt::PreciseTimer);

    connect(Command1, &QPushButton::clicked, this, &MainWindow::RunCapture);
    connect(Command2, &QPushButton::clicked, this, [this] {
        if (!Timer1.isActive()) // a restart would push the next tick back
            Timer1.start();
    });
    connect(Command3, &QPushButton::clicked, this, &MainWindow::OpenSelectedPort);
    connect(Command4, &QPushButton::clicked, this, [this] { Timer1.stop(); });
    connect(Command5, &QPushButton::clicked, this, [this] { SpectrumMode = false; });
    connect(Command6, &QPushButton::clicked, this, [this] { SpectrumMode = true; });
    connect(&Timer1, &QTimer::timeout, this, &MainWindow::RunCapture);
}

void MainWindow::Startup()
{
    // 0 means the port did not open. Start-up goes on after the error box, so the user can still
    // pick another port.
    if (m_serial->OPENCOM(protocol::PortSettings(protocol::kStartupPort).c_str()) == 0)
        m_errorBox(this);

    for (int port = protocol::kFirstPort; port <= protocol::kLastPort; ++port)
        Combo1->addItem(QString::fromStdString(protocol::PortName(port)));
    Combo1->setCurrentIndex(protocol::PortIndex(protocol::kStartupPort));
    for (int channel = protocol::kFirstChannel; channel <= protocol::kLastChannel; ++channel)
        Combo2->addItem(QString::fromStdString(protocol::ChannelName(channel)));
    // Setting the index counts as a pick, so selectedPosition gives a real entry from the start.
    Combo2->setCurrentIndex(protocol::ChannelIndex(protocol::kStartupChannel));

    SpectrumMode = false;

    // With the lists' entries in place, the controls' font is fitted to all they show.
    FitFonts();
}

void MainWindow::OpenSelectedPort()
{
    m_serial->CLOSECOM();
    const int position = Combo1->SelectedPosition();
    if (position < 0 || m_serial->OPENCOM(protocol::PortSettings(protocol::PortAtIndex(position)).c_str()) == 0)
        m_errorBox(this);
}

void MainWindow::RunCapture()
{
    // Nothing starts once the window has begun to close.
    if (m_closing)
        return;
    const auto channel = static_cast<std::int16_t>(protocol::ChannelAtIndex(Combo2->SelectedPosition()));
    acquisition::CaptureRecord(*m_serial, channel, Samples);
    if (SpectrumMode)
        ComputeSpectrum();
    DrawPlot(channel);
}

void MainWindow::ComputeSpectrum()
{
    display::spectrum::ComputeSpectrum(Samples, Weighted);
}

void MainWindow::DrawPlot(int channel)
{
    Picture1->DrawPlot(Samples, SpectrumMode, PlotDescription(true, channel, SpectrumMode));
}

void MainWindow::Shutdown()
{
    // closeEvent and the destructor both come here; the second call finds the flag set and does
    // nothing.
    if (m_closing)
        return;
    // Set first, so that a capture requested from here on returns before it touches the port.
    m_closing = true;
    Timer1.stop();
    m_serial->CLOSECOM();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    Shutdown();
    event->accept();
}

void MainWindow::FitFonts()
{
    // The plot is left out; the eight controls share one font, so the tightest caption or entry
    // sets the size for all.
    FitControlFonts({Command1, Command2, Combo1, Command3, Command4, Command5, Command6, Combo2});
}

// The icon is set once the window is on its way to the screen: reading its images
// makes Qt load every image-format plugin it has, which would hold up the window's
// first showing by several milliseconds, and only the window manager needs it.
void MainWindow::showEvent(QShowEvent *event)
{
    // Show events can come more than once; the flag keeps the icon from being loaded again.
    if (!m_iconRequested) {
        m_iconRequested = true;
        // A zero delay runs this once control is back in the event loop. With the window as
        // context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] { setWindowIcon(ProgramIcon()); });
    }
    QWidget::showEvent(event);
}

// A new desktop font (the window follows it; the controls have fitted ones) is
// fitted to the controls again.
void MainWindow::changeEvent(QEvent *event)
{
    // Fitting sets fonts on the children only, which sends no font change to the window, so this
    // does not call itself again.
    if (event->type() == QEvent::FontChange)
        FitFonts();
    QWidget::changeEvent(event);
}

} // namespace quorvel::app
