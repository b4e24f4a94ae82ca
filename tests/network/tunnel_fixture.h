#pragma once

#include "../fixtures_dir.h"

// The fake tunnel clients (POSIX shell scripts from tests/fixtures/tunnel) copied into a
// temporary folder that the tunnel service searches instead of its own, with their control
// file and the log of the calls they got; preferences in the same folder.

#include "core/network/tunnel_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

namespace tunnelfx
{

inline QString fixture(const QString& name)
{
    return fixturesDir() + QStringLiteral("/tunnel/") + name;
}

struct Clients {
    QTemporaryDir dir;

    explicit Clients(const QStringList& present = { QStringLiteral("cpolar"), QStringLiteral("natapp") })
    {
        AppPaths::setRoot(dir.filePath(QStringLiteral("root")));
        Prefs::setStorePath(dir.filePath(QStringLiteral("prefs/prefs.ini")));
        QDir().mkpath(bin());
        for (const QString& name : present) {
            const QString to = QDir(bin()).filePath(name);
            QFile::copy(fixture(name), to);
            QFile::setPermissions(
                to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        TunnelService::setClientDirForTest(bin());
    }
    ~Clients()
    {
        TunnelService::instance().resetForTest();
        TunnelService::setClientDirForTest({});
        TunnelService::setConsoleForTest({});
    }
    QString bin() const { return dir.filePath(QStringLiteral("bin")); }
    void control(const QString& text)
    {
        QFile f(QDir(bin()).filePath(QStringLiteral("control")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    QStringList calls() const
    {
        QFile f(QDir(bin()).filePath(QStringLiteral("calls.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Running clients started from this folder (read from /proc, as pgrep would). A client's
    // own short-lived forks (its command substitutions) carry its command line too: only
    // processes whose parent is not itself such a client count. Such a fork may outlive a
    // client ended at that moment by a few milliseconds: callers wait for the count.
    int running() const
    {
        const QByteArray needle = bin().toUtf8();
        QHash<qint64, qint64> parentOf; // matching pid -> its parent
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 id = pid.toLongLong(&ok);
            if (!ok)
                continue;
            QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (!cmd.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = cmd.readAll();
            if (!line.contains(needle + "/cpolar") && !line.contains(needle + "/natapp"))
                continue;
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray st = stat.readAll();
            const qsizetype close = st.lastIndexOf(')');
            const QList<QByteArray> fields = st.mid(close + 2).split(' ');
            if (fields.value(0) == "Z")
                continue; // ended, not yet reaped
            parentOf.insert(id, fields.value(1).toLongLong());
        }
        int n = 0;
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
            if (!parentOf.contains(it.value()))
                ++n;
        return n;
    }
};

inline TunnelConfig config(TunnelProvider provider, const QString& token, const QString& subdomain = {},
    const QString& region = QStringLiteral("cn"))
{
    TunnelConfig c;
    c.provider = provider;
    c.authtoken = token;
    c.subdomain = subdomain;
    c.region = region;
    return c;
}

} // namespace tunnelfx
