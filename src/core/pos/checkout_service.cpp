#include "core/pos/checkout_service.h"

#include "core/client/api_client.h"
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/orders/order_draft.h"
#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/print/kitchen_ticket.h"
#include "core/print/print_service.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QHash>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <exception>

namespace
{
const QString kCounter = QStringLiteral("柜台");
const QString kPaid = QStringLiteral("已支付");

QString k(const char* key)
{
    return QString::fromLatin1(key);
}

QString money(double yuan)
{
    return QString::number(yuan, 'f', 2);
}

void notice(const QPointer<QObject>& context, const QString& text, NoticeKind kind, int ms)
{
    if (context)
        NoticeHost::show({}, text, kind, ms);
}

qint64 idOf(const Record& order)
{
    bool ok = false;
    const qint64 id = order.value(k("id")).toLongLong(&ok);
    return ok ? id : 0;
}

// Whether the order is paid as the data answers now. Asked only after a payment answered 0:
// a payment that went through while its answer was lost, or a retry after a partial failure,
// finds the order paid and must count it so.
QCoro::Task<bool> isPaidNow(qint64 orderId)
{
    Record order;
    try {
        order = co_await ApiClient::getOrderById(orderId);
    } catch (const std::exception&) {
        co_return false; // unreadable counts as unpaid, as an empty list did
    }
    co_return idOf(order) == orderId&& order.value(k("payment_status")).toString() == kPaid;
}

// The stored orders of `ids` as the data answers now, read one by one (a year of orders is
// never read to find a few), in the order of the whole list: newest first. An order that
// cannot be read is left out, as a lenient read of the list left it out.
QCoro::Task<RecordList> storedOrders(QList<qint64> ids)
{
    RecordList found;
    QSet<qint64> seen;
    for (const qint64 id : ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        Record order;
        try {
            order = co_await ApiClient::getOrderById(id);
        } catch (const std::exception&) {
            continue;
        }
        if (idOf(order) == id)
            found << order;
    }
    std::sort(found.begin(), found.end(), [](const Record& a, const Record& b) {
        const QString at = a.value(k("created_at")).toString();
        const QString bt = b.value(k("created_at")).toString();
        return at != bt ? at > bt : idOf(a) > idOf(b);
    });
    co_return found;
}

const QString kStale = QStringLiteral("订单已被其他人操作，请刷新后重试");

std::optional<qint64> wholeOf(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9e15)
        return std::nullopt;
    return qint64(d);
}
// A payment refused because the order changed under it (409 on either road).
bool isStale(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return errorText(e).contains(kStale);
    } catch (...) {
    }
    return false;
}
} // namespace

std::optional<ShownBill> ShownBill::of(const Record& order)
{
    const QVariant v = order.value(k("version"));
    const std::optional<qint64> version = v.isNull() ? std::optional<qint64>(0) : wholeOf(v);
    if (!v.isValid() || !version)
        return std::nullopt;
    return ShownBill { *version, CheckoutService::numberOf(order.value(k("total_amount"))),
        CheckoutService::numberOf(order.value(k("final_amount"))) };
}

// ===== Types =====

Record CheckoutItem::toMap() const
{
    return { { k("dish_name"), dishName }, { k("price"), price }, { k("quantity"), quantity },
        { k("subtotal"), price * quantity }, { k("remark"), remark }, { k("spec_name"), specName },
        { k("kitchen_station"), kitchenStation } };
}

QString CheckoutData::tableNameOrCounter() const
{
    return tableName && !tableName->isEmpty() ? *tableName : kCounter;
}

// ===== Helpers =====

qint64 CheckoutService::toFen(double yuan)
{
    return std::llround(yuan * 100.0);
}

double CheckoutService::numberOf(const QVariant& value, bool* ok)
{
    bool good = false;
    double n = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        n = value.toDouble(&good);
        break;
    case QMetaType::QString:
        n = QLocale::c().toDouble(value.toString().trimmed(), &good);
        break;
    default:
        break;
    }
    if (good && !std::isfinite(n))
        good = false;
    if (ok)
        *ok = good;
    return good ? n : 0.0;
}

QString CheckoutService::shownError(const std::exception& e)
{
    return ::shownError(e);
}

bool CheckoutService::mayTakePayment()
{
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("order_pay"));
}

QString CheckoutService::refusalText()
{
    const QString role = RoleHelper::getCurrentRole();
    const QString label = role == QLatin1String("admin") ? QStringLiteral("管理员") : role;
    return QStringLiteral("无权访问此功能（当前角色：") + label + QStringLiteral("）");
}

bool CheckoutService::checkPermission()
{
    if (mayTakePayment())
        return true;
    NoticeHost::show({}, refusalText(), NoticeKind::Error, 4000);
    return false;
}

// ===== Processing =====

QCoro::Task<CheckoutOutcome> CheckoutService::processPayment(QPointer<QObject> context, CheckoutData data,
    QString paymentMethod, CheckoutCallback onDone, CheckoutCallback onPaid, std::optional<qint64> memberId,
    PaymentSuccessPresenter showSuccess)
{
    if (!mayTakePayment()) {
        notice(context, refusalText(), NoticeKind::Error, 4000);
        co_return CheckoutOutcome { CheckoutOutcome::Status::Refused, data.createdOrderId };
    }
    if (data.orderIds.isEmpty())
        co_return co_await createAndPayOrder(context, std::move(data), memberId, std::move(paymentMethod),
            std::move(onPaid), std::move(showSuccess));
    try {
        co_return co_await payStoredOrders(context, std::move(data), std::move(paymentMethod),
            std::move(onDone), std::move(onPaid), memberId);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("结账失败"), {}, errorText(e));
        notice(context, QStringLiteral("结账失败: ") + shownError(e), NoticeKind::Error, 4000);
        co_return CheckoutOutcome { CheckoutOutcome::Status::Failed, std::nullopt };
    }
}

QCoro::Task<CheckoutOutcome> CheckoutService::createAndPayOrder(QPointer<QObject> context, CheckoutData data,
    std::optional<qint64> memberId, QString paymentMethod, CheckoutCallback onPaid,
    PaymentSuccessPresenter showSuccess)
{
    const QString tableName = data.tableNameOrCounter();
    std::optional<qint64> orderId = data.createdOrderId;
    QString orderNo;
    RecordList items;
    try {
        if (orderId) {
            // The sale is stored already: pay that order, never a second copy of it.
            const QList<qint64> ids { *orderId };
            const RecordList orders = co_await storedOrders(ids);
            const Record stored = orders.value(0);
            if (stored.isEmpty())
                throw AppError(QStringLiteral("订单不存在"));
            orderNo = stored.value(k("order_no")).toString();
            items = co_await ApiClient::getOrderItems(*orderId);
        } else {
            OrderDraft draft;
            draft.tableId = data.tableId;
            draft.tableName = tableName;
            draft.orderType = data.tableId ? OrderStatus::DineIn : OrderStatus::Counter;
            draft.discountType = data.discountType;
            draft.discountAmount = data.discountAmount;
            draft.roundingAmount = data.roundingAmount;
            draft.operatorName = data.operatorName;
            draft.operatorId = RoleHelper::getCurrentId();
            for (const CheckoutItem& item : data.items) {
                OrderLineDraft line;
                line.dishName = item.dishName;
                line.price = item.price;
                line.quantity = item.quantity;
                line.remark = item.remark;
                line.specName = item.specName;
                line.kitchenStation = item.kitchenStation;
                draft.lines << line;
                items << item.toMap(); // as the notification and the receipt show the sale
            }
            orderNo = co_await ApiClient::genOrderNo();
            draft.orderNo = orderNo;
            const CreatedOrder created
                = co_await ApiClient::createOrder(draft.orderRecord(), draft.lineRecords());
            const qint64 id = created.orderId;
            if (id <= 0)
                throw AppError(QStringLiteral("订单创建失败"));
            orderId = id;
        }

        qint64 paid = 0;
        std::exception_ptr refused;
        try {
            paid = co_await ApiClient::payOrder(*orderId, paymentMethod, memberId);
        } catch (...) {
            refused = std::current_exception();
        }
        // A payment whose answer was lost may have gone through all the same.
        if (paid == 0 && co_await isPaidNow(*orderId))
            paid = *orderId;
        if (paid == 0 && refused)
            std::rethrow_exception(refused); // the main station's reason, shown below
        if (paid == 0) {
            notice(context, QStringLiteral("支付失败，请重试"), NoticeKind::Error, 4000);
            co_return CheckoutOutcome { CheckoutOutcome::Status::Failed, orderId };
        }
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("结账失败"),
            { { k("order_id"), orderId ? QVariant(*orderId) : QVariant() } }, errorText(e));
        notice(context, QStringLiteral("结账失败: ") + shownError(e), NoticeKind::Error, 4000);
        co_return CheckoutOutcome { CheckoutOutcome::Status::Failed, orderId };
    }

    AppLogger::business(QStringLiteral("结账完成"),
        QVariantMap { { k("order_no"), orderNo }, { k("payment_method"), paymentMethod },
            { k("final_amount"), data.finalAmount } });
    QVariantList noticeItems;
    for (const Record& item : items)
        noticeItems << item;
    NotificationService::instance().notifyNewOrder(
        { { k("id"), *orderId }, { k("order_no"), orderNo }, { k("table_name"), tableName },
            { k("total_amount"), data.finalAmount }, { k("items"), noticeItems } });
    if (data.tableName && !data.tableName->isEmpty())
        NotificationService::instance().announceNewOrder(*data.tableName);

    const Record receipt { { k("id"), *orderId }, { k("order_no"), orderNo }, { k("table_name"), tableName },
        { k("total_amount"), data.subtotal }, { k("final_amount"), data.finalAmount },
        { k("payment_method"), paymentMethod }, { k("discount_amount"), data.discountAmount },
        { k("rounding_amount"), data.roundingAmount }, { k("items"), noticeItems },
        { k("created_at"), Clock::nowIso() } };
    try {
        co_await PrintService::instance().printReceipt(receipt);
    } catch (const std::exception& e) {
        // The payment stands whatever the printer does; the print service logs its failures.
        AppLogger::warning(QStringLiteral("小票打印失败"), { { k("order_no"), orderNo } }, errorText(e));
    }
    // The kitchen cooks the sale as any other order: a ticket of the dishes it cooks, as
    // stored (dishes that skip the kitchen are done already). Unreadable lines: every line.
    RecordList stored;
    try {
        stored = co_await ApiClient::getOrderItems(*orderId);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("读取订单明细失败"), { { k("order_no"), orderNo } }, errorText(e));
    }
    const QVariantList toCook = stored.isEmpty() ? noticeItems : KitchenTicket::linesToCook(stored);
    if (!toCook.isEmpty())
        co_await KitchenTicket::print(KitchenTicket::of(*orderId, orderNo, tableName, toCook));

    if (context) {
        if (onPaid)
            onPaid();
        if (context && showSuccess)
            showSuccess(orderNo, paymentMethod, data.finalAmount);
    }
    co_return CheckoutOutcome { CheckoutOutcome::Status::Paid, std::nullopt };
}

QCoro::Task<CheckoutOutcome> CheckoutService::payStoredOrders(QPointer<QObject> context, CheckoutData data,
    QString paymentMethod, CheckoutCallback onDone, CheckoutCallback onPaid, std::optional<qint64> memberId)
{
    const RecordList all = co_await storedOrders(data.orderIds);
    const QSet<qint64> wanted(data.orderIds.cbegin(), data.orderIds.cend());
    RecordList kept;
    QHash<qint64, bool> paidBefore;
    double storedDiscount = 0;
    double storedRounding = 0;
    for (const Record& order : all) {
        const qint64 id = idOf(order);
        if (!wanted.contains(id))
            continue;
        kept << order;
        paidBefore.insert(id, order.value(k("payment_status")).toString() == kPaid);
        storedDiscount += numberOf(order.value(k("discount_amount")));
        storedRounding += numberOf(order.value(k("rounding_amount")));
    }

    // A stored order whose lines or amounts changed since its bill was shown is not paid at
    // the old figure: nothing is written and the screen shows the new bill. A change that
    // left the bill as it was (the kitchen's marks) is paid at the version read now.
    QHash<qint64, qint64> versions;
    double nowFinal = 0;
    bool stale = false;
    for (const Record& order : kept) {
        const qint64 id = idOf(order);
        nowFinal += numberOf(order.value(k("final_amount")));
        const auto shown = data.shownBills.constFind(id);
        if (shown == data.shownBills.constEnd() || paidBefore.value(id, false))
            continue;
        const std::optional<ShownBill> now = ShownBill::of(order);
        if (!now)
            continue;
        if (now->version != shown->version
            && (toFen(now->totalAmount) != toFen(shown->totalAmount)
                || toFen(now->finalAmount) != toFen(shown->finalAmount)))
            stale = true;
        versions.insert(id, now->version);
    }
    if (stale) {
        notice(context,
            data.reappliesBillWhenStale
                ? kStale
                : kStale + QStringLiteral("（应收 ¥") + money(nowFinal) + QStringLiteral("）"),
            NoticeKind::Error, 5000);
        CheckoutOutcome outcome { CheckoutOutcome::Status::Stale, std::nullopt };
        outcome.reason = kStale;
        outcome.newFinalAmount = nowFinal;
        co_return outcome;
    }

    // Stored orders carry the discount and rounding given when they were taken. Share out
    // only what the checkout changed: re-sharing unchanged figures in whole yuan would
    // rewrite correct amounts. A rounding down is shared too, so the books match the drawer.
    const bool changed = toFen(data.discountAmount) != toFen(storedDiscount)
        || toFen(data.roundingAmount) != toFen(storedRounding);
    if (changed && !kept.isEmpty()) {
        // In the checkout's own order of orders: the fen left over go on its last one.
        std::stable_sort(kept.begin(), kept.end(), [&data](const Record& a, const Record& b) {
            return data.orderIds.indexOf(idOf(a)) < data.orderIds.indexOf(idOf(b));
        });
        QList<double> totals;
        double sum = 0;
        for (const Record& order : kept) {
            const QVariant raw = order.value(k("total_amount"));
            bool ok = true;
            const double total = raw.isNull() ? 0.0 : numberOf(raw, &ok);
            if (!ok)
                throw AppError(QStringLiteral("订单金额无效: ") + order.value(k("order_no")).toString());
            totals << total;
            sum += total;
        }
        // Shares in fen, each order's in proportion to its total and the fen left over on the
        // last one: every order adds up (total − discount + rounding = final) and so do the
        // orders together, to what the cashier applied and took.
        qint64 sumFen = 0;
        for (const double total : totals)
            sumFen += toFen(total);
        // No order is discounted below nothing, nor rounded below nothing.
        const qint64 discountFen = std::clamp<qint64>(toFen(data.discountAmount), 0, sumFen);
        const qint64 roundingFen = std::max(toFen(data.roundingAmount), discountFen - sumFen);
        qint64 discountLeft = discountFen;
        qint64 roundingLeft = roundingFen;
        for (int i = 0; i < kept.size(); ++i) {
            const bool last = i == kept.size() - 1;
            const qint64 totalFen = toFen(totals[i]);
            const auto shareOf = [&](qint64 whole) {
                // Half a fen away from zero, as the totals themselves are read.
                const double exact = sumFen > 0 ? double(whole) * double(totalFen) / double(sumFen)
                                                : double(whole) / double(kept.size());
                return qint64(std::llround(exact));
            };
            const qint64 discountShare = last ? discountLeft : shareOf(discountFen);
            const qint64 roundingShare = last ? roundingLeft : shareOf(roundingFen);
            discountLeft -= discountShare;
            roundingLeft -= roundingShare;
            const qint64 finalFen = totalFen - discountShare + roundingShare;
            const Record fields { { k("discount_amount"), double(discountShare) / 100.0 },
                { k("rounding_amount"), double(roundingShare) / 100.0 },
                { k("final_amount"), double(finalFen) / 100.0 }, { k("discount_type"), data.discountType } };
            co_await ApiClient::updateOrderFields(idOf(kept[i]), fields);
            // The checkout's own write raises the version: carried forward, never refused.
            if (versions.contains(idOf(kept[i])))
                ++versions[idOf(kept[i])];
        }
    }

    int failed = 0;
    for (const qint64 id : data.orderIds) {
        if (paidBefore.value(id, false))
            continue; // settled already, by an earlier try of this same checkout
        qint64 result = 0;
        std::exception_ptr refused;
        try {
            const std::optional<qint64> version
                = versions.contains(id) ? std::optional<qint64>(versions.value(id)) : std::nullopt;
            result = co_await ApiClient::payOrder(id, paymentMethod, memberId, version);
        } catch (...) {
            refused = std::current_exception();
        }
        if (result == 0 && !co_await isPaidNow(id)) {
            // A refusal (the same on either road) stops the checkout with its reason; the
            // orders paid so far count as paid on a retry.
            if (refused && isStale(refused)) {
                notice(context, kStale, NoticeKind::Error, 5000);
                CheckoutOutcome outcome { CheckoutOutcome::Status::Stale, std::nullopt };
                outcome.reason = kStale;
                outcome.newFinalAmount = nowFinal;
                co_return outcome;
            }
            if (refused)
                std::rethrow_exception(refused);
            ++failed;
        }
    }
    if (failed > 0) {
        notice(context,
            QStringLiteral("部分订单结账失败: ") + QString::number(failed) + QStringLiteral("个订单未成功"),
            NoticeKind::Error, 5000);
        co_return CheckoutOutcome { CheckoutOutcome::Status::Failed, std::nullopt };
    }

    AppLogger::business(QStringLiteral("订单结账完成"),
        QVariantMap { { k("orders"), data.orderIds.size() }, { k("payment_method"), paymentMethod },
            { k("final_amount"), data.finalAmount } });
    if (context && onPaid)
        onPaid();
    notice(context, QStringLiteral("结账成功！金额: ¥") + money(data.finalAmount), NoticeKind::Success, 3000);
    if (context && onDone)
        onDone();
    co_return CheckoutOutcome { CheckoutOutcome::Status::Paid, std::nullopt };
}
