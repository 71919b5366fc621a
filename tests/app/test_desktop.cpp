// The window as desktops show it: captions and list entries whole in every font,
// size and scale; the trace black under a dark palette; what screen readers see; the
// focus frame; the icon. Run by ctest under several styles, platform themes and
// scale factors (see CMakeLists.txt).
#include "app/mainwindow.h"
#include "display/plotarea.h"
#include "support/fakeserial.h"
#include "support/windowcontrols.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>

using namespace quorvel::acquisition;
using quorvel::FakeSerial;
using namespace quorvel::serial;
using namespace quorvel::display;
using namespace quorvel::app;

namespace {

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
    }
    void show()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // The next capture reads this record (slots 0 to 500).
    void answer(int value)
    {
        for (int i = 0; i <= 500; ++i)
            serial->bytes.push_back(static_cast<std::int16_t>(value));
    }
};

std::vector<QWidget *> TextControls(const MainWindow &w)
{
    const WindowControls ui(w);
    return {ui.Command1, ui.Command2, ui.Combo1, ui.Command3, ui.Command4, ui.Command5, ui.Command6, ui.Combo2};
}

// Bounding box of the pixels that differ from the background colour, in device pixels.
QRect InkBox(const QImage &image, QRgb background)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int diff = qAbs(qRed(p) - qRed(background)) + qAbs(qGreen(p) - qGreen(background))
                + qAbs(qBlue(p) - qBlue(background)) + qAbs(qAlpha(p) - qAlpha(background));
            if (diff > 48)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// The most frequent colour of an image: a text box's background.
QRgb MostFrequent(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            best = it.key();
            most = it.value();
        }
    return best;
}

QRect ToDevice(const QRectF &r, qreal ratio)
{
    return QRectF(r.topLeft() * ratio, r.size() * ratio).toAlignedRect();
}

// Where the text's ink lands when drawn the way a push button's style draws its
// label (centred in the label area), in device pixels relative to the button.
QRect ButtonLabelInk(const QPushButton &button, const QRect &area, const QString &text, qreal ratio)
{
    // A margin round the button catches ink that would spill out of it.
    const int margin = 40;
    QImage image(((button.size() + QSize(2 * margin, 2 * margin)) * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(button.font());
        painter.setPen(Qt::black);
        // The style clips the label to its area; here nothing is clipped, so that
        // what the style would cut off shows.
        painter.drawText(area.translated(margin, margin), Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip, text);
    }
    image.setDevicePixelRatio(1);
    const int shift = qRound(margin * ratio);
    return InkBox(image, qRgba(0, 0, 0, 0)).translated(-shift, -shift);
}

// Width in device pixels of the text's ink when nothing clips it.
int FreeInkWidth(const QFont &font, const QString &text, qreal ratio)
{
    QImage image(QSize(400, 100) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(50, 60), text);
    }
    image.setDevicePixelRatio(1);
    return InkBox(image, qRgba(0, 0, 0, 0)).width();
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void textsWhole_data();
    void textsWhole();
    void desktopFontFits();
    void followsDesktopFontChange();
    void traceBlackUnderDarkPalette();
    void accessibleNamesAndRoles();
    void plotDescription_data();
    void plotDescription();
    void focusFrameOnPlot();
    void windowIcon();

private:
    void checkTextsWhole(const QString &setting);
    void checkTextsWhole(MainWindow &w, const QString &setting);
    QFont m_startFont;
    QPalette m_startPalette;
};

void DesktopTest::init()
{
    if (m_startFont == QFont()) {
        m_startFont = QApplication::font();
        m_startPalette = QApplication::palette();
    }
    QApplication::setFont(m_startFont);
    QApplication::setPalette(m_startPalette);
}

// Every caption and every list entry keeps all its ink inside the room its control's
// style gives text: a button's label area, a list's text box.
void DesktopTest::checkTextsWhole(const QString &setting)
{
    Rig rig;
    rig.show();
    checkTextsWhole(*rig.window, setting);
}

void DesktopTest::checkTextsWhole(MainWindow &w, const QString &setting)
{
    const qreal ratio = w.devicePixelRatioF();
    const auto context = [&](const QWidget *control, const QString &text) {
        return QStringLiteral("%1, %2 \"%3\", %4 at scale %5")
            .arg(setting, QLatin1String(control->metaObject()->className()), text,
                 control->font().toString())
            .arg(ratio);
    };
    for (QWidget *control : TextControls(w)) {
        // Legible: not below 7 pt.
        QVERIFY2(QFontInfo(control->font()).pointSizeF() >= 6.95, qPrintable(context(control, {})));
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = button->rect();
            option.features = QStyleOptionButton::None;
            option.text = button->text();
            const QRect area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const QRect ink = ButtonLabelInk(*button, area, button->text(), ratio);
            QVERIFY2(!ink.isEmpty(), qPrintable(context(control, button->text())));
            QVERIFY2(ToDevice(area, ratio).contains(ink),
                     qPrintable(context(control, button->text()) + QStringLiteral(": ink %1,%2 %3x%4 outside %5,%6 %7x%8")
                                    .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                                    .arg(area.x() * ratio).arg(area.y() * ratio).arg(area.width() * ratio).arg(area.height() * ratio)));
        } else if (auto *list = qobject_cast<QComboBox *>(control)) {
            const int selected = list->currentIndex();
            for (int i = 0; i < list->count(); ++i) {
                list->setCurrentIndex(i);
                QLineEdit *box = list->lineEdit();
                box->setCursorPosition(0);
                // The box as it is drawn: its text must be all there, neither scrolled
                // nor cut at an edge.
                QImage shot = box->grab().toImage();
                shot.setDevicePixelRatio(1);
                const QRect ink = InkBox(shot, MostFrequent(shot));
                const QRect inside = QRect(QPoint(0, 0), shot.size()).adjusted(1, 1, -1, -1);
                const int whole = FreeInkWidth(box->font(), list->itemText(i), ratio);
                QVERIFY2(!ink.isEmpty() && inside.contains(ink) && ink.width() >= whole - 1,
                         qPrintable(context(control, list->itemText(i))
                                    + QStringLiteral(": ink %1,%2 %3x%4 of %5 wide in a box of %6x%7")
                                          .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                                          .arg(whole).arg(shot.width()).arg(shot.height())));
                // The box is as wide as the style's edit field leaves it.
                QVERIFY(list->rect().contains(box->geometry()));
            }
            list->setCurrentIndex(selected);
        }
    }
}

void DesktopTest::textsWhole_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    // The default fonts of Debian's desktops, at the sizes desktops offer by default.
    for (const char *family : {"Cantarell", "DejaVu Sans", "Noto Sans"})
        for (double points : {9.0, 10.0, 11.0, 12.0})
            QTest::addRow("%s %g pt", family, points) << QString::fromLatin1(family) << points;
}

void DesktopTest::textsWhole()
{
    QFETCH(QString, family);
    QFETCH(double, points);
    QFont font(family);
    font.setPointSizeF(points);
    QVERIFY2(QFontInfo(font).family() == family,
             qPrintable(family + " is not installed (packages fonts-cantarell, fonts-dejavu-core, fonts-noto-core)"));
    QApplication::setFont(font);
    checkTextsWhole(QStringLiteral("%1 %2 pt").arg(family).arg(points));
}

// The desktop's own font as the platform theme hands it over, not set by the test.
void DesktopTest::desktopFontFits()
{
    const QByteArray expected = qgetenv("QUORVEL_DESKTOP_FONT");
    if (expected.isEmpty())
        QSKIP("no desktop font set up for this run (QUORVEL_DESKTOP_FONT)");
    QCOMPARE(QApplication::font().toString().section(QLatin1Char(','), 0, 1), QString::fromUtf8(expected));
    checkTextsWhole(QStringLiteral("desktop font"));
}

// A desktop font changed while the program runs is fitted anew.
void DesktopTest::followsDesktopFontChange()
{
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPointSizeF(7);
    QApplication::setFont(small);
    Rig rig;
    rig.show();
    QCOMPARE(rig.ui->Command6->font().pointSizeF(), 7.0);
    QFont big(QStringLiteral("Cantarell"));
    big.setPointSizeF(12);
    QApplication::setFont(big);
    // The change reaches the window through its event queue.
    QTRY_COMPARE(rig.ui->Command6->font().family(), QString("Cantarell"));
    for (QWidget *control : TextControls(*rig.window)) {
        QCOMPARE(control->font().family(), QString("Cantarell"));
        QVERIFY(control->font().pointSizeF() > 7.0);
    }
    checkTextsWhole(*rig.window, QStringLiteral("Cantarell 12 pt, set while running"));
}

void DesktopTest::traceBlackUnderDarkPalette()
{
    // The desktop's dark scheme when the run has one (GTK_THEME=Adwaita:dark), else one of our own.
    QPalette dark = QApplication::palette();
    if (qEnvironmentVariableIsSet("QUORVEL_EXPECT_DARK")) {
        QVERIFY2(dark.color(QPalette::Window).lightness() < 100 && dark.color(QPalette::ButtonText).lightness() > 155,
                 "the platform theme did not hand over a dark palette");
    } else {
        dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
    }
    Rig rig;
    rig.show();
    rig.answer(100); // a flat line at y = 156
    QTest::mouseClick(rig.ui->Command1, Qt::LeftButton);
    QTest::qWait(20);

    // What is on the screen: the drawing area as painted, inside its 2-pixel border.
    QImage shot = rig.ui->Picture1->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    shot.setDevicePixelRatio(1);
    auto at = [&](double x, double y) {
        return shot.pixelColor(qRound((2 + x * 509.0 / 501.0) * ratio), qRound((2 + y) * ratio));
    };
    QCOMPARE(at(250.4, 156), QColor(Qt::black)); // the trace, away from the grid lines
    QCOMPARE(at(12.5, 100), QColor(Qt::white));  // the background
    QCOMPARE(at(25, 100), QColor(0, 255, 0));    // a grid line
    QCOMPARE(rig.ui->Picture1->picture().pixelColor(qRound(250.4 * 509.0 / 501.0 * ratio), qRound(156 * ratio)),
             QColor(Qt::black));
}

void DesktopTest::accessibleNamesAndRoles()
{
    Rig rig;
    rig.show();
    MainWindow &w = *rig.window;
    const WindowControls &ui = *rig.ui;
    struct Expected { QWidget *control; const char *name; QAccessible::Role role; };
    const Expected expected[] = {
        {ui.Picture1, "Plot", QAccessible::Chart},
        {ui.Combo1, "Port", QAccessible::ComboBox},
        {ui.Combo2, "Channel", QAccessible::ComboBox},
        {ui.Command1, "Start", QAccessible::Button},
        {ui.Command3, "Open", QAccessible::Button},
        {ui.Command6, "Spectrum", QAccessible::Button},
    };
    for (const Expected &e : expected) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(e.control);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), QString::fromLatin1(e.name));
        QCOMPARE(face->role(), e.role);
        // Reached from the window as one of its children.
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&w);
        QVERIFY(window->indexOfChild(face) >= 0);
        QCOMPARE(face->parent(), window);
    }
    // The lists' values are their current entries, also typed text.
    QAccessibleInterface *port = QAccessible::queryAccessibleInterface(ui.Combo1);
    QCOMPARE(port->text(QAccessible::Value), QString("COM2"));
    QVERIFY(port->state().editable);
    QVERIFY(port->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    ui.Combo2->lineEdit()->setText(QStringLiteral("Ch9"));
    QCOMPARE(QAccessible::queryAccessibleInterface(ui.Combo2)->text(QAccessible::Value), QString("Ch9"));
    QCOMPARE(QAccessible::queryAccessibleInterface(ui.Combo2)->text(QAccessible::Name), QString("Channel"));
}

void DesktopTest::plotDescription_data()
{
    QTest::addColumn<int>("channel"); // list position, -1 for typed text
    QTest::addColumn<bool>("spectrum");
    QTest::addColumn<QString>("expected");
    QTest::newRow("time, Ch6") << 5 << false << "Time trace of Ch6";
    QTest::newRow("spectrum, Ch1") << 0 << true << "Spectrum of Ch1";
    QTest::newRow("typed text") << -1 << false << "Time trace of channel 0, none chosen";
}

void DesktopTest::plotDescription()
{
    QFETCH(int, channel);
    QFETCH(bool, spectrum);
    QFETCH(QString, expected);
    Rig rig;
    rig.show();
    const WindowControls &ui = *rig.ui;
    QAccessibleInterface *plot = QAccessible::queryAccessibleInterface(ui.Picture1);
    QCOMPARE(plot->text(QAccessible::Description), QString("Nothing captured yet"));

    if (channel >= 0)
        ui.Combo2->setCurrentIndex(channel);
    else
        ui.Combo2->lineEdit()->setText(QStringLiteral("x"));
    QTest::mouseClick(spectrum ? ui.Command6 : ui.Command5, Qt::LeftButton);
    // A mode change alone does not change what is shown.
    QCOMPARE(plot->text(QAccessible::Description), QString("Nothing captured yet"));
    rig.answer(127);
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    QCOMPARE(plot->text(QAccessible::Description), expected);

    // Switching mode again describes the next capture, not the one shown.
    QTest::mouseClick(spectrum ? ui.Command5 : ui.Command6, Qt::LeftButton);
    QCOMPARE(plot->text(QAccessible::Description), expected);
}

void DesktopTest::focusFrameOnPlot()
{
    Rig rig;
    rig.show();
    MainWindow &w = *rig.window;
    const WindowControls &ui = *rig.ui;
    rig.answer(60);
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    ui.Command1->setFocus();
    QTRY_VERIFY(!ui.Picture1->hasFocus());
    QImage unfocused = ui.Picture1->grab().toImage();

    // Tab round to the plot, as a keyboard user would.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    for (int i = 0; i < 9 && !ui.Picture1->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(ui.Picture1->hasFocus());
    QImage focused = ui.Picture1->grab().toImage();

    const qreal ratio = focused.devicePixelRatio();
    unfocused.setDevicePixelRatio(1);
    focused.setDevicePixelRatio(1);
    QCOMPARE(focused.size(), unfocused.size());
    const QColor highlight = ui.Picture1->palette().color(QPalette::Highlight);
    const int border = qRound(2 * ratio);
    int framePixels = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            const bool onBorder = x < border || y < border || x >= focused.width() - border
                || y >= focused.height() - border;
            if (onBorder) {
                QCOMPARE(focused.pixelColor(x, y), highlight);
                ++framePixels;
            } else if (focused.pixel(x, y) != unfocused.pixel(x, y)) {
                QFAIL(qPrintable(QStringLiteral("the focus frame covers the plot at %1,%2").arg(x).arg(y)));
            }
        }
    QVERIFY(framePixels > 0);
    // The frame differs visibly from the sunken border it replaces.
    QVERIFY(focused != unfocused);
}

void DesktopTest::windowIcon()
{
    // Built in, for desktops whose theme lacks it, at the sizes installed beside the SVG.
    for (const char *size : {"48", "128"})
        QVERIFY(QFile::exists(QStringLiteral(":/icons/%1/io.github.quorvel.Quorvel.png").arg(QLatin1String(size))));
    // The window takes its icon right after it is first shown.
    Rig rig;
    rig.show();
    QTRY_VERIFY(!rig.window->windowIcon().isNull());
    const QIcon icon = rig.window->windowIcon();
    const QImage big = icon.pixmap(QSize(128, 128), 1.0).toImage();
    QCOMPARE(big.size(), QSize(128, 128));
    // The plot in the middle of the icon: dark, with a light trace; not a blank square.
    QVERIFY(InkBox(big, qRgba(0, 0, 0, 0)).width() > 100);
    QCOMPARE(ProgramIcon().pixmap(QSize(48, 48), 1.0).size(), QSize(48, 48));
}

QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
