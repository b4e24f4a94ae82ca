#pragma once

// The process in another time zone for as long as this lives, as a station elsewhere; the
// zone before comes back after. An empty zone leaves the zone as it is.
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class InZone
{
public:
    explicit InZone(const QByteArray& zone)
        : m_old(qgetenv("TZ"))
        , m_set(!zone.isEmpty())
    {
        if (m_set) {
            qputenv("TZ", zone);
            tzset();
        }
    }
    ~InZone()
    {
        if (!m_set)
            return;
        if (m_old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }
    InZone(const InZone&) = delete;
    InZone& operator=(const InZone&) = delete;

private:
    QByteArray m_old;
    bool m_set;
};
