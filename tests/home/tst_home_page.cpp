// The home screen: entries by role, refusals, badges, layout breakpoints, figures, the
// banner, the server button, reloads and the pushed-event announcements.

#include "../client/fake_main_station.h"
#include "../notify/sse_test_server.h"
#include "../shell/shell_fixture.h"
#include "app/home/home_page.h"
#include "app/home/home_tiles.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"
#include "core/roles/role_helper.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QToolButton>

using namespace shellfx;

namespace
{

// Writes the three login preferences that decide the role the screen is drawn for, so a test calls
// it before building the window. Empty strings for name and role stand for "no login"; the
// timestamp is written in that case too.
void setSession(const QString& name, const QString& role)
{
    Prefs::setString(QStringLiteral("current_employee_name"), name);
    Prefs::setString(QStringLiteral("current_employee_role"), role);
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
}

// Taken from the same Clock as the login timestamp, so that rows stored with it count as today's
// when the screen reads its figures.
QString nowText()
{
    return Clock::now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Stores an order whose total and final amounts are equal, and answers its row id so that
// addPendingItem can hang a dish on it.
qint64 addOrder(const QString& payment, const QString& status, double amount)
{
    // Static, so order numbers go on counting through the whole run (T1, T2, ...) and two orders
    // of one test cannot share a number.
    static int n = 0;
    return DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", QStringLiteral("T%1").arg(++n) }, { "table_name", "A1" }, { "total_amount", amount },
            { "final_amount", amount }, { "payment_status", payment }, { "order_status", status },
            { "created_at", nowText() } });
}

// A dish in state 待制作 is what makes its order count for the kitchen badge; an order stored without
// one raises the checkout badge alone.
void addPendingItem(qint64 orderId)
{
    DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", orderId }, { "dish_name", "宫保鸡丁" }, { "price", 28.0 }, { "quantity", 1 },
            { "subtotal", 28.0 }, { "status", "待制作" } });
}

// Writes the call straight into the table, raising no notification and no pushed event. A screen
// already open learns of it at its next load, which is why the banner test calls reloadStats()
// afterwards.
qint64 addCall()
{
    return DBHelper::insert(QStringLiteral("call_records"),
        { { "table_id", 1 }, { "table_name", "A1" }, { "status", "待处理" }, { "created_at", nowText() } });
}

// The station's tables: one per status given; "<null>" stores no status at all.
void setTables(const QStringList& statuses)
{
    // Cleared first so that the occupied and free figures depend on the given list alone; an empty
    // list leaves the station without tables.
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    int i = 0;
    for (const QString& s : statuses) {
        const qint64 id
            = DBHelper::insert(QStringLiteral("tables_info"), { { "name", QStringLiteral("T%1").arg(++i) } });
        // The insert above names no status, so the NULL is written explicitly here instead of
        // relying on what the column holds by default.
        if (s == QLatin1String("<null>"))
            DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = NULL WHERE id = ?"), { id });
        else
            DBHelper::updateTable(id, s);
    }
}

// The window with the home screen as its first page.
struct Home {
    // Owns the window and with it the screen; `page` below is borrowed from it and valid as long
    // as this lives.
    std::unique_ptr<MyApp> app;
    HomePage* page = nullptr;

    // Returns once the window is exposed and the first load has ended, so tests can compare
    // figures and badges straight away. Tests that look at the state before or during that load
    // build MyApp themselves instead. The width picks the layout; the height is fixed.
    explicit Home(int width = 1280)
    {
        app = std::make_unique<MyApp>(new HomePage);
        app->resize(width, 800);
        app->show();
        page = qobject_cast<HomePage*>(app->navigator()->top());
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QTRY_VERIFY(!page->isLoading());
    }
    Navigator* nav() const { return app->navigator(); }
    // An empty navigator gives an empty name, so a QTRY_COMPARE on it keeps waiting instead of
    // dereferencing null.
    QString topName() const { return nav()->top() ? nav()->top()->objectName() : QString(); }
    // Empty when nothing has been announced yet. Records stay countable after a notice has been
    // raised, so tests compare noticeCount() before and after an action and then read the newest
    // one here.
    QString lastNotice() const
    {
        const auto& r = app->notices()->records();
        return r.isEmpty() ? QString() : r.last().message;
    }
    int noticeCount() const { return int(app->notices()->records().size()); }
    // Searches the page's whole widget tree by object name and answers null when nothing matches;
    // checkoutNeedsOrderPay uses that null to prove a tile was not built at all, as opposed to
    // hidden.
    template <typename T = QWidget> T* child(const QString& name) const { return page->findChild<T*>(name); }
    // The grid's tiles in reading order (row by row).
    QStringList tileKeys() const
    {
        QList<ActionTile*> tiles
            = child<QWidget>(QStringLiteral("home_quick_grid"))->findChildren<ActionTile*>();
        // findChildren answers in object-tree order, which says nothing about the place on screen.
        // Comparing (y, x) pairs puts upper rows first and, within a row, the left tile first.
        std::sort(tiles.begin(), tiles.end(), [](ActionTile* a, ActionTile* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        QStringList keys;
        // Cuts the three characters of the "qa_" prefix: "qa_checkout" becomes "checkout", the
        // form HomePage::quickActionKeys() uses.
        for (ActionTile* t : tiles)
            keys << t->objectName().mid(3);
        return keys;
    }
    void clickChild(const QString& name)
    {
        // Visibility is checked before the click, so a test pressing something the user could not
        // see fails here with the widget's name. The click is delivered before the function
        // returns, which lets callers read a refusal notice without waiting.
        auto* w = child<QAbstractButton>(name);
        QVERIFY2(w && w->isVisible(), qPrintable(name));
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Opens the sheet and answers it (null when the role has no "更多").
    QWidget* openSheet()
    {
        // The sheet is handed over by signal instead of being looked up under the page. The slot
        // fills this local while the click is being delivered, so the signal has to come before
        // clickChild returns.
        QWidget* sheet = nullptr;
        QObject::connect(page, &HomePage::moreSheetOpened, page, [&sheet](QWidget* s) { sheet = s; });
        clickChild(QStringLiteral("qa_more"));
        return sheet;
    }
    // Clicks an entry of the sheet (opening it first).
    void clickSheetEntry(const QString& name)
    {
        QWidget* sheet = openSheet();
        QVERIFY(sheet);
        // Looked up under the sheet, not the page, with the full object name including its "more_"
        // prefix.
        auto* entry = sheet->findChild<QAbstractButton*>(name);
        QVERIFY2(entry, qPrintable(name));
        QTest::mouseClick(entry, Qt::LeftButton);
    }
};

// Lists the sheet's entries in object-tree order, unlike tileKeys(), which sorts by position. Tool
// buttons without the "more_" prefix are passed over; "more_dish" gives "dish".
QStringList sheetKeys(QWidget* sheet)
{
    QStringList keys;
    for (QToolButton* b : sheet->findChildren<QToolButton*>())
        if (b->objectName().startsWith(QLatin1String("more_")))
            keys << b->objectName().mid(5);
    return keys;
}

// Nothing more is coming: no load runs and no paced reload waits. What happened is counted then.
bool settled(HomePage* page)
{
    // Both flags are needed: between a pushed event and its delayed reload no load is running, yet
    // one is still to come. Answers false if the page has not come to rest within 20 seconds, so
    // callers wrap it in QVERIFY.
    return QTest::qWaitFor([page] { return !page->isLoadRunning() && !page->isReloadWaiting(); }, 20000);
}

// Builds one server-sent event with the payload nested under a "data" key. Compact JSON holds no
// line break, so it fits the single data line, and the empty line at the end is what makes the
// receiver dispatch the event. An empty map gives {"data":{}}.
QByteArray sseEvent(const QByteArray& type, const QVariant& data)
{
    const QVariantMap wrapper { { "data", data } };
    return "event: " + type + "\ndata: "
        + QJsonDocument(QJsonObject::fromVariantMap(wrapper)).toJson(QJsonDocument::Compact) + "\n\n";
}

} // namespace

// Qt Test calls the private slots by name: a test runs once per row of its _data function, with
// init() before and cleanup() after each row, so rows share nothing but the process-wide services
// and the stream server.
class TstHomePage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void entriesByRole_data();
    void entriesByRole();
    void refusals_data();
    void refusals();
    void tilesCheckedAtTheTap_data();
    void tilesCheckedAtTheTap();
    void serverButtonOneStartAtATime();
    void checkoutNeedsOrderPay_data();
    void checkoutNeedsOrderPay();
    void badgeText_data();
    void badgeText();
    void badgesOnScreen();
    void breakpoints_data();
    void breakpoints();
    void layoutFollowsWidth_data();
    void layoutFollowsWidth();
    void figuresAndTables_data();
    void figuresAndTables();
    void bannerOnlyWhileCallsPending();
    void modeAndServerButton_data();
    void modeAndServerButton();
    void reloadOnReturn_data();
    void reloadOnReturn();
    void pushBurstReloadsOnce();
    void notificationsReloadAtOnceAndCoalesce();
    void itemDoneAnnouncements_data();
    void itemDoneAnnouncements();
    void itemUrgentSpeaksWithoutReload();
    void addressCheckAfterFirstFrame_data();
    void addressCheckAfterFirstFrame();

private:
    void connectStream();

    // Made anew by init() and dropped by cleanup(), so rows written by one test row are gone for
    // the next.
    std::unique_ptr<Station> m_station;
    // One server for the whole run, listening since initTestCase(); tests that need pushed events
    // connect to it through connectStream().
    SseTestServer m_sse;
};

void TstHomePage::initTestCase()
{
    // With the recorders on, announcements are kept as text, and the tests compare
    // Speech::spoken() instead of listening for sound.
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
    ApiClient::setTimeScaleForTests(0.1);
    QVERIFY(m_sse.listen());
}

// The station comes first because the statements after it work on its database. Tables are emptied
// so that a test starts from zero occupied and free tables unless it calls setTables().
void TstHomePage::init()
{
    m_station = std::make_unique<Station>();
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    // The notification service and the two HomePage hooks below belong to the process, not to a
    // window; unread items or a fake left by an earlier test would otherwise show up in the next
    // one.
    NotificationService::instance().resetForTest();
    Speech::clearRecord();
    HomePage::setAssistantOpener({});
    HomePage::setIpMonitor({});
}

void TstHomePage::cleanup()
{
    // The stream client and the ordering server outlive the test's window, which is already gone
    // by now. They are stopped while the station still exists, and the station goes last.
    SSEService::instance().stop();
    ApiServer::resetForTest();
    m_station.reset();
}

// Waits for both ends: the client reporting a connection and the server having accepted it. An
// event sent before that would have no receiver, and the test would wait for it in vain.
void TstHomePage::connectStream()
{
    SSEService::instance().listen(m_sse.url());
    QTRY_VERIFY(SSEService::instance().isConnected());
    QTRY_VERIFY(m_sse.clientConnected());
}

// ===== Who sees what =====

void TstHomePage::entriesByRole_data()
{
    // `tiles` is the grid in reading order, `sheet` the entries behind "更多", and `userBadge` the
    // name label, where an empty text also means a hidden label.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QStringList>("tiles");
    QTest::addColumn<QStringList>("sheet");
    QTest::addColumn<QString>("userBadge");

    // What remains in the sheet for an unknown role or without a login. The rows for known roles
    // contain these three as well, mixed with what the role adds.
    const QStringList always { "assistant", "notifications", "help" };
    // The role is stored as "admin" but shown as 管理员. This is the fullest grid, ten tiles counting
    // "more", and the layout tests calculate with that ten.
    QTest::newRow("admin") << "王总"
                           << "admin"
                           << QStringList { "pos", "checkout", "table", "kitchen", "report", "network",
                                  "member", "settings", "assistant", "more" }
                           << QStringList { "assistant", "dish", "orders", "member", "inventory", "calls",
                                  "employees", "notifications", "network", "help" }
                           << "王总·管理员";
    // No kitchen tile and no "calls" entry; the refusal test checks the same limit through the
    // calls banner.
    QTest::newRow("收银员") << "小李"
                            << "收银员"
                            << QStringList { "pos", "checkout", "table", "report", "member", "settings",
                                   "assistant", "more" }
                            << QStringList { "assistant", "dish", "orders", "member", "inventory",
                                   "notifications", "help" }
                            << "小李·收银员";
    QTest::newRow("老板") << "老张"
                          << "老板"
                          << QStringList { "table", "kitchen", "report", "network", "settings", "assistant",
                                 "more" }
                          << QStringList { "assistant", "calls", "notifications", "network", "help" }
                          << "老张·老板";
    // Without a name a known role still shows its label, with no separating dot.
    QTest::newRow("服务员") << ""
                            << "服务员" << QStringList { "pos", "table", "settings", "assistant", "more" }
                            << QStringList { "assistant", "orders", "calls", "notifications", "help" }
                            << "服务员";
    // The stored word "kitchen" has to resolve to 厨师, in the permissions as well as in the badge
    // text.
    QTest::newRow("厨师 by alias") << "阿强"
                                   << "kitchen"
                                   << QStringList { "table", "kitchen", "settings", "assistant", "more" }
                                   << QStringList { "assistant", "calls", "notifications", "help" }
                                   << "阿强·厨师";
    QTest::newRow("传菜员") << "小周"
                            << "传菜员" << QStringList { "table", "settings", "assistant", "more" }
                            << QStringList { "assistant", "calls", "notifications", "help" } << "小周·传菜员";
    // A role the program does not know grants no extra entries, yet its text is shown beside the
    // name. Without a name, as in the next row, nothing is shown, where 服务员 above still got its
    // label.
    QTest::newRow("unknown role, named")
        << "赵六"
        << "店长" << QStringList { "assistant", "more" } << always << "赵六·店长";
    QTest::newRow("unknown role, unnamed") << ""
                                           << "店长" << QStringList { "assistant", "more" } << always << "";
    QTest::newRow("no login") << ""
                              << "" << QStringList { "assistant", "more" } << always << "";
}

void TstHomePage::entriesByRole()
{
    QFETCH(QString, name);
    QFETCH(QString, role);
    QFETCH(QStringList, tiles);
    QFETCH(QStringList, sheet);
    QFETCH(QString, userBadge);
    setSession(name, role);
    Home h;
    QCOMPARE(h.tileKeys(), tiles);
    // The static list and the tiles on screen are held to the same expectation, so a tile dropped
    // or reordered while building the grid is noticed.
    QCOMPARE(HomePage::quickActionKeys(RoleHelper::getCurrentRole()), tiles);
    QCOMPARE(h.child<QLabel>("home_user")->text(), userBadge);
    QCOMPARE(h.child<QLabel>("home_user")->isVisible(), !userBadge.isEmpty());

    QWidget* s = h.openSheet();
    QVERIFY(s);
    QTRY_VERIFY(s->isVisible());
    // The order counts too: sheetKeys() does not sort, so entries created in another order fail
    // here.
    QCOMPARE(sheetKeys(s), sheet);
    QCOMPARE(s->findChild<QLabel*>("sheet_title")->text(), QString("更多功能"));
    // Anchored to the window's bottom, as wide as the window.
    const QRect win(h.app->mapToGlobal(QPoint(0, 0)), h.app->size());
    // The sheet's geometry is compared in screen coordinates, hence the mapped window rectangle.
    // QRect::bottom() is top + height − 1 on both sides, so the comparison holds to the pixel.
    QCOMPARE(s->geometry().bottom(), win.bottom());
    QCOMPARE(s->width(), win.width());
    s->close();
}

void TstHomePage::refusals_data()
{
    // Exactly one of `notice` and `opens` is filled in a row, and the test chooses its branch by
    // whether `notice` is empty.
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("notice"); // empty: the page opens
    QTest::addColumn<QString>("opens");

    QTest::newRow("传菜员 today's orders") << "传菜员"
                                           << "home_kpi_orders"
                                           << "无权访问此功能（当前角色：传菜员）"
                                           << "";
    // The role contains markup on purpose: the notice must repeat it letter for letter, and the
    // label check at the end of the test makes sure it is not rendered.
    QTest::newRow("unknown role turnover") << "店长<b>"
                                           << "home_kpi_turnover"
                                           << "无权访问此功能（当前角色：店长<b>）"
                                           << "";
    // With no login the role in the message is empty, but the brackets and the colon stay.
    QTest::newRow("no login free tables") << ""
                                          << "home_kpi_free"
                                          << "无权访问此功能（当前角色：）"
                                          << "";
    QTest::newRow("admin label") << "admin"
                                 << "home_kpi_turnover"
                                 << ""
                                 << "report_page";
    QTest::newRow("收银员 banner") << "收银员"
                                   << "home_calls_banner"
                                   << "无权访问此功能（当前角色：收银员）"
                                   << "";
    // 厨师 may open the calls although 收银员 may not, matching the "calls" entry in their sheets.
    QTest::newRow("厨师 banner") << "厨师"
                                 << "home_calls_banner"
                                 << ""
                                 << "CallRecordPage";
    QTest::newRow("老板 occupied") << "老板"
                                   << "home_kpi_occupied"
                                   << ""
                                   << "table_page";
    QTest::newRow("服务员 orders") << "服务员"
                                   << "home_kpi_orders"
                                   << ""
                                   << "order_page";
}

void TstHomePage::refusals()
{
    QFETCH(QString, role);
    QFETCH(QString, target);
    QFETCH(QString, notice);
    QFETCH(QString, opens);
    setSession(QStringLiteral("员工"), role);
    // One pending call makes the banner visible; clickChild refuses to press a hidden widget, so
    // the banner rows could not run without it.
    addCall();
    Home h;
    const int before = h.noticeCount();
    h.clickChild(target);
    // Allowed: the page is opened and no notice accompanies it. The page name is waited for, while
    // the refusal below is compared right after the click.
    if (notice.isEmpty()) {
        QTRY_COMPARE(h.topName(), opens);
        QCOMPARE(h.noticeCount(), before);
        return;
    }
    QCOMPARE(h.noticeCount(), before + 1);
    QCOMPARE(h.lastNotice(), notice);
    QCOMPARE(h.app->notices()->records().last().kind, NoticeKind::Error);
    // Depth 1 means the home screen is still alone in the navigator, so the refused page was not
    // opened behind the notice.
    QCOMPARE(h.nav()->depth(), 1);
    // Shown as plain text.
    QTRY_VERIFY(!h.app->notices()->visibleNotices().isEmpty());
    // QLabel's default format guesses from the content and can take "<b>" for rich text. PlainText
    // keeps a stored role such as 店长<b> readable as typed.
    auto* label = h.app->notices()->visibleNotices().first()->findChild<QLabel*>("noticeMessage");
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void TstHomePage::tilesCheckedAtTheTap_data()
{
    // Tiles drawn for the first role, tapped after the session changed to the second.
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("drawnFor");
    QTest::addColumn<QString>("tappedAs");
    // The first role has the tile, the second does not: 收银员 is given "member" in the grid, 服务员 is
    // not. The other rows are paired the same way, and one of them ends with no role at all.
    QTest::newRow("会员") << "qa_member"
                          << "收银员"
                          << "服务员";
    QTest::newRow("收银台") << "qa_pos"
                            << "服务员"
                            << "厨师";
    QTest::newRow("设置") << "qa_settings"
                          << "厨师"
                          << "";
    QTest::newRow("结账") << "qa_checkout"
                          << "收银员"
                          << "老板";
    QTest::newRow("网络 (station configuration)") << "qa_network"
                                                  << "老板"
                                                  << "服务员";
}

void TstHomePage::tilesCheckedAtTheTap()
{
    QFETCH(QString, tile);
    QFETCH(QString, drawnFor);
    QFETCH(QString, tappedAs);
    setSession(QStringLiteral("员工"), drawnFor);
    Home h;
    // The window keeps the tiles drawn for the first role, so the press reaches a tile the current
    // role would not get. The refusal therefore has to come from a check made at the press.
    setSession(QStringLiteral("员工"), tappedAs);
    const int before = h.noticeCount();
    h.clickChild(tile);
    QCOMPARE(h.noticeCount(), before + 1);
    // The message names the role held at the moment of the press: in the 会员 row it says 服务员, not
    // 收银员.
    QCOMPARE(h.lastNotice(), QStringLiteral("无权访问此功能（当前角色：") + tappedAs + QStringLiteral("）"));
    QCOMPARE(h.nav()->depth(), 1);
}

void TstHomePage::checkoutNeedsOrderPay_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("sees");
    // Four roles without the checkout tile, 老板 among them although that role sees the reports, and
    // one with it.
    QTest::newRow("服务员") << "服务员" << false;
    QTest::newRow("厨师") << "厨师" << false;
    QTest::newRow("传菜员") << "传菜员" << false;
    QTest::newRow("老板") << "老板" << false;
    QTest::newRow("收银员") << "收银员" << true;
}

void TstHomePage::checkoutNeedsOrderPay()
{
    QFETCH(QString, role);
    QFETCH(bool, sees);
    setSession(QStringLiteral("员工"), role);
    Home h;
    // Compares existence, not visibility: for a role that may not take payments the tile must be
    // absent from the page.
    QCOMPARE(h.child<QWidget>("qa_checkout") != nullptr, sees);
    // No other entry of the screen leads to the desk.
    QWidget* sheet = h.openSheet();
    QVERIFY(sheet);
    // Compares the visible text instead of object names, so an entry leading there under another
    // key would be found too.
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
        QVERIFY(b->text() != QStringLiteral("结账"));
    sheet->close();
    if (!sees)
        return;
    h.clickChild(QStringLiteral("qa_checkout"));
    QTRY_COMPARE(h.nav()->depth(), 2);
    // Two results are accepted, a page carrying that object name or one of class CheckoutPage.
    // className() answers a char pointer; comparing it with a QByteArray compares the characters,
    // not the addresses.
    QVERIFY(h.topName() == QLatin1String("pending_CheckoutPage")
        || h.nav()->top()->metaObject()->className() == QByteArray("CheckoutPage"));
}

// ===== Badges =====

void TstHomePage::badgeText_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    // Zero and negative counts give no text, and no text means no pill. 99 is the last number
    // written out; from 100 on the pill reads "99+".
    QTest::newRow("0") << qint64(0) << "";
    QTest::newRow("negative") << qint64(-3) << "";
    QTest::newRow("1") << qint64(1) << "1";
    QTest::newRow("7") << qint64(7) << "7";
    QTest::newRow("99") << qint64(99) << "99";
    QTest::newRow("100") << qint64(100) << "99+";
    QTest::newRow("12345") << qint64(12345) << "99+";
}

void TstHomePage::badgeText()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(ActionTile::badgeText(count), text);
    ActionTile tile("x", "x", HomeIcons::Kind::Pos, 42, Qt::red);
    // A fixed size gives the pill a known place: QRect::right() is x + width − 1, so with 150
    // pixels of width its right edge is expected at 149.
    tile.resize(150, 120);
    tile.setBadge(count);
    // The tile is never shown, so isVisible() would be false for any count. isVisibleTo() asks
    // whether the label would be visible if its tile were.
    QCOMPARE(tile.badgeLabel()->isVisibleTo(&tile), !text.isEmpty());
    QCOMPARE(tile.badgeLabel()->text(), text);
    // The pill sits in the tile's top-right corner strip.
    if (!text.isEmpty())
        QCOMPARE(tile.badgeLabel()->geometry().right(), tile.width() - 1);
}

void TstHomePage::badgesOnScreen()
{
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    // Three open unpaid orders, two with a dish still to make; one paid order.
    for (int i = 0; i < 3; ++i) {
        // The rounds i = 0 and i = 1 also get a dish, i = 2 does not. That gives 3 for the
        // checkout badge and 2 for the kitchen badge, so a mix-up of the two counts cannot pass.
        const qint64 id = addOrder(QStringLiteral("未支付"), QStringLiteral("进行中"), 50);
        if (i < 2)
            addPendingItem(id);
    }
    // Paid and finished, so it must raise neither badge.
    addOrder(QStringLiteral("已支付"), QStringLiteral("已完成"), 80);
    NotificationService::instance().notifyCallWaiter(1, QStringLiteral("A1"));
    NotificationService::instance().notifyCallWaiter(2, QStringLiteral("A2"));
    Home h;
    QCOMPARE(h.child<QLabel>("qa_checkout_badge")->text(), QString("3"));
    QCOMPARE(h.child<QLabel>("qa_kitchen_badge")->text(), QString("2"));
    // The label exists on the table tile as well but stays hidden when there is nothing to count.
    QVERIFY(!h.child<QLabel>("qa_table_badge")->isVisible());
    QTRY_COMPARE(h.child<QLabel>("home_bell_badge")->text(), QString("2"));
    QVERIFY(h.child<QLabel>("home_bell_badge")->isVisible());
    NotificationService::instance().markAllRead();
    // Marking as read is followed by an explicit reload, after which the bell's pill has to be
    // hidden.
    h.page->reloadStats();
    QTRY_VERIFY(!h.child<QLabel>("home_bell_badge")->isVisible());
}

// ===== Layout =====

void TstHomePage::breakpoints_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("aspect");
    QTest::newRow("500") << 500.0 << 3 << 1.0;
    // The limits belong to the narrower layout: 800 still has three columns and 801 has four;
    // likewise 1400 has four and 1401 five.
    QTest::newRow("800 exactly") << 800.0 << 3 << 1.0;
    QTest::newRow("801") << 801.0 << 4 << 1.35;
    QTest::newRow("1000") << 1000.0 << 4 << 1.35;
    QTest::newRow("1400 exactly") << 1400.0 << 4 << 1.35;
    QTest::newRow("1401") << 1401.0 << 5 << 1.5;
}

void TstHomePage::breakpoints()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QFETCH(double, aspect);
    QCOMPARE(HomePage::gridColumns(width), columns);
    QCOMPARE(HomePage::gridAspect(width), aspect);
    // Ten tiles: rows × (tile width ÷ aspect) + gaps between the rows.
    const int rows = (10 + columns - 1) / columns;
    // Traced for 1000: four columns give (10 + 3) / 4 = 3 rows, a tile is (1000 − 3 × 10) / 4 =
    // 242.5 wide, and the height is 3 × 242.5 / 1.35 + 2 × 10, about 558.9.
    const double tile = (width - (columns - 1) * 10) / columns;
    QCOMPARE(HomePage::gridHeight(width, 10), rows * tile / aspect + (rows - 1) * 10);
    // An empty grid needs its own case: the general formula would give zero rows and (0 − 1) × 10
    // = −10.
    QCOMPARE(HomePage::gridHeight(width, 0), 0.0);
}

void TstHomePage::layoutFollowsWidth_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("kpiColumns");
    // The figures switch between two and four columns at a window width of 600, which itself still
    // has two; this limit is separate from those of the tile grid.
    QTest::newRow("1280") << 1280 << 4;
    QTest::newRow("601") << 601 << 4;
    QTest::newRow("600") << 600 << 2;
    QTest::newRow("500") << 500 << 2;
    QTest::newRow("1600") << 1600 << 4;
}

void TstHomePage::layoutFollowsWidth()
{
    QFETCH(int, windowWidth);
    QFETCH(int, kpiColumns);
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    Home h(windowWidth);
    QTRY_COMPARE(h.page->width(), windowWidth);
    QCOMPARE(h.page->kpiColumnCount(), kpiColumns);
    auto* turnover = h.child<QWidget>("home_kpi_turnover");
    auto* occupied = h.child<QWidget>("home_kpi_occupied");
    // With four columns both figures lie in one row and share their y; with two columns the
    // occupied-tables figure wraps below the turnover.
    QCOMPARE(occupied->y() == turnover->y(), kpiColumns == 4);

    auto* grid = h.child<QWidget>("home_quick_grid");
    // The grid widget is kOverhang wider and higher than the area its tiles are calculated for. It
    // is taken off before asking for columns and added back in the height check at the end.
    const int available = grid->width() - ActionTile::kOverhang;
    const int columns = HomePage::gridColumns(available);
    QCOMPARE(h.page->gridColumnCount(), columns);
    // The tile after the last column opens the next row; the grid's height fits its rows.
    auto* first = h.child<QWidget>("qa_pos");
    const QStringList keys = h.tileKeys();
    // Keys count from zero, so keys.at(columns) is the first tile of the second row: with four
    // columns that is "report". Ten tiles against at most five columns keep the index in range.
    auto* wrapped = h.child<QWidget>("qa_" + keys.at(columns));
    QCOMPARE(wrapped->x(), first->x());
    QVERIFY(wrapped->y() > first->y());
    // The calculated height is fractional and rounded up, so the last row is not cut off by a part
    // of a pixel.
    QCOMPARE(grid->height(), int(std::ceil(HomePage::gridHeight(available, 10))) + ActionTile::kOverhang);
}

// ===== Figures =====

void TstHomePage::figuresAndTables_data()
{
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("occupied");
    QTest::addColumn<QString>("free");
    // A table without a status counts as free: 空闲 and the unset one make 2. The three others,
    // merged and reserved tables included, count as occupied.
    QTest::newRow("mixed") << QStringList { "空闲", "<null>", "用餐中", "已合并", "预订" } << "3 桌"
                           << "2 桌";
    // No tables at all still gives readable zeros, not an empty figure.
    QTest::newRow("none") << QStringList {} << "0 桌"
                          << "0 桌";
    QTest::newRow("only unset") << QStringList { "<null>", "<null>" } << "0 桌"
                                << "2 桌";
}

void TstHomePage::figuresAndTables()
{
    QFETCH(QStringList, statuses);
    QFETCH(QString, occupied);
    QFETCH(QString, free);
    setTables(statuses);
    // The two paid orders add up to 158.6, shown rounded as ¥159, and count as 2 单. The unpaid 99
    // must enter neither figure.
    addOrder(QStringLiteral("已支付"), QStringLiteral("已完成"), 128.4);
    addOrder(QStringLiteral("已支付"), QStringLiteral("已完成"), 30.2);
    addOrder(QStringLiteral("未支付"), QStringLiteral("进行中"), 99);
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    Home h;
    QCOMPARE(h.child<KpiTile>("home_kpi_turnover")->value(), QString("¥159"));
    QCOMPARE(h.child<KpiTile>("home_kpi_orders")->value(), QString("2 单"));
    QCOMPARE(h.child<KpiTile>("home_kpi_occupied")->value(), occupied);
    QCOMPARE(h.child<KpiTile>("home_kpi_free")->value(), free);
    QCOMPARE(h.child<KpiTile>("home_kpi_free")->caption(), QString("空闲桌台"));
}

void TstHomePage::bannerOnlyWhileCallsPending()
{
    setSession(QStringLiteral("小王"), QStringLiteral("服务员"));
    Home h;
    // Fetched once and used through all reloads, so the banner has to be the same widget shown,
    // changed and hidden, not one built anew per load.
    auto* banner = h.child<CallsBanner>("home_calls_banner");
    QVERIFY(!banner->isVisible());
    const qint64 call = addCall();
    h.page->reloadStats();
    QTRY_VERIFY(banner->isVisible());
    QCOMPARE(banner->text(), QString("有 1 条呼叫服务员待处理"));
    addCall();
    h.page->reloadStats();
    // The banner is already visible from the first call, so here the wait is for the new count in
    // its text.
    QTRY_COMPARE(banner->text(), QString("有 2 条呼叫服务员待处理"));
    // Sets every call to handled at once; with no pending call left, the next load has to hide the
    // banner again.
    DBHelper::exec(QStringLiteral("UPDATE call_records SET status = '已处理'"));
    Q_UNUSED(call);
    h.page->reloadStats();
    QTRY_VERIFY(!banner->isVisible());
}

// ===== Mode badge and the server button =====

void TstHomePage::modeAndServerButton_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<bool>("running");
    // A standalone and a main station run the ordering server themselves; a client does not, and
    // its press on the button has to change nothing.
    QTest::newRow("standalone") << "standalone"
                                << "单机" << true;
    QTest::newRow("server") << "server"
                            << "主服务器" << true;
    QTest::newRow("client") << "client"
                            << "已连接" << false;
}

void TstHomePage::modeAndServerButton()
{
    QFETCH(QString, mode);
    QFETCH(QString, badge);
    QFETCH(bool, running);
    // Declared before the window so that it is destroyed after it and can answer for as long as
    // the screen may still ask.
    FakeMainStation main;
    main.on("GET", "/api/stats", FakeResponse::ok(QVariantMap { { "orders", 4 } }));
    main.on("GET", "/api/tables", FakeResponse::ok(QVariantList {}));
    // Mode and address are set before the window is built, because the first load starts with it
    // and already has to go to the right station.
    ApiClient::setMode(mode);
    ApiClient::setServerUrl(main.url());
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    Home h;
    QCOMPARE(h.child<QLabel>("home_mode_text")->text(), badge);
    auto* server = h.child<QToolButton>("home_server");
    // The server start is asynchronous and may end after the first load, so its state is waited
    // for. The next line then holds the page's own flag against the server itself.
    QTRY_COMPARE(h.page->isServerRunning(), running);
    QCOMPARE(ApiServer::isRunning(), running);
    QCOMPARE(server->toolTip(), running ? QString("扫码点餐服务运行中") : QString("扫码点餐服务未启动"));

    const int before = h.noticeCount();
    QTest::mouseClick(server, Qt::LeftButton);
    // Leaves time for an unwanted start or stop caused by the press to take effect before the
    // state is compared again.
    QTest::qWait(50);
    QCOMPARE(h.page->isServerRunning(), running);
    QCOMPARE(ApiServer::isRunning(), running);
    // Where the server runs, the press is answered with a notice of 4 seconds; on a client it
    // raises none and leaves the tooltip as it was.
    if (running) {
        QCOMPARE(h.lastNotice(), QString("扫码点餐服务已在运行"));
        QCOMPARE(h.app->notices()->records().last().durationMs, 4000);
    } else {
        QCOMPARE(h.noticeCount(), before);
        QCOMPARE(server->toolTip(), QString("扫码点餐服务未启动"));
        // The figures came from the main station.
        QCOMPARE(h.child<KpiTile>("home_kpi_orders")->value(), QString("4 单"));
    }
}

void TstHomePage::serverButtonOneStartAtATime()
{
    // The start at opening checks the server over HTTP before it answers; the button stays
    // disabled meanwhile, so a press cannot start a second server.
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    // Built without Home, whose constructor runs the event loop until the first load has ended; by
    // then the start could be over and the disabled button would never be seen.
    auto app = std::make_unique<MyApp>(new HomePage);
    auto* page = qobject_cast<HomePage*>(app->navigator()->top());
    app->show();
    auto* server = page->findChild<QToolButton*>("home_server");
    QVERIFY(!page->isServerRunning());
    QVERIFY(!server->isEnabled());
    QTest::mouseClick(server, Qt::LeftButton);
    QTRY_VERIFY(page->isServerRunning());
    QVERIFY(server->isEnabled());
    QVERIFY(ApiServer::isRunning());
    // The press during the start must leave no trace, not even the "already running" notice that a
    // press on the enabled button gives.
    QVERIFY(app->notices()->records().isEmpty());
}

// ===== Reloads =====

void TstHomePage::reloadOnReturn_data()
{
    QTest::addColumn<QString>("entry"); // qa_<key>, more_<key> or home_bell
    QTest::addColumn<QString>("opens");
    QTest::addColumn<bool>("reloads");
    // An empty `opens` means the page's name is not checked, just that something was put on top of
    // the home screen.
    QTest::newRow("收银台") << "qa_pos"
                            << "" << true;
    QTest::newRow("结账") << "qa_checkout"
                          << "" << true;
    QTest::newRow("桌台") << "qa_table"
                          << "table_page" << true;
    QTest::newRow("后厨") << "qa_kitchen"
                          << "kitchen_page" << true;
    QTest::newRow("报表") << "qa_report"
                          << "report_page" << true;
    // The way in decides, not the page: the network configuration, like the assistant, is followed
    // by a reload when opened from the sheet and by none when opened from the grid.
    QTest::newRow("网络") << "qa_network"
                          << "network_config_page" << false;
    QTest::newRow("会员") << "qa_member"
                          << "member_page" << true;
    QTest::newRow("设置") << "qa_settings"
                          << "settings_page" << true;
    QTest::newRow("grid assistant") << "qa_assistant"
                                    << "assistant_page" << false;
    // The bell belongs to the ways in that do not reload on return.
    QTest::newRow("bell") << "home_bell"
                          << "NotificationPage" << false;
    QTest::newRow("sheet assistant") << "more_assistant"
                                     << "assistant_page" << true;
    QTest::newRow("sheet help") << "more_help"
                                << "help_center_page" << true;
    QTest::newRow("sheet dish") << "more_dish"
                                << "menu_page" << true;
    QTest::newRow("sheet employees") << "more_employees"
                                     << "employee_page" << true;
    QTest::newRow("sheet inventory") << "more_inventory"
                                     << "inventory_page" << true;
    QTest::newRow("sheet network") << "more_network"
                                   << "network_config_page" << true;
}

void TstHomePage::reloadOnReturn()
{
    QFETCH(QString, entry);
    QFETCH(QString, opens);
    QFETCH(bool, reloads);
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    Home h;
    if (entry.startsWith(QLatin1String("more_")))
        h.clickSheetEntry(entry);
    else
        h.clickChild(entry);
    // At least 2, not exactly 2: the assistant comes with a launcher of its own in the navigator,
    // so the depth may be greater.
    QTRY_VERIFY(h.nav()->depth() >= 2);
    if (!opens.isEmpty())
        QTRY_COMPARE(h.topName(), opens);
    // Work started by the opened screen itself has settled before the return is measured.
    QVERIFY(settled(h.page));
    // The baseline for the exact comparison at the end, where a second load after the return fails
    // the test just as a missing one does.
    const int loads = h.page->loadsFinished();
    QVERIFY(h.nav()->pop());
    // The assistant's launcher closes itself once the assistant is gone.
    QTRY_COMPARE(h.nav()->depth(), 1);
    QVERIFY(settled(h.page));
    QCOMPARE(h.page->loadsFinished(), loads + (reloads ? 1 : 0));
}

void TstHomePage::pushBurstReloadsOnce()
{
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    Home h;
    connectStream();
    // A load already under way when the stream connects is waited for, so that it is not counted
    // towards the burst.
    QVERIFY(settled(h.page));
    const int loads = h.page->loadsFinished();
    // Five events that raise no notification item of their own, read at once: the screen
    // waits for the burst's end and then reads once. (How long after is bench_home's figure.)
    QByteArray burst;
    // Three kitchen updates and two finished dishes, alternating, joined into one block and sent
    // in a single write.
    for (const QByteArray type :
        { "kitchen_update", "item_done", "kitchen_update", "item_done", "kitchen_update" })
        burst += sseEvent(type, QVariantMap { { "order_id", 1 }, { "kitchen_status", "制作中" } });
    QSignalSpy done(&StationEvents::instance(), &StationEvents::itemDone);
    QSignalSpy changed(&StationEvents::instance(), &StationEvents::kitchenChanged);
    m_sse.send(burst);
    // Waits until all five events have been delivered before looking at loads; otherwise a load
    // counted too early could hide a late event that starts another.
    QTRY_VERIFY_WITH_TIMEOUT(done.size() == 2 && changed.size() == 3, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(h.page->loadsFinished() > loads, 20000);
    QVERIFY(settled(h.page));
    // Exact on purpose: more than one means the burst was not gathered into a single reload.
    QCOMPARE(h.page->loadsFinished(), loads + 1);
    // Events the screen does not handle reload nothing: once the rush after them (spoken, not
    // reloaded) has been heard, nothing waits.
    QSignalSpy urgent(&StationEvents::instance(), &StationEvents::itemUrgent);
    // All three travel in one write, and the stream keeps their order. Once the last one,
    // item_urgent, has arrived, the two before it have been handled as well, so no waiting time
    // has to be guessed.
    m_sse.send(sseEvent("connected", QVariantMap {}) + sseEvent("menu_update", QVariantMap { { "id", 1 } })
        + sseEvent("item_urgent", QVariantMap { { "item_id", 9 }, { "table_name", "A1" } }));
    QTRY_COMPARE_WITH_TIMEOUT(urgent.size(), 1, 20000);
    QVERIFY(!h.page->isReloadWaiting());
    QVERIFY(!h.page->isLoadRunning());
    QCOMPARE(h.page->loadsFinished(), loads + 1);
    // Tables opened, merged or switched at another station: the table figures are read again.
    m_sse.send(sseEvent("table_update", QVariantMap { { "table_ids", QVariantList { 3, 4 } } }));
    QTRY_VERIFY_WITH_TIMEOUT(h.page->loadsFinished() > loads + 1, 20000);
    QVERIFY(settled(h.page));
    QCOMPARE(h.page->loadsFinished(), loads + 2);
}

void TstHomePage::notificationsReloadAtOnceAndCoalesce()
{
    // A client station whose main station answers slowly, so loads take time.
    FakeMainStation main;
    FakeResponse stats
        = FakeResponse::ok(QVariantMap { { "orders", 3 }, { "amount", 12.5 }, { "pending_call_count", 0 } });
    // Keeps the first load under way long enough for the three notifications below to arrive
    // during it.
    stats.delayMs = 300;
    main.on("GET", "/api/stats", stats);
    main.on("GET", "/api/tables",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", 1 }, { "status", "用餐中" } } }));
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(main.url());
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));

    // Home cannot be used here, since it would wait for the very load this test has to catch while
    // it runs.
    auto app = std::make_unique<MyApp>(new HomePage);
    auto* page = qobject_cast<HomePage*>(app->navigator()->top());
    app->show();
    QVERIFY(page->isLoadRunning());
    // The progress indicator stands until the first load has ended.
    QVERIFY(page->isLoading());
    QVERIFY(page->findChild<QWidget*>("home_spinner")->isVisible());
    QVERIFY(!page->findChild<QWidget*>("home_scroll")->isVisible());
    // Three notifications during the first load: one more load, not three.
    for (int i = 0; i < 3; ++i)
        NotificationService::instance().notifyCallWaiter(i + 1, QStringLiteral("A%1").arg(i + 1));
    QTRY_VERIFY_WITH_TIMEOUT(page->loadsFinished() >= 2, 20000);
    QVERIFY(settled(page));
    QVERIFY(page->findChild<QWidget*>("home_scroll")->isVisible());
    // The first load is one, and the three requests that came during it are merged into a single
    // load after it: two in all, not four.
    QCOMPARE(page->loadsStarted(), 2);
    // Loads follow one another; a request during a running load is kept for later instead of
    // starting a second one beside it.
    QCOMPARE(page->maxLoadsAtOnce(), 1);
    // Three orders and one occupied table are the fake main station's answers, so the merged load
    // has really brought its figures to the screen.
    QCOMPARE(page->figures().todayOrders, qint64(3));
    QCOMPARE(page->figures().occupiedTables, qint64(1));

    // The loads started when a debounce would still be waiting, measured from the notification
    // on the loop's own timers (how soon they start is bench_home's figure).
    QList<int> startedByHalfDebounce;
    // For each notification a timer notes, half a debounce later, how many loads have started. A
    // load counted by then cannot have waited out the debounce. The lambdas write to a local list,
    // so the connection is cut at the end of the test.
    const auto watch
        = QObject::connect(&NotificationService::instance(), &NotificationService::onNotification, page, [&] {
              QTimer::singleShot(
                  HomePage::kDebounceMs / 2, page, [&] { startedByHalfDebounce << page->loadsStarted(); });
          });

    // A single notification while idle starts a load at once, before any debounce.
    NotificationService::instance().notifyCallWaiter(9, QStringLiteral("B1"));
    QTRY_COMPARE_WITH_TIMEOUT(startedByHalfDebounce.size(), 1, 20000);
    // Two loads from before plus the one started by this notification.
    QCOMPARE(startedByHalfDebounce.first(), 3);
    QVERIFY(settled(page));
    // Still three after settling: a lone notification starts its load at once and leaves no
    // delayed second one behind.
    QCOMPARE(page->loadsStarted(), 3);

    // A new order pushed to a client station: at once (its notification item), then once
    // more after the debounce.
    SSEService::instance().listen(m_sse.url());
    QTRY_VERIFY(m_sse.clientConnected());
    QVERIFY(settled(page));
    const int started = page->loadsStarted();
    m_sse.send(sseEvent("new_order", QVariantMap { { "table_name", "A3" }, { "total_amount", 20 } }));
    QTRY_COMPARE_WITH_TIMEOUT(startedByHalfDebounce.size(), 2, 20000);
    // The first of the two loads, the one from the notification item, is already counted half a
    // debounce after it.
    QCOMPARE(startedByHalfDebounce.last(), started + 1);
    QTRY_VERIFY_WITH_TIMEOUT(page->loadsStarted() >= started + 2, 20000);
    QVERIFY(settled(page));
    // One immediate and one delayed load, and no third.
    QCOMPARE(page->loadsStarted(), started + 2);
    QCOMPARE(page->maxLoadsAtOnce(), 1);
    QObject::disconnect(watch);
}

// ===== Pushed announcements =====

void TstHomePage::itemDoneAnnouncements_data()
{
    QTest::addColumn<QByteArray>("data"); // the event's data as JSON
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("shown");
    // Longer than both limits, so that the spoken and the shown text are each cut in their own
    // way.
    const QString longName = QString(120, QChar(0x9F99)); // 龙 × 120

    // Speech joins the names with a comma, the notice with a space.
    QTest::newRow("both names") << QByteArray(R"({"table_name":"A1","dish_name":"鱼香肉丝"})")
                                << "A1，鱼香肉丝已出餐，请上菜"
                                << "A1 鱼香肉丝 已出餐，请上菜";
    // Without a dish name speech falls back to the general 菜品, while the notice simply leaves the
    // dish out. A JSON null, in the next row, is treated the same.
    QTest::newRow("dish missing") << QByteArray(R"({"table_name":"包间2"})") << "包间2菜品已出餐，请上菜"
                                  << "包间2 已出餐，请上菜";
    QTest::newRow("dish null") << QByteArray(R"({"table_name":"B3","dish_name":null})")
                               << "B3菜品已出餐，请上菜"
                               << "B3 已出餐，请上菜";
    // A kitchen card served whole ("全部出餐") names its lines instead of a dish.
    QTest::newRow("card served whole")
        << QByteArray(R"({"table_name":"柜台","dish_name":"","item_ids":[5,6]})") << "柜台菜品已出餐，请上菜"
        << "柜台 全部菜品已出餐，请上菜";
    // With neither name the notice keeps the space that would follow the table, so the expected
    // text starts with one.
    QTest::newRow("both missing") << QByteArray(R"({"item_id":5})") << "菜品已出餐，请上菜"
                                  << " 已出餐，请上菜";
    // The payload is a bare JSON string; it is handled as if both names were missing, not
    // rejected.
    QTest::newRow("data not a map") << QByteArray(R"("A1")") << "菜品已出餐，请上菜"
                                    << " 已出餐，请上菜";
    // A number is turned into text, so the table becomes "12"; an object has no text form and
    // counts as missing.
    QTest::newRow("names not text") << QByteArray(R"({"table_name":12,"dish_name":{"x":1}})")
                                    << "12菜品已出餐，请上菜"
                                    << "12 已出餐，请上菜";
    QTest::newRow("markup stays text") << QByteArray(R"({"table_name":"<b>A</b>","dish_name":"<img src=x>"})")
                                       << "<b>A</b>，<img src=x>已出餐，请上菜"
                                       << "<b>A</b> <img src=x> 已出餐，请上菜";
    // Speech is cut to 100 characters as a whole: "A1，" takes 3, leaving 97 of the name and none
    // of the closing words. In the notice just the dish is shortened, to 19 characters and an
    // ellipsis, so the message keeps its ending.
    QTest::newRow("long names") << (R"({"table_name":"A1","dish_name":")" + longName.toUtf8() + R"("})")
                                << ("A1，" + longName).left(100)
                                << "A1 " + longName.left(19) + "… 已出餐，请上菜";
}

void TstHomePage::itemDoneAnnouncements()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, spoken);
    QFETCH(QString, shown);
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    Home h;
    connectStream();
    // Emptied after connecting, so that the comparison below covers this event's announcement and
    // nothing spoken earlier.
    Speech::clearRecord();
    const int notices = h.noticeCount();
    // Put together by hand because the rows hold raw JSON, strings and nulls included, which has
    // to reach the screen exactly as written.
    m_sse.send("event: item_done\ndata: {\"data\":" + data + "}\n\n");
    // Compares the whole list, so the event must be spoken once and with nothing else beside it.
    QTRY_COMPARE(Speech::spoken(), QStringList { spoken });
    QTRY_COMPARE(h.noticeCount(), notices + 1);
    const auto record = h.app->notices()->records().last();
    QCOMPARE(record.message, shown);
    QCOMPARE(record.kind, NoticeKind::Success);
    QCOMPARE(record.durationMs, 3000);
    QCOMPARE(FloatingNoticeHost::colorFor(record.kind), QColor(0x2E, 0x7D, 0x32));
    QVERIFY(Speech::spoken().first().size() <= HomePage::kSpokenMaxChars);
}

void TstHomePage::itemUrgentSpeaksWithoutReload()
{
    setSession(QStringLiteral("阿强"), QStringLiteral("厨师"));
    Home h;
    connectStream();
    QVERIFY(settled(h.page));
    Speech::clearRecord();
    // Taken after settling, so the comparison at the end shows whether the urgent event alone
    // caused a load.
    const int loads = h.page->loadsFinished();
    m_sse.send(sseEvent("item_urgent", QVariantMap { { "table_name", "A1" }, { "dish_name", "红烧肉" } }));
    // The push client announces table and dish; the home screen adds its fixed line.
    QTRY_VERIFY(Speech::spoken().contains(QString("催菜提醒，请优先制作")));
    QVERIFY(settled(h.page));
    // Compared after settling, so a reload that had merely been delayed would be counted too.
    QCOMPARE(h.page->loadsFinished(), loads);
}

// ===== The LAN address check =====

void TstHomePage::addressCheckAfterFirstFrame_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("changed") << true;
    QTest::newRow("unchanged") << false;
}

void TstHomePage::addressCheckAfterFirstFrame()
{
    QFETCH(bool, changed);
    // Both counters are locals captured by reference in the fake monitor, which HomePage holds
    // statically; the monitor is therefore cleared again before they go out of scope.
    int checks = 0;
    QList<QPair<QWidget*, IpCheckResult>> dialogs;
    // The first function replaces the address check, the second the dialog. The check finishes
    // without suspending, so its result is ready at once; the third field decides whether the
    // dialog is expected.
    HomePage::setIpMonitor({ [&checks, changed]() -> QCoro::Task<IpCheckResult> {
                                ++checks;
                                co_return IpCheckResult { QStringLiteral("192.168.1.9"),
                                    QStringLiteral("192.168.1.5"), changed };
                            },
        [&dialogs](QWidget* context, const IpCheckResult& r) {
            dialogs.append({ context, r });
        } });
    setSession(QStringLiteral("王总"), QStringLiteral("admin"));
    // Built by hand because Home shows the window at once, and here the time before the first
    // showing is part of the test.
    auto app = std::make_unique<MyApp>(new HomePage);
    auto* page = app->navigator()->top();
    QTest::qWait(20);
    QCOMPARE(checks, 0); // not before the first frame
    app->show();
    QTRY_COMPARE(checks, 1);
    // An unchanged address is checked just the same but must not bring up the dialog.
    QCOMPARE(dialogs.size(), changed ? 1 : 0);
    if (changed) {
        // The dialog is given the home screen as its context, together with the result of the
        // check unaltered.
        QCOMPARE(dialogs.first().first, page);
        QCOMPARE(dialogs.first().second.previous, QString("192.168.1.5"));
    }
    // Once per screen, not at every showing.
    app->hide();
    // A second showing brings another first frame; the pause after it gives a repeated check the
    // chance to appear before the count is compared.
    app->show();
    QTest::qWait(50);
    QCOMPARE(checks, 1);
    HomePage::setIpMonitor({});
}

// Provides main() with the application object the widgets need. The .moc include below it is
// required because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
