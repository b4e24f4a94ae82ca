#include "app/shell/bench_screen.h"

#include "app/home/home_page.h"
#include "app/kitchen/kitchen_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/assistant/ai_api_server.h"
#include "core/client/api_client.h"
#include "core/kitchen/kitchen_board.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"

#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace
{
QString screenName()
{
    return qEnvironmentVariable("ORVANTA_BENCH_SCREEN");
}

// `atMs`: when the screen took that state; 0: now.
void report(qint64 orders, qint64 lines, quint64 digest, qint64 atMs = 0)
{
    std::printf("shown %lld %lld %llu %lld\n", static_cast<long long>(orders), static_cast<long long>(lines),
        static_cast<unsigned long long>(digest),
        static_cast<long long>(atMs > 0 ? atMs : QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}
} // namespace

bool BenchScreen::requested()
{
    return !screenName().isEmpty();
}

void BenchScreen::prepare()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("ORVANTA_BENCH_PORT", &ok);
    if (!ok || port <= 0 || port >= 65535)
        return;
    ApiServer::setPortForTest(port);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    AiApiServer::setPortForTest(port + 1);
}

QCoro::Task<MyApp*> BenchScreen::open()
{
    const RecordList employees = co_await ApiClient::getEmployees();
    for (const Record& e : employees) {
        if (e.value(QStringLiteral("role")).toString() != QLatin1String("admin"))
            continue;
        Prefs::setInt(QStringLiteral("current_employee_id"), e.value(QStringLiteral("id")).toLongLong());
        Prefs::setString(QStringLiteral("current_employee_name"), e.value(QStringLiteral("name")).toString());
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
        Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
        break;
    }
    auto* home = new HomePage;
    auto* window = new MyApp(home);
    if (screenName() == QLatin1String("kitchen")) {
        auto* kitchen = new KitchenPage;
        // The 全部 tab's cards, lines and their digest, without building its sorted copy. A walk
        // of every line of a board of a few hundred thousand is no part of the screen's own work:
        // it is taken once the board has stood still for a second, and reported with the time of
        // the last load (never earlier than the board took that state; a load that changed
        // nothing moves it later).
        auto* still = new QTimer(kitchen);
        still->setSingleShot(true);
        still->setInterval(1000);
        auto appliedAt = std::make_shared<qint64>(0);
        QObject::connect(kitchen, &KitchenPage::loadApplied, kitchen, [still, appliedAt] {
            *appliedAt = QDateTime::currentMSecsSinceEpoch();
            still->start();
        });
        QObject::connect(still, &QTimer::timeout, kitchen, [kitchen, appliedAt] {
            const auto [cards, lines] = KitchenModel::allStationsCounts(kitchen->stations());
            report(cards, lines, KitchenModel::allStationsDigest(kitchen->stations()), *appliedAt);
        });
        window->navigator()->open(kitchen);
    } else {
        // What the tiles show: the day's takings (whole yuan) and paid orders, read from their
        // labels, and the orders waiting for the kitchen (the kitchen tile's badge).
        QObject::connect(home, &HomePage::statsLoaded, home, [home] {
            const auto shownNumber = [home](const char* name) {
                const QLabel* label = home->findChild<QLabel*>(QLatin1String(name));
                static const QRegularExpression digits(QStringLiteral("\\d+"));
                return label ? digits.match(label->text()).captured().toLongLong() : -1;
            };
            report(shownNumber("home_kpi_orders_value"), home->figures().pendingKitchen,
                quint64(shownNumber("home_kpi_turnover_value")));
        });
    }
    window->fitToScreen();
    window->show();
    co_return window;
}
