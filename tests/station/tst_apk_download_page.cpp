// The phone-app download page: the address in the code (decoded from a picture of it with
// zbarimg), under it and in the server box; a refresh after an address change; the orange
// line while this station's own server does not run.

#include "../shell/shell_fixture.h"

#include "app/station/apk_download_page.h"
#include "app/widgets/qr_view.h"

#include <QLabel>
#include <QPainter>
#include <QProcess>

using namespace shellfx;

namespace
{
// Draws the widget to qr.png in the folder, runs the external zbarimg on it and returns what it
// read. When the program cannot start or does not finish, a text that is no address comes back, so
// the caller's QCOMPARE fails and prints it.
QString decoded(QWidget* qr, const QString& folder)
{
    const QString file = folder + QStringLiteral("/qr.png");
    // A wide white margin helps the reader.
    QImage canvas(qr->width() + 80, qr->height() + 80, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the margin has to be filled before drawing.
    canvas.fill(Qt::white);
    // 40 is half of the 80 added, so the margin is even: a 300 wide code lands at 40 to 340 of
    // 380. The temporary painter ends with this statement, before the image is saved.
    QPainter(&canvas).drawPixmap(40, 40, qr->grab());
    canvas.save(file);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--quiet"), QStringLiteral("--raw"), file });
    if (!zbar.waitForFinished(20000))
        return QStringLiteral("zbarimg timed out");
    // The reader ends its output with a newline, which would break an exact comparison.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
} // namespace

class TstApkDownloadPage : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function, also a failed one, because the interfaces, port and listen
    // address are static state of ApiServer.
    void cleanup() { ApiServer::resetForTest(); }
    void addressInCodeAndRefresh();
    void noNetworkAndServing();
};

void TstApkDownloadPage::addressInCodeAndRefresh()
{
    Station st(false);
    ApiServer::setInterfacesForTest(QList<QHostAddress> {
        QHostAddress(QStringLiteral("10.0.0.3")), QHostAddress(QStringLiteral("192.168.1.23")) });
    MyApp app(new ApkDownloadPage);
    app.resize(700, 1000);
    app.show();
    auto* page = qobject_cast<ApkDownloadPage*>(app.navigator()->top());
    QVERIFY(page);
    const QString url = QStringLiteral("http://192.168.1.23:8080/download");
    QCOMPARE(page->shownUrl(), url);
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("apk_url"))->text(), url);
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("apk_server_address"))->text(),
        QStringLiteral("💻 服务器地址: 192.168.1.23:8080"));
    auto* qr = page->findChild<QrView*>(QStringLiteral("apk_qr"));
    QCOMPARE(qr->text(), url);
    // Reads the drawn pixels, where the check above only compares the string the widget holds.
    QCOMPARE(decoded(qr, st.dir.path()), url);
    // Level L: the sparser code of the two.
    QVERIFY(QrView::encode(url, QrView::Level::L)->width <= QrView::encode(url, QrView::Level::M)->width);
    const QString shots = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!shots.isEmpty())
        app.grab().save(shots + QStringLiteral("/apk_download_page.png"));

    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress(QStringLiteral("192.168.1.50")) });
    QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("apk_refresh")), Qt::LeftButton);
    const QString moved = QStringLiteral("http://192.168.1.50:8080/download");
    QCOMPARE(page->shownUrl(), moved);
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("apk_url"))->text(), moved);
    // The same qr pointer is read again, so the refresh must redraw the existing widget.
    QCOMPARE(decoded(qr, st.dir.path()), moved);
}

void TstApkDownloadPage::noNetworkAndServing()
{
    Station st(false);
    QDir(st.dir.path()).mkpath(QStringLiteral("config"));
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    MyApp app(new ApkDownloadPage);
    // Without this the line's isVisible() would be false whatever the page decided, as a child
    // shows only with its window.
    app.show();
    auto* page = qobject_cast<ApkDownloadPage*>(app.navigator()->top());
    QCOMPARE(page->shownUrl(), QStringLiteral("http://127.0.0.1:8080/download"));
    auto* line = page->findChild<QLabel*>(QStringLiteral("apk_not_serving"));
    QVERIFY(line->isVisible()); // this station's server does not run
    QCOMPARE(line->text(), QStringLiteral("本机未运行服务，请在主服务器上打开此页"));

    // Port 0 lets the system pick a free one, so a program already on 8080 does not disturb the
    // test.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    // Waits until the start has completed; the refresh below must find the server running.
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("apk_refresh")), Qt::LeftButton);
    QVERIFY(!line->isVisible());
}

QTEST_MAIN(TstApkDownloadPage)
#include "tst_apk_download_page.moc"
