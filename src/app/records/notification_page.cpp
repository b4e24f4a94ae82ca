/*
 * Builds the notification screen and turns user actions into calls on NotificationService, each
 * followed by a fresh build of the list. The page keeps no copy of the notifications: rebuild()
 * asks the service again, narrowed by m_filter, and replaces the old cards with new ones. Chip
 * clicks, card taps, the mark-all button and the confirmed clear dialog all end in rebuild(), so a
 * changed read state shows without the cards tracking it. The constructor has to create m_markAll,
 * the chips and m_list before its first rebuild(), which uses them unchecked.
 */
#include "app/records/notification_page.h"
#include "app/shell/theme.h"

#include "app/home/home_icons.h"
#include "app/records/record_time.h"
#include "app/shell/floating_notices.h"
#include "app/shell/top_bar.h"
#include "app/widgets/text_wrap.h"
#include "core/notify/notification_service.h"
#include "core/platform/clock.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// The key serves three purposes: it ends the chip's object name, becomes m_filter and, except for
// "all", is the type asked of the service.
struct Filter {
    const char* key;
    const char* label;
};
// The chips appear in this order. "all" is no type: it equals the initial m_filter, and rebuild()
// handles it apart. The other keys are the words lookOf() knows.
const Filter kFilters[] = {
    { "all", "全部" },
    { "order", "订单" },
    { "call", "呼叫" },
    { "kitchen", "后厨" },
    { "system", "系统" },
};

// The icon and colour of a type; "kind" names the colour for the style sheet's rules.
struct TypeLook {
    HomeIcons::Kind icon;
    QColor color;
    const char* kind;
};

// An unknown type is still shown: it falls through to the bell icon with the colour and kind of
// "system", so the style sheet needs no further rule for it.
TypeLook lookOf(const QString& type)
{
    if (type == QLatin1String("order"))
        return { HomeIcons::Kind::Receipt, Theme::kPrimary, "order" };
    if (type == QLatin1String("call"))
        return { HomeIcons::Kind::CallBell, Theme::kWarningBright, "call" };
    if (type == QLatin1String("kitchen"))
        return { HomeIcons::Kind::Dining, Theme::kSuccess, "kitchen" };
    if (type == QLatin1String("system"))
        return { HomeIcons::Kind::Help, Theme::kInfo, "system" };
    return { HomeIcons::Kind::Bell, Theme::kInfo, "system" };
}

// Fixes the format to plain text. QLabel otherwise detects markup, and a notification titled
// "<b>x</b>" would lose its brackets and turn bold.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A card that reports a press.
class TapCard : public QFrame
{
public:
    using QFrame::QFrame;
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A press counts only when the left button is released inside the card, so sliding off
        // cancels it. The last test is needed because calling an empty std::function throws. onTap
        // may take this card out of the list, so nothing touches the card after the call.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
            onTap();
    }
};

} // namespace

NotificationPage::NotificationPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("NotificationPage"));
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("通知中心"), true, this);
    // Both buttons join the top bar's own row. If its layout is not a QHBoxLayout the cast gives
    // null, and they stay children of the bar without a place in that row.
    auto* barRow = qobject_cast<QHBoxLayout*>(bar->layout());
    m_markAll = new QToolButton(bar);
    m_markAll->setObjectName(QStringLiteral("notify_mark_all"));
    m_markAll->setText(QStringLiteral("全部已读"));
    Theme::setRole(m_markAll, "barText");
    connect(m_markAll, &QToolButton::clicked, this, [this] {
        NotificationService::instance().markAllRead();
        rebuild();
        NoticeHost::show({}, QStringLiteral("已全部标记已读"), NoticeKind::Info);
    });
    auto* menuButton = new QToolButton(bar);
    menuButton->setObjectName(QStringLiteral("notify_menu"));
    menuButton->setText(QStringLiteral("⋮"));
    // The button has no action of its own, so a press opens the menu at once.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton);
    QAction* clearAction = menu->addAction(QStringLiteral("清空所有通知"));
    clearAction->setObjectName(QStringLiteral("notify_clear"));
    connect(clearAction, &QAction::triggered, this, &NotificationPage::showClearDialog);
    menuButton->setMenu(menu);
    if (barRow) {
        barRow->addWidget(m_markAll);
        barRow->addWidget(menuButton);
    }
    root->addWidget(bar);

    auto* chipScroll = new QScrollArea(this);
    chipScroll->setObjectName(QStringLiteral("notify_filters"));
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(56);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* chipHost = new QWidget(chipScroll);
    auto* chipRow = new QHBoxLayout(chipHost);
    chipRow->setContentsMargins(12, 8, 12, 8);
    chipRow->setSpacing(8);
    for (const Filter& f : kFilters) {
        auto* chip = new QPushButton(QString::fromUtf8(f.label), chipHost);
        const QString key = QString::fromLatin1(f.key);
        chip->setObjectName(QStringLiteral("notify_filter_") + key);
        chip->setCheckable(true);
        // A click toggles a checkable button, also from on to off. The chips are not grouped by
        // Qt; rebuild(), reached through setFilter(), sets each one from m_filter, so clicking the
        // chosen chip leaves it checked.
        chip->setAutoExclusive(false);
        Theme::setRole(chip, "typeChip");
        connect(chip, &QPushButton::clicked, this, [this, key] { setFilter(key); });
        chipRow->addWidget(chip);
        m_chips << chip;
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chipHost);
    root->addWidget(chipScroll);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("notify_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget(scroll);
    m_listHost->setObjectName(QStringLiteral("notify_list"));
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(12, 4, 12, 12);
    m_list->setSpacing(8);
    scroll->setWidget(m_listHost);
    root->addWidget(scroll, 1);

    rebuild();
}

// Rebuilds even when the key is unchanged, which restores the chip the click has just toggled. A
// key without a chip leaves them all unchecked and is still passed to the service as a type.
void NotificationPage::setFilter(const QString& key)
{
    m_filter = key;
    rebuild();
}

void NotificationPage::rebuild()
{
    auto& service = NotificationService::instance();
    // The count covers the whole service and not just the chosen type, as markAllRead() is not
    // limited by the filter either.
    m_markAll->setVisible(service.unreadCount() > 0);
    for (QPushButton* chip : m_chips)
        chip->setChecked(chip->objectName() == QStringLiteral("notify_filter_") + m_filter);

    // Empties the layout from the front, including the trailing stretch, which has no widget.
    // takeAt() hands over ownership of the item, so it is deleted here.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // A tapped card calls rebuild() from its own mouse handler, so deleting it directly
            // would destroy an object still in use. It is hidden now and deleted once control is
            // back in the event loop.
            w->deleteLater();
        }
        delete item;
    }
    const QList<NotificationItem> items
        = m_filter == QLatin1String("all") ? service.notifications() : service.getByType(m_filter);
    if (items.isEmpty()) {
        auto* empty = new QWidget(m_listHost);
        empty->setObjectName(QStringLiteral("notify_empty"));
        auto* col = new QVBoxLayout(empty);
        col->setContentsMargins(0, 80, 0, 0);
        auto* icon = new QLabel(empty);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Bell, Theme::kTextDisabled, 72));
        col->addWidget(icon);
        auto* text = plainLabel(QStringLiteral("暂无通知"), empty);
        text->setAlignment(Qt::AlignCenter);
        text->setProperty("emptyState", true);
        col->addWidget(text);
        m_list->addWidget(empty);
    } else {
        for (const NotificationItem& item : items) {
            QWidget* card = buildCard(item, m_listHost);
            m_list->addWidget(card);
            // A layout shows a child added to a visible parent only later, through the event loop.
            // Showing the card here avoids that delay.
            card->show();
        }
    }
    // The stretch takes up the spare height, so a few cards stay at the top. activate() then
    // applies the layout now instead of at the next layout event.
    m_list->addStretch(1);
    m_list->activate();
}

// Makes one card for the state the item has at this moment; it is not updated later but replaced
// by the next rebuild(). The child names extend the card's own, so item id 7 gives
// "notify_card_7", "notify_card_7_title" and so on.
QWidget* NotificationPage::buildCard(const NotificationItem& item, QWidget* parent)
{
    const TypeLook look = lookOf(item.type);
    const QString name = QStringLiteral("notify_card_") + item.id;
    auto* card = new TapCard(parent);
    card->setObjectName(name);
    card->setProperty("unread", !item.isRead);
    card->setProperty("kind", look.kind);
    Theme::setRole(card, "noticeCard");
    card->setCursor(Qt::PointingHandCursor);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Copied because item refers to an element of the list local to rebuild(), which is gone by
    // the time the card is tapped.
    const QString id = item.id;
    card->onTap = [this, id] {
        NotificationService::instance().markRead(id);
        rebuild();
    };

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(card);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(HomeIcons::pixmap(look.icon, look.color, 22));
    icon->setProperty("kind", look.kind);
    Theme::setRole(icon, "noticeIcon");
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    auto* title = plainLabel(item.title, card, name + QStringLiteral("_title"));
    title->setProperty("emphasis", !item.isRead);
    Theme::setRole(title, "noticeTitle");
    head->addWidget(title, 1);
    if (!item.isRead) {
        auto* dot = new QLabel(card);
        dot->setObjectName(name + QStringLiteral("_dot"));
        dot->setFixedSize(8, 8);
        Theme::setRole(dot, "noticeDot");
        head->addWidget(dot);
    }
    col->addLayout(head);
    auto* message = plainLabel(item.message, card, name + QStringLiteral("_message"));
    message->setWordWrap(true);
    Theme::setRole(message, "noticeMessage");
    // At most two lines, cut with an ellipsis; the station's own notices (what a start did to
    // the database file, where its original went) whole.
    if (item.type != QLatin1String("system")) {
        const QFontMetrics fm(message->font());
        // elidedText() measures a single line, so two lines are given as one budget of 840 pixels.
        // The real wrap depends on the card's width, so the height is also capped at two line
        // spacings plus 2 pixels.
        const QString elided = fm.elidedText(item.message, Qt::ElideRight, 2 * 420);
        message->setText(elided);
        message->setMaximumHeight(fm.lineSpacing() * 2 + 2);
        // With an ignored width the text's length cannot widen the card; the label takes the width
        // the column gives it.
        message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    } else {
        message->setText(TextWrap::breakable(item.message));
    }
    col->addWidget(message);
    auto* time
        = plainLabel(RecordTime::format(item.time.toLocalTime(), TimeForm::RelativeWithDays, Clock::now()),
            card, name + QStringLiteral("_time"));
    Theme::setRole(time, "noticeTime");
    col->addWidget(time);
    row->addLayout(col, 1);
    return card;
}

// Nothing is cleared until the confirm button is clicked; cancelling or closing the window leaves
// the list alone.
void NotificationPage::showClearDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("notify_clear_dialog"));
    dialog->setWindowTitle(QStringLiteral("清空通知"));
    // The dialog frees itself when it closes, so no member points to it and each call makes a new
    // one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(QStringLiteral("清空通知"), dialog);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    col->addWidget(plainLabel(QStringLiteral("确定清空所有通知吗？"), dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("notify_clear_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* confirm = new QPushButton(QStringLiteral("清空"), dialog);
    confirm->setObjectName(QStringLiteral("notify_clear_confirm"));
    Theme::setKind(confirm, Theme::Kind::Danger);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The page is the context object, so the connection ends with it. The list is cleared and
    // rebuilt before the dialog closes, and the notice comes last.
    connect(confirm, &QPushButton::clicked, this, [this, dialog] {
        NotificationService::instance().clear();
        rebuild();
        dialog->accept();
        NoticeHost::show({}, QStringLiteral("已清空所有通知"), NoticeKind::Info);
    });
    // open() returns at once, unlike exec(), so no nested event loop runs inside the caller.
    dialog->open();
}
