// The settings screen's shift card offscreen on a real database file and, for the client
// road, against the station's own HTTP server: the status box and the latest shifts, 接班
// for the logged-in employee, the re-check that refuses a shift opened elsewhere, and the
// hand-over with figures read at the confirm, a remark saved first and refusals shown red.

#include "card_fixture.h"

#include "app/settings/card_parts.h"
#include "app/settings/shift_card.h"
#include "app/widgets/dialog_frame.h"
#include "core/members/member_service.h"

using namespace cardfx;

// Each test builds its own CardStation, so no database or card is shared between tests. Tests with
// a "client" column run the same steps twice, on the local file and over HTTP, and expect the same
// result. Most steps act through the card's widgets and then read the database directly.
class TstShiftCard : public QObject
{
    Q_OBJECT
private slots:
    void formatTime_data();
    void formatTime();
    void amountForms_data();
    void amountForms();
    void startTakesOperatorFromLogin_data();
    void startTakesOperatorFromLogin();
    void shiftOpenedElsewhereRefusesStart();
    void handOverUsesFiguresAtConfirm_data();
    void handOverUsesFiguresAtConfirm();
    void handOverLinesAddUp_data();
    void handOverLinesAddUp();
    void handOverNamesCashTopUps_data();
    void handOverNamesCashTopUps();
    void badCountedCashWritesNothing();
    void failedRemarkLeavesShiftOpen();
    void blankRemarkIsNotSaved();
    void listsFiveWithLiveTotal();
    void failedFiguresStillShowShift();
    void clientRoadHandOver();
    void clientRoadRefusalsShowRed();
    void handOverEnterNeedsACount_data();
    void handOverEnterNeedsACount();
};

void TstShiftCard::formatTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Month and day lose their leading zero while hour and minute keep theirs, and seconds are
    // dropped: 2025-03-07T09:05:00.000 becomes 3月7日 09:05.
    QTest::newRow("iso") << "2025-03-07T09:05:00.000"
                         << "3月7日 09:05";
    QTest::newRow("blank between") << "2025-11-17 18:40:09"
                                   << "11月17日 18:40";
    // Text that is no time comes back unchanged, and empty text stays empty.
    // failedFiguresStillShowShift() depends on the empty case for its status box.
    QTest::newRow("not a time") << "abc"
                                << "abc";
    QTest::newRow("empty") << ""
                           << "";
}

void TstShiftCard::formatTime()
{
    QFETCH(QString, text);
    // QTEST compares the result with the column named "shown" of the current row, so that column
    // needs no QFETCH.
    QTEST(CardParts::formatTime(text), "shown");
}

void TstShiftCard::amountForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << "0" << true << 0.0;
    QTest::newRow("whole") << "1200" << true << 1200.0;
    QTest::newRow("one decimal") << "12.5" << true << 12.5;
    // Blanks around the number are accepted and cut off, while a character out of place inside it
    // makes the whole text invalid.
    QTest::newRow("two decimals, blanks") << " 1180.50 " << true << 1180.5;
    // The largest accepted amount. The next row, 10000000, has one digit more before the point and
    // is refused.
    QTest::newRow("largest") << "9999999.99" << true << 9999999.99;
    QTest::newRow("ten million") << "10000000" << false << 0.0;
    QTest::newRow("third decimal") << "12.505" << false << 0.0;
    QTest::newRow("minus") << "-5" << false << 0.0;
    QTest::newRow("plus") << "+5" << false << 0.0;
    QTest::newRow("exponent") << "1e3" << false << 0.0;
    QTest::newRow("group separator") << "1,000" << false << 0.0;
    QTest::newRow("decimal comma") << "12,5" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("trailing point") << "12." << false << 0.0;
    QTest::newRow("leading point") << ".5" << false << 0.0;
    // QChar::isDigit() counts these as digits, so a check built on it would let them through.
    // Plain 0 to 9 are required.
    QTest::newRow("full-width digits") << "１２" << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void TstShiftCard::amountForms()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const std::optional<double> read = CardParts::parseAmount(text);
    QCOMPARE(read.has_value(), valid);
    // An empty optional must not be dereferenced, so the value is compared for the valid rows
    // alone. The 0.0 in the other rows is just a filler.
    if (valid)
        QCOMPARE(*read, value);
}

void TstShiftCard::startTakesOperatorFromLogin_data()
{
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged in") << false << true;
    QTest::newRow("logged in at a client station") << true << true;
    QTest::newRow("nobody stored") << false << false;
    QTest::newRow("nobody stored at a client station") << true << false;
}

void TstShiftCard::startTakesOperatorFromLogin()
{
    QFETCH(bool, client);
    QFETCH(bool, loggedIn);
    CardStation<ShiftCard> s(client);
    // On the client road this stops the test at once if the HTTP server did not come up, instead
    // of letting later steps fail for that reason. On the local road it checks that no server
    // runs.
    QVERIFY(s.serving == client);
    if (loggedIn)
        signIn(7, QStringLiteral("小李"));
    s.load();
    QCOMPARE(s.text("shift_status"), QStringLiteral("ⓘ 当前无进行中的班次"));
    // The two buttons exclude each other: start is open while no shift runs, end while one does.
    // The same pair is checked again after the shift has begun.
    QVERIFY(s.enabled("shift_start"));
    QVERIFY(!s.enabled("shift_end"));

    QVERIFY(s.click("shift_start"));
    if (!loggedIn) {
        // Nobody to count the drawer: no shift is opened for a made-up employee.
        QTRY_COMPARE(s.lastNotice(), QStringLiteral("请先登录后再接班"));
        QCOMPARE(s.lastKind(), NoticeKind::Error);
        // The notice can arrive before the card has finished its work. Counting rows before it is
        // idle could miss a shift written late.
        s.waitIdle();
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM shift_records")).toInt(), 0);
        QVERIFY(s.enabled("shift_start"));
        return;
    }
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("接班成功"));
    s.waitIdle();
    // Read straight from the database on both roads. The server runs in this process on the same
    // file, so a shift opened over HTTP is found here too.
    const Record shift = DBHelper::getActiveShift();
    QCOMPARE(shift.value("employee_id").toLongLong(), 7);
    QCOMPARE(shift.value("employee_name").toString(), QStringLiteral("小李"));
    // The start time is fixed because the fixture sets the clock; with the real time this text
    // could not be compared. The zero figures show that the box was loaded again after the start.
    QCOMPARE(s.text("shift_status"),
        QStringLiteral("👤 当前班次\n操作员: 小李\n开始时间: 12月14日 12:00\n订单数: 0 | 金额: ¥0.00"));
    QVERIFY(!s.enabled("shift_start"));
    QVERIFY(s.enabled("shift_end"));
    QCOMPARE(s.text("shift_record_amount_0"), QStringLiteral("¥0.00"));
}

void TstShiftCard::shiftOpenedElsewhereRefusesStart()
{
    CardStation<ShiftCard> s;
    signIn(4, QStringLiteral("甲"));
    s.load();
    QVERIFY(s.enabled("shift_start"));
    // Another station opens a shift after this card loaded.
    const qint64 other = DBHelper::startShift(2, QStringLiteral("乙"));
    // The other shift was written past the card, so the button is still enabled from the earlier
    // load. The refusal must come from a fresh look at the data made by this click.
    QVERIFY(s.click("shift_start"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("当前已有进行中的班次，请先交班"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    s.waitIdle();
    // Still a single row, and below it is the other station's: the refused start has neither added
    // a shift nor replaced the running one.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM shift_records")).toInt(), 1);
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), other);
    // The reload shows the other station's shift.
    QVERIFY(s.text("shift_status").contains(QStringLiteral("操作员: 乙")));
    QVERIFY(!s.enabled("shift_start"));
}

void TstShiftCard::handOverUsesFiguresAtConfirm_data()
{
    QTest::addColumn<QString>("counted");
    // An invalid QVariant stands for NULL in the column. It keeps "not counted" apart from a
    // counted amount of zero.
    QTest::addColumn<QVariant>("actualCash");
    QTest::addColumn<QVariant>("difference");
    // The drawer at the confirm: the float of 100 and the cash takings of 1200.5.
    QTest::newRow("surplus") << "1400" << QVariant(1400.0) << QVariant(1400.0 - 1300.5);
    // 900 - 1300.5 gives -400.5, so a shortfall is stored as a negative difference. The surplus
    // row gives 1400 - 1300.5 = 99.5.
    QTest::newRow("shortfall") << "900" << QVariant(900.0) << QVariant(900.0 - 1300.5);
    QTest::newRow("no count") << "" << QVariant() << QVariant();
}

void TstShiftCard::handOverUsesFiguresAtConfirm()
{
    QFETCH(QString, counted);
    QFETCH(QVariant, actualCash);
    QFETCH(QVariant, difference);
    CardStation<ShiftCard> s;
    const qint64 id = DBHelper::startShift(3, QStringLiteral("收银员甲"));
    DBHelper::createCashRecord({ { "type", "期初" }, { "amount", 100.0 } });
    // The clock moves on ten minutes so that the orders fall clearly after the start of the shift
    // whose figures they belong to.
    Clock::setNow(shellfx::kNow.addSecs(600));
    paidOrder(1180.5, QStringLiteral("现金"));
    // Counts in the shift's total, 1180.5 + 30 = 1210.5, but not in the drawer, because no cash
    // came in for it.
    paidOrder(30, QStringLiteral("微信"));
    s.load();
    QVERIFY(s.text("shift_status").endsWith(QStringLiteral("订单数: 2 | 金额: ¥1210.50")));

    QVERIFY(s.click("shift_end"));
    QDialog* dialog = s.dialog("handover_dialog");
    QVERIFY(dialog);
    // The dialog opens before its figures are there, so the first one is polled for. The others
    // are then compared directly.
    QTRY_COMPARE(s.text("handover_cash_amount"), QStringLiteral("¥1180.50"));
    QCOMPARE(s.text("handover_orders"), QStringLiteral("2 单"));
    QCOMPARE(s.text("handover_wechat"), QStringLiteral("¥30.00"));
    // The cash expected is the drawer's, as the cash card shows it: the float counts in it.
    QCOMPARE(s.text("handover_cash_hint"), QStringLiteral("系统记录: ¥1280.50"));
    // 100 of float and 1180.5 of cash sales make 1280.5. The hand-over and the cash summary must
    // agree, or the cashier would be given two expected amounts for one drawer.
    QCOMPARE(DBHelper::getCashSummary().balance, 1280.5);
    // A sale while the dialog is open: the difference comes from the figures at the confirm.
    Clock::setNow(shellfx::kNow.addSecs(1200));
    // Raises the cash sales to 1200.5 and the expected drawer to 1300.5, while the dialog was
    // opened with 1280.5. A count of 1400 must give 99.5; working from the older figure would give
    // 119.5.
    paidOrder(20, QStringLiteral("现金"));
    s.type("handover_cash", counted);
    QVERIFY(s.click("handover_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班完成"));
    QVERIFY(!s.dialog("handover_dialog"));
    s.waitIdle();

    // Fetched by id, because the shift is closed now and getActiveShift() no longer returns it.
    const Record row = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { id });
    QCOMPARE(row.value("status").toString(), QStringLiteral("closed"));
    // The stored cash amount holds the sales without the float: 1200.5 and not 1300.5. The float
    // enters through the difference alone.
    QCOMPARE(row.value("cash_amount").toDouble(), 1200.5);
    QCOMPARE(row.value("total_orders").toInt(), 3);
    // Without a count both columns must be NULL. A stored 0 would read as an empty drawer and a
    // shortfall of the full 1300.5.
    QCOMPARE(row.value("actual_cash").isNull(), !actualCash.isValid());
    QCOMPARE(row.value("difference").isNull(), !difference.isValid());
    if (actualCash.isValid()) {
        QCOMPARE(row.value("actual_cash").toDouble(), actualCash.toDouble());
        QCOMPARE(row.value("difference").toDouble(), difference.toDouble());
    }
    QCOMPARE(s.text("shift_status"), QStringLiteral("ⓘ 当前无进行中的班次"));
    QVERIFY(s.enabled("shift_start"));
    QVERIFY(!s.enabled("shift_end"));
}

void TstShiftCard::handOverLinesAddUp_data()
{
    QTest::addColumn<bool>("client");
    QTest::newRow("own file") << false;
    QTest::newRow("client station") << true;
}

void TstShiftCard::handOverLinesAddUp()
{
    QFETCH(bool, client);
    CardStation<ShiftCard> s(client);
    QVERIFY(s.serving == client);
    DBHelper::startShift(3, QStringLiteral("收银员甲"));
    // The balance of 500 covers both payments made from it below, 100 + 33 = 133.
    const qint64 member = DBHelper::addMember({ { "name", "张三" }, { "balance", 500.0 } });
    Clock::setNow(shellfx::kNow.addSecs(600));
    paidOrder(92, QStringLiteral("现金"));
    paidOrder(37, QStringLiteral("微信"));
    paidOrder(12, QStringLiteral("支付宝"));
    // The pay route stores the method word as sent: both words pay from the balance.
    paidOrder(100, QStringLiteral("会员"), member);
    paidOrder(33, QStringLiteral("会员余额"), member);
    // A method with no line of its own in the dialog. It must go to the line for the rest, or the
    // lines would fall 5.5 short of the total.
    paidOrder(5.5, QStringLiteral("刷卡"));
    s.load();
    QVERIFY(s.click("shift_end"));
    QTRY_COMPARE(s.text("handover_member"), QStringLiteral("¥133.00"));
    QCOMPARE(s.text("handover_other"), QStringLiteral("¥5.50"));
    QCOMPARE(s.text("handover_total"), QStringLiteral("¥279.50"));
    double lines = 0;
    for (const char* name :
        { "handover_cash_amount", "handover_wechat", "handover_alipay", "handover_member", "handover_other" })
        lines += s.text(name).mid(1).toDouble();
    // 92 + 37 + 12 + 133 + 5.5 = 279.5. Adding up the displayed texts shows that no payment is
    // missing from the lines and none is counted in two of them.
    QCOMPARE(lines, 279.5);
}

void TstShiftCard::handOverNamesCashTopUps_data()
{
    QTest::addColumn<bool>("client");
    QTest::newRow("own file") << false;
    QTest::newRow("client station") << true;
}

void TstShiftCard::handOverNamesCashTopUps()
{
    QFETCH(bool, client);
    CardStation<ShiftCard> s(client);
    QVERIFY(s.serving == client);
    const qint64 member = DBHelper::addMember({ { "name", "张三" }, { "balance", 0.0 } });
    DBHelper::startShift(3, QStringLiteral("收银员甲"));
    Clock::setNow(shellfx::kNow.addSecs(600));
    paidOrder(31.29, QStringLiteral("现金"));
    // Puts 500 into the drawer without being a sale. The cash line and the total therefore stay at
    // 31.29, while the expected drawer rises to 531.29.
    MemberService::recharge(member, 500, QStringLiteral("现金"), 3, QStringLiteral("收银员甲"));
    // Top-ups by phone stay out of the drawer: not named.
    MemberService::recharge(member, 100, QStringLiteral("微信"), 3, QStringLiteral("收银员甲"));
    s.load();
    QVERIFY(s.click("shift_end"));
    QTRY_COMPARE(s.text("handover_cash_amount"), QStringLiteral("¥31.29"));
    QCOMPARE(s.text("handover_total"), QStringLiteral("¥31.29"));
    // The hint names the top-up because the expected amount is so much higher than the cash sales
    // shown beside it. The 100 paid by 微信 appears in neither number.
    QCOMPARE(s.text("handover_cash_hint"), QStringLiteral("系统记录: ¥531.29（含会员充值 ¥500.00）"));
    QCOMPARE(DBHelper::getCashSummary().balance, 531.29);
}

void TstShiftCard::badCountedCashWritesNothing()
{
    CardStation<ShiftCard> s;
    DBHelper::startShift(3, QStringLiteral("收银员甲"));
    s.load();
    QVERIFY(s.click("shift_end"));
    // The figures must have arrived before the hint is judged, as it could also be hidden merely
    // because they are still loading.
    QTRY_VERIFY(s.find<QWidget>("handover_loading") && s.find<QWidget>("handover_loading")->isHidden());
    // No cash sales: no hint.
    QVERIFY(s.find<QLabel>("handover_cash_hint")->isHidden());
    s.type("handover_cash", QStringLiteral("1e3"));
    QVERIFY(s.click("handover_confirm"));
    // Compared right after the click without polling: the amount is checked before anything is
    // sent or written.
    QCOMPARE(s.text("handover_cash_error"), QStringLiteral("请输入有效金额"));
    QVERIFY(s.dialog("handover_dialog"));
    // The refused text stays in the field for correcting, and the dialog stays open.
    QCOMPARE(s.find<QLineEdit>("handover_cash")->text(), QStringLiteral("1e3"));
    QCOMPARE(DBHelper::getActiveShift().value("status").toString(), QStringLiteral("active"));
}

void TstShiftCard::failedRemarkLeavesShiftOpen()
{
    CardStation<ShiftCard> s;
    const qint64 id = DBHelper::startShift(3, QStringLiteral("收银员甲"));
    s.load();
    // The trigger fires just for statements that set the remark column, so it blocks that step and
    // leaves the others working. RAISE(ABORT) undoes the statement and hands its text on as the
    // error.
    DBHelper::exec(QStringLiteral("CREATE TRIGGER refuse_remark BEFORE UPDATE OF remark ON shift_records "
                                  "BEGIN SELECT RAISE(ABORT, 'remark refused'); END"));
    QVERIFY(s.click("shift_end"));
    s.type("handover_cash", QStringLiteral("100"));
    s.type("handover_remark", QStringLiteral("  零钱不足  "));
    QVERIFY(s.click("handover_confirm"));
    QTRY_VERIFY(s.lastNotice().startsWith(QStringLiteral("交班失败: ")));
    // The database's own message must reach the notice, so the cashier sees the reason and not
    // just that the hand-over failed.
    QVERIFY(s.lastNotice().contains(QStringLiteral("remark refused")));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog("handover_dialog"));
    // The button has to come back after a failure; the second attempt below uses the same dialog
    // with its fields still filled.
    QVERIFY(s.enabled("handover_confirm"));
    // The remark is saved before the shift is ended. In the reverse order this failure would leave
    // a closed shift without its remark, and the retry would be refused.
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), id);

    // Once the remark can be saved, the same dialog ends the shift with it.
    DBHelper::exec(QStringLiteral("DROP TRIGGER refuse_remark"));
    QVERIFY(s.click("handover_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班完成"));
    const Record row = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { id });
    QCOMPARE(row.value("status").toString(), QStringLiteral("closed"));
    // The blanks typed around the text are cut off before it is stored.
    QCOMPARE(row.value("remark").toString(), QStringLiteral("零钱不足"));
    QCOMPARE(row.value("actual_cash").toDouble(), 100.0);
}

void TstShiftCard::blankRemarkIsNotSaved()
{
    CardStation<ShiftCard> s;
    const qint64 id = DBHelper::startShift(3, QStringLiteral("收银员甲"));
    s.load();
    // Any remark update would be refused: a blank remark must not try one.
    DBHelper::exec(QStringLiteral("CREATE TRIGGER refuse_remark BEFORE UPDATE OF remark ON shift_records "
                                  "BEGIN SELECT RAISE(ABORT, 'remark refused'); END"));
    QVERIFY(s.click("shift_end"));
    s.type("handover_remark", QStringLiteral("   "));
    QVERIFY(s.click("handover_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班完成"));
    // A closed shift shows two things at once: no remark was sent, and the statement that closes a
    // shift does not set the remark column itself, since the trigger would have refused that too.
    QCOMPARE(DBHelper::queryOne(QStringLiteral("SELECT status FROM shift_records WHERE id = ?"), { id })
                 .value("status")
                 .toString(),
        QStringLiteral("closed"));
}

void TstShiftCard::listsFiveWithLiveTotal()
{
    CardStation<ShiftCard> s;
    for (int i = 0; i < 6; ++i) {
        // The starts lie an hour apart, from ten hours before the fixed time for i = 0 to five
        // hours before it for i = 5, so "latest first" has one clear answer.
        Clock::setNow(shellfx::kNow.addSecs(-3600 * (10 - i)));
        const qint64 id = DBHelper::startShift(1, QStringLiteral("员工%1").arg(i));
        DBHelper::endShift(id, 10.0, 0.0);
    }
    // The clock goes back to the fixed time so that the open shift is the newest and takes row 0.
    Clock::setNow(shellfx::kNow);
    // A name containing markup, for the plain-text check on its label further down.
    DBHelper::startShift(9, QStringLiteral("<b>当班</b>"));
    paidOrder(88, QStringLiteral("现金"));
    s.load();
    // Seven shifts are stored, six closed and one open. Rows 0 to 4 must exist and row 5 must not.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(s.find<QWidget>(QStringLiteral("shift_record_%1").arg(i)), qPrintable(QString::number(i)));
    QVERIFY(!s.find<QWidget>(QStringLiteral("shift_record_5")));
    // The open shift's row carries the live total of the status box, not its stored zero.
    QCOMPARE(s.text("shift_record_amount_0"), QStringLiteral("¥88.00"));
    // The stored total is still zero while a shift runs, so the ¥88.00 in the row has to come from
    // the orders.
    QCOMPARE(DBHelper::getActiveShift().value("total_amount").toDouble(), 0.0);
    auto* row = s.find<QWidget>("shift_record_0");
    const QList<QLabel*> labels = row->findChildren<QLabel*>();
    // text() returns the source string even when the label renders it as bold, so the format must
    // be checked as well. With automatic detection the tags in the name would be taken as
    // formatting and not shown.
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("<b>当班</b>") && l->textFormat() == Qt::PlainText;
    }));
    QVERIFY(std::any_of(labels.begin(), labels.end(),
        [](QLabel* l) { return l->text() == QStringLiteral("12月14日 12:00 ~ 进行中"); }));
}

void TstShiftCard::failedFiguresStillShowShift()
{
    CardStation<ShiftCard> s;
    // A first load without a shift, so that what follows is caused by the damaged row alone.
    s.load();
    const qint64 id = DBHelper::startShift(3, QStringLiteral("收银员甲"));
    // A shift whose start cannot be read has no figures; the shift itself still shows.
    DBHelper::exec(QStringLiteral("UPDATE shift_records SET start_time = '' WHERE id = %1").arg(id));
    const qsizetype before = s.noticeCount();
    s.load();
    // The line with orders and amount is left out, not filled with zeros that would look like real
    // figures. The empty start time is shown as nothing after its label.
    QCOMPARE(s.text("shift_status"), QStringLiteral("👤 当前班次\n操作员: 收银员甲\n开始时间: "));
    QVERIFY(!s.enabled("shift_start"));
    // The shift must still be possible to end although its figures could not be read.
    QVERIFY(s.enabled("shift_end"));
    // Exactly one more notice: the failed part of the load is reported once, not again by each
    // piece of the card that needed it.
    QCOMPARE(s.noticeCount(), before + 1);
    QVERIFY(s.lastNotice().startsWith(QStringLiteral("加载交接班数据失败: ")));
}

void TstShiftCard::clientRoadHandOver()
{
    CardStation<ShiftCard> s(true);
    QVERIFY(s.serving);
    Prefs::setInt(QStringLiteral("current_employee_id"), 5);
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("客户端收银"));
    s.load();
    QVERIFY(s.click("shift_start"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("接班成功"));
    s.waitIdle();
    const Record opened = DBHelper::getActiveShift();
    QCOMPARE(opened.value("employee_name").toString(), QStringLiteral("客户端收银"));
    QCOMPARE(opened.value("employee_id").toLongLong(), 5);

    // Sales on the main station; the count goes over, the main station works out the difference.
    Clock::setNow(shellfx::kNow.addSecs(600));
    paidOrder(300, QStringLiteral("现金"));
    // Sales are written on the main station without telling the card, so it is loaded again to
    // bring them into the status box.
    s.load();
    QVERIFY(s.text("shift_status").endsWith(QStringLiteral("订单数: 1 | 金额: ¥300.00")));
    QVERIFY(s.click("shift_end"));
    QTRY_COMPARE(s.text("handover_cash_amount"), QStringLiteral("¥300.00"));
    Clock::setNow(shellfx::kNow.addSecs(900));
    // Made after the dialog read its ¥300.00, so the figures in the dialog are out of date when
    // the shift is handed over.
    paidOrder(50, QStringLiteral("现金"));
    s.type("handover_cash", QStringLiteral("345.5"));
    s.type("handover_remark", QStringLiteral("客户端交班"));
    QVERIFY(s.click("handover_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班完成"));
    s.waitIdle();
    const Record row = newestShift();
    QCOMPARE(row.value("status").toString(), QStringLiteral("closed"));
    QCOMPARE(row.value("actual_cash").toDouble(), 345.5);
    QCOMPARE(row.value("cash_amount").toDouble(), 350.0);
    // 345.5 - (300 + 50) = -4.5. Worked out from the dialog's older 300 it would have been 45.5, a
    // surplus in place of a shortfall.
    QCOMPARE(row.value("difference").toDouble(), -4.5);
    QCOMPARE(row.value("remark").toString(), QStringLiteral("客户端交班"));
    QCOMPARE(s.text("shift_status"), QStringLiteral("ⓘ 当前无进行中的班次"));
}

void TstShiftCard::clientRoadRefusalsShowRed()
{
    CardStation<ShiftCard> s(true);
    QVERIFY(s.serving);
    signIn(4, QStringLiteral("甲"));
    s.load();
    // The main station opens a shift after this card loaded: 接班 here is refused.
    const qint64 first = DBHelper::startShift(2, QStringLiteral("主站收银"));
    QVERIFY(s.click("shift_start"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("当前已有进行中的班次，请先交班"));
    s.waitIdle();
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), first);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM shift_records")).toInt(), 1);

    // The shift ends on the main station while the dialog is open: the hand-over is refused.
    QVERIFY(s.click("shift_end"));
    QVERIFY(s.dialog("handover_dialog"));
    // Ends the shift with a counted amount of 0.0. The 10 typed below differs from it, so the
    // value stored at the end tells which hand-over was written.
    DBHelper::endShift(first, 0.0, 0.0);
    s.type("handover_cash", QStringLiteral("10"));
    QVERIFY(s.click("handover_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班失败: 该班次已结束"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog("handover_dialog"));
    // The refusal keeps the dialog and the typed amount, as a refused amount does on the local
    // road.
    QCOMPARE(s.find<QLineEdit>("handover_cash")->text(), QStringLiteral("10"));
    QVERIFY(
        DBHelper::queryOne(QStringLiteral("SELECT actual_cash FROM shift_records WHERE id = ?"), { first })
            .value("actual_cash")
            .toDouble()
        == 0.0);

    // An unreachable main station: 接班 cannot re-check and refuses with the reason.
    s.dialog("handover_dialog")->reject();
    // With no shift left, the next load enables the start button again for the last part of the
    // test.
    DBHelper::exec(QStringLiteral("DELETE FROM shift_records"));
    s.load();
    QVERIFY(s.enabled("shift_start"));
    // Stopped after the load, so the card still believes it is connected and the click itself runs
    // into the missing server.
    ApiServer::resetForTest();
    QVERIFY(s.click("shift_start"));
    // A failing connection can take longer to be reported than the usual wait of QTRY_VERIFY,
    // hence the longer limit.
    QTRY_VERIFY_WITH_TIMEOUT(s.lastNotice().startsWith(QStringLiteral("接班失败: ")), 20000);
    QTRY_VERIFY(s.enabled("shift_start"));
    // The database can still be read here without the server. It proves that the failed attempt
    // opened no shift.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM shift_records")).toInt(), 0);
}

void TstShiftCard::handOverEnterNeedsACount_data()
{
    QTest::addColumn<QString>("counted");
    QTest::addColumn<QString>("focus"); // the widget that takes the Enter
    QTest::newRow("empty, in the field") << ""
                                         << "handover_cash";
    QTest::newRow("blank, in the field") << "  "
                                         << "handover_cash";
    // Here the focus is on the button itself, where Enter would normally press it. It must be held
    // back just as in the field, so that an absent-minded Enter does not close the shift
    // uncounted.
    QTest::newRow("empty, on 确认交班") << ""
                                        << "handover_confirm";
    QTest::newRow("counted, in the field") << "1300"
                                           << "handover_cash";
}

void TstShiftCard::handOverEnterNeedsACount()
{
    QFETCH(QString, counted);
    QFETCH(QString, focus);
    // The station's dialog frame: Enter is the dialog's action, 确认交班.
    DialogFrame::install(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    CardStation<ShiftCard> s;
    const qint64 id = DBHelper::startShift(3, QStringLiteral("收银员甲"));
    s.load();
    QVERIFY(s.click("shift_end"));
    QDialog* dialog = s.dialog("handover_dialog");
    QVERIFY(dialog);
    // Waiting for the figures makes sure that an Enter without effect is due to the missing count
    // and not to a dialog that is still loading.
    QTRY_VERIFY(s.find<QWidget>("handover_loading")->isHidden());
    s.type("handover_cash", counted);
    QWidget* target = s.find<QWidget>(focus);
    // The key goes to the widget named in the row, and the focus is moved there first, as it would
    // be for a cashier at the keyboard.
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    // Queries the row at each call, so the same helper shows the shift before and after it is
    // ended.
    const auto shift = [id] {
        return DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { id });
    };
    // Trimmed, so that the row with two blanks belongs to the uncounted ones.
    if (!counted.trimmed().isEmpty()) {
        // With a count, Enter ends the shift as the click does.
        QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班完成"));
        QCOMPARE(shift().value("actual_cash").toDouble(), counted.toDouble());
        return;
    }
    // Nothing counted: the shift stays open, the cursor is in the field, a line asks to count.
    QTest::qWait(20);
    // The short pause before this gives a hand-over started by mistake the time to reach the
    // database.
    QCOMPARE(shift().value("status").toString(), QStringLiteral("active"));
    QVERIFY(s.dialog("handover_dialog"));
    // Asks the dialog for its focus child, which works even if the offscreen window is not the
    // active one. In the row for the button this proves that the cursor was moved into the field.
    QCOMPARE(dialog->focusWidget(), s.find<QWidget>("handover_cash"));
    QCOMPARE(s.text("handover_cash_error"), QStringLiteral("请先清点现金，填写实际现金金额"));
    // A click on 确认交班 still ends it without a count.
    QVERIFY(s.click("handover_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("交班完成"));
    QCOMPARE(shift().value("status").toString(), QStringLiteral("closed"));
    // The deliberate click stores NULL, the same result as the "no count" row of
    // handOverUsesFiguresAtConfirm().
    QVERIFY(shift().value("actual_cash").isNull());
}

QTEST_MAIN(TstShiftCard)
#include "tst_shift_card.moc"
