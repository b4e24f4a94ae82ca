/*
 * Builds form rows whose controls are tied to settings keys, plus the shared frame pieces of the
 * settings screens. Each row builder registers its key, connects the user's input to set(), and
 * adds a function to m_showers that puts the held value into the control. load() fills m_values
 * from the store; set() checks the right, updates m_values, writes, and then refresh() redraws
 * each control and condition. m_applying marks such redraws, so that the signals they cause are
 * not taken for input. Rows must be built before load(), which reads only registered keys.
 */
#include "app/devices/bound_form.h"
#include "app/widgets/toggle_switch.h"

#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "core/devices/device_settings.h"
#include "core/roles/role_helper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

QLabel* plain(const QString& text, QWidget* parent, const char* role = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (role)
        Theme::setRole(l, role);
    return l;
}

// Answers a reference into the settings tables, which some controls keep for as long as they live.
// The key must be in those tables; the assert reports a missing one in builds with asserts on.
const DeviceSettings::Setting& settingOf(const QString& key)
{
    const DeviceSettings::Setting* s = DeviceSettings::find(key);
    Q_ASSERT_X(s, "BoundForm", "key missing from the device settings tables");
    return *s;
}

// Limits a number only when the setting has a real range. With min 1 and max 10, a value of 15
// gives 10; with min equal to max there is no range and 15 stays 15. Text that is no number counts
// as 0 before the limits apply.
int clamped(const DeviceSettings::Setting& s, const QVariant& v)
{
    const int n = v.toInt();
    return s.min < s.max ? std::clamp(n, s.min, s.max) : n;
}

} // namespace

// The page becomes the form's parent and so owns it. An empty `mayWrite` lets each write through.
BoundForm::BoundForm(QWidget* page, std::function<bool()> mayWrite)
    : QObject(page)
    , m_page(page)
    , m_mayWrite(std::move(mayWrite))
{
}

// Starts the key at its fallback, so controls have something to show before load(). A second
// control on the same key shares the first one's value, and the key is still read only once.
void BoundForm::addKey(const QString& key)
{
    if (m_values.contains(key))
        return;
    m_keys << key;
    m_values.insert(key, settingOf(key).fallback);
}

// The single way from a control to the store. The order matters: m_values changes first because
// refresh() reads from it, and changed() comes last so that listeners find the new value and an
// updated form.
void BoundForm::set(const QString& key, const QVariant& value)
{
    // Some controls signal changes made by code as well, such as a switch on setChecked(). Without
    // this test, each redraw would write its values back to the store.
    if (m_applying)
        return;
    if (m_mayWrite && !m_mayWrite()) {
        refresh(); // the control goes back to what is stored
        return;
    }
    m_values.insert(key, value);
    DeviceSettings::write(settingOf(key), value);
    refresh();
    emit changed(key);
}

// Fills a control that was just built. It runs only the newest shower, so it must be called right
// after that one is appended.
void BoundForm::showLast()
{
    m_applying = true;
    m_showers.last()();
    m_applying = false;
}

// Redraws the whole form after each change, so two controls on one key agree and a refused input
// is undone. Conditions run after the controls, and the flag covers both loops.
void BoundForm::refresh()
{
    m_applying = true;
    for (const auto& show : m_showers)
        show();
    for (const auto& [widget, when] : m_conditions)
        widget->setVisible(when());
    m_applying = false;
}

void BoundForm::load()
{
    for (const QString& key : m_keys)
        m_values.insert(key, DeviceSettings::read(settingOf(key)));
    // One redraw after all the reads, so that a condition never sees a mix of loaded values and
    // fallbacks.
    refresh();
}

// The condition is applied at once and then on each refresh(). The widget is held as a plain
// pointer, so it must live as long as the form is in use.
void BoundForm::showWhen(QWidget* widget, std::function<bool()> when)
{
    m_conditions.append({ widget, std::move(when) });
    widget->setVisible(m_conditions.last().second());
}

QWidget* BoundForm::toggle(const QString& key, const QString& title, const QString& subtitle)
{
    addKey(key);
    auto* row = new QWidget(m_page);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plain(title, row, "itemTitle"));
    if (!subtitle.isEmpty())
        texts->addWidget(plain(subtitle, row, "hint"));
    h->addLayout(texts, 1);
    auto* box = new ToggleSwitch(row);
    box->setAccessibleName(title);
    box->setObjectName(key);
    h->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { set(key, on); });
    m_showers << [this, key, box] { box->setChecked(m_values.value(key).toBool()); };
    showLast();
    return row;
}

// A row of buttons of which the one whose value equals the held value is checked. If none is
// equal, none is checked.
QWidget* BoundForm::chips(const QString& key, const Choices& choices)
{
    addKey(key);
    auto* row = new QWidget(m_page);
    row->setObjectName(key);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(8);
    QList<QToolButton*> buttons;
    for (int i = 0; i < choices.size(); ++i) {
        auto* chip = new QToolButton(row);
        chip->setObjectName(QStringLiteral("%1_%2").arg(key).arg(i));
        chip->setText(choices[i].first);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        Theme::setRole(chip, "choiceChip");
        const QVariant value = choices[i].second;
        // A tap on the selected chip keeps it selected and writes its value again.
        connect(chip, &QToolButton::clicked, this, [this, key, value] { set(key, value); });
        buttons << chip;
        h->addWidget(chip);
    }
    h->addStretch(1);
    // A click flips a checkable chip before set() runs. Both outcomes of set(), written or
    // refused, end in this redraw, which puts the check marks back in line with the held value.
    m_showers << [this, key, buttons, choices] {
        const QVariant v = m_values.value(key);
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setChecked(choices[i].second == v);
    };
    showLast();
    return row;
}

QWidget* BoundForm::dropDown(const QString& key, const QString& label, const Choices& choices)
{
    addKey(key);
    auto* row = new QWidget(m_page);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 2, 0, 2);
    v->addWidget(plain(label, row, "hint"));
    auto* combo = new QComboBox(row);
    combo->setObjectName(key);
    for (const auto& [text, value] : choices)
        combo->addItem(text, value);
    v->addWidget(combo);
    // activated fires for the user's choice only, so the index changes made while redrawing do not
    // come back through here.
    connect(combo, &QComboBox::activated, this, [this, key, combo](int index) {
        if (index >= 0) // no choice changes nothing
            set(key, combo->itemData(index));
    });
    // Remembers how many entries belong to the list itself; whatever sits beyond them was added
    // for a stored value. With two entries and an unknown stored text, that text becomes index 2.
    // When the user then picks entry 0, the loop below removes index 2 again.
    const int offered = combo->count();
    m_showers << [this, key, combo, offered] {
        const QVariant value = m_values.value(key);
        while (combo->count() > offered)
            combo->removeItem(offered);
        int at = combo->findData(value);
        // A stored text that the list does not offer (a port this machine no longer has) shows
        // as it is stored, not as the first choice.
        if (at < 0 && value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            combo->addItem(value.toString(), value);
            at = combo->count() - 1;
        }
        // findData() answers -1 for an unknown value. If that value is empty or not text, the
        // first entry is shown, but m_values keeps what was stored.
        combo->setCurrentIndex(std::max(0, at));
    };
    showLast();
    return row;
}

// The bar counts steps, not units. With min 10, max 60 and step 5 it runs from 2 to 12, and
// position 7 stands for 35. The step must not be zero, as it is a divisor.
QWidget* BoundForm::slider(const QString& key, const QString& label, int step, const QString& unit)
{
    addKey(key);
    const DeviceSettings::Setting& s = settingOf(key);
    auto* row = new QWidget(m_page);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->addWidget(plain(label, row));
    auto* bar = new QSlider(Qt::Horizontal, row);
    bar->setObjectName(key);
    // Set before the signal is connected: a minimum above 0 moves the bar at once, and that move
    // would otherwise be written as if the user had made it.
    bar->setRange(s.min / step, s.max / step); // whole steps only
    h->addWidget(bar, 1);
    auto* shown = plain(QString(), row);
    shown->setObjectName(key + QStringLiteral("_value"));
    shown->setMinimumWidth(56);
    h->addWidget(shown);
    connect(bar, &QSlider::valueChanged, this, [this, key, step, shown, unit](int at) {
        shown->setText(QString::number(at * step) + unit);
        set(key, at * step);
    });
    m_showers << [this, key, bar, step, shown, unit, &s] {
        const int value = clamped(s, m_values.value(key));
        // Moving the bar may fire valueChanged, which puts the rounded number in the label. The
        // label is therefore set afterwards: a stored 33 with step 5 puts the bar at 6, the signal
        // writes 30, and the next line restores 33.
        bar->setValue(value / step);
        shown->setText(QString::number(value) + unit);
    };
    showLast();
    return row;
}

// Counts by one from the value shown, not from the raw stored one. With a range of 1 to 10 and 99
// stored, it shows 10 and a press on minus writes 9. The key needs a true range, since both ends
// are used as limits.
QWidget* BoundForm::counter(const QString& key, const QString& label, const QString& unit)
{
    addKey(key);
    const DeviceSettings::Setting& s = settingOf(key);
    auto* row = new QWidget(m_page);
    row->setObjectName(key);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->addWidget(plain(label, row), 1);
    auto* minus = new QToolButton(row);
    minus->setObjectName(key + QStringLiteral("_minus"));
    minus->setText(QStringLiteral("−"));
    auto* shown = plain(QString(), row);
    shown->setObjectName(key + QStringLiteral("_value"));
    shown->setAlignment(Qt::AlignCenter);
    shown->setMinimumWidth(44);
    auto* plus = new QToolButton(row);
    plus->setObjectName(key + QStringLiteral("_plus"));
    plus->setText(QStringLiteral("+"));
    h->addWidget(minus);
    h->addWidget(shown);
    h->addWidget(plus);
    connect(minus, &QToolButton::clicked, this,
        [this, key, &s] { set(key, std::max(s.min, clamped(s, m_values.value(key)) - 1)); });
    connect(plus, &QToolButton::clicked, this,
        [this, key, &s] { set(key, std::min(s.max, clamped(s, m_values.value(key)) + 1)); });
    m_showers << [this, key, &s, minus, plus, shown, unit] {
        const int value = clamped(s, m_values.value(key));
        shown->setText(QString::number(value) + unit);
        // At either end the button that would leave the range is switched off.
        minus->setEnabled(value > s.min);
        plus->setEnabled(value < s.max);
    };
    showLast();
    return row;
}

QWidget* BoundForm::textField(const QString& key, const QString& label, const QString& hint, int lines)
{
    addKey(key);
    const DeviceSettings::Setting& s = settingOf(key);
    auto* row = new QWidget(m_page);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 2, 0, 2);
    v->addWidget(plain(label, row, "hint"));
    auto* field = new QLineEdit(row);
    field->setObjectName(key);
    field->setPlaceholderText(hint);
    // Besides the settings marked secret, this one key is hidden by name.
    const bool hidden = s.secret || key == QLatin1String("pay_alipay_pubkey");
    if (hidden) {
        // Shown as dots only; the password mode also refuses copy and cut.
        field->setEchoMode(QLineEdit::Password);
        field->setContextMenuPolicy(Qt::NoContextMenu);
    }
    if (lines > 1)
        field->setMinimumHeight(field->sizeHint().height() * lines);
    v->addWidget(field);
    // Every keystroke is stored whole, exactly as typed.
    connect(field, &QLineEdit::textEdited, this, [this, key](const QString& text) { set(key, text); });
    m_showers << [this, key, field] {
        const QString text = m_values.value(key).toString();
        // Each keystroke redraws the form, this field included. Setting the same text again would
        // throw the cursor to the end while the user types in the middle.
        if (field->text() != text)
            field->setText(text);
    };
    showLast();
    return row;
}

namespace DeviceUi
{

// Answers the frame for the caller to place, and hands out through `body` the layout that takes
// the content. `body` must not be null.
QWidget* card(QWidget* parent, QVBoxLayout** body)
{
    auto* frame = new QFrame(parent);
    Theme::makeCard(frame);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 12, 16, 12);
    v->setSpacing(8);
    *body = v;
    return frame;
}

QWidget* heading(const QString& title, const QString& icon, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 14, 4, 4);
    auto* mark = plain(icon, row, "deviceMark");
    // plain() turns wrapping on; the mark must stay on one line while the title takes the
    // remaining width.
    mark->setWordWrap(false);
    h->addWidget(mark);
    h->addWidget(plain(title, row, "itemTitle"), 1);
    return row;
}

QLabel* note(const QString& text, QWidget* parent)
{
    return plain(text, parent, "hint");
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    Theme::setRole(line, "ruleStrong");
    return line;
}

// An empty heading leaves just the mark in the top row; each entry of `lines` becomes its own
// wrapped label.
QWidget* infoBox(const QString& heading, const QStringList& lines, Theme::Tone tone, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("info_box"));
    // The tint of the tone its caller gives it.
    box->setProperty("tone", Theme::toneName(tone));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(plain(QStringLiteral("ⓘ"), box, "body"));
    if (!heading.isEmpty())
        top->addWidget(plain(heading, box, "strong"), 1);
    v->addLayout(top);
    for (const QString& line : lines)
        v->addWidget(plain(line, box, "infoLine"));
    return box;
}

// Installs the page's layout, so the page must not have one yet. Widgets added to the answered
// column become children of the scrolled body, even when they were created with the page as
// parent.
QVBoxLayout* pageColumn(QWidget* page, const QString& objectName, const QString& title)
{
    page->setObjectName(objectName);
    page->setAttribute(Qt::WA_StyledBackground);
    Theme::setRole(page, "page");
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new TopBar(title, true, page));
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(objectName + QStringLiteral("_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("device_body"));
    Theme::setRole(body, "page");
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(12, 4, 12, 24);
    list->setSpacing(6);
    scroll->setWidget(body);
    col->addWidget(scroll, 1);
    return list;
}

// The role is read at each call, so a change of role counts from the next write on. A refusal also
// raises a notice, which makes this a check for the moment of writing and not for deciding what to
// draw.
bool mayConfigure()
{
    const QString role = RoleHelper::getCurrentRole();
    if (RoleHelper::hasPermissionForRole(role, QStringLiteral("system_config")))
        return true;
    Notices::error(
        QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）"));
    return false;
}

} // namespace DeviceUi
