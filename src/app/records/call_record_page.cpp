/*
 * Shows call records page by page and lets a role with the right permission mark a pending one as
 * handled. loadData(), run by the gate, replaces the list with page 1; loadMore() appends the next
 * page when onScroll() finds the view near its end. Both of them, and handleRecord() after its
 * update, change m_records and leave the drawing to rebuild(), which makes the cards anew.
 * m_generation ties the two loads together, so that an answer meant for a replaced list is
 * dropped.
 */
#include "app/records/call_record_page.h"
#include "app/shell/theme.h"

#include "app/home/home_icons.h"
#include "app/records/record_time.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_error.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

const QColor kPending = Theme::kWarningBright;
const QColor kHandled = Theme::kSuccess;
// Compared with the status of a record in isHandled(), and written into the local record by
// handleRecord(), so both must use the same word.
const QString kHandledWord = QStringLiteral("handled");

// The match is on the exact text. Any other type gets the bell, including the fallback text that
// buildCard() puts in for a missing type.
HomeIcons::Kind iconOf(const QString& callType)
{
    if (callType == QStringLiteral("点餐"))
        return HomeIcons::Kind::Menu;
    if (callType == QStringLiteral("结账"))
        return HomeIcons::Kind::Payment;
    if (callType == QStringLiteral("加水"))
        return HomeIcons::Kind::Dining;
    if (callType == QStringLiteral("加菜"))
        return HomeIcons::Kind::Apps;
    return HomeIcons::Kind::CallBell;
}

// The fallback stands in for a missing or null field only; a stored "" is not null and is returned
// as it is.
QString textOr(const Record& r, const char* key, const QString& fallback)
{
    const QVariant v = r.value(QLatin1String(key));
    return v.isNull() || !v.isValid() ? fallback : v.toString();
}

// The labels lie on top of the card's button, so they let the mouse through and a press on the
// text reaches the button. Plain text keeps names from the records from being read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

} // namespace

// A record without a status counts as pending, and its card can therefore be tapped.
bool CallRecordPage::isHandled(const Record& record)
{
    return record.value(QStringLiteral("status")).toString() == kHandledWord;
}

CallRecordPage::CallRecordPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CallRecordPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("呼叫记录"), true, this);
    // The desktop form of pulling the list down.
    auto* refreshButton = new QToolButton(bar);
    refreshButton->setObjectName(QStringLiteral("call_refresh"));
    refreshButton->setText(QStringLiteral("⟳"));
    refreshButton->setToolTip(QStringLiteral("刷新"));
    connect(refreshButton, &QToolButton::clicked, this, &CallRecordPage::refresh);
    // The button joins the bar's own row. With a layout of another kind it would remain a child of
    // the bar but would not be laid out.
    if (auto* barRow = qobject_cast<QHBoxLayout*>(bar->layout()))
        barRow->addWidget(refreshButton);
    root->addWidget(bar);

    m_stack = new QStackedWidget(this);
    auto* spinnerHost = new QWidget(m_stack);
    spinnerHost->setObjectName(QStringLiteral("call_loading"));
    auto* spinCol = new QVBoxLayout(spinnerHost);
    spinCol->addWidget(new Spinner(spinnerHost, Theme::kPrimary), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerHost);

    auto* empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("call_empty"));
    auto* emptyCol = new QVBoxLayout(empty);
    // One part of the spare height goes above the message and two below: of 300 spare pixels, 100
    // are above and 200 below, so it sits higher than the middle.
    emptyCol->addStretch(1);
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyIcon->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Phone, Theme::kTextDisabled, 72));
    emptyCol->addWidget(emptyIcon);
    auto* emptyText = plainLabel(QStringLiteral("暂无呼叫记录"), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setProperty("emptyState", true);
    emptyCol->addWidget(emptyText);
    emptyCol->addStretch(2);
    m_stack->addWidget(empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("call_list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget(m_scroll);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(12, 12, 12, 12);
    m_list->setSpacing(8);
    m_scroll->setWidget(m_listHost);
    m_stack->addWidget(m_scroll);
    root->addWidget(m_stack, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &CallRecordPage::onScroll);
    // The range is watched as well as the value, because the list can change its length without
    // the scroll position moving.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CallRecordPage::onScroll);

    // Made before rebuild() is called, which asks isLoading() while the list is empty.
    m_gate = new LoadGate([this] { return loadData(); }, this);
    // On the next turn, once the page is on screen and a failure can be shown.
    m_gate->triggerSoon();
    rebuild();
}

bool CallRecordPage::isLoading() const
{
    return m_gate->isLoading();
}

void CallRecordPage::refresh()
{
    m_gate->trigger();
}

QCoro::Task<void> CallRecordPage::loadData()
{
    QPointer<CallRecordPage> self(this);
    // Raised before the request is sent, so that a loadMore() already waiting notices the refresh.
    // One begun at generation 3 finds 4 on its return and drops its page.
    ++m_generation;
    // Cards already listed stay visible during the refresh; rebuild() shows the full-page spinner
    // only when there are none.
    rebuild();
    try {
        PagedResult answer = co_await ApiClient::getCallRecordsPaginated(1, ApiClient::Read::Strict);
        if (!self)
            co_return;
        // Page, stall flag, records and total change together and only once the answer is here.
        // After a failed refresh the old list can still be scrolled on from the page it had
        // reached.
        m_page = 1;
        m_stalled = false;
        m_records = answer.list;
        m_total = answer.total;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        qWarning().noquote() << QStringLiteral("加载呼叫记录失败: ") + error;
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载呼叫记录"), error);
    }
    // The gate still counts this load as running: show the result once it has ended.
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuild();
            emit loadEnded();
        },
        Qt::QueuedConnection);
}

void CallRecordPage::onScroll()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // With a maximum of 2000, a value of 1900 leaves 100 pixels and goes on to load, while 1899
    // leaves 101 and returns. The stack test ignores scroll signals that arrive while another page
    // is shown.
    if (m_stack->currentWidget() != m_scroll || bar->maximum() - bar->value() > kLoadMoreDistance)
        return;
    // One scroll sends many signals, so m_loadingMore holds off a second request for the same
    // page. During a refresh nothing is added to a list that is about to be replaced.
    if (m_records.size() >= m_total || m_stalled || m_loadingMore || isLoading())
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and carries on without
    // its handle. m_loadingMore is therefore already set when this call returns.
    loadMore();
}

QCoro::Task<void> CallRecordPage::loadMore()
{
    QPointer<CallRecordPage> self(this);
    m_loadingMore = true;
    const int next = m_page + 1;
    // Kept from before the wait, to be compared with the member afterwards.
    const int generation = m_generation;
    try {
        PagedResult answer = co_await ApiClient::getCallRecordsPaginated(next, ApiClient::Read::Strict);
        if (!self)
            co_return;
        // Nothing is redrawn and loadEnded is not emitted here, as the refresh does both for its
        // own list.
        if (generation != m_generation) {
            // A refresh began meanwhile: this page belongs to the list it replaced.
            m_loadingMore = false;
            co_return;
        }
        // The page counts only once its answer arrived: a failed page is asked for again.
        m_page = next;
        // Say ids 40 to 21 are listed out of a total of 40 and call 41 comes in. Page 2 then holds
        // 21 to 2: 21 is skipped and 19 rows are added, making 39. Page 3 brings the last one.
        QSet<qint64> known;
        for (const Record& r : m_records)
            known.insert(r.value(QStringLiteral("id")).toLongLong());
        for (const Record& r : answer.list) {
            // A new call shifts the pages by one: skip what is already listed.
            if (known.contains(r.value(QStringLiteral("id")).toLongLong()))
                continue;
            m_records << r;
        }
        // Suppose 38 are listed, the total says 40 and the next page is empty. Without the flag,
        // the end of the list would go on asking for further empty pages; with it, rebuild() also
        // leaves out the spinner row.
        if (answer.list.isEmpty() && m_records.size() < m_total)
            m_stalled = true;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        qWarning().noquote() << QStringLiteral("加载更多失败: ") + error;
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载更多"), error);
    }
    // Cleared before rebuild(), whose changes to the scroll bar can call onScroll(). If the end of
    // the list is still near, the next page can then be asked for straight away.
    m_loadingMore = false;
    rebuild();
    emit loadEnded();
}

void CallRecordPage::rebuild()
{
    if (m_records.isEmpty()) {
        m_stack->setCurrentIndex(isLoading() ? 0 : 1);
    } else {
        m_stack->setCurrentWidget(m_scroll);
    }
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Emptying the layout can shrink the scroll range and pull the value down, so the position is
    // noted first and put back at the end.
    const int keep = bar->value();
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() acts only when control is back in the event loop, so the old card is
            // hidden now to keep it from showing among the new ones.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const Record& r : m_records) {
        QPushButton* c = buildCard(r, m_listHost);
        m_list->addWidget(c);
        // A layout leaves hidden widgets out of its size, and a child added to a visible parent
        // starts hidden. Showing it now lets the measuring below count it.
        c->show();
    }
    // The spinner row stands for rows still to come, whether or not a request for them is running.
    if (m_records.size() < m_total && !m_stalled) {
        auto* more = new QWidget(m_listHost);
        more->setObjectName(QStringLiteral("call_more"));
        auto* row = new QHBoxLayout(more);
        row->addWidget(new Spinner(more, Theme::kPrimary), 0, Qt::AlignCenter);
        m_list->addWidget(more);
        more->show();
    }
    m_list->addStretch(1);
    // Lays the cards out and sizes the host now rather than in a later event, so the scroll range
    // is up to date before the position is restored. Otherwise the value could be cut to an
    // outdated maximum.
    m_list->activate();
    m_listHost->adjustSize();
    bar->setValue(keep);
}

QPushButton* CallRecordPage::buildCard(const Record& record, QWidget* parent)
{
    const qint64 id = record.value(QStringLiteral("id")).toLongLong();
    const bool handled = isHandled(record);
    const QColor color = handled ? kHandled : kPending;
    // The id names the card and its parts: id 57 gives call_card_57, call_card_57_icon,
    // call_card_57_status and so on.
    const QString name = QStringLiteral("call_card_%1").arg(id);
    const QString table = textOr(record, "table_name", QStringLiteral("未知"));
    const QString callType = textOr(record, "call_type", QStringLiteral("呼叫服务"));

    auto* card = new QPushButton(parent);
    card->setObjectName(name);
    card->setProperty("handled", handled);
    // A button's own size hint ignores its inner layout.
    card->setMinimumHeight(72);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    card->setCursor(handled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    Theme::setRole(card, "callCard");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(card);
    icon->setObjectName(name + QStringLiteral("_icon"));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setFixedSize(44, 44);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(HomeIcons::pixmap(iconOf(callType), color, 24));
    // Orange while waiting, green once handled (the sheet's rules for property "handled").
    icon->setProperty("handled", handled);
    Theme::setRole(icon, "callIcon");
    row->addWidget(icon);

    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* title = plainLabel(table, card, name + QStringLiteral("_table"));
    Theme::setRole(title, "cardTitle");
    head->addWidget(title);
    auto* tag = plainLabel(callType, card, name + QStringLiteral("_type"));
    tag->setProperty("handled", handled);
    Theme::setRole(tag, "callTag");
    head->addWidget(tag);
    head->addStretch(1);
    col->addLayout(head);
    auto* time = plainLabel(RecordTime::format(record.value(QStringLiteral("created_at")).toString(),
                                TimeForm::RelativeNoDays, Clock::now()),
        card, name + QStringLiteral("_time"));
    Theme::setRole(time, "rowHint");
    col->addWidget(time);
    row->addLayout(col, 1);

    auto* badge = plainLabel(handled ? QStringLiteral("已处理") : QStringLiteral("待处理"), card,
        name + QStringLiteral("_status"));
    badge->setProperty("handled", handled);
    Theme::setRole(badge, "callStatus");
    row->addWidget(badge);

    // A handled card is still a button, but its click is connected to nothing. The lambda keeps
    // the id and not the record, since m_records may be replaced before the answer arrives.
    if (!handled) {
        connect(card, &QPushButton::clicked, this, [this, card, id] {
            runGuarded(
                card, [this, id]() { return handleRecord(id); }, QStringLiteral("操作"));
        });
    }
    return card;
}

// A failed request and the AppError below are not caught here; they leave through the task that
// was handed to runGuarded.
QCoro::Task<void> CallRecordPage::handleRecord(qint64 id)
{
    // The right is read at the tap: the session may have changed since the screen opened.
    const QString role = RoleHelper::getCurrentRole();
    if (!RoleHelper::hasPermissionForRole(role, QStringLiteral("table_call_waiter"))) {
        Notices::error(
            QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）"));
        co_return;
    }
    QPointer<CallRecordPage> self(this);
    const qint64 changed = co_await ApiClient::updateCallRecord(id);
    // No row changed: the call is gone (a reset in between, say).
    if (changed == 0)
        throw AppError(QStringLiteral("呼叫记录不存在"));
    if (!self)
        co_return;
    // The record is looked up again by id, because a refresh may have replaced the list during the
    // wait. If it is no longer listed, nothing is changed and no success notice appears. Setting
    // the status locally spares a reload.
    for (Record& r : m_records) {
        if (r.value(QStringLiteral("id")).toLongLong() != id)
            continue;
        r.insert(QStringLiteral("status"), kHandledWord);
        Notices::success(QStringLiteral("已处理 ") + textOr(r, "table_name", QStringLiteral("未知"))
            + QStringLiteral(" 的呼叫"));
        break;
    }
    // After the guarded press has ended, so the pressed card is not replaced under it.
    QMetaObject::invokeMethod(this, &CallRecordPage::rebuild, Qt::QueuedConnection);
}
