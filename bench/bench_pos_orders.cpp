// The ordering screen's hand-offs at size: submitting a 200-line cart (stored, notified, the
// kitchen ticket built and sent to a local TCP printer without its closing pause), and
// loading a table with 10 unpaid orders of 20 lines each into the cart. Prints milliseconds.
#include "app/pos/pos_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/speech.h"
#include "core/pos/pos_held_carts.h"
#include "core/print/print_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

namespace
{
void line(const char* what, double ms)
{
    std::printf("%-58s %8.2f ms\n", what, ms);
}

// Keeps the event loop turning until `done` holds or the time is up, since the timers, sockets and
// dialogs waited for here need events to move on. The condition is asked once more at the end, so
// one met right at the deadline still gives true; a timeout gives false.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    return done();
}

// Looks through the visible top-level widgets for an object name and gives nullptr if none
// matches, so it can be polled as a condition. A dialog that was closed but not yet deleted is
// skipped, because it is no longer visible.
QWidget* shown(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// Works on the list taken when the loop starts, so closing a dialog does not disturb the walk. The
// last processEvents() lets work queued by the closing run before the caller goes on.
void closeDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QDialog") && w->isVisible())
            w->close();
    QApplication::processEvents();
}
} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication is built, because the platform plugin is chosen there. A
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    QTemporaryDir dir;
    // Both paths point into the temporary directory before DBHelper::init() runs.
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("收银员"));
    DBHelper::init();
    ApiClient::setMode(QStringLiteral("standalone"));
    Speech::useRecorder(true);

    // A network printer on loopback that takes everything.
    QTcpServer printer;
    // Port 0 lets the system pick a free port; serverPort() gives it back for the printer address
    // below, so listening has to come first.
    printer.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QObject::connect(&printer, &QTcpServer::newConnection, [&] {
        // One signal may find several connections waiting, so the queue is emptied.
        while (QTcpSocket* s = printer.nextPendingConnection()) {
            QObject::connect(
                s, &QTcpSocket::readyRead, s, [s, &received] { received += s->readAll().size(); });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    PrintService::Timeouts t;
    t.settle = std::chrono::milliseconds(0); // the printer's fixed pause is left out
    PrintService::setTimeouts(t);
    PrintService::instance().setPrinter(PrinterInfo { QStringLiteral("net"), PrinterType::network,
        QStringLiteral("127.0.0.1:%1").arg(printer.serverPort()), 58 });

    QWidget window;
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto* nav = new Navigator(&window);
    col->addWidget(nav);
    auto* notices = new FloatingNoticeHost(&window);
    NoticeHost::setHost(notices);
    nav->open(new QWidget);
    window.resize(1280, 800);
    window.show();

    // ===== Submitting a 200-line cart =====
    {
        PendingOrder cart;
        for (int i = 0; i < 200; ++i) {
            OrderItem l;
            l.name = QStringLiteral("菜品%1").arg(i);
            l.price = 10 + i % 50;
            l.quantity = 1 + i % 3;
            l.remark = i % 5 == 0 ? QStringLiteral("少辣") : QString();
            l.kitchenStation = QStringLiteral("热菜间");
            cart.items << l;
        }
        cart.createdAt = Clock::now();
        // Held under table 1 before the page for that table is made, so the cart can be taken up
        // through the held-carts button and dialog.
        PosHeldCarts::of(1) << cart;
        auto* page = new PosPage(1, QStringLiteral("A1"));
        nav->open(page);
        // The screen's own look at the table's stored orders runs after the first frame.
        QApplication::processEvents();
        runUntil([page] { return !page->handOffRunning(); });
        page->findChild<QAbstractButton*>(QStringLiteral("pos_held"))->click();
        runUntil([] { return shown(QStringLiteral("held_dialog")) || QApplication::activeModalWidget(); });
        QApplication::activeModalWidget()
            ->findChild<QAbstractButton*>(QStringLiteral("held_take_0"))
            ->click();
        // The timer below starts with the full cart in place, so taking it up is not part of the
        // figure.
        runUntil([page] { return page->cart().size() == 200; });
        QApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        // click() runs its slots before it returns, so work done directly in them counts as well
        // as the rest of the hand-off.
        page->findChild<QAbstractButton*>(QStringLiteral("pos_main_button"))->click();
        runUntil([page] { return !page->handOffRunning(); });
        // Read before the wait for the listener, which keeps that wait out of the figure;
        // `received` is then printed with whatever has arrived.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        runUntil([&] { return received > 0; }, 2000);
        line("submit 200-line cart (store, notice, kitchen ticket)", ms);

        std::printf("  orders stored: %lld, ticket bytes: %lld\n",
            DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(), received);
        nav->popPage(page);
        QApplication::processEvents();
    }

    // ===== Loading 10 unpaid orders, 200 lines in all =====
    {
        for (int o = 0; o < 10; ++o) {
            RecordList items;
            double total = 0;
            for (int i = 0; i < 20; ++i) {
                // The sum o + i reaches 28 at most, so prices run from 8 to 36. With quantity 1 a
                // subtotal equals its price: order 0 has prices 8 to 27 and a total of 350.
                const double price = 8 + (o + i) % 40;
                items << Record { { QStringLiteral("dish_name"), QStringLiteral("菜品%1").arg(i) },
                    { QStringLiteral("price"), price }, { QStringLiteral("quantity"), 1.0 },
                    { QStringLiteral("subtotal"), price } };
                total += price;
            }
            DBHelper::createOrder(
                { { QStringLiteral("order_no"), DBHelper::genOrderNo() }, { QStringLiteral("table_id"), 2 },
                    { QStringLiteral("table_name"), QStringLiteral("A2") },
                    { QStringLiteral("total_amount"), total }, { QStringLiteral("final_amount"), total },
                    { QStringLiteral("payment_status"), QStringLiteral("未支付") },
                    { QStringLiteral("order_status"), QStringLiteral("进行中") },
                    { QStringLiteral("order_type"), QStringLiteral("堂食") } },
                items);
        }
        auto* page = new PosPage(2, QStringLiteral("A2"));
        nav->open(page);
        // No button is pressed here: opening a table with unpaid orders is expected to bring up
        // the checkout by itself. It is closed so that the timed part waits for a newly shown one.
        runUntil([] { return shown(QStringLiteral("checkout_dialog")) != nullptr; });
        closeDialogs();
        runUntil([page] { return !page->handOffRunning(); });
        page->findChild<QAbstractButton*>(QStringLiteral("pos_hang"))->click(); // an empty cart again
        QApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        page->findChild<QAbstractButton*>(QStringLiteral("pos_checkout"))->click();
        // The dialog closed earlier does not end this wait, as shown() passes over hidden widgets.
        runUntil([] { return shown(QStringLiteral("checkout_dialog")) != nullptr; });
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        line("load table: 10 unpaid orders, 200 lines, checkout shown", ms);
        std::printf("  lines in the cart: %d\n", int(page->cart().size()));
        closeDialogs();
    }
    return 0;
}
