// A long working session on one station, as staff drive it: the administrator signs in on the
// login screen, opens every screen and dialog from the home screen in turn (through the home
// tiles, the "更多" sheet, the settings entries and the assistant), does the screen's main
// action where it needs no outside device (a counter sale, the kitchen's 全部出餐, backup and
// CSV export), goes back home, and signs out; three rounds in one process over one database.
// Fails on a screen or dialog that does not open, a main action that does not end as it
// should, and on a crash (a sanitizer report in the sanitizer build).

#include "shell_fixture.h"

#include "../assistant/fake_runner.h"
#include "app/pos/pos_dish_grid.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <functional>

using namespace shellfx;

namespace
{

QString s_where; // the round and step under way, for failure messages

const char* where()
{
    static QByteArray text;
    text = s_where.toUtf8();
    return text.constData();
}

// A visible widget with that object name anywhere in the program (window, dialogs, sheets).
template <typename T = QWidget> T* shown(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

QAbstractButton* pressable(const QString& name)
{
    auto* b = shown<QAbstractButton>(name);
    return b && b->isEnabled() ? b : nullptr;
}

// Waits for the button to show and taps it.
void press(const QString& name)
{
    QTRY_VERIFY2_WITH_TIMEOUT(
        pressable(name), qPrintable(s_where + QStringLiteral(": no button ") + name), 15000);
    QTest::mouseClick(pressable(name), Qt::LeftButton);
}

QDialog* openDialog()
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

qint64 paidOrders()
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders WHERE payment_status = '已支付'"))
        .toLongLong();
}

qint64 notices(const Window& w)
{
    return w.notices()->records().size();
}

// Waits until a notice after the first `before` starts with the text.
void expectNotice(const Window& w, qsizetype before, const QString& start, const QString& part = {})
{
    const auto seen = [&] {
        const auto& r = w.notices()->records();
        for (qsizetype i = before; i < r.size(); ++i)
            if (r.at(i).message.startsWith(start) && r.at(i).message.contains(part))
                return true;
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(seen(),
        qPrintable(
            s_where + QStringLiteral(": no notice ") + start + QStringLiteral(", last: ") + w.lastNotice()),
        30000);
}

// One screen: the taps from the home screen that open it, the page that must then be on top,
// and what is done there before going back home.
struct Step {
    QString name;
    QStringList path;
    QString page;
    std::function<void(Window&)> action;
};

// Taps the button (or triggers the entry of its menu), waits for a dialog to show and closes
// it unchanged.
std::function<void(Window&)> dialogOf(const QString& button, const QString& menuEntry = {})
{
    return [button, menuEntry](Window& w) {
        if (menuEntry.isEmpty()) {
            press(button);
        } else {
            // Triggered as the menu would: the menu itself runs a nested loop.
            QTRY_VERIFY2(pressable(button), where());
            auto* entry = w.app->findChild<QAction*>(menuEntry);
            QVERIFY2(entry, where());
            entry->trigger();
        }
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(
            openDialog(), qPrintable(s_where + QStringLiteral(": no dialog after ") + button), 15000);
        openDialog()->reject();
        QTRY_VERIFY2(!openDialog(), where());
    };
}

// The cashier's counter sale: a dish into the cart, 结账, paid in cash.
void counterSale(Window&)
{
    const qint64 before = paidOrders();
    auto* grid = shown<PosDishGrid>(QStringLiteral("pos_dish_grid"));
    QVERIFY2(grid, where());
    const auto dish = [grid] {
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            const QModelIndex index = grid->model()->index(r, 0);
            if (index.data(PosDishModel::ObjectNameRole).toString().startsWith(QLatin1String("pos_dish_")))
                return index;
        }
        return QModelIndex();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(dish().isValid(), where(), 15000);
    grid->scrollTo(dish());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(dish()).center());
    press(QStringLiteral("pos_main_button"));
    press(QStringLiteral("pay_cash"));
    press(QStringLiteral("cash_chip_round"));
    press(QStringLiteral("cash_confirm"));
    press(QStringLiteral("success_ok"));
    QTRY_VERIFY2_WITH_TIMEOUT(paidOrders() == before + 1, where(), 15000);
}

// The kitchen marks the whole order of the round's sale done.
void kitchenAllDone(Window& w)
{
    press(QStringLiteral("kitchen_tab_1"));
    const auto allDone = [] {
        QAbstractButton* found = nullptr;
        for (QWidget* x : QApplication::allWidgets())
            if (x->objectName().startsWith(QLatin1String("kitchen_all_done_")) && x->isVisible()
                && x->isEnabled())
                found = qobject_cast<QAbstractButton*>(x);
        return found;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allDone(), where(), 15000);
    const qsizetype before = notices(w);
    QTest::mouseClick(allDone(), Qt::LeftButton);
    // One notice tells the whole order is out; whichever screen raised it, it names the table.
    expectNotice(w, before, QStringLiteral("柜台 "), QStringLiteral("出餐"));
}

// The data screen's backup, then its CSV export of the orders.
void backupThenExport(Window& w)
{
    qsizetype before = notices(w);
    press(QStringLiteral("data_backup"));
    expectNotice(w, before, QStringLiteral("备份成功: "));
    if (QTest::currentTestFailed())
        return;
    before = notices(w);
    press(QStringLiteral("data_export"));
    press(QStringLiteral("export_orders"));
    expectNotice(w, before, QStringLiteral("已导出: "));
    if (QTest::currentTestFailed())
        return;
    // The reset's question, answered no.
    press(QStringLiteral("data_reset"));
    press(QStringLiteral("confirm_cancel"));
    QTRY_VERIFY2(!openDialog(), where());
}

} // namespace

class TstLongRun : public QObject
{
    Q_OBJECT
private slots:
    void everyScreenThreeRounds();

private:
    QString topName() const { return m_window->topName(); }
    void signIn();
    void signOut();
    void run(const Step& step);
    void ask(const QString& question, const QString& action, const QString& page);
    void backTo(const QString& page);

    std::unique_ptr<Window> m_window;
};

void TstLongRun::signIn()
{
    QTRY_VERIFY2(topName() == QLatin1String("login_page"), where());
    m_window->login = qobject_cast<LoginPage*>(m_window->nav()->top());
    m_window->login_(QStringLiteral("管理员"), DBHelper::seedAdminPassword());
    QTRY_VERIFY2_WITH_TIMEOUT(topName() == QLatin1String("home_page"),
        qPrintable(s_where + QStringLiteral(": ") + m_window->lastNotice()), 20000);
}

void TstLongRun::signOut()
{
    press(QStringLiteral("qa_settings"));
    QTRY_VERIFY2_WITH_TIMEOUT(topName() == QLatin1String("settings_page"), where(), 15000);
    press(QStringLiteral("settings_logout"));
    press(QStringLiteral("settings_logout_ok"));
    QTRY_VERIFY2_WITH_TIMEOUT(topName() == QLatin1String("login_page"), where(), 15000);
}

// Goes back with the top bar's back button until that page is on top. A page without one
// (the assistant's launcher) goes by itself.
void TstLongRun::backTo(const QString& page)
{
    QElapsedTimer spent;
    spent.start();
    while (topName() != page && spent.elapsed() < 30000) {
        const QString was = topName();
        QAbstractButton* back = nullptr;
        for (auto* b : m_window->nav()->top()->findChildren<QAbstractButton*>(QStringLiteral("nav_back")))
            if (b->isVisible() && b->isEnabled())
                back = b;
        if (!back) {
            QTest::qWait(20);
            continue;
        }
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(
            topName() != was, qPrintable(s_where + QStringLiteral(": stays on ") + was), 15000);
    }
    QVERIFY2(topName() == page, qPrintable(s_where + QStringLiteral(": on ") + topName()));
}

void TstLongRun::run(const Step& step)
{
    for (const QString& tap : step.path) {
        press(tap);
        if (QTest::currentTestFailed())
            return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(topName() == step.page,
        qPrintable(s_where + QStringLiteral(": top is ") + topName() + QStringLiteral(", not ") + step.page),
        15000);
    QTest::qWait(100); // the screen's first loads
    if (step.action)
        step.action(*m_window);
    if (QTest::currentTestFailed())
        return;
    backTo(QStringLiteral("home_page"));
}

// Asks the assistant and follows its offered action to the screen.
void TstLongRun::ask(const QString& question, const QString& action, const QString& page)
{
    typeInto(m_window->nav()->top(), QStringLiteral("assistant_input"), question);
    press(QStringLiteral("assistant_send"));
    press(QStringLiteral("assistant_action_") + action);
    QTRY_VERIFY2_WITH_TIMEOUT(
        topName() == page, qPrintable(s_where + QStringLiteral(": top is ") + topName()), 15000);
}

void TstLongRun::everyScreenThreeRounds()
{
    fakellm::Runner noModel(QString {});
    Station st;
    Speech::useRecorder(true);
    SoundPlayer::useRecorder(true);
    Prefs::setBool(QStringLiteral("first_run_done"), true);
    DBHelper::insert(QStringLiteral("dishes"),
        { { "name", "宫保鸡丁" }, { "category", "热菜" }, { "price", 38.0 }, { "unit", "份" },
            { "kitchen_station", "热菜间" }, { "is_available", 1 }, { "is_sold_out", 0 } });
    m_window = std::make_unique<Window>();
    m_window->app->resize(1280, 800);

    const auto s
        = [](const char* name, QStringList path, const char* page, std::function<void(Window&)> action = {}) {
              return Step { QString::fromLatin1(name), std::move(path), QString::fromLatin1(page),
                  std::move(action) };
          };
    const auto settings = [](const char* entry) {
        return QStringList { QStringLiteral("qa_settings"), QString::fromLatin1(entry) };
    };
    const auto more = [](const char* entry) {
        return QStringList { QStringLiteral("qa_more"), QString::fromLatin1(entry) };
    };
    const QList<Step> steps {
        s("counter sale", { "qa_pos" }, "pos_page", counterSale),
        s("checkout desk", { "qa_checkout" }, "checkout_page"),
        s("tables", { "qa_table" }, "table_page"),
        s("kitchen", { "qa_kitchen" }, "kitchen_page", kitchenAllDone),
        s("reports", { "qa_report" }, "report_page"),
        s("network", { "qa_network" }, "network_config_page"),
        s("members", { "qa_member" }, "member_page", dialogOf("member_add")),
        s("settings", { "qa_settings" }, "settings_page", dialogOf("settings_antivirus")),
        s("cash entry", { "qa_settings" }, "settings_page", dialogOf("cash_add")),
        s("area", { "qa_settings" }, "settings_page", dialogOf("settings_area_add")),
        s("hardware", settings("settings_entry_hardware"), "hardware_devices_page"),
        s("payment", settings("settings_entry_payment"), "payment_config_page"),
        s("delivery platforms", settings("settings_entry_external_platform"), "external_platform_page"),
        s("payment codes", settings("settings_entry_payment_qrcode"), "payment_qrcode_page"),
        s("staff", settings("settings_entry_employee"), "employee_page", dialogOf("employee_add")),
        s("password", settings("settings_entry_change_password"), "ChangePasswordPage"),
        s("attendance", settings("settings_entry_attendance"), "AttendancePage"),
        s("operation logs", settings("settings_entry_operation_logs"), "OperationLogsPage"),
        s("phone app", settings("settings_entry_apk_download"), "apk_download_page"),
        s("server mode", settings("settings_server_mode"), "server_mode_page"),
        s("dishes", more("more_dish"), "menu_page", dialogOf("dish_add")),
        s("dish import", more("more_dish"), "menu_page", dialogOf("menu_import")),
        s("orders", more("more_orders"), "order_page"),
        s("stock", more("more_inventory"), "inventory_page", dialogOf("inventory_add")),
        s("calls", more("more_calls"), "CallRecordPage"),
        s("staff from more", more("more_employees"), "employee_page"),
        s("notifications", more("more_notifications"), "NotificationPage",
            dialogOf("notify_menu", QStringLiteral("notify_clear"))),
        s("help", more("more_help"), "help_center_page"),
        s("members from more", more("more_member"), "member_page"),
        s("network from more", more("more_network"), "network_config_page"),
        s("assistant from more", more("more_assistant"), "assistant_page"),
        s("bell", { "home_bell" }, "NotificationPage"),
        s("turnover figure", { "home_kpi_turnover" }, "report_page"),
        s("orders figure", { "home_kpi_orders" }, "order_page"),
        s("free tables figure", { "home_kpi_free" }, "table_page"),
    };

    for (int round = 1; round <= 3; ++round) {
        s_where = QStringLiteral("round %1, sign in").arg(round);
        signIn();
        if (QTest::currentTestFailed())
            return;
        for (const Step& step : steps) {
            s_where = QStringLiteral("round %1, %2").arg(round).arg(step.name);
            run(step);
            if (QTest::currentTestFailed())
                return;
        }
        // The assistant: a question, its button to the data screen, backup and export there;
        // then the table QR codes the same way.
        s_where = QStringLiteral("round %1, assistant").arg(round);
        press(QStringLiteral("qa_assistant"));
        QTRY_VERIFY2_WITH_TIMEOUT(topName() == QLatin1String("assistant_page"), where(), 15000);
        ask(QStringLiteral("怎么备份数据"), QStringLiteral("food.backup"), QStringLiteral("DataManagePage"));
        if (QTest::currentTestFailed())
            return;
        backupThenExport(*m_window);
        if (QTest::currentTestFailed())
            return;
        backTo(QStringLiteral("assistant_page"));
        ask(QStringLiteral("桌码怎么用"), QStringLiteral("food.qr_order"), QStringLiteral("qrcode_page"));
        if (QTest::currentTestFailed())
            return;
        backTo(QStringLiteral("home_page"));
        if (QTest::currentTestFailed())
            return;
        s_where = QStringLiteral("round %1, sign out").arg(round);
        signOut();
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(paidOrders(), qint64(3));
    m_window.reset();
}

QTEST_MAIN(TstLongRun)
#include "tst_long_run.moc"
