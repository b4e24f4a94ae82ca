/*
 * Prepares the ordering screen for tests of whole order flows and operates it as a cashier would,
 * by keys and mouse clicks. A test calls freshFlow(), may then give a printer, opens a table, and
 * ends with doneFlow(). The helpers that press through dialogs answer false when an expected
 * dialog does not appear, so a test can check each step. Clock, speech, held carts and print
 * service are shared by the whole process, which is why they are set anew for each case. Orders
 * are written and read directly through DBHelper, beside the screen.
 */
#pragma once

// The ordering screen with a logged-in cashier, a fixed clock and no printer unless a test
// gives one: a real TCP listener on 127.0.0.1. Drives the checkout's dialogs by object name.
#include "../checkout/dialog_driver.h"
#include "../print/printer_fixtures.h"
#include "pos_page_fixture.h"

#include "core/client/api_client.h"
#include "core/platform/clock.h"
#include "core/platform/speech.h"
#include "core/pos/pos_held_carts.h"
#include "core/print/print_service.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

class PosFlowFixture : public PosPageFixture
{
public:
    void freshFlow(const QString& role = QStringLiteral("收银员"))
    {
        // Must come first: it switches to the new settings file and database, and the role and
        // name below have to land in that file.
        fresh();
        ApiClient::setMode(QStringLiteral("standalone"));
        Prefs::setString(QStringLiteral("current_employee_role"), role);
        Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("小王"));
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        Speech::useRecorder(true);
        Speech::clearRecord();
        PosHeldCarts::clearAll();
        // The reset precedes the timeouts and the printer setting, so that neither is applied to
        // the print service of the test before.
        PrintService::resetInstance();
        PrintService::Timeouts t;
        t.settle = std::chrono::milliseconds(0);
        t.connect = std::chrono::milliseconds(2000);
        t.write = std::chrono::milliseconds(2000);
        PrintService::setTimeouts(t);
        PrintService::instance().setPrinter(std::nullopt);
    }
    void doneFlow()
    {
        // Dialogs are closed while the page still exists; done() then destroys the window and
        // closes the database.
        closeAllDialogs();
        done();
        Clock::reset();
    }

    // Call it after freshFlow(), which takes the printer away again.
    static void usePrinter(const PrinterListener& printer)
    {
        PrintService::instance().setPrinter(
            PrinterInfo { "net", PrinterType::network, printer.address(), 58 });
    }

    // A table's screen, once its own load of the stored orders has ended.
    PosPage* openTable(qint64 tableId = 1, const QString& name = QStringLiteral("A1"))
    {
        open({ 1280, 800 }, tableId, name);
        settle();
        return page();
    }
    // Waits until no submit or checkout is running and queued work has run.
    void settle()
    {
        // The QPointer turns null if the page is destroyed during the wait, which then ends. A
        // shown checkout_dialog ends it too, because the next move is the test's. A timeout only
        // prints a warning and the test goes on.
        QPointer<PosPage> p = page();
        if (!QTest::qWaitFor(
                [p] { return !p || !p->handOffRunning() || shownDialog("checkout_dialog"); }, 5000))
            qWarning("hand-off never ended");
        QTest::qWait(20);
    }

    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(page(), Qt::Key(k), mods);
    }
    // A key held down: the first press and then its repeats.
    void heldKey(int k, int repeats)
    {
        QTest::keyPress(page(), Qt::Key(k));
        for (int i = 0; i < repeats; ++i) {
            // QTest::keyPress sends a first press, so the repeats are built by hand with the
            // auto-repeat flag as last argument. heldKey(k, 3) gives four presses, three of them
            // marked as repeats, and one release.
            QKeyEvent ev(QEvent::KeyPress, k, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(page(), &ev);
        }
        QTest::keyRelease(page(), Qt::Key(k));
    }

    // Pays the open checkout in cash (the amount due rounded up to whole yuan).
    bool payCash()
    {
        auto* method = inDialog<QPushButton>("checkout_dialog", "pay_cash");
        if (!method)
            return false;
        QTest::mouseClick(method, Qt::LeftButton);
        if (!QTest::qWaitFor([] { return shownDialog("cash_dialog") != nullptr; }, 2000))
            return false;
        QTest::mouseClick(inDialog<QPushButton>("cash_dialog", "cash_chip_round"), Qt::LeftButton);
        QTest::mouseClick(inDialog<QPushButton>("cash_dialog", "cash_confirm"), Qt::LeftButton);
        QTest::qWait(50);
        // The success dialog is optional here. A result of true means the cash dialog was
        // confirmed, not that a payment was stored; tests check that in orders().
        if (auto* ok = inDialog<QPushButton>("pay_success_dialog", "success_ok"))
            QTest::mouseClick(ok, Qt::LeftButton);
        QTest::qWait(20);
        return true;
    }
    bool cancelCheckout()
    {
        auto* cancel = inDialog<QPushButton>("checkout_dialog", "checkout_cancel");
        if (!cancel)
            return false;
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTest::qWait(20);
        return true;
    }

    // Sets a discount rate through the discount choice and the rate dialog.
    bool discountRate(const QString& rate)
    {
        key(Qt::Key_F6);
        // The choice is looked up among the window's visible children, the rate dialog after it as
        // the application's active modal widget. The latter may open after the click has returned,
        // hence the wait.
        QWidget* choice = overlay(QStringLiteral("pos_discount_dialog"));
        if (!choice)
            return false;
        QTest::mouseClick(choice->findChild<QWidget*>(QStringLiteral("pos_discount_rate")), Qt::LeftButton);
        if (!QTest::qWaitFor(
                [] { return modal() && modal()->objectName() == QStringLiteral("pos_rate_dialog"); }, 2000))
            return false;
        modal()->findChild<QLineEdit*>(QStringLiteral("pos_rate_input"))->setText(rate);
        QTest::mouseClick(modal()->findChild<QPushButton*>(QStringLiteral("pos_rate_ok")), Qt::LeftButton);
        QTest::qWait(20);
        // True means the rate was typed and confirmed, not that the screen accepted it.
        return true;
    }
    // Sets a discount of a fixed amount through the discount choice and the amount dialog.
    bool discountAmount(const QString& amount)
    {
        key(Qt::Key_F6);
        QWidget* choice = overlay(QStringLiteral("pos_discount_dialog"));
        if (!choice)
            return false;
        QTest::mouseClick(choice->findChild<QWidget*>(QStringLiteral("pos_discount_amount")), Qt::LeftButton);
        if (!QTest::qWaitFor(
                [] { return modal() && modal()->objectName() == QStringLiteral("pos_amount_dialog"); }, 2000))
            return false;
        modal()->findChild<QLineEdit*>(QStringLiteral("pos_amount_input"))->setText(amount);
        QTest::mouseClick(modal()->findChild<QPushButton*>(QStringLiteral("pos_amount_ok")), Qt::LeftButton);
        QTest::qWait(20);
        return true;
    }
    // Rounds the amount payable down (or up) to whole yuan.
    bool round(bool down)
    {
        key(Qt::Key_F7);
        // There is no wait here: the rounding dialog has to be open by the time the key click
        // returns.
        QWidget* dlg = modal();
        if (!dlg || dlg->objectName() != QStringLiteral("pos_rounding_dialog"))
            return false;
        QTest::mouseClick(dlg->findChild<QWidget*>(
                              down ? QStringLiteral("pos_round_down") : QStringLiteral("pos_round_up")),
            Qt::LeftButton);
        QTest::qWait(20);
        return true;
    }

    static RecordList orders() { return DBHelper::query(QStringLiteral("SELECT * FROM orders ORDER BY id")); }
    static RecordList itemsOf(qint64 orderId)
    {
        return DBHelper::query(
            QStringLiteral("SELECT * FROM order_items WHERE order_id = ? ORDER BY id"), { orderId });
    }
    // A stored order of a table; final = total - discount + rounding.
    static qint64 storeOrder(qint64 tableId, const RecordList& lines, bool paid = false, double discount = 0,
        double rounding = 0, const QString& discountType = {})
    {
        double total = 0;
        RecordList items;
        // Each line is taken by value because the subtotal is added to it; the caller's list stays
        // as it was.
        for (Record l : lines) {
            total += l.value("price").toDouble() * l.value("quantity").toDouble();
            l.insert("subtotal", l.value("price").toDouble() * l.value("quantity").toDouble());
            items << l;
        }
        // Two portions at 38 with a discount of 10 and a rounding of -0.5 give 76 - 10 - 0.5 =
        // 65.5. A discount above the total gives 0, never a negative amount. The table name is A1
        // whatever tableId is.
        const Record o { { "order_no", DBHelper::genOrderNo() }, { "table_id", tableId },
            { "table_name", "A1" }, { "total_amount", total }, { "discount_amount", discount },
            { "discount_type", discountType }, { "rounding_amount", rounding },
            { "final_amount", std::max(0.0, total - discount + rounding) },
            { "payment_status", paid ? "已支付" : "未支付" }, { "order_status", "进行中" },
            { "order_type", "堂食" }, { "operator_name", "小王" } };
        return DBHelper::createOrder(o, items);
    }
    // Holds no subtotal; storeOrder() works it out from price and quantity.
    static Record line(const QString& name, double price, double quantity)
    {
        return Record { { "dish_name", name }, { "price", price }, { "quantity", quantity },
            { "kitchen_station", "热菜间" } };
    }
};
