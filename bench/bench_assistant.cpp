// Figures of the assistant: the brain per question, /ai/ask over loopback under wrk, and the
// start-up warm-up of the business figures on a year of data.

#include "year_data.h"

#include "core/assistant/ai_api_server.h"
#include "core/assistant/food_ai_provider.h"
#include "core/assistant/orvanta_brain.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

double percentile(std::vector<double> v, double p)
{
    // An empty list gives 0. Otherwise the nearest rank is taken: 20 values at p 0.5 give 0.5 * 19
    // + 0.5 = 10, the eleventh smallest.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min<size_t>(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// wrk in its own process while this event loop serves the interface.
QString runWrk(const QString& url)
{
    QProcess wrk;
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be started emits no finished signal, so this connection ends the loop
    // at once. The timer covers a wrk that hangs past its 10 seconds.
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(40000, &loop, &QEventLoop::quit);
    wrk.start(QStringLiteral("wrk"), { "-t2", "-c10", "-d10s", "--latency", url });
    loop.exec();
    if (wrk.state() != QProcess::NotRunning)
        wrk.kill();
    // After a kill this waits for the process to be gone before its output is read.
    wrk.waitForFinished(2000);
    return QString::fromUtf8(wrk.readAllStandardOutput());
}

QString grab(const QString& text, const QString& pattern)
{
    // Multiline matching lets ^ stand for the start of each line in wrk's report. A missing value
    // becomes a question mark, so the figure line is still printed.
    const auto m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("?");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    AppLogger::setFilterOverride(false);
    // Drops messages sent through Qt's logging; the figures go out through printf and are not
    // affected.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));

    // The brain over questions that reach every rule and the knowledge fallback.
    const QStringList questions = { "微信支付失败", "WeChat怎么接", "ALIPAY 配置", "打印机不打印了",
        "怎么开穿透", "服务器连不上", "桌码怎么弄", "EXCEL导入", "API文档", "新店开业", "今天营业额",
        "把价格改成1元", "怎么结账", "美容院怎么开台", "今天天气", "", QString(16 * 1024, QChar(u'啊')) };
    OrvantaBrain brain;
    std::vector<double> us;
    // 200 rounds over 17 questions give 3,400 timings, so p99 is index 3,365 of the sorted list.
    // The empty question and the one of 16,384 characters are among them.
    for (int round = 0; round < 200; ++round) {
        for (const QString& q : questions) {
            QElapsedTimer t;
            t.start();
            const OrvantaAnswer a = brain.handle(q);
            us.push_back(double(t.nsecsElapsed()) / 1000.0);
            // Every question, even the empty one, must come back with a kind; otherwise the bench
            // stops with exit code 1.
            if (a.kind.isEmpty())
                return 1;
        }
    }
    std::printf(
        "brain handle: p50 %.1f us, p99 %.1f us over %zu calls (target p99 <= 5 ms with the round trip)\n",
        percentile(us, 0.5), percentile(us, 0.99), us.size());

    // A year of business, 200 tables (60 in use) and 5,000 stock items (300 at or below 5).
    Clock::setNow(QDateTime(QDate(2025, 6, 15), QTime(20, 0)));
    DBHelper::init();
    YearData {}.build();
    {
        // Both deletes and all 5,200 inserts share one transaction and are committed once. The
        // deletes make the counts exact, whatever rows were there before.
        DBHelper::Transaction tx;
        DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
        for (int i = 0; i < 200; ++i)
            DBHelper::insert(QStringLiteral("tables_info"),
                { { QStringLiteral("name"), QStringLiteral("%1号桌").arg(i + 1) },
                    { QStringLiteral("status"),
                        i < 60 ? QStringLiteral("用餐中") : QStringLiteral("空闲") } });
        DBHelper::exec(QStringLiteral("DELETE FROM inventory"));
        // i % 50 < 3 holds for three items in every 50, so the 100 groups give 300 items with
        // quantity 2 and 4,700 with 40.
        for (int i = 0; i < 5000; ++i)
            DBHelper::insert(QStringLiteral("inventory"),
                { { QStringLiteral("name"), QStringLiteral("料%1").arg(i) },
                    { QStringLiteral("quantity"), i % 50 < 3 ? 2 : 40 } });
        tx.commit();
    }
    DBHelper::closeDb();
    std::vector<double> ms;
    for (int run = 0; run < 21; ++run) {
        // Opened ahead of the timer, so the first figure covers the queries on a new connection
        // but not the opening itself.
        if (run == 0)
            DBHelper::db(); // the first run right after the file is opened
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(FoodAiBusinessProvider::warmUp());
        QCoro::waitFor(FoodAiBusinessProvider::warmStock());
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The first run is reported on its own and removed, which leaves 20 values for the median.
    const double first = ms.front();
    ms.erase(ms.begin());
    // The two counts show whether the provider saw the rows above, which hold 300 low items and 60
    // tables in use. A question mark means that 60 was not found in the JSON.
    std::printf(
        "warmUp + warmStock: first %.2f ms, median of 20 %.2f ms (target <= 50 ms each); low stock %lld, "
        "tables in use %s\n",
        first, percentile(ms, 0.5), qint64(FoodAiBusinessProvider().lowStock().size()),
        FoodAiBusinessProvider().todaySales().toJson().contains("\"unpaid_tables\":60") ? "60" : "?");

    // /ai/ask over loopback.
    AiApiServer::setPortForTest(0);
    // With port 0 the system chooses a free port, so the URL is built from listeningPort() once
    // start() has completed.
    AiApiServer server(QStringLiteral("food"), FoodAiBusinessProvider(), AiApiServer::kDefaultPort);
    QCoro::waitFor(server.start());
    const QString base = QStringLiteral("http://127.0.0.1:%1/ai/ask?q=").arg(server.listeningPort());
    for (const QString& q :
        { QStringLiteral("怎么结账"), QStringLiteral("打印机不打印了"), QStringLiteral("今天营业额") }) {
        // Percent-encoding leaves plain ASCII, so fromLatin1() loses nothing of the Chinese
        // questions.
        const QString text = runWrk(base + QString::fromLatin1(QUrl::toPercentEncoding(q)));
        std::printf("GET /ai/ask q=%s: %s req/s, p50 %s, p99 %s (target p99 <= 5 ms)\n", qPrintable(q),
            qPrintable(grab(text, "Requests/sec:\\s+([0-9.]+)")),
            qPrintable(grab(text, "^\\s+50%\\s+(\\S+)")), qPrintable(grab(text, "^\\s+99%\\s+(\\S+)")));
    }
    return 0;
}
