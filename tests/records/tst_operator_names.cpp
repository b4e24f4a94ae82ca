// Every operation-log line and cash-book entry names who took the step, on each road it has: a
// station with its own file (the employee signed in there), a client station against the real
// main station on 127.0.0.1 (the employee signed in at the client), a route called directly
// (the operator fields it was sent; none: the administrator), and the payment provider's
// signed notice.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{

// How the step reaches the main station's file.
enum class Way { Local, Client, Route, Provider };

// Written to the key file and used to sign the notice, so both sides work from the same bytes.
const QByteArray kKey = "shop-callback-key";

// Table 1 dining with order 1 (OV1): one 宫保鸡丁 at 38, not yet out of the kitchen, unpaid.
void seed()
{
    // Table 1 is in use and table 2 is left alone, which gives merge and switch a second table to
    // work with. The order has a single dish, so marking that dish done also finishes the order,
    // and exactly one 出餐 line is expected for it.
    DBHelper::updateTable(1, "用餐中");
    DBHelper::createOrder(Record { { "order_no", "OV1" }, { "table_id", 1 }, { "table_name", "1号桌" },
                              { "total_amount", 38.0 }, { "final_amount", 38.0 } },
        RecordList {
            { { "dish_name", "宫保鸡丁" }, { "price", 38.0 }, { "quantity", 1 }, { "subtotal", 38.0 } } });
}

// The station's data client, as the screens call it.
void throughDataClient(const QString& op)
{
    // No operator is passed in any of these calls; the name has to come from the employee stored
    // in Prefs. An unknown step fails, but QFAIL leaves only this function, so the caller must
    // check for it.
    if (op == QLatin1String("dish out"))
        run(ApiClient::markItemDone(1, 1));
    else if (op == QLatin1String("card out"))
        run(ApiClient::markItemsDone(1, { 1 }));
    else if (op == QLatin1String("merge"))
        run(ApiClient::mergeTables(1, { 2 }));
    else if (op == QLatin1String("switch"))
        run(ApiClient::switchTable(1, 2));
    else if (op == QLatin1String("pay"))
        run(ApiClient::payOrder(1, "现金"));
    else
        QFAIL(qPrintable(op));
}

// The route of the step, called with `sent` added to its body.
void throughRoute(const QString& op, const Record& sent)
{
    Record body;
    QString path;
    // The order steps are PUT; merge and switch clear this flag and go out as POST.
    bool put = true;
    if (op == QLatin1String("dish out")) {
        path = "/api/order/item-done";
        body = { { "item_id", 1 }, { "order_id", 1 } };
    } else if (op == QLatin1String("card out")) {
        path = "/api/order/item-done";
        // The same path as for a single dish, told apart by a list under item_ids in place of
        // item_id.
        body = { { "item_ids", QVariantList { 1 } }, { "order_id", 1 } };
    } else if (op == QLatin1String("order out")) {
        path = "/api/order/kitchen-status";
        body = { { "order_id", 1 }, { "kitchen_status", "done" } };
    } else if (op == QLatin1String("merge")) {
        path = "/api/table/merge";
        body = { { "main_table_id", 1 }, { "merged_ids", QVariantList { 2 } } };
        put = false;
    } else if (op == QLatin1String("switch")) {
        path = "/api/table/switch";
        body = { { "from_id", 1 }, { "to_id", 2 } };
        put = false;
    } else if (op == QLatin1String("pay")) {
        path = "/api/order/pay";
        body = { { "order_id", 1 }, { "payment_method", "现金" } };
    } else {
        // Returns at once, so no request goes out with an empty path.
        QFAIL(qPrintable(op));
    }
    // Adds the operator fields beside those of the step. An empty `sent` leaves the body without
    // any, which is the case where no one is named.
    body.insert(sent);
    const ApiClient::Envelope answer
        = put ? run(ApiClient::httpPut(path, body)) : run(ApiClient::httpPost(path, body));
    // The outcome is read from the code in the answer, where 0 means success; on failure the test
    // prints the server's message.
    QVERIFY2(answer.value("code").toInt() == 0, qPrintable(answer.value("message").toString()));
}

// The provider's notice that OV1 was paid, signed with the shop's key.
void providerNotice()
{
    QFile key(AppPaths::configDir() + "/payment_callback_secret.txt");
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(kKey);
    // Closing flushes the key to disk before the request that depends on it is sent.
    key.close();
    // The notice names the order by its number, not its id, and its fee of 38 agrees with the
    // seeded order.
    const QByteArray body = R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":38})";
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/api/payment/callback").arg(ApiServer::boundPort())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The signature is the hex HMAC-SHA256 of the body's exact bytes. The same `body` must be
    // posted unchanged, as even another space would give a different signature.
    request.setRawHeader("X-Payment-Signature",
        QMessageAuthenticationCode::hash(body, kKey, QCryptographicHash::Sha256).toHex());
    QNetworkAccessManager net;
    QNetworkReply* reply = net.post(request, body);
    // The reply can finish only once the event loop runs, so a spy connected after post() still
    // sees it.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->readAll(), QByteArray(R"({"code":"SUCCESS","message":"OK"})"));
    reply->deleteLater();
}

// "id name" of each row `sql` gives.
QStringList who(const QString& sql, const QString& action)
{
    // The query must name its columns id and name and take one parameter. A null id turns into
    // empty text, so such a row reads " 管理员" with a leading space, while an id of 0 reads "0 管理员".
    QStringList out;
    for (const Record& r : DBHelper::query(sql, { action }))
        out << r.value("id").toString() + QLatin1Char(' ') + r.value("name").toString();
    return out;
}

} // namespace

class TstOperatorNames : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each data row, so the store path is reset ahead of every begin().
    void init() { Prefs::setStorePath({}); }

    void rowsNameWhoDidIt_data();
    void rowsNameWhoDidIt();
};

void TstOperatorNames::rowsNameWhoDidIt_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("op");
    QTest::addColumn<Record>("sent"); // on a route: the operator fields of its body
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("logged"); // "employee_id employee_name" of the log line
    QTest::addColumn<QString>("booked"); // "operator_id operator_name" of the income; "" none

    const Record none;
    const Record chen { { "employee_id", 9 }, { "employee_name", "老陈" } };
    // Five steps on two roads make ten rows with the same expectations, since a log line must not
    // depend on the road taken. `sent` stays empty here, because these steps take the operator
    // from the sign-in.
    for (const Way way : { Way::Local, Way::Client }) {
        const char* road = way == Way::Local ? "local" : "client";
        // The employee signed in at the station: 7 小王.
        QTest::addRow("%s: last dish out", road) << int(way) << "dish out" << none << "出餐"
                                                 << "7 小王"
                                                 << "";
        QTest::addRow("%s: whole card out", road) << int(way) << "card out" << none << "出餐"
                                                  << "7 小王"
                                                  << "";
        QTest::addRow("%s: merge", road) << int(way) << "merge" << none << "合并"
                                         << "7 小王"
                                         << "";
        QTest::addRow("%s: switch", road) << int(way) << "switch" << none << "换台"
                                          << "7 小王"
                                          << "";
        // Among the steps paying alone books income, so only the pay rows and the provider's
        // notice have a booked name.
        QTest::addRow("%s: pay", road) << int(way) << "pay" << none << "结账"
                                       << "7 小王"
                                       << "7 小王";
    }
    const int route = int(Way::Route);
    QTest::newRow("route: last dish out") << route << "dish out" << chen << "出餐"
                                          << "9 老陈"
                                          << "";
    // Without operator fields the line falls to id 0 and 管理员.
    QTest::newRow("route: last dish out, no one named") << route << "dish out" << none << "出餐"
                                                        << "0 管理员"
                                                        << "";
    QTest::newRow("route: whole card out") << route << "card out" << chen << "出餐"
                                           << "9 老陈"
                                           << "";
    QTest::newRow("route: order out") << route << "order out" << chen << "出餐"
                                      << "9 老陈"
                                      << "";
    QTest::newRow("route: merge") << route << "merge" << chen << "合并"
                                  << "9 老陈"
                                  << "";
    // The name may also come under the key "operator", here together with the id 9.
    QTest::newRow("route: merge by operator")
        << route << "merge" << Record { { "employee_id", 9 }, { "operator", "陈师傅" } } << "合并"
        << "9 陈师傅"
        << "";
    QTest::newRow("route: switch") << route << "switch" << chen << "换台"
                                   << "9 老陈"
                                   << "";
    QTest::newRow("route: switch, no one named") << route << "switch" << none << "换台"
                                                 << "0 管理员"
                                                 << "";
    QTest::newRow("route: pay") << route << "pay" << chen << "结账"
                                << "9 老陈"
                                << "9 老陈";
    // The two tables differ for an unnamed operator: the log line holds id 0, while the cash entry
    // has no id, hence the leading space.
    QTest::newRow("route: pay, no one named") << route << "pay" << none << "结账"
                                              << "0 管理员"
                                              << " 管理员";
    // The step name "notice" is only a label, as providerNotice() takes no step.
    QTest::newRow("provider notice") << int(Way::Provider) << "notice" << none << "结账"
                                     << "0 支付回调"
                                     << " 支付回调";
}

void TstOperatorNames::rowsNameWhoDidIt()
{
    QFETCH(int, way);
    QFETCH(QString, op);
    QFETCH(Record, sent);
    QFETCH(QString, action);
    QFETCH(QString, logged);
    QFETCH(QString, booked);

    TwoRoads roads;
    // Only the Local rows run without a server. Route and Provider also begin on the client road,
    // because they send HTTP requests to the main station.
    QVERIFY(roads.begin(Way(way) == Way::Local ? Road::Local : Road::Client, seed));
    switch (Way(way)) {
    case Way::Local:
    case Way::Client:
        // The sign-in is stored after begin() and before the step. The route and provider rows
        // skip it, so their names can come only from the request or the server's defaults.
        Prefs::setInt("current_employee_id", 7);
        Prefs::setString("current_employee_name", "小王");
        throughDataClient(op);
        break;
    case Way::Route:
        throughRoute(op, sent);
        break;
    case Way::Provider:
        providerNotice();
        break;
    }
    // A failed check inside a helper returns from that helper alone. Without this stop the
    // comparisons below would run on a step that never succeeded.
    if (QTest::currentTestFailed())
        return;

    // Comparing whole lists catches a missing line and a doubled one as well as a wrong name.
    QCOMPARE(
        who("SELECT employee_id AS id, employee_name AS name FROM operation_logs WHERE action = ?", action),
        QStringList { logged });
    const QStringList income = who("SELECT operator_id AS id, operator_name AS name FROM cash_records "
                                   "WHERE type = ?",
        QStringLiteral("收入"));
    // An empty `booked` means that no income row may exist, not a row with an empty name.
    QCOMPARE(income, booked.isEmpty() ? QStringList() : QStringList { booked });
}

QTEST_GUILESS_MAIN(TstOperatorNames)
#include "tst_operator_names.moc"
