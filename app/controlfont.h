#pragma once

#include <QFont>
#include <QRect>
#include <QStringList>

#include <vector>

class QWidget;

namespace quorvel::app {

// The controls keep their fixed sizes on every desktop, so their font is fitted to
// them: the desktop's own font, stepped down until every caption and list entry lies
// whole inside the room its control's style leaves for text.

// The smallest size the fitting goes down to, for legibility.
inline constexpr double kSmallestControlPointSize = 7.0;
inline constexpr double kControlFontStep = 0.5;

// Where a control's style puts its text, in the control's own coordinates: a push
// button's label area, or the text area of an editable list's box.
QRect TextRoom(const QWidget &control);

// The texts a control shows: a button's caption, or every entry of a list.
QStringList ShownTexts(const QWidget &control);

// True when the text, drawn in the font as the control draws it (centred on a
// button, left-aligned in a list's box), keeps all its ink inside the room.
bool TextFits(const QWidget &control, const QFont &font, const QString &text);

// The desktop's font for these controls at the largest size, in steps of half a
// point from the desktop's size down to the smallest size, at which every text of
// every control fits; the smallest size when none does.
QFont FittingControlFont(const std::vector<QWidget *> &controls);

// Gives every control the fitting font.
void FitControlFonts(const std::vector<QWidget *> &controls);

} // namespace quorvel::app
