#pragma once

#include "app/shell/theme.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Controls tied to device-settings keys (DeviceSettings' tables): each change is written to
// the preferences store at once, text fields keystroke by keystroke, and the control shows
// the stored value after load(). The control's object name is its key; chips are
// "<key>_<n>", a counter's buttons "<key>_minus" and "<key>_plus", a value label
// "<key>_value". A stored value outside a control's choices shows the default; numbers are
// clamped for display only. Writes pass the `mayWrite` check first (the role's right).
class BoundForm : public QObject
{
    Q_OBJECT
public:
    using Choices = QList<QPair<QString, QVariant>>; // label, value

    BoundForm(QWidget* page, std::function<bool()> mayWrite);

    // A switch row: bold title, grey subtitle, the switch at the right end.
    QWidget* toggle(const QString& key, const QString& title, const QString& subtitle = {});
    QWidget* chips(const QString& key, const Choices& choices);
    QWidget* dropDown(const QString& key, const QString& label, const Choices& choices);
    // Slider in steps; the value and `unit` beside it.
    QWidget* slider(const QString& key, const QString& label, int step, const QString& unit);
    // Minus and plus buttons around the number, within the key's range.
    QWidget* counter(const QString& key, const QString& label, const QString& unit = {});
    // Secret keys get a field whose input is hidden and cannot be copied; `lines` > 1 makes
    // it taller and keeps line ends of pasted text.
    QWidget* textField(const QString& key, const QString& label, const QString& hint = {}, int lines = 1);

    // Shows `widget` while `when` holds, re-checked after the load and every change.
    void showWhen(QWidget* widget, std::function<bool()> when);

    // Reads every bound key and shows the values in one update.
    void load();
    QVariant value(const QString& key) const { return m_values.value(key); }

signals:
    // A control changed a value and wrote it (or tried to).
    void changed(const QString& key);

private:
    void set(const QString& key, const QVariant& value);
    void refresh();
    void showLast();
    void addKey(const QString& key);

    QWidget* m_page;
    std::function<bool()> m_mayWrite;
    QHash<QString, QVariant> m_values;
    QStringList m_keys;
    QList<std::function<void()>> m_showers; // controls showing the current values
    QList<QPair<QWidget*, std::function<bool()>>> m_conditions;
    bool m_applying = false;
};

// The frame of a card and the heading above it, as the settings screens draw them.
namespace DeviceUi
{
QWidget* card(QWidget* parent, QVBoxLayout** body);
QWidget* heading(const QString& title, const QString& icon, QWidget* parent);
QLabel* note(const QString& text, QWidget* parent);
QWidget* divider(QWidget* parent);
// A tinted box with an information mark, a bold heading (optional) and lines of small text.
QWidget* infoBox(const QString& heading, const QStringList& lines, Theme::Tone tone, QWidget* parent);
// The page's top bar and one scrolling column under it; answers the column.
QVBoxLayout* pageColumn(QWidget* page, const QString& objectName, const QString& title);
// The station-configuration right, tested before every write; a refusal shows in red.
bool mayConfigure();
} // namespace DeviceUi
