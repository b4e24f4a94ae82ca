// The table screen: layout, loading (one load at a time) and the live refresh.
#include "app/tables/table_page.h"

#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/tables/table_card.h"
#include "app/widgets/reload_pacer.h"
#include "app/widgets/status_box.h"
#include "core/client/api_client.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/roles/role_helper.h"
#include "core/tables/table_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace
{
// Handed to the pacer with each push event in onPushEvent. The refresh button, the retry timer and
// a reconnect call triggerLoad directly and do not wait for it.
constexpr int kDebounceMs = 500;
constexpr int kDefaultRetryMs = 5000;
// One value for the whole process, read when a load fails. A change therefore counts from the next
// failure and leaves a timer that is already running as it is.
int s_retryMs = kDefaultRetryMs;
// An area's name on its chip is cut past this width; the chip shows it whole on hover.
constexpr int kChipTextMax = 180;
// A figure the screen does not know (no load has succeeded yet).
const QString kUnknownFigure = QStringLiteral("—");
} // namespace

TablePage::TablePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("table_page"));
    m_refreshPacer = new ReloadPacer([this] { triggerLoad(); }, this);
    // One failure arms one retry, and loadOnce arms it again if that try fails too. Should it fire
    // while a load is running, triggerLoad just asks for one more load after it.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { triggerLoad(); });
    buildUi();
    // Orders, dishes and tables change what the cards show, whichever station changed them.
    auto& events = StationEvents::instance();
    // The page is the context object of each connection below, so the connections end with it and
    // the captured pointer is not used after its destruction.
    const auto reload = [this] { onPushEvent(); };
    connect(&events, &StationEvents::orderPlaced, this, reload);
    connect(&events, &StationEvents::dishesAdded, this, reload);
    connect(&events, &StationEvents::kitchenChanged, this, reload);
    connect(&events, &StationEvents::itemDone, this, reload);
    connect(&events, &StationEvents::tablesChanged, this, reload);
    // A payment, taken on any station, at the pay route or by a provider's callback, frees the table.
    connect(&events, &StationEvents::orderPaid, this, reload);
    // What changed while a client station's stream was down is read once it is back.
    connect(&SSEService::instance(), &SSEService::reconnected, this, [this] {
        if (!ApiClient::isClient())
            return;
        // This load takes the place of the waiting retry. If it fails as well, loadOnce starts the
        // timer anew.
        m_retryTimer.stop();
        triggerLoad();
    });
    // The first load starts once the page is constructed; the first frame shows the spinner.
    QTimer::singleShot(0, this, [this] { triggerLoad(); });
}

TablePage::~TablePage() = default;

void TablePage::setRetryMsForTest(int ms)
{
    // Zero and negative values both restore the default: 50 gives 50 ms, while 0 or -1 gives 5000.
    s_retryMs = ms > 0 ? ms : kDefaultRetryMs;
}

bool TablePage::mayManage() const
{
    // Asked anew on each call and not kept in the page, so a changed role shows at the next
    // rebuild. This form answers silently; checkPermission is the one that tells the user.
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("table_manage"));
}

bool TablePage::mayOrder() const
{
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("pos"));
}

bool TablePage::mayPay() const
{
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("order_pay"));
}

bool TablePage::checkPermission(const QString& key)
{
    const QString role = RoleHelper::getCurrentRole();
    // Used where the user has asked for something, so a refusal has to be seen. Callers stop at
    // false and need no message of their own.
    if (RoleHelper::hasPermissionForRole(role, key))
        return true;
    const QString label = role == QLatin1String("admin") ? QStringLiteral("管理员") : role;
    Notices::error(QStringLiteral("无权访问此功能（当前角色：") + label + QStringLiteral("）"), 4000);
    return false;
}

void TablePage::buildUi()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("桌台管理"), true, this);
    // The cast is unchecked: the bar's layout must be a QHBoxLayout for the inserts below to be
    // valid.
    auto* barRow = static_cast<QHBoxLayout*>(bar->layout());
    auto toolButton = [bar](const QString& name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        Theme::setRole(b, "barText");
        return b;
    };
    m_areaButton = toolButton(
        QStringLiteral("area_manager_button"), QStringLiteral("区域"), QStringLiteral("区域管理"));
    m_mergeToggle = toolButton(
        QStringLiteral("table_merge_toggle"), QStringLiteral("合并"), QStringLiteral("合并桌台"));
    m_refreshButton
        = toolButton(QStringLiteral("table_refresh"), QStringLiteral("刷新"), QStringLiteral("刷新"));
    // Inserting at count - 1 puts each button just before the bar's last item, so the three stay
    // in the order of these calls and that item stays last.
    barRow->insertWidget(barRow->count() - 1, m_areaButton);
    barRow->insertWidget(barRow->count() - 1, m_mergeToggle);
    barRow->insertWidget(barRow->count() - 1, m_refreshButton);
    connect(m_areaButton, &QToolButton::clicked, this, [this] { showAreaManager(); });
    connect(m_mergeToggle, &QToolButton::clicked, this, [this] { toggleMergeMode(); });
    connect(m_refreshButton, &QToolButton::clicked, this, [this] { triggerLoad(); });
    col->addWidget(bar);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("table_body"));
    auto* loading = new QWidget(m_stack);
    loading->setObjectName(QStringLiteral("table_loading"));
    auto* loadingCol = new QVBoxLayout(loading);
    auto* spinner = new Spinner(loading, Theme::kPrimary);
    spinner->setFixedSize(36, 36);
    spinner->setRunning(true);
    loadingCol->addWidget(spinner, 0, Qt::AlignCenter);
    // The spinner page must be added first and the content page second, because rebuild picks them
    // by index 0 and 1.
    m_stack->addWidget(loading);

    auto* content = new QWidget(m_stack);
    content->setObjectName(QStringLiteral("table_content"));
    auto* contentCol = new QVBoxLayout(content);
    contentCol->setContentsMargins(0, 0, 0, 0);
    contentCol->setSpacing(0);

    auto* areaScroll = new QScrollArea(content);
    areaScroll->setFixedHeight(56);
    areaScroll->setFrameShape(QFrame::NoFrame);
    areaScroll->setWidgetResizable(true);
    areaScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_areaBar = new QWidget(areaScroll);
    m_areaBar->setObjectName(QStringLiteral("table_area_bar"));
    m_areaRow = new QHBoxLayout(m_areaBar);
    m_areaRow->setContentsMargins(12, 8, 12, 8);
    m_areaRow->setSpacing(8);
    areaScroll->setWidget(m_areaBar);
    contentCol->addWidget(areaScroll);

    // Its line is kept while merge mode is off, so entering it moves no card under a finger.
    m_mergeHint = new StatusBox(content);
    m_mergeHint->setObjectName(QStringLiteral("table_merge_hint"));
    contentCol->addWidget(m_mergeHint);

    m_errorBanner = new QLabel(content);
    m_errorBanner->setObjectName(QStringLiteral("table_load_error"));
    // The banner shows the text of a caught exception. As plain text, markup in it appears
    // literally and is not rendered.
    m_errorBanner->setTextFormat(Qt::PlainText);
    m_errorBanner->setWordWrap(true);
    m_errorBanner->hide();
    contentCol->addWidget(m_errorBanner);

    auto* gridScroll = new QScrollArea(content);
    gridScroll->setObjectName(QStringLiteral("table_grid_scroll"));
    gridScroll->setFrameShape(QFrame::NoFrame);
    gridScroll->setWidgetResizable(true);
    gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* gridHolder = new QWidget(gridScroll);
    auto* holderCol = new QVBoxLayout(gridHolder);
    holderCol->setContentsMargins(0, 0, 0, 0);
    m_grid = new TableGrid(gridHolder);
    holderCol->addWidget(m_grid);
    m_empty = new QLabel(QStringLiteral("暂无桌台"), gridHolder);
    m_empty->setObjectName(QStringLiteral("table_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    holderCol->addWidget(m_empty, 1);
    holderCol->addStretch();
    gridScroll->setWidget(gridHolder);
    contentCol->addWidget(gridScroll, 1);

    auto* stats = new QFrame(content);
    stats->setObjectName(QStringLiteral("table_stats"));
    auto* statsRow = new QHBoxLayout(stats);
    static const char* const statNames[4]
        = { "table_stat_all", "table_stat_free", "table_stat_dining", "table_stat_merged" };
    static const char* const statLabels[4] = { "全部", "空闲", "用餐", "合并" };
    // The order all, free, dining, merged is shared with rebuildStats, which fills the labels by
    // index. A change here needs the same change there.
    for (int i = 0; i < 4; ++i) {
        auto* item = new QWidget(stats);
        auto* itemCol = new QVBoxLayout(item);
        itemCol->setSpacing(2);
        m_stats[i] = new QLabel(kUnknownFigure, item);
        m_stats[i]->setObjectName(QString::fromLatin1(statNames[i]));
        m_stats[i]->setAlignment(Qt::AlignCenter);
        Theme::setRole(m_stats[i], "tableStat");
        auto* label = new QLabel(QString::fromUtf8(statLabels[i]), item);
        label->setAlignment(Qt::AlignCenter);
        Theme::setRole(label, "tableStatLabel");
        itemCol->addWidget(m_stats[i]);
        itemCol->addWidget(label);
        statsRow->addWidget(item, 1);
    }
    contentCol->addWidget(stats);
    m_stack->addWidget(content);
    col->addWidget(m_stack, 1);

    // Both floating buttons are children of the page and sit in no layout. placeFab gives them
    // their position, and raises them so that the stack does not cover them.
    m_addFab = new QPushButton(QStringLiteral("＋"), this);
    m_addFab->setObjectName(QStringLiteral("table_add"));
    m_addFab->setToolTip(QStringLiteral("添加桌台"));
    m_addFab->setFixedSize(56, 56);
    connect(m_addFab, &QPushButton::clicked, this, [this] { showTableDialog(std::nullopt); });
    m_mergeFab = new QPushButton(QStringLiteral("⇄ 合并选中"), this);
    m_mergeFab->setObjectName(QStringLiteral("merge_fab"));
    m_mergeFab->setFixedHeight(48);
    connect(m_mergeFab, &QPushButton::clicked, this, [this] { doMerge(); });
    // Needs each widget above to exist. At this point m_isLoading is true and no load has ended,
    // so the page starts on the spinner with both floating buttons hidden.
    rebuild();
}

void TablePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeFab();
}

void TablePage::placeFab()
{
    // Both buttons share the lower right corner, 20 from the right and 90 from the bottom; rebuild
    // shows at most one of them. On a page of 1000 x 700 the add button lands at x = 1000 - 56 -
    // 20 = 924 and y = 700 - 56 - 90 = 554. The merge button is as wide as its text needs, but at
    // least 140.
    for (QPushButton* b : { m_addFab, m_mergeFab }) {
        b->adjustSize();
        const int w = b == m_addFab ? 56 : qMax(140, b->sizeHint().width());
        b->setGeometry(width() - w - 20, height() - b->height() - 90, w, b->height());
        b->raise();
    }
}

RecordList TablePage::filteredTables() const
{
    // Filters the tables of the last successful load, so changing the area needs no new read.
    return TableRules::inArea(m_tables, m_selectedAreaId);
}

Record TablePage::tableById(qint64 id) const
{
    // Returns a copy, or an empty record when the id is not in the plan. Callers test isEmpty(),
    // because a table can disappear between two loads while its id is still in use.
    for (const Record& t : m_tables)
        if (TableRules::idOf(t) == id)
            return t;
    return {};
}

void TablePage::rebuild()
{
    // Brings the widgets in line with the members and starts no load, so it can be called after
    // each change of state. Code that changes tables, areas, picks or the loading flags has to
    // call it afterwards for the screen to follow.
    const bool manage = mayManage();
    m_areaButton->setVisible(manage);
    m_mergeToggle->setVisible(manage);
    m_mergeToggle->setText(m_mergeMode ? QStringLiteral("取消") : QStringLiteral("合并"));
    m_mergeToggle->setToolTip(m_mergeMode ? QStringLiteral("取消合并") : QStringLiteral("合并桌台"));
    // The progress indicator only until the first answer: later loads keep the plan in view.
    const bool waiting = m_isLoading && !m_loadedOnce;
    // A first load that fails also ends the waiting, since m_loadedOnce is set either way. The
    // content page then shows the red banner and unknown figures, without the label for an empty
    // room.
    m_stack->setCurrentIndex(waiting ? 0 : 1);
    m_errorBanner->setText(m_loadError.isEmpty() ? QString() : QStringLiteral("加载失败: ") + m_loadError);
    m_errorBanner->setVisible(!m_loadError.isEmpty());

    rebuildAreaFilter();
    if (m_mergeMode)
        m_mergeHint->setStatus(QStringLiteral("ⓘ 合并模式: 请选择2张以上桌台进行合并 (已选 %1 张)")
                                   .arg(m_selectedForMerge.size()),
            Theme::Tone::Info);
    else
        m_mergeHint->clearStatus();

    rebuildCards();
    const bool none = filteredTables().isEmpty();
    m_grid->setVisible(!none);
    // An empty room only when the tables were read: a failure that left nothing shows itself.
    m_empty->setVisible(none && m_tablesRead);
    rebuildStats();

    // From the second pick on, the merge button takes the place of the add button in their common
    // corner. With one pick the add button is still there for a role that may manage tables.
    const bool mergeReady = m_mergeMode && m_selectedForMerge.size() >= 2;
    m_mergeFab->setVisible(mergeReady && !waiting);
    // A reload can come in while a merge runs. Reading the flag here keeps that rebuild from
    // enabling the button again.
    m_mergeFab->setEnabled(!m_mergeRunning);
    m_addFab->setVisible(!mergeReady && manage && !waiting);
    placeFab();
}

void TablePage::rebuildCards()
{
    // One card per table, built again only when the set of tables changed; otherwise each card
    // takes its table's state in place and the area filter only shows or hides it.
    const QList<TableCard*>& built = m_grid->cards();
    // Ids are compared position by position, so a new order counts as a change too: cards 1, 2, 3
    // against tables 1, 3, 2 differ at the second place and are built again. The index is in range
    // for both lists because equal sizes are checked first.
    bool same = built.size() == m_tables.size();
    for (qsizetype i = 0; same && i < built.size(); ++i)
        same = built[i]->tableId() == TableRules::idOf(m_tables[i]);
    if (!same) {
        QList<TableCard*> cards;
        for (const Record& t : std::as_const(m_tables)) {
            auto* card
                = new TableCard(t, m_selectedForMerge.contains(TableRules::idOf(t)), m_mergeMode, m_grid);
            connect(card, &TableCard::tapped, this, &TablePage::onCardTapped);
            connect(card, &TableCard::longPressed, this, &TablePage::onCardLongPressed);
            cards << card;
        }
        m_grid->setCards(cards);
    } else {
        // A tap in merge mode comes through here, as it leaves m_tables alone. The card that sent
        // the signal is then updated, not replaced in the middle of its own call.
        for (qsizetype i = 0; i < built.size(); ++i)
            built[i]->setTable(m_tables[i], m_selectedForMerge.contains(built[i]->tableId()), m_mergeMode);
    }
    // Cards exist for the tables of all areas, so the filter is applied as visibility. The ids are
    // collected in a set first to avoid searching the filtered list once per card.
    QSet<qint64> shown;
    for (const Record& t : filteredTables())
        shown.insert(TableRules::idOf(t));
    for (TableCard* card : m_grid->cards())
        card->setVisible(shown.contains(card->tableId()));
    m_grid->relayout();
}

void TablePage::rebuildAreaFilter()
{
    // The chips stay while the areas are the same: only the pick moves.
    QList<std::pair<qint64, QString>> areas;
    for (const Record& a : std::as_const(m_areas))
        areas.append({ TableRules::idOf(a), TableRules::nameOf(a) });
    // The count matters on the first call: no areas and no chips yet would compare equal, and the
    // chip for all areas would not be built.
    if (m_areaRow->count() > 0 && areas == m_chipAreas) {
        // Item 0 is the chip for all areas, item i belongs to areas[i - 1], and the stretch comes
        // last. With two areas there are four items; item 3 has no widget and is skipped before
        // areas[2] would be read.
        for (int i = 0; i < m_areaRow->count(); ++i) {
            auto* b = qobject_cast<QPushButton*>(m_areaRow->itemAt(i)->widget());
            if (!b)
                continue;
            const std::optional<qint64> id
                = i == 0 ? std::nullopt : std::optional<qint64>(areas[i - 1].first);
            // A click has already toggled the checkable button by itself. Setting the state from
            // m_selectedAreaId keeps the chosen chip checked when it is clicked again, and
            // unchecks the previous one.
            b->setChecked(m_selectedAreaId == id);
        }
        return;
    }
    m_chipAreas = areas;
    while (QLayoutItem* item = m_areaRow->takeAt(0)) {
        // Deleting the layout item does not delete its widget. The chip is hidden at once and
        // deleted later from the event loop, so the old chips do not show beside the new ones.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto chip
        = [this](const QString& name, const QString& text, bool selected, std::optional<qint64> areaId) {
              auto* b = new QPushButton(m_areaBar);
              b->setObjectName(name);
              // A button shows its text as plain text; a long name is cut, whole on hover.
              b->setText(b->fontMetrics().elidedText(text, Qt::ElideRight, kChipTextMax));
              if (b->text() != text)
                  b->setToolTip(text);
              b->setCheckable(true);
              b->setChecked(selected);
              Theme::setRole(b, "areaChip");
              connect(b, &QPushButton::clicked, this, [this, areaId] { setAreaFilter(areaId); });
              m_areaRow->addWidget(b);
          };
    // This chip must be built first, as the update in place above takes item 0 for it. It carries
    // no area id, which stands for no filter.
    chip(QStringLiteral("table_area_all"), QStringLiteral("全部"), !m_selectedAreaId, std::nullopt);
    for (const Record& a : m_areas) {
        const qint64 id = TableRules::idOf(a);
        chip(QStringLiteral("table_area_") + QString::number(id), TableRules::nameOf(a),
            m_selectedAreaId == id, id);
    }
    m_areaRow->addStretch();
}

void TablePage::rebuildStats()
{
    // Until a load has succeeded the figures are not known: none is shown as a count.
    if (!m_tablesRead) {
        for (QLabel* stat : m_stats)
            stat->setText(kUnknownFigure);
        return;
    }
    // Counted over the whole plan, not over the filtered tables, so picking an area leaves the
    // figures as they are.
    const TableRules::Counts c = TableRules::countsOf(m_tables);
    m_stats[0]->setText(QString::number(c.all));
    m_stats[1]->setText(QString::number(c.free));
    m_stats[2]->setText(QString::number(c.dining));
    m_stats[3]->setText(QString::number(c.merged));
}

void TablePage::setAreaFilter(std::optional<qint64> areaId)
{
    m_selectedAreaId = areaId;
    rebuild();
}

void TablePage::toggleMergeMode()
{
    if (!checkPermission(QStringLiteral("table_manage")))
        return;
    m_mergeMode = !m_mergeMode;
    // Picks do not outlast a change of mode in either direction: entering starts with none,
    // leaving forgets them.
    m_selectedForMerge.clear();
    rebuild();
}

// ----- loading -----

void TablePage::triggerLoad()
{
    // However many calls arrive during a load, they leave one flag and so cause one further load.
    // Three push events during load 5 lead to load 6 and not to three more.
    if (m_loadRunning) {
        m_loadDirty = true;
        return;
    }
    // Set before runLoads, whose body runs at once up to its first real wait. When this method
    // returns, m_loadsStarted already counts the new load, and loadData relies on that.
    m_loadRunning = true;
    runLoads();
}

QCoro::Task<void> TablePage::loadData()
{
    // Has to be read before triggerLoad, which sets the flag. With load 7 running, the caller
    // waits for number 8; with 7 finished and nothing running, triggerLoad starts 8 and the caller
    // waits for that one.
    const bool wasRunning = m_loadRunning;
    triggerLoad();
    // A load that was already running may have read before the caller's change.
    const quint64 wanted = wasRunning ? m_loadsStarted + 1 : m_loadsStarted;
    QPointer<TablePage> self(this);
    // The signal carries no number, so the counter is tested again after each one. A failed load
    // counts as finished too: loadOnce keeps its exception to itself, and callers learn of the
    // failure from the banner, not from here.
    while (self && m_loadsFinished < wanted)
        co_await qCoro(this, &TablePage::loadFinished);
}

QCoro::Task<void> TablePage::runLoads()
{
    QPointer<TablePage> self(this);
    bool more = false;
    do {
        // Cleared before the read begins. Requests made up to now are served by this load, and one
        // that arrives during it sets the flag again.
        m_loadDirty = false;
        ++m_loadsStarted;
        co_await loadOnce();
        if (!self)
            co_return;
        // Updated before the signal, because waiters in loadData compare against it as soon as
        // they wake.
        m_loadsFinished = m_loadsStarted;
        more = m_loadDirty;
        // Released before the signal, so that a waiter's triggerLoad can start a new run. The
        // local copy in more keeps this loop from reacting to a flag set by that new run, which
        // would put two loads side by side.
        if (!more)
            m_loadRunning = false;
        emit loadFinished(); // a waiter may trigger the next load from here
        if (!self)
            co_return;
    } while (more);
}

QCoro::Task<void> TablePage::loadOnce()
{
    QPointer<TablePage> self(this);
    m_isLoading = true;
    rebuild();
    // Counts attempts, failed ones included.
    ++m_loadCount;
    try {
        // Both answers go into locals first and replace the members together. If the areas fail
        // after the tables were read, the old tables and old areas both stay. The page may be
        // destroyed during either wait, hence the test before members are touched again.
        RecordList tables = co_await TableData::tables();
        if (!self)
            co_return;
        RecordList areas = co_await TableData::areas();
        if (!self)
            co_return;
        m_tables = std::move(tables);
        m_areas = std::move(areas);
        m_tablesRead = true;
        m_loadError.clear();
        // A load started by an event or by the user may succeed while a retry is still waiting,
        // which is then no longer needed.
        m_retryTimer.stop();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // The floating notice once per run of failures; the banner stays until a load answers.
        if (m_loadError.isEmpty())
            Notices::failure(QStringLiteral("加载"), QString::fromUtf8(e.what()), 4000);
        m_loadError = QString::fromUtf8(e.what());
        // Starting a running timer restarts it, so the wait counts from the latest failure.
        m_retryTimer.start(s_retryMs);
    }
    m_loadedOnce = true;
    // Picks of tables that are gone or can no longer be merged are dropped.
    m_selectedForMerge.removeIf([this](qint64 id) {
        // After a failed load this tests against the tables kept from before. With 3, 5 and 8
        // picked and 5 gone from the new plan, 3 and 8 stay in the order they were picked.
        const Record t = tableById(id);
        return t.isEmpty() || !TableRules::mayPickForMerge(t);
    });
    // Must change before rebuild, which derives the spinner page from it.
    m_isLoading = false;
    rebuild();
}

bool TablePage::refreshPending() const
{
    return m_refreshPacer->isPending();
}

void TablePage::onPushEvent()
{
    // Goes through the pacer because one action on a station can raise several of these signals;
    // the pacer's callback is triggerLoad.
    m_refreshPacer->request(kDebounceMs);
}

// ----- cards -----

void TablePage::onCardTapped(qint64 tableId)
{
    if (m_busyTables.contains(tableId))
        return;
    // The signal brings just an id, so the record is taken from the current plan and not from the
    // time the card was built.
    const Record table = tableById(tableId);
    if (table.isEmpty())
        return;
    if (m_mergeMode) {
        if (!TableRules::mayPickForMerge(table) || m_mergeRunning)
            return;
        // A second tap takes the pick back. New picks go to the end, and the order matters:
        // doMerge passes the first one separately from the rest.
        if (m_selectedForMerge.contains(tableId))
            m_selectedForMerge.removeAll(tableId);
        else
            m_selectedForMerge.append(tableId);
        rebuild();
        return;
    }
    showTableAction(table);
}

void TablePage::onCardLongPressed(qint64 tableId)
{
    // Returns without a notice, unlike checkPermission, so a long press by a role that may not
    // manage tables simply does nothing.
    if (!mayManage() || m_busyTables.contains(tableId))
        return;
    const Record table = tableById(tableId);
    if (!table.isEmpty())
        showTableOptions(table);
}
