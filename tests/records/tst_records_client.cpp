// The record screens on a client station against the real main station server on
// 127.0.0.1 (in this process, its own database file): a password change and its refusal,
// calls paged 20/20/5 and handled there, a punch reaching its table, the log read there;
// an unreachable main station shows red. Nothing logged on either side holds typed text.

#include "../shell/shell_fixture.h"
#include "app/records/attendance_page.h"
#include "app/records/call_record_page.h"
#include "app/records/change_password_page.h"
#include "app/records/operation_logs_page.h"
#include "core/data/password_hash.h"
#include "core/utils/app_logger.h"

#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>

using namespace shellfx;

// Client and main station share this process, so a test can act through a page and then read the
// server's database directly. init() and cleanup() run around each test, because the server and
// client settings are static and would carry over into the next one.
class TstRecordsClient : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void changePassword();
    void callsPagedAndHandled();
    void punchAndLog();
    void unreachableShowsRed();

private:
    std::unique_ptr<Station> st;
    std::unique_ptr<MyApp> app;
    // Two entries per logged message, its text and its error, so changePassword() can search both.
    QStringList logged;

    // The new app is built before the assignment destroys the old one. Do not use the page of an
    // earlier open() after calling this again.
    template <typename Page> Page* open(Page* page)
    {
        app = std::make_unique<MyApp>(page);
        app->resize(800, 700);
        app->show();
        return page;
    }
    // Returns a copy, and a default record when there are no notices, so that a comparison fails
    // instead of reading from an empty list.
    FloatingNoticeHost::Record last() const
    {
        const auto& r = app->notices()->records();
        return r.isEmpty() ? FloatingNoticeHost::Record {} : r.last();
    }
};

void TstRecordsClient::init()
{
    st = std::make_unique<Station>();
    ApiServer::resetForTest();
    // Port 0 lets the system pick a free port, so the real one is known only after start(); the
    // client's address below is therefore built from boundPort().
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    ApiClient::setTimeScaleForTests(0.01);
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    logged.clear();
    // The sink captures `this` and writes to `logged`, so it must be removed before the object
    // goes; cleanup() does that first.
    AppLogger::setSink([this](AppLogger::Level, const QString& text, const QVariant& error) {
        logged << text << error.toString();
    });
}

// Takes things down in the reverse of their use: the sink, then the app that talks to the server,
// then the server, and the station last.
void TstRecordsClient::cleanup()
{
    AppLogger::setSink({});
    app.reset();
    ApiServer::resetForTest();
    ApiClient::setTimeScaleForTests(1.0);
    st.reset();
}

void TstRecordsClient::changePassword()
{
    const Record admin = DBHelper::getEmployeeByName(QStringLiteral("管理员"));
    const qint64 id = admin.value("id").toLongLong();
    const QString old = DBHelper::seedAdminPassword();
    // Reads the column afresh at each call, so `before` can be compared with later states.
    const auto stored = [id] {
        return DBHelper::scalar(QStringLiteral("SELECT password FROM employees WHERE id = ?"), { id })
            .toString();
    };
    const QString before = stored();
    auto* page = open(new ChangePasswordPage(id, QStringLiteral("管理员")));
    // Fills the form, submits and waits for the end of the attempt. The confirmation repeats the
    // new password, so a refusal cannot come from a mismatch between the two.
    auto submit = [&](const QString& o, const QString& n) {
        QPointer<ChangePasswordPage> p(page);
        typeInto(page, QStringLiteral("pw_old"), o);
        typeInto(page, QStringLiteral("pw_new"), n);
        typeInto(page, QStringLiteral("pw_confirm"), n);
        QSignalSpy ended(page, &ChangePasswordPage::submitEnded);
        click(page, QStringLiteral("pw_submit"));
        QVERIFY(ended.wait(20000));
    };
    // Letters only pass this screen and are refused there.
    submit(old, QStringLiteral("abcdefg"));
    QCOMPARE(last().message, QStringLiteral("密码必须包含字母和数字"));
    QCOMPARE(last().kind, NoticeKind::Error);
    // The new password here has letters and digits, which leaves the wrong old one as the only
    // ground for refusal.
    submit(QStringLiteral("wrong1x"), QStringLiteral("abc123x"));
    QVERIFY2(last().message.startsWith(QStringLiteral("旧密码错误")), qPrintable(last().message));
    QCOMPARE(last().kind, NoticeKind::Error);
    // Neither refused attempt may have touched the stored hash.
    QCOMPARE(stored(), before);
    submit(old, QStringLiteral("new1pass"));
    QCOMPARE(last().message, QStringLiteral("密码修改成功"));
    QVERIFY(PasswordHash::verify(QStringLiteral("new1pass"), stored()).matches);
    const QString all = logged.join(QLatin1Char('\n'));
    // Searches for each password used here, refused ones included, and for the new hash, since
    // stored() is read after the change.
    for (const QString& typed : { old, QStringLiteral("wrong1x"), QStringLiteral("abc123x"),
             QStringLiteral("abcdefg"), QStringLiteral("new1pass"), stored() })
        QVERIFY2(!all.contains(typed), qPrintable(typed));
}

void TstRecordsClient::callsPagedAndHandled()
{
    QList<qint64> ids; // newest first
    // The calls are 10 seconds apart: T0 lies 3600 s before kNow and T44 3160 s before it.
    // Prepending therefore leaves `ids` in the order the page should show.
    for (int i = 0; i < 45; ++i)
        ids.prepend(DBHelper::createCallRecord({ { "table_name", QStringLiteral("T%1").arg(i) },
            { "call_type", QStringLiteral("加水") }, { "status", QStringLiteral("pending") },
            { "created_at", Clock::toIso(kNow.addSecs(-3600 + i * 10)) } }));
    auto* page = open(new CallRecordPage);
    QTRY_VERIFY(!page->isLoading());
    QCOMPARE(page->records().size(), 20);
    QScrollBar* bar = page->findChild<QScrollArea*>(QStringLiteral("call_list"))->verticalScrollBar();
    // The first page holds 20, a scroll to the end brings 20 more, and the last brings the
    // remaining 5.
    for (int expected : { 40, 45 }) {
        QSignalSpy ended(page, &CallRecordPage::loadEnded);
        // The bar has no range until the cards are laid out, and without a range there is nothing
        // to scroll.
        QTRY_VERIFY(bar->maximum() > 0);
        // Setting a scroll bar to the value it already has emits nothing, so it goes to the top
        // first to make the move to the end a real change.
        bar->setValue(0);
        bar->setValue(bar->maximum());
        QTRY_VERIFY(ended.size() > 0 && !page->isLoadingMore());
        QCOMPARE(page->records().size(), expected);
    }
    // The right first and last ids show that the pages were appended in order, from the newest
    // call to the oldest.
    QCOMPARE(page->records().first().value("id").toLongLong(), ids.first());
    QCOMPARE(page->records().last().value("id").toLongLong(), ids.last());
    auto* card = page->findChild<QAbstractButton*>(QStringLiteral("call_card_%1").arg(ids.first()));
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton);
    // ids.first() is the call created last, i = 44, hence T44.
    QTRY_COMPARE(last().message, QStringLiteral("已处理 T44 的呼叫"));
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT status FROM call_records WHERE id = ?"), { ids.first() })
                 .toString(),
        QStringLiteral("handled"));
}

void TstRecordsClient::punchAndLog()
{
    // Logged before the punch, so it is the oldest entry when the log is read further down.
    DBHelper::addLog(3, QStringLiteral("收银员"), QStringLiteral("结账"), QStringLiteral("订单1"));
    auto* page = open(new AttendancePage(5, QStringLiteral("王五")));
    QTRY_VERIFY(!page->isLoading());
    QSignalSpy ended(page, &AttendancePage::punchEnded);
    click(page, QStringLiteral("att_in"));
    QVERIFY(ended.wait(20000));
    QCOMPARE(last().message, QStringLiteral("上班成功"));
    // Looks the label up again at each poll and gives an empty string while it is missing, because
    // the row need not exist yet when the punch ends.
    auto title = [page] {
        auto* l = page->findChild<QLabel*>(QStringLiteral("att_row_0_title"));
        return l ? l->text() : QString();
    };
    QTRY_COMPARE(title(), QStringLiteral("王五 上班"));
    // One string checks three columns. In SQL a null in any of them makes the whole result null,
    // which would not match.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT employee_id || employee_name || action FROM attendance"))
                 .toString(),
        QStringLiteral("5王五上班"));
    auto* logs = open(new OperationLogsPage);
    QTRY_VERIFY(!logs->isLoading());
    QAbstractItemModel* model = logs->findChild<QListView*>(QStringLiteral("logs_list"))->model();
    QVERIFY(model->rowCount() >= 1);
    // The last row is the oldest. Other steps may have logged entries above it, which is why the
    // count is only checked to be at least 1.
    QCOMPARE(model->index(model->rowCount() - 1, 0).data().toString(), QStringLiteral("结账 订单1"));
}

void TstRecordsClient::unreachableShowsRed()
{
    // Borrows a free port from the system and closes it again, which gives an address where
    // nothing listens.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed));
    auto* logs = open(new OperationLogsPage);
    QTRY_VERIFY_WITH_TIMEOUT(!logs->isLoading(), 20000);
    QTRY_VERIFY(!app->notices()->records().isEmpty());
    QVERIFY2(last().message.startsWith(QStringLiteral("加载操作日志失败: ")), qPrintable(last().message));
    QCOMPARE(last().kind, NoticeKind::Error);
    // This replaces the app, so the notices checked next belong to the new one and cannot be left
    // over from the log page.
    auto* punches = open(new AttendancePage(5, QStringLiteral("王五")));
    QTRY_VERIFY_WITH_TIMEOUT(!punches->isLoading(), 20000);
    QTRY_VERIFY(!app->notices()->records().isEmpty());
    QVERIFY2(last().message.startsWith(QStringLiteral("加载考勤记录失败: ")), qPrintable(last().message));
}

QTEST_MAIN(TstRecordsClient)
#include "tst_records_client.moc"
