#pragma once

#include <QObject>
#include <QVariantMap>

#include "core/platform/sound.h"

// Turns the station's events into sounds, notices and speech: new orders, waiter calls,
// served orders, rushed dishes and update offers, whether this station announced them or its
// push client heard them from a main station. Every station starts it once at start-up.
// One per process; GUI thread only.
class StationNotices : public QObject
{
    Q_OBJECT
public:
    static StationNotices& instance();

    // Subscribes to StationEvents; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

private:
    StationNotices() = default;
    void onOrderPlaced(const QVariantMap& data);
    void onWaiterCalled(qint64 tableId, const QVariantMap& data);
    void onKitchenChanged(const QVariantMap& data);
    void onItemUrgent(const QVariantMap& data);
    void onUpdateAvailable(const QVariantMap& data);
    void playDing();
    void playCallRing();
    void ringStep(int played);

    bool m_started = false;
    SoundPlayer m_dingPlayer { QStringLiteral("ding") };
    SoundPlayer m_ringPlayer { QStringLiteral("ring") };
};
