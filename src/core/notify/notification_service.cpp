/*
 * Turns the station's events into entries of one list, newest first, and passes some of them on to
 * floating notices and speech. The notify methods build an item, first dropping repeats for
 * orders, served dishes and system notices, and hand it to add(), which stamps, lists, trims,
 * signals and may float it. Unread system notices are also mirrored in the preferences by
 * saveKept(), so restoreKept() has to run before anything that saves. Speech is separate from the
 * list: speak() creates the engine when first needed, and claimAlert() spaces out what bursts of
 * events set off.
 */
#include "core/notify/notification_service.h"

#include "core/notify/notice_host.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/speech.h"
#include "core/utils/app_error.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace
{

// The station's own notices that nobody has read yet, kept in the preferences until they are
// read: a start's warning (an import happens once) is not lost to a restart.
const QString kKeptKey = QStringLiteral("unread_system_notices");

bool isKept(const NotificationItem& item)
{
    return item.type == QLatin1String("system") && !item.isRead;
}

// Booleans and texts do not count, so amountOf() reads a text by its own path and takes a boolean
// as 0.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isDecimal(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A value written as it is held: a decimal number always with its decimal part (2.0, 1.5),
// an integer as digits, null as nothing.
QString heldText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (isDecimal(v)) {
        const double d = v.toDouble();
        // Infinity and NaN leave here, as their texts hold neither a point nor an "e" and would
        // otherwise gain a ".0".
        if (!std::isfinite(d))
            return QString::number(d);
        // The shortest text that reads back as the same number: 1.5 stays "1.5", 2.0 comes out as
        // "2" and gets its ".0" below, and a text in exponent form is left as it is.
        QString s = QString::number(d, 'g', QLocale::FloatingPointShortest);
        if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
            s += QStringLiteral(".0");
        return s;
    }
    return v.toString();
}

// An id as text: whole numbers held as doubles (from JSON) lose their ".0".
QString idText(const QVariant& v)
{
    if (isDecimal(v)) {
        const double d = v.toDouble();
        // Below 9.0e15 a double holds whole numbers exactly and the cast fits a qint64, so 42.0
        // gives "42". Fractions and larger values keep heldText()'s form.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
    }
    return heldText(v);
}

// The amount in yuan: numbers and numeric texts count, anything else (NaN, infinity) 0.
double amountOf(const QVariant& v)
{
    double d = 0;
    if (isNumber(v)) {
        d = v.toDouble();
    } else if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            d = 0;
    }
    // A text such as "inf" can parse successfully, so the result is checked here for both paths.
    return std::isfinite(d) ? d : 0;
}

void consoleLine(const QString& line)
{
    qInfo().noquote() << line;
}

} // namespace

NotificationService& NotificationService::instance()
{
    // Never destroyed: the speech engine must not be torn down after the application object.
    static auto* s = new NotificationService;
    return *s;
}

NotificationService::NotificationService()
{
    qRegisterMetaType<NotificationItem>();
}

NotificationService::~NotificationService() = default;

// Joins table, amount and dishes: table "A1", amount 58.5 and two of a dish give "A1 | ¥59 |
// dish×2". A quantity held as a double reads "×2.0", since heldText() keeps the decimal part. A
// missing or null table_name is written as takeaway.
QString NotificationService::newOrderMessage(const NewOrderNotice& order)
{
    const QVariant table = order.value(QStringLiteral("table_name"));
    const QString tablePart = table.isNull() ? QStringLiteral("外卖") : table.toString();

    QStringList dishes;
    const QVariant items = order.value(QStringLiteral("items"));
    if (items.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : items.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap item = entry.toMap();
            dishes << heldText(item.value(QStringLiteral("dish_name"))) + QStringLiteral("×")
                    + heldText(item.value(QStringLiteral("quantity")));
        }
    }

    // Whole yuan, halves away from zero.
    const double amount = std::round(amountOf(order.value(QStringLiteral("total_amount"))));
    // Rounding -0.4 gives negative zero, which would print as "-0"; the comparison replaces it
    // with plain 0.
    return tablePart + QStringLiteral(" | ¥") + QString::number(amount == 0 ? 0.0 : amount, 'f', 0)
        + QStringLiteral(" | ") + dishes.join(QStringLiteral("、"));
}

bool NotificationService::notifyNewOrder(const NewOrderNotice& order)
{
    bool known = false;
    // Going through idText() lets an id held as 42.0 parse as 42. A missing, non-numeric or
    // non-positive id skips the duplicate check, so such an order is listed on each call.
    const qint64 orderId = idText(order.value(QStringLiteral("id"))).toLongLong(&known);
    if (known && orderId > 0) {
        // A client station hears of its own sale twice: from its own screen and from the stream.
        if (m_noticedOrders.contains(orderId))
            return false;
        // The set answers lookups and the list remembers the order of arrival; both must change
        // together. Past MaxNoticedOrders the oldest id leaves both, after which that order could
        // be noticed again.
        m_noticedOrders.insert(orderId);
        m_noticedOrderList.append(orderId);
        if (m_noticedOrderList.size() > MaxNoticedOrders)
            m_noticedOrders.remove(m_noticedOrderList.takeFirst());
        // Notices may come out of order: 12 followed by 11 leaves 12 as the newest.
        m_newestOrderId = std::max(m_newestOrderId, orderId);
    }
    NotificationItem item;
    item.id = QStringLiteral("order_") + idText(order.value(QStringLiteral("id"))) + QLatin1Char('_')
        + QString::number(Clock::nowMs());
    item.type = QStringLiteral("order");
    item.title = QStringLiteral("🔔 新订单");
    item.message = newOrderMessage(order);
    add(std::move(item));
    return true;
}

void NotificationService::notifyCallWaiter(qint64 tableId, const QString& tableName)
{
    NotificationItem item;
    item.id = QStringLiteral("call_") + QString::number(tableId) + QLatin1Char('_')
        + QString::number(Clock::nowMs());
    item.type = QStringLiteral("call");
    item.title = QStringLiteral("🙋 呼叫服务员");
    item.message = tableName + QStringLiteral(" 顾客呼叫服务员！");
    add(std::move(item));
}

bool NotificationService::claimServedNotice(qint64 orderId)
{
    // Without a known order there is nothing to compare, so the claim is granted and not recorded.
    if (orderId <= 0)
        return true;
    const qint64 now = Clock::nowMs();
    // Old claims go, so the table stays small over a day.
    for (auto it = m_servedNoticeMs.begin(); it != m_servedNoticeMs.end();)
        it = now - it.value() > ServedNoticeWindowMs ? m_servedNoticeMs.erase(it) : std::next(it);
    // Expired claims are gone by now, so any entry found is within the window. A refusal leaves
    // the old time in place, so repeated attempts do not prolong the window.
    if (m_servedNoticeMs.contains(orderId))
        return false;
    m_servedNoticeMs.insert(orderId, now);
    return true;
}

void NotificationService::notifyKitchenDone(const QString& first, const QString& second, qint64 orderId)
{
    NotificationItem item;
    item.id = QStringLiteral("kitchen_") + QString::number(Clock::nowMs());
    item.type = QStringLiteral("kitchen");
    item.title = QStringLiteral("🍳 出餐提醒");
    item.message = first + QLatin1Char(' ') + second;
    // The screen that served the order and the order's event tell the same news: listed once.
    const qint64 now = Clock::nowMs();
    if (orderId > 0) {
        const auto listed = m_servedListed.constFind(orderId);
        // Only the last message listed for the order is compared, so a different dish of the same
        // order is still listed.
        if (listed != m_servedListed.cend() && listed->first == item.message
            && now - listed->second <= ServedNoticeWindowMs) {
            // The earlier claim may have lapsed while the listing is still recent: claimed at 0 s,
            // listed at 3 s, repeated at 6 s. Claiming again keeps the other tellers of this news
            // from floating it; a claim still running is unchanged.
            claimServedNotice(orderId);
            return;
        }
        // Entries are not removed by age, so the table is emptied once it holds more than MaxItems
        // orders. At worst a message repeated just then is listed twice.
        if (m_servedListed.size() > MaxItems)
            m_servedListed.clear();
        m_servedListed.insert(orderId, { item.message, now });
    }
    // A refused claim still lists the item, only without the floating notice.
    add(std::move(item), claimServedNotice(orderId));
}

// Each dish reads "dish×2", followed by its remark in full-width brackets when there is one.
// Entries that are not maps are skipped.
QString NotificationService::dishesAddedMessage(const QString& tableName, const QVariantList& items)
{
    QStringList dishes;
    for (const QVariant& entry : items) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap line = entry.toMap();
        QString dish = heldText(line.value(QStringLiteral("dish_name"))) + QStringLiteral("×")
            + heldText(line.value(QStringLiteral("quantity")));
        const QString remark = heldText(line.value(QStringLiteral("remark")));
        if (!remark.isEmpty())
            dish += QStringLiteral("（") + remark + QStringLiteral("）");
        dishes << dish;
    }
    return tableName + QLatin1Char(' ') + dishes.join(QStringLiteral("、"));
}

void NotificationService::notifyDishesAdded(const QString& tableName, const QVariantList& items)
{
    NotificationItem item;
    item.id = QStringLiteral("kitchen_") + QString::number(Clock::nowMs());
    item.type = QStringLiteral("kitchen");
    item.title = QStringLiteral("🍳 加菜");
    item.message = dishesAddedMessage(tableName, items);
    add(std::move(item));
}

void NotificationService::notifySystem(const QString& title, const QString& message)
{
    // One entry for one thing to read: a warning that each start repeats is listed once.
    for (const NotificationItem& listed : std::as_const(m_items))
        if (isKept(listed) && listed.title == title && listed.message == message)
            return;
    NotificationItem item;
    // The list's size helps tell apart notices made within the same millisecond; markRead() and
    // restoreKept() find items by id.
    item.id = QStringLiteral("system_") + QString::number(Clock::nowMs()) + QLatin1Char('_')
        + QString::number(m_items.size());
    item.type = QStringLiteral("system");
    item.title = title;
    item.message = message;
    add(std::move(item), false);
    // Must follow add(), because saveKept() writes what m_items holds.
    saveKept();
}

// Call this before notifySystem(), markRead() or clear(): saving rewrites the whole key from
// m_items and would lose stored notices not yet loaded. Items are appended directly, not through
// add(), so they keep their time and send no signal.
void NotificationService::restoreKept()
{
    // A missing or unreadable value gives an empty array, and nothing is restored.
    const QJsonArray kept = QJsonDocument::fromJson(Prefs::getString(kKeptKey).toUtf8()).array();
    for (const QJsonValue& value : kept) {
        const QJsonObject o = value.toObject();
        NotificationItem item;
        item.id = o.value(QStringLiteral("id")).toString();
        item.type = QStringLiteral("system");
        item.title = o.value(QStringLiteral("title")).toString();
        item.message = o.value(QStringLiteral("message")).toString();
        item.time
            = QDateTime::fromMSecsSinceEpoch(qint64(o.value(QStringLiteral("time")).toDouble()), Qt::UTC);
        // Comparing ids makes a second call harmless: notices already listed are not added again.
        const bool listed = std::any_of(
            m_items.cbegin(), m_items.cend(), [&item](const NotificationItem& i) { return i.id == item.id; });
        if (item.id.isEmpty() || item.message.isEmpty() || listed)
            continue;
        // Older than anything of this run; kept newest first.
        m_items.append(item);
    }
}

void NotificationService::saveKept()
{
    QJsonArray kept;
    for (const NotificationItem& item : std::as_const(m_items)) {
        if (!isKept(item))
            continue;
        kept.append(QJsonObject { { QStringLiteral("id"), item.id }, { QStringLiteral("title"), item.title },
            { QStringLiteral("message"), item.message },
            { QStringLiteral("time"), double(item.time.toMSecsSinceEpoch()) } });
    }
    // With nothing left unread the key is removed, so the next start finds nothing to restore.
    if (kept.isEmpty()) {
        if (Prefs::contains(kKeptKey))
            Prefs::remove(kKeptKey);
        return;
    }
    Prefs::setString(kKeptKey, QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)));
}

void NotificationService::add(NotificationItem item, bool floating)
{
    // Kept in UTC: the local time's conversion reads the zone file each call, once an order in
    // a rush. The centre shows it in local time.
    item.time = QDateTime::fromMSecsSinceEpoch(Clock::nowMs(), Qt::UTC);
    item.isRead = false;
    m_items.prepend(item);
    // The oldest go first, but not a system notice nobody has read yet.
    for (qsizetype i = m_items.size() - 1; i >= 0 && m_items.size() > MaxItems; --i) {
        // Walking from the end, a removal shifts only items already looked at. If unread system
        // notices fill the list, the walk reaches index 0 and drops the new item itself; its
        // signal and floating notice still go out, from the local copy. Unread system notices
        // alone can exceed MaxItems.
        const NotificationItem& old = m_items.at(i);
        if (old.type != QLatin1String("system") || old.isRead)
            m_items.removeAt(i);
    }
    // Listeners run after this call has returned and see the item already listed.
    QMetaObject::invokeMethod(
        this, [this, item] { emit onNotification(item); }, Qt::QueuedConnection);
    consoleLine(QStringLiteral("Notification: [") + item.type + QStringLiteral("] ") + item.title
        + QStringLiteral(" - ") + item.message);
    // Orders and system notices are only listed, whatever the caller passes for floating.
    if (floating && (item.type == QLatin1String("kitchen") || item.type == QLatin1String("call")))
        showFloating(item);
}

void NotificationService::showFloating(const NotificationItem& item)
{
    if (!NoticeHost::host())
        return;
    // Calls are orange with a bell; the kitchen's news in the brand red with the restaurant icon.
    const NoticeKind kind = item.type == QLatin1String("call") ? NoticeKind::Warning : NoticeKind::Kitchen;
    QString message = item.message;
    // The ellipsis counts towards the limit: 159 characters and "…" make 160.
    if (message.size() > NoticeMaxChars)
        message = message.left(NoticeMaxChars - 1) + QStringLiteral("…");
    const QString title = item.title;
    // After the current frame; the host may have gone meanwhile, and show() checks for it.
    QTimer::singleShot(0, this, [title, message, kind] { NoticeHost::show(title, message, kind, NoticeMs); });
}

QList<NotificationItem> NotificationService::getByType(const QString& type) const
{
    QList<NotificationItem> out;
    for (const auto& item : m_items)
        if (item.type == type)
            out << item;
    return out;
}

int NotificationService::unreadCount() const
{
    int n = 0;
    for (const auto& item : m_items)
        n += item.isRead ? 0 : 1;
    return n;
}

void NotificationService::markRead(const QString& id)
{
    for (auto& item : m_items) {
        if (item.id == id) {
            // Read before the flag changes, since isKept() is false for an item already read.
            // Saving then drops it from the stored notices.
            const bool kept = isKept(item);
            item.isRead = true;
            if (kept)
                saveKept();
            return;
        }
    }
}

void NotificationService::markAllRead()
{
    // Taken before the loop marks the items, for the same reason as in markRead().
    const bool anyKept = std::any_of(m_items.cbegin(), m_items.cend(), isKept);
    for (auto& item : m_items)
        item.isRead = true;
    if (anyKept)
        saveKept();
}

void NotificationService::clear()
{
    const bool anyKept = std::any_of(m_items.cbegin(), m_items.cend(), isKept);
    m_items.clear();
    // Saving the emptied list removes the key, so cleared notices do not return at the next start.
    if (anyKept)
        saveKept();
}

void NotificationService::announceNewOrder(const QString& tableName)
{
    speak(QStringLiteral("新订单，") + tableName);
}

void NotificationService::announceRushOrder(const QString& dishName)
{
    speak(QStringLiteral("催菜，，") + dishName);
}

bool NotificationService::initSpeech()
{
    try {
        // The engine is set up in a local variable and moved to m_tts only when each step
        // succeeded; a throw midway destroys it and leaves m_tts empty.
        auto engine = Speech::createEngine();
        engine->setLanguage(QStringLiteral("zh-CN"));
        engine->setRate(0.5);
        engine->setVolume(1.0);
        m_tts = std::move(engine);
        m_ttsReady = true;
        m_ttsFailedMs.reset();
        consoleLine(QStringLiteral("TTS初始化成功"));
    } catch (const std::exception& e) {
        m_tts.reset();
        m_ttsReady = false;
        m_ttsFailedMs = Clock::nowMs();
        consoleLine(QStringLiteral("TTS初始化失败: ") + errorText(e));
    }
    return m_ttsReady;
}

void NotificationService::speak(const QString& text)
{
    if (!m_tts) {
        // After a failure at 12:00, a text at 12:04 is dropped silently and one at 12:05 tries the
        // engine again.
        if (m_ttsFailedMs && Clock::nowMs() - *m_ttsFailedMs < SpeechRetryMs)
            return;
        initSpeech();
    }
    if (!m_ttsReady)
        return;
    try {
        m_tts->say(text);
    } catch (const std::exception& e) {
        // The engine is kept after a failed announcement, so the next text goes to it without a
        // new set-up.
        consoleLine(QStringLiteral("TTS播报失败: ") + errorText(e));
    }
}

bool NotificationService::claimAlert(const QString& kind)
{
    // Elapsed time does not jump when the system clock is set, so such a change can neither
    // silence alerts nor let them through early.
    static QElapsedTimer monotonic;
    if (!monotonic.isValid())
        monotonic.start();
    // Never 0, so that a kind not yet claimed reads as long ago.
    const qint64 now = monotonic.elapsed() + AlertGapMs;
    const auto last = m_alertMs.constFind(kind);
    // A refusal does not move the stored time: claimed at 0 ms, a try at 1500 ms is refused and
    // one at 2000 ms passes.
    if (last != m_alertMs.cend() && now - *last < AlertGapMs)
        return false;
    m_alertMs.insert(kind, now);
    return true;
}

void NotificationService::speakForEvent(const QString& kind, const QString& text)
{
    // The prefix keeps announcements apart from sounds claimed under the same kind. The claim is
    // spent even when speak() then stays silent for want of an engine.
    if (claimAlert(QStringLiteral("speech ") + kind))
        speak(text);
}

void NotificationService::resetForTest()
{
    m_alertMs.clear();
    // Emptied directly, because clear() would also remove the stored system notices.
    m_items.clear();
    m_noticedOrderList.clear();
    m_noticedOrders.clear();
    m_newestOrderId = 0;
    m_servedNoticeMs.clear();
    m_servedListed.clear();
    m_tts.reset();
    m_ttsReady = false;
    m_ttsFailedMs.reset();
}
