#pragma once

// Another program holding the whole database file: its own connection, a journal of its own
// kind, an exclusive transaction. let() commits it; the holder closes when it goes.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

class FileHolder
{
public:
    explicit FileHolder(const QString& path)
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        holder.setDatabaseName(path);
        QSqlQuery q(holder);
        m_held = holder.open() && q.exec(QStringLiteral("PRAGMA journal_mode = DELETE"))
            && q.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~FileHolder()
    {
        QSqlDatabase::database(kName).close();
        QSqlDatabase::removeDatabase(kName);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool held() const { return m_held; }
    void let() { QSqlQuery(QSqlDatabase::database(kName)).exec(QStringLiteral("COMMIT")); }

private:
    static inline const QString kName = QStringLiteral("tst_holder");
    bool m_held = false;
};
