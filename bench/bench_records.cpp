// Figures of the record screens on a large file: 1,000,000 operation-log entries (下单, 结账,
// 出餐 common; 上班, 下班 about one in a thousand each; no 退菜 or 交班), 50,000 waiter calls
// and 100 notifications, the HTTP server in-process on 127.0.0.1.
//
//   bench_records              the figures
//   bench_records --shots DIR  pictures of the log, password and attendance screens instead

#include "app/records/attendance_page.h"
#include "app/records/call_record_page.h"
#include "app/records/change_password_page.h"
#include "app/records/notification_page.h"
#include "app/records/operation_logs_page.h"
#include "core/data/db_helper.h"
#include "core/notify/notification_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <qcorotask.h>

#include <algorithm>

namespace
{

// Built on first use and then shared, so all the text goes through one buffer in order.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// The order matters: fill() and shots() pick the common actions as kActions.at(i % 3), so the
// first three must stay the frequent ones. The last two are not inserted by either, which makes
// them the reads that find nothing.
const QStringList kActions { QStringLiteral("下单"), QStringLiteral("结账"), QStringLiteral("出餐"),
    QStringLiteral("上班"), QStringLiteral("下班"), QStringLiteral("退菜"), QStringLiteral("交班") };

double ms(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

struct Figures {
    double p50 = 0, p99 = 0;
};

// Needs at least one value. The index for p99 is cut down to a whole number: 100 values give index
// 99 and 20 values give 19, the largest in both cases, which is why the 20-round figures are
// printed as "max". p50 is the value at index 50 or 10.
Figures percentiles(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return { v.at(v.size() / 2), v.at(std::min<qsizetype>(v.size() - 1, qsizetype(v.size() * 0.99))) };
}

void fill()
{
    QSqlDatabase db = DBHelper::db();
    // One transaction holds all the inserts; otherwise SQLite would commit a million times, once
    // per row.
    db.transaction();
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO operation_logs(employee_id, employee_name, action, detail, created_at) "
                       "VALUES (?, ?, ?, ?, ?)"));
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
    for (int i = 0; i < 1'000'000; ++i) {
        QString action;
        // The remainders 7 and 507 come up once per thousand, giving 1,000 rows for each of these
        // two actions. The other 998,000 rows share the first three words of kActions.
        if (i % 1000 == 7)
            action = QStringLiteral("上班");
        else if (i % 1000 == 507)
            action = QStringLiteral("下班");
        else
            action = kActions.at(i % 3);
        q.addBindValue(i % 20);
        q.addBindValue(QStringLiteral("员工%1").arg(i % 20));
        q.addBindValue(action);
        q.addBindValue(QStringLiteral("订单%1").arg(i));
        // At 25 seconds apart the last entry lies about 289 days after the start. The largest
        // product, 24,999,975, fits an int; a larger count or step should be checked against that
        // limit.
        q.addBindValue(Clock::toIso(start.addSecs(i * 25)));
        q.exec();
    }
    q.prepare(QStringLiteral(
        "INSERT INTO call_records(table_name, call_type, status, created_at) VALUES (?, ?, ?, ?)"));
    for (int i = 0; i < 50'000; ++i) {
        q.addBindValue(QStringLiteral("A%1").arg(i % 40));
        q.addBindValue(QStringLiteral("加水"));
        // Every third call is left pending, 16,667 of the 50,000.
        q.addBindValue(i % 3 ? QStringLiteral("handled") : QStringLiteral("pending"));
        q.addBindValue(Clock::toIso(start.addSecs(i * 600)));
        q.exec();
    }
    db.commit();
    // Runs after the commit, so the inserts are copied from the write-ahead log into the database
    // file and the log is emptied. The reads measured later then do not have to go through a log
    // full of inserts.
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Filled in by main() once the server is listening, as the port is not known earlier; getOnce()
// depends on both.
QString g_base;
QByteArray g_auth;

// Times one request from sending to the finished signal, so the body is included. The local event
// loop serves the client and the in-process server alike; blocking here instead would stop the
// answer from being made. A failed request is reported but its time is still returned and counted.
double getOnce(QNetworkAccessManager& net, const QString& path)
{
    QNetworkRequest request(QUrl(g_base + path));
    request.setRawHeader("Authorization", g_auth);
    QElapsedTimer t;
    t.start();
    QNetworkReply* reply = net.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = ms(t);
    if (reply->error() != QNetworkReply::NoError)
        out() << "  request failed: " << reply->errorString() << "\n";
    // Left to the event loop rather than deleted here, which is the way Qt asks for replies to be
    // released.
    reply->deleteLater();
    return elapsed;
}

void row(const QString& name, double first, const Figures& f, const char* target)
{
    // The field width stays set on the stream until changed, so it goes back to 0 after the name;
    // otherwise the pieces that follow would be padded to 10 as well.
    out() << "  " << qSetFieldWidth(10) << Qt::left << name << qSetFieldWidth(0) << " first "
          << QString::number(first, 'f', 2) << " ms, p50 " << QString::number(f.p50, 'f', 2) << " ms, p99 "
          << QString::number(f.p99, 'f', 2) << " ms   (target p50/p99 " << target << ")\n";
}

// Runs the events until `done` holds.
template <typename F> void until(F done)
{
    // There is no time limit, so `done` must be something that the running events will bring
    // about.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Saves pictures of the screens on a small file.
int shots(const QString& folder)
{
    QDir().mkpath(folder);
    // A fixed moment keeps the times in the pictures the same from run to run.
    const QDateTime day(QDate(2026, 12, 14), QTime(18, 0));
    const QStringList names { QStringLiteral("张三"), QStringLiteral("李四"), QString() };
    for (int i = 0; i < 24; ++i) {
        // Rows 5, 11, 17 and 23 become 上班, and the others go round the first three actions. Rows
        // 3, 10 and 17 get a null name, so the pictures include entries without an employee.
        const QString action = i % 6 == 5 ? QStringLiteral("上班") : kActions.at(i % 3);
        DBHelper::insert(QStringLiteral("operation_logs"),
            { { QStringLiteral("employee_id"), i % 3 },
                { QStringLiteral("employee_name"), i % 7 == 3 ? QVariant() : QVariant(names.at(i % 2)) },
                { QStringLiteral("action"), action },
                { QStringLiteral("detail"), QStringLiteral("订单%1 桌A%2").arg(1000 + i).arg(i % 9) },
                { QStringLiteral("created_at"), Clock::toIso(day.addSecs(-i * 1300)) } });
    }
    // An action outside kActions, with no employee id, to show how the screen draws a word it has
    // no chip for in that list.
    DBHelper::insert(QStringLiteral("operation_logs"),
        { { QStringLiteral("employee_name"), QStringLiteral("系统任务") },
            { QStringLiteral("action"), QStringLiteral("盘点") },
            { QStringLiteral("detail"), QStringLiteral("未知动作") },
            { QStringLiteral("created_at"), Clock::toIso(day) } });
    // Steps of three hours back from 18:00 put the last row at 21:00 on the day before, so the
    // attendance picture covers two dates.
    for (int i = 0; i < 8; ++i)
        DBHelper::insert(QStringLiteral("attendance"),
            { { QStringLiteral("employee_id"), i % 3 + 1 },
                { QStringLiteral("employee_name"), names.at(i % 2) },
                { QStringLiteral("action"), i % 2 ? QStringLiteral("下班") : QStringLiteral("上班") },
                { QStringLiteral("created_at"), Clock::toIso(day.addSecs(-i * 3 * 3600)) } });
    // Turns the event loop for a fixed 600 ms before taking the picture, so that loading and
    // painting can finish. The same wait serves pages with different ways of loading.
    auto save = [&](QWidget* w, const QString& name) {
        w->resize(820, 680);
        w->show();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        w->grab().save(QDir(folder).filePath(name));
        out() << "saved " << name << "\n";
    };
    {
        auto* page = new OperationLogsPage;
        save(page, QStringLiteral("logs_all.png"));
        page->choose(QStringLiteral("上班"));
        save(page, QStringLiteral("logs_chip_shangban.png"));
        // None of the rows inserted above has this action, so the picture shows the list with
        // nothing in it.
        page->choose(QStringLiteral("退菜"));
        save(page, QStringLiteral("logs_chip_empty.png"));
        delete page;
    }
    {
        auto* page = new ChangePasswordPage(1, QStringLiteral("管理员"));
        page->findChild<QLineEdit*>(QStringLiteral("pw_old"))->setText(QStringLiteral("old-pass"));
        page->findChild<QLineEdit*>(QStringLiteral("pw_new"))->setText(QStringLiteral("new1pass"));
        save(page, QStringLiteral("change_password.png"));
        delete page;
    }
    {
        auto* page = new AttendancePage(1, QStringLiteral("管理员"));
        save(page, QStringLiteral("attendance.png"));
        delete page;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    initDesktopDb();
    DBHelper::init();
    // Drops the log texts, so writing them does not slip into the timings or between the printed
    // figures.
    AppLogger::setSink([](AppLogger::Level, const QString&, const QVariant&) {});
    const QStringList args = QCoreApplication::arguments();
    // Decided before fill(), so the pictures are made from the few rows of shots() and do not wait
    // for a million inserts.
    if (args.size() >= 3 && args.at(1) == QLatin1String("--shots"))
        return shots(args.at(2));
#ifdef NDEBUG
    out() << "build: release\n";
#else
    out() << "build: debug (figures are lower than a release build's)\n";
#endif
    QElapsedTimer build;
    build.start();
    fill();
    out() << "Filled 1,000,000 log entries and 50,000 calls in " << build.elapsed() / 1000.0 << " s\n";

    out() << "\nDBHelper::getLogs(action, 200): first read, then 100 reads\n";
    // The empty string comes first and stands for no filter, shown as 全部. The first read is timed
    // apart from the 100 that follow, since a remembered read would hide its cost.
    for (const QString& action : QStringList { QString() } + kActions) {
        QElapsedTimer t;
        t.start();
        DBHelper::getLogs(action, 200);
        const double first = ms(t);
        QList<double> v;
        for (int i = 0; i < 100; ++i) {
            t.restart();
            DBHelper::getLogs(action, 200);
            v << ms(t);
        }
        row(action.isEmpty() ? QStringLiteral("全部") : action, first, percentiles(v), "<= 50 ms");
    }

    // The server's reads go through the same remembered reads: start from a fresh handle.
    DBHelper::closeDb();
    DBHelper::init();
    // The settings go in before start(). Port 0 asks for a free port, which boundPort() then
    // reports. The rate limit is set to 0 because the loop below sends 808 requests from one
    // client: 8 filters with 101 reads each.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start()))
        return 1;
    g_base = QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort());
    g_auth = "Bearer " + ApiServer::adminTokenForTest().toUtf8();
    QNetworkAccessManager net;
    out() << "\nGET /api/logs?limit=200&action=…: first read, then 100 reads\n";
    for (const QString& action : QStringList { QString() } + kActions) {
        // The word is sent as percent-encoded UTF-8, as a query cannot carry it raw: 上班 becomes
        // %E4%B8%8A%E7%8F%AD. Without a filter the parameter is left out altogether.
        const QString path = QStringLiteral("/api/logs?limit=200")
            + (action.isEmpty()
                    ? QString()
                    : QStringLiteral("&action=") + QString::fromUtf8(QUrl::toPercentEncoding(action)));
        const double first = getOnce(net, path);
        QList<double> v;
        for (int i = 0; i < 100; ++i)
            v << getOnce(net, path);
        row(action.isEmpty() ? QStringLiteral("全部") : action, first, percentiles(v), "<= 50 ms");
    }

    out() << "\nLog screen: chip tap to 200 painted rows (a word's second read), 20 taps each\n";
    {
        auto* page = new OperationLogsPage;
        page->resize(800, 900);
        page->show();
        // Lets the page's opening load end first, so it does not overlap the first choice below.
        until([&] { return !page->isLoading(); });
        auto* list = page->findChild<QListView*>(QStringLiteral("logs_list"));
        for (const QString& action : QStringList { QString() } + kActions) {
            page->choose(action); // the word's first read
            until([&] { return !page->isLoading(); });
            QList<double> v;
            for (int i = 0; i < 20; ++i) {
                QElapsedTimer t;
                t.start();
                page->choose(action);
                until([&] { return !page->isLoading(); });
                // repaint() paints at once, where update() would merely queue it, so drawing the
                // rows is inside the measured time.
                list->viewport()->repaint();
                v << ms(t);
            }
            const Figures f = percentiles(v);
            out() << "  " << (action.isEmpty() ? QStringLiteral("全部") : action) << ": "
                  << list->model()->rowCount() << " rows, p50 " << QString::number(f.p50, 'f', 2)
                  << " ms, max " << QString::number(f.p99, 'f', 2) << " ms   (target <= 50 ms)\n";
        }
        delete page;
    }

    out() << "\nCall records (50,000): page 1 and page 100 through the data layer\n";
    for (int page : { 1, 100 }) {
        QList<double> v;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            DBHelper::getCallRecordsPaginated(page, 20);
            v << ms(t);
        }
        const Figures f = percentiles(v);
        out() << "  page " << page << ": p50 " << QString::number(f.p50, 'f', 2) << " ms, max "
              << QString::number(f.p99, 'f', 2) << " ms   ("
              << (page == 1 ? "target <= 100 ms" : "for information") << ")\n";
    }
    {
        // Started before the page is built, so construction, the first load and the events handled
        // after it all count.
        QElapsedTimer t;
        t.start();
        auto* page = new CallRecordPage;
        page->resize(800, 900);
        page->show();
        until([&] { return !page->isLoading(); });
        QCoreApplication::processEvents();
        out() << "  call screen open to page 1 shown: " << QString::number(ms(t), 'f', 2)
              << " ms   (target <= 100 ms)\n";
        delete page;
    }

    out() << "\nNotification centre with 100 items: opening and each filter\n";
    {
        NotificationService& s = NotificationService::instance();
        // The service is shared by the whole process, so it is emptied first. The loop then adds
        // 34 waiter calls, 33 kitchen notices and 33 new orders.
        s.resetForTest();
        for (int i = 0; i < 100; ++i) {
            if (i % 3 == 0)
                s.notifyCallWaiter(i, QStringLiteral("A%1").arg(i));
            else if (i % 3 == 1)
                s.notifyKitchenDone(QStringLiteral("A%1").arg(i), QStringLiteral("红烧肉"));
            else
                s.notifyNewOrder({ { QStringLiteral("table_name"), QStringLiteral("B%1").arg(i) },
                    { QStringLiteral("order_no"), QStringLiteral("NO%1").arg(i) },
                    { QStringLiteral("total"), 88.0 } });
        }
        QElapsedTimer t;
        t.start();
        auto* page = new NotificationPage;
        page->resize(800, 900);
        page->show();
        QCoreApplication::processEvents();
        page->repaint();
        out() << "  open: " << QString::number(ms(t), 'f', 2) << " ms   (target <= 100 ms)\n";
        // Ends with "all", so going back from a narrow filter to the full list is measured too.
        for (const char* key : { "order", "call", "kitchen", "system", "all" }) {
            t.restart();
            page->setFilter(QString::fromLatin1(key));
            QCoreApplication::processEvents();
            page->repaint();
            out() << "  filter " << key << ": " << QString::number(ms(t), 'f', 2)
                  << " ms   (target <= 100 ms)\n";
        }
        delete page;
    }
    ApiServer::resetForTest();
    return 0;
}
