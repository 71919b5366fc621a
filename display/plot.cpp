#include "display/plot.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvel::display {

namespace {

// The trace's steps: slots 1 to 498, the last one's riser ending at slot 499.
constexpr int kFirstStep = 1;
constexpr int kLastStep = protocol::kLastSample - 2;

// Heights beyond these lie wholly outside the picture; clamping to them keeps the
// integer conversion defined for any magnitude and leaves the visible part as is.
constexpr double kClampAbove = -2;
constexpr double kClampBelow = kPlotUnitsY + 2;

// Far beyond any picture, yet well inside single precision.
constexpr double kFarAway = 1e30;

QPointF Point(double x, double y)
{
    const double far = std::isnan(y) ? kFarAway : std::clamp(y, -kFarAway, kFarAway);
    return {static_cast<float>(x), static_cast<float>(far)};
}

} // namespace

int LineWidth(qreal scale)
{
    return std::max(1, static_cast<int>(std::lround(scale)));
}

std::vector<QLineF> GridLines()
{
    std::vector<QLineF> lines;
    lines.reserve(kGridLines);
    for (int j = 0; j < kGridLines; ++j)
        lines.emplace_back(Point(kGridSpacing * j, 0), Point(kGridSpacing * j, kGridBottom));
    return lines;
}

std::vector<QLineF> TraceLines(const acquisition::Record &samples)
{
    std::vector<QLineF> lines;
    lines.reserve(2 * (kLastStep - kFirstStep + 1));
    for (int i = kFirstStep; i <= kLastStep; ++i) {
        const double h = kZeroLevel - samples[static_cast<std::size_t>(i)];
        const double g = kZeroLevel - samples[static_cast<std::size_t>(i) + 1];
        lines.emplace_back(Point(i, h), Point(i + 1, h));
        lines.emplace_back(Point(i + 1, h), Point(i + 1, g));
    }
    return lines;
}

QPoint ToDevice(QPointF logical, qreal scale)
{
    const double x = std::clamp(logical.x(), 0.0, kPlotUnitsX);
    double y = logical.y();
    y = std::isnan(y) ? kClampBelow : std::clamp(y, kClampAbove, kClampBelow);
    const double unitX = kPlotPixelsX / kPlotUnitsX;
    return {static_cast<int>(std::lround(x * unitX * scale)),
            static_cast<int>(std::lround(y * scale))};
}

QSize PictureSize(qreal scale)
{
    return {static_cast<int>(std::lround(kPlotPixelsX * scale)),
            static_cast<int>(std::lround(kPlotPixelsY * scale))};
}

void PaintPlot(QImage &picture, const acquisition::Record &samples, const QColor &traceColour, qreal scale)
{
    // Coordinates here are device pixels. The painter works on a view of the picture's
    // own pixels that carries no pixel ratio, so it does not scale them a second time,
    // and the picture (its ratio included) is changed in nothing but its pixels.
    QImage pixels(picture.bits(), picture.width(), picture.height(), picture.bytesPerLine(), picture.format());
    pixels.fill(Qt::white);
    QPainter painter(&pixels);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int width = LineWidth(scale);

    // Every line of the plot is vertical or horizontal, so each is drawn as the run
    // of whole pixels between its two end points, both included: exact at any scale.
    auto draw = [&](const QLineF &line, const QColor &colour) {
        const QPoint a = ToDevice(line.p1(), scale);
        const QPoint b = ToDevice(line.p2(), scale);
        const QRect run(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                        QPoint(std::max(a.x(), b.x()) + width - 1, std::max(a.y(), b.y()) + width - 1));
        painter.fillRect(run, colour);
    };
    for (const QLineF &line : GridLines())
        draw(line, kGridColour);
    for (const QLineF &line : TraceLines(samples))
        draw(line, traceColour);
}

} // namespace quorvel::display
