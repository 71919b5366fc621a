#pragma once

#include <QComboBox>

namespace quorvel::app {

// An editable drop-down list that tells a picked entry from typed text. The user may
// pick an entry or type into the box; typed text selects nothing, even text that
// spells an entry, until an entry is picked again (from the list, with the arrow
// keys or the wheel, or by the program). Typing never adds or completes an entry.
class ChoiceList : public QComboBox
{
    Q_OBJECT

public:
    explicit ChoiceList(QWidget *parent = nullptr);

    // The position of the picked entry, or -1 while the box holds typed text.
    int selectedPosition() const;

private:
    // Set by the user's typing, cleared when an entry is picked.
    bool m_typed = false;
    // True while the box itself reacts to Return or to the edit losing the focus: it
    // may then select an entry that matches the text, which is not the user's pick.
    bool m_boxReacting = false;
    QString m_textBeforeReaction;
};

} // namespace quorvel::app
