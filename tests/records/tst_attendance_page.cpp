// Attendance offscreen over a real database file: a punch writes the record and the log
// entry and shows at the top, nobody logged in punches nothing, the list's look, and a
// failed read kept visible in red.

#include "../shell/shell_fixture.h"
#include "app/records/attendance_page.h"

#include <QLabel>
#include <QStackedWidget>

using namespace shellfx;

namespace
{

// Writes a row straight into the attendance table, past the page, so a test can store names,
// actions and times that no button press would give. The employee id is fixed at 1, and no
// operation_logs entry is made here, which nobodyLoggedIn relies on when it expects that table to
// be empty.
qint64 addPunch(const QVariant& name, const QVariant& action, const QVariant& createdAt)
{
    return DBHelper::insert(QStringLiteral("attendance"),
        { { QStringLiteral("employee_id"), 1 }, { QStringLiteral("employee_name"), name },
            { QStringLiteral("action"), action }, { QStringLiteral("created_at"), createdAt } });
}

// Runs the page inside a shown app. Tests create the Station first and this second, so the app is
// destroyed before the Station.
struct Punches {
    std::unique_ptr<MyApp> app;
    QPointer<AttendancePage> page;

    Punches(qint64 id, const QString& name)
    {
        app = std::make_unique<MyApp>(new AttendancePage(id, name));
        app->resize(800, 700);
        app->show();
        page = qobject_cast<AttendancePage*>(app->navigator()->top());
        settle();
    }
    // Waits out the load, lets queued events run, then forces deferred deletes, which
    // processEvents alone may leave pending. Otherwise a replaced row could linger and findChild
    // could return the old label under the same object name.
    void settle()
    {
        QTRY_VERIFY(!page->isLoading());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void punch(const QString& button)
    {
        // The spy exists before the click, so a punch that ends within the click itself, with no
        // wait, is still counted.
        QSignalSpy ended(page.data(), &AttendancePage::punchEnded);
        click(page, button);
        QTRY_VERIFY(ended.size() > 0);
        settle();
    }
    QString label(const QString& name) const
    {
        auto* l = page->findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    QString body() const { return page->findChild<QStackedWidget*>()->currentWidget()->objectName(); }
    // Needs at least one notice to have been shown, because last() on an empty list is not
    // allowed.
    FloatingNoticeHost::Record last() const { return app->notices()->records().last(); }
};

// The table name is put into the text because SQL placeholders stand for values, not for table
// names. Pass fixed names.
qint64 count(const QString& table)
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
}

} // namespace

class TstAttendancePage : public QObject
{
    Q_OBJECT
private slots:
    void punchInAndOut();
    void nobodyLoggedIn();
    void rowLook_data();
    void rowLook();
    void newest100();
    void failedReadKeepsList();
};

void TstAttendancePage::punchInAndOut()
{
    Station st;
    Punches p(7, QStringLiteral("张三"));
    QCOMPARE(p.body(), QStringLiteral("att_empty"));
    p.punch(QStringLiteral("att_in"));
    QCOMPARE(p.last().message, QStringLiteral("上班成功"));
    QCOMPARE(p.last().kind, NoticeKind::Success);
    QCOMPARE(p.label("att_row_0_title"), QStringLiteral("张三 上班"));
    QCOMPARE(p.label("att_row_0_time"), QStringLiteral("12/14 12:00"));
    p.punch(QStringLiteral("att_out"));
    QCOMPARE(p.last().message, QStringLiteral("下班成功"));
    QCOMPARE(p.label("att_row_0_title"), QStringLiteral("张三 下班"));
    QCOMPARE(p.label("att_row_1_title"), QStringLiteral("张三 上班"));
    // Each punch wrote its record and its log entry under the same word.
    QCOMPARE(DBHelper::scalar(
                 QStringLiteral("SELECT group_concat(employee_id || employee_name || action, ',') FROM "
                                "(SELECT * FROM attendance ORDER BY id)"))
                 .toString(),
        QStringLiteral("7张三上班,7张三下班"));
    // The inner SELECT sorts by id, so the joined text follows the order of writing: id 7, name
    // and action of the first punch, a comma, then the second.
    QCOMPARE(DBHelper::scalar(
                 QStringLiteral("SELECT group_concat(employee_id || employee_name || action, ',') FROM "
                                "(SELECT * FROM operation_logs ORDER BY id)"))
                 .toString(),
        QStringLiteral("7张三上班,7张三下班"));
    // Both buttons stay usable while the list loads.
    p.page->reload();
    // Checked right after reload() without settle(), while the read may still be running.
    QVERIFY(find<QAbstractButton>(p.page, QStringLiteral("att_in"))->isEnabled());
    p.punch(QStringLiteral("att_in"));
    // Polled rather than read once, since the reload above and the read that follows the punch can
    // overlap.
    QTRY_COMPARE(p.label("att_row_0_title"), QStringLiteral("张三 上班"));
    QCOMPARE(count(QStringLiteral("attendance")), 3);
}

void TstAttendancePage::nobodyLoggedIn()
{
    Station st;
    addPunch(QStringLiteral("李四"), QStringLiteral("上班"), QStringLiteral("2026-12-14T08:00:00"));
    // Id 0 with an empty name is how the page is told that nobody is logged in.
    Punches p(0, QString());
    QCOMPARE(p.label("att_row_0_title"), QStringLiteral("李四 上班")); // the list still loads
    for (const QString& b : { QStringLiteral("att_in"), QStringLiteral("att_out") }) {
        p.punch(b);
        QCOMPARE(p.last().message, QStringLiteral("请先登录后再打卡"));
        QCOMPARE(p.last().kind, NoticeKind::Error);
    }
    // The one row is the seeded one, so neither refused punch added a record.
    QCOMPARE(count(QStringLiteral("attendance")), 1);
    QCOMPARE(count(QStringLiteral("operation_logs")), 0);
}

void TstAttendancePage::rowLook_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("action");
    QTest::addColumn<QVariant>("createdAt");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("in");
    // A typed null: the variant is valid but holds no string, unlike a default QVariant.
    const QVariant null = QVariant(QMetaType::fromType<QString>());
    // Month and day lose their leading zero while the hour keeps it: 03-07 08:05 becomes 3/7
    // 08:05.
    QTest::newRow("in, T") << QVariant("张三") << QVariant("上班") << QVariant("2026-03-07T08:05:00")
                           << "张三 上班"
                           << "3/7 08:05" << true;
    // A space instead of T and a fraction of a second still parse, and the seconds are dropped:
    // 21:30:09.5 shows as 21:30.
    QTest::newRow("out, space, fraction")
        << QVariant("李四") << QVariant("下班") << QVariant("2026-12-01 21:30:09.5") << "李四 下班"
        << "12/1 21:30" << false;
    // A null name leaves the separating space at the front of the title, a time that does not
    // parse is shown as stored, and an action other than 上班 does not count as in.
    QTest::newRow("other action, no name") << null << QVariant("请假") << QVariant("not a time") << " 请假"
                                           << "not a time" << false;
    QTest::newRow("markup is text") << QVariant("<b>王</b>") << QVariant("上班") << QVariant("")
                                    << "<b>王</b> 上班"
                                    << "" << true;
}

void TstAttendancePage::rowLook()
{
    QFETCH(QVariant, name);
    QFETCH(QVariant, action);
    QFETCH(QVariant, createdAt);
    QFETCH(QString, title);
    QFETCH(QString, time);
    QFETCH(bool, in);
    Station st;
    addPunch(name, action, createdAt);
    Punches p(1, QStringLiteral("管理员"));
    QCOMPARE(p.label("att_row_0_title"), title);
    QCOMPARE(p.page->findChild<QLabel*>(QStringLiteral("att_row_0_title"))->textFormat(), Qt::PlainText);
    QCOMPARE(p.label("att_row_0_time"), time);
    // The badge exposes its state as a dynamic property, so the test need not depend on colours.
    QCOMPARE(p.page->findChild<QLabel*>(QStringLiteral("att_row_0_badge"))->property("punchIn").toBool(), in);
}

void TstAttendancePage::newest100()
{
    Station st;
    // All 130 rows share one timestamp, so time alone cannot order them. The newest is E129, and
    // the hundredth from the top is 129 - 99 = E30.
    for (int i = 0; i < 130; ++i)
        addPunch(QStringLiteral("E%1").arg(i), QStringLiteral("上班"), QStringLiteral("2026-12-14T08:00:00"));
    Punches p(1, QStringLiteral("管理员"));
    QCOMPARE(p.page->records().size(), 100);
    QCOMPARE(p.label("att_row_0_title"), QStringLiteral("E129 上班"));
    QCOMPARE(p.label("att_row_99_title"), QStringLiteral("E30 上班"));
}

void TstAttendancePage::failedReadKeepsList()
{
    Station st;
    addPunch(QStringLiteral("张三"), QStringLiteral("上班"), QStringLiteral("2026-12-14T08:00:00"));
    Punches p(1, QStringLiteral("管理员"));
    // Renamed after the page has loaded once, so there is a list to keep; from here on reads and
    // inserts on attendance fail.
    DBHelper::exec(QStringLiteral("ALTER TABLE attendance RENAME TO attendance_away"));
    p.page->reload();
    p.settle();
    QCOMPARE(p.label("att_row_0_title"), QStringLiteral("张三 上班"));
    QVERIFY(p.last().message.startsWith(QStringLiteral("加载考勤记录失败: ")));
    QCOMPARE(p.last().kind, NoticeKind::Error);
    // A punch that cannot be written: "<word>失败: …", red, and no reload.
    p.punch(QStringLiteral("att_out"));
    QVERIFY(p.last().message.startsWith(QStringLiteral("下班失败: ")));
    QCOMPARE(p.last().kind, NoticeKind::Error);
}

QTEST_MAIN(TstAttendancePage)
#include "tst_attendance_page.moc"
