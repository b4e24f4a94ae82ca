// Figures of the member, staff and stock screens over 50,000 members, 200 employees and 5,000
// stock items in a real database file: a load is timed from its start until the list is
// painted; a search keystroke until the filtered list is painted. The member page and the
// stock list are timed on the local road and on the client road (the station's own server
// in-process on 127.0.0.1).

#include "app/people/employee_page.h"
#include "app/people/inventory_page.h"
#include "app/people/member_page.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <qcorotask.h>

#include <algorithm>
#include <vector>

namespace
{

// One stream for the whole run, built on the first call. It buffers, so report flushes after each
// result and a figure shows up as soon as it is measured.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Odd on purpose of the median: seven sorted samples have a true middle at index 7 / 2 = 3, with
// three on either side.
constexpr int kRounds = 7;

// Takes the samples by value, so sorting leaves the caller's vector as it was. The vector must not
// be empty. With an even count the upper middle value is printed: the 28 keystroke samples (7
// rounds of 4 texts) give index 14.
void report(const QString& label, std::vector<double> ms, const QString& target)
{
    std::sort(ms.begin(), ms.end());
    out() << label << ": median " << QString::number(ms[ms.size() / 2], 'f', 1) << " ms, worst "
          << QString::number(ms.back(), 'f', 1) << " ms  (target " << target << ")\n";
    out().flush();
}

// Waits for the page's loadFinished, at most 30 s.
template <typename Page> bool waitLoaded(Page* page)
{
    // The signal is connected before isLoading is asked, and both happen on this thread, so a load
    // that ends in between cannot be missed. The result comes from isLoading and not from the
    // signal, which makes a timeout return false.
    QEventLoop loop;
    QObject::connect(page, &Page::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!page->isLoading())
        return true;
    loop.exec();
    return !page->isLoading();
}

// Pending events run first so that the list has its new contents and layout. repaint then draws at
// once instead of queueing an update, which keeps the drawing inside the caller's timing.
void paint(QWidget* w)
{
    QApplication::processEvents(); // deferred deletes and layouts
    w->repaint();
}

// The start callback must put the page into its loading state before it returns; otherwise
// waitLoaded sees an idle page and returns at once. The result of waitLoaded is not looked at, so
// a load that never ends counts as a sample of about 30,000 ms.
template <typename Page> double timedReload(Page* page, const std::function<void()>& start)
{
    QElapsedTimer t;
    t.start();
    start();
    waitLoaded(page);
    paint(page->window());
    return t.nsecsElapsed() / 1e6;
}

// Covers the filtering done inside setText or in events already queued when it returns. Work
// started by a later timer would fall outside the figure. The text must differ from the current
// one, because QLineEdit sends no textChanged for an equal text.
double timedKeystroke(QWidget* window, QLineEdit* search, const QString& text)
{
    QElapsedTimer t;
    t.start();
    search->setText(text);
    paint(window);
    return t.nsecsElapsed() / 1e6;
}

void seed()
{
    DBHelper::exec(QStringLiteral("DELETE FROM members"));
    // Values are derived from the row number, so each run sees the same data. Row 1 becomes 会员1
    // with phone 13800000001, balance 1.5, 1 point and level 银卡会员 (1 % 4 = 1).
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                       "INSERT INTO members (name, phone, balance, points, level, created_at) "
                       "SELECT '会员' || i, printf('138%08d', i), (i % 1000) * 1.5, i % 700, "
                       "CASE i % 4 WHEN 0 THEN '普通会员' WHEN 1 THEN '银卡会员' WHEN 2 THEN '金卡会员' ELSE "
                       "'钻石会员' END, "
                       "'2026-01-01T10:00:00' FROM n"));
    // Adds 196 rows to the employees already in the table, without deleting those; main prints the
    // real total. Every tenth added row is disabled, 19 in all.
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 196) "
        "INSERT INTO employees (name, role, phone, password, status, created_at) "
        "SELECT '员工' || i, CASE i % 3 WHEN 0 THEN '服务员' WHEN 1 THEN '厨师' ELSE '收银员' END, "
        "printf('139%08d', i), '', CASE WHEN i % 10 = 0 THEN 'disabled' ELSE 'active' END, "
        "'2026-01-01T10:00:00' FROM n"));
    // Quantities run from 0 to 49 against a minimum of 10, so 10 of every 50 items, 1,000 in all,
    // lie below their minimum. The 40 categories get 125 items each.
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                       "INSERT INTO inventory (name, category, unit, quantity, min_quantity) "
                       "SELECT '物品' || i, '分类' || (i % 40), 'kg', (i % 50) * 1.0, 10.0 FROM n"));
}

// The road is only a label here. Which way the page takes its data is decided by the ApiClient
// mode that main sets before the call.
void memberFigures(const QString& road, const QString& loadTarget)
{
    QWidget window;
    window.resize(1000, 760);
    auto* page = new MemberPage(&window);
    page->resize(window.size());
    window.show();
    waitLoaded(page);
    std::vector<double> first, last, keys;
    // Alternating between the two pages makes each load of page 2500 a real change of page. With
    // 20 members to a page it is the last one: 50,000 / 20 = 2,500.
    for (int i = 0; i < kRounds; ++i) {
        first.push_back(timedReload(page, [page] { page->goToPage(1); }));
        last.push_back(timedReload(page, [page] { page->goToPage(2500); }));
    }
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("member_search"));
    // Neighbouring texts differ, also from the end of the list back to its start, so each call
    // changes the field. The empty text brings back the unfiltered list before the next round.
    const QStringList texts { QStringLiteral("1"), QStringLiteral("13"), QStringLiteral("会员49"),
        QString() };
    for (int i = 0; i < kRounds; ++i)
        for (const QString& t : texts)
            keys.push_back(timedKeystroke(&window, search, t));
    report(QStringLiteral("member page 1 loaded and painted, ") + road, first, loadTarget);
    report(QStringLiteral("member page 2500 loaded and painted, ") + road, last, loadTarget);
    report(QStringLiteral("member search keystroke, ") + road, keys, QStringLiteral("≤ 16 ms"));
}

void topUpFigures()
{
    QWidget window;
    window.resize(1000, 760);
    auto* page = new MemberPage(&window);
    page->resize(window.size());
    window.show();
    waitLoaded(page);
    // The newest member is used, and the page just loaded must show it, since the action is looked
    // up by this id among the page's children.
    const qint64 id = DBHelper::scalar(QStringLiteral("SELECT MAX(id) FROM members")).toLongLong();
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        page->findChild<QAction*>(QStringLiteral("member_action_recharge_%1").arg(id))->trigger();
        auto* dialog = page->findChild<QDialog*>(QStringLiteral("member_recharge_dialog"));
        dialog->findChild<QLineEdit*>(QStringLiteral("member_recharge_amount"))
            ->setText(QStringLiteral("50"));
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("member_recharge_confirm"));
        // Only the press on confirm and the reload after it are timed; opening the dialog and
        // filling in the amount stay outside. Each round really adds 50 to the member, so seven
        // rounds add 350 in the file.
        ms.push_back(timedReload(page, [confirm] { confirm->click(); }));
        // Lets the finished dialog go before the next round, which looks up its own dialog by the
        // same object name.
        QApplication::processEvents();
    }
    report(QStringLiteral("member top-up, press to reloaded page, local"), ms, QStringLiteral("≤ 150 ms"));
}

void employeeFigures()
{
    QWidget window;
    window.resize(1000, 760);
    auto* page = new EmployeePage(&window);
    page->resize(window.size());
    window.show();
    waitLoaded(page);
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i)
        ms.push_back(timedReload(page, [page] { page->reload(); }));
    report(QStringLiteral("employee list (200) loaded and painted, local"), ms, QStringLiteral("≤ 100 ms"));
}

void stockFigures(const QString& road)
{
    QWidget window;
    window.resize(1000, 760);
    auto* page = new InventoryPage(&window);
    page->resize(window.size());
    window.show();
    waitLoaded(page);
    std::vector<double> loads, keys;
    for (int i = 0; i < kRounds; ++i)
        loads.push_back(timedReload(page, [page] { page->reload(); }));
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("inventory_search"));
    // The texts range from a prefix shared by all the seeded names to narrower ones, and one that
    // occurs in the categories. The empty text restores the full list.
    const QStringList texts { QStringLiteral("物"), QStringLiteral("物品4"), QStringLiteral("分类3"),
        QString() };
    for (int i = 0; i < kRounds; ++i)
        for (const QString& t : texts)
            keys.push_back(timedKeystroke(&window, search, t));
    report(
        QStringLiteral("stock list (5,000) loaded and painted, ") + road, loads, QStringLiteral("≤ 200 ms"));
    report(QStringLiteral("stock search keystroke, ") + road, keys, QStringLiteral("≤ 50 ms"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The root moves to the temporary folder before the database is opened, so that the DELETE in
    // seed works on a throwaway file.
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();
    seed();
    out() << "50,000 members, " << DBHelper::getEmployees().size() << " employees, "
          << DBHelper::getInventory().size() << " stock items\n";

    memberFigures(QStringLiteral("local"), QStringLiteral("≤ 100 ms"));
    topUpFigures();
    employeeFigures();
    stockFigures(QStringLiteral("local"));

    // Port 0 lets the system pick a free port, so the address for the client can be built only
    // after start has succeeded, from boundPort.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        out() << "the server did not start: client-road figures skipped\n";
        return 1;
    }
    // From here on, pages built by the figure functions use the client road. They run in the same
    // process as the server, so the figures include the work of both ends.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    memberFigures(QStringLiteral("client road"), QStringLiteral("≤ 200 ms"));
    stockFigures(QStringLiteral("client road"));
    ApiServer::resetForTest();
    return 0;
}
