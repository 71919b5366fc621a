// Reading values off the plot, without drawing a widget: the pointer's slot and the
// way back, checked against the painted picture; the keyboard cursor's moves; what a
// readout says; the record as text, checked against quorvel-cli's own output; where
// the box goes.
#include "display/readout.h"

#include "cli/captureoutput.h"
#include "display/plot.h"
#include "display/spectrum/spectrum.h"

#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quorvel::acquisition;
using namespace quorvel::display;
using namespace quorvel::display::spectrum;

// Checks the mapping between a position on the plot and a slot of a record, in both directions,
// and the text and box made from a slot. In the table tests a _data function lists inputs with
// expected results, and the function of the same name takes one row at a time. The tests of the
// painted trace draw a known record with Render and look for black pixels where ColumnsOf and
// MarkerPoint place it. The tests share no state, so their order is free. CursorMove is declared a
// metatype so that a table column can hold it.
Q_DECLARE_METATYPE(CursorMove)

namespace {

// A record with a different height at every slot, all on the picture.
Record Distinct()
{
    Record r{};
    // Steps of 37 modulo 200 keep the heights within 20 to 219 and make neighbours differ by 37 or
    // 163: slots 0, 1, 5 and 6 hold 20, 57, 205 and 42. A column given to the wrong neighbour
    // therefore misses the trace. Heights recur after 200 slots, so only nearby slots are told
    // apart.
    for (int i = 0; i <= 500; ++i)
        r[static_cast<std::size_t>(i)] = 20 + (i * 37) % 200;
    return r;
}

// The picture is sized in device pixels, so at scale 2 the 509 x 261 inside becomes 1018 x 522.
// The trace must stay black here, since IsTrace looks for exactly that colour.
QImage Render(const Record &samples, qreal scale)
{
    QImage picture(PictureSize(scale), QImage::Format_RGB32);
    PaintPlot(picture, samples, Qt::black, scale);
    return picture;
}

bool IsTrace(const QImage &picture, int x, int y)
{
    // The mask drops the alpha byte, which an RGB32 image reports as 0xFF. Without it black would
    // read 0xFF000000 and never compare equal to 0.
    return (picture.pixel(x, y) & 0xFFFFFFu) == 0;
}

} // namespace

// Qt Test runs each private slot as a test, except that a name ending in _data only fills the
// table for its partner. The pair is matched by name, so both must be renamed together or QFETCH
// finds no columns.
class ReadoutTest : public QObject
{
    Q_OBJECT

private slots:
    void slotAt_data();
    void slotAt();
    void slotsFollowThePicture_data();
    void slotsFollowThePicture();
    void markerOnTheTrace();
    void cursorMoves_data();
    void cursorMoves();
    void readoutLines_data();
    void readoutLines();
    void recordTextIsQuorvelCliNumbers_data();
    void recordTextIsQuorvelCliNumbers();
    void boxPlace_data();
    void boxPlace();
};

void ReadoutTest::slotAt_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("spectrum");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("slot"); // -1: none
    // Slot i's step starts on column round(i * 509 / 501): 137 on column 139, 136 on
    // 138, 499 on 507, 500 on 508, the last; at scale 2, 249 on 506 and 250 on 508.
    QTest::newRow("left edge") << 0.0 << 100.0 << false << 1.0 << 0;
    // Slot 0 is no point of a spectrum, so its column goes to point 1 instead of giving no slot.
    QTest::newRow("left edge, spectrum: point 1") << 0.0 << 100.0 << true << 1.0 << 1;
    QTest::newRow("second column") << 1.0 << 100.0 << false << 1.0 << 1;
    QTest::newRow("second column, spectrum") << 1.5 << 100.0 << true << 1.0 << 1;
    QTest::newRow("slot 137 starts") << 139.0 << 100.0 << false << 1.0 << 137;
    QTest::newRow("just left of it") << 138.99 << 100.0 << false << 1.0 << 136;
    QTest::newRow("slot 137, spectrum") << 139.7 << 5.0 << true << 1.0 << 137;
    QTest::newRow("slot 499") << 507.5 << 100.0 << false << 1.0 << 499;
    QTest::newRow("last slot, last column") << 508.9 << 100.0 << false << 1.0 << 500;
    QTest::newRow("last slot, spectrum") << 508.0 << 100.0 << true << 1.0 << 500;
    QTest::newRow("top row") << 200.0 << 0.0 << false << 1.0 << 197;
    QTest::newRow("bottom row") << 200.0 << 260.9 << false << 1.0 << 197;
    // At scale 2, x = 254.0 is device column 508, where slot 250 starts, while 253.9 gives 507.8,
    // column 507, still slot 249. The scale has to be applied before rounding down to a column.
    QTest::newRow("scale 2, slot 250") << 254.0 << 100.0 << false << 2.0 << 250;
    QTest::newRow("scale 2, slot 249") << 253.9 << 100.0 << false << 2.0 << 249;
    QTest::newRow("scale 2, last column") << 508.99 << 100.0 << true << 2.0 << 500;
    QTest::newRow("scale 1.5, last column") << 508.99 << 100.0 << false << 1.5 << 500;
    // Cutting -0.01 to an integer would give column 0 and so slot 0; the range has to be checked
    // before any such cast. The far edges are exclusive: 508.9 and 260.9 are inside, 509.0 and
    // 261.0 are not.
    QTest::newRow("left of the inside") << -0.01 << 100.0 << false << 1.0 << -1;
    QTest::newRow("right of the inside") << 509.0 << 100.0 << false << 1.0 << -1;
    QTest::newRow("above the inside") << 200.0 << -0.5 << false << 1.0 << -1;
    QTest::newRow("below the inside") << 200.0 << 261.0 << true << 1.0 << -1;
    // Comparisons with NaN are false, so a test for "too small or too large" alone would let it
    // through.
    QTest::newRow("not a number") << std::nan("") << 100.0 << false << 1.0 << -1;
}

void ReadoutTest::slotAt()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, spectrum);
    QFETCH(double, scale);
    QFETCH(int, slot);
    const std::optional<int> found = SlotAt(QPointF(x, y), spectrum, scale);
    // An empty result becomes -1, which cannot be mistaken for a slot because slots start at 0.
    QCOMPARE(found.value_or(-1), slot);
}

void ReadoutTest::slotsFollowThePicture_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("spectrum");
    for (double scale : {1.0, 1.25, 1.5, 2.0, 3.0})
        for (bool spectrum : {false, true})
            QTest::addRow("scale %g, %s", scale, spectrum ? "spectrum" : "time") << scale << spectrum;
}

void ReadoutTest::slotsFollowThePicture()
{
    // Every column of the picture belongs to exactly one slot, and back: the slot's
    // columns hold its step as painted (slot 499 as the end of the last riser; 0 and
    // 500 are never drawn), the first slot the first column, the last the last.
    QFETCH(double, scale);
    QFETCH(bool, spectrum);
    const Record record = Distinct();
    const QImage picture = Render(record, scale);
    const int first = FirstValueSlot(spectrum);
    // The trace is this many device rows thick; checking its first and last row below catches a
    // line that is shifted or too thin.
    const int lineWidth = LineWidth(scale);
    QList<int> owners;
    for (int column = 0; column < picture.width(); ++column) {
        // A point inside the column (the last column may stick out past the inside
        // by a fraction of a pixel at some scales), in independent pixels.
        const std::optional<int> slot = SlotAt(QPointF((column + 0.25) / scale, 10), spectrum, scale);
        // A failed QVERIFY2 returns from the test, so the dereference after it only runs when
        // there is a slot.
        QVERIFY2(slot, qPrintable(QString::number(column)));
        owners.append(*slot);
        // In a spectrum, slot 0's columns belong to point 1, whose step is elsewhere.
        if (spectrum && column < ColumnsOf(1, scale).first) {
            // At scale 2 point 1 starts on column round(1018 / 501) = 2, so columns 0 and 1 take
            // this branch. ColumnsOf(1) does not include them, and the range check below would
            // fail.
            QCOMPARE(*slot, 1);
            continue;
        }
        const SlotColumns columns = ColumnsOf(*slot, scale);
        QVERIFY2(columns.first <= column && column <= columns.last,
                 qPrintable(QStringLiteral("column %1 slot %2").arg(column).arg(*slot)));
        if (*slot >= 1 && *slot <= 499) {
            // Larger values lie higher: slot 1 holds 57, so its step is at y = 199 before scaling.
            const int row = ToDevice(QPointF(0, 256 - record[static_cast<std::size_t>(*slot)]), scale).y();
            QVERIFY2(IsTrace(picture, column, row) && IsTrace(picture, column, row + lineWidth - 1),
                     qPrintable(QStringLiteral("column %1 slot %2 row %3").arg(column).arg(*slot).arg(row)));
        }
    }
    // Left to right, no slot skipped, from the first to the last.
    QCOMPARE(owners.first(), first);
    QCOMPARE(owners.last(), 500);
    // With both ends fixed above, steps of 0 or 1 mean that each slot in between owns at least one
    // column and that the order never turns back.
    for (int i = 1; i < owners.size(); ++i)
        QVERIFY(owners[i] == owners[i - 1] || owners[i] == owners[i - 1] + 1);
    // The loop only shows that each column lies within its slot's range; this also stops the last
    // range from running past the picture.
    QCOMPARE(ColumnsOf(500, scale).last, picture.width() - 1);
}

void ReadoutTest::markerOnTheTrace()
{
    // The marker sits on the slot's step as painted, at every scale.
    const Record record = Distinct();
    for (double scale : {1.0, 1.5, 2.0}) {
        const QImage picture = Render(record, scale);
        // Slot 499 is left out because it is painted only as the end of the last riser, with no
        // step for the marker to sit on. MarkerPoint answers in device pixels, so its coordinates
        // index the picture directly.
        for (int slot = 1; slot <= 498; ++slot) {
            const QPointF at = MarkerPoint(record, slot, scale);
            QVERIFY2(IsTrace(picture, static_cast<int>(at.x()), static_cast<int>(at.y())),
                     qPrintable(QStringLiteral("slot %1 at scale %2").arg(slot).arg(scale)));
        }
    }
    // Values off the picture keep the marker on its top or bottom row.
    Record off{};
    // 256 - 1000 is far above the picture and 256 + 1000 far below, so both must be held at an
    // edge. NaN has no height of its own and is expected at the bottom, infinity at the top.
    off[10] = 1000;
    off[11] = -1000;
    off[12] = std::numeric_limits<double>::quiet_NaN();
    off[13] = std::numeric_limits<double>::infinity();
    // Marker positions are the middle of the line: 0.5 is the centre of row 0 at scale 1, and 1.0
    // the middle of the first two rows at scale 2. At the bottom, 521.0 is the middle of rows 520
    // and 521 of 522.
    QCOMPARE(MarkerPoint(off, 10, 1).y(), 0.5);
    QCOMPARE(MarkerPoint(off, 11, 1).y(), 260.5);
    QCOMPARE(MarkerPoint(off, 12, 1).y(), 260.5);
    QCOMPARE(MarkerPoint(off, 13, 2).y(), 1.0);
    QCOMPARE(MarkerPoint(off, 11, 2).y(), 521.0);
}

void ReadoutTest::cursorMoves_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<CursorMove>("move");
    QTest::addColumn<bool>("spectrum");
    QTest::addColumn<int>("to");
    QTest::newRow("right") << 137 << CursorMove::Forward << false << 138;
    QTest::newRow("left") << 137 << CursorMove::Back << false << 136;
    QTest::newRow("left at sample 0") << 0 << CursorMove::Back << false << 0;
    QTest::newRow("left at point 1") << 1 << CursorMove::Back << true << 1;
    QTest::newRow("right at the last slot") << 500 << CursorMove::Forward << false << 500;
    // A page is 25 slots: 137 goes to 162 or 112. Near an end the result is held at the limit, so
    // 490 + 25 = 515 becomes 500 and 10 - 25 becomes 0, or 1 in a spectrum.
    QTest::newRow("page on") << 137 << CursorMove::PageForward << false << 162;
    QTest::newRow("page back") << 137 << CursorMove::PageBack << true << 112;
    QTest::newRow("page back near the start") << 10 << CursorMove::PageBack << false << 0;
    QTest::newRow("page back near the start, spectrum") << 10 << CursorMove::PageBack << true << 1;
    QTest::newRow("page on near the end") << 490 << CursorMove::PageForward << true << 500;
    QTest::newRow("home") << 137 << CursorMove::First << false << 0;
    QTest::newRow("home, spectrum") << 137 << CursorMove::First << true << 1;
    QTest::newRow("end") << 3 << CursorMove::Last << false << 500;
    QTest::newRow("end, spectrum") << 3 << CursorMove::Last << true << 500;
    // The move counts from 0 and the limit applies to the result. Raising 0 to 1 before moving
    // would give 2.
    QTest::newRow("sample 0 into a spectrum") << 0 << CursorMove::Forward << true << 1;
}

void ReadoutTest::cursorMoves()
{
    QFETCH(int, from);
    QFETCH(CursorMove, move);
    QFETCH(bool, spectrum);
    QFETCH(int, to);
    QCOMPARE(MovedCursor(from, move, spectrum), to);
}

void ReadoutTest::readoutLines_data()
{
    QTest::addColumn<bool>("spectrum");
    QTest::addColumn<int>("slot");
    QTest::addColumn<double>("value");
    QTest::addColumn<QStringList>("lines");
    const QString about = QString::fromUtf8("\u2248");
    // Samples print without forced decimals, magnitudes with exactly one, so 0.04 at point 1 reads
    // 0.0.
    QTest::newRow("sample") << false << 137 << 155.0 << QStringList{"sample 137: 155"};
    QTest::newRow("missing byte") << false << 7 << -1.0 << QStringList{"sample 7: -1"};
    QTest::newRow("sample 0") << false << 0 << 0.0 << QStringList{"sample 0: 0"};
    QTest::newRow("out of a byte") << false << 500 << 32767.0 << QStringList{"sample 500: 32767"};
    // 380 * 2 pi / 48 = 49.742 samples; / 1 = 2387.610; / 500 = 4.775.
    QTest::newRow("point 48") << true << 48 << 1234.5 << QStringList{"point 48: 1234.5", "period " + about + " 49.7 samples"};
    QTest::newRow("rounded") << true << 48 << 1234.4567 << QStringList{"point 48: 1234.5", "period " + about + " 49.7 samples"};
    QTest::newRow("point 1") << true << 1 << 0.04 << QStringList{"point 1: 0.0", "period " + about + " 2387.6 samples"};
    QTest::newRow("point 500") << true << 500 << 3.21 << QStringList{"point 500: 3.2", "period " + about + " 4.8 samples"};
}

void ReadoutTest::readoutLines()
{
    QFETCH(bool, spectrum);
    QFETCH(int, slot);
    QFETCH(double, value);
    QFETCH(QStringList, lines);
    Record record{};
    // All other slots stay 0, so a non-zero value read from the wrong slot shows up in the text.
    record[static_cast<std::size_t>(slot)] = value;
    QCOMPARE(ReadoutLines(record, spectrum, slot), lines);
}

void ReadoutTest::recordTextIsQuorvelCliNumbers_data()
{
    QTest::addColumn<bool>("spectrum");
    QTest::newRow("time") << false;
    QTest::newRow("spectrum") << true;
}

void ReadoutTest::recordTextIsQuorvelCliNumbers()
{
    // The header, then per slot the very slot and value columns quorvel-cli's CSV
    // writes for the same record: 501 samples, or points 1-500.
    QFETCH(bool, spectrum);
    Record record = Distinct();
    record[3] = -1;
    // The sum is stored as 0.30000000000000004; a shorter form would read back as a different
    // double.
    record[250] = 0.1 + 0.2; // no short decimal
    if (spectrum) {
        Record work{};
        // The transform works in place with work as scratch space, so both writers below receive
        // the same magnitudes.
        ComputeSpectrum(record, work);
    }
    const QStringList text = RecordText(record, spectrum).split('\n');
    QCOMPARE(text.last(), QString()); // every line ended
    QCOMPARE(text.first(), spectrum ? QString("point,magnitude") : QString("sample,value"));

    cli::CaptureInfo info;
    info.spectrum = spectrum;
    QStringList cli = QString::fromStdString(cli::FormatCapture(cli::OutputFormat::Csv, info, record)).split('\n');
    // Splitting after the final newline leaves an empty last piece, dropped here so that one entry
    // is one slot. The extra 2 in the size of text is its header and that same empty piece.
    cli.removeLast();
    QCOMPARE(cli.size(), spectrum ? 500 : 501);
    QCOMPARE(text.size(), cli.size() + 2);
    // Entry i of the CSV pairs with line i + 1 of text, because only text has a header. Fields 4
    // and 5, counted from 0, are the slot and its value.
    for (int i = 0; i < cli.size(); ++i)
        QCOMPARE(text[i + 1], cli[i].section(',', 4, 5));
    if (!spectrum) {
        // Fixed strings catch a number format that is wrong in the same way in both outputs.
        QCOMPARE(text[1], QString("0,20"));
        QCOMPARE(text[4], QString("3,-1"));
        QCOMPARE(text[251], QString("250,0.30000000000000004"));
    }
}

void ReadoutTest::boxPlace_data()
{
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<QRect>("place");
    // On the plot's inside, 509 x 261 at (2, 2).
    QTest::newRow("up and right") << QSize(100, 30) << QPoint(200, 150) << QRect(212, 112, 100, 30);
    // To the right it would reach 450 + 12 + 100 = 562, past the edge at 511, so it flips: 450 -
    // 12 - 100 = 338.
    QTest::newRow("turned left at the right edge") << QSize(100, 30) << QPoint(450, 150) << QRect(338, 112, 100, 30);
    // Above would give 20 - 8 - 30 = -18, so the box goes 22 below the anchor, to 42.
    QTest::newRow("below, at the top") << QSize(100, 30) << QPoint(200, 20) << QRect(212, 42, 100, 30);
    QTest::newRow("top right corner") << QSize(100, 30) << QPoint(509, 3) << QRect(397, 25, 100, 30);
    QTest::newRow("left edge") << QSize(100, 30) << QPoint(2, 100) << QRect(14, 62, 100, 30);
    QTest::newRow("bottom edge") << QSize(100, 30) << QPoint(200, 262) << QRect(212, 224, 100, 30);
    // Above gives -108 and below ends at 322, so the box is pushed up against the bottom edge: 263
    // - 200 = 63.
    QTest::newRow("tall box fits neither way") << QSize(100, 200) << QPoint(200, 100) << QRect(212, 63, 100, 200);
}

void ReadoutTest::boxPlace()
{
    QFETCH(QSize, box);
    QFETCH(QPoint, anchor);
    QFETCH(QRect, place);
    const QRect area(2, 2, 509, 261);
    const QRect found = ReadoutBoxPlace(box, anchor, area);
    QCOMPARE(found, place);
    // Since found equals place by now, this also checks that the table's own rectangles lie inside
    // the area.
    QVERIFY(area.contains(found));
}

QTEST_MAIN(ReadoutTest)
#include "test_readout.moc"
