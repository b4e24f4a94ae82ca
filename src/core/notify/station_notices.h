#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include "core/platform/sound.h"

// Turns the station's events into sounds, notices and speech: new orders, dishes added,
// waiter calls, served orders, rushed dishes and update offers, whether this station announced
// them or its push client heard them from a main station. Every station starts it once at
// start-up. One notice per order, whichever road told of it first.
//
// On a client station it also makes up for the stream's gaps: when the push client's stream
// comes up it reads the main station's newest orders (the first time only to learn where they
// stand) and announces those after the newest order it has announced. One read at a time.
// One per process; GUI thread only.
class StationNotices : public QObject
{
    Q_OBJECT
public:
    static StationNotices& instance();

    // Subscribes to StationEvents; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }
    // Reads of the main station's newest orders begun after the stream came up.
    int catchUpsStarted() const { return m_catchUpsStarted; }
    bool isCatchingUp() const { return m_catchingUp; }

    // The newest order line this station has announced as added (or learnt of at the first
    // catch-up): a catch-up announces the lines added above it.
    qint64 newestLineId() const { return m_newestLineId; }

    // Test seam: forget what the main station's order list was known to hold.
    void resetForTest();

    // The served notice of an order whose every dish is out, after its table.
    inline static const QString ServedMessage = QStringLiteral("全部菜品已出餐，请上菜");

    // Orders read per catch-up at most: pages of the order list.
    static constexpr int CatchUpPages = 5;

private:
    StationNotices() = default;
    void onOrderPlaced(qint64 orderId, const QVariantMap& data);
    void onDishesAdded(const QVariantMap& data);
    void onStreamUp();
    QCoro::Task<void> catchUp();
    QCoro::Task<void> catchUpOnce();
    QCoro::Task<void> catchUpLines(bool baseline, qint64 fromLineId, qint64 wholeOrdersAbove);
    void rememberLines(const QVariantList& items);
    void onWaiterCalled(qint64 tableId, const QVariantMap& data);
    void onKitchenChanged(qint64 orderId, const QVariantMap& data);
    QCoro::Task<void> notifyServedAt(qint64 orderId);
    void notifyServed(qint64 orderId, const QString& table);
    void onItemUrgent(const QVariantMap& data);
    void onUpdateAvailable(const QVariantMap& data);
    void playDing();
    void playCallRing();
    void ringStep(int played);

    bool m_started = false;
    bool m_catchingUp = false;
    bool m_catchUpAgain = false;
    int m_catchUpsStarted = 0;
    bool m_haveBaseline = false; // the main station's newest order has been read once
    qint64 m_sinceOrderId = 0; // orders up to this one need no catching up
    qint64 m_newestLineId = 0;
    QSet<qint64> m_announcedLines; // added lines announced above the last catch-up's start
    SoundPlayer m_dingPlayer { QStringLiteral("ding") };
    SoundPlayer m_ringPlayer { QStringLiteral("ring") };
};
