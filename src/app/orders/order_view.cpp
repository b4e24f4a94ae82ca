/*
 * Turns order records into the texts, colours, step states and narrowed lists that the order
 * screens show. The functions keep no state, so each result depends on the arguments alone. Record
 * fields are read through textOr or checked for null the same way, so a missing value and a null
 * one are treated alike. toneOf works backwards from the colours the three status functions
 * return, so a new colour there needs a branch in it too.
 */
#include "app/orders/order_view.h"
#include "app/shell/theme.h"

#include <cmath>

namespace OrderView
{

QString textOr(const QVariant& value, const QString& fallback)
{
    return !value.isValid() || value.isNull() ? fallback : value.toString();
}

double amountOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0.0;
    // Text that is no number converts to 0, and NaN or infinity is turned into 0 as well, so sums
    // and money() get a finite value.
    const double d = value.toDouble();
    return std::isfinite(d) ? d : 0.0;
}

QString money(double yuan)
{
    return QStringLiteral("¥") + QString::number(yuan, 'f', 2);
}

QString timeText(const QVariant& createdAt)
{
    QString text = textOr(createdAt, QString());
    if (text.size() < 16)
        return text;
    // Cutting first limits the search for "T" to the part shown: "2024-05-01T12:30:45" becomes
    // "2024-05-01 12:30".
    text.truncate(16);
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    if (t >= 0)
        text[t] = QLatin1Char(' ');
    return text;
}

QString roundingText(double rounding)
{
    // The sign goes in front and money() gets the absolute value; money(-0.3) itself would give
    // "¥-0.30". Zero reads "+¥0.00".
    return (rounding < 0 ? QStringLiteral("-") : QStringLiteral("+")) + money(std::abs(rounding));
}

QColor orderStatusColor(const QString& status)
{
    if (status == QStringLiteral("已完成"))
        return Theme::kSuccess;
    if (status == QStringLiteral("已取消"))
        return Theme::kError;
    return Theme::kWarningBright;
}

QColor kitchenStatusColor(const QString& status)
{
    if (status == QStringLiteral("已出餐"))
        return Theme::kSuccess;
    if (status == QStringLiteral("制作中"))
        return Theme::kInfo;
    return Theme::kWarningBright;
}

QColor paymentStatusColor(const QString& status)
{
    return status == QStringLiteral("已支付") ? Theme::kSuccess : Theme::kWarningBright;
}

QString toneOf(const QColor& statusColor)
{
    if (statusColor == Theme::kSuccess)
        return QStringLiteral("success");
    if (statusColor == Theme::kError)
        return QStringLiteral("error");
    if (statusColor == Theme::kInfo)
        return QStringLiteral("info");
    return QStringLiteral("warning");
}

QStringList stepStates(const Record& order)
{
    const QString status = textOr(order.value(QStringLiteral("order_status")), QStringLiteral("进行中"));
    if (status == QStringLiteral("已取消"))
        return {};
    const QString kitchen = textOr(order.value(QStringLiteral("kitchen_status")), QStringLiteral("待制作"));
    const int cooked = kitchen == QStringLiteral("已出餐") ? 2 : kitchen == QStringLiteral("制作中") ? 1 : 0;
    // A completed order counts as paid whatever its payment_status says.
    const bool paid = status == QStringLiteral("已完成")
        || textOr(order.value(QStringLiteral("payment_status")), QStringLiteral("未支付"))
            == QStringLiteral("已支付");
    const QString done = QStringLiteral("done"), current = QStringLiteral("current"),
                  todo = QStringLiteral("todo");
    QStringList states;
    for (int k = 0; k < 3; ++k)
        states << (k < cooked ? done : k > cooked ? todo : paid && cooked == 2 ? done : current);
    // Paid once the dishes are out: payment is where the order stands. Paid before: done, and
    // the kitchen's step stays the current one.
    states << (!paid ? todo : cooked == 2 ? current : done);
    return states;
}

RecordList filtered(
    const RecordList& orders, const QString& query, const std::optional<QDate>& day, const QString& status)
{
    const QString q = query.toLower();
    const QString dayText = day ? day->toString(Qt::ISODate) : QString();
    RecordList out;
    for (const Record& o : orders) {
        if (!q.isEmpty()) {
            const QString no = textOr(o.value(QStringLiteral("order_no")), QString()).toLower();
            const QString table = textOr(o.value(QStringLiteral("table_name")), QString()).toLower();
            if (!no.contains(q) && !table.contains(q))
                continue;
        }
        // An ISO day such as "2024-05-01" is matched as a prefix of created_at, without parsing or
        // time zone conversion. An order without created_at drops out once a day is set.
        if (day && !textOr(o.value(QStringLiteral("created_at")), QString()).startsWith(dayText))
            continue;
        if (status != QStringLiteral("全部")) {
            // An order with no status passes under 全部 alone.
            const QVariant s = o.value(QStringLiteral("order_status"));
            if (s.isNull() || !s.isValid() || s.toString() != status)
                continue;
        }
        out << o;
    }
    return out;
}

} // namespace OrderView
