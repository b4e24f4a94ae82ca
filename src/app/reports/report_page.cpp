/*
 * Shows the business report screen with daily, weekly, monthly and yearly tabs, each holding
 * takings, best sellers and a pie of dish categories. A change of tab or date goes through
 * loadTab, which shows the spinner and starts the coroutine runTabLoad; that stores the figures,
 * has renderTab draw them, then reads the best sellers of the same days for renderDishes. The
 * category analysis has its own load, started by the constructor and by refresh. Loads may
 * overlap, so answers are checked against the current selection, a load id or a generation number
 * before they change what is shown.
 */
#include "app/reports/report_page.h"

#include "app/reports/charts.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/elided_label.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace
{

const QColor kRed = Theme::kPrimary;
const QColor kBlue = Theme::kInfo;
// The earliest day the calendar offers and the lower limit in pickDay.
const QDate kFirstDay(2020, 1, 1);

// NaN and infinity become 0, so one bad figure can neither spoil a running sum nor reach a
// conversion to an integer, where it would be undefined.
double fin(double v)
{
    return std::isfinite(v) ? v : 0.0;
}
// Two decimals without grouping: 1234.5 gives ¥1234.50, and a value that is not finite gives
// ¥0.00.
QString money(double v)
{
    return QStringLiteral("¥") + QString::number(fin(v), 'f', 2);
}
// Halves round away from zero, so 12.5 gives ¥13. The value passes through fin before the cast to
// qint64.
QString wholeMoney(double v)
{
    return QStringLiteral("¥") + QString::number(qint64(std::round(fin(v))));
}
// The limits and default dates on this page all come from here, so they follow Clock rather than
// the system date directly.
QDate today()
{
    return Clock::now().date();
}

// Plain text is forced because QLabel would otherwise guess the format and could render a name
// containing tags as rich text. The parent may be null for a cell that tableRow adopts later.
QLabel* text(const QString& t, QWidget* parent, const char* role = nullptr, const QString& name = {})
{
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    if (role)
        Theme::setRole(l, role);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

// A dish name cut to its column, whole on hover.
QLabel* dishName(const QString& name, int row)
{
    // Created without a parent; tableRow takes it over when the row is built.
    auto* l = new ElidedLabel(name);
    l->setObjectName(QStringLiteral("dish_row_name_%1").arg(row));
    return l;
}

QLabel* sectionTitle(const QString& t, QWidget* parent)
{
    return text(t, parent, "section");
}

// Gives only the frame and its style role; the caller adds a layout and may replace the object
// name, as the category card does.
QFrame* card(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("report_card"));
    Theme::setRole(f, "card");
    return f;
}

// Takes a container's widgets out at once (object-name lookups must not find them) and
// deletes them later.
void clear(QVBoxLayout* layout)
{
    // takeAt returns null once the layout is empty, which ends the loop. Each item taken belongs
    // to this function from then on.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden before it loses its parent, since a widget without a parent is a window of
            // its own.
            w->hide();
            w->setParent(nullptr);
            // Deletion waits for the event loop, so a widget that is still handling an event is
            // not destroyed under it.
            w->deleteLater();
        }
        // The layout item does not own its widget, so deleting it here leaves the deferred
        // deletion above intact.
        delete item;
    }
}

// A row of cells with stretch factors; the figure columns aligned right.
QWidget* tableRow(
    const QList<QLabel*>& cells, const QList<int>& stretch, QWidget* parent, bool shaded = false)
{
    auto* row = new QWidget(parent);
    if (shaded)
        Theme::setRole(row, "page");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 6, 8, 6);
    for (int i = 0; i < cells.size(); ++i) {
        // Cells usually arrive without a parent; the row owns them from here. They are adopted in
        // list order, which dishesSection relies on to find the name cell.
        cells[i]->setParent(row);
        // The first cell keeps the alignment it came with, such as the centred rank badge. The
        // others are overridden, so a caller wanting something else must set it after this
        // function returns.
        if (i > 0)
            cells[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A column without a factor in the list counts as 1.
        h->addWidget(cells[i], stretch.value(i, 1));
    }
    return row;
}

// Header cells for tableRow, which becomes their owner; until then they have no parent.
QList<QLabel*> boldCells(const QStringList& texts)
{
    QList<QLabel*> out;
    for (const QString& t : texts)
        out << text(t, nullptr, "strong");
    return out;
}

QLabel* noData(QWidget* parent, const QString& name = QStringLiteral("report_no_data"))
{
    auto* l = text(QStringLiteral("暂无数据"), parent, "noData", name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

ReportPage::ReportPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("report_page"));
    // The selections are set before build, because build already draws the selector titles and
    // compares selections while rendering the dishes.
    const QDate now = today();
    m_day = now;
    m_month = monthText(now);
    m_year = now.year();
    build();
    loadTab(Daily);
    // Same pattern as in refresh: the number goes up first, then the load carries it, so only the
    // latest load matches m_dishesGeneration.
    ++m_dishesGeneration;
    runDishesLoad(m_dishesGeneration);
}

// Pads the month to two digits, so March 2024 is "2024-03". This is the form m_month holds, the
// monthly read receives, and stepMonth and period split at the dash.
QString ReportPage::monthText(const QDate& d)
{
    return QStringLiteral("%1-%2").arg(d.year()).arg(d.month(), 2, 10, QLatin1Char('0'));
}

// Converting the parts to numbers drops the padding: "2024-03" becomes 2024年3月. Text without a
// dash comes back unchanged.
QString ReportPage::monthTitle(const QString& month)
{
    const QStringList parts = month.split(QLatin1Char('-'));
    if (parts.size() < 2)
        return month;
    return QStringLiteral("%1年%2月").arg(parts[0].toInt()).arg(parts[1].toInt());
}

// Adds up quantities per category in order of first appearance. That order also decides the slice
// order, and so the colours, which the pie assigns by position.
QList<std::pair<QString, double>> ReportPage::categorySlices(const QList<DishAnalysisRow>& rows)
{
    QList<std::pair<QString, double>> out;
    for (const DishAnalysisRow& r : rows) {
        // A missing category and an empty one fall into the same group.
        const QString category
            = r.category && !r.category->isEmpty() ? *r.category : QStringLiteral("未分类");
        // Each row is cut to a whole number before it is added: 2.7 and 1.5 in one category give 2
        // + 1 = 3, not 4.
        const double qty = std::trunc(fin(r.total_quantity));
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& s) { return s.first == category; });
        if (it == out.end())
            out.append({ category, qty });
        else
            it->second += qty;
    }
    return out;
}

// ---------- frame ----------

void ReportPage::build()
{
    // Builds the fixed frame once. Later loads replace only the contents of the boxes in
    // m_tabContent and m_dishContent, while the selectors and scroll areas stay.
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("营业报表"), true, this);
    auto* refreshButton = new QToolButton(bar);
    refreshButton->setObjectName(QStringLiteral("report_refresh"));
    refreshButton->setText(QStringLiteral("⟳"));
    refreshButton->setToolTip(QStringLiteral("刷新 (F5)"));
    refreshButton->setFixedWidth(48);
    connect(refreshButton, &QToolButton::clicked, this, &ReportPage::refresh);
    // Relies on TopBar having created its layout in its constructor.
    bar->layout()->addWidget(refreshButton);
    col->addWidget(bar);

    auto* tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("report_tabs"));
    tabs->setAttribute(Qt::WA_StyledBackground);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    // A button group is exclusive by default, so checking one tab button unchecks the previous
    // one.
    auto* group = new QButtonGroup(this);
    const QStringList names
        = { QStringLiteral("日报"), QStringLiteral("周报"), QStringLiteral("月报"), QStringLiteral("年报") };
    // The button's position is the tab number passed to selectTab, so the order of the names must
    // match the order of the tab constants.
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(names[i], tabs);
        b->setObjectName(QStringLiteral("report_tab_%1").arg(i));
        b->setCheckable(true);
        b->setChecked(i == 0);
        b->setMinimumHeight(44);
        group->addButton(b, i);
        tabRow->addWidget(b);
        m_tabButtons[size_t(i)] = b;
        // The clicked signal comes from user clicks and not from setChecked, so the setChecked
        // call in selectTab does not lead back here.
        connect(b, &QPushButton::clicked, this, [this, i] { selectTab(i); });
    }
    col->addWidget(tabs);

    // Index 0 is the spinner and index 1 the tab pages. loadTab and finishLoad switch by these
    // numbers, so the two must be added in this order.
    m_body = new QStackedWidget(this);
    auto* progress = new QWidget(m_body);
    auto* pl = new QVBoxLayout(progress);
    m_spinner = new Spinner(progress, Theme::kPrimary);
    m_spinner->setObjectName(QStringLiteral("report_loading"));
    m_spinner->setFixedSize(40, 40);
    pl->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_body->addWidget(progress);

    m_pages = new QStackedWidget(m_body);
    // The pages are added in tab order, because selectTab uses the tab number as the index into
    // m_pages.
    for (int t = 0; t < 4; ++t) {
        auto* scroll = new QScrollArea(m_pages);
        scroll->setObjectName(QStringLiteral("report_page_%1").arg(t));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget(scroll);
        content->setAttribute(Qt::WA_StyledBackground);
        // Scoped to the page itself: an unscoped rule would paint every label on the cards grey.
        content->setObjectName(QStringLiteral("report_content"));
        Theme::setRole(content, "page");
        auto* v = new QVBoxLayout(content);
        v->setContentsMargins(16, 16, 16, 16);
        v->setSpacing(16);
        if (QWidget* selector = buildSelector(t))
            v->addWidget(selector);
        // Takings and dishes get separate boxes because they arrive from separate reads: renderTab
        // clears only the first, renderDishes only the second.
        auto* tabBox = new QWidget(content);
        m_tabContent[size_t(t)] = new QVBoxLayout(tabBox);
        m_tabContent[size_t(t)]->setContentsMargins(0, 0, 0, 0);
        m_tabContent[size_t(t)]->setSpacing(16);
        v->addWidget(tabBox);
        auto* dishBox = new QWidget(content);
        m_dishContent[size_t(t)] = new QVBoxLayout(dishBox);
        m_dishContent[size_t(t)]->setContentsMargins(0, 0, 0, 0);
        m_dishContent[size_t(t)]->setSpacing(16);
        v->addWidget(dishBox);
        v->addStretch(1);
        scroll->setWidget(content);
        m_pages->addWidget(scroll);
        // Draws the tab from the figures held before any read, so its box has contents from the
        // start.
        renderTab(t);
    }
    m_body->addWidget(m_pages);
    col->addWidget(m_body, 1);
    // Goes through all the dish boxes, so it has to wait until the loop above has created them.
    renderDishes();
    updateSelectors();
}

QWidget* ReportPage::buildSelector(int tab)
{
    // The week shown is always the current one, so there is nothing to select; build skips the
    // null result.
    if (tab == Weekly)
        return nullptr;
    auto* box = card(this);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(8, 4, 8, 4);
    auto arrow = [box](const QString& glyph, const QString& name, const QString& tip) {
        auto* b = new QToolButton(box);
        b->setText(glyph);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setMinimumSize(40, 36);
        return b;
    };
    // The prefix gives the arrows and titles distinct object names, such as month_prev and
    // year_title.
    const QString prefix = tab == Daily ? QStringLiteral("day")
        : tab == Monthly                ? QStringLiteral("month")
                                        : QStringLiteral("year");
    auto* prev = arrow(QStringLiteral("<"), prefix + QStringLiteral("_prev"), QStringLiteral("上一页"));
    auto* next = arrow(QStringLiteral(">"), prefix + QStringLiteral("_next"), QStringLiteral("下一页"));
    h->addWidget(prev);
    h->addStretch(1);
    if (tab == Daily) {
        m_dayTitle = new QPushButton(box);
        m_dayTitle->setObjectName(QStringLiteral("day_title"));
        m_dayTitle->setFlat(true);
        Theme::setRole(m_dayTitle, "section");
        h->addWidget(m_dayTitle);
        connect(m_dayTitle, &QPushButton::clicked, this, &ReportPage::openDatePicker);
        connect(prev, &QToolButton::clicked, this, [this] { stepDay(-1); });
        connect(next, &QToolButton::clicked, this, [this] { stepDay(1); });
        // Kept so that updateSelectors can disable the arrow once the day shown is today.
        m_dayNext = next;
    } else {
        auto* title = text(QString(), box, "section", prefix + QStringLiteral("_title"));
        h->addWidget(title);
        if (tab == Monthly) {
            // The month's forward arrow is not kept: it stays enabled, and stepMonth ignores a
            // step past the current month.
            m_monthTitle = title;
            connect(prev, &QToolButton::clicked, this, [this] { stepMonth(-1); });
            connect(next, &QToolButton::clicked, this, [this] { stepMonth(1); });
        } else {
            m_yearTitle = title;
            m_yearNext = next;
            connect(prev, &QToolButton::clicked, this, [this] { stepYear(-1); });
            connect(next, &QToolButton::clicked, this, [this] { stepYear(1); });
        }
    }
    h->addStretch(1);
    h->addWidget(next);
    if (tab == Daily) {
        auto* todayButton = new QPushButton(QStringLiteral("今天"), box);
        todayButton->setObjectName(QStringLiteral("day_today"));
        connect(todayButton, &QPushButton::clicked, this, &ReportPage::goToday);
        h->addWidget(todayButton);
    }
    return box;
}

void ReportPage::updateSelectors()
{
    // Brings titles and arrows in line with the selections. It must follow every change of m_day,
    // m_month or m_year, as the step functions do before they load.
    if (m_dayTitle)
        m_dayTitle->setText(
            QStringLiteral("%1年%2月%3日").arg(m_day.year()).arg(m_day.month()).arg(m_day.day()));
    // Going forward is possible only from a day before today, the same condition stepDay tests.
    if (m_dayNext)
        m_dayNext->setEnabled(m_day < today());
    if (m_monthTitle)
        m_monthTitle->setText(monthTitle(m_month));
    if (m_yearTitle)
        m_yearTitle->setText(QStringLiteral("%1年").arg(m_year));
    if (m_yearNext)
        m_yearNext->setEnabled(m_year < today().year());
}

void ReportPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that a parent widget can
    // handle them.
    QWidget::keyPressEvent(event);
}

// ---------- selections ----------

void ReportPage::selectTab(int tab)
{
    if (tab < 0 || tab > 3)
        return;
    // Set even when the tab does not change, so that the button is also right when the call comes
    // from code rather than from a click.
    m_tabButtons[size_t(tab)]->setChecked(true);
    // Choosing the tab already shown does not read again; refresh does that.
    if (tab == m_tab)
        return;
    m_tab = tab;
    // The page is switched beneath the spinner that loadTab shows next. Each change of tab reads
    // its figures afresh.
    m_pages->setCurrentIndex(tab);
    loadTab(tab);
}

void ReportPage::refresh()
{
    // The two loads run independently, so a failure of one does not stop the other. Raising the
    // generation makes an earlier analysis still under way count as outdated.
    loadTab(m_tab);
    ++m_dishesGeneration;
    runDishesLoad(m_dishesGeneration);
}

void ReportPage::stepDay(int days)
{
    // By calendar day: a day is a date, so clock changes never skip or repeat one.
    const QDate target = m_day.addDays(days);
    // Stops a forward step when the day shown is already today or later; steps back pass.
    if (days > 0 && !(m_day < today()))
        return;
    // Caps a longer step at today: with today 10 May and 9 May shown, a step of 3 aims at 12 May
    // and lands on 10 May.
    m_day = std::min(target, today());
    updateSelectors();
    loadTab(Daily);
}

void ReportPage::goToday()
{
    // Reads again even when today is already shown.
    m_day = today();
    updateSelectors();
    loadTab(Daily);
}

void ReportPage::pickDay(const QDate& day)
{
    if (!day.isValid())
        return;
    // A day outside the range moves to the nearest limit: 1 June 2019 becomes 1 January 2020.
    // std::clamp requires that today is not before kFirstDay.
    m_day = std::clamp(day, kFirstDay, today());
    updateSelectors();
    loadTab(Daily);
}

void ReportPage::stepMonth(int delta)
{
    // A missing part reads as 0, which makes the date invalid, so malformed text leaves the month
    // as it is.
    const QStringList parts = m_month.split(QLatin1Char('-'));
    const QDate first(parts.value(0).toInt(), parts.value(1).toInt(), 1);
    if (!first.isValid())
        return;
    // Counting from the first of the month avoids shortened days, and addMonths carries over the
    // year: 2024-12 plus one is 2025-01.
    const QDate target = first.addMonths(delta);
    // Forward only up to the current month.
    const QDate now = today();
    // Both sides are firsts of a month, so the current month itself passes: in May 2024, a step
    // from 2024-04 is allowed and one from 2024-05 is refused.
    if (delta > 0 && target > QDate(now.year(), now.month(), 1))
        return;
    m_month = monthText(target);
    updateSelectors();
    loadTab(Monthly);
}

void ReportPage::stepYear(int delta)
{
    // The current year is the last one reachable going forward.
    if (delta > 0 && m_year >= today().year())
        return;
    m_year += delta;
    updateSelectors();
    loadTab(Yearly);
}

void ReportPage::openDatePicker()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("day_picker"));
    dialog->setWindowTitle(QStringLiteral("选择日期"));
    // The dialog frees itself when closed, so each opening builds a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* v = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("day_picker_calendar"));
    calendar->setDateRange(kFirstDay, today());
    calendar->setSelectedDate(m_day);
    v->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("day_picker_ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("day_picker_cancel"));
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QPointer<ReportPage> self(this);
    // The calendar belongs to the dialog, which still exists while it emits accepted, so the
    // chosen date can be read here. Cancelling emits rejected instead and changes nothing.
    connect(dialog, &QDialog::accepted, this, [self, calendar] {
        if (self)
            self->pickDay(calendar->selectedDate());
    });
    // Returns at once without a nested event loop; the result arrives through the connection
    // above.
    dialog->open();
}

// Gives the first and last day of a selection, both included, for the read of the best sellers.
std::pair<QDate, QDate> ReportPage::period(const Selection& at)
{
    switch (at.tab) {
    case Daily:
        return { at.day, at.day };
    case Weekly: {
        const QDate now = today();
        // Monday is day 1, so on a Wednesday (3) the start is today minus 2, and on a Sunday (7)
        // today minus 6. The range ends today, not at the end of the week.
        return { now.addDays(1 - now.dayOfWeek()), now };
    }
    case Monthly: {
        const QStringList parts = at.month.split(QLatin1Char('-'));
        const QDate first(parts.value(0).toInt(), parts.value(1).toInt(), 1);
        // The last day follows from the month's length: February 2024 has 29 days, and the 1st
        // plus 28 is the 29th.
        return { first, first.addDays(first.daysInMonth() - 1) };
    }
    default:
        return { QDate(at.year, 1, 1), QDate(at.year, 12, 31) };
    }
}

ReportPage::Selection ReportPage::selection(int tab) const
{
    // Fills only the field that belongs to the tab and leaves the rest at their defaults. A load
    // of the monthly tab therefore stays valid when the day is changed meanwhile, and a weekly
    // selection does not change at all.
    Selection s;
    s.tab = tab;
    if (tab == Daily)
        s.day = m_day;
    else if (tab == Monthly)
        s.month = m_month;
    else if (tab == Yearly)
        s.year = m_year;
    return s;
}

// ---------- loads ----------

void ReportPage::loadTab(int tab)
{
    // The newest load takes over the spinner; an older one still running finds another id in
    // finishLoad and leaves the spinner alone.
    const int id = ++m_nextLoadId;
    m_loadingId = id;
    m_body->setCurrentIndex(0);
    m_spinner->setRunning(true);
    // Started last, because the coroutine runs at once up to its first suspension and needs the id
    // and the spinner already set. The selection is passed by value, since it must outlive this
    // call.
    runTabLoad(tab, selection(tab), id);
}

// Reads are strict: a failed read shows in red and the screen keeps what it held, so zeros
// only ever mean nothing was sold.
QCoro::Task<void> ReportPage::runTabLoad(int tab, Selection at, int loadId)
{
    // The page may be destroyed during any co_await. After each one, self is tested before a
    // member is touched, and the && order keeps selection from being called on a deleted page.
    QPointer<ReportPage> self(this);
    try {
        switch (tab) {
        case Daily: {
            const DailyReport r
                = co_await ApiClient::getDailyReport(at.day.toString(Qt::ISODate), ApiClient::Read::Strict);
            // Stored only while the tab still shows what was read: a slow read of an earlier
            // day never lands under a later day's title.
            if (self && selection(tab) == at)
                m_daily = r;
            break;
        }
        case Weekly: {
            // No comparison of selections is needed here, because the weekly tab has no choice
            // that could change during the read.
            const QList<DailyReport> r = co_await ApiClient::getWeeklyReport(ApiClient::Read::Strict);
            if (self)
                m_weekly = r;
            break;
        }
        case Monthly: {
            const QList<DailyReport> r
                = co_await ApiClient::getMonthlyReport(at.month, ApiClient::Read::Strict);
            if (self && selection(tab) == at)
                m_monthly = r;
            break;
        }
        default: {
            const YearlyReport r
                = co_await ApiClient::getYearlyReport(QString::number(at.year), ApiClient::Read::Strict);
            if (self && selection(tab) == at)
                m_yearly = r;
            break;
        }
        }
        // Compares the selection of the loaded tab, not the visible one, so a load whose tab was
        // left in the meantime still fills its own page.
        if (self && selection(tab) == at) {
            renderTab(tab);
            // Emitted when the takings are drawn, before the best sellers are read; tabLoadEnded
            // marks the end of both.
            emit tabApplied(tab);
            // The best sellers of the same days, read right after the takings they add up to.
            const std::pair<QDate, QDate> days = period(at);
            const QList<TopDishRow> top
                = co_await ApiClient::getTopDishes(days.first, days.second, ApiClient::Read::Strict);
            if (self && selection(tab) == at) {
                // The selection is stored with the rows, so that dishesSection can tell whether
                // they belong to the days now chosen.
                m_top[size_t(tab)] = { at, top, true };
                renderDishes(tab);
            }
        }
    } catch (const std::exception& e) {
        // Catches a failure of either read. If only the best sellers fail, the takings drawn above
        // remain.
        if (self)
            showFailure(e);
    }
    if (!self)
        co_return;
    // Reached after success, failure and outdated answers alike, so a failed read does not leave
    // the spinner running. tabLoadEnded likewise follows each of these as long as the page exists.
    finishLoad(loadId);
    emit tabLoadEnded(tab);
}

QCoro::Task<void> ReportPage::runDishesLoad(int generation)
{
    QPointer<ReportPage> self(this);
    try {
        const QList<DishAnalysisRow> analysis = co_await ApiClient::getDishAnalysis(ApiClient::Read::Strict);
        // An answer overtaken by a later refresh is dropped without drawing or signalling.
        if (!self || generation != m_dishesGeneration)
            co_return;
        m_analysis = analysis;
    } catch (const std::exception& e) {
        if (!self || generation != m_dishesGeneration)
            co_return;
        showFailure(e);
    }
    // Also runs after a failure, drawing with the analysis held from before, and dishesApplied is
    // still emitted.
    renderDishes();
    emit dishesApplied();
}

void ReportPage::finishLoad(int loadId)
{
    // The indicator ends with the newest load.
    if (loadId != m_loadingId)
        return;
    m_loadingId = 0;
    m_spinner->setRunning(false);
    m_body->setCurrentIndex(1);
    // Shows the tab selected now, which may differ from the one that was chosen when the load
    // began.
    m_pages->setCurrentIndex(m_tab);
}

void ReportPage::showFailure(const std::exception& e)
{
    // The exception text is taken to be UTF-8. It goes both to the log and to a notice on screen.
    const QString reason = QString::fromUtf8(e.what());
    qWarning().noquote() << QStringLiteral("加载报表数据失败: ") + reason;
    Notices::failure(QStringLiteral("加载报表数据"), reason);
}

// ---------- drawing ----------

QWidget* ReportPage::statCards(int tab, double amount, qint64 orders, const QString& amountLabel,
    const QString& ordersLabel, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    struct Spec {
        QString label, value, icon, name;
        QColor colour;
    };
    const QList<Spec> specs
        = { { amountLabel, money(amount), QStringLiteral("¥"), QStringLiteral("stat_amount"), kRed },
              { ordersLabel, QString::number(orders) + QStringLiteral(" 单"), QStringLiteral("▤"),
                  QStringLiteral("stat_orders"), kBlue } };
    for (const Spec& s : specs) {
        auto* c = new QFrame(row);
        c->setObjectName(QStringLiteral("stat_card"));
        // A gradient of the card's own colour (the style sheet's stat card rules).
        Theme::setHue(c, s.colour);
        auto* v = new QVBoxLayout(c);
        v->setContentsMargins(16, 14, 16, 14);
        v->addWidget(text(s.icon, c, "statIcon"));
        // The tab number keeps the names apart between pages: the amount on tab 1 is
        // stat_amount_1.
        v->addWidget(text(s.value, c, "statValue", QStringLiteral("%1_%2").arg(s.name).arg(tab)));
        v->addWidget(text(s.label, c, "statLabel"));
        h->addWidget(c, 1);
    }
    return row;
}

void ReportPage::renderTab(int tab)
{
    // Draws only from the stored figures and reads nothing. The box is emptied first and rebuilt
    // whole, so names such as pay_amount_0 occur once even right after a redraw.
    QVBoxLayout* out = m_tabContent[size_t(tab)];
    clear(out);
    QWidget* host = out->parentWidget();
    if (tab == Daily) {
        out->addWidget(statCards(
            tab, m_daily.amount, m_daily.orders, QStringLiteral("营业额"), QStringLiteral("订单数"), host));
        out->addWidget(sectionTitle(QStringLiteral("支付方式分布"), host));
        auto* c = card(host);
        auto* v = new QVBoxLayout(c);
        QList<ChartEntry> slices;
        // Every paid order under one line, so that the lines and the pie's shares add up to
        // the takings: 会员余额 holds both member words, 其他 every other.
        const QList<std::pair<QString, double>> methods = { { QStringLiteral("微信"), m_daily.wechat },
            { QStringLiteral("支付宝"), m_daily.alipay }, { QStringLiteral("现金"), m_daily.cash },
            { QStringLiteral("会员余额"), m_daily.member_balance_amount },
            { QStringLiteral("其他"), m_daily.other_amount } };
        // Methods without takings get no slice, whereas the list below the pie shows all of them,
        // including those at ¥0.00.
        for (const auto& [label, amount] : methods)
            if (fin(amount) > 0)
                slices.append({ label, fin(amount) });
        v->addWidget(new SimplePieChart(slices, 160, c));
        struct Detail {
            QString label;
            QColor colour;
            double amount;
        };
        // The position in this list sets the object name of the amount, pay_amount_0 for the
        // first, so reordering the lines renames them.
        const QList<Detail> details = { { QStringLiteral("微信支付"), Theme::kWeChat, m_daily.wechat },
            { QStringLiteral("支付宝"), Theme::kAlipay, m_daily.alipay },
            { QStringLiteral("现金"), Theme::kSuccess, m_daily.cash },
            { QStringLiteral("会员余额"), Theme::kInfo, m_daily.member_balance_amount },
            { QStringLiteral("其他"), Theme::kTextMedium, m_daily.other_amount } };
        for (int i = 0; i < details.size(); ++i) {
            auto* row = new QWidget(c);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(4, 4, 4, 4);
            auto* dot = text(QStringLiteral("●"), row, "legendDot");
            // The payment method's own colour, as in the pie above.
            Theme::setHue(dot, details[i].colour);
            h->addWidget(dot);
            h->addWidget(text(details[i].label, row));
            h->addStretch(1);
            h->addWidget(
                text(money(details[i].amount), row, "strong", QStringLiteral("pay_amount_%1").arg(i)));
            v->addWidget(row);
        }
        out->addWidget(c);
    } else if (tab == Weekly) {
        double amount = 0;
        qint64 orders = 0;
        QList<ChartEntry> bars;
        for (const DailyReport& d : m_weekly) {
            amount += fin(d.amount);
            orders += d.orders;
            // Cuts the year off a date written as yyyy-MM-dd: "2024-05-06" is labelled "05-06".
            bars.append({ d.date.mid(5), fin(d.amount) });
        }
        out->addWidget(
            statCards(tab, amount, orders, QStringLiteral("本周营业额"), QStringLiteral("本周订单"), host));
        out->addWidget(sectionTitle(QStringLiteral("近7日营业额"), host));
        auto* c = card(host);
        auto* v = new QVBoxLayout(c);
        v->addWidget(new SimpleBarChart(bars, 220, QStringLiteral("¥"), true, c));
        out->addWidget(c);
    } else if (tab == Monthly) {
        double amount = 0;
        qint64 orders = 0;
        for (const DailyReport& d : m_monthly) {
            amount += fin(d.amount);
            orders += d.orders;
        }
        out->addWidget(
            statCards(tab, amount, orders, QStringLiteral("本月营业额"), QStringLiteral("本月订单"), host));
        out->addWidget(sectionTitle(QStringLiteral("每日明细"), host));
        auto* c = card(host);
        auto* v = new QVBoxLayout(c);
        v->setSpacing(0);
        v->addWidget(
            tableRow(boldCells({ QStringLiteral("日期"), QStringLiteral("营业额"), QStringLiteral("订单") }),
                { 2, 2, 1 }, c));
        // The header row stays above the notice when there are no days.
        if (m_monthly.isEmpty())
            v->addWidget(noData(c));
        for (int i = 0; i < m_monthly.size(); ++i) {
            const DailyReport& d = m_monthly[i];
            // Decided by the amount alone: a day with orders but no positive takings is still
            // shaded and shown in the secondary tone.
            const bool sold = fin(d.amount) > 0;
            QLabel* amountCell = text(money(d.amount), nullptr);
            Theme::setTone(amountCell, sold ? Theme::Tone::Accent : Theme::Tone::Secondary);
            QWidget* row
                = tableRow({ text(d.date, nullptr), amountCell, text(QString::number(d.orders), nullptr) },
                    { 2, 2, 1 }, c, !sold);
            row->setObjectName(QStringLiteral("month_row_%1").arg(i));
            v->addWidget(row);
        }
        out->addWidget(c);
    } else {
        // The totals come from the report itself and are not added up from the months, here and in
        // the total row below.
        out->addWidget(statCards(tab, m_yearly.total_amount, m_yearly.total_orders,
            QStringLiteral("全年营业额"), QStringLiteral("全年订单"), host));
        out->addWidget(sectionTitle(QStringLiteral("月度趋势"), host));
        auto* trend = card(host);
        auto* tv = new QVBoxLayout(trend);
        QList<ChartEntry> bars;
        for (const MonthFigures& m : m_yearly.months)
            bars.append({ QStringLiteral("%1月").arg(m.month), fin(m.amount) });
        tv->addWidget(new SimpleBarChart(bars, 220, QStringLiteral("¥"), true, trend));
        out->addWidget(trend);
        out->addWidget(sectionTitle(QStringLiteral("月度明细"), host));
        auto* c = card(host);
        auto* v = new QVBoxLayout(c);
        v->setSpacing(0);
        v->addWidget(
            tableRow(boldCells({ QStringLiteral("月份"), QStringLiteral("营业额"), QStringLiteral("订单") }),
                { 1, 2, 1 }, c));
        // Without months, the notice also takes the place of the separator and the total row.
        if (m_yearly.months.isEmpty()) {
            v->addWidget(noData(c));
        } else {
            for (const MonthFigures& m : m_yearly.months)
                v->addWidget(
                    tableRow({ text(QStringLiteral("%1月").arg(m.month), nullptr),
                                 text(money(m.amount), nullptr), text(QString::number(m.orders), nullptr) },
                        { 1, 2, 1 }, c));
            auto* line = new QFrame(c);
            line->setFrameShape(QFrame::HLine);
            Theme::setRole(line, "line");
            v->addWidget(line);
            auto* total = tableRow({ text(QStringLiteral("合计"), nullptr, "strong"),
                                       text(money(m_yearly.total_amount), nullptr, "money"),
                                       text(QString::number(m_yearly.total_orders), nullptr, "strong") },
                { 1, 2, 1 }, c);
            total->setObjectName(QStringLiteral("year_total_row"));
            v->addWidget(total);
        }
        out->addWidget(c);
    }
}

QWidget* ReportPage::dishesSection(int tab, QWidget* parent)
{
    // Only the best sellers of the days the tab shows now: others wait for their read.
    const TopOfPeriod& top = m_top[size_t(tab)];
    // The loaded flag tells a period that was read and sold nothing from one not read yet: the
    // first shows the no-data notice, the second a spinner.
    const bool current = top.loaded && top.at == selection(tab);
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    v->addWidget(sectionTitle(QStringLiteral("热销菜品 TOP10"), box));
    auto* c = card(box);
    auto* cv = new QVBoxLayout(c);
    cv->setSpacing(0);
    // Returns early, so the category pie is also left out until the best sellers for the chosen
    // days are in.
    if (!current) {
        auto* spinner = new Spinner(c, Theme::kPrimary);
        spinner->setObjectName(QStringLiteral("dishes_loading"));
        spinner->setFixedSize(24, 24);
        spinner->setRunning(true);
        cv->addWidget(spinner, 0, Qt::AlignCenter);
        v->addWidget(c);
        return box;
    }
    cv->addWidget(tableRow(boldCells({ QStringLiteral("#"), QStringLiteral("菜品"), QStringLiteral("销量"),
                               QStringLiteral("金额") }),
        { 1, 4, 2, 2 }, c));
    if (top.rows.isEmpty())
        cv->addWidget(noData(c, QStringLiteral("dishes_no_data")));
    // The first three places: red, orange, green.
    const Theme::Tone podium[] = { Theme::Tone::Accent, Theme::Tone::Warning, Theme::Tone::Success };
    // Shows at most ten rows even if more were read. The explicit type lets std::min compare the
    // literal with the list's size.
    for (int i = 0; i < std::min<qsizetype>(10, top.rows.size()); ++i) {
        const TopDishRow& d = top.rows[i];
        auto* badge = text(QString::number(i + 1), nullptr, "rank");
        // The podium array has three entries, so later ranks keep their plain role.
        if (i < 3)
            Theme::setTone(badge, podium[i]);
        badge->setFixedSize(24, 24);
        badge->setAlignment(Qt::AlignCenter);
        // Quantities are cut, so 3.9 shows as 3, while amounts are rounded to whole yuan. The name
        // must stay the second cell, because its alignment is corrected below through the second
        // label found in the row.
        QWidget* row = tableRow(
            { badge, dishName(d.dish_name, i), text(QString::number(qint64(std::trunc(fin(d.qty)))), nullptr),
                text(wholeMoney(d.amt), nullptr, "figure") },
            { 1, 4, 2, 2 }, c);
        // The name is left-aligned like its header.
        row->findChildren<QLabel*>().value(1)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->setObjectName(QStringLiteral("dish_row_%1").arg(i));
        cv->addWidget(row);
    }
    v->addWidget(c);
    // The analysis is read without dates, so the same pie appears under every tab whatever its
    // period. With no rows, the heading is left out as well.
    if (!m_analysis.isEmpty()) {
        v->addWidget(sectionTitle(QStringLiteral("菜品分类统计"), box));
        auto* pc = card(box);
        pc->setObjectName(QStringLiteral("category_card"));
        auto* pv = new QVBoxLayout(pc);
        QList<ChartEntry> slices;
        for (const auto& [category, qty] : categorySlices(m_analysis))
            slices.append({ category, qty });
        auto* pie = new SimplePieChart(slices, 160, pc);
        pie->setObjectName(QStringLiteral("category_pie"));
        pv->addWidget(pie);
        v->addWidget(pc);
    }
    return box;
}

void ReportPage::renderDishes()
{
    // Used when the category analysis may have changed, since every tab shows it; new best sellers
    // redraw only their own tab.
    for (int t = 0; t < int(m_dishContent.size()); ++t)
        renderDishes(t);
}

void ReportPage::renderDishes(int tab)
{
    // Rebuilds the whole section, turning the spinner into the table or back, depending on whether
    // the stored rows match the selection.
    QVBoxLayout* out = m_dishContent[size_t(tab)];
    clear(out);
    out->addWidget(dishesSection(tab, out->parentWidget()));
}
