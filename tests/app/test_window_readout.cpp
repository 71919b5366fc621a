// Reading the record off the window: the pointer's readout over the plot, the keyboard
// cursor and what screen readers are told of it, the record on the clipboard; and the
// plot's own pixels, which none of it changes once the pointer and focus are away.
// Headless, on the scripted serial library; also run at scale factor 2.
#include "app/mainwindow.h"
#include "display/plot.h"
#include "display/plotarea.h"
#include "display/readout.h"
#include "display/spectrum/spectrum.h"
#include "support/fakeserial.h"
#include "support/windowcontrols.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quorvel::acquisition;
using quorvel::FakeSerial;
using namespace quorvel::display;
using namespace quorvel::display::spectrum;
using namespace quorvel::app;

namespace {

// A shown, started window on a fake library, with the plot's focus taken elsewhere.
struct Rig
{
    FakeSerial *serial = nullptr; // owned by the window
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowControls> ui;

    Rig()
    {
        auto fake = std::make_unique<FakeSerial>();
        serial = fake.get();
        window = std::make_unique<MainWindow>(std::move(fake), [](QWidget *) {});
        ui = std::make_unique<WindowControls>(*window);
        window->Startup();
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("the window did not become active");
        ui->Command1->setFocus();
    }
    // One capture through Start of the given record's slots 0-500.
    void capture(const Record &record)
    {
        feed(record);
        QTest::mouseClick(ui->Command1, Qt::LeftButton);
    }
    // One capture as a tick of the repeat takes it: no click, the focus and pointer stay.
    void tick(const Record &record)
    {
        feed(record);
        window->RunCapture();
    }
    void feed(const Record &record)
    {
        for (int i = 0; i <= 500; ++i)
            serial->bytes.push_back(static_cast<std::int16_t>(record[static_cast<std::size_t>(i)]));
    }
    // The drawing area's inside as it is on the screen (device pixels).
    QImage inside() const
    {
        QImage shot = ui->Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot.setDevicePixelRatio(1);
        const qreal scale = ui->Picture1->devicePixelRatioF();
        return shot.copy(QRect(ui->Picture1->contentsRect().topLeft() * scale, PictureSize(scale)));
    }
    QImage Picture() const
    {
        QImage p = ui->Picture1->Picture();
        p.setDevicePixelRatio(1);
        return p;
    }
    // The point of the plot (its widget coordinates) over the given slot's step.
    QPointF over(int slot, qreal y = 100) const
    {
        const qreal scale = ui->Picture1->devicePixelRatioF();
        const SlotColumns columns = ColumnsOf(slot, scale);
        return QPointF(ui->Picture1->contentsRect().topLeft()) + QPointF((columns.first + 0.5) / scale, y);
    }
    // The pointer moved to that point of the plot: into it the way the window system
    // moves it, so that leaving it later is seen, then exactly there by a move sent
    // straight to the plot (QTest's own moves land a pixel off when the screen is
    // scaled, and at scale 2 a slot is about one pixel wide).
    void point(QPointF at) const
    {
        QTest::mouseMove(ui->Picture1, at.toPoint());
        QMouseEvent move(QEvent::MouseMove, at, ui->Picture1->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(ui->Picture1, &move);
    }
    void focusPlot()
    {
        ui->Picture1->setFocus(Qt::TabFocusReason);
        QVERIFY(ui->Picture1->hasFocus());
    }
};

// Ch6 as the simulated board sends it, with sample 137 read as 155.
Record Ramp()
{
    Record r{};
    for (int i = 0; i <= 500; ++i)
        r[static_cast<std::size_t>(i)] = i % 256;
    r[137] = 155;
    return r;
}

Record SpectrumOf(Record record)
{
    Record work{};
    ComputeSpectrum(record, work);
    return record;
}

QString Description(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

// The pixels where two images differ, as one bounding rectangle.
QRect Changed(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class WindowReadoutTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pointerReadsTheSample();
    void pointerReadsASpectrumPoint();
    void nothingBeforeTheFirstCapture();
    void keyboardCursor();
    void cursorFollowsNewCaptures();
    void copyPutsRecordAndPicture_data();
    void copyPutsRecordAndPicture();
    void copyFromTheContextMenu();
};

void WindowReadoutTest::init()
{
    QGuiApplication::clipboard()->clear();
}

void WindowReadoutTest::pointerReadsTheSample()
{
    Rig rig;
    rig.capture(Ramp());
    const QImage plain = rig.Picture();
    QCOMPARE(rig.inside(), plain);
    const qreal scale = rig.ui->Picture1->devicePixelRatioF();

    // Over sample 137: its slot and value, on a box near the pointer and a marker on the trace.
    rig.point(rig.over(137));
    QCOMPARE(rig.ui->Picture1->ReadoutSlot(), std::optional<int>(137));
    QCOMPARE(rig.ui->Picture1->ShownReadoutLines(), QStringList{"sample 137: 155"});
    const QImage pointed = rig.inside();
    const QPointF marker = MarkerPoint(rig.window->CapturedSamples(), 137, scale);
    QCOMPARE(pointed.pixelColor(marker.toPoint()), rig.ui->Picture1->palette().color(QPalette::Highlight));
    // The box: filled, framed, with text in it, up and to the right of the pointer.
    const QPalette palette = rig.ui->Picture1->palette();
    const QPointF pointer = (rig.over(137) - QPointF(rig.ui->Picture1->contentsRect().topLeft())) * scale;
    QRect fill;
    int ink = 0;
    for (int y = 0; y < pointed.height(); ++y)
        for (int x = 0; x < pointed.width(); ++x) {
            if (pointed.pixelColor(x, y) == palette.color(QPalette::ToolTipBase))
                fill |= QRect(x, y, 1, 1);
        }
    QVERIFY(!fill.isEmpty());
    for (int y = fill.top(); y <= fill.bottom(); ++y)
        for (int x = fill.left(); x <= fill.right(); ++x)
            ink += pointed.pixelColor(x, y) != palette.color(QPalette::ToolTipBase);
    QVERIFY2(ink > 20, qPrintable(QString::number(ink)));
    QVERIFY(fill.left() > pointer.x() && fill.bottom() < pointer.y());
    QVERIFY(fill.width() > QFontMetrics(rig.ui->Picture1->font()).horizontalAdvance("sample 137: 155") * scale);
    // Only the box and the marker are new; the rest of the plot is as drawn.
    const QRect changed = Changed(plain, pointed);
    const QRect markerBox = QRectF(marker - QPointF(6, 6) * scale, QSizeF(12, 12) * scale).toAlignedRect();
    const int border = static_cast<int>(std::ceil(scale));
    const auto where = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY2((fill.adjusted(-border, -border, border, border) | markerBox).contains(changed),
             qPrintable(where(changed) + " outside " + where(fill) + " and " + where(markerBox)));

    // The numbers are what is drawn: another value at the slot draws another box.
    Record other = Ramp();
    other[137] = 188;
    rig.tick(other);
    QCOMPARE(rig.ui->Picture1->ShownReadoutLines(), QStringList{"sample 137: 188"});
    QVERIFY(rig.inside().copy(fill) != pointed.copy(fill));

    // It follows the pointer; the last slot is reached at the right edge.
    rig.point(QPointF(rig.ui->Picture1->contentsRect().topLeft()) + QPointF(508.5, 20));
    QCOMPARE(rig.ui->Picture1->ShownReadoutLines(), QStringList{"sample 500: 244"});
    // On the border, outside the inside, nothing.
    rig.point(QPointF(1, 100));
    QVERIFY(!rig.ui->Picture1->ReadoutSlot());
    QCOMPARE(rig.inside(), rig.Picture());

    // Gone when the pointer leaves the plot: the plain trace, pixel for pixel.
    rig.point(rig.over(300));
    QVERIFY(rig.ui->Picture1->ReadoutSlot());
    QTest::mouseMove(rig.ui->Command1);
    QVERIFY(!rig.ui->Picture1->ReadoutSlot());
    QCOMPARE(rig.inside(), rig.Picture());
    // Pointing and leaving captured, sent, drew nothing.
    QCOMPARE(rig.serial->Count("TIMEINIT"), 2);
}

void WindowReadoutTest::pointerReadsASpectrumPoint()
{
    Rig rig;
    QTest::mouseClick(rig.ui->Command6, Qt::LeftButton);
    Record tone{};
    for (int i = 0; i <= 500; ++i)
        tone[static_cast<std::size_t>(i)] = std::lround(127 + 100 * std::sin(2 * 3.141592653589793 * i / 50));
    rig.capture(tone);
    const Record spectrum = SpectrumOf(tone);
    QCOMPARE(rig.window->CapturedSamples(), spectrum);
    rig.point(rig.over(48));
    const QString about = QString::fromUtf8("\u2248");
    QCOMPARE(rig.ui->Picture1->ShownReadoutLines(),
             (QStringList{QStringLiteral("point 48: %1").arg(spectrum[48], 0, 'f', 1),
                          "period " + about + " 49.7 samples"}));
    // The first column, slot 0's, is point 1 in a spectrum.
    rig.point(QPointF(rig.ui->Picture1->contentsRect().topLeft()) + QPointF(0.2, 50));
    QCOMPARE(rig.ui->Picture1->ReadoutSlot(), std::optional<int>(1));
}

void WindowReadoutTest::nothingBeforeTheFirstCapture()
{
    Rig rig;
    const QImage blank = rig.ui->Picture1->grab().toImage();
    rig.point(rig.over(137));
    QVERIFY(!rig.ui->Picture1->ReadoutSlot());
    rig.focusPlot();
    QImage focused = rig.ui->Picture1->grab().toImage();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_PageUp})
        QTest::keyClick(rig.ui->Picture1, key);
    QVERIFY(!rig.ui->Picture1->ReadoutSlot());
    QCOMPARE(rig.ui->Picture1->grab().toImage(), focused);
    QCOMPARE(Description(rig.ui->Picture1), QString("Nothing captured yet"));
    // Nothing to copy: the clipboard keeps what it had.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QVERIFY(!rig.ui->Picture1->CopyAction()->isEnabled());
    QTest::keyClick(rig.ui->Picture1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
    QTest::mouseMove(rig.ui->Command1);
    rig.ui->Command1->setFocus();
    QCOMPARE(rig.ui->Picture1->grab().toImage(), blank);
    QVERIFY(rig.serial->calls.size() == 1); // the start-up's OPENCOM alone
}

void WindowReadoutTest::keyboardCursor()
{
    Rig rig;
    const Record ramp = Ramp();
    rig.capture(ramp);
    PlotArea *plot = rig.ui->Picture1;
    const QImage plain = rig.Picture();
    const std::size_t callsBefore = rig.serial->calls.size();

    // Focus alone shows the frame, not the cursor, and says what the plot shows.
    rig.focusPlot();
    QVERIFY(!plot->ReadoutSlot());
    QCOMPARE(rig.inside(), plain);
    QCOMPARE(Description(plot), QString("Time trace of Ch6"));

    struct Step { Qt::Key key; int slot; };
    const Step steps[] = {
        {Qt::Key_Right, 1},     // the cursor starts at sample 0
        {Qt::Key_PageUp, 26},   // a grid column on
        {Qt::Key_PageUp, 51},
        {Qt::Key_PageDown, 26}, // and back
        {Qt::Key_Left, 25},
        {Qt::Key_Home, 0},
        {Qt::Key_End, 500},
        {Qt::Key_Left, 499},
    };
    for (const Step &step : steps) {
        QTest::keyClick(plot, step.key);
        QCOMPARE(plot->CursorSlot(), step.slot);
        QCOMPARE(plot->ReadoutSlot(), std::optional<int>(step.slot));
        const QString value = QString::number(ramp[static_cast<std::size_t>(step.slot)]);
        QCOMPARE(plot->ShownReadoutLines(), QStringList{QStringLiteral("sample %1: %2").arg(step.slot).arg(value)});
        QCOMPARE(Description(plot), QStringLiteral("Time trace of Ch6, cursor at sample %1: %2").arg(step.slot).arg(value));
    }
    // The cursor's marker is on the trace at its slot, its box beside it.
    const QImage shown = rig.inside();
    const qreal scale = plot->devicePixelRatioF();
    QCOMPARE(shown.pixelColor(MarkerPoint(ramp, 499, scale).toPoint()), plot->palette().color(QPalette::Highlight));
    QVERIFY(shown != plain);
    // No further than the ends.
    QTest::keyClick(plot, Qt::Key_End);
    QTest::keyClick(plot, Qt::Key_Right);
    QCOMPARE(plot->CursorSlot(), 500);

    // The pointer takes the box while it moves over the plot; a key gives it back.
    rig.point(rig.over(137));
    QCOMPARE(plot->ReadoutSlot(), std::optional<int>(137));
    QCOMPARE(Description(plot), QString("Time trace of Ch6, cursor at sample 500: 244"));
    QTest::keyClick(plot, Qt::Key_Left);
    QCOMPARE(plot->ReadoutSlot(), std::optional<int>(499));

    // Focus elsewhere: no cursor on the plot, nor in its description; back, and it is where it was.
    QTest::mouseMove(rig.ui->Command1);
    rig.ui->Command1->setFocus(Qt::TabFocusReason);
    QVERIFY(!plot->ReadoutSlot());
    QCOMPARE(rig.inside(), plain);
    QCOMPARE(Description(plot), QString("Time trace of Ch6"));
    rig.focusPlot();
    QCOMPARE(plot->ReadoutSlot(), std::optional<int>(499));
    QCOMPARE(Description(plot), QString("Time trace of Ch6, cursor at sample 499: 243"));

    // Keys with modifiers are not the cursor's; Tab still leaves the plot.
    QTest::keyClick(plot, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(plot->CursorSlot(), 499);
    QTest::keyClick(plot, Qt::Key_Tab);
    QVERIFY(rig.ui->Command1->hasFocus());
    // The cursor took nothing from the port.
    QCOMPARE(rig.serial->calls.size(), callsBefore);
}

void WindowReadoutTest::cursorFollowsNewCaptures()
{
    // A capture while the cursor is shown is read at the cursor's slot; a spectrum has no sample 0, so a cursor there
    // moves to point 1.
    Rig rig;
    PlotArea *plot = rig.ui->Picture1;
    Record ramp = Ramp();
    rig.capture(ramp);
    rig.focusPlot();
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(plot, Qt::Key_Right);
    QCOMPARE(Description(plot), QString("Time trace of Ch6, cursor at sample 10: 10"));

    ramp[10] = 99;
    rig.tick(ramp);
    QCOMPARE(Description(plot), QString("Time trace of Ch6, cursor at sample 10: 99"));
    QCOMPARE(plot->ShownReadoutLines(), QStringList{"sample 10: 99"});

    QTest::keyClick(plot, Qt::Key_Home);
    rig.ui->Command6->click();
    Record flat{};
    flat.fill(127);
    rig.tick(flat);
    QVERIFY(plot->hasFocus());
    QCOMPARE(plot->CursorSlot(), 1);
    const QString about = QString::fromUtf8("\u2248");
    QCOMPARE(Description(plot), "Spectrum of Ch6, cursor at point 1: 0.0, period " + about + " 2387.6 samples");
}

void WindowReadoutTest::copyPutsRecordAndPicture_data()
{
    QTest::addColumn<bool>("spectrum");
    QTest::newRow("time") << false;
    QTest::newRow("spectrum") << true;
}

void WindowReadoutTest::copyPutsRecordAndPicture()
{
    QFETCH(bool, spectrum);
    Rig rig;
    if (spectrum)
        QTest::mouseClick(rig.ui->Command6, Qt::LeftButton);
    rig.capture(Ramp());
    rig.focusPlot();
    QTest::keyClick(rig.ui->Picture1, Qt::Key_C, Qt::ControlModifier);

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // The record as text, as the plot shows it.
    const Record &record = rig.window->CapturedSamples();
    QCOMPARE(data->text(), RecordText(record, spectrum));
    const QStringList lines = data->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), spectrum ? 501 : 502);
    QCOMPARE(lines.first(), spectrum ? QString("point,magnitude") : QString("sample,value"));
    if (!spectrum) {
        for (int i = 0; i <= 500; ++i)
            QCOMPARE(lines[i + 1], QStringLiteral("%1,%2").arg(i).arg(i == 137 ? 155 : i % 256));
    }
    // The plot as a PNG, in the same copy, and as an image for Qt programs.
    QVERIFY(data->formats().contains("image/png"));
    const QByteArray png = data->data("image/png");
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image, rig.Picture());
    QImage asImage = qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
    asImage.setDevicePixelRatio(1);
    QCOMPARE(asImage, rig.Picture());
    // The desktop's other copy keys do the same.
    QGuiApplication::clipboard()->clear();
    for (const QKeySequence &keys : QKeySequence::keyBindings(QKeySequence::Copy)) {
        QTest::keySequence(rig.ui->Picture1, keys);
        QCOMPARE(QGuiApplication::clipboard()->text(), RecordText(record, spectrum));
        QGuiApplication::clipboard()->clear();
    }
    // The plot's own picture, without the cursor shown at the time of the copy.
    QTest::keyClick(rig.ui->Picture1, Qt::Key_End);
    QTest::keyClick(rig.ui->Picture1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QImage::fromData(QGuiApplication::clipboard()->mimeData()->data("image/png"), "PNG")
                 .convertToFormat(QImage::Format_RGB32),
             rig.Picture());
}

void WindowReadoutTest::copyFromTheContextMenu()
{
    Rig rig;
    rig.capture(Ramp());
    // The plot's context menu, opened by the mouse's button, holds "Copy".
    QStringList entries;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction *action : menu->actions())
            entries << action->text();
        for (QAction *action : menu->actions())
            if (action->text() == QLatin1String("Copy"))
                menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start();
    const QPoint at = rig.over(137).toPoint();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, rig.ui->Picture1->mapToGlobal(at));
    QApplication::sendEvent(rig.ui->Picture1, &event);
    QCOMPARE(entries, QStringList{"Copy"});
    QCOMPARE(QGuiApplication::clipboard()->text(), RecordText(rig.window->CapturedSamples(), false));
}

QTEST_MAIN(WindowReadoutTest)
#include "test_window_readout.moc"
