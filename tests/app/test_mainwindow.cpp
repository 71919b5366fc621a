// The window driven through a scripted serial library: start-up, Open, shutdown,
// the capture's exchange, and the layout.
#include "app/mainwindow.h"
#include "display/plot.h"
#include "display/plotarea.h"
#include "display/spectrum/spectrum.h"
#include "support/deadlines.h"
#include "support/fakeserial.h"
#include "support/windowcontrols.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

using namespace quorvel::acquisition;
using quorvel::FakeSerial;
using namespace quorvel::display;
using namespace quorvel::display::spectrum;
using namespace quorvel::app;

namespace {

using Lines = std::vector<std::string>;

// A started window on a fake library whose error box only leaves a line in the call
// log. The window owns the fake; `serial` lives as long as `window`.
struct Rig
{
    FakeSerial *serial = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowControls> ui;

    explicit Rig(std::int16_t startupOpen = 1)
    {
        auto fake = std::make_unique<FakeSerial>();
        serial = fake.get();
        serial->openResults.push_back(startupOpen);
        window = std::make_unique<MainWindow>(std::move(fake), [this](QWidget *) { serial->Note("BOX"); });
        ui = std::make_unique<WindowControls>(*window);
        window->Startup();
    }
    void clearLog() { serial->calls.clear(); }
};

QStringList Entries(const QComboBox &list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.itemText(i);
    return out;
}

void TypeInto(QComboBox &list, const QString &text)
{
    list.lineEdit()->selectAll();
    QTest::keyClick(list.lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(list.lineEdit(), text);
}

Lines CaptureCalls(int channel)
{
    return {"TIMEINIT", "SENDBYTE " + std::to_string(channel), "DELAY 200", "READBYTE x501"};
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void startup_data();
    void startup();
    void openSelectedPort_data();
    void openSelectedPort();
    void openWithTypedText();
    void choosingAPortAloneChangesNothing();
    void shutdownStopsTimerThenCloses();
    void captureExchange_data();
    void captureExchange();
    void captureStoresValuesAsReturned();
    void captureDrawsTheRecord();
    void buttonsDoOnlyTheirOwnThing_data();
    void buttonsDoOnlyTheirOwnThing();
    void autoRepeatsUntilSingle();
    void autoThenSingleQuicklyTakesNothing();
    void autoWhileRepeatingKeepsTheBeat();
    void startWhileRepeatingTakesOneMore();
    void clicksDuringACycleWaitForIt_data();
    void clicksDuringACycleWaitForIt();
    void clicksDuringACaptureNeverOverlap();
    void spectrumModeFromTheNextCapture();
    void layoutAndTabOrder();
    void errorBoxLooksRight();
};

void MainWindowTest::startup_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<bool>("box");
    QTest::newRow("COM2 opens") << 1 << false;
    QTest::newRow("any non-zero is success") << -7 << false;
    QTest::newRow("COM2 fails") << 0 << true;
}

void MainWindowTest::startup()
{
    QFETCH(int, openResult);
    QFETCH(bool, box);
    auto fake = std::make_unique<FakeSerial>();
    FakeSerial &serial = *fake;
    serial.openResults.push_back(static_cast<std::int16_t>(openResult));
    // The box comes before the window is shown and before the lists are filled.
    int listsAtBox = -1;
    bool visibleAtBox = true;
    QWidget *seen = nullptr;
    MainWindow window(std::move(fake), [&](QWidget *w) {
        seen = w;
        const WindowControls atBox(window);
        listsAtBox = atBox.Combo1->count() + atBox.Combo2->count();
        visibleAtBox = w->isVisible();
        serial.Note("BOX");
    });
    // Constructing alone talks to no library.
    QVERIFY(serial.calls.empty());
    window.Startup();

    Lines expected{"OPENCOM COM2:38400,N,8,1"};
    if (box)
        expected.push_back("BOX");
    QCOMPARE(serial.calls, expected);
    if (box) {
        QCOMPARE(seen, &window);
        QCOMPARE(listsAtBox, 0);
        QVERIFY(!visibleAtBox);
    }
    const WindowControls ui(window);
    QCOMPARE(Entries(*ui.Combo1), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    QCOMPARE(Entries(*ui.Combo2), (QStringList{"Ch1", "Ch2", "Ch3", "Ch4", "Ch5", "Ch6"}));
    QCOMPARE(ui.Combo1->SelectedPosition(), 1);
    QCOMPARE(ui.Combo2->SelectedPosition(), 5);
    QCOMPARE(ui.Combo1->currentText(), QString("COM2"));
    QCOMPARE(ui.Combo2->currentText(), QString("Ch6"));
    QVERIFY(ui.Combo1->isEditable() && ui.Combo2->isEditable());
    QVERIFY(!window.IsSpectrumMode());
    QVERIFY(!ui.Timer1->isActive());
    QCOMPARE(ui.Timer1->interval(), 500);
    // Start-up neither captures nor draws.
    QVERIFY(ui.Picture1->Picture().isNull());
}

void MainWindowTest::openSelectedPort_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("openResult");
    for (int p = 0; p < 6; ++p)
        QTest::addRow("COM%d opens", p + 1) << p << 1;
    QTest::newRow("COM2 again") << 1 << 1;
    QTest::newRow("COM4 fails") << 3 << 0;
}

void MainWindowTest::openSelectedPort()
{
    QFETCH(int, position);
    QFETCH(int, openResult);
    Rig rig;
    rig.ui->Combo1->setCurrentIndex(position);
    rig.clearLog();
    rig.serial->openResults.push_back(static_cast<std::int16_t>(openResult));
    QTest::mouseClick(rig.ui->Command3, Qt::LeftButton);

    Lines expected{"CLOSECOM", "OPENCOM COM" + std::to_string(position + 1) + ":38400,N,8,1"};
    if (openResult == 0)
        expected.push_back("BOX");
    QCOMPARE(rig.serial->calls, expected);
    // Open changes nothing else.
    QCOMPARE(rig.ui->Combo2->SelectedPosition(), 5);
    QVERIFY(!rig.window->IsSpectrumMode());
    QVERIFY(!rig.ui->Timer1->isActive());
}

void MainWindowTest::openWithTypedText()
{
    // Typed text, even text that names a port, selects nothing: Open closes the
    // port, opens nothing and reports the error. Typing adds no entry.
    const QStringList typed{"COM3", "/dev/ttyUSB0", "", QString(5000, QChar('x')), "COM2 "};
    for (const QString &text : typed) {
        Rig rig;
        rig.window->show();
        rig.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        rig.ui->Combo1->setFocus();
        TypeInto(*rig.ui->Combo1, text);
        QTest::keyClick(rig.ui->Combo1->lineEdit(), Qt::Key_Return);
        QCOMPARE(rig.ui->Combo1->SelectedPosition(), -1);
        rig.clearLog();
        // Moving to the button takes the focus out of the box first.
        rig.ui->Command3->setFocus();
        QVERIFY(!rig.ui->Combo1->hasFocus());
        QTest::mouseClick(rig.ui->Command3, Qt::LeftButton);
        QCOMPARE(rig.serial->calls, (Lines{"CLOSECOM", "BOX"}));
        QCOMPARE(rig.ui->Combo1->count(), 6);
        QCOMPARE(rig.ui->Combo1->currentText(), text);
    }
    // Picking an entry again selects it.
    Rig rig;
    TypeInto(*rig.ui->Combo1, "junk");
    rig.ui->Combo1->setCurrentIndex(4);
    QCOMPARE(rig.ui->Combo1->SelectedPosition(), 4);
}

void MainWindowTest::choosingAPortAloneChangesNothing()
{
    Rig rig;
    rig.clearLog();
    rig.ui->Combo1->setCurrentIndex(4);
    rig.ui->Combo2->setCurrentIndex(0);
    QVERIFY(rig.serial->calls.empty());
}

void MainWindowTest::shutdownStopsTimerThenCloses()
{
    Rig rig;
    rig.window->show();
    QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
    QVERIFY(rig.ui->Timer1->isActive());
    rig.clearLog();
    // The calls from here on, kept by the test: the fake goes with the window.
    Lines calls;
    bool timerActiveAtClose = true;
    QTimer *timer = rig.ui->Timer1;
    rig.serial->onCall = [&](const std::string &line) {
        calls.push_back(line);
        if (line == "CLOSECOM")
            timerActiveAtClose = timer->isActive();
    };
    QVERIFY(rig.window->close());
    QCOMPARE(calls, (Lines{"CLOSECOM"}));
    QVERIFY(!timerActiveAtClose);
    // Nothing starts once the close has begun, by click or by tick.
    rig.window->RunCapture();
    QTest::qWait(700);
    QCOMPARE(calls, (Lines{"CLOSECOM"}));
    // Destroying the closed window closes nothing twice.
    rig.window.reset();
    QCOMPARE(calls, (Lines{"CLOSECOM"}));
}

void MainWindowTest::captureExchange_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("channelByte");
    QTest::newRow("Ch6 at start-up") << -1 << QString() << 6;
    QTest::newRow("Ch1") << 0 << QString() << 1;
    QTest::newRow("Ch4") << 3 << QString() << 4;
    QTest::newRow("typed text") << -1 << QString("Ch3") << 0;
}

void MainWindowTest::captureExchange()
{
    QFETCH(int, position);
    QFETCH(QString, typed);
    QFETCH(int, channelByte);
    Rig rig;
    if (position >= 0)
        rig.ui->Combo2->setCurrentIndex(position);
    if (!typed.isNull())
        TypeInto(*rig.ui->Combo2, typed);
    rig.clearLog();
    QTest::mouseClick(rig.ui->Command1, Qt::LeftButton);
    QCOMPARE(rig.serial->Folded(), CaptureCalls(channelByte));
}

void MainWindowTest::captureStoresValuesAsReturned()
{
    // Whatever the library returns lands unchanged in slots 0-500, -1 and values
    // outside a byte included; slots past 500 are never written and stay 0.
    Rig rig;
    std::vector<std::int16_t> values;
    for (int i = 0; i < 501; ++i)
        values.push_back(static_cast<std::int16_t>(i % 256));
    values[0] = 42;
    values[7] = -1;
    values[300] = 300;
    values[499] = -32768;
    values[500] = 32767;
    rig.serial->bytes.assign(values.begin(), values.end());
    rig.window->RunCapture();
    const Record &samples = rig.window->CapturedSamples();
    for (int i = 0; i < 501; ++i)
        QCOMPARE(samples[i], double(values[i]));
    for (std::size_t i = 501; i < samples.size(); ++i)
        QCOMPARE(samples[i], 0.0);

    // A board that says nothing: every slot holds the library's -1.
    rig.window->RunCapture();
    for (int i = 0; i < 501; ++i)
        QCOMPARE(samples[i], -1.0);
    for (std::size_t i = 501; i < samples.size(); ++i)
        QCOMPARE(samples[i], 0.0);
}

void MainWindowTest::captureDrawsTheRecord()
{
    Rig rig;
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    // Before the first capture the drawing area is plain white inside its border.
    const QRect inside = rig.ui->Picture1->contentsRect();
    QCOMPARE(inside.size(), QSize(kPlotPixelsX, kPlotPixelsY));
    const qreal scale = rig.ui->Picture1->devicePixelRatioF();
    const QRect insideDevice(inside.topLeft() * scale, PictureSize(scale));
    QImage shot = rig.ui->Picture1->grab().toImage();
    shot.setDevicePixelRatio(1);
    for (int y = insideDevice.top(); y <= insideDevice.bottom(); y += 13)
        for (int x = insideDevice.left(); x <= insideDevice.right(); x += 7)
            QCOMPARE(shot.pixel(x, y) & 0xFFFFFFu, 0xFFFFFFu);

    for (int i = 0; i < 501; ++i)
        rig.serial->bytes.push_back(static_cast<std::int16_t>(i % 256));
    QTest::mouseClick(rig.ui->Command1, Qt::LeftButton);

    // The shown picture is the plot of the record, in the button-text colour, at the
    // screen's scale (this test also runs with QT_SCALE_FACTOR=2).
    QImage expected(PictureSize(scale), QImage::Format_RGB32);
    const QColor trace = rig.ui->Picture1->palette().color(QPalette::ButtonText);
    PaintPlot(expected, rig.window->CapturedSamples(), trace, scale);
    QImage picture = rig.ui->Picture1->Picture();
    QCOMPARE(picture.devicePixelRatio(), scale);
    picture.setDevicePixelRatio(1);
    QCOMPARE(picture, expected);
    shot = rig.ui->Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1);
    QCOMPARE(shot.copy(insideDevice), expected);
    // The ramp: sample 100 is a step at row 156.
    const QPoint step = ToDevice(QPointF(100.5, 156), scale);
    QCOMPARE(expected.pixel(step), trace.rgb());
}

void MainWindowTest::buttonsDoOnlyTheirOwnThing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("timerAfter");
    QTest::addColumn<bool>("spectrumAfter");
    QTest::newRow("Auto") << "Command2" << true << false;
    QTest::newRow("Single") << "Command4" << false << false;
    QTest::newRow("Spectrum") << "Command6" << false << true;
    QTest::newRow("Time") << "Command5" << false << false;
}

void MainWindowTest::buttonsDoOnlyTheirOwnThing()
{
    // Auto, Single, Time and Spectrum set one thing each: no call, no capture, no redraw.
    QFETCH(QString, button);
    QFETCH(bool, timerAfter);
    QFETCH(bool, spectrumAfter);
    Rig rig;
    rig.clearLog();
    const std::map<QString, QPushButton *> buttons{
        {"Command2", rig.ui->Command2}, {"Command4", rig.ui->Command4},
        {"Command5", rig.ui->Command5}, {"Command6", rig.ui->Command6}};
    QTest::mouseClick(buttons.at(button), Qt::LeftButton);
    QCOMPARE(rig.ui->Timer1->isActive(), timerAfter);
    QCOMPARE(rig.window->IsSpectrumMode(), spectrumAfter);
    QVERIFY(rig.serial->calls.empty());
    QVERIFY(rig.ui->Picture1->Picture().isNull());
}

void MainWindowTest::autoRepeatsUntilSingle()
{
    // Auto captures nothing at once; each tick is a whole capture like Start's.
    Rig rig;
    rig.clearLog();
    QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
    QVERIFY(rig.serial->calls.empty());
    QTRY_COMPARE_WITH_TIMEOUT(rig.serial->Count("READBYTE"), 2 * 501, kEventWaitMs);
    QTest::mouseClick(rig.ui->Command4, Qt::LeftButton);
    QVERIFY(!rig.ui->Timer1->isActive());
    const Lines one = CaptureCalls(6);
    Lines two = one;
    two.insert(two.end(), one.begin(), one.end());
    QCOMPARE(rig.serial->Folded(), two);
    QVERIFY(!rig.ui->Picture1->Picture().isNull());
    // Single leaves the last plot standing and takes nothing more.
    const QImage last = rig.ui->Picture1->Picture();
    QTest::qWait(1200);
    QCOMPARE(rig.serial->Folded(), two);
    QCOMPARE(rig.ui->Picture1->Picture(), last);
}

void MainWindowTest::autoThenSingleQuicklyTakesNothing()
{
    Rig rig;
    rig.clearLog();
    QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
    QTest::qWait(300);
    QTest::mouseClick(rig.ui->Command4, Qt::LeftButton);
    QTest::qWait(700);
    QVERIFY(rig.serial->calls.empty());
}

void MainWindowTest::autoWhileRepeatingKeepsTheBeat()
{
    // Auto while the repeat is on changes nothing: clicking it again and again does
    // not hold the next tick back.
    Rig rig;
    rig.clearLog();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1600) {
        QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
        QTest::qWait(300);
    }
    QVERIFY2(rig.serial->Count("TIMEINIT") >= 2, qPrintable(QString::number(rig.serial->Count("TIMEINIT"))));
}

void MainWindowTest::startWhileRepeatingTakesOneMore()
{
    Rig rig;
    QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
    rig.clearLog();
    QTest::mouseClick(rig.ui->Command1, Qt::LeftButton);
    QCOMPARE(rig.serial->Folded(), CaptureCalls(6));
    QVERIFY(rig.ui->Timer1->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(rig.serial->Count("TIMEINIT"), 2, kEventWaitMs);
}

void MainWindowTest::clicksDuringACycleWaitForIt_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Single") << "single";
    QTest::newRow("close") << "close";
}

void MainWindowTest::clicksDuringACycleWaitForIt()
{
    // A click made while a tick's cycle runs is handled once that cycle has ended;
    // from then on no tick starts another.
    QFETCH(QString, action);
    Rig rig;
    rig.window->show();
    QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
    rig.clearLog();
    bool posted = false;
    rig.serial->onCall = [&](const std::string &line) {
        if (line.rfind("DELAY", 0) != 0 || posted)
            return;
        posted = true;
        if (action == "single")
            QMetaObject::invokeMethod(rig.ui->Command4, &QPushButton::click, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(rig.window.get(), &QWidget::close, Qt::QueuedConnection);
        // The cycle goes on blocking past the next tick's due time.
        QTest::qSleep(600);
    };
    QTRY_VERIFY_WITH_TIMEOUT(posted, kEventWaitMs);
    QTest::qWait(1300);
    Lines expected = CaptureCalls(6);
    if (action == "close")
        expected.push_back("CLOSECOM");
    QCOMPARE(rig.serial->Folded(), expected);
    QVERIFY(!rig.ui->Timer1->isActive());
}

void MainWindowTest::clicksDuringACaptureNeverOverlap()
{
    // Clicks on every button while a capture runs (Auto on) are handled one by one
    // after it: no capture starts inside another, and Open falls between captures.
    Rig rig;
    rig.window->show();
    QTest::mouseClick(rig.ui->Command2, Qt::LeftButton);
    rig.clearLog();
    int depth = 0, deepest = 0, reads = 0;
    bool posted = false;
    rig.serial->onCall = [&](const std::string &line) {
        if (line == "TIMEINIT")
            deepest = std::max(deepest, ++depth);
        if (line == "READBYTE" && ++reads % 501 == 0)
            --depth;
        if (line.rfind("DELAY", 0) == 0 && !posted) {
            posted = true;
            for (QPushButton *b : {rig.ui->Command1, rig.ui->Command3, rig.ui->Command6,
                                   rig.ui->Command1, rig.ui->Command5, rig.ui->Command2,
                                   rig.ui->Command1})
                QMetaObject::invokeMethod(b, &QPushButton::click, Qt::QueuedConnection);
            QMetaObject::invokeMethod(rig.ui->Command4, &QPushButton::click, Qt::QueuedConnection);
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(posted, kEventWaitMs);
    QTest::qWait(1200);
    QCOMPARE(deepest, 1);
    QCOMPARE(depth, 0);
    // The tick's capture, then three Starts, with Open's close and re-open after the first.
    Lines expected;
    for (int c = 0; c < 4; ++c) {
        const Lines one = CaptureCalls(6);
        expected.insert(expected.end(), one.begin(), one.end());
        if (c == 1) {
            expected.push_back("CLOSECOM");
            expected.push_back("OPENCOM COM2:38400,N,8,1");
        }
    }
    QCOMPARE(rig.serial->Folded(), expected);
    QVERIFY(!rig.ui->Timer1->isActive());
    QVERIFY(!rig.window->IsSpectrumMode());
}

void MainWindowTest::spectrumModeFromTheNextCapture()
{
    Rig rig;
    auto feed = [&] {
        for (int i = 0; i < 501; ++i)
            rig.serial->bytes.push_back(static_cast<std::int16_t>((i * 37) % 256));
    };
    Record raw{};
    for (int i = 0; i < 501; ++i)
        raw[i] = (i * 37) % 256;
    Record spectrum = raw, work{};
    ComputeSpectrum(spectrum, work);

    feed();
    rig.window->RunCapture();
    QCOMPARE(rig.window->CapturedSamples(), raw);
    const QImage timePlot = rig.ui->Picture1->Picture();

    // Spectrum shows nothing new until the next capture, which is then transformed.
    QTest::mouseClick(rig.ui->Command6, Qt::LeftButton);
    QCOMPARE(rig.ui->Picture1->Picture(), timePlot);
    feed();
    rig.window->RunCapture();
    QCOMPARE(rig.window->CapturedSamples(), spectrum);
    QVERIFY(rig.ui->Picture1->Picture() != timePlot);

    // Time brings raw records back, again from the next capture on.
    QTest::mouseClick(rig.ui->Command5, Qt::LeftButton);
    feed();
    rig.window->RunCapture();
    QCOMPARE(rig.window->CapturedSamples(), raw);
    QCOMPARE(rig.ui->Picture1->Picture(), timePlot);
}

void MainWindowTest::layoutAndTabOrder()
{
    Rig rig;
    MainWindow &w = *rig.window;
    const WindowControls &ui = *rig.ui;
    QCOMPARE(w.windowTitle(), QString("Quorvel"));
    QCOMPARE(w.minimumSize(), QSize(546, 349));
    QCOMPARE(w.maximumSize(), QSize(546, 349));

    // The reference layout: every control's place and size in twips (15 to a pixel),
    // its caption, and, in this order, the tab order. This table is the window's
    // layout as it must be; the window's code is checked against it, never the other
    // way round, so a change here is a change of the window's looks.
    struct Place { QWidget *control; const char *caption; QRect twips; };
    const Place places[] = {
        {ui.Picture1, nullptr, {240, 240, 7695, 3975}},
        {ui.Command1, "Start", {1200, 4560, 975, 375}},
        {ui.Command2, "Auto", {2400, 4560, 855, 375}},
        {ui.Combo1, nullptr, {6720, 4320, 975, 315}},
        {ui.Command3, "Open", {6720, 4800, 975, 255}},
        {ui.Command4, "Single", {3480, 4560, 855, 375}},
        {ui.Command5, "Time", {4560, 4560, 855, 375}},
        {ui.Command6, "Spectrum", {5640, 4560, 855, 375}},
        {ui.Combo2, nullptr, {240, 4560, 735, 315}},
    };
    for (const Place &p : places) {
        const QRect px(p.twips.x() / 15, p.twips.y() / 15, p.twips.width() / 15, p.twips.height() / 15);
        QCOMPARE(p.control->geometry(), px);
        if (p.caption)
            QCOMPARE(static_cast<QPushButton *>(p.control)->text(), QString(p.caption));
    }
    QCOMPARE(ui.Picture1->frameWidth(), 2);
    QCOMPARE(ui.Picture1->frameShadow(), QFrame::Sunken);

    // Tab order as listed, wrapping round.
    QWidget *focus = ui.Picture1;
    for (std::size_t i = 1; i <= std::size(places); ++i) {
        focus = focus->nextInFocusChain();
        while (!(focus->focusPolicy() & Qt::TabFocus) || focus->parentWidget() != &w)
            focus = focus->nextInFocusChain();
        QCOMPARE(focus, places[i % std::size(places)].control);
    }
}

void MainWindowTest::errorBoxLooksRight()
{
    // The real box: the words, one OK button, no icon, the program's title, modal.
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QList<QAbstractButton *> buttons;
    bool modal = false;
    bool okOnly = false;
    // Looks for the box until it is up; a box that never comes fails the test by its
    // time-out rather than by hanging here for ever.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->buttons();
        modal = box->isModal();
        okOnly = box->standardButton(buttons.value(0)) == QMessageBox::Ok;
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    ShowComInterfaceError(nullptr);
    QCOMPARE(text, QString("COM Interface Error"));
    QCOMPARE(title, QString("Quorvel"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons.size(), 1);
    QVERIFY(okOnly);
    QVERIFY(modal);
}

QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
