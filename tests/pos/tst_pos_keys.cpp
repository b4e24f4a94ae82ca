/*
 * Sends key presses to the ordering page through PosFlowFixture and compares what becomes visible
 * or stored with the expected values. Three of the tests take their rows from a matching _data
 * function, while the held-key test is one straight sequence. For the function keys, effectOf
 * takes counts before the press and turns the differences into a short string, so one column can
 * describe a dialog, a stored order, a notice or a closed page. The fixture is shared by the tests
 * and is reset around each row.
 */
#include "pos_flow_fixture.h"

// The ordering screen from the keyboard: the typed quantity, the function keys of both
// modes, Esc and the exit confirmation, and held keys that must act once.
class TstPosKeys : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each data row, not just once per test function.
    void init() { f.freshFlow(); }
    void cleanup() { f.doneFlow(); }
    void typedQuantity_data();
    void typedQuantity();
    void functionKeys_data();
    void functionKeys();
    void exitDialog_data();
    void exitDialog();
    void heldKeysActOnce();

private:
    // What a key did, as far as a person sees it.
    QString effectOf(const std::function<void()>& act);
    PosFlowFixture f;
};

void TstPosKeys::typedQuantity_data()
{
    // Keys: a digit or "." of the main keyboard, "B" Backspace, "k<c>" the keypad, "r<c>" a
    // repeat of the held key <c>.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("added"); // 0: the tap adds nothing
    QTest::newRow("12") << "1 2"
                        << "12" << 12.0;
    // A point typed into an empty entry gets a zero in front: ". 5" reads "0.5".
    QTest::newRow("leading point") << ". 5"
                                   << "0.5" << 0.5;
    QTest::newRow("second point ignored") << "1 . . 5"
                                          << "1.5" << 1.5;
    // The second Backspace meets an entry that is already empty. With nothing typed, the tap adds
    // one.
    QTest::newRow("backspace to empty") << "3 B B"
                                        << "" << 1.0;
    QTest::newRow("keypad digits ignored") << "k1 k2"
                                           << "" << 1.0;
    // Unlike the keypad digits, the keypad point is accepted. The unfinished "2." still counts as
    // 2.
    QTest::newRow("keypad point") << "2 k."
                                  << "2." << 2.0;
    QTest::newRow("repeats ignored") << "5 r5 r5"
                                     << "5" << 5.0;
    // The 8 and 9 are dropped. The tap then adds nothing at 1234567, and the entry stays.
    QTest::newRow("seven characters at most") << "1 2 3 4 5 6 7 8 9"
                                              << "1234567" << 0.0;
    QTest::newRow("zero adds nothing") << "0"
                                       << "0" << 0.0;
    // The zeros stay in the text, yet the quantity added is 3.
    QTest::newRow("leading zeros") << "0 0 3"
                                   << "003" << 3.0;
}

void TstPosKeys::typedQuantity()
{
    // The "typed" column is not fetched here because QTEST looks it up by name.
    QFETCH(QString, keys);
    QFETCH(double, added);
    f.open();
    for (const QString& k : keys.split(' ', Qt::SkipEmptyParts)) {
        // The last character names the key and a prefix only says how it is sent, so "k2" and "r2"
        // both give the 2 key.
        const QChar c = k.back();
        // Qt's digit key codes are consecutive, so '7' gives Key_0 + 7, which is Key_7. A new
        // letter token needs its own case, since digitValue() returns -1 for it.
        const int code = c == 'B' ? Qt::Key_Backspace
            : c == '.'            ? Qt::Key_Period
                                  : Qt::Key_0 + c.digitValue();
        if (k.startsWith('k'))
            f.key(code, Qt::KeypadModifier);
        else if (k.startsWith('r')) {
            // The final true marks the event as an auto-repeat, which is what tells a held key
            // from a fresh press.
            QKeyEvent ev(QEvent::KeyPress, code, Qt::NoModifier, QString(c), true);
            QApplication::sendEvent(f.page(), &ev);
        } else
            f.key(code);
    }
    QTEST(f.page()->quantityInput(), "typed");
    QVERIFY(f.tapDish(1));
    if (added == 0) {
        QVERIFY(f.page()->cart().isEmpty());
        QTEST(f.page()->quantityInput(), "typed"); // stays for the next tap
    } else {
        QCOMPARE(f.page()->cart().size(), 1);
        QCOMPARE(f.page()->cart().items().first().quantity, added);
        // A tap that adds a line uses up the entry, so the next quantity starts from empty.
        QCOMPARE(f.page()->quantityInput(), QString());
    }
}

// Returns the effects joined by '|' in the fixed order of the checks below, or an empty string if
// none is found. F1 on a table with one line gives "order|下单成功".
QString TstPosKeys::effectOf(const std::function<void()>& act)
{
    // The key may destroy the page. QPointer then turns null, so this must be tested after act()
    // before the page is used again.
    QPointer<PosPage> page = f.page();
    const int lines = page->cart().size();
    const int held = PosHeldCarts::of(page->tableId()).size();
    const qsizetype orders = PosFlowFixture::orders().size();
    const qsizetype notices = f.host()->records().size();
    act();
    f.settle();
    QStringList out;
    if (!page)
        return QStringLiteral("left");
    if (shownDialog("checkout_dialog"))
        out << "checkout";
    // The checkout was already reported above; without this exclusion it would appear twice.
    if (QWidget* m = PosPageFixture::modal(); m && m->objectName() != "checkout_dialog")
        out << m->objectName();
    if (f.overlay("pos_discount_dialog"))
        out << "discount";
    if (PosHeldCarts::of(page->tableId()).size() != held)
        out << "held";
    if (PosFlowFixture::orders().size() != orders)
        out << "order";
    // A smaller cart counts as a removal only if nothing else was found, so a cart that shrinks
    // while being held or ordered is not also called "removed".
    if (page->cart().size() < lines && out.isEmpty())
        out << "removed";
    // Only the first new notice is reported, cut to four characters, so the rows do not depend on
    // the text that follows.
    if (f.host()->records().size() > notices)
        out << f.host()->records().at(notices).message.left(4);
    return out.join('|');
}

void TstPosKeys::functionKeys_data()
{
    QTest::addColumn<bool>("table");
    QTest::addColumn<bool>("lines"); // one picked line, selected
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect");
    // Each key is tried at the counter and at a table. F1 and F2 differ: the counter checks out
    // with F1 and holds with F2, while a table orders with F1 and checks out with F2.
    for (bool table : { false, true }) {
        const QString m = table ? "table " : "counter ";
        QTest::newRow(qPrintable(m + "F1 empty")) << table << false << int(Qt::Key_F1) << "";
        QTest::newRow(qPrintable(m + "F1"))
            << table << true << int(Qt::Key_F1) << (table ? "order|下单成功" : "checkout");
        QTest::newRow(qPrintable(m + "F2 empty"))
            << table << false << int(Qt::Key_F2) << (table ? "该桌台没" : "");
        QTest::newRow(qPrintable(m + "F2"))
            << table << true << int(Qt::Key_F2) << (table ? "checkout" : "held|已挂单（");
        QTest::newRow(qPrintable(m + "F3 empty")) << table << false << int(Qt::Key_F3) << "";
        QTest::newRow(qPrintable(m + "F3")) << table << true << int(Qt::Key_F3) << "removed";
        QTest::newRow(qPrintable(m + "F4 empty")) << table << false << int(Qt::Key_F4) << "";
        QTest::newRow(qPrintable(m + "F4")) << table << true << int(Qt::Key_F4) << "已催菜:";
        QTest::newRow(qPrintable(m + "F5 empty")) << table << false << int(Qt::Key_F5) << "";
        QTest::newRow(qPrintable(m + "F5")) << table << true << int(Qt::Key_F5) << "pos_remark_dialog";
        QTest::newRow(qPrintable(m + "F6 empty")) << table << false << int(Qt::Key_F6) << "";
        QTest::newRow(qPrintable(m + "F6")) << table << true << int(Qt::Key_F6) << "discount";
        QTest::newRow(qPrintable(m + "F7 empty")) << table << false << int(Qt::Key_F7) << "";
        QTest::newRow(qPrintable(m + "F7")) << table << true << int(Qt::Key_F7) << "pos_rounding_dialog";
        QTest::newRow(qPrintable(m + "F8 empty")) << table << false << int(Qt::Key_F8) << "";
        QTest::newRow(qPrintable(m + "F8 no printer")) << table << true << int(Qt::Key_F8) << "打印失败";
        // Esc leaves at once when the cart is empty; with a line in it, the confirmation comes
        // first.
        QTest::newRow(qPrintable(m + "Esc empty")) << table << false << int(Qt::Key_Escape) << "left";
        QTest::newRow(qPrintable(m + "Esc")) << table << true << int(Qt::Key_Escape) << "exit_dialog";
        QTest::newRow(qPrintable(m + "other key")) << table << true << int(Qt::Key_A) << "";
    }
}

void TstPosKeys::functionKeys()
{
    QFETCH(bool, table);
    QFETCH(bool, lines);
    QFETCH(int, key);
    if (table)
        f.openTable();
    else
        f.open();
    f.host()->clearRecords();
    if (lines) {
        QVERIFY(f.tapDish(1));
        // Checked before the key is sent, so a missing selection is not mistaken for a key that
        // failed.
        QVERIFY(f.page()->cart().selected());
    }
    QTEST(effectOf([&] { f.key(key); }), "effect");
}

void TstPosKeys::exitDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("left");
    // Held carts expected for table 2 afterwards; it also decides whether the reopened screen must
    // offer one.
    QTest::addColumn<int>("held");
    QTest::newRow("cancel") << "exit_cancel" << false << 0;
    QTest::newRow("hold and leave") << "exit_hold" << true << 1;
    QTest::newRow("leave") << "exit_leave" << true << 0;
}

void TstPosKeys::exitDialog()
{
    QFETCH(QString, button);
    QFETCH(bool, left);
    QFETCH(int, held);
    f.openTable(2, "A2");
    QVERIFY(f.tapDish(1));
    QVERIFY(f.tapDish(2));
    QPointer<PosPage> page = f.page();
    f.key(Qt::Key_Escape);
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    QCOMPARE(dlg->findChild<QLabel*>("dialog_title")->text(), "确认退出");
    QCOMPARE(
        dlg->findChild<QLabel*>("exit_text")->text(), "当前有未结账的订单，确定退出吗？可选择挂单后退出。");
    QTest::mouseClick(dlg->findChild<QPushButton*>(button), Qt::LeftButton);
    // Retries because the page may be destroyed only after the click has returned to the event
    // loop.
    QTRY_COMPARE(page.isNull(), left);
    QCOMPARE(PosHeldCarts::of(2).size(), held);
    if (!left) {
        QCOMPARE(page->cart().size(), 2);
        return;
    }
    // The held cart is there when the table's screen opens again; another table has none.
    f.openTable(2, "A2");
    auto* heldButton = f.child<QToolButton>("pos_held");
    QCOMPARE(heldButton->isVisible(), held == 1);
    if (held == 1) {
        QCOMPARE(heldButton->text(), "挂单(1)");
        QVERIFY(f.click("pos_held"));
        QVERIFY(f.click("held_take_0", PosPageFixture::modal()));
        QCOMPARE(f.page()->cart().size(), 2);
        // Index 1 is the second dish tapped, so the restored cart keeps its order as well as its
        // size.
        QCOMPARE(f.page()->cart().items().at(1).name, "鱼香肉丝");
    }
    f.openTable(3, "A3");
    QVERIFY(!f.child<QToolButton>("pos_held")->isVisible());
}

void TstPosKeys::heldKeysActOnce()
{
    // Counter: a held F1, a second press and a click while the checkout is open: one checkout.
    f.open();
    QVERIFY(f.tapDish(1));
    f.heldKey(Qt::Key_F1, 5);
    QTRY_COMPARE(shownDialogCount("checkout_dialog"), 1);
    QVERIFY(f.page()->handOffRunning());
    QVERIFY(!f.child("pos_main_button")->isEnabled());
    QTest::mouseClick(f.child("pos_main_button"), Qt::LeftButton);
    f.key(Qt::Key_F1);
    // A fixed wait gives a wrongly opened second dialog time to appear. QTRY_COMPARE would pass at
    // once, as the count is already 1.
    QTest::qWait(50);
    QCOMPARE(shownDialogCount("checkout_dialog"), 1);
    // A cancelled checkout frees the controls again.
    QVERIFY(f.cancelCheckout());
    QVERIFY(!f.page()->handOffRunning());
    QVERIFY(f.child("pos_main_button")->isEnabled());
    // Cancelling the checkout keeps the picked line.
    QCOMPARE(f.page()->cart().size(), 1);

    // Table: a held F1 stores one order.
    f.openTable();
    QVERIFY(f.tapDish(1));
    f.heldKey(Qt::Key_F1, 5);
    f.key(Qt::Key_F1);
    f.settle();
    // This is a total, not a difference: it holds because the cancelled counter checkout stored no
    // order.
    QCOMPARE(PosFlowFixture::orders().size(), 1);
    QCOMPARE(PosFlowFixture::itemsOf(PosFlowFixture::orders().first().value("id").toLongLong()).size(), 1);
}

// Supplies main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstPosKeys)
#include "tst_pos_keys.moc"
