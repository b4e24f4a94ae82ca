// The dining-area card: the list, adding, editing and deleting through the dialogs, one write
// per press, the sort text, rights, and on a client station the real main station's area
// routes with their refusals and a failed read.

#include "settings_fixture.h"

#include "../client/fake_main_station.h"
#include "core/server/api_server.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

// Runs each case on a station that init() makes new. The screen is not opened there, so a case can
// first change rows, the session or the road to the main station, and only then call f.open(). The
// client cases set up their main station before that call.
class TstAreaCard : public QObject
{
    Q_OBJECT

private slots:
    void init() { f.fresh(); }
    void cleanup();
    void listsAreasInOrder();
    void sortText_data();
    void sortText();
    void addEditDelete();
    void blankNameRefused();
    void doublePressAddsOnce();
    void noRightNoActions();
    void clientRefusalsShowRed();
    void clientAdditionWithoutIdIsRefused();
    void clientFailedReadKeepsList();

private:
    void startMainStation();
    static bool trigger(const QString& action);
    // A missing row gives a text with its id instead of a null pointer, so the comparison fails
    // with a readable value.
    static QString subtitle(qint64 id)
    {
        auto* row = SettingsFixture::find<AreaRow>(QString("settings_area_row_%1").arg(id));
        return row ? row->subtitle() : QString("<no row %1>").arg(id);
    }
    AreaCard* card() const { return f.page()->areaCard(); }
    SettingsFixture f;
    // Tells cleanup() that an ApiServer is running and has to be reset; set only after the server
    // has started.
    bool m_server = false;
};

// QtTest calls this after a failed case as well. The screen goes first, so no page is left to ask
// a server that is being shut down; the time scale is process-wide and would otherwise carry over
// into the next case.
void TstAreaCard::cleanup()
{
    f.done();
    if (m_server) {
        ApiServer::resetForTest();
        ApiClient::setTimeScaleForTests(1.0);
        m_server = false;
    }
}

// Puts an ApiServer on the station's own database and turns the client to it. Needs fresh() for
// f.root() and has to run before open(), or the first load would go the standalone road.
void TstAreaCard::startMainStation()
{
    QDir(f.root()).mkpath("config");
    ApiServer::resetForTest();
    // Port 0 lets the system choose a free port, so the client's address can only be built from
    // boundPort() after the start.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    m_server = true;
    ApiClient::setTimeScaleForTests(0.01);
    ApiClient::setMode("client");
    ApiClient::setServerUrl(QString("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
}

// Opens a row's menu with its button and picks an entry: "settings_area_edit_<id>" or
// "settings_area_delete_<id>".
bool TstAreaCard::trigger(const QString& action)
{
    // "settings_area_edit_12" is cut at its last underscore: "12" names the button
    // settings_area_menu_12, and "settings_area_edit" is the object name looked for among the
    // menu's actions.
    const qsizetype cut = action.lastIndexOf('_');
    if (!SettingsFixture::click("settings_area_menu_" + action.mid(cut + 1)))
        return false;
    auto* menu = SettingsFixture::find<QMenu>("settings_area_row_menu");
    if (!menu)
        return false;
    for (QAction* a : menu->actions())
        if (a->objectName() == action.left(cut)) {
            a->trigger();
            menu->close();
            QCoreApplication::processEvents();
            return true;
        }
    return false;
}

void TstAreaCard::listsAreasInOrder()
{
    // Row 1 is pushed to the end in the database before the first load, so its last place can come
    // only from sort_order and not from its id.
    DBHelper::exec("UPDATE table_areas SET sort_order = 9, is_private = 1 WHERE id = 1");
    f.open();
    const RecordList areas = card()->areas();
    QCOMPARE(f.text("settings_area_count"), QString("共 %1 个区域").arg(areas.size()));
    QVERIFY(areas.size() >= 2);
    QCOMPARE(areas.last().value("id").toLongLong(), 1);
    QCOMPARE(subtitle(1), QString("排序: 9 | 包厢"));
    QVERIFY(f.find<QToolButton>("settings_area_menu_1"));
}

void TstAreaCard::sortText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sort");
    // In these rows only a whole number that fits an int counts, with blanks around it ignored;
    // the rest become 0. 99999999999 is above 2147483647 and gives 0, not the largest int.
    QTest::newRow("7 with blanks") << " 7 " << 7;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("abc") << "abc" << 0;
    QTest::newRow("2.5") << "2.5" << 0;
    QTest::newRow("nan") << "nan" << 0;
    QTest::newRow("1e3") << "1e3" << 0;
    QTest::newRow("too big") << "99999999999" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TstAreaCard::sortText()
{
    QFETCH(QString, text);
    QFETCH(int, sort);
    QCOMPARE(AreaCard::sortOrderOf(text), sort);
}

void TstAreaCard::addEditDelete()
{
    f.open();
    const int before = card()->areas().size();
    QVERIFY(f.click("settings_area_add"));
    auto* dialog = f.find<QDialog>("settings_area_dialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("添加区域"));
    QCOMPARE(f.find<QLineEdit>("settings_area_sort")->text(), QString("0"));
    // The blanks around the name are dropped on saving, while the angle brackets have to stay as
    // typed and show literally in the row's title.
    f.find<QLineEdit>("settings_area_name")->setText("  露台<b>  ");
    f.find<QLineEdit>("settings_area_sort")->setText(" 7 ");
    f.find<QCheckBox>("settings_area_private")->setChecked(true);
    QVERIFY(f.click("settings_area_save"));
    QTRY_COMPARE(f.lastNotice(), QString("区域已添加"));
    QTRY_COMPARE(card()->areas().size(), before + 1);
    QVERIFY(!f.find<QDialog>("settings_area_dialog"));
    const qint64 id = DBHelper::scalar("SELECT id FROM table_areas WHERE name = '露台<b>'").toLongLong();
    QVERIFY(id > 0);
    QCOMPARE(DBHelper::scalar("SELECT sort_order || '/' || is_private FROM table_areas WHERE id = ?", { id })
                 .toString(),
        QString("7/1"));
    QTRY_COMPARE(subtitle(id), QString("排序: 7 | 包厢"));
    QCOMPARE(f.find<AreaRow>(QString("settings_area_row_%1").arg(id))->title(), QString("露台<b>"));

    // Edit: the dialog opens with the row's values.
    QVERIFY(trigger(QString("settings_area_edit_%1").arg(id)));
    QCOMPARE(f.find<QDialog>("settings_area_dialog")->windowTitle(), QString("编辑区域"));
    QCOMPARE(f.find<QLineEdit>("settings_area_sort")->text(), QString("7"));
    QVERIFY(f.find<QCheckBox>("settings_area_private")->isChecked());
    // 2.5 is no whole number, so sortOrderOf() makes it 0; with the private flag off the row's
    // text loses its second part and reads 排序: 0.
    f.find<QLineEdit>("settings_area_sort")->setText("2.5");
    f.find<QCheckBox>("settings_area_private")->setChecked(false);
    QVERIFY(f.click("settings_area_save"));
    QTRY_COMPARE(f.lastNotice(), QString("区域已更新"));
    QTRY_COMPARE(subtitle(id), QString("排序: 0"));

    // Delete: confirmation, then the tables stay.
    DBHelper::exec("UPDATE tables_info SET area_id = ? WHERE id = 1", { id });
    // Table 1 now belongs to the area. The check at the end asks only that its row still exists,
    // not what its area_id has become.
    QVERIFY(trigger(QString("settings_area_delete_%1").arg(id)));
    QCOMPARE(f.text("settings_area_delete_text"),
        QString("确定要删除区域 \"露台<b>\" 吗？\n该区域下的桌台不会被删除。"));
    QVERIFY(f.click("settings_area_delete_cancel"));
    QTRY_VERIFY(!f.find<QDialog>("settings_area_delete_dialog"));
    QVERIFY(trigger(QString("settings_area_delete_%1").arg(id)));
    QVERIFY(f.click("settings_area_delete_ok"));
    QTRY_COMPARE(f.lastNotice(), QString("区域已删除"));
    QTRY_COMPARE(card()->areas().size(), before);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM tables_info WHERE id = 1").toInt(), 1);
}

void TstAreaCard::blankNameRefused()
{
    f.open();
    const int before = card()->areas().size();
    QVERIFY(f.click("settings_area_add"));
    f.find<QLineEdit>("settings_area_name")->setText("   ");
    // find() sees only visible widgets, so this holds whether the label is hidden or not made yet.
    QVERIFY(!f.find<QLabel>("settings_area_name_error"));
    QVERIFY(f.click("settings_area_save"));
    QCOMPARE(f.text("settings_area_name_error"), QString("请输入名称"));
    QVERIFY(f.find<QDialog>("settings_area_dialog"));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM table_areas").toInt(), before);
}

void TstAreaCard::doublePressAddsOnce()
{
    startMainStation();
    f.open();
    const int before = DBHelper::scalar("SELECT COUNT(*) FROM table_areas").toInt();
    QVERIFY(f.click("settings_area_add"));
    f.find<QLineEdit>("settings_area_name")->setText("二楼");
    auto* save = f.find<QPushButton>("settings_area_save");
    QVERIFY(f.click("settings_area_save"));
    QTest::mouseClick(save, Qt::LeftButton); // while the first write waits for the main station
    QTRY_COMPARE(f.lastNotice(), QString("区域已添加"));
    // Gives a wrong second write time to reach the table; counting straight after the notice could
    // miss it.
    QTest::qWait(100);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM table_areas").toInt(), before + 1);
}

void TstAreaCard::noRightNoActions()
{
    // 老板 manages the station, not the floor plan.
    f.setSession("老张", "老板");
    f.open();
    QVERIFY(card()->areas().size() > 0);
    QVERIFY(!f.find<QWidget>("settings_area_add"));
    QVERIFY(!f.find<QWidget>("settings_area_menu_1"));
    // A dialog left open from another session is checked again at the write.
    QDialog* dialog = card()->showAreaDialog(std::nullopt);
    QVERIFY(dialog);
    f.find<QLineEdit>("settings_area_name")->setText("偷加");
    const int before = DBHelper::scalar("SELECT COUNT(*) FROM table_areas").toInt();
    QVERIFY(f.click("settings_area_save"));
    QTRY_COMPARE(f.lastNotice(), QString("无权访问此功能（当前角色：老板）"));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM table_areas").toInt(), before);
}

void TstAreaCard::clientRefusalsShowRed()
{
    startMainStation();
    // The triggers make SQLite abort inserts and deletes on table_areas, so the server's write
    // fails. Their text 'refused' stays on the server's side; the card shows the general 服务器内部错误.
    DBHelper::exec(
        "CREATE TRIGGER refuse_add BEFORE INSERT ON table_areas BEGIN SELECT RAISE(ABORT, 'refused'); END");
    DBHelper::exec(
        "CREATE TRIGGER refuse_del BEFORE DELETE ON table_areas BEGIN SELECT RAISE(ABORT, 'refused'); END");
    f.open();
    const int before = card()->areas().size();
    QVERIFY(before > 0);
    QVERIFY(f.click("settings_area_add"));
    f.find<QLineEdit>("settings_area_name")->setText("露台");
    QVERIFY(f.click("settings_area_save"));
    // Waits for the button to come back, which marks the end of the write, so the notice and its
    // kind can be compared at once below.
    QTRY_VERIFY(f.find<QPushButton>("settings_area_save")->isEnabled());
    QCOMPARE(f.lastNotice(), QString("操作失败: 服务器内部错误"));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QCOMPARE(f.find<QLineEdit>("settings_area_name")->text(), QString("露台")); // dialog open with its input
    f.find<QDialog>("settings_area_dialog")->close();

    QVERIFY(trigger("settings_area_delete_1"));
    QVERIFY(f.click("settings_area_delete_ok"));
    QTRY_VERIFY(f.find<QPushButton>("settings_area_delete_ok")
        && f.find<QPushButton>("settings_area_delete_ok")->isEnabled());
    QCOMPARE(f.lastNotice(), QString("删除失败: 服务器内部错误"));
    QVERIFY(f.find<QDialog>("settings_area_delete_dialog"));
    QCOMPARE(card()->areas().size(), before);
}

void TstAreaCard::clientAdditionWithoutIdIsRefused()
{
    // A main station that answers success without the new area's id.
    FakeMainStation main;
    // The empty list lets the card's first load succeed with no rows. The empty map then answers
    // the POST with success but no id, which the card has to treat as a refusal.
    main.on("GET", "/api/table/areas", FakeResponse::ok(QVariantMap { { "areas", QVariantList {} } }));
    main.on("POST", "/api/table/area", FakeResponse::ok(QVariantMap {}));
    ApiClient::setMode("client");
    ApiClient::setServerUrl(main.url());
    f.open();
    QCOMPARE(f.text("settings_area_empty"), QString("暂无区域"));
    QVERIFY(f.click("settings_area_add"));
    f.find<QLineEdit>("settings_area_name")->setText("露台");
    QVERIFY(f.click("settings_area_save"));
    QTRY_COMPARE(f.lastNotice(), QString("操作失败: 主站未接受该操作"));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QVERIFY(f.find<QDialog>("settings_area_dialog"));
}

void TstAreaCard::clientFailedReadKeepsList()
{
    startMainStation();
    SettingsPage* page = f.open();
    const int before = card()->areas().size();
    QVERIFY(before > 0);
    // The server goes away only after one good load, so there is a list to keep.
    ApiServer::resetForTest();
    // The failed read logs a warning. QtTest fails the case if it does not come, so this line is
    // also a check; the pattern leaves the cause after the prefix open.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^加载区域失败: "));
    page->refresh();
    // loadsFinished() is already above 0 here, so the wait rests on isLoading() alone, which
    // refresh() must have set by the time it returns.
    QVERIFY(f.waitIdle());
    QCOMPARE(card()->areas().size(), before);
    QVERIFY(!f.find<QWidget>("settings_area_empty"));
    QCOMPARE(f.text("settings_area_count"), QString("共 %1 个区域").arg(before));
}

QTEST_MAIN(TstAreaCard)
#include "tst_area_card.moc"
