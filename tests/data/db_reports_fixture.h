/*
 * Gives a test a database in a throwaway folder and fills it with orders whose times, methods and
 * amounts the test picks. StationFolder::open must come first, since the row helpers insert
 * through DBHelper into the file it has open. The id answered by addOrder or addPaid is what
 * addLine takes to hang a line on that order.
 */
#pragma once

// A fresh station folder per test case, and order rows written straight into the tables.
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

struct StationFolder {
    std::unique_ptr<QTemporaryDir> dir;

    void open()
    {
        // Closed before dir is replaced, because the assignment below deletes the previous folder
        // along with the file in it.
        DBHelper::closeDb();
        dir = std::make_unique<QTemporaryDir>();
        AppPaths::setRoot(dir->path());
        Prefs::setStorePath(dir->filePath(QStringLiteral("prefs.ini")));
        DBHelper::init();
    }
    void close()
    {
        DBHelper::closeDb();
        // open() leaves the clock alone, so this undoes a time the test itself may have set.
        Clock::reset();
        dir.reset();
    }
};

inline QDateTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Total and final amount are the same, so the order carries no discount. The number is "T" plus
// createdAt, so two orders of the same instant share it.
inline qint64 addOrder(const QString& createdAt, const QString& paymentStatus, const QString& method,
    double finalAmount, const QString& orderStatus = QStringLiteral("已完成"))
{
    return DBHelper::insert(QStringLiteral("orders"),
        { { QStringLiteral("order_no"), QStringLiteral("T") + createdAt }, { QStringLiteral("table_id"), 0 },
            { QStringLiteral("table_name"), QStringLiteral("柜台") },
            { QStringLiteral("total_amount"), finalAmount }, { QStringLiteral("final_amount"), finalAmount },
            { QStringLiteral("payment_method"), method }, { QStringLiteral("payment_status"), paymentStatus },
            { QStringLiteral("order_status"), orderStatus }, { QStringLiteral("created_at"), createdAt } });
}

inline qint64 addPaid(const QDateTime& createdAt, const QString& method, double amount)
{
    return addOrder(Clock::toIso(createdAt), QStringLiteral("已支付"), method, amount);
}

// dishId is a QVariant so that a line can be written with a null dish.
inline qint64 addLine(qint64 orderId, const QVariant& dishId, const QString& dishName, double price,
    double quantity, const QString& status = QStringLiteral("已出餐"))
{
    return DBHelper::insert(QStringLiteral("order_items"),
        { { QStringLiteral("order_id"), orderId }, { QStringLiteral("dish_id"), dishId },
            { QStringLiteral("dish_name"), dishName }, { QStringLiteral("price"), price },
            { QStringLiteral("quantity"), quantity }, { QStringLiteral("subtotal"), price * quantity },
            { QStringLiteral("status"), status } });
}

inline qint64 countRows(const QString& table)
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong();
}

// One statement by another program on the station's file, through a connection of its own.
inline QString runAsOtherProgram(const QString& sql)
{
    const QString name = QStringLiteral("other_program");
    QString error;
    {
        // The inner scope destroys the connection and query objects before removeDatabase, which
        // Qt requires of a connection no longer in use.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(DBHelper::dbPath());
        if (!other.open()) {
            error = other.lastError().text();
        } else {
            QSqlQuery q(other);
            if (!q.exec(sql))
                error = q.lastError().text();
            q.finish();
            other.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}
