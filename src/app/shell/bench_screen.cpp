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

#include <cstdio>

namespace
{
QString screenName()
{
    return qEnvironmentVariable("ORVANTA_BENCH_SCREEN");
}

void report(qint64 orders, qint64 lines, quint64 digest = 0)
{
    std::printf("shown %lld %lld %llu %lld\n", static_cast<long long>(orders), static_cast<long long>(lines),
        static_cast<unsigned long long>(digest), static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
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
        // The 全部 tab's cards, lines and their digest, without building its sorted copy.
        QObject::connect(kitchen, &KitchenPage::loadApplied, kitchen, [kitchen] {
            const auto [cards, lines] = KitchenModel::allStationsCounts(kitchen->stations());
            report(cards, lines, KitchenModel::allStationsDigest(kitchen->stations()));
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
