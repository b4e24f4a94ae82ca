#pragma once

#include "utils/record.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <optional>

class QNetworkAccessManager;

// The one door through which screens read and write business data. In "standalone" and
// "server" mode each data method calls the matching DBHelper method and returns its
// result unchanged; in "client" mode it sends one request to the main station at
// serverUrl() and reads the answer. Static members only; everything runs on the GUI
// thread's event loop.
//
// Client road rules:
//  - at most 4 attempts of 10 s each (the whole attempt, body included), waits of 1, 2
//    and 4 s after a failed one; an attempt fails only when no JSON object comes back;
//  - a first-attempt answer {code: -1} that is HTTP 401 or names a token/auth problem
//    renews the admin token once and goes straight on to attempt 2;
//  - every POST, PUT and DELETE carries one Idempotency-Key for all its attempts, so the
//    main station carries a retried write out once;
//  - query values are percent-encoded as UTF-8.
class ApiClient {
public:
    using Envelope = Record; // {code, message, data}

    // ===== Mode, address and token =====
    static QCoro::Task<void> init();
    static bool useLocalDb();      // true unless the mode is "client"
    static bool startHttpServer(); // same as useLocalDb
    static bool isClient();
    static bool isServer();
    static QString mode();
    static QString serverUrl();
    static QString authToken();
    // Store at once in memory and in the preferences. setMode does not check the value.
    static void setMode(const QString& mode);
    static void setServerUrl(const QString& url); // trailing "/" removed
    static void setAuthToken(const QString& token);

    // Admin login against the main station; stores the token it gets. Never raises.
    static QCoro::Task<bool> testConnection();
    // Staff login by name and plain password: {code 0, data {employee}} or {code != 0,
    // message}. The employee record never carries a password key.
    static QCoro::Task<Envelope> authLogin(QString userName, QString password);

    // ===== Request functions (client road) =====
    static QCoro::Task<Envelope> httpGet(QString path);
    static QCoro::Task<Envelope> httpPost(QString path, Record body); // raises when no address is set
    static QCoro::Task<Envelope> httpPut(QString path, Record body);
    static QCoro::Task<Envelope> httpDelete(QString path);
    // Percent-encodes one query value (UTF-8).
    static QString q(const QString& value);
    static QString q(qint64 value) { return QString::number(value); }

    // Readers of answers (the reading kinds). They raise AppError on a `data` of the wrong
    // shape.
    static RecordList extractList(const QVariant& value, const QString& key);
    static RecordList toList(const QVariant& value);
    static RecordList toRecordList(const QVariant& list, const QString& what);
    static Record readRecord(const Envelope& answer);                  // kind "record"
    static Record readRecordOrNull(const Envelope& answer); // kind "record or null": empty = null
    static qint64 readIntAt(const Envelope& answer, const QString& key); // kind "number at K"
    static qint64 toInteger(const QVariant& value, const QString& what);
    static bool isSuccess(const Envelope& answer);                     // code is 0
    // Kinds echo and none: raise with the answer's message unless code is 0.
    static void requireSuccess(const Envelope& answer);
    static QString messageOf(const Envelope& answer);

    // The shared HTTP client.
    static QNetworkAccessManager* network();

    // Test seam: scales the 10 s attempt limit and the 1, 2 and 4 s waits (1.0 = real).
    static void setTimeScaleForTests(double factor);

private:
    static QCoro::Task<Envelope> withRetry(QByteArray verb, QString path, std::optional<QByteArray> body);
    static QCoro::Task<void> refreshToken();
    static QCoro::Task<Envelope> authLoginLocal(QString userName, QString password);
};
