/*
 * Gives a checkout test a known starting state and a direct way to read what the checkout left
 * behind. A test calls fresh() before anything else and done() at its end; in between, notices
 * land in one string log that the test's own callbacks may write into too, so the log keeps the
 * order of both. Orders and members are stored and read back through DBHelper and not through the
 * data client, so the readers show what the database holds and not what a screen believes.
 */
#pragma once

// Shared by the checkout tests: a fresh database behind the data client in standalone
// mode, a logged-in role, a notice recorder, and makers of stored orders and members.
#include "../client/task_runner.h"
#include "../data/db_fixture.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/platform/prefs.h"
#include "core/platform/speech.h"
#include "core/pos/checkout_service.h"
#include "core/print/print_service.h"

#include <QStringList>

// Every notice shown, as "<kind>:<text>", into a log that callbacks may share.
class NoticeRecorder : public NoticeHost
{
public:
    explicit NoticeRecorder(QStringList* log)
        : m_log(log)
    {
        NoticeHost::setHost(this);
    }
    ~NoticeRecorder() override
    {
        // Gives the place up only while it still holds it, so a recorder that dies late does not
        // unhook the one that replaced it.
        if (NoticeHost::host() == this)
            NoticeHost::setHost(nullptr);
    }
    // An untitled notice is logged under its kind, as "warn:收到金额不足"; a titled one keeps the title
    // and drops its message.
    void showNotice(const QString& title, const QString& message, NoticeKind kind, int durationMs) override
    {
        // Indexed by the number behind NoticeKind, so these words must stand in the enum's order
        // and cover each of its values.
        static const char* names[] = { "ok", "error", "warn", "info" };
        // Titled notices come from the notification service (the new-order notice).
        if (!title.isEmpty())
            m_log->append(QStringLiteral("notify:") + title);
        else
            m_log->append(QString::fromLatin1(names[int(kind)]) + QLatin1Char(':') + message);
        lastMs = durationMs;
    }
    int lastMs = 0;

private:
    // Not owned: the log must outlive the recorder.
    QStringList* m_log;
};

class CheckoutFixture
{
public:
    void fresh(const QString& role = QStringLiteral("收银员"))
    {
        db.fresh();
        ApiClient::setMode(QStringLiteral("standalone"));
        Prefs::setString(QStringLiteral("current_employee_role"), role);
        Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("小王"));
        Speech::useRecorder(true);
        Speech::clearRecord();
        // These services are shared by the whole process, so state left by one test would reach
        // the next.
        NotificationService::instance().resetForTest();
        PrintService::resetInstance();
        PrintService::instance().setPrinter(std::nullopt);
        // Cleared last, so a notice raised during the set-up does not count against the test.
        log.clear();
    }
    void done() { db.done(); }

    // A stored unpaid order with one line; final = total - discount + rounding.
    static qint64 order(double total, double discount = 0, double rounding = 0,
        const QString& discountType = {}, std::optional<qint64> tableId = std::nullopt)
    {
        // The final amount stops at zero: a total of 10 with a discount of 15 stores 0, not -5.
        Record o { { "order_no", DBHelper::genOrderNo() },
            { "table_name", tableId ? QStringLiteral("A1") : QStringLiteral("柜台") },
            { "total_amount", total }, { "discount_amount", discount }, { "discount_type", discountType },
            { "rounding_amount", rounding }, { "final_amount", std::max(0.0, total - discount + rounding) },
            { "payment_status", "未支付" }, { "order_status", "进行中" }, { "order_type", "堂食" },
            { "operator_name", "小王" } };
        // Without a table the field is left out altogether, not stored as 0.
        if (tableId)
            o.insert("table_id", *tableId);
        RecordList items { { { "dish_name", "宫保鸡丁" }, { "price", total }, { "quantity", 1.0 },
            { "subtotal", total } } };
        return DBHelper::createOrder(o, items);
    }

    static qint64 member(const QString& phone, double balance)
    {
        return DBHelper::addMember(Record {
            { "name", "会员" + phone }, { "phone", phone }, { "balance", balance }, { "points", 0 } });
    }

    static Record row(qint64 orderId)
    {
        return DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { orderId });
    }
    static double memberBalance(qint64 memberId)
    {
        return DBHelper::scalar("SELECT balance FROM members WHERE id = ?", { memberId }).toDouble();
    }
    static qint64 orderCount() { return DBHelper::scalar("SELECT COUNT(*) FROM orders").toLongLong(); }

    // The notices that are not the new-order notice of the notification service.
    QStringList notices() const
    {
        // Lines marked "info:" are left out as well, and so are the bare marks that a test's
        // callbacks write.
        QStringList out;
        for (const QString& line : log)
            if (line.startsWith("ok:") || line.startsWith("error:") || line.startsWith("warn:"))
                out << line;
        return out;
    }

    DbFixture db;
    QStringList log;
    // Declared after the log, so it is destroyed first and its pointer stays valid for its whole
    // life.
    NoticeRecorder recorder { &log };
};
