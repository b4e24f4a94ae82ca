#pragma once

// A fresh database file per test case: its own root folder (exe, data, config), its own
// preferences file, a fixed clock, opened through the program's own open and seed.
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class DbFixture
{
public:
    // Preferences not yet written go to this folder now, before it is removed: written at the
    // program's exit they would make it again and leave it behind.
    ~DbFixture() { Prefs::setStorePath({}); }

    // Call from the test's init(): closes the previous file and opens a new seeded one.
    void fresh()
    {
        DBHelper::closeDb();
        const QString root = m_dir.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(root);
        AppPaths::setRoot(root);
        Prefs::setStorePath(root + QStringLiteral("/prefs.ini"));
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        DBHelper::init();
    }

    // Like fresh(), but the file is first written by the given SQL (an older version's
    // file, see old_db_files.h) and then opened, and so upgraded, by the program's own open.
    void fromOldFile(const QStringList& statements)
    {
        DBHelper::closeDb();
        const QString root = m_dir.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(root + QStringLiteral("/data"));
        AppPaths::setRoot(root);
        Prefs::setStorePath(root + QStringLiteral("/prefs.ini"));
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        const QString name = QStringLiteral("old_file_writer");
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(DBHelper::dbPath());
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            for (const QString& sql : statements)
                QVERIFY2(q.exec(sql), qPrintable(sql));
            q.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
        DBHelper::init();
    }

    void done()
    {
        DBHelper::closeDb();
        Clock::reset();
    }

    // A bytewise snapshot of every user table, to show that a refused call wrote nothing.
    static QString dump()
    {
        QString out;
        for (const Record& t :
            DBHelper::query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                           "LIKE 'sqlite_%' ORDER BY name"))) {
            const QString name = t.value(QStringLiteral("name")).toString();
            out += QStringLiteral("[%1]\n").arg(name);
            for (const Record& r :
                DBHelper::query(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(name))) {
                QStringList cells;
                for (auto it = r.cbegin(); it != r.cend(); ++it)
                    cells << it.key() + QLatin1Char('=')
                            + (it.value().isNull() ? QStringLiteral("NULL") : it.value().toString());
                out += cells.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        }
        return out;
    }

    static qint64 count(const QString& sql, const QVariantList& args = {})
    {
        return DBHelper::scalar(sql, args).toLongLong();
    }

private:
    QTemporaryDir m_dir;
    int m_case = 0;
};

// Runs a call that must throw; answers the message (empty when nothing was thrown).
template <typename F> QString thrownBy(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
