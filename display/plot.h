#pragma once

#include "acquisition/record.h"

#include <QColor>
#include <QLineF>
#include <QPoint>
#include <QSize>

#include <vector>

class QImage;

namespace quorvel::display {

// The plot's logical coordinates: x 0-501 left to right, y 0-261 top to bottom,
// laid over an inside of 509 x 261 device-independent pixels.
inline constexpr double kPlotUnitsX = 501;
inline constexpr double kPlotUnitsY = 261;
inline constexpr int kPlotPixelsX = 509;
inline constexpr int kPlotPixelsY = 261;
inline const QColor kGridColour{0, 255, 0};
// Black whatever the desktop's colours: the plot's background is always white.
inline const QColor kTraceColour{0, 0, 0};

// The 21 vertical grid lines, x = 0, 25, ... 500, from y = 0 to y = 260.
std::vector<QLineF> GridLines();

// The staircase of slots 1-499: for each i in 1-498 a step from (i, 256 - v[i]) to
// (i + 1, same) and a riser to (i + 1, 256 - v[i + 1]); 996 lines. Heights are
// computed in the record's own precision and handed on in single precision.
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
