// The operation log viewer offscreen over a real database file: each chip's own entries,
// the row's look read from the list's model, a failed read kept visible in red, and the
// right checked when the screen opens.

#include "../shell/shell_fixture.h"
#include "app/records/operation_logs_page.h"

#include <QListView>
#include <QStackedWidget>

using namespace shellfx;

namespace
{

// Inserts one log row straight into the table. The three optional values are QVariants so that a
// row can carry a null, an empty string or text that is no date, which a QString or a date type
// could not all express.
qint64 addLog(const QString& action, const QVariant& name = QStringLiteral("张三"),
    const QVariant& detail = QStringLiteral("A1"),
    const QVariant& createdAt = QStringLiteral("2026-03-07T09:05:00"))
{
    return DBHelper::insert(QStringLiteral("operation_logs"),
        { { QStringLiteral("employee_id"), 1 }, { QStringLiteral("employee_name"), name },
            { QStringLiteral("action"), action }, { QStringLiteral("detail"), detail },
            { QStringLiteral("created_at"), createdAt } });
}

// Opens the viewer in an app of its own under the given role and waits for its first load. Build
// it after the rows are inserted, because that load is what the tests look at first.
struct Logs {
    std::unique_ptr<MyApp> app;
    // A QPointer, since the page can be absent or destroyed while the app lives on; it then reads
    // as null instead of dangling.
    QPointer<OperationLogsPage> page;

    explicit Logs(const QString& role = QStringLiteral("admin"))
    {
        // The role must be stored before the app is built, because the page reads it when it
        // opens.
        Prefs::setString(QStringLiteral("current_employee_role"), role);
        app = std::make_unique<MyApp>(new OperationLogsPage);
        app->resize(800, 700);
        app->show();
        page = qobject_cast<OperationLogsPage*>(app->navigator()->top());
        // With no such page on top of the navigator there is no load to wait for, and the caller
        // has to cope with a null page.
        if (page)
            QTRY_VERIFY(!page->isLoading());
        QCoreApplication::processEvents();
    }
    void choose(const QString& chip)
    {
        // The spy is connected before the click, so a load that ends during the click is counted
        // too.
        QSignalSpy ended(page.data(), &OperationLogsPage::loadEnded);
        click(page, chip);
        // Both halves are needed: isLoading() is also false before the click takes effect, so on
        // its own it could pass with the old rows still in the model.
        QTRY_VERIFY(ended.size() > 0 && !page->isLoading());
    }
    QAbstractItemModel* model() const { return find<QListView>(page, QStringLiteral("logs_list"))->model(); }
    QStringList titles() const
    {
        QStringList out;
        for (int i = 0; i < model()->rowCount(); ++i)
            out << model()->index(i, 0).data().toString();
        return out;
    }
    // Tells which side of the page shows, by object name: "logs_list" or "logs_empty". It relies
    // on the list being a direct child of the stack, and the list is still found when the other
    // side is current.
    QString body() const
    {
        auto* list = find<QListView>(page, QStringLiteral("logs_list"));
        return qobject_cast<QStackedWidget*>(list->parentWidget())->currentWidget()->objectName();
    }
};

} // namespace

class TstOperationLogsPage : public QObject
{
    Q_OBJECT
private slots:
    void chips();
    void rowLook_data();
    void rowLook();
    void failedReadKeepsList();
    void refusedWithoutRight();
};

void TstOperationLogsPage::chips()
{
    // Declared before Logs, so it is destroyed after the app that works on it.
    Station st;
    QStringList checkouts; // newest first
    for (int i = 0; i < 250; ++i) {
        // Every eighth entry is a checkout until there are 30: i = 0, 8, ... 232. The cap matters,
        // as 240 and 248 would otherwise make 32.
        const bool pay = i % 8 == 0 && checkouts.size() < 30;
        addLog(pay ? QStringLiteral("结账") : QStringLiteral("下单"), QStringLiteral("张三"),
            QStringLiteral("#%1").arg(i));
        if (pay)
            checkouts.prepend(QStringLiteral("结账 #%1").arg(i));
    }
    QCOMPARE(checkouts.size(), 30);
    // The 251st row, and the newest. Its empty detail leaves the title as the action plus a
    // trailing space.
    addLog(QStringLiteral("上班"), QStringLiteral("李四"), QString());
    Logs l;
    QVERIFY(find<QAbstractButton>(l.page, QStringLiteral("logs_chip_all"))->isChecked());
    // The list stops at 200 of the 251 rows.
    QCOMPARE(l.model()->rowCount(), 200);
    QCOMPARE(l.titles().first(), QStringLiteral("上班 "));
    QCOMPARE(l.body(), QStringLiteral("logs_list"));

    l.choose(QStringLiteral("logs_chip_结账"));
    QCOMPARE(l.page->filter(), QStringLiteral("结账"));
    QVERIFY(find<QAbstractButton>(l.page, QStringLiteral("logs_chip_结账"))->isChecked());
    QVERIFY(!find<QAbstractButton>(l.page, QStringLiteral("logs_chip_all"))->isChecked());
    // The 200 rows shown before reach back only to i = 51, so the checkouts 0 to 48, seven of
    // them, were not among them. Getting 30 proves that the chip reads the table again instead of
    // sifting the loaded rows. The rows share one created_at, so this order must come from the
    // order of insertion.
    QCOMPARE(l.titles(), checkouts);
    // A new entry shows when the chosen chip is chosen again.
    addLog(QStringLiteral("结账"), QStringLiteral("张三"), QStringLiteral("new"));
    l.choose(QStringLiteral("logs_chip_结账"));
    QCOMPARE(l.titles().first(), QStringLiteral("结账 new"));
    QCOMPARE(l.model()->rowCount(), 31);

    // No entry has these actions, so the stack must turn to its empty side.
    for (const QString& none : { QStringLiteral("退菜"), QStringLiteral("交班") }) {
        l.choose(QStringLiteral("logs_chip_") + none);
        QCOMPARE(l.model()->rowCount(), 0);
        QCOMPARE(l.body(), QStringLiteral("logs_empty"));
    }
    l.choose(QStringLiteral("logs_chip_all"));
    // No filter is the empty string, not the chip's label.
    QCOMPARE(l.page->filter(), QString());
    QCOMPARE(l.model()->rowCount(), 200);
}

void TstOperationLogsPage::rowLook_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("detail");
    QTest::addColumn<QVariant>("createdAt");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QColor>("color");
    // A null of type QString, which is not the same as an empty one: the rows below expect 系统 for
    // a null name and nothing for an empty name.
    const QVariant null = QVariant(QMetaType::fromType<QString>());
    QTest::newRow("checkout") << "结账" << QVariant("张三") << QVariant("订单12 ¥88.00")
                              << QVariant("2026-03-07T09:05:00") << "结账 订单12 ¥88.00"
                              << "张三 · 3/7 09:05" << QColor(0x4C, 0xAF, 0x50);
    // A space instead of the T and a fraction of a second are both accepted, and the fraction is
    // not shown.
    QTest::newRow("no name: 系统") << "下单" << null << QVariant("A1") << QVariant("2026-12-14 08:30:00.123")
                                   << "下单 A1"
                                   << "系统 · 12/14 08:30" << QColor(0x21, 0x96, 0xF3);
    QTest::newRow("empty name") << "出餐" << QVariant("") << QVariant("B2") << QVariant("2026-11-02T18:00:00")
                                << "出餐 B2"
                                << " · 11/2 18:00" << QColor(0xFF, 0x98, 0x00);
    // A time that cannot be read is shown as stored, and a null detail leaves the trailing space.
    QTest::newRow("not a date, no detail")
        << "上班" << QVariant("王五") << null << QVariant("昨天") << "上班 "
        << "王五 · 昨天" << QColor(0x00, 0x96, 0x88);
    // Markup in a name or detail must come through as plain characters. The empty time leaves the
    // separator at the end, and an action outside the table gets the grey.
    QTest::newRow("unknown action") << "盘点" << QVariant("<b>赵六</b>") << QVariant("<i>x</i>")
                                    << QVariant("") << "盘点 <i>x</i>"
                                    << "<b>赵六</b> · " << QColor(0x66, 0x66, 0x66);
}

void TstOperationLogsPage::rowLook()
{
    QFETCH(QString, action);
    QFETCH(QVariant, name);
    QFETCH(QVariant, detail);
    QFETCH(QVariant, createdAt);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QColor, color);
    Station st;
    addLog(action, name, detail, createdAt);
    Logs l;
    QCOMPARE(l.model()->rowCount(), 1);
    const QModelIndex row = l.model()->index(0, 0);
    QCOMPARE(row.data().toString(), title);
    QCOMPARE(row.data(LogListModel::SubtitleRole).toString(), subtitle);
    QCOMPARE(row.data(LogListModel::ColorRole).value<QColor>(), color);
    // An action outside the table is listed under 全部 only, with the information sign.
    if (!OperationLogsPage::actions().contains(action))
        QCOMPARE(row.data(LogListModel::GlyphRole).toString(), QStringLiteral("ℹ"));
}

void TstOperationLogsPage::failedReadKeepsList()
{
    Station st;
    addLog(QStringLiteral("下单"));
    addLog(QStringLiteral("结账"));
    Logs l;
    QCOMPARE(l.model()->rowCount(), 2);
    // Renaming the table makes the next read fail while its rows stay intact for the second half
    // of the test.
    DBHelper::exec(QStringLiteral("ALTER TABLE operation_logs RENAME TO logs_away"));
    l.choose(QStringLiteral("logs_chip_下单"));
    // A successful read for this chip would give one row, so two rows show that the earlier list
    // was kept.
    QCOMPARE(l.model()->rowCount(), 2);
    QCOMPARE(l.body(), QStringLiteral("logs_list"));
    const auto& notices = l.app->notices()->records();
    QVERIFY(!notices.isEmpty());
    QVERIFY(notices.last().message.startsWith(QStringLiteral("加载操作日志失败: ")));
    QCOMPARE(notices.last().kind, NoticeKind::Error);
    DBHelper::exec(QStringLiteral("ALTER TABLE logs_away RENAME TO operation_logs"));
    l.choose(QStringLiteral("logs_chip_下单"));
    // With the table back, the same chip now filters: one of the two rows is 下单.
    QCOMPARE(l.model()->rowCount(), 1);

    // A failed first load: the empty text, in red.
    DBHelper::exec(QStringLiteral("ALTER TABLE operation_logs RENAME TO logs_away"));
    // A second app with no earlier rows to fall back on, so the stack shows its empty side.
    Logs first;
    QCOMPARE(first.body(), QStringLiteral("logs_empty"));
    QVERIFY(first.app->notices()->records().last().message.startsWith(QStringLiteral("加载操作日志失败: ")));
}

void TstOperationLogsPage::refusedWithoutRight()
{
    Station st;
    addLog(QStringLiteral("下单"));
    Logs l(QStringLiteral("服务员"));
    QTRY_VERIFY(!l.app->notices()->records().isEmpty());
    QCOMPARE(
        l.app->notices()->records().last().message, QStringLiteral("无权访问此功能（当前角色：服务员）"));
    QCOMPARE(l.app->notices()->records().last().kind, NoticeKind::Error);
    // Either outcome passes, the page gone or the page without rows. The null test comes first
    // because model() needs a page.
    QVERIFY(!l.page || l.model()->rowCount() == 0);
}

QTEST_MAIN(TstOperationLogsPage)
#include "tst_operation_logs_page.moc"
