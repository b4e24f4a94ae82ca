/*
 * Turns the station's events into sounds, log entries and notifications, and makes up for what the
 * stream missed while it was down. start() connects the handlers once; each runs inside guarded(),
 * so its failure stays out of the emitter. When the stream comes up on a client station, catchUp()
 * reads the order list and then the added lines, and passes what is new to the same handlers that
 * live events use. The order mark, the line mark and the set of announced lines are shared by both
 * roads and decide what still has to be told.
 */
#include "core/notify/station_notices.h"

#include "core/client/api_client.h"
#include "core/kitchen/kitchen_status.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/orders/order_status.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>

namespace
{

const QString DingAsset = QStringLiteral("sounds/ding.wav");
const QString UnknownTable = QStringLiteral("未知桌");

// A value as text, with a fallback for absent or null.
QString textOr(const QVariant& v, const QString& fallback)
{
    // Only a missing or null value takes the fallback; an empty string is kept as it is.
    return v.isNull() ? fallback : v.toString();
}

// A reaction that fails is logged; it never reaches the code that emitted the event.
template <typename F> void guarded(F&& reaction)
{
    // This covers only what is thrown while the call runs. A coroutine started inside keeps its
    // exception in its task, so notifyServedAt and catchUp do their own catching.
    try {
        reaction();
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("事件提醒失败"), {}, errorText(e));
    }
}

} // namespace

StationNotices& StationNotices::instance()
{
    // Never destroyed: its players and ring timers belong to the application's event loop.
    static auto* s = new StationNotices;
    return *s;
}

void StationNotices::start()
{
    // A second round of connections would make each event ring and notify twice.
    if (m_started)
        return;
    m_started = true;
    auto& events = StationEvents::instance();
    // orderPaid, itemDone and tablesChanged are not connected, as they cause no notice here.
    connect(
        &events, &StationEvents::orderPlaced, this, [this](qint64 orderId, qint64, const QVariantMap& data) {
            guarded([&] { onOrderPlaced(orderId, data); });
        });
    connect(&events, &StationEvents::dishesAdded, this,
        [this](qint64, qint64, const QVariantMap& data) { guarded([&] { onDishesAdded(data); }); });
    connect(&events, &StationEvents::waiterCalled, this,
        [this](qint64 tableId, const QVariantMap& data) { guarded([&] { onWaiterCalled(tableId, data); }); });
    connect(&events, &StationEvents::kitchenChanged, this, [this](qint64 orderId, const QVariantMap& data) {
        guarded([&] { onKitchenChanged(orderId, data); });
    });
    connect(&events, &StationEvents::itemUrgent, this,
        [this](qint64, const QVariantMap& data) { guarded([&] { onItemUrgent(data); }); });
    connect(&events, &StationEvents::updateAvailable, this,
        [this](const QVariantMap& data) { guarded([&] { onUpdateAvailable(data); }); });
    // The first connection counts too, and that is when the baseline for later catch-ups is read.
    // Going down needs no action, because the gap is read once the stream is back.
    connect(&SSEService::instance(), &SSEService::connectionChanged, this, [this](bool up) {
        if (up)
            onStreamUp();
    });
}

// An id of 0 or less names no order and cannot be looked up, so such an event skips the duplicate
// check and is told each time it comes.
void StationNotices::onOrderPlaced(qint64 orderId, const QVariantMap& data)
{
    // Told already: by this station's own screen, the stream or a catch-up.
    if (orderId > 0 && NotificationService::instance().hasOrderNotice(orderId))
        return;
    const QString table = textOr(data.value(QStringLiteral("table_name")), UnknownTable);
    QVariantList items;
    QStringList dishes;
    const QVariant list = data.value(QStringLiteral("items"));
    if (list.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : list.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            // An entry without a dish name stays in the notice's items and is left out of the
            // logged names only.
            items << entry;
            const QString name = textOr(entry.toMap().value(QStringLiteral("dish_name")), QString());
            if (!name.isEmpty())
                dishes << name;
        }
    }
    AppLogger::business(QStringLiteral("新订单SSE"),
        QVariantMap { { QStringLiteral("table"), table },
            { QStringLiteral("dishes"), dishes.join(QStringLiteral("、")) } });
    playDing();
    // The id is taken from the payload, not from the parameter, so a caller that builds its own
    // data, as catchUpOnce does, must put order_id into it.
    NotificationService::instance().notifyNewOrder(NewOrderNotice {
        { QStringLiteral("id"), data.value(QStringLiteral("order_id")) },
        { QStringLiteral("table_name"), table },
        { QStringLiteral("total_amount"), data.value(QStringLiteral("total_amount")) },
        { QStringLiteral("items"), items },
    });
}

void StationNotices::onDishesAdded(const QVariantMap& data)
{
    const QString table = textOr(data.value(QStringLiteral("table_name")), UnknownTable);
    const QVariant list = data.value(QStringLiteral("items"));
    const QVariantList items = list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList {};
    // Recorded before the notice goes out, so that a catch-up waiting for an answer finds these
    // lines and leaves them out. There is no duplicate check in this method; catchUpLines filters
    // before it calls.
    rememberLines(items);
    AppLogger::business(QStringLiteral("加菜"),
        QVariantMap { { QStringLiteral("table"), table }, { QStringLiteral("item_count"), items.size() } });
    playDing();
    NotificationService::instance().notifyDishesAdded(table, items);
}

void StationNotices::rememberLines(const QVariantList& items)
{
    for (const QVariant& entry : items) {
        const QVariant id = entry.toMap().value(QStringLiteral("id"));
        bool ok = false;
        const qint64 lineId = id.toLongLong(&ok);
        if (!ok || lineId <= 0)
            continue;
        m_announcedLines.insert(lineId);
        m_newestLineId = std::max(m_newestLineId, lineId);
    }
}

void StationNotices::resetForTest()
{
    // Without a baseline the next catch-up only learns the current position again and announces
    // nothing.
    m_haveBaseline = false;
    m_sinceOrderId = 0;
    m_newestLineId = 0;
    m_announcedLines.clear();
}

// The stream only carries what happens while it is up: orders placed while it was down (a main
// station restarting, the network gone) are read from the main station's order list.
void StationNotices::onStreamUp()
{
    if (!ApiClient::isClient())
        return;
    // The task is not awaited and runs on by itself; read errors are caught and logged inside
    // catchUp.
    catchUp();
}

QCoro::Task<void> StationNotices::catchUp()
{
    // Only one run at a time, since two would work on the same marks. However many requests arrive
    // during a run, they lead to one further round.
    if (m_catchingUp) {
        m_catchUpAgain = true;
        co_return;
    }
    m_catchingUp = true;
    do {
        // Cleared before the read, so that a request arriving while it is under way is kept for
        // another round.
        m_catchUpAgain = false;
        ++m_catchUpsStarted;
        try {
            co_await catchUpOnce();
        } catch (const std::exception& e) {
            // A failed read is not repeated by itself; the next attempt comes with a waiting
            // request or the next time the stream comes up.
            AppLogger::warning(QStringLiteral("补发订单提醒失败"), {}, errorText(e));
        }
    } while (m_catchUpAgain);
    m_catchingUp = false;
}

QCoro::Task<void> StationNotices::catchUpOnce()
{
    auto& notices = NotificationService::instance();
    const qint64 since = std::max(m_sinceOrderId, notices.newestOrderId());
    // The first catch-up only notes the newest ids; otherwise old orders in the list would be
    // announced as new. The answer is kept in a local because m_haveBaseline is already set when
    // catchUpLines needs it.
    const bool baseline = !m_haveBaseline;
    // Taken before anything is read: the stream may announce newer lines meanwhile.
    const qint64 fromLineId = m_newestLineId;
    // A page shorter than this is taken as the last one, so the number must match the client's
    // page length.
    constexpr int PageSize = 20; // the data client's page
    RecordList missed;
    qint64 newest = since;
    // Example with since = 40 and a first page of ids 45 down to 26: 45 to 41 are collected, 40
    // marks the known part, and no second page is read. CatchUpPages limits how far back a long
    // gap is followed.
    for (int page = 1; page <= CatchUpPages; ++page) {
        const PagedResult result = co_await ApiClient::getOrdersPaginated(page, ApiClient::Read::Strict);
        bool reachedKnown = false;
        for (const Record& order : result.list) {
            const qint64 id = order.value(QStringLiteral("id")).toLongLong();
            newest = std::max(newest, id);
            if (id <= since) {
                reachedKnown = true;
                continue;
            }
            if (!baseline)
                missed << order;
        }
        // Newest first: a page that reaches a known order, or the last page, ends the read.
        if (baseline || reachedKnown || result.list.size() < PageSize)
            break;
    }
    m_haveBaseline = true;
    // Moved only after the pages have been read: if a request throws, both this mark and the
    // baseline flag stay as they were, and the next catch-up starts from the same order.
    m_sinceOrderId = std::max(m_sinceOrderId, newest);
    // The list comes newest first; the notices go out in the order in which the orders were
    // placed.
    std::sort(missed.begin(), missed.end(), [](const Record& a, const Record& b) {
        return a.value(QStringLiteral("id")).toLongLong() < b.value(QStringLiteral("id")).toLongLong();
    });
    for (const Record& order : std::as_const(missed)) {
        const qint64 id = order.value(QStringLiteral("id")).toLongLong();
        // The stream may have told of it while the list was read.
        if (notices.hasOrderNotice(id))
            continue;
        // Shaped like a new_order payload, so that onOrderPlaced treats a missed order just like a
        // live one.
        const QVariantMap data { { QStringLiteral("order_id"), id },
            { QStringLiteral("table_name"), order.value(QStringLiteral("table_name")) },
            { QStringLiteral("total_amount"), order.value(QStringLiteral("total_amount")) },
            { QStringLiteral("items"), order.value(QStringLiteral("items")) } };
        // Guarded one by one, so that an order whose notice fails does not hold back the rest.
        guarded([&] { onOrderPlaced(id, data); });
    }
    // The orders above `since` were announced whole, their added lines among their items.
    co_await catchUpLines(baseline, fromLineId, since);
}

// Dishes added to orders while the stream was down: the lines above the newest one announced,
// one 加菜 notice per order, none for a line the stream has told of meanwhile.
QCoro::Task<void> StationNotices::catchUpLines(bool baseline, qint64 fromLineId, qint64 wholeOrdersAbove)
{
    // Ids up to the starting mark are below everything this read asks for, so they can be
    // forgotten and the set does not grow without end.
    m_announcedLines.removeIf([fromLineId](qint64 id) { return id <= fromLineId; });
    qint64 after = fromLineId;
    QList<qint64> orderIds;
    QHash<qint64, QVariantMap> added;
    for (int page = 1; page <= CatchUpPages; ++page) {
        const Record answer = co_await ApiClient::getAddedItemsAfter(after, ApiClient::Read::Strict);
        const qint64 latest = answer.value(QStringLiteral("latest_id")).toLongLong();
        if (baseline) {
            // The first read only learns where the lines stand.
            m_newestLineId = std::max(m_newestLineId, latest);
            co_return;
        }
        const QVariantList lines = answer.value(QStringLiteral("items")).toList();
        for (const QVariant& entry : lines) {
            const QVariantMap line = entry.toMap();
            const qint64 id = line.value(QStringLiteral("id")).toLongLong();
            const qint64 orderId = line.value(QStringLiteral("order_id")).toLongLong();
            if (id <= after)
                continue; // not above what was asked for: never trusted to move the mark back
            // The cursor moves before the tests below, so skipped lines count as read too. The
            // lines need to come in rising id order, because one lower than its predecessor is
            // passed over.
            after = id;
            // With wholeOrdersAbove = 40, a new line of order 38 is collected, while a line of
            // order 41 is skipped because that order's own notice already listed it.
            if (orderId > wholeOrdersAbove || m_announcedLines.contains(id))
                continue;
            // The separate id list keeps the order in which the orders first appear, which a QHash
            // does not.
            if (!added.contains(orderId)) {
                orderIds << orderId;
                added.insert(orderId,
                    { { QStringLiteral("order_id"), orderId },
                        { QStringLiteral("table_name"), line.value(QStringLiteral("table_name")) },
                        { QStringLiteral("items"), QVariantList {} } });
            }
            // value() returns a copy, so the list is taken out, extended and stored back.
            QVariantList items = added[orderId].value(QStringLiteral("items")).toList();
            items << QVariantMap { { QStringLiteral("id"), id },
                { QStringLiteral("dish_name"), line.value(QStringLiteral("dish_name")) },
                { QStringLiteral("quantity"), line.value(QStringLiteral("quantity")) },
                { QStringLiteral("remark"), line.value(QStringLiteral("remark")) } };
            added[orderId].insert(QStringLiteral("items"), items);
        }
        // The stream may have raised the mark beyond this page during the wait, so it must not be
        // set back.
        m_newestLineId = std::max(m_newestLineId, after);
        if (after >= latest || lines.isEmpty())
            break;
    }
    // Notices wait until all pages are in, so an order whose lines are spread over two pages still
    // gets a single one.
    for (qint64 orderId : std::as_const(orderIds)) {
        QVariantMap data = added.value(orderId);
        // The stream may have told of some of them while the lines were read.
        QVariantList fresh;
        for (const QVariant& item : data.value(QStringLiteral("items")).toList())
            if (!m_announcedLines.contains(item.toMap().value(QStringLiteral("id")).toLongLong()))
                fresh << item;
        if (fresh.isEmpty())
            continue;
        data.insert(QStringLiteral("items"), fresh);
        guarded([&] { onDishesAdded(data); });
    }
}

void StationNotices::onWaiterCalled(qint64 tableId, const QVariantMap& data)
{
    const QVariant nameValue = data.value(QStringLiteral("table_name"));
    const QString table = nameValue.isNull() ? UnknownTable : nameValue.toString();
    AppLogger::business(QStringLiteral("呼叫服务员"), QVariantMap { { QStringLiteral("table"), table } });
    // The sound may be refused by claimAlert, but the notification is made for each call.
    playCallRing();
    NotificationService::instance().notifyCallWaiter(tableId, table);
}

void StationNotices::onKitchenChanged(qint64 orderId, const QVariantMap& data)
{
    const QVariant status = data.value(QStringLiteral("kitchen_status"));
    // Other kitchen states, and a status that is not text, cause no notice.
    if (status.typeId() != QMetaType::QString || status.toString() != KitchenStatus::Done)
        return;
    // A runner must know where to carry the dishes: the event's table, else the order's.
    const QVariant name = data.value(QStringLiteral("table_name"));
    if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
        notifyServed(orderId, name.toString());
    else
        notifyServedAt(orderId);
}

// Finds the table by reading the order. A known order without a table name is called a takeaway;
// an id of 0 or less, an empty answer or a failed read leaves the unknown-table text, so the
// served notice goes out in each case.
QCoro::Task<void> StationNotices::notifyServedAt(qint64 orderId)
{
    QString table = UnknownTable;
    if (orderId > 0) {
        try {
            const Record order = co_await ApiClient::getOrderById(orderId);
            if (!order.isEmpty())
                table = textOr(order.value(QStringLiteral("table_name")), OrderStatus::Takeaway);
        } catch (const std::exception& e) {
            AppLogger::warning(QStringLiteral("出餐提醒: 读取订单失败"), {}, errorText(e));
        }
    }
    // By now the caller's guarded() may have returned, so the coroutine needs a guard of its own.
    guarded([&] { notifyServed(orderId, table); });
}

void StationNotices::notifyServed(qint64 orderId, const QString& table)
{
    AppLogger::business(QStringLiteral("菜品已出餐SSE"), QVariantMap { { QStringLiteral("table"), table } });
    playDing();
    NotificationService::instance().notifyKitchenDone(table, ServedMessage, orderId);
}

void StationNotices::onItemUrgent(const QVariantMap& data)
{
    const QString table = textOr(data.value(QStringLiteral("table_name")), UnknownTable);
    const QVariant dishName = data.value(QStringLiteral("dish_name"));
    // The event's message stands in for a missing dish name, and empty text if that is missing
    // too.
    const QString dish
        = dishName.isNull() ? textOr(data.value(QStringLiteral("message")), QString()) : dishName.toString();
    AppLogger::business(QStringLiteral("催菜SSE"),
        QVariantMap { { QStringLiteral("table"), table }, { QStringLiteral("dish"), dish } });
    playCallRing();
    // For table A1 and dish 鱼 the spoken text is 催菜提醒，A1，鱼，请优先制作.
    NotificationService::instance().speakForEvent(QStringLiteral("urgent dish"),
        QStringLiteral("催菜提醒，") + table + QStringLiteral("，") + dish + QStringLiteral("，请优先制作"));
}

void StationNotices::onUpdateAvailable(const QVariantMap& data)
{
    const QString version = textOr(data.value(QStringLiteral("version")), QString());
    QString notes = textOr(data.value(QStringLiteral("release_notes")), QString());
    if (notes.isEmpty())
        notes = QStringLiteral("请前往设置 → 检查更新");
    AppLogger::business(
        QStringLiteral("收到更新通知"), QVariantMap { { QStringLiteral("version"), version } });
    // Uses the kitchen notice for a different purpose: the headline goes where notifyServed passes
    // the table, the notes go in as the message, and no order id is given.
    NotificationService::instance().notifyKitchenDone(QStringLiteral("发现新版本 v") + version, notes);
}

void StationNotices::playDing()
{
    // A refused claim only keeps the sound silent; callers go on with their notification.
    if (!NotificationService::instance().claimAlert(QStringLiteral("ding")))
        return;
    // Caught here and not left to guarded(), because the handlers play the sound first and an
    // exception would cost them the notification.
    try {
        m_dingPlayer.stop();
        m_dingPlayer.play(DingAsset, 0.8);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("播放ding失败"), {}, errorText(e));
    }
}

// Three rings, 600 ms apart; a call after the gap restarts the ring player.
void StationNotices::playCallRing()
{
    // Claimed once for the whole series; the later rings do not ask again.
    if (!NotificationService::instance().claimAlert(QStringLiteral("ring")))
        return;
    m_ringPlayer.stop();
    ringStep(0);
}

// Each step plays one ring and schedules the next, so the rings start at about 0, 600 and 1200 ms,
// and the call with played = 3 ends the series without blocking the event loop in between.
void StationNotices::ringStep(int played)
{
    if (played >= 3)
        return;
    try {
        m_ringPlayer.play(DingAsset, 1.0);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("播放呼叫铃声失败"), {}, errorText(e));
        // Nothing has been scheduled yet at this point, so a ring that fails also ends the ones
        // after it.
        return;
    }
    QTimer::singleShot(600, this, [this, played] { ringStep(played + 1); });
}
