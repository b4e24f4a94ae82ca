#pragma once

#include "app/pos/pos_icons.h"

#include <QColor>
#include <QWidget>
#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// A layer over the whole window that dims it and holds one panel, at the bottom (a sheet) or
// in the centre. A tap outside the panel or Esc closes it; it lives inside the window, so no
// window manager can close it behind the screen's back.
class PosOverlay : public QWidget
{
    Q_OBJECT
public:
    enum class Place { Bottom, Centre };
    PosOverlay(QWidget* anchor, Place place, const QString& objectName);

    // The white panel that holds the content.
    QFrame* panel() const { return m_panel; }
    QVBoxLayout* content() const { return m_content; }
    void popup();
    void dismiss();

signals:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placePanel();

    Place m_place;
    QFrame* m_panel = nullptr;
    QVBoxLayout* m_content = nullptr;
    bool m_closing = false;
};

// The more-actions sheet: one row of tiles, each an icon above its label. A disabled tile is
// drawn at 35 % opacity and ignores taps; an enabled one closes the sheet and then acts.
class PosMoreSheet : public PosOverlay
{
    Q_OBJECT
public:
    explicit PosMoreSheet(QWidget* anchor);

    void addTile(const QString& objectName, const QString& label, PosIcons::Kind icon, const QColor& color,
        bool enabled, std::function<void()> action);
    void setHint(const QString& hint);

private:
    QWidget* m_anchor;
    QHBoxLayout* m_tiles = nullptr;
    QLabel* m_hint = nullptr;
};
