// The settings screen as a whole: sections and entries by role, the guarded entries, the
// shop name, the unread count and its one subscription, one load at a time, the autostart
// switch over the entry file, and the log-out. With "-shots <folder>" it saves pictures.

#include "settings_fixture.h"

#include "../client/fake_main_station.h"

#include "app/records/attendance_page.h"
#include "app/records/change_password_page.h"
#include "app/shell/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace
{
// Filled by main() from "-shots" before the tests run. Empty means no pictures are wanted. shot()
// does not check this itself, so its callers do: antivirusGuide() tests it first and screenshots()
// skips.
QString s_shotsDir;

// The section titles in screen order. QCOMPARE compares lists element by element, so a moved
// section fails as surely as a missing one. The 13 titles match the widgets settings_section_1 to
// settings_section_13, and the count 13 in rightsByRole().
const QStringList kAllSections { "店铺信息", "打印机设置", "收款码管理", "网络配置", "系统设置", "交接班",
    "现金管理", "区域管理", "数据管理", "操作员管理", "通知管理", "版本信息", "账号" };
} // namespace

// Qt Test runs the private slots in declared order and takes the rows for a test from the slot of
// the same name ending in _data. The tests share one fixture, which init() and cleanup() renew
// around them.
class TstSettingsPage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each data row as well as around each plain test,
    // so a row does not start on the page an earlier row left open. screenshots() calls the same
    // pair by hand to change the role in the middle of a test.
    void init() { f.fresh(); }
    void cleanup() { f.done(); }
    void sectionsInOrder();
    void rightsByRole_data();
    void rightsByRole();
    void unknownRoleLeaves_data();
    void unknownRoleLeaves();
    void entriesOpen_data();
    void entriesOpen();
    void entryCheckedAgainAtTheTap();
    void staffScreensGetTheLogin_data();
    void staffScreensGetTheLogin();
    void cardsLoadInOrder();
    void shopName_data();
    void shopName();
    void refreshOverwritesTypedShopName();
    void unreadBadges_data();
    void unreadBadges();
    void oneSubscriptionAfterRefreshes();
    void overlappingRefreshesLoadOnceMore();
    void autostartFollowsTheEntry();
    void autostartSwitch_data();
    void autostartSwitch();
    void serverModeSubtitle_data();
    void serverModeSubtitle();
    void antivirusGuide();
    void backupResultMovesNothing();
    void logout();
    void screenshots();

private:
    // Saves one PNG under s_shotsDir, of the given widget or, with none given, of the whole
    // window. A QVERIFY that fails in here records the failure but returns from shot() only, so
    // the calling test goes on.
    void shot(const QString& name, QWidget* widget = nullptr);
    // Looked up anew at each call, because screenshots() closes the page and opens another one
    // between pictures.
    QScrollArea* scroll() const { return f.page()->findChild<QScrollArea*>("settings_scroll"); }
    SettingsFixture f;
};

void TstSettingsPage::shot(const QString& name, QWidget* widget)
{
    QCoreApplication::processEvents();
    // Layout and painting can take more than one pass of the event loop. The extra 50 ms let them
    // settle, so that the picture does not show a half-arranged screen.
    QTest::qWait(50);
    const QPixmap pm = (widget ? widget : f.window())->grab();
    QVERIFY(pm.save(QDir(s_shotsDir).filePath(name + ".png")));
}

void TstSettingsPage::sectionsInOrder()
{
    SettingsPage* page = f.open();
    QCOMPARE(page->visibleSections(), kAllSections);
    // Top to bottom in that order on screen.
    int lastY = -1;
    // The object names count from 1, not 0. A new section needs this bound, kAllSections and the
    // counts in rightsByRole() changed together.
    for (int n = 1; n <= 13; ++n) {
        auto* s = page->findChild<QWidget*>(QString("settings_section_%1").arg(n));
        QVERIFY(s && s->isVisible());
        // Starting from -1 lets the first section sit at y = 0. The comparison is strict, so two
        // sections at the same height fail. y() is relative to the parent widget, so the check
        // relies on the sections sharing one.
        QVERIFY(s->y() > lastY);
        lastY = s->y();
    }
}

void TstSettingsPage::rightsByRole_data()
{
    // Entries and actions beyond `settings`: which roles see them.
    QTest::addColumn<QString>("role");
    // The names must stand in the order of the list "gated" in rightsByRole(), since the two lists
    // are compared in order. For admin that is the nine config names, then the staff entry, then
    // the two area names.
    QTest::addColumn<QStringList>("shown");
    const QStringList config { "settings_entry_hardware", "settings_entry_payment",
        "settings_entry_external_platform", "settings_entry_payment_qrcode", "settings_entry_network",
        "settings_autostart", "settings_server_mode", "settings_entry_operation_logs", "settings_data_card" };
    const QStringList area { "settings_area_add", "settings_area_menu_1" };
    QTest::newRow("admin") << "admin" << config + QStringList { "settings_entry_employee" } + area;
    // This role gets the configuration but neither the staff entry nor the area actions, so the
    // rights are not simply stacked: 收银员 and 服务员 have the area actions that 老板 lacks.
    QTest::newRow("老板") << "老板" << config;
    QTest::newRow("收银员") << "收银员" << area;
    QTest::newRow("服务员") << "服务员" << area;
    QTest::newRow("厨师") << "厨师" << QStringList {};
    QTest::newRow("传菜员") << "传菜员" << QStringList {};
}

void TstSettingsPage::rightsByRole()
{
    QFETCH(QString, role);
    QFETCH(QStringList, shown);
    // The session has to be set before the page opens, because the page decides which entries to
    // draw while it is being built. entryCheckedAgainAtTheTap() shows that a later change does not
    // redraw them.
    f.setSession("员工", role);
    SettingsPage* page = f.open();
    const QStringList gated { "settings_entry_hardware", "settings_entry_payment",
        "settings_entry_external_platform", "settings_entry_payment_qrcode", "settings_entry_network",
        "settings_autostart", "settings_server_mode", "settings_entry_operation_logs", "settings_data_card",
        "settings_entry_employee", "settings_area_add", "settings_area_menu_1" };
    QStringList visible;
    // Walking the full list instead of the row's own names also catches an entry that a role
    // should not see: it would land in "visible" and make the lists differ.
    for (const QString& name : gated)
        if (f.find<QWidget>(name))
            visible << name;
    QCOMPARE(visible, shown);
    // What every role keeps.
    for (const char* name : { "settings_shop_save", "settings_printer_connect",
             "settings_entry_change_password", "settings_entry_attendance", "settings_entry_notifications",
             "settings_entry_apk_download", "settings_antivirus", "settings_logout", "settings_bell",
             "shift_card", "cash_card", "version_card", "settings_area_count" })
        QVERIFY2(f.find<QWidget>(name), name);
    // Sections left without a card go with them.
    const bool config = shown.contains("settings_entry_network");
    // A role without the config entries loses three sections, 13 down to 10, and two of them are
    // checked by name below. A section stays while one card is left in it: 老板 has no staff entry
    // and no area actions but still gets all 13.
    QCOMPARE(page->visibleSections().size(), config ? 13 : 10);
    QCOMPARE(page->visibleSections().contains("网络配置"), config);
    QCOMPARE(page->visibleSections().contains("数据管理"), config);
}

void TstSettingsPage::unknownRoleLeaves_data()
{
    QTest::addColumn<QString>("role");
    QTest::newRow("unknown role") << "店长";
    // An empty role must be refused like an unknown one. The notice then ends with nothing between
    // the colon and the closing bracket, which the expected text in unknownRoleLeaves() produces
    // by plain joining.
    QTest::newRow("no role") << "";
}

void TstSettingsPage::unknownRoleLeaves()
{
    QFETCH(QString, role);
    f.setSession("员工", role);
    // The returned page is not kept, as it is expected to leave the stack by itself.
    f.open();
    // Leaving happens through the event loop, so the test polls for the screen underneath instead
    // of comparing at once.
    QTRY_COMPARE(f.topName(), QString("base_page"));
    QCOMPARE(f.lastNotice(), "无权访问此功能（当前角色：" + role + "）");
    QCOMPARE(f.lastKind(), NoticeKind::Error);
}

void TstSettingsPage::entriesOpen_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("entry");
    // Holds what topName() reports for the opened screen. Some screens report a lower-case name
    // with underscores and others a class-like name, so a new row has to use the form its screen
    // really gives.
    QTest::addColumn<QString>("opens");
    QTest::newRow("hardware") << "admin"
                              << "settings_entry_hardware"
                              << "hardware_devices_page";
    QTest::newRow("payment") << "admin"
                             << "settings_entry_payment"
                             << "payment_config_page";
    QTest::newRow("platforms") << "admin"
                               << "settings_entry_external_platform"
                               << "external_platform_page";
    QTest::newRow("payment qr") << "老板"
                                << "settings_entry_payment_qrcode"
                                << "payment_qrcode_page";
    QTest::newRow("network") << "老板"
                             << "settings_entry_network"
                             << "network_config_page";
    QTest::newRow("staff") << "admin"
                           << "settings_entry_employee"
                           << "employee_page";
    QTest::newRow("log") << "admin"
                         << "settings_entry_operation_logs"
                         << "OperationLogsPage";
    QTest::newRow("server mode as 老板") << "老板"
                                         << "settings_server_mode"
                                         << "server_mode_page";
    // This row and the next two use roles that see none of the config entries, to show that the
    // phone app and the notifications open without those rights.
    QTest::newRow("phone app") << "厨师"
                               << "settings_entry_apk_download"
                               << "apk_download_page";
    QTest::newRow("notifications card") << "传菜员"
                                        << "settings_entry_notifications"
                                        << "NotificationPage";
    // The bell and the notifications card are two ways to the same screen, hence the same expected
    // name as in the row above.
    QTest::newRow("bell") << "服务员"
                          << "settings_bell"
                          << "NotificationPage";
}

void TstSettingsPage::entriesOpen()
{
    QFETCH(QString, role);
    QFETCH(QString, entry);
    QFETCH(QString, opens);
    f.setSession("员工", role);
    SettingsPage* page = f.open();
    // Taken after open() has finished its own load, so a difference at the end can only come from
    // visiting the other screen and returning.
    const int loads = page->loadsStarted();
    QVERIFY(f.click(entry));
    QTRY_COMPARE(f.topName(), opens);
    // For this screen the name alone is not taken as proof: the class of the widget on top is
    // checked too.
    if (opens == "payment_qrcode_page")
        QCOMPARE(f.nav()->top()->metaObject()->className(), "PaymentQrcodePage");
    // Coming back reloads nothing.
    QVERIFY(f.nav()->pop());
    QTRY_COMPARE(f.topName(), QString("settings_page"));
    // A reload started by the return would begin a little later, through the event loop. Without
    // this pause the comparison below could pass before such a reload had a chance to start.
    QTest::qWait(20);
    QCOMPARE(page->loadsStarted(), loads);
}

void TstSettingsPage::entryCheckedAgainAtTheTap()
{
    // Opened with the fixture's default session, whose role sees both entries clicked below. They
    // stay on screen after the role changes, so the refusals come from the check in the click
    // handler and not from a missing button.
    f.open();
    // The session changed after the screen was drawn.
    f.setSession("员工", "服务员");
    QVERIFY(f.click("settings_entry_hardware"));
    // Compared without polling: the refusal has to be given during the click itself, before any
    // screen is pushed.
    QCOMPARE(f.lastNotice(), QString("无权访问此功能（当前角色：服务员）"));
    QCOMPARE(f.topName(), QString("settings_page"));
    QVERIFY(f.click("settings_entry_employee"));
    QCOMPARE(f.topName(), QString("settings_page"));
}

void TstSettingsPage::staffScreensGetTheLogin_data()
{
    // Whether the employee's id and name are in the preferences when the entry is tapped.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("opens");
    QTest::newRow("password, login") << true << "settings_entry_change_password"
                                     << "ChangePasswordPage";
    QTest::newRow("attendance, login") << true << "settings_entry_attendance"
                                       << "AttendancePage";
    QTest::newRow("password, none") << false << "settings_entry_change_password"
                                    << "ChangePasswordPage";
    QTest::newRow("attendance, none") << false << "settings_entry_attendance"
                                      << "AttendancePage";
}

void TstSettingsPage::staffScreensGetTheLogin()
{
    QFETCH(bool, stored);
    QFETCH(QString, entry);
    QFETCH(QString, opens);
    f.setSession("李四", "收银员", 7);
    // Just these two keys are removed and the rest of the session stays, so the settings page
    // still opens and the entry can still be tapped.
    if (!stored) {
        Prefs::remove("current_employee_id");
        Prefs::remove("current_employee_name");
    }
    f.open();
    QVERIFY(f.click(entry));
    QTRY_COMPARE(f.topName(), opens);
    QWidget* top = f.nav()->top();
    // The two screens are reached through their own types, so the cast depends on the row. A wrong
    // screen has already ended the test at the QTRY_COMPARE above, before a cast is used.
    const qint64 id = opens == "AttendancePage" ? qobject_cast<AttendancePage*>(top)->employeeId()
                                                : qobject_cast<ChangePasswordPage*>(top)->employeeId();
    const QString name = opens == "AttendancePage" ? qobject_cast<AttendancePage*>(top)->employeeName()
                                                   : qobject_cast<ChangePasswordPage*>(top)->employeeName();
    // Without a stored login the screens get id 0 and an empty name, not an employee made up for
    // the purpose. QCOMPARE treats a null and an empty QString as equal, so either form passes.
    QCOMPARE(id, stored ? 7 : 0);
    QCOMPARE(name, stored ? QString("李四") : QString());
}

void TstSettingsPage::cardsLoadInOrder()
{
    SettingsPage* page = f.open();
    QStringList names;
    // Object names are compared instead of pointers, so a failure prints which card stands in the
    // wrong place.
    for (SettingsCard* card : page->cards())
        names << card->objectName();
    // Their loads start in this order, after the shop name.
    QCOMPARE(names,
        (QStringList { "settings_printer_card", "shift_card", "cash_card", "settings_area_card",
            "settings_system_card", "settings_data_card", "version_card" }));
    // A card asking for a reload gets the screen's load sequence.
    const int loads = page->loadsStarted();
    // Index 1 is the shift card, going by the list just checked. Emitting its signal from outside
    // stands in for a card that has changed something, and the page must answer with exactly one
    // more load.
    emit page->cards().at(1)->reloadRequested();
    QTRY_COMPARE(page->loadsStarted(), loads + 1);
}

void TstSettingsPage::shopName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    // Three blanks become an empty name after trimming, so this row must be refused in the same
    // words as the empty one below.
    QTest::newRow("blank") << "   "
                           << "店铺名称不能为空"
                           << "";
    QTest::newRow("empty") << ""
                           << "店铺名称不能为空"
                           << "";
    QTest::newRow("trimmed") << "  老街面馆 "
                             << "店铺名称已保存"
                             << "老街面馆";
}

void TstSettingsPage::shopName()
{
    QFETCH(QString, typed);
    QFETCH(QString, notice);
    QFETCH(QString, stored);
    f.open();
    auto* field = f.find<QLineEdit>("settings_shop_name");
    QVERIFY(field);
    // open() returns after the first load, so the loading mark must be gone and the field must
    // hold its loaded value before the checks below mean anything.
    QVERIFY(!f.find<QWidget>("settings_shop_loading"));
    // Absent: the default shows, nothing stored.
    QCOMPARE(field->text(), QString("拓岚饭店"));
    // Showing the default must not write it. Otherwise a name nobody chose would count as stored
    // from the first visit on.
    QVERIFY(!Prefs::contains("shop_name"));
    field->setText(typed);
    QVERIFY(f.click("settings_shop_save"));
    QCOMPARE(f.lastNotice(), notice);
    // The column "stored" also says which outcome is due: empty means a refusal with an error
    // notice, anything else a save with a success notice.
    QCOMPARE(f.lastKind(), stored.isEmpty() ? NoticeKind::Error : NoticeKind::Success);
    QCOMPARE(Prefs::contains("shop_name"), !stored.isEmpty());
    // For the refused rows this compares the value read for an absent key with an empty string.
    // The contains() check above is what tells an absent key from an empty stored value.
    QCOMPARE(Prefs::getString("shop_name"), stored);
    QCOMPARE(field->text(), typed); // the field keeps the text as typed
}

void TstSettingsPage::refreshOverwritesTypedShopName()
{
    Prefs::setString("shop_name", "老街面馆");
    SettingsPage* page = f.open();
    auto* field = f.find<QLineEdit>("settings_shop_name");
    QCOMPARE(field->text(), QString("老街面馆"));
    // setText() changes the field without saving, so "未保存" exists in the widget alone. The refresh
    // reads the stored name again and must put it back over the typed text.
    field->setText("未保存");
    page->refresh();
    // The refresh runs through the event loop. Comparing before the page is idle would still find
    // the typed text.
    QVERIFY(f.waitIdle());
    QCOMPARE(field->text(), QString("老街面馆"));
}

void TstSettingsPage::unreadBadges_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("bell"); // empty: hidden
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("none") << 0 << ""
                          << ""
                          << "暂无未读通知";
    QTest::newRow("one") << 1 << "1"
                         << "1"
                         << "1 条未读通知";
    QTest::newRow("99") << 99 << "99"
                        << "99"
                        << "99 条未读通知";
    // The first count above the bell's limit. The bell shortens 100 to "99+", while the card and
    // the subtitle keep the exact number; the row for 99 holds the other side of that border.
    QTest::newRow("100") << 100 << "99+"
                         << "100"
                         << "100 条未读通知";
}

void TstSettingsPage::unreadBadges()
{
    QFETCH(int, count);
    QFETCH(QString, bell);
    QFETCH(QString, card);
    QFETCH(QString, subtitle);
    // Each call uses its own table number, from 1 to count, so that a hundred notifications stand
    // as a hundred separate ones.
    for (int i = 0; i < count; ++i)
        NotificationService::instance().notifyCallWaiter(i + 1, QString("%1号桌").arg(i + 1));
    QCoreApplication::processEvents();
    SettingsPage* page = f.open();
    QCOMPARE(page->unreadCount(), count);
    // A hidden badge is not found by name, and an absent one is read as an empty string here. That
    // lets the row for count 0 use the same comparison as the others.
    QCOMPARE(f.find<QLabel>("settings_bell_badge") ? f.text("settings_bell_badge") : QString(), bell);
    QCOMPARE(f.find<QLabel>("settings_notify_badge") ? f.text("settings_notify_badge") : QString(), card);
    QCOMPARE(f.text("settings_entry_notifications_subtitle"), subtitle);
}

void TstSettingsPage::oneSubscriptionAfterRefreshes()
{
    // A QPointer turns null when the page is deleted. The end of the test relies on that to see
    // that the page is really gone.
    QPointer<SettingsPage> page = f.open();
    // If each load subscribed again, the open and four refreshes would leave five subscriptions,
    // and the first notification below would raise the counter to 5 instead of 1.
    for (int i = 0; i < 4; ++i) {
        page->refresh();
        QVERIFY(f.waitIdle());
    }
    // Marking read elsewhere changes nothing here until a new notification comes.
    NotificationService::instance().notifyCallWaiter(1, "1号桌");
    QTRY_COMPARE(page->notificationUpdates(), 1);
    // QTRY_COMPARE passes as soon as the counter reads 1. The pause and the second comparison
    // catch a further delivery that arrives a moment later.
    QTest::qWait(20);
    QCOMPARE(page->notificationUpdates(), 1);
    QCOMPARE(f.text("settings_bell_badge"), QString("1"));
    NotificationService::instance().markAllRead();
    QTest::qWait(20);
    QCOMPARE(f.text("settings_bell_badge"), QString("1"));
    NotificationService::instance().notifyCallWaiter(2, "2号桌");
    QTRY_COMPARE(page->notificationUpdates(), 2);
    // The first notification was marked read, so the new one makes 1 unread and not 2. The page
    // must therefore take the service's count at each update and not add one to its own.
    QCOMPARE(page->unreadCount(), 1);
    // Closed: later notifications reach nothing of it.
    QVERIFY(f.nav()->pop());
    // A popped page may be deleted later through the event loop, so the test polls until the
    // pointer is null.
    QTRY_VERIFY(!page);
    // Nothing is compared after this. A subscription that outlived the page would call into a
    // deleted object, and the pause gives such a call the time to show.
    NotificationService::instance().notifyCallWaiter(3, "3号桌");
    QTest::qWait(20);
}

void TstSettingsPage::overlappingRefreshesLoadOnceMore()
{
    // A client station whose main station answers the areas slowly.
    FakeMainStation main;
    FakeResponse first = FakeResponse::ok(
        QVariantMap { { "areas", QVariantList { QVariantMap { { "id", 1 }, { "name", "旧区" } } } } });
    // The delay keeps a load running long enough for the refreshes below to fall inside it. open()
    // waits through the same delay for its own load.
    first.delayMs = 300;
    main.on("GET", "/api/table/areas", first);
    // The shift and cash cards read too: no shift, empty books.
    main.on("GET", "/api/shift/current", FakeResponse::ok(QVariant()));
    main.on("GET", "/api/shift/records", FakeResponse::ok(QVariantList {}));
    main.on("GET", "/api/cash/records", FakeResponse::ok(QVariantList {}));
    main.on("GET", "/api/cash/summary", FakeResponse::ok(QVariantMap {}));
    // Mode and address have to be set before the page opens, so that its first load already goes
    // over HTTP to the fake station.
    ApiClient::setMode("client");
    ApiClient::setServerUrl(main.url());
    SettingsPage* page = f.open();
    // The first load has finished with the old single area. That is the state the later answers
    // must replace.
    QCOMPARE(page->areaCard()->areas().size(), 1);

    // Differs from the first answer in two ways, a new name for id 1 and a second area, so both
    // the number of rows and a row's title show which answer is on screen.
    FakeResponse newer = FakeResponse::ok(QVariantMap { { "areas",
        QVariantList { QVariantMap { { "id", 1 }, { "name", "新区" } },
            QVariantMap { { "id", 2 }, { "name", "包间" } } } } });
    newer.delayMs = 200;
    const int loads = page->loadsStarted();
    page->refresh();
    QVERIFY(page->isLoading());
    // isLoading() is true at once, but the load is counted a little later. Waiting for the count
    // makes sure the first load is under way before the answer is exchanged.
    QTRY_COMPARE(page->loadsStarted(), loads + 1);
    // The main station's areas change while the first load waits for them.
    main.on("GET", "/api/table/areas", newer);
    // Requests made during a running load are merged into one that follows it. With the load
    // already running that makes two in all; starting one per call would give six. The following
    // load is needed, since the running one may have asked before the data changed.
    for (int i = 0; i < 5; ++i)
        page->refresh();
    QVERIFY(f.waitIdle());
    QCOMPARE(page->loadsStarted(), loads + 2);
    QCOMPARE(page->areaCard()->areas().size(), 2);
    QCOMPARE(f.find<AreaRow>("settings_area_row_1")->title(), QString("新区"));
    // The spinner must go after the last of the merged loads, not stay on because more refreshes
    // were asked for than loads were run.
    QVERIFY(!f.find<QWidget>("settings_spinner"));
}

void TstSettingsPage::autostartFollowsTheEntry()
{
    SettingsPage* page = f.open();
    auto* sw = f.find<QCheckBox>("settings_autostart");
    QVERIFY(sw && !sw->isChecked());
    // Created by hand, then the screen refreshed.
    QDir().mkpath(AutostartService::autostartDir());
    // QFile does not create folders, so opening the entry for writing relies on the mkpath() above
    // it.
    QFile file(AutostartService::entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The entry names another program and another title. The switch must still turn on, so what
    // counts is that the entry file is there, not what it starts.
    file.write("[Desktop Entry]\nType=Application\nName=x\nExec=/elsewhere/orvanta\n");
    // Closing writes out the buffered text, so the refresh finds the finished file and not an
    // empty one.
    file.close();
    page->refresh();
    QVERIFY(f.waitIdle());
    // The same widget pointer is used before and after both refreshes. A refresh therefore has to
    // update the switch in place, not build a new one.
    QVERIFY(sw->isChecked());
    QVERIFY(QFile::remove(AutostartService::entryPath()));
    page->refresh();
    QVERIFY(f.waitIdle());
    QVERIFY(!sw->isChecked());
}

void TstSettingsPage::autostartSwitch_data()
{
    QTest::addColumn<bool>("entryBefore");
    // Names the intended direction. The click itself only toggles, so autostartSwitch() has to
    // bring the switch into the opposite position first.
    QTest::addColumn<bool>("turnOn");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("onAfter");
    QTest::newRow("on") << false << true << "已开启开机自启" << true;
    QTest::newRow("off") << true << false << "已关闭开机自启" << false;
    // Both flags false stand for switching off an entry that has vanished. autostartSwitch()
    // recognises the row by that combination and prepares it separately.
    QTest::newRow("off without entry")
        << false << false << "设置失败：无法修改桌面的自启动项（~/.config/autostart/）" << false;
}

void TstSettingsPage::autostartSwitch()
{
    QFETCH(bool, entryBefore);
    QFETCH(bool, turnOn);
    QFETCH(QString, notice);
    QFETCH(bool, onAfter);
    if (entryBefore)
        QVERIFY(QCoro::waitFor(AutostartService::enableAutoStart()));
    f.open();
    auto* sw = f.find<QCheckBox>("settings_autostart");
    QCOMPARE(sw->isChecked(), entryBefore);
    if (!entryBefore && !turnOn) {
        // The entry went away by hand after the screen showed it on.
        QVERIFY(QCoro::waitFor(AutostartService::enableAutoStart()));
        // The refresh makes the switch show the entry just created. Removing the file afterwards
        // leaves a switch that is on with nothing behind it, so the click asks for a removal that
        // cannot be done.
        f.page()->refresh();
        QVERIFY(f.waitIdle());
        QVERIFY(sw->isChecked());
        QFile::remove(AutostartService::entryPath());
    }
    QVERIFY(f.click("settings_autostart"));
    // The change runs as a coroutine, and its notice comes at the end. Waiting for the notice
    // first lets the checks below look at the settled state.
    QTRY_COMPARE(f.lastNotice(), notice);
    QCOMPARE(f.lastKind(), notice.startsWith("设置失败") ? NoticeKind::Error : NoticeKind::Success);
    QCOMPARE(sw->isChecked(), onAfter);
    // Switch, file and stored preference must agree afterwards, also in the failing row: the entry
    // is gone there, so all three say off although the notice reports an error.
    QCOMPARE(QFile::exists(AutostartService::entryPath()), onAfter);
    // The default passed is the opposite of the expected value. If the key had not been written,
    // the call would return that default and the comparison would fail.
    QCOMPARE(Prefs::getBool("autostart_enabled", !onAfter), onAfter);
    QVERIFY(sw->isEnabled());
}

void TstSettingsPage::serverModeSubtitle_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("standalone") << "standalone"
                                << ""
                                << "单机模式 · 独立运行";
    QTest::newRow("server") << "server"
                            << ""
                            << "主服务器 · 数据在本机";
    QTest::newRow("client") << "client"
                            << "http://10.0.0.2:8080"
                            << "客户端 · 连 http://10.0.0.2:8080";
    // With no address the text ends after "连 ", blank included. The row fixes that an empty
    // address is simply appended.
    QTest::newRow("client without address") << "client"
                                            << ""
                                            << "客户端 · 连 ";
}

void TstSettingsPage::serverModeSubtitle()
{
    QFETCH(QString, mode);
    QFETCH(QString, url);
    QFETCH(QString, subtitle);
    QCOMPARE(SystemSettingsCard::modeText(mode, url), subtitle);
    // The text is checked for each row through the static function. The test sets no mode of its
    // own, so the subtitle on the screen is compared for the standalone row alone.
    if (mode != "standalone")
        return;
    f.open();
    QCOMPARE(f.text("settings_server_mode_subtitle"), subtitle);
}

void TstSettingsPage::antivirusGuide()
{
    f.open();
    // The test goes on while the dialog is open, so the dialog must not block the click in an
    // event loop of its own. The other dialogs tested here depend on the same.
    QVERIFY(f.click("settings_antivirus"));
    auto* dialog = f.find<QDialog>("settings_antivirus_dialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("杀毒软件白名单设置"));
    // The wording is gathered from the labels of the dialog, whatever their object names. A line
    // therefore has to be the full text of one label to be found below.
    QStringList lines;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            lines << l->text();
    // What applies on this platform: no exception needed, and where one would go if asked.
    QVERIFY(lines.contains("本机运行的是 Linux 系统：杀毒软件不会误杀本软件，通常无需添加白名单。"));
    for (const char* t : { "如果装有杀毒软件（如 ClamAV）",
             "• 如确有拦截：把拓岚饭店管理系统的文件夹加入排除目录", "软件打不开或文件不见了" })
        QVERIFY2(lines.contains(QString::fromUtf8(t)), t);
    // Advice for another operating system or for products that do not run on this one would
    // mislead, so each gathered line is searched for such names.
    for (const QString& line : lines)
        QVERIFY2(
            !line.contains("Windows") && !line.contains("360") && !line.contains("腾讯"), qPrintable(line));
    // Taken here because the dialog is already open. In a normal run the folder name is empty and
    // nothing is saved.
    if (!s_shotsDir.isEmpty())
        shot("antivirus_guide", dialog);
    QVERIFY(f.click("settings_antivirus_ok"));
    QTRY_VERIFY(!f.find<QDialog>("settings_antivirus_dialog"));
}

// The backup's result line has its place in the data card from the start: the cards and
// buttons below it stay where they were.
void TstSettingsPage::backupResultMovesNothing()
{
    // The backup button belongs to the data card, which roles without the config entries do not
    // get.
    Prefs::setString("current_employee_role", "admin");
    f.open();
    auto* below = f.find("settings_logout");
    QVERIFY(below);
    auto* content = f.find("settings_content");
    // Pending layout changes are applied first, then the position is measured against the scrolled
    // content and not the window. A scroll of the page thus does not count as movement, while a
    // card growing above the button does.
    const auto placeOf = [&] {
        QCoreApplication::processEvents();
        return below->mapTo(content, QPoint(0, 0));
    };
    const QPoint before = placeOf();
    QVERIFY(f.click("settings_backup"));
    // The label is used without a null check because it has to exist before the backup has a
    // result; its reserved line is what keeps the layout still.
    QTRY_VERIFY(f.find<QLabel>("settings_data_status")->text().startsWith("备份完成: "));
    QCOMPARE(placeOf(), before);
}

void TstSettingsPage::logout()
{
    Prefs::setString("current_employee_role", "收银员");
    f.open();
    QVERIFY(f.click("settings_logout"));
    QVERIFY(f.find<QDialog>("settings_logout_dialog"));
    QVERIFY(f.click("settings_logout_cancel"));
    QTRY_VERIFY(!f.find<QDialog>("settings_logout_dialog"));
    // Two screens, the base page and the settings page: cancelling has left the stack as it was.
    QCOMPARE(f.nav()->depth(), 2);

    QVERIFY(f.click("settings_logout"));
    QVERIFY(f.click("settings_logout_ok"));
    QTRY_COMPARE(f.topName(), QString("login_page"));
    // The log-in screen replaces the whole stack. Had it been pushed on top, the depth would be 3
    // and going back would lead into the settings of the employee who logged out.
    QCOMPARE(f.nav()->depth(), 1);
    QVERIFY(!f.nav()->canPop());
    QVERIFY(!f.nav()->pop()); // the back action leads nowhere
    // Nothing stored changed.
    QCOMPARE(Prefs::getString("current_employee_role"), QString("收银员"));
}

void TstSettingsPage::screenshots()
{
    if (s_shotsDir.isEmpty())
        QSKIP("pictures only with -shots <folder>");
    QDir().mkpath(s_shotsDir);
    for (const QString role : { "admin", "服务员" }) {
        // init() has already prepared a station with the default role. It has to be taken down
        // before fresh() sets up another one for this role.
        f.done();
        f.fresh(role);
        NotificationService::instance().notifyCallWaiter(3, "3号桌");
        f.open({ 1000, 760 });
        // Keeps the file names in plain ASCII although one of the roles is written in Chinese.
        const QString tag = role == "admin" ? "admin" : "waiter";
        shot("settings_top_" + tag);
        scroll()->verticalScrollBar()->setValue(scroll()->verticalScrollBar()->maximum());
        shot("settings_bottom_" + tag);
    }
    // The printer card with a detected list and the address field.
    f.done();
    f.fresh();
    f.open({ 1000, 900 });
    QVERIFY(f.click("settings_printer_detect"));
    // The detected printers appear after the search has run, so the row is awaited before it is
    // clicked.
    QTRY_VERIFY(f.find<QWidget>("settings_printer_row_3"));
    QVERIFY(f.click("settings_printer_row_3"));
    f.find<QLineEdit>("settings_printer_address")->setText("127.0.0.1:9100");
    auto* card = f.find<QWidget>("settings_printer_card");
    scroll()->ensureWidgetVisible(card);
    shot("printer_card", card);
    // The area dialog.
    QVERIFY(f.click("settings_area_add"));
    shot("area_dialog", f.find<QDialog>("settings_area_dialog"));
    // Closed and its events processed before the next dialog opens, so that the following picture
    // is not taken with two dialogs on the page.
    f.find<QDialog>("settings_area_dialog")->close();
    QCoreApplication::processEvents();
    // The log-out dialog.
    f.page()->showLogoutDialog();
    shot("logout_dialog", f.find<QDialog>("settings_logout_dialog"));
}

// Written out instead of QTEST_MAIN, because "-shots" has to be taken from the arguments first: Qt
// Test ends the run on an option it does not know.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Theme::apply(app); // the station's look, as MyApp gives it
    QList<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The option and its folder are both dropped from the list, the folder through ++i. A
        // "-shots" at the very end has no folder, is not matched here and goes on to Qt Test like
        // the other arguments.
        if (QByteArray(argv[i]) == "-shots" && i + 1 < argc) {
            s_shotsDir = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        args << argv[i];
    }
    TstSettingsPage test;
    // qExec() returns the number of failed tests, which becomes the exit code, so 0 means that
    // nothing failed.
    return QTest::qExec(&test, int(args.size()), args.data());
}

#include "tst_settings_page.moc"
