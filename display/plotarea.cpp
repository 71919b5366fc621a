#include "display/plotarea.h"

#include "display/plot.h"

#include <QPainter>
#include <QRegion>

namespace quorvel {

PlotArea::PlotArea(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

void PlotArea::DrawPlot(const Record &samples)
{
    // The picture is drawn over in place, made anew only when the screen's scale changes.
    const qreal scale = devicePixelRatioF();
    if (m_picture.isNull() || m_picture.devicePixelRatio() != scale) {
        m_picture = QImage(PictureSize(scale), QImage::Format_RGB32);
        m_picture.setDevicePixelRatio(scale);
    }
    PaintPlot(m_picture, samples, kTraceColour, scale);
    update();
}

void PlotArea::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (hasFocus()) {
        // The focus frame takes the place of the sunken border and leaves the plot whole.
        const QColor highlight = palette().color(QPalette::Highlight);
        for (const QRect &strip : QRegion(rect()).subtracted(QRegion(contentsRect())))
            painter.fillRect(strip, highlight);
    }
    if (!m_picture.isNull())
        painter.drawImage(contentsRect().topLeft(), m_picture);
}

} // namespace quorvel
