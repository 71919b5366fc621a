#pragma once

#include "acquisition/record.h"
#include "protocol/protocol.h"

#include <QColor>
#include <QLineF>
#include <QPoint>
#include <QSize>

#include <vector>

class QImage;

namespace quorvel::display {

// The plot's logical coordinates: x from 0 to kPlotUnitsX (501) left to right, a unit
// for each slot of the record, and y from 0 to kPlotUnitsY (261) top to bottom, a unit
// for each sample level, laid over an inside of kPlotPixelsX x kPlotPixelsY (509 x 261)
// device-independent pixels: a unit is one pixel down and a little over one across.
inline constexpr double kPlotUnitsX = protocol::kRecordLength;
// A value v lies at y = kZeroLevel - v: a sample byte's 255 one unit below the top,
// its 0 five units above the bottom.
inline constexpr double kZeroLevel = 256;
inline constexpr double kPlotUnitsY = kZeroLevel + 5;
inline constexpr int kPlotPixelsX = 509;
inline constexpr int kPlotPixelsY = static_cast<int>(kPlotUnitsY);
// The vertical grid: a line every kGridSpacing slots from the first sample to the last
// (x = 0, 25, ... 500), each from the top to one unit above the bottom.
inline constexpr int kGridSpacing = 25;
inline constexpr int kGridLines = protocol::kLastSample / kGridSpacing + 1;
inline constexpr double kGridBottom = kPlotUnitsY - 1;
inline const QColor kGridColour{0, 255, 0};
// Black whatever the desktop's colours: the plot's background is always white.
inline const QColor kTraceColour{0, 0, 0};

// The kGridLines vertical grid lines, x = 0, 25, ... 500, from y = 0 to kGridBottom.
std::vector<QLineF> GridLines();

// The staircase of slots 1-499, the record but its first and last sample: for each i
// in 1-498 a step from (i, kZeroLevel - v[i]) to (i + 1, same) and a riser to
// (i + 1, kZeroLevel - v[i + 1]); 996 lines. Heights are computed in the record's own
// precision and handed on in single precision.
std::vector<QLineF> TraceLines(const acquisition::Record &samples);

// Device pixel for a logical point, for a picture drawn at the given scale
// (device pixels per independent pixel). Far-off heights are pulled in to just
// outside the picture, so lines through it keep their visible part.
QPoint ToDevice(QPointF logical, qreal scale);

// Width of the plot's lines in device pixels at the given scale: 1 independent pixel.
int LineWidth(qreal scale);

// Size of the picture in device pixels at the given scale.
QSize PictureSize(qreal scale);

// Clears the picture to white and draws grid and trace into it, 1 independent
// pixel wide, without antialiasing. The image must have PictureSize(scale).
void PaintPlot(QImage &picture, const acquisition::Record &samples, const QColor &traceColour, qreal scale);

} // namespace quorvel::display
