// One write per press: a real write to a scripted main station behind a guarded button.

#include "../client/fake_main_station.h"

#include "app/shell/floating_notices.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// Drives a guarded button against a scripted local station and checks both what the station
// received and what the user was told. Each test scripts the answer to one PUT, starts the write
// through the shared press handler, then waits for the notice that ends it. Writes are told apart
// by their idempotency key, so repeated requests for one press still count as one. The station,
// window and notice host are rebuilt for each data row, so requests and notices start from
// nothing. The metatype declaration lets a scripted answer travel as a test data column.
Q_DECLARE_METATYPE(FakeResponse)

class TstGuardedAction : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void doublePressWritesOnce_data();
    void doublePressWritesOnce();
    void buttonGoneDuringWrite();

private:
    // The screen's handler: a table's status written through the data client.
    void press(QPushButton* button);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeMainStation> m_station;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it is valid only between init and cleanup.
    FloatingNoticeHost* m_notices = nullptr;
};

void TstGuardedAction::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    AppPaths::setRoot(m_dir->path());
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    ApiClient::setTimeScaleForTests(0.01);
    m_station = std::make_unique<FakeMainStation>();
    ApiClient::setMode("client");
    ApiClient::setServerUrl(m_station->url());
    ApiClient::setAuthToken("tok");
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 400);
    m_notices = new FloatingNoticeHost(m_window.get());
    NoticeHost::setHost(m_notices);
}

// Unregisters the notice host before the window that owns it is destroyed; otherwise NoticeHost
// would keep a dangling pointer.
void TstGuardedAction::cleanup()
{
    NoticeHost::setHost(nullptr);
    m_window.reset();
    m_station.reset();
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    m_dir.reset();
}

// Returns while the write is still waiting. The lambda captures nothing, so the suspended
// coroutine depends on neither the button nor this object. A failed write throws out of co_await
// and skips the success notice; the label passed last then heads the failure text, as in "清台失败:
// 桌台不存在".
void TstGuardedAction::press(QPushButton* button)
{
    runGuarded(
        button,
        []() -> QCoro::Task<void> {
            co_await ApiClient::updateTable(3, QStringLiteral("空闲"));
            Notices::success(QStringLiteral("已清台"));
        },
        QStringLiteral("清台"));
}

void TstGuardedAction::doublePressWritesOnce_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("failed");
    FakeResponse accepted = FakeResponse::ok(QVariantMap { { "id", 3 } });
    accepted.delayMs = 150; // the second press comes while the first write waits
    FakeResponse refused = FakeResponse::fail("桌台使用中，不能清台", 409);
    refused.delayMs = 150;
    QTest::newRow("accepted") << accepted << "已清台" << false;
    QTest::newRow("refused") << refused << "清台失败: 桌台使用中，不能清台" << true;
    QTest::newRow("unreachable") << FakeResponse::notFound() << "清台失败: 网络错误，3次重试均失败" << true;
}

void TstGuardedAction::doublePressWritesOnce()
{
    QFETCH(FakeResponse, answer);
    QFETCH(QString, notice);
    QFETCH(bool, failed);
    m_station->on("PUT", "/api/table/3", answer);
    auto* button = new QPushButton(QStringLiteral("清台"), m_window.get());
    button->setObjectName("clear_table");
    connect(button, &QPushButton::clicked, this, [this, button] { press(button); });
    m_window->show();

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isEnabled()); // at once, not on a later turn
    // A disabled button emits no clicked signal, so these two clicks never reach press.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(button->isEnabled());
    QTRY_VERIFY(!m_notices->records().isEmpty());
    // One press, one write: the retries of a failed write carry the same key.
    QSet<QByteArray> keys;
    // The set folds retries together: three requests with one key leave a size of 1.
    for (const FakeRequest& r : m_station->requests("PUT", "/api/table/3"))
        keys.insert(r.header("Idempotency-Key"));
    QCOMPARE(keys.size(), 1);
    QCOMPARE(m_notices->records().size(), 1);
    // Only the start is compared, so a notice may carry further detail after the expected text.
    QVERIFY2(m_notices->records().last().message.startsWith(notice),
        qPrintable(m_notices->records().last().message));
    QCOMPARE(m_notices->records().last().kind, failed ? NoticeKind::Error : NoticeKind::Success);

    // The next press writes again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(button->isEnabled());
    QTRY_COMPARE(m_notices->records().size(), 2);
    keys.clear();
    for (const FakeRequest& r : m_station->requests("PUT", "/api/table/3"))
        keys.insert(r.header("Idempotency-Key"));
    // The station's log still holds the first press, so 2 means its key plus one new key.
    QCOMPARE(keys.size(), 2);
}

void TstGuardedAction::buttonGoneDuringWrite()
{
    FakeResponse refused = FakeResponse::fail("桌台不存在", 404);
    refused.delayMs = 100;
    m_station->on("PUT", "/api/table/3", refused);
    auto* button = new QPushButton(QStringLiteral("清台"), m_window.get());
    press(button);
    QVERIFY(!button->isEnabled());
    // Waits until the request has arrived, so the delete below falls within the 100 ms before the
    // answer.
    QTRY_COMPARE(m_station->count("PUT", "/api/table/3"), 1);
    delete button; // the dialog closed while the write waited
    // The failure is still told; nothing touches the button that is gone.
    QTRY_COMPARE(m_notices->records().size(), 1);
    QCOMPARE(m_notices->records().last().message, QString("清台失败: 桌台不存在"));
}

QTEST_MAIN(TstGuardedAction)
#include "tst_guarded_action.moc"
