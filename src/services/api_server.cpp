#include "services/api_server.h"

namespace {
ApiServer::BroadcastHook& broadcastHook()
{
    static ApiServer::BroadcastHook hook;
    return hook;
}
} // namespace

void ApiServer::setBroadcastHookForTests(BroadcastHook hook) { broadcastHook() = std::move(hook); }

void ApiServer::broadcastEvent(const QString& type, const QVariantMap& data)
{
    if (broadcastHook())
        broadcastHook()(type, data);
    // The event stream itself arrives with the HTTP server; until then no stream is open.
}
