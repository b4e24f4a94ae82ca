#pragma once

#include <QColor>
#include <QFrame>
#include <functional>

#include "widgets/pos_icons.h"

class QHBoxLayout;
class QLabel;

// A sheet that rises from the bottom of the window with one row of tiles, each an icon above
// its label. A disabled tile is drawn faint and ignores taps; an enabled one closes the sheet
// and then acts. A tap outside the sheet closes it.
class PosMoreSheet : public QFrame {
    Q_OBJECT
public:
    explicit PosMoreSheet(QWidget* anchor);

    void addTile(const QString& objectName, const QString& label, PosIcons::Kind icon, const QColor& color,
                 bool enabled, std::function<void()> action);
    void setHint(const QString& hint);
    // Shows the sheet along the bottom of the anchor's window.
    void popup();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_anchor;
    QHBoxLayout* m_tiles = nullptr;
    QLabel* m_hint = nullptr;
};
