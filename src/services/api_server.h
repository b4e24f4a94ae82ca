#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>

// The station's HTTP server for phones and client stations.
class ApiServer {
public:
    // Sends one event to every open /api/events stream; never raises. With no stream
    // open it does nothing.
    static void broadcastEvent(const QString& type, const QVariantMap& data);

    // Test seam: observe every broadcast (type, data).
    using BroadcastHook = std::function<void(const QString& type, const QVariantMap& data)>;
    static void setBroadcastHookForTests(BroadcastHook hook);
};
