// The LAN address monitor: the address-check table with the 127.0.0.1 fallback, the computer
// name lookup through its seams, and the two dialogs with their way to the network screen.

#include "../shell/shell_fixture.h"

#include "app/station/ip_change_dialogs.h"
#include "core/platform/process_runner.h"
#include "core/station/ip_monitor_service.h"

#include <QDialog>
#include <QLabel>

using namespace shellfx;

namespace
{
// Keeps the order of the texts, which matters to the rows of check_data() where the first match
// wins.
QList<QHostAddress> addresses(const QStringList& texts)
{
    QList<QHostAddress> out;
    for (const QString& t : texts)
        out << QHostAddress(t);
    return out;
}

// Gives nullptr while no visible dialog has the name; a hidden one does not count. The tests can
// therefore poll it both for a dialog to appear and for it to go away.
QDialog* openDialog(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible())
            return d;
    // A dialog embedded in another window is no top-level widget, so the first loop would miss it.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible())
            return d;
    return nullptr;
}
} // namespace

class TstIpMonitor : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void check_data();
    void check();
    void computerName_data();
    void computerName();
    void nameDialog();
    void fallbackDialogOpensNetworkScreen();
    void noDialogOnceTheScreenClosed();
};

// Takes off the static overrides after each test function, so that no function starts with the
// addresses or name of the one before.
void TstIpMonitor::cleanup()
{
    ApiServer::setInterfacesForTest(std::nullopt);
    // nullopt means no override. An empty QString would be an override too, with an empty name, as
    // noDialogOnceTheScreenClosed() uses it.
    IpMonitorService::setLocalHostNameForTest(std::nullopt);
    // The interceptor of computerName() refers to local variables of that function, so it must not
    // stay installed for a later process run.
    ProcessRunner::setInterceptor({});
}

void TstIpMonitor::check_data()
{
    // A QVariant lets one column hold nothing, a text or a 64-bit number; check() picks the Prefs
    // setter by its type.
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("storedAfter");

    // With no earlier address there is nothing to compare with: the address is stored but not told
    // as a change.
    QTest::newRow("first check") << QVariant() << QStringList { "192.168.1.5" } << "192.168.1.5" << false
                                 << "192.168.1.5";
    QTest::newRow("same address") << QVariant("192.168.1.5") << QStringList { "192.168.1.5" } << "192.168.1.5"
                                  << false << "192.168.1.5";
    QTest::newRow("new address") << QVariant("192.168.1.5") << QStringList { "192.168.1.9" } << "192.168.1.9"
                                 << true << "192.168.1.9";
    QTest::newRow("two 192.168: the first")
        << QVariant("192.168.1.5") << QStringList { "10.0.0.2", "192.168.3.4", "192.168.5.6" }
        << "192.168.3.4" << true << "192.168.3.4";
    QTest::newRow("only 10.0.0.x") << QVariant("192.168.1.5") << QStringList { "10.0.0.7" } << "10.0.0.7"
                                   << true << "10.0.0.7";
    QTest::newRow("no network: not changed, nothing written")
        << QVariant("192.168.1.5") << QStringList { "127.0.0.1", "fe80::1" } << "127.0.0.1" << false
        << "192.168.1.5";
    QTest::newRow("no network on a first check")
        << QVariant() << QStringList {} << "127.0.0.1" << false << "";
    // The stored text need not be an address: "abc" differs from the current one, so it counts as
    // a change and is overwritten.
    QTest::newRow("junk stored") << QVariant("abc") << QStringList { "192.168.1.5" } << "192.168.1.5" << true
                                 << "192.168.1.5";
    // The qint64 matters: check() looks for LongLong, and a plain int would be stored as the text
    // "5" instead.
    QTest::newRow("a number stored") << QVariant(qint64(5)) << QStringList { "192.168.1.5" } << "192.168.1.5"
                                     << true << "192.168.1.5";
}

void TstIpMonitor::check()
{
    QFETCH(QVariant, stored);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, current);
    QFETCH(bool, changed);
    QFETCH(QString, storedAfter);
    Station st(false);
    if (stored.typeId() == QMetaType::LongLong)
        Prefs::setInt(IpMonitorService::kPrefKey, stored.toLongLong());
    else if (stored.isValid())
        Prefs::setString(IpMonitorService::kPrefKey, stored.toString());
    ApiServer::setInterfacesForTest(addresses(interfaces));
    const IpCheckResult r = QCoro::waitFor(IpMonitorService::checkIpChange());
    QCOMPARE(r.current, current);
    // The stored value is expected back as text, so the number 5 gives "5" and junk comes back
    // unaltered. With nothing stored it is empty.
    QCOMPARE(r.previous, stored.isValid() ? stored.toString() : QString());
    QCOMPARE(r.changed, changed);
    QCOMPARE(Prefs::getString(IpMonitorService::kPrefKey), storedAfter);
    // A change is told once: the next check compares with the new address.
    QVERIFY(!QCoro::waitFor(IpMonitorService::checkIpChange()).changed);
}

void TstIpMonitor::computerName_data()
{
    QTest::addColumn<QString>("localName");
    QTest::addColumn<int>("hostnameExit"); // -1: the command cannot start
    QTest::addColumn<QByteArray>("hostnameOut");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ranHostname");
    // The local name is enough here, so `hostname` must not run; its exit code and output in this
    // row go unused.
    QTest::newRow("local name") << "pos-1" << 0 << QByteArray() << "POS-1" << false;
    // "localhost" counts as no name. The output is trimmed and put in upper case, so "  kitchen-pc
    // \n" gives "KITCHEN-PC".
    QTest::newRow("localhost, then hostname")
        << "localhost" << 0 << QByteArray("  kitchen-pc \n") << "KITCHEN-PC" << true;
    // The comparison with localhost ignores case in both sources, and with neither usable the name
    // is empty.
    QTest::newRow("both localhost") << "LocalHost" << 0 << QByteArray("LOCALHOST\n") << "" << true;
    QTest::newRow("empty, hostname empty") << "" << 0 << QByteArray("\n") << "" << true;
    QTest::newRow("empty, hostname fails") << "" << -1 << QByteArray() << "" << true;
    // A non-zero exit makes the output worthless, even though it holds a plausible name.
    QTest::newRow("empty, hostname exits 1") << "" << 1 << QByteArray("pc\n") << "" << true;
}

void TstIpMonitor::computerName()
{
    QFETCH(QString, localName);
    QFETCH(int, hostnameExit);
    QFETCH(QByteArray, hostnameOut);
    QFETCH(QString, name);
    QFETCH(bool, ranHostname);
    IpMonitorService::setLocalHostNameForTest(localName);
    QStringList ran;
    // Stands in for the real process and notes each command line. Capturing by reference works
    // because the waitFor below finishes the lookup while these locals still exist.
    ProcessRunner::setInterceptor([&](const QString& program, const QStringList& args, const QByteArray&) {
        ran << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
        ProcessResult r;
        // For -1 the result stays as constructed, with neither an outcome nor output filled in.
        if (hostnameExit >= 0) {
            r.outcome = ProcessResult::Outcome::Finished;
            r.exitCode = hostnameExit;
            r.standardOutput = hostnameOut;
        }
        return std::optional<ProcessResult>(r);
    });
    QCOMPARE(QCoro::waitFor(IpMonitorService::getComputerName()), name);
    // The blank after "hostname" comes from joining an empty argument list. Comparing the whole
    // list also catches a second run or another command.
    QCOMPARE(ran, ranHostname ? QStringList { QStringLiteral("hostname ") } : QStringList {});
}

void TstIpMonitor::nameDialog()
{
    Station st(false);
    MyApp app(new QWidget);
    app.show();
    IpMonitorService::setLocalHostNameForTest(QStringLiteral("front-desk"));
    // The current address comes first in the braces, then the previous one: the line checked below
    // reads from 5 to 9.
    IpChangeDialogs::show(
        app.navigator()->top(), { QStringLiteral("192.168.1.9"), QStringLiteral("192.168.1.5"), true });
    // The dialog comes only after the name lookup, so the test polls for it with the event loop
    // running.
    QTRY_VERIFY(openDialog(QStringLiteral("ip_change_name_dialog")));
    QDialog* d = openDialog(QStringLiteral("ip_change_name_dialog"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("ip_change_line"))->text(),
        QStringLiteral("局域网IP: 192.168.1.5 → 192.168.1.9"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("ip_change_name_text"))->text(),
        QStringLiteral("当前使用计算机名 FRONT-DESK 生成二维码，IP变化不影响已打印的桌码"));
    const QString shots = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!shots.isEmpty())
        d->grab().save(shots + QStringLiteral("/ip_change_name_dialog.png"));
    QTest::mouseClick(d->findChild<QAbstractButton*>(QStringLiteral("ip_change_ok")), Qt::LeftButton);
    QTRY_VERIFY(!openDialog(QStringLiteral("ip_change_name_dialog")));

    // Not changed: nothing is shown.
    IpChangeDialogs::show(
        app.navigator()->top(), { QStringLiteral("192.168.1.9"), QStringLiteral("192.168.1.9"), false });
    // An absence cannot be polled for, so the event loop gets a fixed time in which a wrong dialog
    // could appear.
    QTest::qWait(50);
    QVERIFY(!openDialog(QStringLiteral("ip_change_name_dialog")));
}

// With both name sources answering localhost there is no usable computer name, which leads to the
// other dialog, the one that shows both addresses and offers the network screen.
void TstIpMonitor::fallbackDialogOpensNetworkScreen()
{
    Station st(false);
    MyApp app(new QWidget);
    app.show();
    IpMonitorService::setLocalHostNameForTest(QStringLiteral("localhost"));
    // A fixed answer keeps the outcome independent of the name of the machine the test runs on.
    ProcessRunner::setInterceptor([](const QString&, const QStringList&, const QByteArray&) {
        ProcessResult r;
        r.outcome = ProcessResult::Outcome::Finished;
        r.exitCode = 0;
        r.standardOutput = "localhost\n";
        return std::optional<ProcessResult>(r);
    });
    IpChangeDialogs::show(
        app.navigator()->top(), { QStringLiteral("192.168.1.9"), QStringLiteral("192.168.1.5"), true });
    QTRY_VERIFY(openDialog(QStringLiteral("ip_change_fallback_dialog")));
    QDialog* d = openDialog(QStringLiteral("ip_change_fallback_dialog"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("ip_change_previous"))->text(),
        QStringLiteral("上次IP: 192.168.1.5"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("ip_change_current"))->text(),
        QStringLiteral("当前IP: 192.168.1.9"));
    const QString shots = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!shots.isEmpty())
        d->grab().save(shots + QStringLiteral("/ip_change_fallback_dialog.png"));
    // Only the two tips: the third would need the computer name.
    QVERIFY(!d->findChildren<QLabel*>().isEmpty());
    // With no labels this loop would pass without checking a thing, hence the check for an empty
    // list above.
    for (QLabel* l : d->findChildren<QLabel*>())
        QVERIFY2(!l->text().contains(QStringLiteral("计算机名")), qPrintable(l->text()));
    QTest::mouseClick(d->findChild<QAbstractButton*>(QStringLiteral("ip_change_configure")), Qt::LeftButton);
    // Looks the dialog up by name again; d should not be used after the click, since a closed
    // dialog may be deleted.
    QTRY_VERIFY(!openDialog(QStringLiteral("ip_change_fallback_dialog")));
    // Two screens: the plain widget the app started with and the network screen on top of it.
    QCOMPARE(app.navigator()->depth(), 2);
    QVERIFY(app.navigator()->top()->objectName().contains(QStringLiteral("NetworkConfigPage"))
        || app.navigator()->top()->objectName() == QLatin1String("network_config_page"));
}

void TstIpMonitor::noDialogOnceTheScreenClosed()
{
    Station st(false);
    MyApp app(new QWidget);
    app.show();
    auto* second = new QWidget;
    app.navigator()->open(second);
    // The empty name forces the lookup on to `hostname`. No interceptor is set here, so the real
    // command runs.
    IpMonitorService::setLocalHostNameForTest(QString());
    // The lookup has to wait for `hostname`; the screen closes meanwhile.
    IpChangeDialogs::show(second, { QStringLiteral("192.168.1.9"), QStringLiteral("192.168.1.5"), true });
    QVERIFY(app.navigator()->pop());
    // Has to outlast the real command: if the wait ended first, the checks below would pass before
    // a late dialog could show.
    QTest::qWait(1500);
    // Both names are checked, because the machine's own name decides which of the two dialogs
    // would have come.
    QVERIFY(!openDialog(QStringLiteral("ip_change_fallback_dialog")));
    QVERIFY(!openDialog(QStringLiteral("ip_change_name_dialog")));
}

// Creates the QApplication the widgets need and runs the private slots in the order of their
// declaration. The .moc include below is needed because the Q_OBJECT class stands in a .cpp file,
// and it must follow the file's name.
QTEST_MAIN(TstIpMonitor)
#include "tst_ip_monitor.moc"
