// The settings screen's cash card offscreen on a real database file and, for the client road,
// against the station's own HTTP server: today's figures, the five newest entries, the
// dialog's checks and categories, the operator from the login, and failures shown red.

#include "card_fixture.h"

#include "app/settings/cash_card.h"

#include <QComboBox>

using namespace cardfx;

namespace
{
// Writes through the data layer, past the dialog's checks and without an operator. `at` places the
// entry against the station's clock, which stands at 2026-12-14 12:00, so a case can put it today
// or yesterday.
void addEntry(const QString& type, double amount, const QString& at, const QString& category = {},
    const QString& remark = {}, const QString& method = {})
{
    Record entry { { "type", type }, { "amount", amount }, { "category", category }, { "remark", remark },
        { "created_at", at } };
    // An entry without a method has no payment_method field at all, rather than an empty one;
    // figuresAndFiveNewest() relies on such entries counting as cash.
    if (!method.isEmpty())
        entry.insert("payment_method", method);
    DBHelper::createCashRecord(entry);
}
} // namespace

// Each case makes its own CardStation on the stack, so the database, the notices and the login
// start anew and go with it. The order inside a case matters: the station first, then signIn() and
// any entries needed beforehand, because these write into it, then load(), which fills the card.
class TstCashCard : public QObject
{
    Q_OBJECT
private slots:
    void amountChecks_data();
    void amountChecks();
    void categoriesFollowType();
    void savesEntryForLogin_data();
    void savesEntryForLogin();
    void entryNeedsLogin();
    void figuresAndFiveNewest();
    void entriesOutsideTheDrawerNameTheirMethod_data();
    void entriesOutsideTheDrawerNameTheirMethod();
    void saveFailureKeepsDialog();
    void clientRoad();
};

// Each row pairs a typed text with the error expected under the field. nan, inf and 1e2 would all
// pass a plain conversion to double, so the card has to refuse them on its own; 1.234 has more
// than two decimals, and 1,000 a separator. Blanks around a number are accepted, a field of blanks
// counts as empty.
void TstCashCard::amountChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: saved
    QTest::newRow("saved") << "12.5"
                           << "";
    QTest::newRow("blanks around") << " 8 "
                                   << "";
    QTest::newRow("only blanks") << "   "
                                 << "请输入金额";
    QTest::newRow("empty") << ""
                           << "请输入金额";
    QTest::newRow("zero") << "0"
                          << "请输入有效金额";
    QTest::newRow("zero decimals") << "0.00"
                                   << "请输入有效金额";
    QTest::newRow("negative") << "-5"
                              << "请输入有效金额";
    QTest::newRow("letters") << "abc"
                             << "请输入有效金额";
    QTest::newRow("nan") << "nan"
                         << "请输入有效金额";
    QTest::newRow("inf") << "inf"
                         << "请输入有效金额";
    QTest::newRow("exponent") << "1e2"
                              << "请输入有效金额";
    QTest::newRow("third decimal") << "1.234"
                                   << "请输入有效金额";
    QTest::newRow("separator") << "1,000"
                               << "请输入有效金额";
    QTest::newRow("too large") << "10000000"
                               << "请输入有效金额";
}

void TstCashCard::amountChecks()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    CardStation<CashCard> s;
    signIn(4, QStringLiteral("收银小王"));
    s.load();
    QVERIFY(s.click("cash_add"));
    QVERIFY(s.dialog("cash_dialog"));
    s.type("cash_amount", text);
    QVERIFY(s.click("cash_save"));
    if (message.isEmpty()) {
        // The save ends after the press, so its notice is awaited; the checks in the other branch
        // answer within the press and are compared at once.
        QTRY_COMPARE(s.lastNotice(), QStringLiteral("记录已添加"));
        QCOMPARE(DBHelper::scalar("SELECT amount FROM cash_records").toDouble(), text.trimmed().toDouble());
        QVERIFY(!s.dialog("cash_dialog"));
    } else {
        QCOMPARE(s.text("cash_amount_error"), message);
        QVERIFY(s.dialog("cash_dialog"));
        QCOMPARE(s.find<QLineEdit>("cash_amount")->text(), text);
        QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM cash_records").toInt(), 0);
    }
}

void TstCashCard::categoriesFollowType()
{
    CardStation<CashCard> s;
    s.load();
    QVERIFY(s.click("cash_add"));
    auto* category = s.find<QComboBox>("cash_category");
    QCOMPARE(category->currentText(), QStringLiteral("营业收款"));
    QCOMPARE(category->count(), 4);
    // Leaves the first entry, so the switch below is seen to reset the choice and not merely to
    // keep index 0.
    category->setCurrentIndex(2); // 押金
    QVERIFY(s.click("cash_type_out"));
    QCOMPARE(category->currentText(), QStringLiteral("采购支出"));
    QCOMPARE(category->count(), 5);
    category->setCurrentIndex(3); // 水电
    // Going back does not restore the earlier choice 押金: the list is filled anew and starts at its
    // first entry.
    QVERIFY(s.click("cash_type_in"));
    QCOMPARE(category->currentText(), QStringLiteral("营业收款"));
    QVERIFY(s.find<QAbstractButton>("cash_type_in")->isChecked());
    QVERIFY(!s.find<QAbstractButton>("cash_type_out")->isChecked());
}

void TstCashCard::savesEntryForLogin_data()
{
    QTest::addColumn<bool>("client");
    QTest::newRow("own file") << false;
    QTest::newRow("client station") << true;
}

void TstCashCard::savesEntryForLogin()
{
    QFETCH(bool, client);
    CardStation<CashCard> s(client);
    // For the client row this stops the case when the server did not start; for the own file it
    // confirms that none was started.
    QVERIFY(s.serving == client);
    signIn(4, QStringLiteral("收银小王"));
    s.load();
    QVERIFY(s.click("cash_add"));
    // The type is chosen first because switching it refills the categories and would undo a choice
    // made before.
    QVERIFY(s.click("cash_type_out"));
    s.find<QComboBox>("cash_category")->setCurrentText(QStringLiteral("水电"));
    s.type("cash_amount", QStringLiteral("12.50"));
    s.type("cash_remark", QStringLiteral("  <b>电费</b>  "));
    QVERIFY(s.click("cash_save"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("记录已添加"));
    // The notice can come before the reload that follows the save has ended, and the figures below
    // need that reload.
    s.waitIdle();
    const Record row = DBHelper::queryOne("SELECT * FROM cash_records");
    QCOMPARE(row.value("type").toString(), QStringLiteral("支出"));
    QCOMPARE(row.value("amount").toDouble(), 12.5);
    QCOMPARE(row.value("category").toString(), QStringLiteral("水电"));
    QCOMPARE(row.value("remark").toString(), QStringLiteral("<b>电费</b>"));
    QCOMPARE(row.value("operator_id").toLongLong(), 4);
    QCOMPARE(row.value("operator_name").toString(), QStringLiteral("收银小王"));
    QCOMPARE(row.value("created_at").toString(), QStringLiteral("2026-12-14T12:00:00.000"));
    // With no other entry the balance is 0 - 12.50. The figure puts the minus after the ¥, the
    // entry's own line puts it before.
    QCOMPARE(s.text("cash_stat_expense"), QStringLiteral("¥12.50"));
    QCOMPARE(s.text("cash_stat_balance"), QStringLiteral("¥-12.50"));
    QCOMPARE(s.text("cash_record_title_0"), QStringLiteral("水电"));
    QCOMPARE(s.text("cash_record_remark_0"), QStringLiteral("<b>电费</b>"));
    QCOMPARE(s.find<QLabel>("cash_record_remark_0")->textFormat(), Qt::PlainText);
    QCOMPARE(s.text("cash_record_amount_0"), QStringLiteral("-¥12.50"));

    // Without a remark the entry is stored with an empty one, not without the field.
    QVERIFY(s.click("cash_add"));
    s.type("cash_amount", QStringLiteral("3"));
    QVERIFY(s.click("cash_save"));
    QTRY_COMPARE(DBHelper::scalar("SELECT COUNT(*) FROM cash_records").toInt(), 2);
    const Record second = DBHelper::queryOne("SELECT remark FROM cash_records ORDER BY id DESC LIMIT 1");
    // toString() gives an empty text for NULL as well, so only this check tells a stored empty
    // remark from a missing one.
    QVERIFY(!second.value("remark").isNull());
    QCOMPARE(second.value("remark").toString(), QString());
}

void TstCashCard::entryNeedsLogin()
{
    CardStation<CashCard> s;
    s.load();
    // Without signIn() the dialog still opens and takes input; the login is checked only on
    // saving.
    QVERIFY(s.click("cash_add"));
    s.type("cash_amount", QStringLiteral("12"));
    QVERIFY(s.click("cash_save"));
    // Nobody signed in: the entry would name nobody, so it is not written.
    QCOMPARE(s.lastNotice(), QStringLiteral("请先登录后再添加记录"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog("cash_dialog"));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM cash_records").toInt(), 0);
}

void TstCashCard::figuresAndFiveNewest()
{
    CardStation<CashCard> s;
    addEntry("期初", 500, "2026-12-14T08:00:00.000", "期初");
    addEntry("收入", 200, "2026-12-14T09:00:00.000", "营业收款");
    addEntry("支出", 50, "2026-12-14T10:00:00.000", "采购支出");
    addEntry("退款", 30, "2026-12-14T11:00:00.000", "退菜");
    addEntry("收入", 999, "2026-12-13T23:00:00.000", "押金"); // yesterday
    addEntry("收入", 40, "2026-12-14T11:30:00.000", {}, QString(300, QChar(u'长')));
    s.load();
    // Only today's entries count: the income is 200 + 40 = 240, without yesterday's 999, and the
    // balance is 500 + 240 - 50 - 30 = 660.
    QCOMPARE(s.text("cash_stat_initial"), QStringLiteral("¥500.00"));
    QCOMPARE(s.text("cash_stat_income"), QStringLiteral("¥240.00"));
    QCOMPARE(s.text("cash_stat_expense"), QStringLiteral("¥50.00"));
    // The refund, written without a method, left the drawer in cash.
    QCOMPARE(s.text("cash_stat_refund"), QStringLiteral("¥30.00"));
    QCOMPARE(s.text("cash_stat_balance"), QStringLiteral("¥660.00"));
    for (int i = 0; i < 5; ++i)
        QVERIFY(s.find<QWidget>(QStringLiteral("cash_record_%1").arg(i)));
    // Six entries exist, so this place would hold yesterday's 押金 if the card showed more than
    // five.
    QVERIFY(!s.find<QWidget>("cash_record_5"));
    // Newest first: an entry without a category shows its type; a long remark is elided.
    QCOMPARE(s.text("cash_record_title_0"), QStringLiteral("收入"));
    QVERIFY(s.text("cash_record_remark_0").endsWith(QChar(0x2026)));
    QVERIFY(s.text("cash_record_remark_0").size() < 300);
    QCOMPARE(s.text("cash_record_amount_0"), QStringLiteral("+¥40.00"));
    // The entries were not written in time order: by id the second newest would be yesterday's 押金,
    // by created_at it is the refund of 11:00.
    QCOMPARE(s.text("cash_record_title_1"), QStringLiteral("退菜"));
    QCOMPARE(s.text("cash_record_amount_1"), QStringLiteral("-¥30.00"));
    // The card holds no more than it shows.
    QCOMPARE(s.card->cashRecords().size(), 5);
}

void TstCashCard::entriesOutsideTheDrawerNameTheirMethod_data()
{
    QTest::addColumn<bool>("client");
    QTest::newRow("own file") << false;
    QTest::newRow("client station") << true;
}

void TstCashCard::entriesOutsideTheDrawerNameTheirMethod()
{
    QFETCH(bool, client);
    CardStation<CashCard> s(client);
    QVERIFY(s.serving == client);
    addEntry("期初", 100, "2026-12-14T08:00:00.000", "期初");
    addEntry("收入", 38, "2026-12-14T09:00:00.000", "营业收款", {}, "会员");
    addEntry("收入", 100, "2026-12-14T09:10:00.000", "会员充值", {}, "微信");
    addEntry("退款", 33.38, "2026-12-14T09:20:00.000", "退菜", {}, "会员");
    addEntry("收入", 20, "2026-12-14T09:30:00.000", "营业收款", {}, "现金");
    s.load();
    // Only cash moves the drawer's figures: the 38 paid by 会员, the 100 by 微信 and the 33.38
    // refunded to 会员 stay out, so the income is 20 and the balance 100 + 20 = 120.
    QCOMPARE(s.text("cash_stat_income"), QStringLiteral("¥20.00"));
    QCOMPARE(s.text("cash_stat_balance"), QStringLiteral("¥120.00"));

    // Newest first: each entry's badge (none for the drawer's) and its amount.
    const QStringList badges { {}, QStringLiteral("会员 · 不计入钱箱"), QStringLiteral("微信 · 不计入钱箱"),
        QStringLiteral("会员 · 不计入钱箱"), {} };
    const QStringList amounts { QStringLiteral("+¥20.00"), QStringLiteral("-¥33.38"),
        QStringLiteral("+¥100.00"), QStringLiteral("+¥38.00"), QStringLiteral("-¥100.00") };
    // Adds up the drawer again from what the card shows: entry 0 gives +20, entries 1 to 3 carry a
    // badge and are skipped, and entry 4, the opening balance, gives +100 in spite of its minus,
    // 120 in all.
    double drawer = 0;
    for (int i = 0; i < 5; ++i) {
        auto* badge = s.find<QLabel>(QStringLiteral("cash_record_method_%1").arg(i));
        QCOMPARE(badge ? badge->text() : QString(), badges[i]);
        QCOMPARE(s.text(QStringLiteral("cash_record_amount_%1").arg(i)), amounts[i]);
        // Drops the sign and the ¥: "+¥20.00" gives 20.
        const double amount = amounts[i].mid(2).toDouble();
        if (badges[i].isEmpty()) // the opening balance adds to the drawer, though drawn as an outflow
            drawer += s.text(QStringLiteral("cash_record_title_%1").arg(i)) == QStringLiteral("期初")
                    || amounts[i].startsWith('+')
                ? amount
                : -amount;
    }
    // The entries without a badge are the drawer's: they make up its balance.
    QCOMPARE(drawer, 120.0);
}

void TstCashCard::saveFailureKeepsDialog()
{
    CardStation<CashCard> s;
    // Without a login the press would end at the login check and not reach the database.
    signIn(4, QStringLiteral("收银小王"));
    s.load();
    // The trigger makes SQLite refuse the insert itself, so the failure comes from the write and
    // not from the dialog's checks.
    DBHelper::exec(QStringLiteral("CREATE TRIGGER refuse_cash BEFORE INSERT ON cash_records "
                                  "BEGIN SELECT RAISE(ABORT, 'book closed'); END"));
    QVERIFY(s.click("cash_add"));
    s.type("cash_amount", QStringLiteral("20"));
    s.type("cash_remark", QStringLiteral("备用金"));
    QVERIFY(s.click("cash_save"));
    QTRY_VERIFY(s.lastNotice().startsWith(QStringLiteral("添加失败: ")));
    // On the station's own file the notice carries the database's text; on the client road only a
    // general server error is shown, as clientRoad() checks.
    QVERIFY(s.lastNotice().contains(QStringLiteral("book closed")));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog("cash_dialog"));
    QVERIFY(s.enabled("cash_save"));
    QCOMPARE(s.find<QLineEdit>("cash_amount")->text(), QStringLiteral("20"));
    QCOMPARE(s.find<QPlainTextEdit>("cash_remark")->toPlainText(), QStringLiteral("备用金"));
}

void TstCashCard::clientRoad()
{
    CardStation<CashCard> s(true);
    QVERIFY(s.serving);
    signIn(4, QStringLiteral("收银小王"));
    // Goes straight into the shared database file, not over the client's HTTP road, so the load
    // below has to fetch it from the server.
    addEntry("期初", 100, "2026-12-14T08:00:00.000");
    s.load();
    QCOMPARE(s.text("cash_stat_initial"), QStringLiteral("¥100.00"));

    // An entry added from the client counts in the main station's summary.
    QVERIFY(s.click("cash_add"));
    s.type("cash_amount", QStringLiteral("66.6"));
    QVERIFY(s.click("cash_save"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("记录已添加"));
    s.waitIdle();
    QCOMPARE(DBHelper::getCashSummary().income, 66.6);
    QCOMPARE(s.text("cash_stat_income"), QStringLiteral("¥66.60"));
    QCOMPARE(s.text("cash_record_amount_0"), QStringLiteral("+¥66.60"));

    // A refusal of the main station shows red and keeps the dialog.
    DBHelper::exec(QStringLiteral("CREATE TRIGGER refuse_cash BEFORE INSERT ON cash_records "
                                  "BEGIN SELECT RAISE(ABORT, 'book closed'); END"));
    QVERIFY(s.click("cash_add"));
    s.type("cash_amount", QStringLiteral("5"));
    QVERIFY(s.click("cash_save"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("添加失败: 服务器内部错误"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog("cash_dialog"));
    s.dialog("cash_dialog")->reject();

    // An unreachable main station: the failure shows and the figures stay.
    ApiServer::resetForTest();
    // load() waits for the attempt to end, so the notice can be compared at once. The income is
    // still 66.60: the refused 5 was not written, and the failed read does not clear the card.
    s.load();
    QVERIFY(s.lastNotice().startsWith(QStringLiteral("加载现金数据失败: ")));
    QCOMPARE(s.text("cash_stat_income"), QStringLiteral("¥66.60"));
    QCOMPARE(s.text("cash_record_amount_0"), QStringLiteral("+¥66.60"));
}

QTEST_MAIN(TstCashCard)
#include "tst_cash_card.moc"
