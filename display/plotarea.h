#pragma once

#include "acquisition/record.h"

#include <QFrame>
#include <QImage>

namespace quorvel {

// The drawing area: a white inside of 509 x 261 pixels in a 2-pixel sunken border.
// It keeps the last picture it was given and repaints it whenever it is uncovered.
// With keyboard focus its border is drawn in the desktop's highlight colour.
class PlotArea : public QFrame
{
    Q_OBJECT

public:
    explicit PlotArea(QWidget *parent = nullptr);

    // Replaces the picture with the plot of the record.
    void DrawPlot(const Record &samples);

    // The picture as last drawn (device pixels); null until the first plot.
    const QImage &picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
};

} // namespace quorvel
