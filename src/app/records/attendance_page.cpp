/*
 * Shows a punch screen: two buttons send a clock-in or clock-out through ApiClient, and the list
 * below them is read back from it. A press runs punch() through runGuarded; once both of its
 * writes succeed it calls reload(), and the gate runs loadRecords(), which refills m_records.
 * showState() is the one place that picks the visible stack page and draws the rows, going by the
 * gate's loading state first and by m_records second.
 */
#include "app/records/attendance_page.h"
#include "app/shell/theme.h"

#include "app/records/record_time.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace
{

const QColor kIn = Theme::kSuccessBright;
const QColor kOut = Theme::kOrange500;
// Both words are sent as the action of a punch, and showState() compares the stored action with
// kInWord. If that word changed, rows stored with the former one would be drawn as clock-outs.
const QString kInWord = QStringLiteral("上班");
const QString kOutWord = QStringLiteral("下班");

// A missing key gives an invalid QVariant, which also counts as null, so an absent field and a
// null one both end as an empty string.
QString textOf(const Record& r, const char* key)
{
    const QVariant v = r.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

QPushButton* punchButton(
    const QString& name, const QString& text, const QString& glyph, bool in, QWidget* parent)
{
    auto* b = new QPushButton(glyph + QStringLiteral("  ") + text, parent);
    b->setObjectName(name);
    b->setMinimumHeight(88);
    b->setCursor(Qt::PointingHandCursor);
    // The punch's own colour, lighter when disabled (the style sheet's punch rules).
    b->setProperty("punchIn", in);
    Theme::setRole(b, "punch");
    return b;
}

} // namespace

AttendancePage::AttendancePage(qint64 employeeId, const QString& employeeName, QWidget* parent)
    : QWidget(parent)
    , m_employeeId(employeeId)
    , m_employeeName(employeeName)
{
    setObjectName(QStringLiteral("AttendancePage"));
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "panel");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopBar(QStringLiteral("考勤打卡"), true, this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->setSpacing(16);
    m_in = punchButton(QStringLiteral("att_in"), QStringLiteral("上班打卡"), QStringLiteral("⇥"), true, this);
    m_out = punchButton(
        QStringLiteral("att_out"), QStringLiteral("下班打卡"), QStringLiteral("⇤"), false, this);
    buttons->addWidget(m_in);
    buttons->addWidget(m_out);
    root->addLayout(buttons);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "line");
    root->addWidget(line);

    // The order in which the three pages are added fixes the indices showState() uses: 0 the
    // spinner, 1 the empty text, 2 the list.
    m_stack = new QStackedWidget(this);
    auto* spinnerHost = new QWidget(m_stack);
    spinnerHost->setObjectName(QStringLiteral("att_loading"));
    auto* spinCol = new QVBoxLayout(spinnerHost);
    spinCol->addWidget(new Spinner(spinnerHost, Theme::kPrimary), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerHost);
    auto* empty = new QLabel(QStringLiteral("暂无打卡记录"), m_stack);
    empty->setObjectName(QStringLiteral("att_empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("emptyState", true);
    m_stack->addWidget(empty);
    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("att_list"));
    // The scroll area resizes m_listHost to follow its layout, so rows added later need no sizing
    // by hand.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget(scroll);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    scroll->setWidget(m_listHost);
    m_stack->addWidget(scroll);
    root->addWidget(m_stack, 1);

    // punch() catches the exceptions of its requests itself, so after a failed request runGuarded
    // still gets a task that ends normally.
    connect(m_in, &QPushButton::clicked, this, [this] {
        runGuarded(
            m_in, [this] { return punch(kInWord); }, kInWord);
    });
    connect(m_out, &QPushButton::clicked, this, [this] {
        runGuarded(
            m_out, [this] { return punch(kOutWord); }, kOutWord);
    });

    // The gate has to exist before showState() runs below, because isLoading() reads it without a
    // null check.
    m_gate = new LoadGate([this] { return loadRecords(); }, this);
    m_gate->triggerSoon();
    // m_records is still empty here, so this shows either the spinner or the empty text, depending
    // on whether the gate already counts the load as running.
    showState();
}

bool AttendancePage::isLoading() const
{
    return m_gate->isLoading();
}

void AttendancePage::reload()
{
    m_gate->trigger();
}

// The action is taken by value so that the coroutine frame owns it across the awaits; a reference
// could outlive the caller's string. A refused, a failed and a successful punch each end with
// punchEnded, unless the page is gone by then.
QCoro::Task<void> AttendancePage::punch(QString action)
{
    // Without a login session there is nobody to record the punch for.
    if (m_employeeId <= 0) {
        Notices::error(QStringLiteral("请先登录后再打卡"));
        emit punchEnded();
        co_return;
    }
    QPointer<AttendancePage> self(this);
    try {
        // The log entry is written only after the attendance call has returned without throwing,
        // so a punch that failed leaves no log entry.
        co_await ApiClient::addAttendance(m_employeeId, m_employeeName, action);
        co_await ApiClient::addLog(m_employeeId, m_employeeName, action);
    } catch (const std::exception& e) {
        if (self) {
            Notices::failure(action, QString::fromUtf8(e.what()));
            emit punchEnded();
        }
        co_return;
    }
    if (!self)
        co_return;
    Notices::success(action + QStringLiteral("成功"));
    // The new punch is not inserted by hand but comes with the reload, so a listener of punchEnded
    // may not find it in records() yet.
    reload();
    emit punchEnded();
}

QCoro::Task<void> AttendancePage::loadRecords()
{
    QPointer<AttendancePage> self(this);
    // showState() tests isLoading() first, so the spinner covers the list during a reload even
    // when rows are present.
    showState();
    try {
        RecordList rows = co_await ApiClient::getAttendance(ApiClient::Read::Strict);
        if (!self)
            co_return;
        // Replaced only after a successful read: when the read throws, the former rows stay and
        // are shown again at the end.
        m_records = std::move(rows);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        qWarning().noquote() << QStringLiteral("加载考勤记录失败: ") + error;
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载考勤记录"), error);
    }
    // Queued because the gate counts this load as running until the coroutine has ended; a direct
    // showState() would still see isLoading() and leave the spinner up. With the page as context,
    // the call is dropped if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            showState();
            emit loadEnded();
        },
        Qt::QueuedConnection);
}

void AttendancePage::showState()
{
    if (isLoading()) {
        m_stack->setCurrentIndex(0);
        return;
    }
    // Returning here leaves earlier rows in the layout. They are out of sight on another stack
    // page and are removed at the next fill.
    if (m_records.isEmpty()) {
        m_stack->setCurrentIndex(1);
        return;
    }
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. The closing stretch is an item without a widget.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once: a row's names are given again to the new rows.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // Read once, so that every row's time is formatted against the same moment.
    const QDateTime now = Clock::now();
    int row = 0;
    for (const Record& r : m_records) {
        const QString action = textOf(r, "action");
        // Anything other than the clock-in word, an empty action included, is drawn as a
        // clock-out.
        const bool in = action == kInWord;
        const QColor color = in ? kIn : kOut;
        const QString name = QStringLiteral("att_row_%1").arg(row++);
        auto* item = new QWidget(m_listHost);
        item->setObjectName(name);
        auto* line = new QHBoxLayout(item);
        line->setContentsMargins(16, 8, 16, 8);
        line->setSpacing(14);
        auto* badge = new QLabel(in ? QStringLiteral("⇥") : QStringLiteral("⇤"), item);
        badge->setObjectName(name + QStringLiteral("_badge"));
        badge->setProperty("punchIn", in);
        badge->setFixedSize(40, 40);
        badge->setAlignment(Qt::AlignCenter);
        // The punch's colour on its own tint.
        Theme::setRole(badge, "punchBadge");
        Theme::setHue(badge, color, "medium");
        line->addWidget(badge);
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        auto* title = new QLabel(textOf(r, "employee_name") + QLatin1Char(' ') + action, item);
        title->setObjectName(name + QStringLiteral("_title"));
        title->setTextFormat(Qt::PlainText);
        Theme::setRole(title, "rowTitle");
        auto* time
            = new QLabel(RecordTime::format(textOf(r, "created_at"), TimeForm::MonthDayPadded, now), item);
        time->setObjectName(name + QStringLiteral("_time"));
        time->setTextFormat(Qt::PlainText);
        Theme::setRole(time, "hint");
        col->addWidget(title);
        col->addWidget(time);
        line->addLayout(col, 1);
        m_list->addWidget(item);
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    m_list->addStretch(1);
    m_stack->setCurrentIndex(2);
}
