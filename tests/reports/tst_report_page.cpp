/*
 * Checks what the reports page shows on its day, week, month and year tabs against a small set of
 * seeded orders or the answers of a scripted main station. init() writes the same seven orders
 * before each test; a test adds what else it needs, switches ApiClient to client mode if it wants
 * the scripted station, and only then calls open(), which builds the window and starts the page.
 * Loads run asynchronously, so a test waits with a QTRY_ macro for the first figure of a load and
 * then compares the ones that come with it directly. Titles and selections change at the click
 * itself and need no wait. cleanup() takes the window down and puts ApiClient back to standalone.
 */
#include "../client/fake_main_station.h"
#include "../data/db_fixture.h"
#include "../in_zone.h"
#include "../waits.h"
#include "app/reports/charts.h"
#include "app/reports/report_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

// The reports screen offscreen over a real database file (and once against a scripted main
// station), driven by object names.
class TstReportPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dailyFigures();
    void paymentLinesAddUp_data();
    void paymentLinesAddUp();
    void daySelector();
    void weekOnAMonday();
    void monthSelector();
    void yearSelector();
    void bestSellersAndCategories();
    void bestSellersOfTheShownDays();
    void categorySlices();
    void slowEarlierDayNeverOverwrites();
    void reopenedWhileAnalysisComputes();
    void failedReadShownInRed();
    void dayStepsAcrossClockChanges();

private:
    ReportPage* open();
    // Searches the whole tree under the page, so names that carry their tab's number can be looked
    // up from here. Names such as "pie_chart" and "bar_chart" carry no number, and the tests look
    // those up inside one report_page_N. A missing widget gives null, which the tests also use to
    // prove that a row is not there.
    template <typename T = QWidget> T* child(const QString& name) const
    {
        return m_page->findChild<T*>(name);
    }
    QString text(const QString& name) const
    {
        auto* l = child<QLabel>(name);
        return l ? l->text() : QStringLiteral("<no %1>").arg(name);
    }
    // QVERIFY2 returns from this helper only: a missing button marks the test as failed, but the
    // calling test runs on.
    void click(const QString& name)
    {
        auto* b = child<QAbstractButton>(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Total and final amount are the same, so these orders carry no discount. An unpaid order is
    // also written as still in progress, a paid one as completed.
    static void order(const QString& method, double amount, const QString& createdAt, bool paid = true)
    {
        // Counts on through all tests of the run, so no two orders share an order_no.
        static int n = 0;
        DBHelper::insert("orders",
            { { "order_no", QString("R%1").arg(++n) }, { "total_amount", amount }, { "final_amount", amount },
                { "payment_method", method }, { "payment_status", paid ? "已支付" : "未支付" },
                { "order_status", paid ? "已完成" : "进行中" }, { "created_at", createdAt } });
    }

    DbFixture m_db;
    // Replaced by each open() and destroyed in cleanup(). m_host and m_page are plain pointers to
    // what is shown in this window, so neither may be used once the window has gone.
    std::unique_ptr<QWidget> m_window;
    FloatingNoticeHost* m_host = nullptr;
    ReportPage* m_page = nullptr;
};

// Runs before each test and each data row. The paid orders give the figures the tests expect: 30 +
// 20.5 + 5 = 55.50 from three orders today, 67.50 from four in December with the 12 of the 13th,
// 167.50 in 2026 with November's 100, and 40 in 2025.
void TstReportPage::init()
{
    m_db.fresh(); // the clock stands at 2026-12-14 (a Monday) 18:30
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    order("现金", 30, "2026-12-14T11:00:00.000");
    order("微信", 20.5, "2026-12-14T12:00:00.000");
    order("会员", 5, "2026-12-14T12:10:00.000");
    order("支付宝", 10, "2026-12-14T13:00:00.000", false); // unpaid: counts nowhere
    // Yesterday is a Sunday, so this order belongs to the month but not to the week that starts
    // today.
    order("支付宝", 12, "2026-12-13T19:00:00.000");
    order("现金", 100, "2026-11-02T19:00:00.000");
    order("微信", 40, "2025-03-08T19:00:00.000");
}

// The window goes first, so that no page is left open over a database that m_db.done() has ended.
// By now a test's FakeMainStation, a local of the test, is already gone, so the mode must leave
// "client" before anything reads again.
void TstReportPage::cleanup()
{
    m_window.reset();
    m_page = nullptr;
    NoticeHost::setHost(nullptr);
    ApiClient::setMode("standalone");
    m_db.done();
}

// May be called again within one test: the assignment to m_window destroys the previous window,
// which is how a test closes one screen and opens the next. Orders, mode and server address must
// be in place before the call if the first load is to see them.
ReportPage* TstReportPage::open()
{
    m_window = std::make_unique<QWidget>();
    auto* col = new QVBoxLayout(m_window.get());
    auto* nav = new Navigator(m_window.get());
    col->addWidget(nav);
    m_host = new FloatingNoticeHost(m_window.get());
    NoticeHost::setHost(m_host);
    // An empty screen is opened first, so the report page is not the navigator's first one.
    nav->open(new QWidget);
    m_page = new ReportPage;
    nav->open(m_page);
    m_window->resize(1280, 800);
    m_window->show();
    return m_page;
}

void TstReportPage::dailyFigures()
{
    open();
    QTRY_COMPARE(text("stat_amount_0"), QString("¥55.50"));
    QCOMPARE(text("stat_orders_0"), QString("3 单"));
    QCOMPARE(text("pay_amount_0"), QString("¥20.50")); // 微信支付
    QCOMPARE(text("pay_amount_1"), QString("¥0.00")); // 支付宝 (the unpaid order does not count)
    QCOMPARE(text("pay_amount_2"), QString("¥30.00")); // 现金
    QCOMPARE(text("pay_amount_3"), QString("¥5.00")); // 会员余额
    // Looked up inside the first tab, because the chart's name does not tell which tab it belongs
    // to.
    auto* pie = child<QWidget>("report_page_0")->findChild<SimplePieChart*>("pie_chart");
    QVERIFY(pie);
    // Shares of 55.50: 20.5 is 36.9%, 30 is 54.1% and 5 is 9.0%. A method without takings has a
    // line above but no slice here.
    QCOMPARE(pie->legendTexts(), (QStringList { "微信 36.9%", "现金 54.1%", "会员余额 9.0%" }));
    // The day's best sellers are read on a worker after the figures: the load ends with them.
    QTRY_VERIFY(!m_page->isLoading());
}

void TstReportPage::paymentLinesAddUp_data()
{
    QTest::addColumn<QVariantMap>("mainAnswer"); // empty: this station's own file
    QTest::addColumn<QStringList>("lines"); // 微信支付, 支付宝, 现金, 会员余额, 其他
    QTest::addColumn<QStringList>("pie");

    // The seeded orders plus the two the test adds: 会员 5 and 会员余额 4 make 9.00, and 刷卡 gives the
    // 2.50 under 其他, for takings of 62.00.
    const QStringList lines { "¥20.50", "¥0.00", "¥30.00", "¥9.00", "¥2.50" };
    const QStringList pie { "微信 33.1%", "现金 48.4%", "会员余额 14.5%", "其他 4.0%" };
    QTest::newRow("this station") << QVariantMap() << lines << pie;
    const QVariantMap day { { "date", "2026-12-14" }, { "orders", 5 }, { "amount", 62.0 }, { "cash", 30.0 },
        { "wechat", 20.5 }, { "alipay", 0.0 }, { "member_amount", 5.0 } };
    // When the answer has member_balance_amount, the member line shows that 9.00 and neither the
    // 5.00 of member_amount nor the sum of the two.
    QVariantMap current = day;
    current.insert("member_balance_amount", 9.0);
    current.insert("other_amount", 2.5);
    QTest::newRow("main station") << current << lines << pie;
    // The previous version sends 会员 alone: the rest of the takings shows under 其他.
    QTest::newRow("main station of the previous version")
        << day << QStringList { "¥20.50", "¥0.00", "¥30.00", "¥5.00", "¥6.50" }
        << QStringList { "微信 33.1%", "现金 48.4%", "会员余额 8.1%", "其他 10.5%" };
}

// Every paid order shows under one line: both member words on 会员余额, any other word under
// 其他, so the lines and the pie add up to the takings.
void TstReportPage::paymentLinesAddUp()
{
    QFETCH(QVariantMap, mainAnswer);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, pie);
    // Written for each row, but only the row with an empty mainAnswer reads them; in the other
    // rows the figures come from the scripted answer.
    order("会员余额", 4, "2026-12-14T12:20:00.000");
    order("刷卡", 2.5, "2026-12-14T12:30:00.000");
    FakeMainStation main;
    if (!mainAnswer.isEmpty()) {
        main.on("GET", "/api/report/daily", FakeResponse::ok(mainAnswer));
        // An empty but successful answer, so that the best sellers add no failure to the load.
        main.on("GET", "/api/report/dish-analysis",
            FakeResponse::ok(
                QVariantMap { { "top_dishes", QVariantList() }, { "analysis", QVariantList() } }));
        ApiClient::setMode("client");
        ApiClient::setServerUrl(main.url());
    }
    open();
    QTRY_COMPARE(text("stat_amount_0"), QString("¥62.00"));
    QStringList shown;
    for (int i = 0; i < lines.size(); ++i)
        shown << text(QStringLiteral("pay_amount_%1").arg(i));
    QCOMPARE(shown, lines);
    auto* chart = child<QWidget>("report_page_0")->findChild<SimplePieChart*>("pie_chart");
    QVERIFY(chart);
    QCOMPARE(chart->legendTexts(), pie);
    // The load has to be over before main goes out of scope at the end of the test.
    QTRY_VERIFY(!m_page->isLoading());
}

void TstReportPage::daySelector()
{
    open();
    QTRY_COMPARE(text("stat_amount_0"), QString("¥55.50"));
    QCOMPARE(child<QPushButton>("day_title")->text(), QString("2026年12月14日"));
    QVERIFY(!child<QToolButton>("day_next")->isEnabled());
    click("day_prev");
    // The title follows the click at once, while the figures of the new day have to be waited for.
    QCOMPARE(child<QPushButton>("day_title")->text(), QString("2026年12月13日"));
    QTRY_COMPARE(text("stat_amount_0"), QString("¥12.00"));
    QVERIFY(child<QToolButton>("day_next")->isEnabled());
    // A day without sales: zeros, and the payment pie's empty state.
    click("day_prev");
    QTRY_COMPARE(text("stat_amount_0"), QString("¥0.00"));
    QCOMPARE(text("stat_orders_0"), QString("0 单"));
    QVERIFY(child<QWidget>("report_page_0")->findChild<QLabel*>("chart_empty"));
    click("day_today");
    QTRY_COMPARE(text("stat_amount_0"), QString("¥55.50"));
    // A picked day far back, then the picker's lower bound.
    m_page->pickDay(QDate(2019, 5, 1));
    QCOMPARE(m_page->selectedDay(), QDate(2020, 1, 1));
    QCOMPARE(child<QPushButton>("day_title")->text(), QString("2020年1月1日"));
}

// The week runs from Monday up to today. With today a Monday it holds a single day: one bar, and
// the takings of the day alone, 55.50 and not the 67.50 that would include Sunday the 13th.
void TstReportPage::weekOnAMonday()
{
    open();
    click("report_tab_1");
    QTRY_COMPARE(text("stat_amount_1"), QString("¥55.50"));
    auto* chart = child<QWidget>("report_page_1")->findChild<SimpleBarChart*>("bar_chart");
    QVERIFY(chart);
    QCOMPARE(chart->entries().size(), 1);
    QCOMPARE(chart->entries().first().label, QString("12-14"));
}

void TstReportPage::monthSelector()
{
    open();
    click("report_tab_2");
    QTRY_COMPARE(text("stat_amount_2"), QString("¥67.50"));
    QCOMPARE(text("stat_orders_2"), QString("4 单"));
    QCOMPARE(text("month_title"), QString("2026年12月"));
    // Rows count from 0 with one for each day of the month, so row 30 is the 31st. It is there
    // although today is only the 14th.
    QVERIFY(child<QWidget>("month_row_30"));
    // Forward from the current month does nothing.
    click("month_next");
    QCOMPARE(text("month_title"), QString("2026年12月"));
    click("month_prev");
    QTRY_COMPARE(text("stat_amount_2"), QString("¥100.00"));
    QCOMPARE(text("month_title"), QString("2026年11月"));
    QVERIFY(child<QWidget>("month_row_29"));
    QVERIFY(!child<QWidget>("month_row_30"));
    // Back to February of a leap year, then across a new year.
    while (m_page->selectedMonth() != "2024-02")
        click("month_prev");
    // February 2024 has 29 days, so its last row is 28.
    QTRY_VERIFY(child<QWidget>("month_row_28"));
    QVERIFY(!child<QWidget>("month_row_29"));
    QCOMPARE(text("stat_amount_2"), QString("¥0.00"));
    // Goes forward to a January so that the single step back after it has to change the year as
    // well as the month.
    while (m_page->selectedMonth() != "2025-01")
        click("month_next");
    click("month_prev");
    QCOMPARE(text("month_title"), QString("2024年12月"));
}

void TstReportPage::yearSelector()
{
    open();
    click("report_tab_3");
    QTRY_COMPARE(text("stat_amount_3"), QString("¥167.50"));
    QVERIFY(!child<QToolButton>("year_next")->isEnabled());
    QVERIFY(child<QWidget>("year_total_row"));
    auto* chart = child<QWidget>("report_page_3")->findChild<SimpleBarChart*>("bar_chart");
    // All twelve months get a bar, those without sales and those still to come included, so index
    // 10 is November with its 100.
    QCOMPARE(chart->entries().size(), 12);
    QCOMPARE(chart->entries()[10].label, QString("11月"));
    QCOMPARE(chart->entries()[10].value, 100.0);
    click("year_prev");
    QTRY_COMPARE(text("stat_amount_3"), QString("¥40.00"));
    QCOMPARE(text("year_title"), QString("2025年"));
    QVERIFY(child<QToolButton>("year_next")->isEnabled());
}

void TstReportPage::bestSellersAndCategories()
{
    // Twelve dishes sold: the table shows the first ten; lines without a dish count under 未分类.
    const qint64 orderId = DBHelper::scalar("SELECT MIN(id) FROM orders").toLongLong();
    // Eleven dishes from the menu and the one line without a dish below make the twelve.
    const RecordList dishes = DBHelper::query("SELECT id, name FROM dishes ORDER BY id LIMIT 11");
    QVERIFY(dishes.size() == 11);
    for (int i = 0; i < dishes.size(); ++i)
        DBHelper::insert("order_items",
            { { "order_id", orderId }, { "dish_id", dishes[i].value("id") },
                { "dish_name", dishes[i].value("name") }, { "price", 10 }, { "quantity", 20 - i },
                { "subtotal", 10.0 * (20 - i) } });
    // With a quantity of 1 against 20 down to 10 for the others, this line ranks last and stays
    // out of the ten rows, yet it must still count in the category pie.
    DBHelper::insert("order_items",
        { { "order_id", orderId }, { "dish_name", "临时菜" }, { "price", 5 }, { "quantity", 1 },
            { "subtotal", 5 } });
    open();
    QTRY_VERIFY(child<QWidget>("dish_row_9"));
    QVERIFY(!child<QWidget>("dish_row_10"));
    // The analysis is read on a worker thread: its pie follows the best sellers.
    QTRY_VERIFY(child<QWidget>("report_page_0")->findChild<SimplePieChart*>("category_pie"));
    auto* pie = child<QWidget>("report_page_0")->findChild<SimplePieChart*>("category_pie");
    const QStringList legend = pie->legendTexts();
    QVERIFY2(legend.filter(QRegularExpression("^未分类 ")).size() == 1, qPrintable(legend.join(',')));
    // One slice per category.
    QStringList categories;
    // A legend entry reads "name share%", so the part before the first space is the category; the
    // set below drops repeats and would be smaller if a category had two slices.
    for (const QString& t : legend)
        categories << t.section(' ', 0, 0);
    QCOMPARE(categories.size(), QSet<QString>(categories.begin(), categories.end()).size());
}

void TstReportPage::bestSellersOfTheShownDays()
{
    // A dish on today's paid cash order, another on yesterday's; the unpaid order's is never
    // counted.
    auto lineOn = [](const QString& createdAt, const QString& dish, int quantity) {
        // Finds the seeded order by its exact created_at, so the times passed in must match those
        // in init() to the letter.
        const qint64 orderId
            = DBHelper::scalar("SELECT id FROM orders WHERE created_at = ?", { createdAt }).toLongLong();
        DBHelper::insert("order_items",
            { { "order_id", orderId }, { "dish_name", dish }, { "price", 1 }, { "quantity", quantity },
                { "subtotal", 1.0 * quantity } });
    };
    lineOn("2026-12-14T11:00:00.000", "宫保鸡丁", 2);
    lineOn("2026-12-13T19:00:00.000", "米饭", 4);
    lineOn("2026-12-14T13:00:00.000", "可乐", 9);
    open();
    // The names in the table of a tab, once it shows `count` rows.
    auto names = [this](int tab) {
        QStringList out;
        auto* page = child<QWidget>(QString("report_page_%1").arg(tab));
        // Rows are numbered without gaps, so the first missing one ends the list; the second label
        // of a row holds the dish name. Nothing waits here: QTRY_COMPARE calls this again until
        // the names match.
        for (int i = 0; auto* row = page->findChild<QWidget*>(QString("dish_row_%1").arg(i)); ++i)
            out << row->findChildren<QLabel*>().value(1)->text();
        return out;
    };
    QTRY_COMPARE(names(0), QStringList { "宫保鸡丁" });
    click("day_prev");
    QTRY_COMPARE(names(0), QStringList { "米饭" });
    click("report_tab_1"); // the week: Monday the 14th only
    QTRY_COMPARE(names(1), QStringList { "宫保鸡丁" });
    click("report_tab_2");
    // By quantity, 4 of 米饭 come before 2 of 宫保鸡丁. The 9 of 可乐 would lead the list if the unpaid
    // order counted.
    QTRY_COMPARE(names(2), (QStringList { "米饭", "宫保鸡丁" }));
    click("report_tab_3");
    QTRY_COMPARE(names(3), (QStringList { "米饭", "宫保鸡丁" }));
    click("year_prev");
    // 2025 has a paid order but no order lines, so the table shows its empty state although there
    // are takings.
    QTRY_VERIFY(child<QWidget>("report_page_3")->findChild<QWidget*>("dishes_no_data"));
}

// Calls the static function directly, with no page open. Quantities count by their whole part: 3
// and 4.7 give 7 for 热菜. A category that is missing and one that is empty share 未分类, 1 + 2 = 3.
// Slices keep the order in which their categories first appear, not the order of size.
void TstReportPage::categorySlices()
{
    DishAnalysisRow a { "宫保鸡丁", QString("热菜"), 28.0, 3, 84 };
    DishAnalysisRow b { "拍黄瓜", QString("凉菜"), 12.0, 2, 24 };
    DishAnalysisRow c { "鱼香肉丝", QString("热菜"), 26.0, 4.7, 104 };
    DishAnalysisRow d { "外卖袋", std::nullopt, std::nullopt, 1, 1 };
    DishAnalysisRow e { "空分类", QString(), std::nullopt, 2, 1 };
    const auto slices = ReportPage::categorySlices({ a, b, c, d, e });
    QCOMPARE(slices.size(), 3);
    QCOMPARE(slices[0], (std::pair<QString, double> { "热菜", 7 }));
    QCOMPARE(slices[1], (std::pair<QString, double> { "凉菜", 2 }));
    QCOMPARE(slices[2], (std::pair<QString, double> { "未分类", 3 }));
}

void TstReportPage::slowEarlierDayNeverOverwrites()
{
    FakeMainStation main;
    main.handle("GET", "/api/report/daily", [](const FakeRequest& r) {
        const QString date = r.query.value("date");
        FakeResponse answer = FakeResponse::ok(QVariantMap {
            { "date", date }, { "orders", 1 }, { "amount", date.endsWith("13") ? 13.0 : 14.0 } });
        // Holds back the 13th long enough for the answer of the later click on today to overtake
        // it.
        answer.delayMs = date.endsWith("13") ? 500 : 0;
        return answer;
    });
    main.on("GET", "/api/report/dish-analysis",
        FakeResponse::ok(QVariantMap {
            { "top_dishes",
                QVariantList { QVariantMap { { "dish_name", "宫保鸡丁" }, { "qty", 3 }, { "amt", 84 } } } },
            { "analysis",
                QVariantList { QVariantMap { { "dish_name", "宫保鸡丁" }, { "category", "热菜" },
                    { "total_quantity", 3 }, { "total_amount", 84 } } } } }));
    ApiClient::setMode("client");
    ApiClient::setServerUrl(main.url());
    open();
    // Connected right after open(), before any wait lets events run, so that the end of the first
    // load is counted too.
    QSignalSpy ended(m_page, &ReportPage::tabLoadEnded);
    QTRY_COMPARE(text("stat_amount_0"), QString("¥14.00"));
    click("day_prev"); // slow
    click("day_today"); // fast
    QTRY_COMPARE(text("stat_amount_0"), QString("¥14.00"));
    // The first load, today's and the slow answer for the 13th have all come back and been
    // taken in; only then does the screen tell whether the 13th was kept out.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, kSlowWaitMs);
    // Going back to today asks the station again, so there are three requests and not two.
    QCOMPARE(main.count("GET", "/api/report/daily"), 3);
    QCOMPARE(child<QPushButton>("day_title")->text(), QString("2026年12月14日"));
    QCOMPARE(text("stat_amount_0"), QString("¥14.00"));
    QVERIFY(!m_page->isLoading());
    // The client road's analysis carries categories.
    QTRY_VERIFY(child<QWidget>("report_page_0")->findChild<SimplePieChart*>("category_pie"));
    QCOMPARE(child<QWidget>("report_page_0")->findChild<SimplePieChart*>("category_pie")->legendTexts(),
        QStringList { "热菜 100.0%" });
}

void TstReportPage::reopenedWhileAnalysisComputes()
{
    // The main station takes its time over the analysis. The screen opened and closed again and
    // again meanwhile still shows each day's figures at once: the screens share the analysis
    // on its way instead of holding a connection each, and the last one draws it when it comes.
    FakeMainStation main;
    main.on("GET", "/api/report/daily",
        FakeResponse::ok(QVariantMap { { "date", "2026-12-14" }, { "orders", 2 }, { "amount", 88 } }));
    main.handle("GET", "/api/report/dish-analysis", [](const FakeRequest& r) {
        // One route, two answers: without analysis=1 a plain list of best sellers at once, with it
        // an object that also holds the analysis, eight seconds later.
        if (r.query.value("analysis") != "1")
            return FakeResponse::ok(
                QVariantList { QVariantMap { { "dish_name", "宫保鸡丁" }, { "qty", 3 }, { "amt", 84 } } });
        FakeResponse answer = FakeResponse::ok(QVariantMap {
            { "top_dishes",
                QVariantList { QVariantMap { { "dish_name", "宫保鸡丁" }, { "qty", 3 }, { "amt", 84 } } } },
            { "analysis",
                QVariantList { QVariantMap { { "dish_name", "宫保鸡丁" }, { "category", "热菜" },
                    { "total_quantity", 3 }, { "total_amount", 84 } } } } });
        answer.delayMs = 8000;
        return answer;
    });
    ApiClient::setMode("client");
    ApiClient::setServerUrl(main.url());
    // Counts only the requests for the slow analysis, not those for the plain list on the same
    // route.
    const auto analysisAsked = [&main] {
        int n = 0;
        for (const FakeRequest& r : main.requests("GET", "/api/report/dish-analysis"))
            n += r.query.value("analysis") == "1" ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 8; ++i) {
        open();
        // The load must end while the analysis is still on its way; only the figures and the best
        // sellers belong to it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isLoading(), 20000);
        QCOMPARE(text("stat_amount_0"), QString("¥88.00"));
        QTRY_VERIFY(child<QWidget>("dish_row_0"));
    }
    QCOMPARE(analysisAsked(), 1);
    // The wait is longer than the eight seconds the station holds the analysis back.
    QTRY_VERIFY_WITH_TIMEOUT(
        child<QWidget>("report_page_0")->findChild<SimplePieChart*>("category_pie"), 10000);
    QCOMPARE(child<QWidget>("report_page_0")->findChild<SimplePieChart*>("category_pie")->legendTexts(),
        QStringList { "热菜 100.0%" });
    // Once it has come, the next screen asks again.
    open();
    QTRY_COMPARE(analysisAsked(), 2);
}

void TstReportPage::failedReadShownInRed()
{
    FakeMainStation main;
    bool failing = false;
    main.handle("GET", "/api/report/daily", [&failing](const FakeRequest&) {
        return failing
            ? FakeResponse::fail("数据库忙", 500)
            : FakeResponse::ok(QVariantMap { { "date", "2026-12-14" }, { "orders", 2 }, { "amount", 88 } });
    });
    // The best sellers fail from the start, so the first load already leaves a notice although its
    // figures arrive.
    main.on("GET", "/api/report/dish-analysis", FakeResponse::fail("数据库忙", 500));
    ApiClient::setTimeScaleForTests(0.1);
    ApiClient::setMode("client");
    ApiClient::setServerUrl(main.url());
    open();
    QTRY_COMPARE(text("stat_amount_0"), QString("¥88.00"));
    QTRY_VERIFY(!m_host->records().isEmpty());
    // That first notice and the end of the load are awaited before the records are cleared, so
    // that the notice examined below can only come from the refresh.
    QTRY_VERIFY(!m_page->isLoading());
    failing = true;
    m_host->clearRecords();
    click("report_refresh");
    QTRY_VERIFY(!m_host->records().isEmpty());
    const auto notice = m_host->records().first();
    QCOMPARE(notice.kind, NoticeKind::Error);
    // The wording may stand in the title or in the message; either place will do.
    QVERIFY2(notice.message.startsWith("加载报表数据失败: ") || notice.title.startsWith("加载报表数据失败: "),
        qPrintable(notice.title + "|" + notice.message));
    QVERIFY((notice.title + notice.message).contains("数据库忙"));
    // What was shown stays: a failure is not a day without sales.
    QTRY_VERIFY(!m_page->isLoading());
    QCOMPARE(text("stat_amount_0"), QString("¥88.00"));
    QCOMPARE(text("stat_orders_0"), QString("2 单"));
    ApiClient::setTimeScaleForTests(1.0);
}

// Berlin's clocks change on 29 March and 25 October 2026, days of 23 and 25 hours. A step of 24
// hours from midnight on 25 October would end at 23:00 the same day and show that date twice, so
// the steps have to go by calendar day.
void TstReportPage::dayStepsAcrossClockChanges()
{
    const InZone berlin("Europe/Berlin");
    // Today is set later than both ranges, so "day_next" stays enabled at every step.
    Clock::setNow(QDateTime(QDate(2026, 11, 20), QTime(12, 0)));
    open();
    QStringList seen;
    for (const QDate start : { QDate(2026, 3, 27), QDate(2026, 10, 23) }) {
        m_page->pickDay(start);
        // Each pass reads the title before it clicks, and the last title is read after the loop:
        // four steps, five dates for each start.
        for (int i = 0; i < 4; ++i) {
            seen << child<QPushButton>("day_title")->text();
            click("day_next");
        }
        seen << child<QPushButton>("day_title")->text();
    }
    QCOMPARE(seen,
        (QStringList { "2026年3月27日", "2026年3月28日", "2026年3月29日", "2026年3月30日", "2026年3月31日",
            "2026年10月23日", "2026年10月24日", "2026年10月25日", "2026年10月26日", "2026年10月27日" }));
}

QTEST_MAIN(TstReportPage)
#include "tst_report_page.moc"
