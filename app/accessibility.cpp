/*
 * Supplies Qt's accessibility layer with interfaces for the plot and the window's lists. Once
 * InstallAccessibility has registered Factory, Qt calls it with a class name and an object
 * whenever a control needs an interface. A null answer leaves that control to Qt's other
 * factories.
 */
#include "app/accessibility.h"

#include "app/mainwindow.h"
#include "display/plotarea.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace quorvel::app {

namespace {

// An editable list of the window: named by its accessible name, its value the text
// in its box; it can be opened like any drop-down list.
class ListAccessible : public QAccessibleWidget
{
public:
    explicit ListAccessible(QComboBox *list)
        : QAccessibleWidget(list, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *list = static_cast<const QComboBox *>(widget());
        switch (t) {
        case QAccessible::Name:
            return list->accessibleName();
        case QAccessible::Value:
            return list->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.hasPopup = true;
        return s;
    }

    QStringList actionNames() const override
    {
        // The name added here is the one doAction handles itself; the rest go to the base class.
        return QAccessibleWidget::actionNames() << showMenuAction();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction())
            static_cast<QComboBox *>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface *Factory(const QString &className, QObject *object)
{
    // The widget test is what makes the static_cast below valid.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String(display::PlotArea::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Chart);
    // Qt asks again for each base class, so a ChoiceList, unmatched under its own name, arrives
    // here as QComboBox. The parent test leaves lists outside the main window to Qt.
    if (className == QLatin1String("QComboBox") && qobject_cast<MainWindow *>(widget->parentWidget()))
        return new ListAccessible(static_cast<QComboBox *>(widget));
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    QAccessible::installFactory(Factory);
    installed = true;
}

} // namespace quorvel::app
