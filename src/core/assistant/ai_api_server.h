#pragma once

#include "core/assistant/food_ai_provider.h"
#include "core/assistant/orvanta_brain.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <memory>

struct ApiRequest;
struct ApiResponse;
namespace ApiHttp
{
class Gate;
}

// The assistant's machine interface: seven GET routes under /ai/ with JSON answers, on
// 127.0.0.1 only, for programs on the same PC. Requests whose Host is not this machine's
// loopback name are refused before routing, so a web page that rebinds its own host name to
// 127.0.0.1 cannot read the day's figures.
class AiApiServer
{
public:
    static constexpr int kDefaultPort = 8091;

    AiApiServer(QString product, FoodAiBusinessProvider provider, int port);
    ~AiApiServer();

    // Binds the listener; raises when the port cannot be bound.
    QCoro::Task<void> start();
    int listeningPort() const; // the bound port (differs from the banner's under the test seam)
    // Stops accepting connections and opens the same port again (a restart's overlap).
    bool pauseListening();
    bool resumeListening();

    // "今天一共收了约 N 元，M 单。"
    static QString speak(const JsonObject& sales);
    // The "q" parameter of a query string: form-encoded ("+" is a space), escapes decoded as
    // UTF-8; a broken escape stays as written; the first of repeated keys; "" when missing.
    static QString queryText(const QByteArray& rawQuery, const QByteArray& key);
    // Host header check: 127.0.0.1 or localhost (any case), alone or with the listening port.
    static bool hostAllowed(const QByteArray& host, int port);

    // The process's one interface, created by start-up (a second start-up reuses it).
    static AiApiServer* processInstance();
    static void setProcessInstance(std::unique_ptr<AiApiServer> server);
    static void setPortForTest(int port); // 0 = ephemeral; -1 = the default
    static int listenPort(); // the port start-up binds: 8091 unless the seam says

private:
    ApiResponse dispatch(const ApiRequest& request);
    ApiResponse route(const ApiRequest& request);
    JsonObject askAnswer(const QString& q);

    QString m_product;
    FoodAiBusinessProvider m_provider;
    int m_port;
    std::unique_ptr<OrvantaBrain> m_brain; // made on the first question
    QPointer<ApiHttp::Gate> m_gate;
    quint16 m_pausedPort = 0;
};
