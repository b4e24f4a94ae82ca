/*
 * Plays a cashier's clicks and keys through the checkout's windows, then checks what is on screen,
 * what the database holds and how often the outcome callback fired. A test builds a sale with
 * sale(), starts it with open() and picks a method with choose(); the callbacks leave their marks
 * in f.log and ended. Payments and cancellations may finish through the event loop, so tests wait
 * on ended before they read the stored orders. A few tests skip the windows and check amount
 * parsing, number reading and the QR encoder directly.
 */
#include "checkout_fixture.h"
#include "dialog_driver.h"

#include "app/checkout/checkout_dialogs.h"
#include "app/shell/theme.h"
#include "app/widgets/qr_view.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The checkout dialogs driven offscreen by object names: the summary, cash with change,
// the shop's QR code, the member's balance, and how each road ends.
class TstCheckoutDialogs : public QObject
{
    Q_OBJECT
private slots:
    // The dialogs' colours come from the application's style sheet, as in the program.
    void initTestCase() { Theme::apply(*qApp); }
    // Qt Test runs this before each data row as well as each test, so rows do not see one
    // another's orders, notices or outcomes.
    void init()
    {
        f.fresh();
        ended.clear();
        screen = new QWidget;
        screen->resize(800, 600);
        screen->show();
    }
    void cleanup()
    {
        // Dialogs are dismissed before the window they were opened over is deleted, and the
        // fixture ends last, when that window can no longer call into it.
        closeAllDialogs();
        delete screen;
        f.done();
    }

    void summaryLines_data();
    void summaryLines();
    void cashChangeAndConfirm_data();
    void cashChangeAndConfirm();
    void cashChips_data();
    void cashChips();
    void parseAmount_data();
    void parseAmount();
    void qrDialog_data();
    void qrDialog();
    void qrCodeDecodes();
    void qrTooLongAndCache();
    void memberPay_data();
    void memberPay();
    void recordNumbers_data();
    void recordNumbers();
    void everyRoadEndsOnce_data();
    void everyRoadEndsOnce();
    void doublePressPaysOnce();
    void refusedRoleOpensNothing();
    void choiceTakesNoEnter_data();
    void choiceTakesNoEnter();

private:
    // A sale not stored yet: orderIds stays empty, so paying it creates the order. sale(25) is one
    // dish at 25, with 25 as both subtotal and amount due.
    CheckoutData sale(double finalAmount)
    {
        CheckoutData d;
        d.items = { { "宫保鸡丁", finalAmount, 1, "", "热菜间", "" } };
        d.subtotal = d.finalAmount = finalAmount;
        d.operatorName = "小王";
        return d;
    }
    void open(const CheckoutData& d)
    {
        // The callbacks write into the same log as the notices, so one list shows whether each
        // came and how often. The outcome goes to a list of its own, because cancelled and refused
        // checkouts report there too.
        CheckoutService::showCheckoutDialog(
            screen, d, [this] { f.log << "done"; }, [this] { f.log << "paid"; },
            [this](const CheckoutOutcome& o) { ended << o; });
        // On failure QVERIFY returns from this helper only; the test is marked as failed but its
        // next line still runs.
        QVERIFY(shownDialog("checkout_dialog"));
    }
    // Takes the button's object name, such as pay_cash, and not the word stored with the order,
    // which is 现金 for that button.
    void choose(const QString& method)
    {
        auto* b = inDialog<QPushButton>("checkout_dialog", method);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    CheckoutFixture f;
    QWidget* screen = nullptr;
    // One entry for each reported end, so its size shows whether a checkout ended once, twice or
    // not yet.
    QList<CheckoutOutcome> ended;
};

void TstCheckoutDialogs::summaryLines_data()
{
    QTest::addColumn<double>("discount");
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("rounding");
    QTest::addColumn<QString>("discountText"); // empty: no line
    QTest::addColumn<QString>("roundingText");
    QTest::addColumn<QString>("roundingColour");

    QTest::newRow("plain") << 0.0 << "" << 0.0 << ""
                           << ""
                           << "";
    // The amount decides whether the line appears: a label left on a sale with nothing taken off
    // must not bring it up.
    QTest::newRow("label without discount") << 0.0 << "8.8折" << 0.0 << ""
                                            << ""
                                            << "";
    QTest::newRow("discount") << 12.5 << "8.8折" << 0.0 << "-¥12.50"
                              << ""
                              << "";
    // The minus sign stands after the ¥ here, while a discount has it in front and a rounding up
    // has its plus in front. Green marks a rounding in the guest's favour, red one against.
    QTest::newRow("rounding down") << 0.0 << "" << -0.5 << ""
                                   << "¥-0.50"
                                   << "#2e7d32";
    QTest::newRow("rounding up") << 0.0 << "" << 0.5 << ""
                                 << "+¥0.50"
                                 << "#d32f2f";
    // Both parts at once: 100 - 5 - 0.3 leaves ¥94.70 to pay.
    QTest::newRow("both") << 5.0 << "减¥5" << -0.3 << "-¥5.00"
                          << "¥-0.30"
                          << "#2e7d32";
}

void TstCheckoutDialogs::summaryLines()
{
    QFETCH(double, discount);
    QFETCH(QString, type);
    QFETCH(double, rounding);
    QFETCH(QString, discountText);
    QFETCH(QString, roundingText);
    QFETCH(QString, roundingColour);

    CheckoutData d = sale(100);
    d.subtotal = 100;
    d.discountAmount = discount;
    d.discountType = type;
    d.roundingAmount = rounding;
    // Worked out from the same parts the dialog is given, because the dialog shows the final
    // amount it receives and the expected text below is made from it.
    d.finalAmount = 100 - discount + rounding;
    open(d);
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_subtotal")->text(), QString("¥100.00"));
    auto* finalLabel = inDialog<QLabel>("checkout_dialog", "sum_final");
    QCOMPARE(finalLabel->text(), "¥" + QString::number(d.finalAmount, 'f', 2));
    QVERIFY(paintsColour(finalLabel, QColor("#d32f2f")));

    auto* disc = inDialog<QLabel>("checkout_dialog", "sum_discount");
    // A line that does not apply has no label at all, so the lookup gives null. Presence is
    // compared first, and the text is read only when the label exists.
    QCOMPARE(disc != nullptr, !discountText.isEmpty());
    if (disc) {
        QCOMPARE(disc->text(), discountText);
        QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_discount_caption")->text(), "折扣 (" + type + "):");
        QVERIFY(paintsColour(disc, QColor("#d32f2f")));
    }
    auto* round = inDialog<QLabel>("checkout_dialog", "sum_rounding");
    QCOMPARE(round != nullptr, !roundingText.isEmpty());
    if (round) {
        QCOMPARE(round->text(), roundingText);
        QVERIFY(paintsColour(round, QColor(roundingColour)));
        // The wrong colour must be absent too. The two differ by 165 in red alone (211 against
        // 46), far beyond paintsColour's tolerance of 24, so one cannot pass for the other.
        const QString other = roundingColour == "#2e7d32" ? "#d32f2f" : "#2e7d32";
        QVERIFY(!paintsColour(round, QColor(other)));
    }
    // The four methods, in order.
    for (const char* name : { "pay_cash", "pay_wechat", "pay_alipay", "pay_member" })
        QVERIFY(inDialog<QPushButton>("checkout_dialog", name));
}

void TstCheckoutDialogs::cashChangeAndConfirm_data()
{
    QTest::addColumn<double>("due");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("panel"); // empty: no panel
    QTest::addColumn<bool>("accepted");

    QTest::newRow("empty") << 25.0 << ""
                           << "" << false;
    // With nothing due, an empty field is enough to confirm; with 25 due, the row above, it is
    // not.
    QTest::newRow("empty, nothing due") << 0.0 << ""
                                        << "" << true;
    QTest::newRow("exact") << 25.0 << "25"
                           << "找零: ¥0.00" << true;
    QTest::newRow("change") << 37.2 << "100"
                            << "找零: ¥62.80" << true;
    QTest::newRow("short") << 37.2 << "20"
                           << "还差: ¥17.20" << false;
    // The tightest refusal: 3720 fen due against 3719 received.
    QTest::newRow("one fen short") << 37.2 << "37.19"
                                   << "还差: ¥0.01" << false;
    // The amount shown is accepted even when the sum behind it carries double noise.
    QTest::newRow("0.1+0.2 as shown") << 0.1 + 0.2 << "0.30"
                                      << "找零: ¥0.00" << true;
    // The due amount shows as ¥33.48 and counts as 3348 fen, the same as the typed text, so the
    // change is exactly zero. A comparison of raw doubles could refuse it over a difference nobody
    // can see.
    QTest::newRow("9折 of 37.2 as shown") << 37.2 * 0.9 << "33.48"
                                          << "找零: ¥0.00" << true;
    QTest::newRow("letters") << 10.0 << "abc"
                             << "" << false;
    QTest::newRow("negative") << 10.0 << "-50"
                              << "" << false;
    // Far more than the 10 due, yet refused: an amount with more than seven digits before the
    // point is unreadable, so it counts as no amount and the panel stays blank.
    QTest::newRow("eight digits") << 10.0 << "12345678"
                                  << "" << false;
    // Would cover the 10 due, but there is no half fen, so the text is refused and not rounded.
    QTest::newRow("three decimals") << 10.0 << "10.005"
                                    << "" << false;
    // A general number parser would read this as 1000; here only digits and one point make an
    // amount.
    QTest::newRow("exponent") << 10.0 << "1e3"
                              << "" << false;
    // Zero leaves the panel blank and does not show ¥10.00 as missing.
    QTest::newRow("zero") << 10.0 << "0"
                          << "" << false;
}

// Types an amount, checks the panel, then confirms. An accepted amount must store one paid order
// and open the success dialog; a refused one must change nothing and leave the cash dialog open
// for another try.
void TstCheckoutDialogs::cashChangeAndConfirm()
{
    QFETCH(double, due);
    QFETCH(QString, typed);
    QFETCH(QString, panel);
    QFETCH(bool, accepted);

    open(sale(due));
    choose("pay_cash");
    // The cash dialog takes the place of the choice, so a second method cannot be picked behind
    // it.
    QVERIFY(!shownDialog("checkout_dialog"));
    auto* input = inDialog<QLineEdit>("cash_dialog", "cash_received");
    QVERIFY(input);
    QCOMPARE(inDialog<QLabel>("cash_dialog", "cash_due")->text(), "应付: ¥" + QString::number(due, 'f', 2));
    auto* confirmButton = inDialog<QPushButton>("cash_dialog", "cash_confirm");
    // Measured before typing and inside the dialog's own window, so a move of the window does not
    // matter, only a shift in the layout. A button that jumped while the cashier types would be
    // easy to miss.
    const int confirmTop = confirmButton->mapTo(confirmButton->window(), QPoint()).y();
    QTest::keyClicks(input, typed);
    auto* change = inDialog<QLabel>("cash_dialog", "cash_change");
    // The panel keeps its place whether it shows something or not: the confirm button stays.
    QVERIFY(change->isVisible());
    QCOMPARE(change->text().isEmpty(), panel.isEmpty());
    QCOMPARE(confirmButton->mapTo(confirmButton->window(), QPoint()).y(), confirmTop);
    if (!panel.isEmpty()) {
        QCOMPARE(change->text(), panel);
        QVERIFY(paintsColour(change, QColor(panel.startsWith("找零") ? "#2e7d32" : "#d32f2f")));
    }

    // Counted just before confirming: the sale is stored by the confirmation and not by opening
    // the dialogs.
    const qint64 before = f.orderCount();
    QTest::mouseClick(inDialog<QPushButton>("cash_dialog", "cash_confirm"), Qt::LeftButton);
    if (accepted) {
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(ended[0].paid());
        QVERIFY(!shownDialog("cash_dialog"));
        QCOMPARE(f.orderCount(), before + 1);
        // The order's number is made during payment, so the newest id is how the test finds it.
        const Record o = DBHelper::queryOne("SELECT * FROM orders ORDER BY id DESC LIMIT 1");
        QCOMPARE(o.value("payment_method").toString(), QString("现金"));
        QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
        // The success dialog names the order, the method and the amount.
        QVERIFY(shownDialog("pay_success_dialog"));
        QCOMPARE(inDialog<QLabel>("pay_success_dialog", "success_order_no")->text(),
            "单号: " + o.value("order_no").toString());
        QCOMPARE(inDialog<QLabel>("pay_success_dialog", "success_method")->text(), QString("支付方式: 现金"));
        QCOMPARE(inDialog<QLabel>("pay_success_dialog", "success_amount")->text(),
            "金额: ¥" + QString::number(due, 'f', 2));
    } else {
        // Exactly one warning, no order and no outcome: a shortfall does not end the checkout.
        QVERIFY(shownDialog("cash_dialog"));
        QCOMPARE(f.notices(), QStringList({ "warn:收到金额不足" }));
        QCOMPARE(f.orderCount(), before);
        QVERIFY(ended.isEmpty());
    }
}

void TstCheckoutDialogs::cashChips_data()
{
    QTest::addColumn<double>("due");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("filled");
    // This chip rounds up to a whole yuan: 37.2 fills in 38, while 38 stays 38.
    QTest::newRow("整数 37.2") << 37.2 << "cash_chip_round"
                               << "38";
    QTest::newRow("整数 38") << 38.0 << "cash_chip_round"
                             << "38";
    QTest::newRow("整数 0.1+0.2") << 0.1 + 0.2 << "cash_chip_round"
                                  << "1";
    // A plain round-up of the double would give 21. Taken to whole fen first, the amount is 2000,
    // which is 20 yuan exactly.
    QTest::newRow("整数 of noise above a whole") << 20.000000001 << "cash_chip_round"
                                                 << "20";
    QTest::newRow("¥50") << 37.2 << "cash_chip_50"
                         << "50";
    QTest::newRow("¥100") << 37.2 << "cash_chip_100"
                          << "100";
}

void TstCheckoutDialogs::cashChips()
{
    QFETCH(double, due);
    QFETCH(QString, chip);
    QFETCH(QString, filled);
    open(sale(due));
    choose("pay_cash");
    QTest::mouseClick(inDialog<QPushButton>("cash_dialog", chip), Qt::LeftButton);
    QCOMPARE(inDialog<QLineEdit>("cash_dialog", "cash_received")->text(), filled);
    // Filling by chip must update the change panel just as typing does: 38 against 37.20 gives
    // ¥0.80 back.
    QVERIFY(inDialog<QLabel>("cash_dialog", "cash_change")->text().startsWith("找零: ¥"));
}

// Amounts are read into whole fen, so later sums and comparisons carry no double noise: "12.5" is
// 12 * 100 + 50 = 1250.
void TstCheckoutDialogs::parseAmount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("fen"); // -1: unreadable
    QTest::newRow("whole") << "12" << qint64(1200);
    QTest::newRow("one decimal") << "12.5" << qint64(1250);
    QTest::newRow("two decimals") << "0.07" << qint64(7);
    QTest::newRow("point first") << ".5" << qint64(50);
    QTest::newRow("point last") << "8." << qint64(800);
    QTest::newRow("blanks") << " 7 " << qint64(700);
    // The upper bound: seven digits before the point and two after. The next row is one digit
    // longer and refused.
    QTest::newRow("seven digits") << "9999999.99" << qint64(999999999);
    QTest::newRow("eight digits") << "10000000" << qint64(-1);
    QTest::newRow("comma") << "12,5" << qint64(-1);
    QTest::newRow("sign") << "+5" << qint64(-1);
    // Qt's own text-to-double conversion accepts "inf" and "nan", so these two rows hold the
    // parser to digits and a point.
    QTest::newRow("inf") << "inf" << qint64(-1);
    QTest::newRow("nan") << "nan" << qint64(-1);
    QTest::newRow("point alone") << "." << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    // QChar::isDigit is true for these characters, so a check built on it would let them through;
    // only the digits 0 to 9 count.
    QTest::newRow("full-width digits") << "１２" << qint64(-1);
}

void TstCheckoutDialogs::parseAmount()
{
    QFETCH(QString, text);
    QFETCH(qint64, fen);
    // An empty result becomes -1, which cannot be mistaken for a readable amount in the table, as
    // none there is below zero.
    const std::optional<qint64> got = CheckoutDialogs::parseAmountFen(text);
    QCOMPARE(got.value_or(-1), fen);
}

void TstCheckoutDialogs::qrDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("link");
    QTest::newRow("wechat with code") << "pay_wechat"
                                      << "微信"
                                      << "wechat_qrcode_url"
                                      << "wxp://f2f0abc";
    // An empty link means the setting is not written at all, as on a shop that has not set up its
    // code.
    QTest::newRow("wechat without code") << "pay_wechat"
                                         << "微信"
                                         << "wechat_qrcode_url"
                                         << "";
    QTest::newRow("alipay with code") << "pay_alipay"
                                      << "支付宝"
                                      << "alipay_qrcode_url"
                                      << "https://qr.alipay.test/x1";
    QTest::newRow("alipay without code") << "pay_alipay"
                                         << "支付宝"
                                         << "alipay_qrcode_url"
                                         << "";
}

void TstCheckoutDialogs::qrDialog()
{
    QFETCH(QString, button);
    QFETCH(QString, method);
    QFETCH(QString, key);
    QFETCH(QString, link);
    if (!link.isEmpty())
        Prefs::setString(key, link);
    open(sale(42));
    choose(button);
    // Both texts are there with or without a code, so the guest can still be told the amount.
    QCOMPARE(inDialog<QLabel>("qr_pay_dialog", "qr_title")->text(), method + "收款");
    QCOMPARE(inDialog<QLabel>("qr_pay_dialog", "qr_due")->text(), QString("应付: ¥42.00"));
    auto* qr = inDialog<QrView>("qr_pay_dialog", "qr_code");
    auto* hint = inDialog<QLabel>("qr_pay_dialog", "qr_hint");
    // The dialog holds either the code or the hint, and the lookup gives null for the one not
    // made. Both halves are checked, so the two cannot appear together.
    if (link.isEmpty()) {
        QVERIFY(!qr);
        QCOMPARE(hint->text(), "请先在设置-收款码管理中配置" + method + "收款码");
    } else {
        QVERIFY(!hint);
        QCOMPARE(qr->text(), link);
        QVERIFY(qr->hasCode());
        QCOMPARE(qr->size(), QSize(200, 200));
    }
    // Confirmed by hand, with or without a code.
    QTest::mouseClick(inDialog<QPushButton>("qr_pay_dialog", "qr_confirm"), Qt::LeftButton);
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(ended[0].paid());
    // The order stores the method's word, such as 微信, and not the name of the button pressed.
    const Record o = DBHelper::queryOne("SELECT * FROM orders ORDER BY id DESC LIMIT 1");
    QCOMPARE(o.value("payment_method").toString(), method);
    QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
}

// Reads the painted code back with an outside decoder, which shows that a scanner gets the same
// text and not merely that something was drawn.
void TstCheckoutDialogs::qrCodeDecodes()
{
    const QString zbar = QStandardPaths::findExecutable("zbarimg");
    if (zbar.isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed");
    // Drawn in a card colour on white, as the payment-code screen draws it.
    const QString link = "https://pay.example.test/c/7Fq9?shop=拓岚&amt=42";
    // The link mixes Chinese characters with ? and &, so a wrong text encoding shows as a
    // mismatch. The coloured modules must also stand out enough from the white to be read.
    QrView view(link, 180, QColor(0x07, 0xC1, 0x60));
    QTemporaryDir dir;
    const QString png = dir.filePath("qr.png");
    QVERIFY(view.grab().save(png));
    QProcess p;
    // --raw prints the content without its type in front, -q keeps other messages away, and
    // -Sbinary asks for the bytes unconverted, so they can be read as UTF-8 below.
    p.start(zbar, { "--raw", "-q", "-Sbinary", png });
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    // Trimmed, because the tool may end its output with a line break that is not part of the code.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), link);
}

void TstCheckoutDialogs::qrTooLongAndCache()
{
    // Past what the largest code holds: no code, the notice in its place, and no crash.
    const QString tooLong(3000, QChar('x'));
    // The largest QR code holds 2953 bytes at its lowest error correction. The lower-case letter
    // matters: capitals use a denser mode that holds 4296 characters, so 3000 of them could fit.
    QrView big(tooLong, 180);
    QVERIFY(!big.hasCode());
    QVERIFY(QrView::encode(tooLong).isNull());
    QVERIFY(!big.grab().isNull());
    QCOMPARE(QrView::tooLongText(), QString("内容过长，无法生成二维码"));
    // The matrix of a text is encoded once.
    const auto a = QrView::encode("wxp://cache-me");
    QVERIFY(a);
    // The same pointer and not merely equal content: the second call hands out the matrix kept
    // from the first.
    QCOMPARE(QrView::encode("wxp://cache-me").data(), a.data());
    // The smallest QR code is 21 modules wide.
    QVERIFY(a->width >= 21);
}

void TstCheckoutDialogs::memberPay_data()
{
    QTest::addColumn<double>("balance");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enterKey");
    QTest::addColumn<QString>("notice"); // empty: paid
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("found") << 100.0 << "13812345678" << false << "" << false;
    QTest::newRow("found by Enter") << 100.0 << "13812345678" << true << "" << false;
    QTest::newRow("trimmed") << 100.0 << "  13812345678 " << false << "" << false;
    // The balance may be used up to the last fen: 25 - 25 leaves 0.
    QTest::newRow("equal balance") << 25.0 << "13812345678" << false << "" << false;
    // One fen short of the 25 due. The member dialog closes on this error, and the balance is
    // named so the cashier can tell the guest.
    QTest::newRow("short") << 24.99 << "13812345678" << false << "error:会员余额不足! 余额: ¥24.99" << false;
    // The start of a stored number finds nobody: charging a member takes the whole number.
    QTest::newRow("part of a phone") << 100.0 << "1381234" << false << "error:未找到该会员" << false;
    QTest::newRow("unknown") << 100.0 << "13900000000" << false << "error:未找到该会员" << false;
    // Blanks count as nothing typed. This is the one failure in the table that keeps the dialog
    // open, as the cashier has simply not started yet.
    QTest::newRow("empty") << 100.0 << "   " << false << "warn:请输入会员手机号" << true;
}

void TstCheckoutDialogs::memberPay()
{
    QFETCH(double, balance);
    QFETCH(QString, typed);
    QFETCH(bool, enterKey);
    QFETCH(QString, notice);
    QFETCH(bool, staysOpen);
    // The second member's number also begins with 138 and the balance is ample, so a payment
    // charged to the wrong person would go through, but the first balance would not drop by 25 and
    // the test would fail.
    const qint64 m = f.member("13812345678", balance);
    f.member("13800000000", 999);
    open(sale(25));
    choose("pay_member");
    auto* phone = inDialog<QLineEdit>("member_dialog", "member_phone");
    QVERIFY(phone);
    QCOMPARE(phone->placeholderText(), QString("输入手机号查找会员"));
    QTest::keyClicks(phone, typed);
    if (enterKey)
        QTest::keyClick(phone, Qt::Key_Return);
    else
        QTest::mouseClick(inDialog<QPushButton>("member_dialog", "member_confirm"), Qt::LeftButton);

    if (notice.isEmpty()) {
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(ended[0].paid());
        const Record o = DBHelper::queryOne("SELECT * FROM orders ORDER BY id DESC LIMIT 1");
        QCOMPARE(o.value("payment_method").toString(), QString("会员"));
        QCOMPARE(f.memberBalance(m), balance - 25);
        QVERIFY(!shownDialog("member_dialog"));
        return;
    }
    // The lookup may answer later, so the notice is waited for before the state of the dialog is
    // checked.
    QTRY_COMPARE(f.notices(), QStringList({ notice }));
    QCOMPARE(bool(shownDialog("member_dialog")), staysOpen);
    // A refused payment takes nothing from the balance and leaves no paid order behind.
    QCOMPARE(f.memberBalance(m), balance);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM orders WHERE payment_status = '已支付'").toLongLong(), 0);
}

void TstCheckoutDialogs::recordNumbers_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("ok");
    QTest::newRow("double") << QVariant(12.5) << 12.5 << true;
    QTest::newRow("integer") << QVariant(qint64(30)) << 30.0 << true;
    QTest::newRow("text") << QVariant("30.5") << 30.5 << true;
    QTest::newRow("text with blanks") << QVariant(" 7 ") << 7.0 << true;
    // Missing and unreadable values give 0 together with a false flag, so a caller can tell them
    // from a real zero.
    QTest::newRow("missing") << QVariant() << 0.0 << false;
    QTest::newRow("words") << QVariant("abc") << 0.0 << false;
    // Qt can convert this text to a double, but an infinite amount is of no use in a sum, so it
    // counts as unreadable.
    QTest::newRow("inf text") << QVariant("inf") << 0.0 << false;
    QTest::newRow("list") << QVariant(QVariantList { 1 }) << 0.0 << false;
}

void TstCheckoutDialogs::recordNumbers()
{
    QFETCH(QVariant, value);
    QFETCH(double, number);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected flag, so a call that leaves the flag untouched fails
    // the check.
    bool got = !ok;
    QCOMPARE(CheckoutService::numberOf(value, &got), number);
    QCOMPARE(got, ok);
}

void TstCheckoutDialogs::everyRoadEndsOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("status");
    QTest::newRow("cancel the choice") << ""
                                       << "checkout_dialog"
                                       << "checkout_cancel" << int(CheckoutOutcome::Status::Cancelled);
    // "Escape" is not a button's name: the test sends the key to the dialog instead of looking for
    // a control.
    QTest::newRow("escape the choice") << ""
                                       << "checkout_dialog"
                                       << "Escape" << int(CheckoutOutcome::Status::Cancelled);
    QTest::newRow("cancel cash") << "pay_cash"
                                 << "cash_dialog"
                                 << "cash_cancel" << int(CheckoutOutcome::Status::Cancelled);
    QTest::newRow("cancel qr") << "pay_alipay"
                               << "qr_pay_dialog"
                               << "qr_cancel" << int(CheckoutOutcome::Status::Cancelled);
    QTest::newRow("cancel member") << "pay_member"
                                   << "member_dialog"
                                   << "member_cancel" << int(CheckoutOutcome::Status::Cancelled);
    QTest::newRow("qr paid") << "pay_wechat"
                             << "qr_pay_dialog"
                             << "qr_confirm" << int(CheckoutOutcome::Status::Paid);
}

void TstCheckoutDialogs::everyRoadEndsOnce()
{
    QFETCH(QString, method);
    QFETCH(QString, dialog);
    QFETCH(QString, action);
    QFETCH(int, status);
    open(sale(18));
    if (!method.isEmpty())
        choose(method);
    QWidget* d = shownDialog(dialog);
    QVERIFY(d);
    if (action == "Escape")
        QTest::keyClick(d, Qt::Key_Escape);
    else
        QTest::mouseClick(d->findChild<QPushButton*>(action), Qt::LeftButton);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(int(ended[0].status), status);
    QVERIFY(!shownDialog(dialog));
    // The wait above is over as soon as one outcome is there. This pause gives a second, late one
    // time to arrive before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(ended.size(), 1);
    // A cancelled sale stores no order and leaves the log quite empty, so neither callback ran and
    // no notice was shown.
    if (status == int(CheckoutOutcome::Status::Cancelled)) {
        QCOMPARE(f.orderCount(), 0);
        QVERIFY(f.log.isEmpty());
    }
}

void TstCheckoutDialogs::doublePressPaysOnce()
{
    // This time the order is already stored and the checkout gets its id, so paying must update
    // it; the order count at the end is still 1.
    const qint64 stored = f.order(30);
    CheckoutData d;
    d.orderIds = { stored };
    d.subtotal = d.finalAmount = 30;
    open(d);
    auto* cash = inDialog<QPushButton>("checkout_dialog", "pay_cash");
    // click() reaches the button even when it is hidden, which a real mouse press could not do, so
    // the second call tests the guard in the code and not the hiding of the window.
    cash->click();
    cash->click(); // the second press lands on a closed dialog
    QCOMPARE(shownDialogCount("cash_dialog"), 1);
    QTest::keyClicks(inDialog<QLineEdit>("cash_dialog", "cash_received"), "50");
    auto* confirm = inDialog<QPushButton>("cash_dialog", "cash_confirm");
    // The test lets no events run between these two presses, so the second can arrive while the
    // first payment is still under way.
    confirm->click();
    confirm->click();
    QTRY_COMPARE(ended.size(), 1);
    QTest::qWait(20);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(f.log.count("paid"), 1);
    QCOMPARE(f.log.count("done"), 1);
    // One success notice, with the ¥30 due and not the ¥50 handed over.
    QCOMPARE(f.notices(), QStringList({ "ok:结账成功！金额: ¥30.00" }));
    QCOMPARE(f.orderCount(), 1);
}

void TstCheckoutDialogs::refusedRoleOpensNothing()
{
    Prefs::setString("current_employee_role", "传菜员");
    // Called directly, because open() requires the dialog to appear and here it must not.
    CheckoutService::showCheckoutDialog(
        screen, sale(10), [this] { f.log << "done"; }, [this] { f.log << "paid"; },
        [this](const CheckoutOutcome& o) { ended << o; });
    QVERIFY(!shownDialog("checkout_dialog"));
    // Not waited for: the refusal is reported before the call returns.
    QCOMPARE(ended.size(), 1);
    // Refused is a status apart from Cancelled, so the caller can tell a missing right from a
    // change of mind.
    QCOMPARE(ended[0].status, CheckoutOutcome::Status::Refused);
    QCOMPARE(f.notices(), QStringList({ "error:无权访问此功能（当前角色：传菜员）" }));
    QCOMPARE(f.orderCount(), 0);
}

// Enter must not choose a payment method by accident, whether it comes from the main keys or the
// keypad, and even when a button has the focus.
void TstCheckoutDialogs::choiceTakesNoEnter_data()
{
    QTest::addColumn<QString>("focus"); // empty: where the dialog puts it
    QTest::addColumn<int>("key");
    QTest::newRow("Return, as opened") << "" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter, as opened") << "" << int(Qt::Key_Enter);
    QTest::newRow("Return on 微信") << "pay_wechat" << int(Qt::Key_Return);
    QTest::newRow("Return on 取消") << "checkout_cancel" << int(Qt::Key_Return);
}

void TstCheckoutDialogs::choiceTakesNoEnter()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    open(sale(58));
    QWidget* dialog = shownDialog("checkout_dialog");
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter then presses one
    // of them. Checking each button first gives a failure that names it.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        QVERIFY2(!b->isDefault(), qPrintable(b->objectName()));
    // If nothing in the dialog has the focus, the key goes to the dialog itself, where default
    // buttons are handled.
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    if (!focus.isEmpty()) {
        target = inDialog<QWidget>("checkout_dialog", focus);
        target->setFocus();
    }
    // Qt marks the keypad's Enter with its own modifier, so the key is sent the way a real keypad
    // sends it.
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // Nothing picked, nothing ended: the choice stays open.
    QVERIFY(shownDialog("checkout_dialog"));
    for (const char* next : { "cash_dialog", "qr_pay_dialog", "member_dialog" })
        QVERIFY2(!shownDialog(next), next);
    QVERIFY(ended.isEmpty());
    // A press still picks.
    choose("pay_cash");
    // Shows that the buttons still work after the ignored key; a choice that had stopped
    // responding would pass the checks above.
    QVERIFY(shownDialog("cash_dialog"));
}

// Creates a full QApplication, which widgets need; the variant without a GUI would not do here.
QTEST_MAIN(TstCheckoutDialogs)
#include "tst_checkout_dialogs.moc"
