#include "display/plotarea.h"

#include "display/plot.h"

#include <QPainter>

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
    const qreal scale = devicePixelRatioF();
    QImage picture(PictureSize(scale), QImage::Format_RGB32);
    PaintPlot(picture, samples, palette().color(QPalette::ButtonText), scale);
    picture.setDevicePixelRatio(scale);
    m_picture = std::move(picture);
    update();
}

void PlotArea::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), m_picture);
}

} // namespace quorvel
