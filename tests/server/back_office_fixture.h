#pragma once

// A station for the back-office route tests: its own folder with a seeded database file and
// the real server on 127.0.0.1 with an ephemeral port; calls with or without the admin token.

#include "server_fixture.h"

#include "core/data/db_helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

inline QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

inline qint64 countOf(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args).toLongLong();
}

class BackOffice
{
public:
    BackOffice()
    {
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        DBHelper::init();
        ApiServer::setRateLimitForTest(0);
        started = f.start();
    }
    ~BackOffice() { DBHelper::closeDb(); }

    // A call with the admin token (admin) and a JSON body when one is given.
    HttpReply call(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
        bool admin = true, const QString& from = QStringLiteral("127.0.0.1"), Headers headers = {})
    {
        if (!body.isNull())
            headers.emplaceBack("Content-Type", "application/json");
        if (admin)
            headers.emplaceBack("Authorization", f.bearer());
        return f.call(request(method, target, headers, body), from);
    }
    HttpReply get(const QByteArray& target, bool admin = true)
    {
        return call("GET", target, QByteArray(), admin);
    }

    QString folder() const { return f.dir.path(); }

    ServerFixture f;
    bool started = false;
};
