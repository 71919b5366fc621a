#include "app/controlfont.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cmath>

namespace quorvel::app {

namespace {

// A list's box is a frameless line edit over the style's edit field; the line edit
// keeps this margin between its edge and its text.
constexpr int kLineEditMarginX = 2;
constexpr int kLineEditMarginY = 1;

// The ink of the text relative to its line's top-left corner.
QRectF InkOf(const QFontMetricsF &metrics, const QString &text)
{
    return metrics.tightBoundingRect(text);
}

} // namespace

QRect TextRoom(const QWidget &control)
{
    const QStyle *style = control.style();
    if (const auto *button = qobject_cast<const QPushButton *>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        option.features = QStyleOptionButton::None;
        if (button->autoDefault() || button->isDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        option.text = button->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (const auto *list = qobject_cast<const QComboBox *>(&control)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.rect = list->rect();
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        return field.adjusted(kLineEditMarginX, kLineEditMarginY, -kLineEditMarginX, -kLineEditMarginY);
    }
    return control.contentsRect();
}

QStringList ShownTexts(const QWidget &control)
{
    if (const auto *button = qobject_cast<const QPushButton *>(&control))
        return {button->text()};
    QStringList texts;
    if (const auto *list = qobject_cast<const QComboBox *>(&control))
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
    return texts;
}

bool TextFits(const QWidget &control, const QFont &font, const QString &text)
{
    const QRectF room = TextRoom(control);
    const QFontMetricsF metrics(font, &control);
    const QRectF ink = InkOf(metrics, text);
    // Lines are centred on their height (ascent plus descent) in the room.
    const double lineTop = room.top() + (room.height() - metrics.height()) / 2;
    const double baseline = lineTop + metrics.ascent();
    double left = room.left();
    if (qobject_cast<const QPushButton *>(&control))
        left += (room.width() - metrics.horizontalAdvance(text)) / 2;
    const QRectF placed = ink.translated(left, baseline);
    return room.contains(placed);
}

QFont FittingControlFont(const std::vector<QWidget *> &controls)
{
    QFont font = controls.empty() ? QApplication::font() : QApplication::font(controls.front());
    double size = font.pointSizeF();
    if (size <= 0) // a desktop font given in pixels
        size = QFontInfo(font).pointSizeF();
    size = std::max(size, kSmallestControlPointSize);
    // The desktop's size may lie between two steps; the first step down is onto the grid.
    for (;;) {
        font.setPointSizeF(size);
        const bool allFit = std::all_of(controls.begin(), controls.end(), [&](const QWidget *control) {
            const QStringList texts = ShownTexts(*control);
            return std::all_of(texts.begin(), texts.end(),
                               [&](const QString &text) { return TextFits(*control, font, text); });
        });
        if (allFit || size <= kSmallestControlPointSize)
            return font;
        const double next = std::ceil(size / kControlFontStep - 1) * kControlFontStep;
        size = std::max(next, kSmallestControlPointSize);
    }
}

void FitControlFonts(const std::vector<QWidget *> &controls)
{
    const QFont font = FittingControlFont(controls);
    for (QWidget *control : controls)
        control->setFont(font);
}

} // namespace quorvel::app
