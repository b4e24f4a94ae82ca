// Start-up time: milliseconds from the start of the sequence to the login page being shown,
// once for a new database (created and seeded) and once for a database of 50,000 orders.
#include "app/shell/login_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "app/shell/startup.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace
{
// Silences Qt's messages, so that writing them does not weigh on the start-up times.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Runs the whole start-up sequence and then the event loop until the login page is visible. The
// top page is read once, so Startup::run() must come back with the login page already on top.
qint64 timeStartup()
{
    QElapsedTimer t;
    t.start();
    MyApp* window = QCoro::waitFor(Startup::run());
    QWidget* top = window->navigator()->top();
    while (!(qobject_cast<LoginPage*>(top) && top->isVisible()))
        QCoreApplication::processEvents();
    // Read before the window is deleted, so tearing it down is not counted and the second run
    // starts without the first one's window.
    const qint64 ms = t.elapsed();
    delete window;
    return ms;
}

void fillOrders(int count)
{
    // A single commit for all the rows; one commit per order would make the filling far slower.
    DBHelper::Transaction tx;
    for (int i = 1; i <= count; ++i) {
        DBHelper::exec(
            QStringLiteral("INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, "
                           "payment_method, payment_status, order_status, created_at) "
                           "VALUES (?, 1, '1号桌', 88, 88, '现金', '已支付', '已完成', ?)"),
            { QStringLiteral("OV20261214%1").arg(i, 8, 10, QLatin1Char('0')),
                QStringLiteral("2026-12-14T12:00:00.000") });
    }
    tx.commit();
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    // The station's server listens on a free port, so the benchmark runs beside a station.
    ApiServer::setPortForTest(0);

    // An empty folder, so this run includes creating and seeding the database.
    QTemporaryDir fresh;
    AppPaths::setRoot(fresh.path());
    Prefs::setStorePath(fresh.filePath(QStringLiteral("prefs.ini")));
    const qint64 newDb = timeStartup();

    QTemporaryDir full;
    // Closes the first run's database before the paths change, so that init() below opens one in
    // the new folder.
    DBHelper::closeDb();
    AppPaths::setRoot(full.path());
    Prefs::setStorePath(full.filePath(QStringLiteral("prefs.ini")));
    initDesktopDb();
    DBHelper::init();
    fillOrders(50000);
    // Closed again after filling, so the timed start-up has to open the database itself.
    DBHelper::closeDb();
    const qint64 fullDb = timeStartup();

    std::printf("start-up to login page, new database (created and seeded): %lld ms (target < 2000)\n",
        static_cast<long long>(newDb));
    std::printf("start-up to login page, database of 50,000 orders:         %lld ms (target < 2000)\n",
        static_cast<long long>(fullDb));
    DBHelper::closeDb();
    return 0;
}
