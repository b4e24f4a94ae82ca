// The table screen on the local road: the grid, the area filter and the summary bar, the
// action sheet by status, lock and role, opening, switching, merging, unmerging, locking,
// the QR code, the editing of tables and areas, and the live refresh from push events.

#include "table_page_fixture.h"

#include "../notify/sse_test_server.h"
#include "app/pos/pos_page.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/server/api_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>

namespace
{
// Reads one value directly from the database, so a check covers what was stored and not only what
// the screen shows.
QVariant sql(const QString& statement, const QVariantList& args = {})
{
    return DBHelper::scalar(statement, args);
}
// Changes the database without telling the screen. Tests therefore call it before open(), or press
// refresh afterwards.
void exec(const QString& statement, const QVariantList& args = {})
{
    DBHelper::exec(statement, args);
}
} // namespace

// The tests share one fixture object but no data: each one starts with fresh(), which makes a new
// database. The expected numbers build on the seed of ten tables and four areas.
class TestTablePage : public QObject
{
    Q_OBJECT

private slots:
    // Also runs after a failed check, so a dialog left open or a database still in use does not
    // reach the next test.
    void cleanup() { f.done(); }

    void gridAndSummary();
    void areaFilter();
    void sheetEntries_data();
    void sheetEntries();
    void readOnlyPlan();
    void openTableBooksOnce();
    void refusedOpeningLeavesTable();
    void guestCountBounds();
    void switchTable();
    void switchWithoutFreeTable();
    void mergeMode();
    void unmergeWithoutRecord();
    void unmergeReleases();
    void lockToggle();
    void qrCode();
    void addTable();
    void editKeepsValuesOutsideTheLists();
    void deleteTable();
    void areaManager();
    void addDishesOpensPos();
    void liveRefresh();
    void reloadUpdatesCards_data();
    void reloadUpdatesCards();

private:
    TablePageFixture f;
};

void TestTablePage::gridAndSummary()
{
    f.fresh();
    // Tables 1 to 5 each get one unusual value: busy and locked, merged, no status, no capacity,
    // and a capacity with a fraction.
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中', is_locked = 1 WHERE id = 1"));
    exec(QStringLiteral("UPDATE tables_info SET status = '已合并' WHERE id = 2"));
    exec(QStringLiteral("UPDATE tables_info SET status = NULL WHERE id = 3"));
    exec(QStringLiteral("UPDATE tables_info SET capacity = NULL WHERE id = 4"));
    exec(QStringLiteral("UPDATE tables_info SET capacity = 6.8 WHERE id = 5"));
    f.open();
    QCOMPARE(f.visibleCards().size(), 10);
    QCOMPARE(f.text(QStringLiteral("table_stat_all")), QStringLiteral("10"));
    // A missing status is drawn 空闲 but not counted as such.
    QCOMPARE(f.text(QStringLiteral("table_stat_free")), QStringLiteral("7"));
    QCOMPARE(f.text(QStringLiteral("table_stat_dining")), QStringLiteral("1"));
    QCOMPARE(f.text(QStringLiteral("table_stat_merged")), QStringLiteral("1"));
    // The list is in id order, so index 2 is table 3. Its missing status is read as 空闲.
    QCOMPARE(TableRules::statusOf(f.page()->tables().at(2)), QStringLiteral("空闲"));
    // A missing capacity counts as 4, and 6.8 on the next line is cut to 6, not rounded to 7.
    QCOMPARE(TableRules::capacityOf(f.page()->tables().at(3)), 4);
    QCOMPARE(TableRules::capacityOf(f.page()->tables().at(4)), 6);
    // Table 1 is locked as well, but the colour follows the status alone.
    QCOMPARE(TableRules::statusColor(TableRules::statusOf(f.page()->tables().at(0))), 0xFFF57C00u);

    // 刷新 shows the progress indicator until the load ends.
    QVERIFY(f.click(QStringLiteral("table_refresh")));
    // The first load is already counted, so this waits for the second one only because the click
    // marks the page as loading at once.
    QVERIFY(f.waitIdle());
    QCOMPARE(f.page()->loadCount(), 2);
}

void TestTablePage::areaFilter()
{
    f.fresh();
    exec(QStringLiteral("UPDATE tables_info SET area_id = 2 WHERE id IN (1, 2)"));
    f.open();
    QVERIFY(f.click(QStringLiteral("table_area_2")));
    QCOMPARE(
        f.visibleCards(), (QStringList { QStringLiteral("table_card_1"), QStringLiteral("table_card_2") }));
    QVERIFY(f.click(QStringLiteral("table_area_2"))); // tapping the selected chip keeps it
    QCOMPARE(f.page()->selectedAreaId(), std::optional<qint64>(2));
    QVERIFY(f.click(QStringLiteral("table_area_3")));
    // Nothing has been put into area 3, so the empty message takes the place of the grid.
    QVERIFY(f.visibleCards().isEmpty());
    QVERIFY(f.find<QLabel>(QStringLiteral("table_empty")));
    // The summary bar counts the whole house, whatever area is picked.
    QCOMPARE(f.text(QStringLiteral("table_stat_all")), QStringLiteral("10"));
    QVERIFY(f.click(QStringLiteral("table_area_all")));
    QCOMPARE(f.visibleCards().size(), 10);
}

void TestTablePage::sheetEntries_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("locked");
    QTest::addColumn<QStringList>("entries");
    // The closing entries for roles that may work the tables. The lists are compared in order, so
    // the position of an entry on the sheet counts too.
    const QStringList tail { QStringLiteral("action_qr"), QStringLiteral("action_lock"),
        QStringLiteral("action_cancel") };
    // For the roles that only look at the plan neither the status nor the lock makes a difference:
    // the code and the cancel button are what they get.
    const QStringList readOnly { QStringLiteral("action_qr"), QStringLiteral("action_cancel") };
    QTest::newRow("free") << "admin"
                          << "空闲" << 0 << (QStringList { QStringLiteral("action_open") } + tail);
    QTest::newRow("free, locked: no 开台") << "admin"
                                           << "空闲" << 1 << tail;
    // The lock takes away only the opening. A party already seated at a locked table can still
    // order, pay and move.
    QTest::newRow("dining, locked") << "收银员"
                                    << "用餐中" << 1
                                    << (QStringList { QStringLiteral("action_add"),
                                            QStringLiteral("action_checkout"),
                                            QStringLiteral("action_switch") }
                                           + tail);
    // A waiter adds dishes but takes no money.
    QTest::newRow("服务员, dining: no 结账")
        << "服务员"
        << "用餐中" << 0
        << (QStringList { QStringLiteral("action_add"), QStringLiteral("action_switch") } + tail);
    QTest::newRow("merged") << "服务员"
                            << "已合并" << 0 << (QStringList { QStringLiteral("action_unmerge") } + tail);
    // 已锁定 is a status text here, with the lock flag at 0. A status that is none of the three
    // handled ones adds no entry of its own.
    QTest::newRow("other status") << "admin"
                                  << "已锁定" << 0 << tail;
    QTest::newRow("老板, dining") << "老板"
                                  << "用餐中" << 0 << readOnly;
    QTest::newRow("厨师, free") << "厨师"
                                << "空闲" << 0 << readOnly;
    QTest::newRow("传菜员, merged") << "传菜员"
                                    << "已合并" << 0 << readOnly;
}

void TestTablePage::sheetEntries()
{
    QFETCH(QString, role);
    QFETCH(QString, status);
    QFETCH(int, locked);
    QFETCH(QStringList, entries);
    f.fresh(role);
    exec(QStringLiteral("UPDATE tables_info SET status = ?, is_locked = ? WHERE id = 3"), { status, locked });
    f.open();
    QVERIFY(f.tapCard(3));
    auto* sheet = f.find<QDialog>(QStringLiteral("table_action_sheet"));
    QVERIFY(sheet);
    QStringList shown;
    // findChildren() returns the buttons in the order they were added to the sheet, which is what
    // makes the comparison of the order possible. The prefix leaves out other buttons.
    for (QPushButton* b : sheet->findChildren<QPushButton*>())
        if (b->objectName().startsWith(QLatin1String("action_")))
            shown << b->objectName();
    QCOMPARE(shown, entries);
    // The title names what a tap will do, not the present state, so a locked table offers 解锁桌台.
    if (entries.contains(QStringLiteral("action_lock")))
        QCOMPARE(f.text(QStringLiteral("action_lock_title")),
            locked ? QStringLiteral("解锁桌台") : QStringLiteral("锁定桌台"));
    QVERIFY(f.click(QStringLiteral("action_cancel")));
    QVERIFY(!f.find<QDialog>(QStringLiteral("table_action_sheet")));
}

void TestTablePage::readOnlyPlan()
{
    f.fresh(QStringLiteral("老板"));
    f.open();
    QVERIFY(!f.find(QStringLiteral("table_merge_toggle")));
    QVERIFY(!f.find(QStringLiteral("table_add")));
    QVERIFY(!f.find(QStringLiteral("area_manager_button")));
    // holdCard() is true once the card is there; that the press has no effect is shown by the
    // missing options dialog on the next line.
    QVERIFY(f.holdCard(1));
    QVERIFY(!f.find<QDialog>(QStringLiteral("table_options")));
}

void TestTablePage::openTableBooksOnce()
{
    f.fresh();
    // Clears the flag on the seeded dishes, so that just the two added below are booked.
    exec(QStringLiteral("UPDATE dishes SET is_must_order = 0"));
    DBHelper::addDish({ { QStringLiteral("name"), QStringLiteral("茶位") }, { QStringLiteral("price"), 2.0 },
        { QStringLiteral("is_must_order"), 1 }, { QStringLiteral("is_available"), 1 } });
    // The second dish belongs to another kitchen station; both still end up in the single order
    // counted below.
    DBHelper::addDish({ { QStringLiteral("name"), QStringLiteral("纸巾") }, { QStringLiteral("price"), 3.0 },
        { QStringLiteral("kitchen_station"), QStringLiteral("吧台") }, { QStringLiteral("is_must_order"), 1 },
        { QStringLiteral("is_available"), 1 } });
    f.open();
    QVERIFY(f.tapCard(3));
    QVERIFY(f.click(QStringLiteral("action_open")));
    // The guest count starts at the table's capacity.
    QCOMPARE(f.text(QStringLiteral("guest_count")), QStringLiteral("4"));
    auto* confirm = f.find<QPushButton>(QStringLiteral("guest_confirm"));
    QVERIFY(confirm);
    // A double tap: the second press finds the button disabled and the card busy.
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The result is ignored, because the tap may or may not reach the card; what counts is that no
    // second order comes of it.
    f.tapCard(3);
    // Puts away whatever the extra tap may have opened.
    f.closeDialogs();
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("3号桌 已开台(4人)"));
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM orders WHERE table_id = 3")).toInt(), 1);
    // One portion per guest: 4 x 2.0 = 8 and 4 x 3.0 = 12, together 20.
    QCOMPARE(sql(QStringLiteral("SELECT final_amount FROM orders WHERE table_id = 3")).toDouble(), 20.0);
    QCOMPARE(sql(QStringLiteral("SELECT group_concat(quantity || '/' || subtotal, ' ') FROM order_items"))
                 .toString(),
        QStringLiteral("4/8.0 4/12.0"));
    QCOMPARE(sql(QStringLiteral("SELECT status FROM tables_info WHERE id = 3")).toString(),
        QStringLiteral("用餐中"));
    QCOMPARE(f.text(QStringLiteral("table_stat_dining")), QStringLiteral("1"));
}

// The must-order dishes cannot be written: the table stays free, with no order.
void TestTablePage::refusedOpeningLeavesTable()
{
    f.fresh();
    exec(QStringLiteral("UPDATE dishes SET is_must_order = 0"));
    DBHelper::addDish({ { QStringLiteral("name"), QStringLiteral("茶位") }, { QStringLiteral("price"), 2.0 },
        { QStringLiteral("is_must_order"), 1 }, { QStringLiteral("is_available"), 1 } });
    // The trigger makes SQLite reject the insert, so the failure arises in the database in the
    // middle of opening the table.
    exec(QStringLiteral(
        "CREATE TRIGGER refuse_order BEFORE INSERT ON orders BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    f.open();
    QVERIFY(f.tapCard(3));
    QVERIFY(f.click(QStringLiteral("action_open")));
    QVERIFY(f.click(QStringLiteral("guest_confirm")));
    QTRY_VERIFY(f.lastNotice().startsWith(QStringLiteral("开台失败: ")));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    // Status and order stand or fall together. A table marked as dining without its order would
    // lose the must-order dishes unnoticed.
    QCOMPARE(sql(QStringLiteral("SELECT status FROM tables_info WHERE id = 3")).toString(),
        QStringLiteral("空闲"));
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), 0);
}

void TestTablePage::guestCountBounds()
{
    f.fresh();
    exec(QStringLiteral("UPDATE dishes SET is_must_order = 0"));
    // 30 is the upper limit of the guest count, so the dialog opens at its end and the plus button
    // is off.
    exec(QStringLiteral("UPDATE tables_info SET capacity = 30 WHERE id = 1"));
    f.open();
    QVERIFY(f.tapCard(1));
    QVERIFY(f.click(QStringLiteral("action_open")));
    QCOMPARE(f.text(QStringLiteral("guest_count")), QStringLiteral("30"));
    QVERIFY(!f.find<QPushButton>(QStringLiteral("guest_plus"))->isEnabled());
    QVERIFY(f.click(QStringLiteral("guest_cancel")));

    QVERIFY(f.tapCard(2));
    QVERIFY(f.click(QStringLiteral("action_open")));
    // Table 2 starts at 4, so three steps lead to 1, the lowest count, where the minus button goes
    // off.
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.click(QStringLiteral("guest_minus")));
    QCOMPARE(f.text(QStringLiteral("guest_count")), QStringLiteral("1"));
    QVERIFY(!f.find<QPushButton>(QStringLiteral("guest_minus"))->isEnabled());
    QVERIFY(f.click(QStringLiteral("guest_confirm")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("2号桌 已开台(1人)"));
    // Without must-order dishes only the status changes.
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), 0);
}

void TestTablePage::switchTable()
{
    f.fresh();
    // Tables 1 to 4 are busy, which leaves 5 to 10 as targets.
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id IN (1, 2, 3, 4)"));
    // An order on table 1 that has to move along with the guests.
    DBHelper::insert(QStringLiteral("orders"),
        { { QStringLiteral("order_no"), QStringLiteral("S1") }, { QStringLiteral("table_id"), 1 },
            { QStringLiteral("table_name"), QStringLiteral("1号桌") } });
    f.open();
    QVERIFY(f.tapCard(1));
    QVERIFY(f.click(QStringLiteral("action_switch")));
    // A busy table is not offered at all.
    QVERIFY(!f.find(QStringLiteral("switch_target_2")));
    QCOMPARE(f.find<QPushButton>(QStringLiteral("switch_target_7"))->text(), QStringLiteral("7号桌 (6人)"));
    QVERIFY(f.click(QStringLiteral("switch_target_5")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("已从1号桌换到5号桌"));
    // The order now belongs to table 5; the check after it shows that table 1 is free again.
    QCOMPARE(sql(QStringLiteral("SELECT table_id FROM orders")).toInt(), 5);
    QCOMPARE(sql(QStringLiteral("SELECT status FROM tables_info WHERE id = 1")).toString(),
        QStringLiteral("空闲"));
}

void TestTablePage::switchWithoutFreeTable()
{
    f.fresh();
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中'"));
    // A merged table is no target either, so this one must not rescue the switch.
    exec(QStringLiteral("UPDATE tables_info SET status = '已合并' WHERE id = 9"));
    f.open();
    QVERIFY(f.tapCard(1));
    QVERIFY(f.click(QStringLiteral("action_switch")));
    QCOMPARE(f.lastNotice(), QStringLiteral("没有空闲桌台可以换"));
    QCOMPARE(f.lastKind(), NoticeKind::Warning);
    // The warning takes the place of the dialog; an empty list of targets is never shown.
    QVERIFY(!f.find<QDialog>(QStringLiteral("switch_dialog")));
}

void TestTablePage::mergeMode()
{
    f.fresh();
    exec(QStringLiteral("UPDATE tables_info SET status = '已合并' WHERE id = 4"));
    f.open();
    // Where a card sits in the window, once pending layout work is done.
    const auto placeOf = [this](qint64 id) {
        // Lets pending layout work finish first; otherwise an old position could be compared and a
        // jump missed.
        QCoreApplication::processEvents();
        QWidget* card = f.find(QStringLiteral("table_card_%1").arg(id));
        // The point (-1, -1) stands for a card that is not visible, so a missing card differs from
        // any real place in the window.
        return card ? card->mapTo(card->window(), QPoint(0, 0)) : QPoint(-1, -1);
    };
    const QPoint before = placeOf(1);
    QVERIFY(f.click(QStringLiteral("table_merge_toggle")));
    QVERIFY(f.page()->mergeMode());
    // The hint takes a line kept for it: no card moves under the finger.
    QCOMPARE(placeOf(1), before);
    // Traced: 5, 2 and 9 are picked, the next 5 takes it out again, the last 5 puts it at the end,
    // and 4 is passed over because it is already merged. That leaves 2, 9, 5.
    for (qint64 id : { 5, 2, 9, 5, 5, 4 })
        QVERIFY(f.tapCard(id));
    QCOMPARE(f.page()->selectedForMerge(), (QList<qint64> { 2, 9, 5 }));
    QCOMPARE(f.text(QStringLiteral("table_merge_hint")),
        QStringLiteral("ⓘ 合并模式: 请选择2张以上桌台进行合并 (已选 3 张)"));
    QCOMPARE(placeOf(1), before);
    QVERIFY(!f.find(QStringLiteral("table_add")));

    // Cancelling keeps merge mode and the picks.
    QVERIFY(f.click(QStringLiteral("merge_fab")));
    QCOMPARE(f.text(QStringLiteral("merge_confirm_text")), QStringLiteral("将 3 张桌台合并为一桌？"));
    // The button is off while the question is open, so a second one cannot be stacked on it.
    QVERIFY(!f.find<QPushButton>(QStringLiteral("merge_fab"))->isEnabled());
    QVERIFY(f.click(QStringLiteral("merge_confirm_cancel")));
    QTRY_VERIFY(f.find<QPushButton>(QStringLiteral("merge_fab"))->isEnabled());
    QCOMPARE(f.page()->selectedForMerge(), (QList<qint64> { 2, 9, 5 }));

    QVERIFY(f.click(QStringLiteral("merge_fab")));
    QVERIFY(f.click(QStringLiteral("merge_confirm_ok")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("合并成功"));
    QVERIFY(!f.page()->mergeMode());
    QCOMPARE(f.text(QStringLiteral("table_merge_hint")), QString());
    QCOMPARE(placeOf(1), before);
    // The order of the picks matters: the first, 2, becomes the main table, and the others are
    // stored as its merged tables.
    QCOMPARE(
        sql(QStringLiteral("SELECT main_table_id || ':' || merged_table_ids FROM table_merges")).toString(),
        QStringLiteral("2:9,5"));
    // Tables 9 and 5 join table 4, which was merged from the start. The main table 2 is not
    // counted as merged.
    QCOMPARE(f.text(QStringLiteral("table_stat_merged")), QStringLiteral("3"));
}

void TestTablePage::unmergeWithoutRecord()
{
    f.fresh();
    // Only the status is set and no row is written to table_merges, so the page finds nothing to
    // undo and must say so before asking for a confirmation.
    exec(QStringLiteral("UPDATE tables_info SET status = '已合并' WHERE id = 6"));
    f.open();
    QVERIFY(f.tapCard(6));
    QVERIFY(f.click(QStringLiteral("action_unmerge")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("未找到合并记录"));
    QVERIFY(!f.find<QDialog>(QStringLiteral("unmerge_confirm")));
}

void TestTablePage::unmergeReleases()
{
    f.fresh();
    // Creates a proper merge record, with 2 as the main table and 7 as the one merged into it.
    DBHelper::mergeTables(2, { 7 });
    f.open();
    // The merge is undone from the merged table, so its record has to be found through the list of
    // members.
    QVERIFY(f.tapCard(7));
    QVERIFY(f.click(QStringLiteral("action_unmerge")));
    // The record is looked up before the question appears, so the dialog is waited for.
    QTRY_VERIFY(f.find<QDialog>(QStringLiteral("unmerge_confirm")));
    QVERIFY(f.click(QStringLiteral("unmerge_confirm_ok")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("拆台成功"));
    // The record is kept and marked as released, not deleted.
    QCOMPARE(sql(QStringLiteral("SELECT status FROM table_merges")).toString(), QStringLiteral("released"));
    QCOMPARE(sql(QStringLiteral("SELECT status FROM tables_info WHERE id = 7")).toString(),
        QStringLiteral("空闲"));
}

void TestTablePage::lockToggle()
{
    f.fresh();
    f.open();
    QVERIFY(f.tapCard(8));
    QVERIFY(f.click(QStringLiteral("action_lock")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("已锁定"));
    QCOMPARE(sql(QStringLiteral("SELECT is_locked FROM tables_info WHERE id = 8")).toInt(), 1);
    QVERIFY(f.tapCard(8));
    // The sheet is built from the reloaded state, so a locked free table no longer offers to open.
    QVERIFY(!f.find(QStringLiteral("action_open")));
    QVERIFY(f.click(QStringLiteral("action_lock")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("已解锁"));
    QCOMPARE(sql(QStringLiteral("SELECT is_locked FROM tables_info WHERE id = 8")).toInt(), 0);
}

void TestTablePage::qrCode()
{
    f.fresh();
    ApiServer::resetForTest();
    // A fixed interface makes the address predictable on any machine.
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress(QStringLiteral("192.168.1.20")) });
    f.open();
    QVERIFY(f.tapCard(7));
    QVERIFY(f.click(QStringLiteral("action_qr")));
    QTRY_VERIFY(f.find<QDialog>(QStringLiteral("qr_dialog")));
    // The code carries the station's LAN address, the order path and the table's id.
    const QString address = QStringLiteral("http://192.168.1.20:8080/order?table=7");
    QCOMPARE(f.text(QStringLiteral("qr_address")), address);
    QCOMPARE(f.text(QStringLiteral("qr_title")), QStringLiteral("7号桌 扫码点餐"));
    QCOMPARE(f.text(QStringLiteral("qr_hint")), QStringLiteral("ⓘ 局域网模式：顾客需在同一WiFi下扫码"));

    // Decoding needs an outside program. Without it the texts are still checked, and only the
    // picture goes unread.
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (!zbar.isEmpty()) {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(f.find<QDialog>(QStringLiteral("qr_dialog"))->grab().save(png));
        QProcess p;
        // With --raw the tool prints the bare content, without the name of the code type in front,
        // so it can be compared as it is.
        p.start(zbar, { QStringLiteral("--raw"), QStringLiteral("-q"), png });
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), address);
    }
    QVERIFY(f.click(QStringLiteral("qr_close")));
    // Done before the skip below, because QSKIP leaves the function and the fixed interface would
    // stay set for later tests.
    ApiServer::setInterfacesForTest(std::nullopt);
    if (zbar.isEmpty())
        QSKIP("zbarimg is not installed: the code itself was not decoded");
}

void TestTablePage::addTable()
{
    f.fresh();
    f.open();
    // The picked area becomes the default for a new table.
    QVERIFY(f.click(QStringLiteral("table_area_2")));
    QVERIFY(f.click(QStringLiteral("table_add")));
    QCOMPARE(f.find<QComboBox>(QStringLiteral("table_area_input"))->currentText(), QStringLiteral("大厅B区"));
    QVERIFY(f.click(QStringLiteral("table_dialog_save"))); // empty name: nothing happens
    QVERIFY(f.find<QDialog>(QStringLiteral("table_dialog")));
    f.find<QLineEdit>(QStringLiteral("table_name_input"))->setText(QStringLiteral("  A9  "));
    // Not a plain whole number, so the capacity falls back to 4 and does not become 1000.
    f.find<QLineEdit>(QStringLiteral("table_capacity_input"))->setText(QStringLiteral("1e3"));
    QVERIFY(f.click(QStringLiteral("table_dialog_save")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("添加成功"));
    // Joining with || gives NULL as soon as one column is NULL, so this single comparison also
    // shows that none of the six was left unset. The blanks around the name are gone, and the new
    // table has id 11 after the ten seeded ones.
    QCOMPARE(sql(QStringLiteral(
                     "SELECT name || '/' || capacity || '/' || area_id || '/' || table_type || '/' || status "
                     "|| '/' || sort_order FROM tables_info WHERE id = 11"))
                 .toString(),
        QStringLiteral("A9/4/2/round/空闲/10"));

    // With the filter on 全部, 未分配 is preselected and no area is written.
    QVERIFY(f.click(QStringLiteral("table_area_all")));
    QVERIFY(f.click(QStringLiteral("table_add")));
    QCOMPARE(f.find<QComboBox>(QStringLiteral("table_area_input"))->currentText(), QStringLiteral("未分配"));
    f.find<QLineEdit>(QStringLiteral("table_name_input"))->setText(QStringLiteral("B1"));
    QVERIFY(f.click(QStringLiteral("table_dialog_save")));
    // Waits for the row itself, as the notice would read 添加成功 just like the one before and could
    // not tell the two saves apart.
    QTRY_COMPARE(
        sql(QStringLiteral("SELECT COUNT(*) FROM tables_info WHERE name = 'B1' AND area_id IS NULL")).toInt(),
        1);
}

void TestTablePage::editKeepsValuesOutsideTheLists()
{
    f.fresh();
    // Area 99 does not exist and the type is not one the dialog offers, so neither value has an
    // entry in its list.
    exec(QStringLiteral(
        "UPDATE tables_info SET area_id = 99, table_type = 'normal', sort_order = 5, is_locked = 1 "
        "WHERE id = 1"));
    f.open();
    QVERIFY(f.holdCard(1));
    QVERIFY(f.click(QStringLiteral("option_edit")));
    // No entry is selected. Showing the first one instead would quietly move the table to another
    // area on the next save.
    QCOMPARE(f.find<QComboBox>(QStringLiteral("table_area_input"))->currentIndex(), -1);
    QCOMPARE(f.find<QComboBox>(QStringLiteral("table_type_input"))->currentIndex(), -1);
    f.find<QLineEdit>(QStringLiteral("table_name_input"))->setText(QStringLiteral("VIP1"));
    QVERIFY(f.click(QStringLiteral("table_dialog_save")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("修改成功"));
    // Only the name has changed. The sort order and the lock, which the test never touches in the
    // dialog, must come through the save as well.
    QCOMPARE(
        sql(QStringLiteral(
                "SELECT name || '/' || area_id || '/' || table_type || '/' || sort_order || '/' || is_locked "
                "FROM tables_info WHERE id = 1"))
            .toString(),
        QStringLiteral("VIP1/99/normal/5/1"));
}

void TestTablePage::deleteTable()
{
    f.fresh();
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 1"));
    exec(QStringLiteral("UPDATE tables_info SET status = '已合并' WHERE id = 2"));
    f.open();
    QVERIFY(f.holdCard(1));
    QVERIFY(f.click(QStringLiteral("option_delete")));
    // A table with guests is refused straight away, with no question asked.
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("用餐中的桌台不能删除"));
    // A merged table may be deleted, but only after a confirmation.
    QVERIFY(f.holdCard(2));
    QVERIFY(f.click(QStringLiteral("option_delete")));
    QTRY_VERIFY(f.find<QDialog>(QStringLiteral("delete_confirm")));
    QCOMPARE(f.text(QStringLiteral("delete_confirm_text")), QStringLiteral("确定要删除\"2号桌\"吗？"));
    QVERIFY(f.click(QStringLiteral("delete_confirm_ok")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("删除成功"));
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM tables_info WHERE id = 2")).toInt(), 0);
    QVERIFY(!f.visibleCards().contains(QStringLiteral("table_card_2")));
}

void TestTablePage::areaManager()
{
    f.fresh();
    exec(QStringLiteral("UPDATE tables_info SET area_id = 1 WHERE id IN (1, 2)"));
    f.open();
    QVERIFY(f.click(QStringLiteral("area_manager_button")));
    // The subtitle counts the tables put into the area above; area 4 adds 包厢 because it is
    // private.
    QCOMPARE(f.text(QStringLiteral("area_subtitle_1")), QStringLiteral("桌台: 2 | 排序: 0"));
    QCOMPARE(f.text(QStringLiteral("area_subtitle_4")), QStringLiteral("桌台: 0 | 排序: 3 | 包厢"));
    QVERIFY(f.click(QStringLiteral("area_delete_1")));
    // An area that still has tables cannot be deleted, as they would be left pointing to nothing.
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("该区域下有 2 张桌台，请先移除"));

    QVERIFY(f.click(QStringLiteral("area_add")));
    f.find<QLineEdit>(QStringLiteral("area_name_input"))->setText(QStringLiteral("露台"));
    // Text that is not a number is stored as sort order 0.
    f.find<QLineEdit>(QStringLiteral("area_sort_input"))->setText(QStringLiteral("x"));
    f.find<QCheckBox>(QStringLiteral("area_private_input"))->setChecked(true);
    QVERIFY(f.click(QStringLiteral("area_dialog_save")));
    QTRY_COMPARE(f.lastNotice(), QStringLiteral("添加成功"));
    QVERIFY(!f.find<QDialog>(QStringLiteral("area_manager")));
    QCOMPARE(
        sql(QStringLiteral("SELECT sort_order || '/' || is_private FROM table_areas WHERE name = '露台'"))
            .toString(),
        QStringLiteral("0/1"));
    // The new area follows the four seeded ones as number 5, and its chip is there without a
    // manual refresh.
    QVERIFY(f.find(QStringLiteral("table_area_5")));

    // An empty area goes without a notice; the sheet closes.
    const int notices = int(f.host()->records().size());
    QVERIFY(f.click(QStringLiteral("area_manager_button")));
    QVERIFY(f.click(QStringLiteral("area_delete_3")));
    QTRY_VERIFY(f.find<QDialog>(QStringLiteral("area_delete_confirm")));
    QVERIFY(f.click(QStringLiteral("area_delete_confirm_ok")));
    QTRY_VERIFY(!f.find<QDialog>(QStringLiteral("area_manager")));
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM table_areas WHERE id = 3")).toInt(), 0);
    // The count is the same as before the deletion, so success was silent.
    QCOMPARE(int(f.host()->records().size()), notices);
}

void TestTablePage::addDishesOpensPos()
{
    f.fresh();
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 4"));
    f.open();
    QVERIFY(f.tapCard(4));
    QVERIFY(f.click(QStringLiteral("action_add")));
    auto* pos = qobject_cast<PosPage*>(f.nav()->top());
    QVERIFY(pos);
    // The ordering screen receives both the id and the name of the tapped table.
    QCOMPARE(pos->tableId(), std::optional<qint64>(4));
    QCOMPARE(pos->tableName(), std::optional<QString>(QStringLiteral("4号桌")));
    // Noted before going back, so that exactly one further load can be expected: dishes may have
    // been added in the meantime, and the plan must not show old figures.
    const int loads = f.page()->loadCount();
    f.nav()->pop();
    QTRY_COMPARE(f.page()->loadCount(), loads + 1);
}

void TestTablePage::liveRefresh()
{
    SseTestServer server;
    QVERIFY(server.listen());
    // Shortens the pause before a reconnect. It is a static setting, so resetTimings() at the end
    // puts it back.
    SSEService::setRetryDelayMs(50);
    f.fresh();
    f.open();
    SSEService::instance().listen(server.url());
    // Events sent before the client is connected would be lost.
    QTRY_VERIFY(server.clientConnected());
    const int loads = f.page()->loadCount();

    server.send("event: call_waiter\ndata: {\"table_name\":\"1号桌\"}\n\n");
    // A burst of six events together with the one above. The page gathers them into one pending
    // reload instead of loading for each.
    for (int i = 0; i < 5; ++i)
        server.send("event: new_order\ndata: {\"order_id\":" + QByteArray::number(i) + "}\n\n");
    QTRY_VERIFY(f.page()->refreshPending());
    // First pending, then no longer pending: the load begins only after the burst has been
    // collected.
    QTRY_VERIFY(!f.page()->refreshPending());
    QTRY_COMPARE(f.page()->loadCount(), loads + 1);
    // Leaves time for a second reload to show itself before the count is checked again.
    QTest::qWait(700);
    QCOMPARE(f.page()->loadCount(), loads + 1);

    // A payment on this station (a provider's callback too) frees a table: the screen reloads.
    StationEvents::instance().announceOrderPaid(1, 1, QVariantMap { { QStringLiteral("order_id"), 1 } });
    QTRY_VERIFY(f.page()->refreshPending());
    QTRY_COMPARE(f.page()->loadCount(), loads + 2);

    // Closing the screen with a reload pending cancels it.
    server.send("event: table_update\ndata: {}\n\n");
    QTRY_VERIFY(f.page()->refreshPending());
    // Turns null once the page is deleted. The fixture still holds the old pointer after the pop,
    // so f.page() must not be used from here on.
    QPointer<TablePage> page(f.page());
    f.nav()->pop();
    QTRY_VERIFY(!page);
    // The service is a single object that outlives the test; it is stopped before the local server
    // goes away.
    SSEService::instance().stop();
    SSEService::resetTimings();
}

void TestTablePage::reloadUpdatesCards_data()
{
    QTest::addColumn<QString>("change");
    // Whether the widget of table 3 must survive the reload.
    QTest::addColumn<bool>("sameCards");
    // The ids of the cards expected to be visible afterwards.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("name3");
    QTest::addColumn<QString>("status3");
    QTest::addColumn<bool>("locked3");

    const QString all = QStringLiteral("1,2,3,4,5,6,7,8,9,10");
    QTest::newRow("status") << QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 3") << true
                            << all.split(',') << QStringLiteral("A3") << QStringLiteral("用餐中") << false;
    QTest::newRow("name and lock") << QStringLiteral(
        "UPDATE tables_info SET name = '包间3', is_locked = 1 WHERE id = 3")
                                   << true << all.split(',') << QStringLiteral("包间3")
                                   << QStringLiteral("空闲") << true;
    // Table 3 itself is unchanged here, but a new table changes the set, so its card may be
    // replaced.
    QTest::newRow("table added") << QStringLiteral(
        "INSERT INTO tables_info (id, name, capacity, status) VALUES (11, 'A11', 4, '空闲')")
                                 << false << (all + QStringLiteral(",11")).split(',') << QStringLiteral("A3")
                                 << QStringLiteral("空闲") << false;
    QTest::newRow("table removed") << QStringLiteral("DELETE FROM tables_info WHERE id = 10") << false
                                   << QStringLiteral("1,2,3,4,5,6,7,8,9").split(',') << QStringLiteral("A3")
                                   << QStringLiteral("空闲") << false;
    // In an area, a table moved into it shows up and one moved out goes.
    QTest::newRow("moved between areas") << QStringLiteral(
        "UPDATE tables_info SET area_id = CASE id WHEN 3 THEN 2 ELSE 1 END "
        "WHERE id IN (2, 3)") << true << QStringLiteral("1,3").split(',')
                                         << QStringLiteral("A3") << QStringLiteral("空闲") << false;
}

// A reload shows each table's new state; the cards stay the same widgets unless the set of
// tables changed.
void TestTablePage::reloadUpdatesCards()
{
    QFETCH(QString, change);
    QFETCH(bool, sameCards);
    QFETCH(QStringList, shown);
    QFETCH(QString, name3);
    QFETCH(QString, status3);
    QFETCH(bool, locked3);
    f.fresh();
    // Gives the ten tables known names and a plain state, so that a row of the data describes its
    // whole difference.
    exec(QStringLiteral("UPDATE tables_info SET name = 'A' || id, status = '空闲', is_locked = 0, "
                        "area_id = NULL"));
    const bool inArea = QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("moved between areas");
    if (inArea)
        exec(QStringLiteral("UPDATE tables_info SET area_id = 2 WHERE id IN (1, 2)"));
    f.open();
    if (inArea) {
        QVERIFY(f.click(QStringLiteral("table_area_2")));
        QCOMPARE(f.visibleCards(),
            (QStringList { QStringLiteral("table_card_1"), QStringLiteral("table_card_2") }));
    }
    // Searched in the page and not with f.find(), which sees visible widgets only: with area 2
    // picked, card 3 exists but is hidden.
    const QPointer<TableCard> card3 = f.page()->findChild<TableCard*>(QStringLiteral("table_card_3"));
    QVERIFY(card3);

    exec(change);
    QVERIFY(f.click(QStringLiteral("table_refresh")));
    QVERIFY(f.waitIdle());
    // Carries out deletions that are still queued. Without this a replaced card could still be
    // alive and look as if it had been kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // cards replaced

    QStringList expected;
    for (const QString& id : shown)
        expected << QStringLiteral("table_card_") + id;
    // visibleCards() sorts as text, so the expected names are put in that order too: table_card_1,
    // table_card_10, table_card_2.
    expected.sort();
    QCOMPARE(f.visibleCards(), expected);
    // The pointer is null if the first widget was deleted, so this tells an updated card from a
    // rebuilt one.
    QCOMPARE(bool(card3), sameCards);
    // Looked up again, because card3 is null in the rows where the cards were rebuilt.
    auto* now3 = f.page()->findChild<TableCard*>(QStringLiteral("table_card_3"));
    QVERIFY(now3);
    QCOMPARE(now3->name(), name3);
    QCOMPARE(now3->toolTip(), name3);
    QCOMPARE(now3->status(), status3);
    QCOMPARE(now3->isLocked(), locked3);
    // The area chips keep their pick across the reload.
    if (inArea)
        QVERIFY(f.find<QPushButton>(QStringLiteral("table_area_2"))->isChecked());
}

QTEST_MAIN(TestTablePage)
#include "tst_table_page.moc"
