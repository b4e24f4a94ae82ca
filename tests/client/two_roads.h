#pragma once

// One data-client operation on both roads from the same starting file: on the local road, and
// on a client station against a real main station (this process's ApiServer on 127.0.0.1,
// serving its own database file). Each road gets a fresh seeded file; afterwards the rows of
// the tables an operation writes are read back as text so that a test compares the roads.
// Columns that differ by nature (times, tokens) are left out of the comparison.

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace tworoads
{

enum class Road { Local, Client };

inline QString roadName(Road road)
{
    return road == Road::Local ? QStringLiteral("local") : QStringLiteral("client");
}

// Columns never compared: when a row was written, and secrets.
inline const QStringList kVolatile { QStringLiteral("created_at"), QStringLiteral("updated_at"),
    QStringLiteral("paid_at"), QStringLiteral("start_time"), QStringLiteral("end_time"),
    QStringLiteral("timestamp"), QStringLiteral("time"), QStringLiteral("password") };

// This process's server on 127.0.0.1 serving the open file, and the data client on `road`:
// the client road sends every call to that server.
inline bool startMainStation(Road road = Road::Client)
{
    ApiServer::resetForTest();
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start()))
        return false;
    ApiClient::setTimeScaleForTests(0.01);
    if (road == Road::Client) {
        ApiClient::setMode(QStringLiteral("client"));
        ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
        ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    } else {
        ApiClient::setMode(QStringLiteral("standalone"));
    }
    return true;
}

class TwoRoads
{
public:
    ~TwoRoads()
    {
        end();
        Prefs::setStorePath({}); // written now, into the folder before it goes, not at exit
    }

    // A fresh seeded file at a fixed time, the server started on it, and the data client on
    // `road`: the local road reads and writes the file itself, the client road sends every
    // call to the server. `seed` runs on the fresh file before the road is chosen.
    bool begin(Road road, const std::function<void()>& seed = {})
    {
        end();
        const QString root = m_dir.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(root + QStringLiteral("/config"));
        AppPaths::setRoot(root);
        Prefs::setStorePath(root + QStringLiteral("/prefs.ini"));
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        DBHelper::init();
        if (seed)
            seed();
        if (!startMainStation(road))
            return false;
        m_open = true;
        return true;
    }

    void end()
    {
        if (!m_open)
            return;
        m_open = false;
        ApiServer::resetForTest();
        ApiClient::setMode(QStringLiteral("standalone"));
        ApiClient::setTimeScaleForTests(1.0);
        DBHelper::closeDb();
        Clock::reset();
    }

    // The rows of `table` in rowid order, one text per row, `ignore` and kVolatile left out.
    static QStringList rows(const QString& table, const QStringList& ignore = {})
    {
        QStringList out;
        for (const Record& r :
            DBHelper::query(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table))) {
            QStringList cells;
            for (auto it = r.cbegin(); it != r.cend(); ++it) {
                if (ignore.contains(it.key()) || kVolatile.contains(it.key()))
                    continue;
                cells << it.key() + QLatin1Char('=')
                        + (it.value().isNull() ? QStringLiteral("NULL") : it.value().toString());
            }
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    // rows() of several tables, each under its name.
    static QStringList tables(const QStringList& names, const QStringList& ignore = {})
    {
        QStringList out;
        for (const QString& name : names) {
            out << QStringLiteral("[%1]").arg(name);
            out << rows(name, ignore);
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    int m_case = 0;
    bool m_open = false;
};

} // namespace tworoads
