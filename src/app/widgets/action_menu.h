#pragma once

#include <QMenu>

class QIcon;

// The menu behind a card's ⋮ button: each entry with its icon, a destructive one (删除) in the
// error colour. A QMenu draws every entry in one colour, so each entry is a flat button of the
// application's style sheet (property menuEntry, "danger" for the red one) inside the menu; its
// action is triggered as a plain menu entry's would be.
class ActionMenu : public QMenu
{
    Q_OBJECT
public:
    explicit ActionMenu(QWidget* parent = nullptr);

    // The action is named objectName; its button objectName + "_button".
    QAction* addEntry(const QString& objectName, const QString& text, const QIcon& icon, bool danger = false);
};
