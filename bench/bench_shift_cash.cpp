// The settings screen's shift and cash cards over a year of business (200,000 orders), an
// open shift holding 2,000 paid orders and a cash book of 200,000 entries: the shift card's
// load (target 50 ms), "确认交班" to the closed record (target 100 ms), the cash card's load
// (target 100 ms), and the longest event-loop turn during each (target 50 ms).
// With "--shots <folder>" it saves pictures of both cards on a small station instead: no
// shift, an open shift, the hand-over dialog with its hint, and the cash dialog for income and
// for expense with a validation message.
#include "year_data.h"

#include "app/settings/cash_card.h"
#include "app/settings/shift_card.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Drops Qt's messages, so that the output holds only the benchmark's own lines.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Runs the event loop in short slices until done() holds or the time is up. The condition is
// checked once more at the end, so one that came true in the last slice still counts as success.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Sorts its own copy and picks the value at index p * n, capped at the last one. Twenty times with
// p = 0.5 give index 10, the eleventh smallest; five give index 2, the middle one. Without the cap
// p = 1 would read past the end. At least one value is needed.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The longest gap between two turns of a 1 ms timer while it runs.
struct TurnProbe {
    // A blocked event loop delays the next tick, and the tick then records the whole delay. So
    // longest changes only when the timer fires, and the loop has to run again before a long turn
    // shows in it. The connection captures this, and it ends with the timer, which is a member.
    QTimer timer;
    QElapsedTimer turn;
    qint64 longest = 0;
    TurnProbe()
    {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = std::max(longest, turn.elapsed());
            turn.restart();
        });
        // Started before the timer, so the first gap counts from the construction of the probe.
        turn.start();
        timer.start();
    }
};

// Written in the same form as the orders' created_at below, milliseconds included, so the two also
// compare correctly as text. The first of those orders is at 08:00:06, just inside the shift.
const QString kShiftStart = QStringLiteral("2026-03-01T08:00:00.000");

// Starts a shift and then moves its start back to 08:00, so that the 2,000 prepared orders fall
// within it. The hand-over loop calls this again after each round, because confirming closes the
// shift.
void openShiftAtWindowStart()
{
    const qint64 id = DBHelper::startShift(1, QStringLiteral("收银员"));
    DBHelper::exec(
        QStringLiteral("UPDATE shift_records SET start_time = ? WHERE id = ?"), { kShiftStart, id });
}
} // namespace

// Lets clicks, loads and layouts play out before a picture is taken. Deferred deletions are sent
// explicitly, because processEvents() called without a running event loop does not carry out
// deleteLater(). Several rounds are run because handling one event can post others.
void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Prefers a visible widget of that name, so a hidden one with the same name does not get picked
// first. If none is visible it falls back to the first match, and to null when there is none; the
// callers use the result unchecked, so the names must match those in the cards and dialogs.
template <typename T> T* child(QWidget* root, const char* name)
{
    for (T* w : root->findChildren<T*>(QLatin1String(name)))
        if (w->isVisible())
            return w;
    return root->findChild<T*>(QLatin1String(name));
}

int saveShots(const QString& folder)
{
    QDir().mkpath(folder);
    QTemporaryDir dir;
    // The data root and the settings file are moved to the temporary folder before the database is
    // initialised.
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    // A fixed clock makes the pictures repeatable; the cash entries below carry times of this same
    // day.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
    DBHelper::init();
    Prefs::setInt(QStringLiteral("current_employee_id"), 2);
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("收银员小李"));
    // The texts arrive as plain char literals, some of them Chinese, hence the conversion with
    // fromUtf8.
    const auto entry = [](const char* type, double amount, const char* category, const char* remark,
                           const char* at) {
        DBHelper::createCashRecord({ { QStringLiteral("type"), QString::fromUtf8(type) },
            { QStringLiteral("amount"), amount }, { QStringLiteral("category"), QString::fromUtf8(category) },
            { QStringLiteral("remark"), QString::fromUtf8(remark) },
            { QStringLiteral("created_at"), QString::fromUtf8(at) } });
    };
    entry("期初", 500, "期初", "备用金", "2026-12-14T08:00:00.000");
    entry("收入", 1280.5, "营业收款", "午市现金", "2026-12-14T08:30:00.000");
    entry("支出", 86, "采购支出", "蔬菜", "2026-12-14T08:40:00.000");
    entry("退款", 28, "退菜", "3号桌 退 宫保鸡丁", "2026-12-14T08:50:00.000");
    // Three finished shifts, on the 10th, 11th and 12th. The clock is set to 09:00 before each
    // start and to 21:30 before each end, and goes back to the 14th after the loop.
    for (int day = 10; day < 13; ++day) {
        Clock::setNow(QDateTime(QDate(2026, 12, day), QTime(9, 0)));
        const qint64 id = DBHelper::startShift(3, QStringLiteral("收银员小王"));
        Clock::setNow(QDateTime(QDate(2026, 12, day), QTime(21, 30)));
        DBHelper::endShift(id, 1000.0, 0.0);
    }
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));

    QWidget window;
    // The name lets the style sheet address this widget alone. A plain QWidget rule would also
    // paint the background of the cards inside it.
    window.setObjectName(QStringLiteral("shots"));
    window.setStyleSheet(QStringLiteral("QWidget#shots { background: #F5F5F5; }"));
    window.resize(1100, 560);
    // A child on the stack must be declared after its parent: it is then destroyed first and
    // leaves the window's child list. In the other order the window would try to delete a stack
    // object.
    FloatingNoticeHost notices(&window);
    NoticeHost::setHost(&notices);
    auto* shift = new ShiftCard(&window);
    shift->setGeometry(16, 16, 520, 520);
    auto* cash = new CashCard(&window);
    cash->setGeometry(556, 16, 520, 420);
    window.show();
    // Waits for both loads to end and then for the widgets to settle, so a picture taken next
    // shows finished cards.
    const auto loadBoth = [&] {
        QCoro::waitFor(shift->load());
        QCoro::waitFor(cash->load());
        settle();
    };
    loadBoth();
    window.grab().save(folder + QStringLiteral("/cards_no_shift.png"));

    // An open shift with some sales.
    child<QAbstractButton>(shift, "shift_start")->click();
    settle();
    // Moves the clock on from the shift's start at 09:00, so the orders created next come later
    // than it.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(11, 45)));
    Record order { { QStringLiteral("table_id"), 0 }, { QStringLiteral("order_no"), QStringLiteral("P1") },
        { QStringLiteral("total_amount"), 1180.5 }, { QStringLiteral("final_amount"), 1180.5 } };
    RecordList items { { { QStringLiteral("dish_name"), QStringLiteral("宴席套餐") },
        { QStringLiteral("quantity"), 1 }, { QStringLiteral("price"), 1180.5 } } };
    DBHelper::payOrder(DBHelper::createOrder(order, items), QStringLiteral("现金"));
    // A copy that differs in its number and its final amount, 96; the total stays 1180.5. It is
    // paid by another method, so the shift has sales of two kinds.
    Record order2 = order;
    order2.insert(QStringLiteral("order_no"), QStringLiteral("P2"));
    order2.insert(QStringLiteral("final_amount"), 96.0);
    RecordList items2 = items;
    DBHelper::payOrder(DBHelper::createOrder(order2, items2), QStringLiteral("微信"));
    // The orders went straight into the database, so the cards are loaded again to show them.
    loadBoth();
    window.grab().save(folder + QStringLiteral("/cards_open_shift.png"));

    // The click has to return with the dialog still open: the lines below fill it in from outside,
    // which a dialog run with exec() would hold up.
    child<QAbstractButton>(shift, "shift_end")->click();
    settle();
    auto* handover = child<QDialog>(&window, "handover_dialog");
    child<QLineEdit>(handover, "handover_cash")->setText(QStringLiteral("1200"));
    settle();
    handover->grab().save(folder + QStringLiteral("/handover_dialog.png"));
    // Closes the dialog without confirming the hand-over.
    handover->reject();
    settle();

    child<QAbstractButton>(cash, "cash_add")->click();
    settle();
    auto* dialog = child<QDialog>(&window, "cash_dialog");
    // A text that is no number, so that saving brings up the validation message and the dialog
    // stays open for the picture.
    child<QLineEdit>(dialog, "cash_amount")->setText(QStringLiteral("abc"));
    child<QAbstractButton>(dialog, "cash_save")->click();
    settle();
    dialog->grab().save(folder + QStringLiteral("/cash_dialog_income_invalid.png"));
    // The same dialog goes on as an expense, now with the amount left empty.
    child<QAbstractButton>(dialog, "cash_type_out")->click();
    child<QLineEdit>(dialog, "cash_amount")->setText(QString());
    child<QAbstractButton>(dialog, "cash_save")->click();
    settle();
    dialog->grab().save(folder + QStringLiteral("/cash_dialog_expense_empty.png"));
    dialog->reject();
    settle();
    // The host is a local object, so the global pointer to it is cleared before it is destroyed.
    NoticeHost::setHost(nullptr);
    DBHelper::closeDb();
    std::printf("pictures saved in %s\n", qPrintable(folder));
    return 0;
}

int main(int argc, char* argv[])
{
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // must be set before that. A value given from outside is kept; unset and empty both lead to
    // offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    // Only exactly two arguments, the switch and a folder, lead to the pictures; anything else
    // runs the measurements.
    if (argc == 3 && QByteArray(argv[1]) == "--shots") {
        Theme::apply(app);
        return saveShots(QString::fromLocal8Bit(argv[2]));
    }

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    DBHelper::init();
    YearData year;
    year.build();
    {
        // Both bulk inserts share one commit. Of the 2,000 orders, i % 3 makes 666 cash, 667
        // WeChat and 667 Alipay. The cash entries are 157 s apart, so the last one falls on 27
        // February 2026 at 10:13:20, before the open shift; a quarter are expenses, a quarter
        // opening amounts and half income.
        DBHelper::Transaction tx;
        // 2,000 paid orders in the open shift's window, 08:00 to 11:20 on 1 March 2026.
        DBHelper::exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
            " INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, payment_method,"
            "  payment_status, order_status, kitchen_status, order_type, created_at, version)"
            " SELECT printf('S%06d', i), 0, '柜台', 30, 28.5,"
            "  CASE i % 3 WHEN 0 THEN '现金' WHEN 1 THEN '微信' ELSE '支付宝' END, '已支付', '已完成', "
            "'已出餐', '堂食',"
            "  strftime('%Y-%m-%dT%H:%M:%f', '2026-03-01 08:00:00', '+' || (i * 6) || ' seconds'), 1 FROM "
            "n"));
        // 200,000 cash-book entries over the year before.
        DBHelper::exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)"
                           " INSERT INTO cash_records (type, amount, category, operator_id, operator_name, "
                           "remark, created_at)"
                           " SELECT CASE i % 4 WHEN 0 THEN '支出' WHEN 1 THEN '期初' ELSE '收入' END, (i % "
                           "500) + 0.5, '其他',"
                           "  1, '收银员', '', strftime('%Y-%m-%dT%H:%M:%f', '2025-03-01 00:00:00', '+' || "
                           "(i * 157) || ' seconds')"
                           " FROM n"));
        tx.commit();
    }
    // The day is i % 28 + 1, padded to two digits: 0 gives 01 and 27 gives 28, while 28 and 29
    // start over at 01 and 02. So no date beyond February's end appears, and two days hold two
    // shifts.
    for (int i = 0; i < 30; ++i) // some shifts already handed over
        DBHelper::exec(
            QStringLiteral("INSERT INTO shift_records (employee_id, employee_name, start_time, end_time,"
                           " status, created_at) VALUES (1, '收银员', ?, ?, 'closed', ?)"),
            { QStringLiteral("2026-02-%1T08:00:00.000").arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                QStringLiteral("2026-02-%1T20:00:00.000").arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                QStringLiteral("2026-02-%1T08:00:00.000").arg(i % 28 + 1, 2, 10, QLatin1Char('0')) });
    // Noon lies after the last prepared order at 11:20, so the shift from 08:00 until now covers
    // all 2,000.
    Clock::setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
    openShiftAtWindowStart();

    QWidget window;
    window.resize(560, 900);
    FloatingNoticeHost notices(&window);
    NoticeHost::setHost(&notices);
    auto* shift = new ShiftCard(&window);
    shift->setGeometry(0, 0, 540, 460);
    auto* cash = new CashCard(&window);
    cash->setGeometry(0, 470, 540, 420);
    window.show();
    // The first paint (fonts) is not part of any load.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // Loads the card twenty times in a row. One probe spans all the rounds, so the reported turn
    // is the longest of the whole series, not of a single load.
    auto measureLoads = [&](SettingsCard* card, const char* what, double target) {
        std::vector<double> times;
        TurnProbe probe;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            bool done = false;
            // The callback sets the flag when the load ends, while waitUntil() keeps the event
            // loop turning; that also lets the probe's timer fire during the load.
            QCoro::connect(card->load(), card, [&] { done = true; });
            waitUntil([&] { return done; }, 10000);
            // Taken before the remaining events are handled, so that work is left out of the load
            // time but is still seen by the probe.
            times.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        std::printf("%s: p50 %.1f ms, max %.1f ms (target <= %.0f ms); longest event-loop turn %lld ms "
                    "(target <= 50 ms)\n",
            what, percentile(times, 0.5), *std::max_element(times.begin(), times.end()), target,
            probe.longest);
    };
    measureLoads(shift, "shift card load (shift, figures, records)", 50);
    std::printf("  open shift: %s\n",
        qPrintable(shift->findChild<QWidget*>(QStringLiteral("shift_status"))
                       ->property("text")
                       .toString()
                       .replace(QLatin1Char('\n'), QStringLiteral(" / "))));
    measureLoads(cash, "cash card load (figures, five entries)", 100);

    // 确认交班 to the closed record, five times over a shift of 2,000 paid orders.
    std::vector<double> confirms;
    qint64 longest = 0;
    // Each round needs an open shift: the one opened before the window was built serves the first,
    // and the end of each round opens the next.
    for (int i = 0; i < 5; ++i) {
        // Loads the card again, so it knows the shift that the previous round has just opened.
        bool loaded = false;
        QCoro::connect(shift->load(), shift, [&] { loaded = true; });
        waitUntil([&] { return loaded; }, 10000);
        shift->findChild<QAbstractButton*>(QStringLiteral("shift_end"))->click();
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("handover_dialog"));
        // The dialog's figures are in once its loading label is hidden. isHidden() reports an
        // explicit hide, whereas a test for not visible would also pass while a parent is not
        // shown.
        waitUntil([&] { return window.findChild<QWidget*>(QStringLiteral("handover_loading"))->isHidden(); },
            10000);
        dialog->findChild<QLineEdit*>(QStringLiteral("handover_cash"))->setText(QStringLiteral("20000"));
        // Read before the click, because a closed shift is no longer the active one and its id is
        // needed to follow the record.
        const qint64 id = DBHelper::getActiveShift().value(QStringLiteral("id")).toLongLong();
        // Created after the dialog has loaded, so it sees only the confirmation and what follows.
        TurnProbe probe;
        QElapsedTimer t;
        t.start();
        dialog->findChild<QAbstractButton*>(QStringLiteral("handover_confirm"))->click();
        // Asks the database itself instead of the dialog. The query runs on every pass of the
        // wait, so its cost is part of the measured time.
        waitUntil(
            [&] {
                return DBHelper::scalar(
                           QStringLiteral("SELECT status FROM shift_records WHERE id = ?"), { id })
                           .toString()
                    == QLatin1String("closed");
            },
            10000);
        confirms.push_back(t.nsecsElapsed() / 1e6);
        // The next round looks the dialog up by the same name, so this one should be gone first.
        // Its closing is not in the confirm time, but the probe still covers it.
        waitUntil([&] { return !window.findChild<QDialog*>(QStringLiteral("handover_dialog")); }, 10000);
        longest = std::max(longest, probe.longest);
        openShiftAtWindowStart();
    }
    std::printf(
        "确认交班 to the closed record: p50 %.1f ms, max %.1f ms (target <= 100 ms); longest event-loop "
        "turn %lld ms (target <= 50 ms)\n",
        percentile(confirms, 0.5), *std::max_element(confirms.begin(), confirms.end()), longest);
    // Cleared while the notice host still exists, since it is a local object.
    NoticeHost::setHost(nullptr);
    DBHelper::closeDb();
    return 0;
}
