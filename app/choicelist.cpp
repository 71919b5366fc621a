#include "app/choicelist.h"

#include <QLineEdit>

namespace quorvel::app {

ChoiceList::ChoiceList(QWidget *parent)
    : QComboBox(parent)
{
    auto *edit = new QLineEdit(this);

    // Slots run in the order they were connected. These two pairs enclose whatever the
    // box does itself on Return and when the edit loses the focus: the first pair is
    // connected before the box takes the edit, the second after.
    auto reactionBegins = [this] {
        m_boxReacting = true;
        m_textBeforeReaction = lineEdit()->text();
    };
    auto reactionEnds = [this] {
        m_boxReacting = false;
        // The box may have put the matching entry's own spelling in place of the typed text.
        if (m_typed && lineEdit()->text() != m_textBeforeReaction)
            lineEdit()->setText(m_textBeforeReaction);
    };
    connect(edit, &QLineEdit::returnPressed, this, reactionBegins);
    connect(edit, &QLineEdit::editingFinished, this, reactionBegins);
    setLineEdit(edit);
    connect(edit, &QLineEdit::returnPressed, this, reactionEnds);
    connect(edit, &QLineEdit::editingFinished, this, reactionEnds);

    setInsertPolicy(QComboBox::NoInsert); // typing never adds an entry
    setCompleter(nullptr);                // and never completes to one

    connect(edit, &QLineEdit::textEdited, this, [this] { m_typed = true; });
    auto picked = [this] {
        if (!m_boxReacting)
            m_typed = false;
    };
    connect(this, &QComboBox::activated, this, picked);
    connect(this, &QComboBox::currentIndexChanged, this, picked);
}

int ChoiceList::selectedPosition() const
{
    const int position = currentIndex();
    if (m_typed || position < 0 || currentText() != itemText(position))
        return -1;
    return position;
}

} // namespace quorvel::app
