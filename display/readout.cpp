#include "display/readout.h"

#include "acquisition/numberformat.h"
#include "display/plot.h"
#include "display/spectrum/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace quorvel::display {

namespace {

// The rows a marker may sit on: the picture's, 0 to 260.
constexpr double kTopRow = 0;
constexpr double kBottomRow = kPlotPixelsY - 1;

// The column the step of a slot starts on; slot 501 gives the column past the last.
int StartColumn(int slot, qreal scale)
{
    return ToDevice(QPointF(slot, 0), scale).x();
}

const QString &ApproximatelyEqual()
{
    static const QString sign = QString::fromUtf8("\u2248");
    return sign;
}

} // namespace

std::optional<int> SlotAt(QPointF inside, bool spectrum, qreal scale)
{
    if (!(inside.x() >= 0 && inside.x() < kPlotPixelsX && inside.y() >= 0 && inside.y() < kPlotPixelsY))
        return std::nullopt;
    const int lastColumn = PictureSize(scale).width() - 1;
    const int column = std::min(static_cast<int>(std::floor(inside.x() * scale)), lastColumn);
    // A first guess from the scale, then the slot whose step starts at or left of the
    // column while the next one starts right of it, as the picture was painted.
    int slot = std::clamp(static_cast<int>(column / (scale * kPlotPixelsX / kPlotUnitsX)), 0, spectrum::kLastPoint);
    while (slot < spectrum::kLastPoint && StartColumn(slot + 1, scale) <= column)
        ++slot;
    while (slot > 0 && StartColumn(slot, scale) > column)
        --slot;
    return std::max(slot, spectrum::FirstValueSlot(spectrum));
}

SlotColumns ColumnsOf(int slot, qreal scale)
{
    return {StartColumn(slot, scale), StartColumn(slot + 1, scale) - 1};
}

QPointF MarkerPoint(const acquisition::Record &record, int slot, qreal scale)
{
    const SlotColumns columns = ColumnsOf(slot, scale);
    const double height = kZeroLevel - record[static_cast<std::size_t>(slot)];
    const double row = std::isnan(height) ? kBottomRow : std::clamp(height, kTopRow, kBottomRow);
    // The middle of the line the step is drawn as, LineWidth rows from its top row.
    return {(columns.first + columns.last + 1) / 2.0,
            ToDevice(QPointF(0, row), scale).y() + LineWidth(scale) / 2.0};
}

int MovedCursor(int slot, CursorMove move, bool spectrum)
{
    const int first = spectrum::FirstValueSlot(spectrum);
    const int last = spectrum::kLastPoint;
    switch (move) {
    case CursorMove::Back:
        slot -= 1;
        break;
    case CursorMove::Forward:
        slot += 1;
        break;
    case CursorMove::PageBack:
        slot -= kCursorPage;
        break;
    case CursorMove::PageForward:
        slot += kCursorPage;
        break;
    case CursorMove::First:
        slot = first;
        break;
    case CursorMove::Last:
        slot = last;
        break;
    }
    return std::clamp(slot, first, last);
}

QStringList ReadoutLines(const acquisition::Record &record, bool spectrum, int slot)
{
    const double value = record[static_cast<std::size_t>(slot)];
    if (!spectrum)
        return {QStringLiteral("sample %1: %2").arg(slot).arg(QString::fromStdString(acquisition::ShortestDigits(value)))};
    const double period = protocol::kAngleDivisor * 2 * std::numbers::pi / slot;
    return {QStringLiteral("point %1: %2").arg(slot).arg(value, 0, 'f', 1),
            QStringLiteral("period %1 %2 samples").arg(ApproximatelyEqual()).arg(period, 0, 'f', 1)};
}

QString RecordText(const acquisition::Record &record, bool spectrum)
{
    const int first = spectrum::FirstValueSlot(spectrum);
    std::string text = spectrum ? "point,magnitude\n" : "sample,value\n";
    text.reserve(static_cast<std::size_t>(spectrum::kLastPoint - first + 1) * 28);
    for (int slot = first; slot <= spectrum::kLastPoint; ++slot) {
        text += std::to_string(slot);
        text += ',';
        text += acquisition::ShortestDigits(record[static_cast<std::size_t>(slot)]);
        text += '\n';
    }
    return QString::fromStdString(text);
}

QRect ReadoutBoxPlace(QSize box, QPoint anchor, const QRect &area)
{
    // Clear of the anchor sideways, above it, or below it past the pointer's arrow.
    constexpr int kAside = 12;
    constexpr int kAbove = 8;
    constexpr int kBelow = 22;
    int left = anchor.x() + kAside;
    if (left + box.width() > area.right() + 1)
        left = anchor.x() - kAside - box.width();
    int top = anchor.y() - kAbove - box.height();
    if (top < area.top())
        top = anchor.y() + kBelow;
    left = std::max(area.left(), std::min(left, area.right() + 1 - box.width()));
    top = std::max(area.top(), std::min(top, area.bottom() + 1 - box.height()));
    return {QPoint(left, top), box};
}

} // namespace quorvel::display
