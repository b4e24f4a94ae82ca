// The settings screen's version card end to end against the station's own HTTP server on
// 127.0.0.1: the offer in config/update.json, the package in the update folder, "检查更新"
// through the dialog and the progress to the notice, with the staging folder and the script
// then in place; and the offers that stop before anything is downloaded or prepared.

#include "../settings/card_fixture.h"
#include "zip_builder.h"

#include "app/settings/version_card.h"
#include "core/update/update_service.h"

#include <QJsonDocument>
#include <QProgressBar>

using namespace cardfx;

namespace
{
struct Package {
    qint64 size = 0;
    QString md5;
};

// Size and MD5 are taken from the file read back off the disk, so an offer built from them
// describes the exact bytes served. A failed write gives size 0 and an empty MD5. The fixed file
// name has to match the address the tests offer, /updates/orvanta-6.3.0.zip.
Package servePackage(const QList<ZipEntry>& entries)
{
    const QString folder = AppPaths::exeDir() + "/orvanta-update-server";
    QDir().mkpath(folder);
    const QString path = folder + "/orvanta-6.3.0.zip";
    if (!writeZip(path, entries))
        return {};
    const QByteArray bytes = fileBytes(path);
    return { bytes.size(), md5Of(bytes) };
}

// Truncating lets a test call this twice, the second offer fully replacing a longer first one. A
// failed QVERIFY in here marks the test failed but returns only from this helper, so the caller
// goes on to its next statement.
void offer(const QVariantMap& fields)
{
    QDir().mkpath(AppPaths::configDir());
    QFile f(AppPaths::configDir() + "/update.json");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson());
}

// Catches the download dialog's bar when it shows and notes what the percentage says.
struct ProgressWatch : QObject {
    int highest = -1;
    QStringList percents;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("update_progress")) {
            auto* bar = static_cast<QProgressBar*>(watched);
            auto* percent = bar->parentWidget()->findChild<QLabel*>(QStringLiteral("update_percent"));
            // valueChanged reports changes alone, so the starting value and text are taken here;
            // without this the first entry would not be the 0% the test expects.
            highest = bar->value();
            percents << percent->text();
            // With the watch as the connection's context, the slot is dropped when the watch is
            // destroyed. The label is read as the bar changes, so its text must already be updated
            // when this slot runs for the last entry to read 100%.
            QObject::connect(bar, &QProgressBar::valueChanged, this, [this, percent](int v) {
                highest = std::max(highest, v);
                percents << percent->text();
            });
        }
        return false;
    }
};

struct VersionStation : CardStation<VersionCard> {
    VersionStation()
        : CardStation<VersionCard>(true)
    {
        QDir(station.dir.path()).mkpath("tmp");
        qputenv("TMPDIR", QFile::encodeName(station.dir.filePath("tmp")));
        UpdateService::setExecutablePathForTests(station.dir.filePath("orvanta"));
        // The check goes to this station's own server: no server_url.
        Prefs::remove("server_url");
    }
    // The executable path and TMPDIR are process-wide, so they are reset here or the next test
    // would inherit paths into this station's folder.
    ~VersionStation()
    {
        UpdateService::setExecutablePathForTests({});
        qunsetenv("TMPDIR");
    }
    // Presses "检查更新" and waits until the update dialog shows or the check is over.
    bool check()
    {
        if (!click("version_check"))
            return false;
        // One at a time: disabled from the press.
        if (enabled("version_check"))
            return false;
        // True covers two outcomes, a dialog on screen or a check already over, so callers must
        // look for the dialog or the last notice themselves. False here means that neither came
        // within 20 s.
        return QTest::qWaitFor([this] { return dialog("update_dialog") || !card->isBusy(); }, 20000);
    }
};
} // namespace

class TstVersionCard : public QObject
{
    Q_OBJECT
private slots:
    void updatePreparedEndToEnd();
    void upToDateStillMarksTheCheck();
    void noOfferIsUpToDate();
    void forcedUpdateOnlyGoesOn();
    void offersStoppedBeforeDownload_data();
    void offersStoppedBeforeDownload();
    void escapingPackageIsNotPrepared();
};

void TstVersionCard::updatePreparedEndToEnd()
{
    VersionStation s;
    QVERIFY(s.serving);
    QCOMPARE(s.text("version_title"), QStringLiteral("拓岚饭店管理系统 v6.2.0"));
    // 0100755 is a regular file with rwxr-xr-x; the other entry takes the default 0100644, and its
    // Chinese folder and file name check that UTF-8 names and subfolders survive unpacking.
    const Package p
        = servePackage({ { "orvanta", "new build", 0100755 }, { "资源/说明.txt", QByteArray(600000, 'x') } });
    // md5Of gives lower-case hex, so the upper-case form here requires the checksum comparison to
    // ignore case.
    offer({ { "latest_version", "6.3.0" }, { "windows_download_url", "/updates/orvanta-6.3.0.zip" },
        { "file_size", p.size }, { "md5", p.md5.toUpper() },
        { "release_notes", "1. 新增交接班\n2. <b>修复</b>" } });
    QVERIFY(s.check());
    QVERIFY(s.dialog("update_dialog"));
    QCOMPARE(s.text("update_title"), QStringLiteral("⟳ 发现新版本 v6.3.0"));
    QCOMPARE(s.text("update_version"), QStringLiteral("版本: v6.3.0（当前: v6.2.0）"));
    // The expected text comes from the same fileSizeText, so this checks that the offer's size
    // reaches the label, not how sizes are formatted.
    UpdateInfo sized;
    sized.fileSize = p.size;
    QCOMPARE(s.text("update_size"), QStringLiteral("大小: ") + sized.fileSizeText());
    QCOMPARE(s.text("update_notes"), QStringLiteral("1. 新增交接班\n2. <b>修复</b>"));
    QVERIFY(s.find<QWidget>("update_later"));
    QVERIFY(!s.find<QWidget>("update_forced"));

    // The download dialog's bar and percentage, followed from the moment they show.
    ProgressWatch watch;
    // Installed before the press, as the bar's Show event could otherwise be missed and nothing
    // recorded.
    qApp->installEventFilter(&watch);
    QVERIFY(s.click("update_now"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.card->isBusy(), 30000);
    qApp->removeEventFilter(&watch);
    QCOMPARE(s.lastNotice(), QStringLiteral("更新已准备，重启应用后生效"));
    QCOMPARE(s.lastKind(), NoticeKind::Success);
    // value(0) gives an empty string on an empty list, so a bar that never showed fails here,
    // before last() is called on a list that must not be empty.
    QCOMPARE(watch.percents.value(0), QStringLiteral("0%"));
    QCOMPARE(watch.percents.last(), QStringLiteral("100%"));
    QCOMPARE(watch.highest, 1000);
    QVERIFY(!s.dialog("update_download_dialog"));
    QVERIFY(s.enabled("version_check"));
    QCOMPARE(fileBytes(UpdateService::stagingDir() + "/orvanta"), QByteArray("new build"));
    QCOMPARE(fileBytes(UpdateService::stagingDir() + "/资源/说明.txt").size(), 600000);
    QVERIFY(QFileInfo(UpdateService::scriptPath()).isExecutable());
}

void TstVersionCard::upToDateStillMarksTheCheck()
{
    VersionStation s;
    QVERIFY(s.serving);
    offer({ { "latest_version", "6.2.0" }, { "windows_download_url", "/updates/x.zip" } });
    QVERIFY(s.check());
    QTRY_VERIFY(!s.card->isBusy());
    // Guards the size - 2 index below: with two records it is 0, with fewer it would be negative.
    QVERIFY(s.notices->records().size() >= 2);
    QCOMPARE(
        s.notices->records().at(s.notices->records().size() - 2).message, QStringLiteral("正在检查更新..."));
    QCOMPARE(s.lastNotice(), QStringLiteral("已是最新版本 v6.2.0"));
    QCOMPARE(Prefs::getInt("update_last_check"), shellfx::kNow.toMSecsSinceEpoch());

    // An offer without a version: a failed check.
    offer({ { "latest_version", "" }, { "windows_download_url", "/updates/x.zip" } });
    QVERIFY(s.check());
    QTRY_VERIFY(!s.card->isBusy());
    QCOMPARE(s.lastNotice(), QStringLiteral("检查更新失败，请稍后重试"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
}

void TstVersionCard::noOfferIsUpToDate()
{
    // No offer() call is made in this test, and server_url is set after construction because the
    // constructor removes it.
    VersionStation s;
    QVERIFY(s.serving);
    // A main station's address left from an earlier client set-up is not asked.
    Prefs::setString("server_url", "http://127.0.0.1:9");
    QVERIFY(s.check());
    QTRY_VERIFY(!s.card->isBusy());
    QCOMPARE(s.lastNotice(), QStringLiteral("已是最新版本 v6.2.0"));
    QCOMPARE(s.lastKind(), NoticeKind::Success);
}

void TstVersionCard::forcedUpdateOnlyGoesOn()
{
    VersionStation s;
    QVERIFY(s.serving);
    // There is no file_size, md5 or release_notes: the dialog still has to open, with a default
    // text for the notes, and the offer is refused only once update_now is pressed.
    offer({ { "latest_version", "7.0.0" }, { "windows_download_url", "/updates/none.zip" },
        { "force_update", true } });
    QVERIFY(s.check());
    QDialog* dialog = s.dialog("update_dialog");
    QVERIFY(dialog);
    QVERIFY(!s.find<QWidget>("update_later"));
    QCOMPARE(s.text("update_forced"),
        QStringLiteral("⚠️ 此版本为强制更新，需更新后才能继续使用"));
    QCOMPARE(s.text("update_notes"), QStringLiteral("优化体验，修复已知问题"));
    // Escape closes a QDialog by default; a forced update has to withstand it, with the card still
    // busy.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(s.dialog("update_dialog"));
    QVERIFY(s.card->isBusy());
    QVERIFY(s.click("update_now"));
    QTRY_VERIFY(!s.card->isBusy());
    // Without md5 and size nothing is downloaded.
    QCOMPARE(s.lastNotice(), QStringLiteral("更新信息不完整，请联系客服"));
}

void TstVersionCard::offersStoppedBeforeDownload_data()
{
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("notice");
    // 32 characters long, so that a row using it is not refused for the length of its checksum.
    const QString md5(32, 'a');
    QTest::newRow("no address") << QVariantMap { { "file_size", 10 }, { "md5", md5 } }
                                << "下载地址无效，请联系客服";
    QTest::newRow("ftp address") << QVariantMap { { "windows_download_url", "ftp://127.0.0.1/x.zip" },
        { "file_size", 10 }, { "md5", md5 } }
                                 << "下载地址无效，请联系客服";
    QTest::newRow("no size") << QVariantMap { { "windows_download_url", "/updates/x.zip" }, { "md5", md5 } }
                             << "更新信息不完整，请联系客服";
    QTest::newRow("short md5") << QVariantMap { { "windows_download_url", "/updates/x.zip" },
        { "file_size", 10 }, { "md5", "abc" } }
                               << "更新信息不完整，请联系客服";
    // Every field passes the checks of the rows above; the failure comes from the download itself,
    // as this test puts no package in the update folder.
    QTest::newRow("missing file") << QVariantMap { { "windows_download_url", "/updates/x.zip" },
        { "file_size", 10 }, { "md5", md5 } }
                                  << "下载失败，请检查网络后重试";
}

void TstVersionCard::offersStoppedBeforeDownload()
{
    QFETCH(QVariantMap, fields);
    QFETCH(QString, notice);
    VersionStation s;
    QVERIFY(s.serving);
    // Added to each row here, since an offer without a version ends as a failed check and the
    // update dialog would not open.
    fields.insert("latest_version", "6.3.0");
    offer(fields);
    QVERIFY(s.check());
    QVERIFY(s.click("update_now"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.card->isBusy(), 20000);
    QCOMPARE(s.lastNotice(), notice);
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(!QFileInfo::exists(AppPaths::updateDir()));
    QCOMPARE(QDir(AppPaths::tempDir()).entryList({ "orvanta-update-*" }, QDir::Dirs), QStringList());
}

void TstVersionCard::escapingPackageIsNotPrepared()
{
    VersionStation s;
    QVERIFY(s.serving);
    // The offer below gives the correct size and MD5, so the refusal has to come from preparing
    // the package, not from the download. ../x points above the folder it is unpacked into, and
    // one such entry must stop the whole package, the harmless ok.txt included.
    const Package p = servePackage({ { "ok.txt", "fine" }, { "../x", "escape" } });
    offer({ { "latest_version", "6.3.0" }, { "windows_download_url", "/updates/orvanta-6.3.0.zip" },
        { "file_size", p.size }, { "md5", p.md5 } });
    QVERIFY(s.check());
    QVERIFY(s.click("update_now"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.card->isBusy(), 20000);
    QCOMPARE(s.lastNotice(), QStringLiteral("更新准备失败"));
    QVERIFY(!QFileInfo::exists(UpdateService::scriptPath()));
    QVERIFY(!QFileInfo::exists(UpdateService::stagingDir()));
    QVERIFY(!QFileInfo::exists(AppPaths::exeDir() + "/x"));
    QVERIFY(!QFileInfo::exists(AppPaths::updateDir() + "/staging.partial"));
}

QTEST_MAIN(TstVersionCard)
#include "tst_version_card.moc"
