// The table screen on a client station against the real main station server on 127.0.0.1:
// the area filter and the editing need the full table entries, a refusal of the main
// station shows in red with its message, and an unreachable main station keeps the plan. An
// opening refused because the plan shown was behind reads the plan again, on both roads.

#include "table_page_fixture.h"

#include "core/server/api_server.h"

#include <QComboBox>
#include <QLineEdit>

class TestTablePageClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void areaFilterAndEdit();
    void refusalsShowRed();
    void openingWithoutShiftLeavesTable();
    void staleOpeningReloads_data();
    void staleOpeningReloads();
    void unreachableKeepsPlan();
    void unreachableAtOpenShowsNoEmptyRoom();

private:
    TablePageFixture f;
};

void TestTablePageClient::init()
{
    f.fresh();
    QDir(f.root()).mkpath(QStringLiteral("config"));
    ApiServer::resetForTest();
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    ApiClient::setTimeScaleForTests(0.01);
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
}

void TestTablePageClient::cleanup()
{
    f.done();
    ApiServer::resetForTest();
    ApiClient::setMode(QStringLiteral("standalone"));
    ApiClient::setTimeScaleForTests(1.0);
    TablePage::setRetryMsForTest(0);
}

void TestTablePageClient::areaFilterAndEdit()
{
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET area_id = 2 WHERE id IN (1, 2)"));
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET table_type = 'rect' WHERE id = 1"));
    f.open();
    QCOMPARE(f.visibleCards().size(), 10);
    QVERIFY(f.click(QStringLiteral("table_area_2")));
    QCOMPARE(
        f.visibleCards(), (QStringList { QStringLiteral("table_card_1"), QStringLiteral("table_card_2") }));

    QVERIFY(f.holdCard(1));
    QVERIFY(f.click(QStringLiteral("option_edit")));
    QCOMPARE(f.find<QComboBox>(QStringLiteral("table_area_input"))->currentText(), QStringLiteral("大厅B区"));
    QCOMPARE(f.find<QComboBox>(QStringLiteral("table_type_input"))->currentText(), QStringLiteral("长桌"));
    f.find<QLineEdit>(QStringLiteral("table_name_input"))->setText(QStringLiteral("VIP"));
    QVERIFY(f.click(QStringLiteral("table_dialog_save")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("修改成功"));
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT name || '/' || area_id || '/' || table_type FROM tables_info "
                                        "WHERE id = 1"))
            .toString(),
        QStringLiteral("VIP/2/rect"));
}

void TestTablePageClient::refusalsShowRed()
{
    DBHelper::exec(QStringLiteral("CREATE TRIGGER refuse_lock BEFORE UPDATE OF is_locked ON tables_info "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    DBHelper::exec(QStringLiteral("CREATE TRIGGER refuse_area BEFORE INSERT ON table_areas "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    f.open();
    QVERIFY(f.tapCard(3));
    QVERIFY(f.click(QStringLiteral("action_lock")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("操作失败: 服务器内部错误"));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT is_locked FROM tables_info WHERE id = 3")).toInt(), 0);

    // An addition the main station refuses raises its message: a failure too.
    QVERIFY(f.click(QStringLiteral("area_manager_button")));
    QVERIFY(f.click(QStringLiteral("area_add")));
    f.find<QLineEdit>(QStringLiteral("area_name_input"))->setText(QStringLiteral("露台"));
    QVERIFY(f.click(QStringLiteral("area_dialog_save")));
    // The lock's refusal above reads the same: wait for the save to be answered.
    QVERIFY(!f.find<QPushButton>(QStringLiteral("area_dialog_save"))->isEnabled());
    QTRY_VERIFY(f.find<QPushButton>(QStringLiteral("area_dialog_save"))->isEnabled());
    QCOMPARE(f.lastNotice(), QStringLiteral("操作失败: 服务器内部错误"));
    QVERIFY(f.find<QDialog>(QStringLiteral("area_dialog")));
}

// The main station refuses the must-order dishes without a shift before it changes the table.
void TestTablePageClient::openingWithoutShiftLeavesTable()
{
    DBHelper::exec(QStringLiteral("UPDATE dishes SET is_must_order = 0"));
    DBHelper::addDish({ { QStringLiteral("name"), QStringLiteral("茶位") }, { QStringLiteral("price"), 2.0 },
        { QStringLiteral("is_must_order"), 1 }, { QStringLiteral("is_available"), 1 } });
    QVERIFY(DBHelper::getActiveShift().isEmpty());
    f.open();
    QVERIFY(f.tapCard(3));
    QVERIFY(f.click(QStringLiteral("action_open")));
    QVERIFY(f.click(QStringLiteral("guest_confirm")));
    QTRY_VERIFY(f.lastNotice().startsWith(QStringLiteral("开台失败: ")));
    QVERIFY(f.lastNotice().contains(QStringLiteral("当前未开班，请先开班再下单")));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT status FROM tables_info WHERE id = 3")).toString(),
        QStringLiteral("空闲"));
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), 0);
}

void TestTablePageClient::staleOpeningReloads_data()
{
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("mustOrder"); // opening books the must-order dishes too
    QTest::addColumn<QString>("meanwhile"); // what another station did, unheard here
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("shows"); // table 8 after the screen read the plan again

    const QString taken = QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 8");
    QTest::newRow("local, taken") << false << false << taken << QStringLiteral("开台失败: 8号桌 不是空闲状态")
                                  << QStringLiteral("用餐中");
    QTest::newRow("local, taken, must-order dishes")
        << false << true << taken << QStringLiteral("开台失败: 8号桌 不是空闲状态")
        << QStringLiteral("用餐中");
    QTest::newRow("client, taken") << true << false << taken << QStringLiteral("开台失败: 8号桌 不是空闲状态")
                                   << QStringLiteral("用餐中");
    QTest::newRow("client, taken, must-order dishes")
        << true << true << taken << QStringLiteral("开台失败: 8号桌 不是空闲状态")
        << QStringLiteral("用餐中");
    QTest::newRow("client, locked") << true << false
                                    << QStringLiteral("UPDATE tables_info SET is_locked = 1 WHERE id = 8")
                                    << QStringLiteral("开台失败: 8号桌 已锁定") << QStringLiteral("空闲 锁");
    QTest::newRow("local, removed") << false << false
                                    << QStringLiteral("DELETE FROM tables_info WHERE id = 8")
                                    << QStringLiteral("开台失败: 8号桌 不存在") << QStringLiteral("—");
    // A file whose table says 空闲 over an unpaid bill: the bill is named, never joined.
    const QString unpaid = QStringLiteral(
        "INSERT INTO orders (order_no, table_id, table_name, final_amount, payment_status, order_status) "
        "VALUES ('OV8', 8, '8号桌', 41, '未支付', '进行中')");
    const QString named = QStringLiteral("开台失败: 该桌还有未结账的订单 OV8，请先到收银台结账");
    QTest::newRow("local, open bill") << false << false << unpaid << named << QStringLiteral("空闲");
    QTest::newRow("local, open bill, must-order dishes")
        << false << true << unpaid << named << QStringLiteral("空闲");
    QTest::newRow("client, open bill") << true << false << unpaid << named << QStringLiteral("空闲");
    QTest::newRow("client, open bill, must-order dishes")
        << true << true << unpaid << named << QStringLiteral("空闲");
}

// Another station took the table and this screen was not told: the opening is refused with the
// table's name, and the screen reads the plan again by itself.
void TestTablePageClient::staleOpeningReloads()
{
    QFETCH(bool, client);
    QFETCH(bool, mustOrder);
    QFETCH(QString, meanwhile);
    QFETCH(QString, notice);
    QFETCH(QString, shows);
    if (!client)
        ApiClient::setMode(QStringLiteral("standalone"));
    if (!mustOrder)
        DBHelper::exec(QStringLiteral("UPDATE dishes SET is_must_order = 0"));
    DBHelper::startShift(1, QStringLiteral("管理员"));
    f.open();
    QVERIFY(f.tapCard(8));
    QVERIFY(f.click(QStringLiteral("action_open")));
    DBHelper::exec(meanwhile);
    const int orders = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt();
    const int lines = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toInt();
    const int loads = f.page()->loadCount();
    QVERIFY(f.click(QStringLiteral("guest_confirm")));
    QTRY_COMPARE(f.lastNotice(), notice);
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QTRY_VERIFY(f.page()->loadCount() > loads && !f.page()->isLoading());
    QString shown = QStringLiteral("—");
    for (const Record& t : f.page()->tables())
        if (TableRules::idOf(t) == 8)
            shown = TableRules::statusOf(t) + (TableRules::isLocked(t) ? QStringLiteral(" 锁") : QString());
    QCOMPARE(shown, shows);
    // The refusal wrote nothing: no order or line for the must-order dishes.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), orders);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toInt(), lines);
}

void TestTablePageClient::unreachableKeepsPlan()
{
    f.open();
    QCOMPARE(f.visibleCards().size(), 10);
    ApiServer::resetForTest();
    QVERIFY(f.click(QStringLiteral("table_refresh")));
    QTRY_VERIFY_WITH_TIMEOUT(f.lastNotice().startsWith(QStringLiteral("加载失败: ")), 10000);
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QVERIFY(f.waitIdle());
    QCOMPARE(f.visibleCards().size(), 10);
    QCOMPARE(f.page()->tables().size(), 10);
    // The failure stays on screen in red above the cards until a load answers.
    auto* banner = f.find<QLabel>(QStringLiteral("table_load_error"));
    QVERIFY(banner);
    QVERIFY(banner->text().startsWith(QStringLiteral("加载失败: ")));
    QVERIFY(f.page()->retryPending());
}

// Opened while the main station does not answer: never an empty room, and the screen tries
// again by itself until the plan is read.
void TestTablePageClient::unreachableAtOpenShowsNoEmptyRoom()
{
    TablePage::setRetryMsForTest(200);
    const quint16 port = ApiServer::boundPort();
    ApiServer::resetForTest();
    f.open();
    QTRY_VERIFY_WITH_TIMEOUT(!f.page()->loadError().isEmpty(), 10000);
    QVERIFY(f.page()->tables().isEmpty());
    QVERIFY(!f.find<QLabel>(QStringLiteral("table_empty"))); // find() sees visible widgets only
    QVERIFY(f.find<QLabel>(QStringLiteral("table_load_error")));
    // Figures not known are shown as such, never as an empty room's zeros.
    for (const char* stat : { "table_stat_all", "table_stat_free", "table_stat_dining", "table_stat_merged" })
        QCOMPARE(f.text(QString::fromLatin1(stat)), QStringLiteral("—"));

    ApiServer::setPortForTest(port);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    QTRY_VERIFY_WITH_TIMEOUT(f.page()->loadError().isEmpty(), 10000);
    QVERIFY(f.waitIdle());
    QCOMPARE(f.visibleCards().size(), 10);
    QVERIFY(!f.find<QLabel>(QStringLiteral("table_load_error")));
    QVERIFY(!f.page()->retryPending());
    QCOMPARE(f.text(QStringLiteral("table_stat_all")), QStringLiteral("10"));
    QCOMPARE(f.text(QStringLiteral("table_stat_free")), QStringLiteral("10"));
    QCOMPARE(f.text(QStringLiteral("table_stat_dining")), QStringLiteral("0"));
}

QTEST_MAIN(TestTablePageClient)
#include "tst_table_page_client.moc"
