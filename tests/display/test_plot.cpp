// Pixels of the plot for the records that matter: where steps, risers and grid land,
// what is clipped, and what never shows.
#include "display/plot.h"

#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quorvel::acquisition;
using namespace quorvel::display;

Q_DECLARE_METATYPE(Record)

namespace {

const QColor kTrace(Qt::black);

QImage Render(const Record &samples, qreal scale = 1)
{
    QImage picture(PictureSize(scale), QImage::Format_RGB32);
    PaintPlot(picture, samples, kTrace, scale);
    return picture;
}

Record Filled(double v)
{
    Record r{};
    r.fill(v);
    return r;
}

int Column(double x) { return ToDevice(QPointF(x, 0), 1).x(); }

bool IsGridColumn(int column)
{
    for (int j = 0; j <= 20; ++j)
        if (Column(25.0 * j) == column)
            return true;
    return false;
}

QRgb At(const QImage &img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }
constexpr QRgb kWhite = 0xFFFFFF, kGreen = 0x00FF00, kBlack = 0x000000;

// Rows of one column that hold the trace colour.
QList<int> TraceRows(const QImage &img, int column)
{
    QList<int> rows;
    for (int y = 0; y < img.height(); ++y)
        if (At(img, column, y) == kBlack)
            rows.append(y);
    return rows;
}

int CountTracePixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += At(img, x, y) == kBlack;
    return n;
}

} // namespace

class PlotTest : public QObject
{
    Q_OBJECT

private slots:
    void mappingCoversTheColumns();
    void gridAlone();
    void flatRecord_data();
    void flatRecord();
    void outOfRangeValues_data();
    void outOfRangeValues();
    void alternatingRecordRisers();
    void endSlotsNeverShow();
    void geometryOfTheStaircase();
    void scalesWithTheScreen();
};

void PlotTest::mappingCoversTheColumns()
{
    // x 0-501 spreads over 509 columns: 0 is the first, 500 the last visible, 501 just
    // outside; every unit step moves right by one or two columns, never zero.
    QCOMPARE(Column(0), 0);
    QCOMPARE(Column(500), kPlotPixelsX - 1);
    QCOMPARE(Column(501), kPlotPixelsX);
    for (int x = 1; x <= 501; ++x) {
        const int step = Column(x) - Column(x - 1);
        QVERIFY2(step == 1 || step == 2, qPrintable(QString("x=%1 step=%2").arg(x).arg(step)));
    }
    // One unit down is one row.
    for (int y = 0; y <= 261; ++y)
        QCOMPARE(ToDevice(QPointF(0, y), 1).y(), y);
}

void PlotTest::gridAlone()
{
    // A record far below the picture leaves only the grid: 21 full-height green
    // columns on white.
    const QImage img = Render(Filled(-1000));
    QCOMPARE(img.size(), QSize(kPlotPixelsX, kPlotPixelsY));
    int greenColumns = 0;
    for (int x = 0; x < img.width(); ++x) {
        const bool grid = IsGridColumn(x);
        greenColumns += grid;
        for (int y = 0; y < img.height(); ++y)
            QCOMPARE(At(img, x, y), grid ? kGreen : kWhite);
    }
    QCOMPARE(greenColumns, 21);
}

void PlotTest::flatRecord_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("mid") << 127.0;
    QTest::newRow("full") << 255.0;
    QTest::newRow("top row") << 256.0;
    QTest::newRow("minus one") << -1.0;
    QTest::newRow("fraction") << 100.4;
}

void PlotTest::flatRecord()
{
    // Identical values draw one unbroken line at row 256 - v from x = 1 to x = 499,
    // and nothing else in the trace colour.
    QFETCH(double, value);
    const QImage img = Render(Filled(value));
    const int row = static_cast<int>(std::lround(256 - value));
    const int first = Column(1), last = Column(499);
    for (int x = 0; x < img.width(); ++x) {
        const bool onLine = x >= first && x <= last;
        QCOMPARE(At(img, x, row), onLine ? kBlack : (IsGridColumn(x) ? kGreen : kWhite));
    }
    QCOMPARE(CountTracePixels(img), last - first + 1);
}

void PlotTest::outOfRangeValues_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("above the top") << 257.0;
    QTest::newRow("far above") << 1e6;
    QTest::newRow("huge magnitude") << 1e300;
    QTest::newRow("far below") << -1e300;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void PlotTest::outOfRangeValues()
{
    // Values beyond the picture are clipped away entirely, whatever their size.
    QFETCH(double, value);
    QCOMPARE(CountTracePixels(Render(Filled(value))), 0);
}

void PlotTest::alternatingRecordRisers()
{
    // 0, 255, 0, 255 ... : a full-height riser of 255 units at every x from 2 to 499.
    Record r{};
    for (int i = 0; i <= 500; ++i)
        r[i] = (i % 2) ? 255 : 0;
    const QImage img = Render(r);
    QList<int> full;
    for (int y = 1; y <= 256; ++y)
        full.append(y);
    for (int x = 2; x <= 499; ++x)
        QCOMPARE(TraceRows(img, Column(x)), full);
    // Left of x = 1 there is no trace.
    QVERIFY(TraceRows(img, 0).isEmpty());
}

void PlotTest::endSlotsNeverShow()
{
    Record r{};
    for (int i = 0; i <= 500; ++i)
        r[i] = i % 256;
    const QImage base = Render(r);
    Record changed = r;
    changed[0] = 200;
    changed[500] = 17;
    changed[600] = 99; // slots past the record are never read either
    QCOMPARE(Render(changed), base);
    // Slot 499 shows only as the end of the last riser.
    changed[499] = 10;
    const QImage moved = Render(changed);
    QVERIFY(moved != base);
    QCOMPARE(TraceRows(moved, Column(499)).last(), 256 - 10);
}

void PlotTest::geometryOfTheStaircase()
{
    // Sample i is a step from x = i to x = i + 1 at 256 - v[i]; risers are vertical;
    // nothing slants. Checked by the shape the lines make, and at both ends by
    // positions worked out by hand for this record.
    Record r{};
    for (int i = 0; i <= 500; ++i)
        r[i] = 10 + (i * 7) % 200;
    const std::vector<QLineF> lines = TraceLines(r);
    QCOMPARE(lines.size(), std::size_t(996));
    // v[1] = 17, v[2] = 24; v[498] = 96, v[499] = 103.
    QCOMPARE(lines[0], QLineF(1, 239, 2, 239));
    QCOMPARE(lines[1], QLineF(2, 239, 2, 232));
    QCOMPARE(lines[994], QLineF(498, 160, 499, 160));
    QCOMPARE(lines[995], QLineF(499, 160, 499, 153));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const QLineF &line = lines[k];
        if (k % 2 == 0) {
            // The step of sample k / 2 + 1, one unit long, at the height its value gives.
            const int sample = static_cast<int>(k / 2) + 1;
            QCOMPARE(line.p1().x(), double(sample));
            QCOMPARE(line.dx(), 1.0);
            QCOMPARE(line.dy(), 0.0);
            QCOMPARE(line.p1().y() + r[sample], 256.0);
        } else {
            QCOMPARE(line.dx(), 0.0);
        }
        // One unbroken path: each line starts where the one before it ended.
        if (k > 0)
            QCOMPARE(line.p1(), lines[k - 1].p2());
    }
    const std::vector<QLineF> grid = GridLines();
    QCOMPARE(grid.size(), std::size_t(21));
    QCOMPARE(grid.front(), QLineF(0, 0, 0, 260));
    QCOMPARE(grid[1], QLineF(25, 0, 25, 260));
    QCOMPARE(grid.back(), QLineF(500, 0, 500, 260));
}

void PlotTest::scalesWithTheScreen()
{
    // At twice the pixel density the picture doubles and lines are two pixels thick.
    const QImage img = Render(Filled(100), 2);
    QCOMPARE(img.size(), QSize(2 * kPlotPixelsX, 2 * kPlotPixelsY));
    const int x = ToDevice(QPointF(250.5, 0), 2).x();
    QCOMPARE(TraceRows(img, x), (QList<int>{2 * 156, 2 * 156 + 1}));
    QCOMPARE(At(img, 1, 0), kGreen); // grid column 0 is two pixels wide
    QCOMPARE(At(img, 2, 0), kWhite);

    // An image that carries the screen's pixel ratio gets the very same pixels.
    QImage carrying(PictureSize(2), QImage::Format_RGB32);
    carrying.setDevicePixelRatio(2);
    PaintPlot(carrying, Filled(100), kTrace, 2);
    QCOMPARE(carrying.devicePixelRatio(), 2.0);
    carrying.setDevicePixelRatio(1);
    QCOMPARE(carrying, img);
}

QTEST_MAIN(PlotTest)
#include "test_plot.moc"
