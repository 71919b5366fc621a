#pragma once

#include "acquisition/record.h"

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QStringList>

#include <optional>

class QAction;

namespace quorvel::display {

// The drawing area: a white inside of 509 x 261 pixels in a 2-pixel sunken border.
// It keeps the last picture it was given and repaints it whenever it is uncovered.
// With keyboard focus its border is drawn in the desktop's highlight colour.
//
// Once a record is shown, values can be read off it. Over the inside, the pointer's
// slot is shown on a small box near the pointer with a marker on the trace; it goes
// when the pointer leaves. With keyboard focus, Left and Right, Page Down and Page
// Up (25 slots, a grid column), Home and End move a cursor that shows the same way
// and that the accessible description names. Ctrl+C, or "Copy" on the context menu,
// puts the record as text and the picture as a PNG on the clipboard. All of it is
// drawn over the picture, never into it: the picture stays the record's plot.
class PlotArea : public QFrame
{
    Q_OBJECT

public:
    explicit PlotArea(QWidget *parent = nullptr);

    // Replaces the picture with the plot of the record, which holds a capture's
    // samples or (spectrum) a spectrum's magnitudes, and describes it for screen
    // readers as given.
    void DrawPlot(const acquisition::Record &samples, bool spectrum, const QString &description);

    // What the plot shows, for screen readers; the keyboard cursor is added to it
    // while the cursor is shown.
    void setDescription(const QString &description);

    // The picture as last drawn (device pixels); null until the first plot.
    const QImage &picture() const { return m_picture; }

    // The slot the readout box shows and its lines; none while no box is shown.
    std::optional<int> readoutSlot() const;
    QStringList readoutLines() const;
    // The keyboard cursor's slot (where it stands even while hidden).
    int cursorSlot() const { return m_cursorSlot; }
    // The entry "Copy" of the context menu, with the Ctrl+C shortcut while focused.
    QAction *copyAction() const { return m_copy; }

    // The record as text and the picture as PNG on the clipboard, in one copy.
    void CopyRecord();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void PaintReadout(QPainter &painter, int slot, std::optional<QPoint> pointer);
    void UpdateDescription();

    QImage m_picture;
    acquisition::Record m_record{};
    bool m_spectrum = false;
    QString m_description;

    // The pointer's slot and position (widget coordinates) while it is over the inside.
    std::optional<int> m_pointerSlot;
    QPoint m_pointer;
    // The keyboard cursor: shown with focus once a cursor key has been pressed.
    int m_cursorSlot = 0;
    bool m_cursorUsed = false;

    QAction *m_copy = nullptr;
};

} // namespace quorvel::display
