#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class SpeechEngine;

// One in-app notice.
struct NotificationItem {
    QString id;
    QString type; // "order", "call", "kitchen" or "system"
    QString title;
    QString message;
    QDateTime time; // UTC
    bool isRead = false;
};
Q_DECLARE_METATYPE(NotificationItem)

// The record handed to notifyNewOrder: id, order_no (not read), table_name, total_amount,
// items (maps with dish_name and quantity).
using NewOrderNotice = QVariantMap;

// The station's in-memory list of the newest notices, the floating notices over any screen
// and spoken announcements. One per process; lives on the GUI thread.
class NotificationService : public QObject
{
    Q_OBJECT
public:
    static NotificationService& instance();

    static constexpr int MaxItems = 100;
    // Floating notices show this long.
    static constexpr int NoticeMs = 5000;
    // Longer messages are cut in the floating notice (the list keeps them whole).
    static constexpr int NoticeMaxChars = 160;

    // One notice per order: false, and nothing listed, when the order (by its id) has had
    // one already, whether the station placed it, announced it or heard it from a stream.
    bool notifyNewOrder(const NewOrderNotice& order);
    void notifyCallWaiter(qint64 tableId, const QString& tableName);
    // Listed unless the same message was listed for `orderId` in the last moments; floating
    // only when `orderId` (0: none known) has had no served notice then (claimServedNotice).
    void notifyKitchenDone(const QString& first, const QString& second, qint64 orderId = 0);
    // One floating "served" notice per order on this station: the screen that served a dish,
    // the dish's event and the order's kitchen status all tell of it within moments. True
    // (and the order claimed) when none was shown for it within ServedNoticeWindowMs.
    bool claimServedNotice(qint64 orderId);
    static constexpr qint64 ServedNoticeWindowMs = 5000;
    // A failed start of the speech engine is tried again no sooner than this: each try starts
    // the speech daemon's process, and a daemon that is not there at one order is not there
    // at the next.
    static constexpr qint64 SpeechRetryMs = 5 * 60 * 1000;
    // "加菜": the table and the dishes appended to its open order (maps with dish_name,
    // quantity and remark), as a kitchen notice.
    void notifyDishesAdded(const QString& tableName, const QVariantList& items);
    // What the station itself must tell a manager (what a start did to the database file): listed
    // without a floating notice of its own, and kept past the list's limit and across restarts
    // (in the preferences, key unread_system_notices) until it is read or cleared. The same
    // title and message while one is unread adds nothing.
    void notifySystem(const QString& title, const QString& message);
    // Lists the system notices of earlier runs that were not read; the start calls it first.
    void restoreKept();

    // Orders that have had their notice, and the newest of them (0: none yet).
    bool hasOrderNotice(qint64 orderId) const { return m_noticedOrders.contains(orderId); }
    qint64 newestOrderId() const { return m_newestOrderId; }

    // Speak without waiting for the speech to end. Never throw.
    void announceNewOrder(const QString& tableName);
    void announceRushOrder(const QString& dishName);
    // Sets the engine up on first use (and again after a failed set-up), then speaks.
    void speak(const QString& text);

    // Sounds and announcements that events set off sound at most once per AlertGapMs of each
    // kind ("ding", "ring", one per announcement), however many events a burst brings: true,
    // and the kind claimed, when none of it was claimed within the gap.
    static constexpr qint64 AlertGapMs = 2000;
    bool claimAlert(const QString& kind);
    // speak() for an event's announcement of the kind, unless one was spoken within AlertGapMs.
    void speakForEvent(const QString& kind, const QString& text);

    QList<NotificationItem> notifications() const { return m_items; }
    QList<NotificationItem> getByType(const QString& type) const;
    int unreadCount() const;
    void markRead(const QString& id);
    void markAllRead();
    void clear();

    // The message notifyNewOrder writes for an order record.
    static QString newOrderMessage(const NewOrderNotice& order);
    // The message notifyDishesAdded writes.
    static QString dishesAddedMessage(const QString& tableName, const QVariantList& items);

    // Test seam: forget the items and the speech engine (as a restart does: the unread system
    // notices stay kept).
    void resetForTest();
    // Test seam: the next sound or speech of every kind is heard at once, however lately the
    // last one was (the 2 s gap between alerts starts afresh).
    void forgetAlertsForTest() { m_alertMs.clear(); }

signals:
    // Each added item, once, delivered after the adding call has returned. Connect with the
    // screen as context object so the subscription ends with it.
    void onNotification(const NotificationItem& item);

private:
    NotificationService();
    ~NotificationService() override;
    void add(NotificationItem item, bool floating = true);
    void showFloating(const NotificationItem& item);
    void saveKept();
    bool initSpeech();

    QList<NotificationItem> m_items;
    // Ids of the orders noticed lately, oldest first, and the same as a set.
    static constexpr int MaxNoticedOrders = 1000;
    QList<qint64> m_noticedOrderList;
    QSet<qint64> m_noticedOrders;
    qint64 m_newestOrderId = 0;
    QHash<qint64, qint64> m_servedNoticeMs; // order id → when its served notice showed
    QHash<QString, qint64> m_alertMs; // kind → when it last sounded (monotonic)
    QHash<qint64, QPair<QString, qint64>> m_servedListed; // order id → served message listed, when
    std::unique_ptr<SpeechEngine> m_tts;
    bool m_ttsReady = false;
    std::optional<qint64> m_ttsFailedMs; // when the last start of the engine failed
};
