// Screen actions over a year of business (200,000 orders), on the local road (a standalone
// station) and on the client road (the data client against the main station's own server,
// in-process on 127.0.0.1). Each action is pressed as a user would, by object name on the
// offscreen platform, and timed from the press until the screen shows its result, painted:
// open a table, add dishes and submit, pay, refund a line, merge, switch, top up a member,
// add a cash entry, and open the reports, kitchen and order screens.
// Targets: an action <= 100 ms locally and <= 250 ms on the client road at p95; opening a
// screen <= 300 ms.

#include "../tests/shown_widgets.h"
#include "year_data.h"

#include "app/checkout/checkout_page.h"
#include "app/kitchen/kitchen_page.h"
#include "app/orders/order_detail_page.h"
#include "app/orders/order_page.h"
#include "app/people/member_page.h"
#include "app/pos/pos_dish_grid.h"
#include "app/pos/pos_page.h"
#include "app/reports/report_page.h"
#include "app/settings/cash_card.h"
#include "app/settings/settings_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/tables/table_page.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/platform/speech.h"
#include "core/server/api_server.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

// Rounds for most of the timed actions. tableActions spaces its table ids for exactly 20 rounds,
// so a larger value would make its ranges overlap.
constexpr int kRounds = 20;

// Installed as Qt's message handler in main, it drops the log text so that the printed figures
// stay readable.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Percentile by nearest rank: p is a fraction from 0 to 1, and v is a copy, so sorting leaves the
// caller's order alone. With 20 samples, p = 0.95 gives 18.05 + 0.5, cut to index 18, the second
// slowest. With 10 samples it gives index 9 and with 7 index 6, so there p95 is the slowest
// sample.
double pct(std::vector<double> v, double p)
{
    // size() - 1 would wrap round on an empty vector.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Polls done() while pumping the event loop, so that page loads, replies and redraws can go on
// during the wait. It doesn't sleep between passes, which keeps the added delay in a measurement
// small.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more, so a result that arrived in the last pass still counts after the timeout. On
    // success done() therefore runs at least twice, and conditions passed in must stand being
    // repeated.
    return done();
}

using shown::find;

// Waits for a widget to appear, then clicks it; false when it never showed or is disabled.
bool press(const QString& name)
{
    QWidget* w = nullptr;
    // The lambda stores what it finds in w, so after the wait w holds the last lookup: null if
    // nothing was there, or a widget that may still be disabled.
    waitUntil([&] { return (w = find(name)) && w->isEnabled(); }, 5000);
    if (!w || !w->isEnabled()) {
        std::printf("  (no %s to press)\n", qPrintable(name));
        return false;
    }
    // The click is delivered before this returns, so handlers connected directly to it have
    // already run by then, while queued or asynchronous work is still to come.
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    return true;
}

using shown::closeDialogs;

// The window every screen opens in: a navigator and the notices over it.
struct Window {
    // Held by value and the parent of everything below, so the raw pointers nav and notices are
    // freed with it and must not be deleted by hand.
    QWidget root;
    Navigator* nav = nullptr;
    FloatingNoticeHost* notices = nullptr;

    Window()
    {
        auto* col = new QVBoxLayout(&root);
        col->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator(&root);
        col->addWidget(nav);
        notices = new FloatingNoticeHost(&root);
        // The host is a process-wide setting, so just one Window should be alive at a time.
        // Notices raised by a page land in this host, where the timed conditions read them.
        NoticeHost::setHost(notices);
        // An empty first page, so that the screen under test opens on top of another one.
        nav->open(new QWidget);
        root.resize(1280, 800);
        root.show();
        if (!QTest::qWaitForWindowExposed(&root))
            std::printf("  (the window never showed)\n");
    }
    // The body runs before root and its children are destroyed, so the host is unset while the
    // notices object still exists and no dangling pointer stays behind.
    ~Window()
    {
        closeDialogs();
        NoticeHost::setHost(nullptr);
    }
    QString lastNotice() const
    {
        // Records pile up over a Window's life. A condition on this text needs wording that
        // differs from the previous notice, or a clearRecords() between rounds.
        return notices->records().isEmpty() ? QString() : notices->records().last().message;
    }
    bool noticeSays(const QString& start) const { return lastNotice().startsWith(start); }
    // Paints what the action changed, as the screen would show it.
    void paint()
    {
        // Handles pending events first, such as posted layout requests. repaint() then draws at
        // once instead of queuing an update, so the painting falls inside the measured time.
        QCoreApplication::processEvents();
        root.repaint();
    }
};

// One road's label, target choice and running count of missed targets. The same object goes
// through all actions of a road, and main prints its total at the end.
struct Figures {
    QString road;
    bool client = false;
    int misses = 0;

    void report(const QString& what, const std::vector<double>& ms, double target)
    {
        const double p95 = pct(ms, 0.95);
        // Strictly greater, so a p95 of exactly 100.0 ms meets a target of 100.
        const bool over = p95 > target;
        misses += over ? 1 : 0;
        std::printf(
            "%-34s %-11s n=%2zu p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  (target p95 <= %.0f ms)%s\n",
            qPrintable(what), qPrintable(road), ms.size(), pct(ms, 0.5), p95, pct(ms, 1.0), target,
            over ? "  MISSED" : "");
    }
    double actionTarget() const { return client ? 250 : 100; }
};

// Times one press: setup (not timed), the press, then waits until done() and paints.
double timed(Window& w, const std::function<bool()>& pressIt, const std::function<bool()>& done)
{
    // The clock starts before pressIt(), so if the button isn't ready yet, the wait for it inside
    // press() counts too. Callers bring up the dialog beforehand to keep that wait short.
    QElapsedTimer t;
    t.start();
    if (!pressIt())
        return -1;
    // done() must be false before the press, otherwise the time would cover the press alone.
    // Callers ensure this with a load count taken just before, or with a text or widget tied to
    // this round.
    if (!waitUntil(done)) {
        std::printf(
            "  (no result after %lld ms; last notice \"%s\")\n", t.elapsed(), qPrintable(w.lastNotice()));
        return -1;
    }
    w.paint();
    // Nanoseconds to milliseconds as a fraction, because elapsed() would cut to whole
    // milliseconds.
    return t.nsecsElapsed() / 1e6;
}

// Drops the -1 that timed() returns on failure, so a failed round lowers the printed n instead of
// distorting the percentiles.
void keep(std::vector<double>& ms, double v)
{
    if (v >= 0)
        ms.push_back(v);
}

TablePage* openTables(Window& w)
{
    auto* page = new TablePage;
    w.nav->open(page);
    // Both halves matter: a page that hasn't begun its first load may also report that it isn't
    // loading.
    waitUntil([page] { return page->loadCount() > 0 && !page->isLoading(); });
    QCoreApplication::processEvents();
    return page;
}

// loads is the count taken before the press. A higher count shows that a newer load has happened,
// and !isLoading() that no further one is still under way.
bool reloadedAfter(TablePage* page, int loads)
{
    return page->loadCount() > loads && !page->isLoading();
}

// Uses 80 tables from base on, which must all be free: base to base+19 are opened, base+20 to
// base+39 receive the moved guests, and base+40 to base+79 are merged in pairs. With base 11, the
// first round opens 11, moves it to 31 and merges 51 with 52; the last one merges 89 with 90.
void tableActions(Figures& f, int base)
{
    Window w;
    TablePage* page = openTables(w);
    std::vector<double> open, merge, swap;
    for (int i = 0; i < kRounds; ++i) {
        const int id = base + i;
        // Open a free table for four.
        press(QStringLiteral("table_card_%1").arg(id));
        press(QStringLiteral("action_open"));
        waitUntil([] { return find(QStringLiteral("guest_confirm")); });
        // Read once the dialog is up, so that reloads finished before the press aren't taken for
        // its result.
        int loads = page->loadCount();
        // The table number makes the text unique to this round, so an earlier notice can't satisfy
        // the condition.
        const QString opened = QStringLiteral("%1号桌 已开台").arg(id);
        keep(open,
            timed(
                w, [] { return press(QStringLiteral("guest_confirm")); },
                [&] { return w.noticeSays(opened) && reloadedAfter(page, loads); }));
        closeDialogs();

        // Move the guests to another free table.
        const int to = base + 20 + i;
        press(QStringLiteral("table_card_%1").arg(id));
        press(QStringLiteral("action_switch"));
        waitUntil([&] { return find(QStringLiteral("switch_target_%1").arg(to)); });
        loads = page->loadCount();
        const QString moved = QStringLiteral("已从%1号桌换到%2号桌").arg(id).arg(to);
        keep(swap,
            timed(
                w, [&] { return press(QStringLiteral("switch_target_%1").arg(to)); },
                [&] { return w.noticeSays(moved) && reloadedAfter(page, loads); }));
        closeDialogs();

        // Merge two free tables.
        const int a = base + 40 + 2 * i;
        press(QStringLiteral("table_merge_toggle"));
        press(QStringLiteral("table_card_%1").arg(a));
        press(QStringLiteral("table_card_%1").arg(a + 1));
        press(QStringLiteral("merge_fab"));
        waitUntil([] { return find(QStringLiteral("merge_confirm_ok")); });
        loads = page->loadCount();
        keep(merge,
            timed(
                w, [] { return press(QStringLiteral("merge_confirm_ok")); },
                [&] {
                    // This text is the same in every round. The switch just before has normally
                    // put its own notice last, and the reload check guards against an old one as
                    // well.
                    return w.lastNotice() == QStringLiteral("合并成功") && !page->mergeMode()
                        && reloadedAfter(page, loads);
                }));
        closeDialogs();
    }
    f.report(QStringLiteral("open a table (press to card)"), open, f.actionTarget());
    f.report(QStringLiteral("switch a table"), swap, f.actionTarget());
    f.report(QStringLiteral("merge two tables"), merge, f.actionTarget());
}

// Dishes are rows of an item view and not widgets, so press() can't reach them. The row is found
// by the object name the model supplies for it. Returns false when no row has that name.
bool tapDish(PosPage* page, qint64 id)
{
    auto* grid = page->findChild<PosDishGrid*>(QStringLiteral("pos_dish_grid"));
    const QString name = QStringLiteral("pos_dish_") + QString::number(id);
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QModelIndex index = grid->model()->index(r, 0);
        if (index.data(PosDishModel::ObjectNameRole).toString() == name) {
            // Scrolling comes first, because visualRect() gives viewport coordinates and a row out
            // of view would put the click outside the viewport.
            grid->scrollTo(index);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
            return true;
        }
    }
    return false;
}

// All rounds submit to the same table. It must lie outside the 80 used by tableActions, hence base
// + 85 in run: 96 or 196.
void submitAction(Figures& f, qint64 table)
{
    Window w;
    auto* page = new PosPage(table, QStringLiteral("%1号桌").arg(table));
    w.nav->open(page);
    waitUntil([page] { return page->catalogueLoaded() && !page->handOffRunning(); });
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        // The taps are outside the timed part, which runs from the main button to an empty cart
        // and the success notice.
        for (qint64 dish : { 1, 2, 3 })
            tapDish(page, dish);
        QCoreApplication::processEvents();
        keep(ms,
            timed(
                w, [] { return press(QStringLiteral("pos_main_button")); },
                [&] {
                    return !page->handOffRunning() && page->cart().isEmpty()
                        && w.noticeSays(QStringLiteral("下单成功"));
                }));
        // The success text is the same each round, so the old record must go before the next
        // submit or it would match at once.
        w.notices->clearRecords();
        closeDialogs();
    }
    f.report(QStringLiteral("add 3 dishes and submit"), ms, f.actionTarget());
}

// The anchored pattern accepts just the prefix followed by digits, so child widgets with a longer
// name aren't mistaken for the card. Returns null when no such card is visible.
QWidget* firstDeskOrder(CheckoutPage* page)
{
    static const QRegularExpression name(QStringLiteral("^desk_order_\\d+$"));
    for (QWidget* w : page->findChildren<QWidget*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

void payAction(Figures& f)
{
    Window w;
    auto* page = new CheckoutPage;
    w.nav->open(page);
    waitUntil([page] { return page->loadCount() > 0 && !page->isLoading(); });
    // The desk reloads after every payment with its own read: the open unpaid orders and
    // today's figures.
    QElapsedTimer read;
    read.start();
    // Timed by itself as a yardstick: comparing it with the payment figures shows how much of them
    // the reload can explain. waitFor() runs the event loop until the coroutine ends.
    const qint64 open = QCoro::waitFor(ApiClient::getDeskOrders()).orders.size();
    std::printf("  (the desk's read, ApiClient::getDeskOrders: %lld open orders in %.1f ms)\n", open,
        read.nsecsElapsed() / 1e6);
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        QWidget* card = firstDeskOrder(page);
        if (!card) {
            std::printf("  (no unpaid order on the desk)\n");
            break;
        }
        // The name is copied because the reload may delete the card. The condition below looks it
        // up by name and never touches the old pointer.
        const QString cardName = card->objectName();
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        press(QStringLiteral("pay_cash"));
        press(QStringLiteral("cash_chip_round"));
        const int loads = page->loadCount();
        const double took = timed(
            w, [] { return press(QStringLiteral("cash_confirm")); },
            [&] {
                return !page->checkoutRunning() && page->loadCount() > loads && !page->isLoading()
                    && !page->findChild<QWidget*>(cardName);
            });
        closeDialogs();
        // A payment still running holds the desk: the next rounds could not start, and the
        // actions after this one are timed only once it has ended.
        if (took < 0) {
            QElapsedTimer rest;
            rest.start();
            // Waits up to five minutes here, instead of the default 30 seconds.
            waitUntil([page] { return !page->checkoutRunning(); }, 300000);
            std::printf("  (the payment ended %.0f ms later)\n", rest.nsecsElapsed() / 1e6);
            break;
        }
        keep(ms, took);
    }
    f.report(QStringLiteral("pay an order in cash"), ms, f.actionTarget());
}

// Takes kRounds consecutive orders from firstOrder on, such as 1001 to 1020, with a fresh window
// for each. The window's destructor also closes the round's dialogs.
void refundAction(Figures& f, qint64 firstOrder)
{
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        Window w;
        const qint64 order = firstOrder + i;
        // Picks the order's lowest line id that isn't refunded yet. If there is none, MIN gives
        // NULL, which becomes 0, so no refund entry is found and the round is skipped. The read
        // goes straight to the database, which works on the client road too because the server
        // runs in this process.
        const qint64 line
            = DBHelper::scalar(QStringLiteral("SELECT MIN(id) FROM order_items WHERE order_id = ? AND "
                                              "status != '已退菜'"),
                { order })
                  .toLongLong();
        auto* page = new OrderDetailPage(order);
        w.nav->open(page);
        waitUntil([page] { return page->loadCount() > 0 && !page->isLoading(); });
        auto* action = page->findChild<QAction*>(QStringLiteral("item_refund_%1").arg(line));
        if (!action) {
            std::printf("  (no refund entry for line %lld)\n", line);
            continue;
        }
        action->trigger();
        press(QStringLiteral("refund_reason_顾客要求"));
        const int loads = page->loadCount();
        keep(ms,
            timed(
                w, [] { return press(QStringLiteral("refund_confirm")); },
                [&] {
                    // The reload alone isn't enough: the page must also show the refunded mark for
                    // this very line.
                    return page->loadCount() > loads && !page->isLoading()
                        && page->findChild<QWidget*>(QStringLiteral("item_refunded_%1").arg(line));
                }));
    }
    f.report(QStringLiteral("refund a line"), ms, f.actionTarget());
}

void topUpAction(Figures& f)
{
    Window w;
    auto* page = new MemberPage;
    w.nav->open(page);
    waitUntil([page] { return !page->isLoading(); });
    // The newest member is on the first page.
    const qint64 id = DBHelper::scalar(QStringLiteral("SELECT MAX(id) FROM members")).toLongLong();
    const QString entry = QStringLiteral("member_action_recharge_%1").arg(id);
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        // Looked up again each round, since the reload after a top-up may replace the actions and
        // leave an older pointer dangling.
        QAction* recharge = nullptr;
        if (!waitUntil([&] { return (recharge = page->findChild<QAction*>(entry)); })) {
            std::printf("  (no %s)\n", qPrintable(entry));
            break;
        }
        recharge->trigger();
        QLineEdit* amount = nullptr;
        if (!waitUntil(
                [&] { return (amount = find<QLineEdit>(QStringLiteral("member_recharge_amount"))); }, 5000))
            break;
        amount->setText(QStringLiteral("50"));
        bool reloaded = false;
        // Connected before the press so that a fast reload isn't missed.
        auto c = QObject::connect(page, &MemberPage::loadFinished, page, [&] { reloaded = true; });
        keep(ms,
            timed(
                w, [] { return press(QStringLiteral("member_recharge_confirm")); },
                [&] { return reloaded && !page->isLoading(); }));
        // The lambda holds a reference to this round's reloaded, so the connection must end before
        // that variable goes out of scope.
        QObject::disconnect(c);
        closeDialogs();
    }
    f.report(QStringLiteral("top up a member"), ms, f.actionTarget());
}

void cashAction(Figures& f)
{
    // On the settings screen, which reloads its cards once the entry is stored.
    Window w;
    auto* page = new SettingsPage;
    w.nav->open(page);
    waitUntil([page] { return page->loadsFinished() > 0 && !page->isLoading(); });
    auto* card = page->findChild<CashCard*>();
    std::vector<double> ms;
    // Without a cash card on the page the loop doesn't run at all.
    for (int i = 0; card && i < kRounds; ++i) {
        press(QStringLiteral("cash_add"));
        QLineEdit* amount = nullptr;
        if (!waitUntil([&] { return (amount = find<QLineEdit>(QStringLiteral("cash_amount"))); }, 5000))
            break;
        amount->setText(QStringLiteral("12.5"));
        // Road and round make the remark unique, as in "bench local 3", so entries from the local
        // road can't pass for those of the client road in the shared database.
        const QString remark = QStringLiteral("bench %1 %2").arg(f.road).arg(i);
        if (auto* field = find<QPlainTextEdit>(QStringLiteral("cash_remark")))
            field->setPlainText(remark);
        const int loads = page->loadsFinished();
        keep(ms,
            timed(
                w, [] { return press(QStringLiteral("cash_save")); },
                [&] {
                    // Expects the new entry at the front of the card's list once the reload is
                    // over.
                    return page->loadsFinished() > loads && !page->isLoading()
                        && !card->cashRecords().isEmpty()
                        && card->cashRecords().first().value(QStringLiteral("remark")).toString() == remark;
                }));
        closeDialogs();
    }
    f.report(QStringLiteral("add a cash entry (settings screen)"), ms, f.actionTarget());
}

// The page type must be given explicitly at the call, because it can't be deduced from a lambda
// passed as std::function.
template <typename Page>
void openScreen(Figures& f, const QString& what, const std::function<bool(Page*)>& loaded)
{
    std::vector<double> ms;
    for (int i = 0; i < 7; ++i) {
        // Built before the clock starts, so the time covers constructing the page, opening it,
        // loading and painting, but not the window around it.
        Window w;
        QElapsedTimer t;
        t.start();
        auto* page = new Page;
        w.nav->open(page);
        if (!waitUntil([&] { return loaded(page); }))
            continue;
        w.paint();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // Opening a screen has the same 300 ms target on both roads, unlike the actions.
    f.report(what, ms, 300);
}

// Runs the full set for one road. Both roads work on the same database, so each needs its own
// tables from tableBase to tableBase + 79 plus tableBase + 85, and its own 20 orders from
// refundFrom on.
void run(Figures& f, int tableBase, qint64 refundFrom)
{
    tableActions(f, tableBase);
    submitAction(f, tableBase + 85);
    payAction(f);
    refundAction(f, refundFrom);
    topUpAction(f);
    cashAction(f);
    openScreen<ReportPage>(
        f, QStringLiteral("open the reports screen"), [](ReportPage* p) { return !p->isLoading(); });
    openScreen<KitchenPage>(
        f, QStringLiteral("open the kitchen screen"), [](KitchenPage* p) { return !p->isLoading(); });
    openScreen<OrderPage>(f, QStringLiteral("open the order screen"),
        [](OrderPage* p) { return p->loadCount() > 0 && !p->isLoading(); });
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Line buffering shows each figure as it is ready, even through a pipe. It has to be set
    // before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qInstallMessageHandler(quiet);
    // Root folder and preference file point into this folder before any preference is written, and
    // it is removed when main returns.
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    // The signed-in employee has the same id and name as the one whose shift is started for the
    // client road.
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("小王"));
    Prefs::setInt(QStringLiteral("current_employee_id"), 1);
    Speech::useRecorder(true);
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();
    QElapsedTimer seed;
    seed.start();
    YearData().build();
    DBHelper::exec(QStringLiteral("UPDATE dishes SET is_must_order = 0"));
    // 200 tables: the year's orders sit on tables 1-10; each road takes its own free ones.
    for (int i = 11; i <= 200; ++i)
        DBHelper::addTable({ { QStringLiteral("id"), i },
            { QStringLiteral("name"), QStringLiteral("%1号桌").arg(i) }, { QStringLiteral("capacity"), 4 } });
    // The counter i runs from 1 to 1000 and is padded to eight digits in the phone, so every added
    // member gets a different number. The last one inserted is the one topUpAction picks by its
    // highest id.
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO members (name, phone, balance, points, level, created_at) "
        "SELECT '会员' || i, printf('138%08d', i), 100, 0, '普通会员', '2025-06-01T10:00:00' FROM n"));
    std::printf("a year of business: %lld orders, %lld tables, %lld members (%.1f s to build)\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM tables_info")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM members")).toLongLong(),
        seed.elapsed() / 1000.0);

    // "--client-only" leaves the local road out.
    const bool clientOnly = QCoreApplication::arguments().contains(QStringLiteral("--client-only"));
    // Declared even with "--client-only", so the closing line then reports 0 local misses for a
    // road that wasn't run.
    Figures local { QStringLiteral("local"), false };
    if (!clientOnly)
        run(local, 11, 1001);
    // The main station takes orders from other stations only during a shift.
    DBHelper::startShift(1, QStringLiteral("小王"));

    // Port 0 lets the system choose a free port, which is known only after start(). That is why
    // the client's address is built from boundPort() further down.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        std::printf("the server did not start: client-road figures skipped\n");
        return 1;
    }
    // From here on the same pages and actions go through the server. Tables 111 to 190 and 196 and
    // orders 2001 to 2020 weren't used by the table, submit and refund rounds of the local road.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    Figures client { QStringLiteral("client road"), true };
    run(client, 111, 2001);
    ApiServer::resetForTest();
    std::printf("targets missed: %d local, %d client road\n", local.misses, client.misses);
    // Missed targets are printed but don't change the exit code; 1 is returned when the server
    // can't start.
    return 0;
}
