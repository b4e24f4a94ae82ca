// A payment made with the bill as it was read is taken while the bill is the same, whatever the
// kitchen or the floor did to the order meanwhile (a dish done, a whole card done, a dish
// rushed, the table switched or merged), and refused once the bill changed (a dish added or
// refunded). Checked on the pay route and the kitchen-status route with the version read
// before the change, and on the order detail screen opened before it, on this station's file
// and as a client station of the main station (real server and file on 127.0.0.1).

#include "../checkout/dialog_driver.h"
#include "../server/server_fixture.h"
#include "app/orders/order_detail_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/notification_service.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

class TstPayAfterChanges : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedOnlyWhenTheBillChanged_data();
    void refusedOnlyWhenTheBillChanged();
};

void TstPayAfterChanges::initTestCase()
{
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
}

void TstPayAfterChanges::refusedOnlyWhenTheBillChanged_data()
{
    QTest::addColumn<bool>("client"); // the screen on a client station, else on the main station
    QTest::addColumn<QString>("change"); // made through the main station's routes
    QTest::addColumn<bool>("billChanged");
    const QList<std::pair<const char*, bool>> changes { { "dish done", false }, { "card done", false },
        { "dish rushed", false }, { "table switched", false }, { "table merged", false },
        { "dish added", true }, { "dish refunded", true } };
    for (const bool client : { false, true })
        for (const auto& [change, billChanged] : changes)
            QTest::addRow("%s, %s", client ? "client station" : "this station", change)
                << client << QString::fromLatin1(change) << billChanged;
}

void TstPayAfterChanges::refusedOnlyWhenTheBillChanged()
{
    QFETCH(bool, client);
    QFETCH(QString, change);
    QFETCH(bool, billChanged);
    std::unique_ptr<MyApp> app;
    const auto reset = qScopeGuard([&] {
        app.reset();
        closeAllDialogs();
        ApiClient::setMode(QStringLiteral("standalone"));
        ApiClient::setServerUrl({});
        DBHelper::closeDb();
    });
    NotificationService::instance().resetForTest();
    ServerFixture f;
    // A cashier is signed in at this station.
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("收银员"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("收银员"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setRateLimitForTest(0);
    QVERIFY(f.start());
    if (client) {
        ApiClient::setMode(QStringLiteral("client"));
        ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(f.port));
        ApiClient::setAuthToken(QString::fromUtf8(f.token()));
    }
    const auto call = [&](const char* verb, const char* path, const QByteArray& body) {
        return f.call(request(
            verb, path, { { "Content-Type", "application/json" }, { "Authorization", f.bearer() } }, body));
    };
    // A guest's order (or more dishes for the table's open one) from the table's phone page.
    const auto phoneOrder = [&](qint64 table, const QByteArray& items) {
        const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8();
        const HttpReply posted
            = f.call(request("POST", "/api/order", { { "Content-Type", "application/json" } },
                "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token
                    + "\",\"items\":" + items + "}"));
        return QJsonDocument::fromJson(posted.body).object()["data"].toObject()["order_id"].toInteger();
    };
    const QByteArray twoDishes = "[{\"menu_item_id\":1,\"quantity\":1},{\"menu_item_id\":4,\"quantity\":1}]";
    const auto version = [](qint64 orderId) {
        return DBHelper::queryOne(QStringLiteral("SELECT version FROM orders WHERE id = ?"), { orderId })
            .value(QStringLiteral("version"))
            .toLongLong();
    };
    const auto paymentStatus = [](qint64 orderId) {
        return DBHelper::queryOne(
            QStringLiteral("SELECT payment_status FROM orders WHERE id = ?"), { orderId })
            .value(QStringLiteral("payment_status"))
            .toString();
    };

    // Three tables' orders, each read before the change: one the screen pays, one the pay
    // route, one the kitchen-status route; table 9 is the main table of a merge.
    const qint64 tables[] = { 1, 2, 3 };
    QList<qint64> orders;
    for (const qint64 table : tables)
        orders << phoneOrder(table, twoDishes);
    QVERIFY(phoneOrder(9, twoDishes) > 0);
    for (const qint64 id : orders)
        QVERIFY(id > 0);
    const qint64 onScreen = orders[0];
    const qint64 byRoute = orders[1];
    const qint64 byKitchenRoute = orders[2];

    app = std::make_unique<MyApp>(new OrderDetailPage(onScreen));
    app->resize(1280, 800);
    app->show();
    auto* page = qobject_cast<OrderDetailPage*>(app->navigator()->top());
    QVERIFY(page);
    QTRY_VERIFY(page->findChild<QWidget*>(QStringLiteral("detail_pay")));
    QTRY_COMPARE(page->order().value(QStringLiteral("version")).toLongLong(), version(onScreen));

    QHash<qint64, qint64> readBefore;
    QHash<qint64, double> finalBefore;
    for (const qint64 id : orders) {
        readBefore.insert(id, version(id));
        finalBefore.insert(id, DBHelper::getOrderById(id).value(QStringLiteral("final_amount")).toDouble());
    }

    for (int i = 0; i < 3; ++i) {
        const qint64 id = orders[i];
        const QList<Record> lines = DBHelper::getOrderItems(id);
        QCOMPARE(lines.size(), 2);
        const QByteArray first = QByteArray::number(lines[0].value(QStringLiteral("id")).toLongLong());
        const QByteArray second = QByteArray::number(lines[1].value(QStringLiteral("id")).toLongLong());
        const QByteArray order = QByteArray::number(id);
        const QByteArray table = QByteArray::number(tables[i]);
        int status = 0;
        if (change == "dish done")
            status = call(
                "PUT", "/api/order/item-done", "{\"item_id\":" + first + ",\"order_id\":" + order + "}")
                         .status;
        else if (change == "card done")
            status = call("PUT", "/api/order/item-done",
                "{\"order_id\":" + order + ",\"item_ids\":[" + first + "," + second + "]}")
                         .status;
        else if (change == "dish rushed")
            status = call("PUT", "/api/order/item-urgent", "{\"item_id\":" + first + "}").status;
        else if (change == "table switched")
            status = call("POST", "/api/table/switch",
                "{\"from_id\":" + table + ",\"to_id\":" + QByteArray::number(tables[i] + 5) + "}")
                         .status;
        else if (change == "table merged")
            status = call("POST", "/api/table/merge", "{\"main_table_id\":9,\"merged_ids\":[" + table + "]}")
                         .status;
        else if (change == "dish added")
            status = phoneOrder(tables[i], "[{\"menu_item_id\":2,\"quantity\":1}]") == id ? 200 : 0;
        else if (change == "dish refunded")
            status = call("POST", "/api/order/refund", "{\"item_id\":" + first + "}").status;
        QCOMPARE(status, 200);
    }
    for (const qint64 id : orders) {
        QCOMPARE(version(id) != readBefore.value(id), billChanged);
        const double finalNow = DBHelper::getOrderById(id).value(QStringLiteral("final_amount")).toDouble();
        QCOMPARE(finalNow != finalBefore.value(id), billChanged);
    }

    // The routes, with the version read before the change.
    const HttpReply paid = call("PUT", "/api/order/pay",
        "{\"order_id\":" + QByteArray::number(byRoute) + ",\"payment_method\":\"现金\",\"version\":"
            + QByteArray::number(readBefore.value(byRoute)) + "}");
    QCOMPARE(paid.status, billChanged ? 409 : 200);
    QCOMPARE(paymentStatus(byRoute), billChanged ? QStringLiteral("未支付") : QStringLiteral("已支付"));
    if (billChanged)
        QCOMPARE(QJsonDocument::fromJson(paid.body).object()["message"].toString(),
            QStringLiteral("订单已被其他人操作，请刷新后重试"));
    const HttpReply cooking = call("PUT", "/api/order/kitchen-status",
        "{\"order_id\":" + QByteArray::number(byKitchenRoute) + ",\"kitchen_status\":\"制作中\",\"version\":"
            + QByteArray::number(readBefore.value(byKitchenRoute)) + "}");
    QCOMPARE(cooking.status, billChanged ? 409 : 200);

    // The screen, with the bill it loaded before the change.
    QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("detail_pay")), Qt::LeftButton);
    QTRY_VERIFY(shownDialog(QStringLiteral("pay_dialog")));
    QTest::mouseClick(
        inDialog<QAbstractButton>(QStringLiteral("pay_dialog"), QStringLiteral("pay_method_现金")),
        Qt::LeftButton);
    QTRY_VERIFY(!shownDialog(QStringLiteral("pay_dialog")));
    // Either way the screen reloads and shows the order as the file holds it.
    QTRY_COMPARE_WITH_TIMEOUT(
        page->order().value(QStringLiteral("version")).toLongLong(), version(onScreen), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(page->order().value(QStringLiteral("payment_status")).toString(),
        billChanged ? QStringLiteral("未支付") : QStringLiteral("已支付"), 10000);
    QCOMPARE(paymentStatus(onScreen), billChanged ? QStringLiteral("未支付") : QStringLiteral("已支付"));
}

QTEST_MAIN(TstPayAfterChanges)
#include "tst_pay_after_changes.moc"
