#include "display/plotarea.h"

#include "display/plot.h"
#include "display/readout.h"
#include "display/spectrum/spectrum.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <memory>
#include <utility>

namespace quorvel::display {

namespace {

// The readout box: room round its text, and the marker's radius (independent pixels).
constexpr int kBoxPaddingX = 5;
constexpr int kBoxPaddingY = 3;
constexpr qreal kMarkerRadius = 4;

// The keys that move the keyboard cursor. Page Up goes on through the record and
// Page Down back, as on a slider.
constexpr std::pair<int, CursorMove> kCursorKeys[] = {
    {Qt::Key_Left, CursorMove::Back},          {Qt::Key_Right, CursorMove::Forward},
    {Qt::Key_PageDown, CursorMove::PageBack},  {Qt::Key_PageUp, CursorMove::PageForward},
    {Qt::Key_Home, CursorMove::First},         {Qt::Key_End, CursorMove::Last},
};

} // namespace

PlotArea::PlotArea(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // The pointer's readout follows it without a button held.
    setMouseTracking(true);

    m_copy = new QAction(QStringLiteral("Copy"), this);
    m_copy->setObjectName(QStringLiteral("Copy"));
    // Every key the desktop copies with: Ctrl+C, and Ctrl+Insert where it has it.
    m_copy->setShortcuts(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    m_copy->setEnabled(false); // nothing to copy before the first plot
    connect(m_copy, &QAction::triggered, this, &PlotArea::CopyRecord);
    addAction(m_copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void PlotArea::DrawPlot(const acquisition::Record &samples, bool spectrum, const QString &description)
{
    // The picture is drawn over in place, made anew only when the screen's scale changes.
    const qreal scale = devicePixelRatioF();
    if (m_picture.isNull() || m_picture.devicePixelRatio() != scale) {
        m_picture = QImage(PictureSize(scale), QImage::Format_RGB32);
        m_picture.setDevicePixelRatio(scale);
    }
    PaintPlot(m_picture, samples, kTraceColour, scale);

    // The readout reads the record it belongs to; a spectrum has no slot 0 to show.
    m_record = samples;
    m_spectrum = spectrum;
    const int first = spectrum::FirstValueSlot(spectrum);
    m_cursorSlot = std::max(m_cursorSlot, first);
    if (m_pointerSlot)
        m_pointerSlot = std::max(*m_pointerSlot, first);
    m_copy->setEnabled(true);
    m_description = description;
    update();
    UpdateDescription();
}

void PlotArea::setDescription(const QString &description)
{
    m_description = description;
    UpdateDescription();
}

std::optional<int> PlotArea::readoutSlot() const
{
    if (m_picture.isNull())
        return std::nullopt;
    if (m_pointerSlot)
        return m_pointerSlot;
    if (m_cursorUsed && hasFocus())
        return m_cursorSlot;
    return std::nullopt;
}

QStringList PlotArea::readoutLines() const
{
    const std::optional<int> slot = readoutSlot();
    return slot ? ReadoutLines(m_record, m_spectrum, *slot) : QStringList();
}

void PlotArea::CopyRecord()
{
    if (m_picture.isNull())
        return;
    auto data = std::make_unique<QMimeData>();
    data->setText(RecordText(m_record, m_spectrum));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    m_picture.save(&buffer, "PNG");
    data->setData(QStringLiteral("image/png"), png);
    // Also as an image, for programs that take the one their toolkit hands them.
    data->setImageData(m_picture);
    QGuiApplication::clipboard()->setMimeData(data.release());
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
    if (const std::optional<int> slot = readoutSlot())
        PaintReadout(painter, *slot, m_pointerSlot ? std::optional<QPoint>(m_pointer) : std::nullopt);
}

// The marker on the trace at the slot, and the box with what is read there, near the
// pointer or, for the keyboard cursor, near the marker. The box is filled, so it
// reads the same over white, grid and trace; the marker is ringed in white, so it
// shows on the black trace too.
void PlotArea::PaintReadout(QPainter &painter, int slot, std::optional<QPoint> pointer)
{
    const QRect inside = contentsRect();
    const qreal scale = m_picture.devicePixelRatio();
    painter.save();
    painter.setClipRect(inside);

    const QPointF marker = QPointF(inside.topLeft()) + MarkerPoint(m_record, slot, scale) / scale;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawEllipse(marker, kMarkerRadius, kMarkerRadius);

    const QStringList lines = ReadoutLines(m_record, m_spectrum, slot);
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const QSize size(width + 2 * kBoxPaddingX, static_cast<int>(lines.size()) * metrics.height() + 2 * kBoxPaddingY);
    const QRect box = ReadoutBoxPlace(size, pointer.value_or(marker.toPoint()), inside);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(font());
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(box.left() + kBoxPaddingX, box.top() + kBoxPaddingY + i * metrics.height() + metrics.ascent(),
                         lines[i]);
    painter.restore();
}

void PlotArea::keyPressEvent(QKeyEvent *event)
{
    if (!m_picture.isNull() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        for (const auto &[key, move] : kCursorKeys) {
            if (event->key() != key)
                continue;
            m_cursorSlot = MovedCursor(m_cursorSlot, move, m_spectrum);
            m_cursorUsed = true;
            // The box shows the cursor now, until the pointer moves again.
            m_pointerSlot.reset();
            update();
            UpdateDescription();
            event->accept();
            return;
        }
    }
    QFrame::keyPressEvent(event);
}

void PlotArea::mouseMoveEvent(QMouseEvent *event)
{
    std::optional<int> slot;
    if (!m_picture.isNull())
        slot = SlotAt(event->position() - QPointF(contentsRect().topLeft()), m_spectrum, m_picture.devicePixelRatio());
    const QPoint at = event->position().toPoint();
    if (slot != m_pointerSlot || (slot && at != m_pointer)) {
        m_pointerSlot = slot;
        m_pointer = at;
        update();
    }
    QFrame::mouseMoveEvent(event);
}

void PlotArea::leaveEvent(QEvent *event)
{
    if (m_pointerSlot) {
        m_pointerSlot.reset();
        update();
    }
    QFrame::leaveEvent(event);
}

void PlotArea::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    UpdateDescription();
}

void PlotArea::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    UpdateDescription();
}

// Screen readers hear of every change, through the description's own change event.
void PlotArea::UpdateDescription()
{
    QString text = m_description;
    if (!m_picture.isNull() && m_cursorUsed && hasFocus())
        text += QStringLiteral(", cursor at ") + ReadoutLines(m_record, m_spectrum, m_cursorSlot).join(QStringLiteral(", "));
    if (text != accessibleDescription())
        setAccessibleDescription(text);
}

} // namespace quorvel::display
