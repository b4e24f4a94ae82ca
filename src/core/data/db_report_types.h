#pragma once

#include "core/utils/record.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <cmath>
#include <optional>

// The figures of the dashboard, the sales reports, the shifts and the cash book. Field names
// are the record keys the HTTP answers and the screens use; toMap() gives that record and
// fromMap() reads it back (the client road gets it as JSON).
namespace report_detail
{
inline double num(const Record& m, const char* key)
{
    return m.value(QLatin1String(key)).toDouble();
}
inline qint64 count(const Record& m, const char* key)
{
    return m.value(QLatin1String(key)).toLongLong();
}
// Whole numbers travel as integers, like the quantities read from the database.
inline QVariant quantity(double q)
{
    if (std::isfinite(q) && q == std::floor(q) && std::fabs(q) < 9e15)
        return QVariant(static_cast<qint64>(q));
    return QVariant(q);
}
} // namespace report_detail

// Money of the reports: 2 decimals, halves away from zero (x * 100 rounded, / 100).
inline double roundMoney(double x)
{
    return std::round(x * 100.0) / 100.0;
}

// Today's dashboard figures; not rounded.
struct TodayStats {
    qint64 orders = 0;
    double amount = 0;
    double wechat = 0;
    double alipay = 0;

    Record toMap() const
    {
        return { { QStringLiteral("orders"), orders }, { QStringLiteral("amount"), amount },
            { QStringLiteral("wechat"), wechat }, { QStringLiteral("alipay"), alipay } };
    }
    static TodayStats fromMap(const Record& m)
    {
        using namespace report_detail;
        return { count(m, "orders"), num(m, "amount"), num(m, "wechat"), num(m, "alipay") };
    }
};

// What the checkout desk shows: the orders in progress not yet paid, newest first, and today's
// paid orders and their takings (as TodayStats counts them).
struct DeskOrders {
    RecordList orders;
    qint64 todayOrders = 0;
    double todayAmount = 0;

    Record toMap() const
    {
        QVariantList list;
        list.reserve(orders.size());
        for (const Record& o : orders)
            list << QVariant(o);
        return { { QStringLiteral("orders"), list }, { QStringLiteral("today_orders"), todayOrders },
            { QStringLiteral("today_amount"), todayAmount } };
    }
};

// One day of sales; every sum rounded. Each paid order counts under the line of its method,
// as the hand-over counts a shift: 现金, 微信, 支付宝, the members' balances (会员 and 会员余额)
// and other_amount for any other word, so the lines add up to amount.
struct DailyReport {
    QString date;
    qint64 orders = 0;
    double amount = 0;
    double cash = 0;
    double wechat = 0;
    double alipay = 0;
    double member_amount = 0; // 会员 only, as the shift figures count it
    double member_balance_amount = 0; // 会员 and 会员余额
    double other_amount = 0; // amount less the four lines above it

    Record toMap() const
    {
        return { { QStringLiteral("date"), date }, { QStringLiteral("orders"), orders },
            { QStringLiteral("amount"), amount }, { QStringLiteral("cash"), cash },
            { QStringLiteral("wechat"), wechat }, { QStringLiteral("alipay"), alipay },
            { QStringLiteral("member_amount"), member_amount },
            { QStringLiteral("member_balance_amount"), member_balance_amount },
            { QStringLiteral("other_amount"), other_amount } };
    }
    // What is left of amount once the named lines are taken off, in whole fen.
    double remainder() const
    {
        const auto fen = [](double yuan) { return std::llround(yuan * 100.0); };
        return double(fen(amount) - fen(cash) - fen(wechat) - fen(alipay) - fen(member_balance_amount))
            / 100.0;
    }
    static DailyReport fromMap(const Record& m)
    {
        using namespace report_detail;
        DailyReport r { m.value(QStringLiteral("date")).toString(), count(m, "orders"), num(m, "amount"),
            num(m, "cash"), num(m, "wechat"), num(m, "alipay"), num(m, "member_amount"), 0, 0 };
        // A main station of the previous version sends neither: its member line is 会员 alone,
        // and whatever no line names shows as 其他, so the lines still add up.
        r.member_balance_amount = m.contains(QStringLiteral("member_balance_amount"))
            ? num(m, "member_balance_amount")
            : r.member_amount;
        r.other_amount = m.contains(QStringLiteral("other_amount")) ? num(m, "other_amount") : r.remainder();
        return r;
    }
};

struct MonthFigures {
    int month = 0; // 1..12
    qint64 orders = 0;
    double amount = 0; // rounded

    Record toMap() const
    {
        return { { QStringLiteral("month"), month }, { QStringLiteral("orders"), orders },
            { QStringLiteral("amount"), amount } };
    }
    static MonthFigures fromMap(const Record& m)
    {
        using namespace report_detail;
        return { m.value(QStringLiteral("month")).toInt(), count(m, "orders"), num(m, "amount") };
    }
};

struct YearlyReport {
    QString year;
    qint64 total_orders = 0;
    double total_amount = 0;
    QList<MonthFigures> months; // January first; empty only when the read failed

    Record toMap() const
    {
        QVariantList list;
        for (const MonthFigures& f : months)
            list << f.toMap();
        return { { QStringLiteral("year"), year }, { QStringLiteral("total_orders"), total_orders },
            { QStringLiteral("total_amount"), total_amount }, { QStringLiteral("months"), list } };
    }
    static YearlyReport fromMap(const Record& m)
    {
        using namespace report_detail;
        YearlyReport r { m.value(QStringLiteral("year")).toString(), count(m, "total_orders"),
            num(m, "total_amount"), {} };
        for (const QVariant& v : m.value(QStringLiteral("months")).toList())
            r.months << MonthFigures::fromMap(v.toMap());
        return r;
    }
};

// Best sellers over every order line of all time.
struct TopDishRow {
    QString dish_name;
    double qty = 0;
    double amt = 0;

    Record toMap() const
    {
        return { { QStringLiteral("dish_name"), dish_name },
            { QStringLiteral("qty"), report_detail::quantity(qty) }, { QStringLiteral("amt"), amt } };
    }
    static TopDishRow fromMap(const Record& m)
    {
        using namespace report_detail;
        return { m.value(QStringLiteral("dish_name")).toString(), num(m, "qty"), num(m, "amt") };
    }
};

// One dish of the dish analysis; category and price are null when no dish stands behind the
// lines.
struct DishAnalysisRow {
    QString dish_name;
    std::optional<QString> category;
    std::optional<double> price;
    double total_quantity = 0;
    double total_amount = 0;

    Record toMap() const
    {
        return { { QStringLiteral("dish_name"), dish_name },
            { QStringLiteral("category"), category ? QVariant(*category) : QVariant() },
            { QStringLiteral("price"), price ? QVariant(*price) : QVariant() },
            { QStringLiteral("total_quantity"), report_detail::quantity(total_quantity) },
            { QStringLiteral("total_amount"), total_amount } };
    }
    static DishAnalysisRow fromMap(const Record& m)
    {
        using namespace report_detail;
        DishAnalysisRow r;
        r.dish_name = m.value(QStringLiteral("dish_name")).toString();
        const QVariant c = m.value(QStringLiteral("category"));
        if (c.isValid() && !c.isNull())
            r.category = c.toString();
        const QVariant p = m.value(QStringLiteral("price"));
        if (p.isValid() && !p.isNull())
            r.price = p.toDouble();
        r.total_quantity = num(m, "total_quantity");
        r.total_amount = num(m, "total_amount");
        return r;
    }
};

// The figures of one shift; the keys of toMap() are the shift_records columns they are frozen into.
struct ShiftStats {
    qint64 total_orders = 0;
    double total_amount = 0;
    double cash_amount = 0;
    double wechat_amount = 0;
    double alipay_amount = 0;
    double member_amount = 0; // 会员 only; 会员余额 counts in the totals alone
    // Everything paid from members' balances (会员 and 会员余额): the hand-over's 会员 line, so
    // that its lines add up. Answered by the routes, never stored.
    double member_balance_amount = 0;
    // Members' top-ups (会员充值) taken in cash in the shift: in the drawer, though no sale.
    // Answered by the routes, never stored; absent from a main station of the previous version.
    std::optional<double> cash_topup_amount;

    Record toMap() const
    {
        return { { QStringLiteral("total_orders"), total_orders },
            { QStringLiteral("total_amount"), total_amount }, { QStringLiteral("cash_amount"), cash_amount },
            { QStringLiteral("wechat_amount"), wechat_amount },
            { QStringLiteral("alipay_amount"), alipay_amount },
            { QStringLiteral("member_amount"), member_amount } };
    }
    Record toAnswer() const
    {
        Record m = toMap();
        m.insert(QStringLiteral("member_balance_amount"), member_balance_amount);
        if (cash_topup_amount)
            m.insert(QStringLiteral("cash_topup_amount"), *cash_topup_amount);
        return m;
    }
    static ShiftStats fromMap(const Record& m)
    {
        using namespace report_detail;
        ShiftStats s { count(m, "total_orders"), num(m, "total_amount"), num(m, "cash_amount"),
            num(m, "wechat_amount"), num(m, "alipay_amount"), num(m, "member_amount"), 0, std::nullopt };
        // A main station of the previous version answers without it.
        s.member_balance_amount = m.contains(QStringLiteral("member_balance_amount"))
            ? num(m, "member_balance_amount")
            : s.member_amount;
        if (m.contains(QStringLiteral("cash_topup_amount")))
            s.cash_topup_amount = num(m, "cash_topup_amount");
        return s;
    }
};

// Today's cash in the drawer: cash income, expenses and cash refunds of today's book.
struct CashSummary {
    double income = 0;
    double expense = 0;
    double initial = 0;
    double balance = 0; // initial + income - expense - refund
    double refund = 0;

    Record toMap() const
    {
        return { { QStringLiteral("income"), income }, { QStringLiteral("expense"), expense },
            { QStringLiteral("initial"), initial }, { QStringLiteral("balance"), balance },
            { QStringLiteral("refund"), refund } };
    }
    // Whether a cash-book entry counts in these figures: income and refunds taken another way
    // than cash (WeChat, Alipay, a member's balance) stay out of the drawer. An entry without
    // a method was typed in by hand, which is cash.
    static bool inDrawer(const Record& entry)
    {
        const QString type = entry.value(QStringLiteral("type")).toString();
        const QString method = entry.value(QStringLiteral("payment_method")).toString();
        return (type != QStringLiteral("收入") && type != QStringLiteral("退款")) || method.isEmpty()
            || method == QStringLiteral("现金");
    }
    // An older main station sends no refund: 0.
    static CashSummary fromMap(const Record& m)
    {
        using namespace report_detail;
        return { num(m, "income"), num(m, "expense"), num(m, "initial"), num(m, "balance"),
            num(m, "refund") };
    }
};
