#pragma once

#include "acquisition/record.h"
#include "display/plot.h"

#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::display {

// Reading values off the plot: which slot the pointer is over, where a slot lies,
// where the keyboard's cursor goes, and what is said about a slot. A record shows
// its slots 0-500 (a time record's samples) or 1-500 (a spectrum's points).

// The slot under a point of the plot's inside, given in device-independent pixels
// from its top left corner, on a picture drawn at `scale` device pixels per
// independent pixel. A slot owns the picture's columns from the one its step starts
// on up to the one the next step starts on, so the pointer finds the slot whose step
// it sees; slot 500 owns the last column. In a spectrum the first column, slot 0's,
// belongs to point 1. Nothing outside the inside.
std::optional<int> SlotAt(QPointF inside, bool spectrum, qreal scale);

// The way back: the first and last column (device pixels) that slot owns.
struct SlotColumns
{
    int first;
    int last;
};
SlotColumns ColumnsOf(int slot, qreal scale);

// Where a slot's marker sits, in the picture's device pixels: the middle of its step,
// at the height of its value, kept on the picture when the value lies off it.
QPointF MarkerPoint(const acquisition::Record &record, int slot, qreal scale);

// The keyboard cursor's moves: one slot, one grid column (kCursorPage slots), to
// either end.
enum class CursorMove { Back, Forward, PageBack, PageForward, First, Last };
inline constexpr int kCursorPage = kGridSpacing;

// The slot a move leads to from `slot`, kept within the record's slots.
int MovedCursor(int slot, CursorMove move, bool spectrum);

// What the plot says about one slot: "sample 137: 155" (the value as read); for a
// spectrum "point 48: 1234.5" and the period in samples of a tone the point stands
// for, "period ≈ 49.7 samples".
QStringList ReadoutLines(const acquisition::Record &record, bool spectrum, int slot);

// The record as text: the header "sample,value" or "point,magnitude", then one line
// "slot,value" for each slot it shows, every line ended, numbers written as
// quorvel-cli writes them.
QString RecordText(const acquisition::Record &record, bool spectrum);

// Where a readout box of the given size goes for a point it belongs to (the pointer's
// tip, a marker): up and to the right of it, clear of the pointer, turned to the left
// or below it where it would leave the area, and always inside the area when it fits.
QRect ReadoutBoxPlace(QSize box, QPoint anchor, const QRect &area);

} // namespace quorvel::display
