// The update download and preparation over the station's own HTTP server on 127.0.0.1: a
// 300 MB package of 2,000 files is checked, downloaded with its MD5 (target >= 100 MB/s),
// verified and unpacked into the staging folder (target <= 10 s), while a GET /api/health probe
// runs beside it (p99 target <= 20 ms) and a 1 ms timer measures the longest event-loop turn
// (target <= 50 ms); the memory growth stays under 30 MB (the file is never held whole).
// With "--shots <folder>" it saves pictures of the settings screen's version card instead: the
// offer, a forced offer, the download under way and the notice after the preparation.
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/update/update_service.h"

#include "app/settings/version_card.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <qcorotask.h>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Installed as the message handler, it keeps Qt's log output out of the printed figures.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Resident set in KiB, taken from the "VmRSS:" line with its label and unit cut off; 0 when the
// file or the line is not there.
qint64 rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Works on a sorted copy and picks index `p * n` rounded down, held to the last element: 300
// samples at 0.99 give index 297. An empty list answers 0, which happens when no health probe
// succeeded.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// 2,000 stored (incompressible) files of 150 KiB: about 300 MB.
bool buildPackage(const QString& path, int files = 2000)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    QByteArray data(150 * 1024, Qt::Uninitialized);
    // A fixed start value makes every run pack the same bytes. It must not be 0, because the
    // xorshift steps below would then yield only zeros.
    quint64 x = 88172645463325252ull;
    for (int i = 0; i < files; ++i) {
        auto* words = reinterpret_cast<quint64*>(data.data());
        // 153,600 bytes make 19,200 words of 8 bytes. `x` carries on from file to file, so the
        // files differ from one another.
        for (qsizetype w = 0; w < data.size() / 8; ++w) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[w] = x;
        }
        zip_fileinfo info {};
        // The upper 16 bits hold the Unix mode: a regular file, readable by all and writable by
        // its owner.
        info.external_fa = uLong(0100644) << 16;
        // One folder per 100 files: file 250 becomes "资源/2/文件250.bin". The Chinese names put
        // non-ASCII paths through the unpacking too.
        const QByteArray name = QStringLiteral("资源/%1/文件%2.bin").arg(i / 100).arg(i).toUtf8();
        // Method 0 stores the data without compressing it. The "made by" value names Unix as the
        // host system, which is what gives the mode bits above their meaning, and flag bit 11
        // marks the name as UTF-8.
        if (zipOpenNewFileInZip4_64(zf, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                -15, 8, 0, nullptr, 0, (3 << 8) | 20, 1 << 11, 0)
                != ZIP_OK
            || zipWriteInFileInZip(zf, data.constData(), unsigned(data.size())) != ZIP_OK
            || zipCloseFileInZip(zf) != ZIP_OK)
            return false;
    }
    // Closing writes the central directory, without which the archive cannot be read, so its
    // result decides the answer.
    return zipClose(zf, nullptr) == ZIP_OK;
}

// Pumps events until `done` holds or the time is up. The last call to `done` gives the answer, so
// a condition met in the final slice still counts as reached.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}
} // namespace

// Describes the package in the `update.json` of the configuration folder, with its real size and
// MD5 so that the download can be checked against them. Truncating lets a second call replace the
// first offer. Both files close on return, so the offer is fully on disk before the next check.
void writeOffer(const QString& package, bool forced)
{
    QFile pkg(package);
    pkg.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the device in pieces up to its end, so the package is not loaded whole.
    hash.addData(&pkg);
    QDir().mkpath(AppPaths::configDir());
    QFile offer(AppPaths::configDir() + "/update.json");
    offer.open(QIODevice::WriteOnly | QIODevice::Truncate);
    offer.write(
        QJsonDocument(QJsonObject { { "latest_version", "6.3.0" },
                          { "windows_download_url", "/updates/" + QFileInfo(package).fileName() },
                          { "file_size", pkg.size() }, { "md5", QString::fromLatin1(hash.result().toHex()) },
                          { "release_notes", "1. 交接班记录操作员\n2. 现金记账\n3. 更新包校验后再安装" },
                          { "force_update", forced } })
            .toJson());
}

// Grabs the download dialog once its bar passes 40 %.
struct DownloadShot : QObject {
    QString path;
    bool taken = false;
    // Installed on the application, so it sees the events of every object and picks out the
    // progress bar by name when it is shown; that is how it reaches a bar that does not exist yet
    // when the download is started. The cast relies on that name being used for a `QProgressBar`
    // only. It answers false throughout, so no event is held back.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("update_progress")) {
            auto* bar = static_cast<QProgressBar*>(watched);
            QObject::connect(bar, &QProgressBar::valueChanged, this, [this, bar](int v) {
                // 400 is a raw bar value, which is 40 % on a scale of 1,000. `taken` limits it to
                // one picture, though the value goes on changing.
                if (!taken && v >= 400) {
                    taken = true;
                    bar->window()->grab().save(path);
                }
            });
        }
        return false;
    }
};

int saveShots(QApplication& app, const QString& folder)
{
    Theme::apply(app);
    QDir().mkpath(folder);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath("tmp");
    // On Unix, Qt's temporary files follow TMPDIR, so those made from here on land inside `dir`
    // and go with it at the end.
    qputenv("TMPDIR", QFile::encodeName(dir.filePath("tmp")));
    Prefs::setStorePath(dir.filePath("prefs.ini"));
    UpdateService::setExecutablePathForTests(dir.filePath("orvanta"));
    DBHelper::init();
    const QString served = AppPaths::exeDir() + "/orvanta-update-server";
    QDir().mkpath(served);
    const QString package = served + "/orvanta-6.3.0.zip";
    // 200 files, about 31 MB: enough for a download that can be caught under way, without the wait
    // for the full package.
    buildPackage(package, 200);
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    QCoro::waitFor(ApiServer::start());

    QWidget window;
    window.setObjectName("shots");
    window.setStyleSheet("QWidget#shots { background: #F5F5F5; }");
    window.resize(560, 200);
    // Declared after the window, so it is destroyed before it. It is registered by address, which
    // is why the host is set back to null before this function returns.
    FloatingNoticeHost notices(&window);
    NoticeHost::setHost(&notices);
    auto* card = new VersionCard(&window);
    card->setGeometry(16, 16, 528, 120);
    window.show();
    // Twenty rounds of at most 10 ms, so that queued layout and painting are done before a picture
    // is taken.
    const auto settle = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // Searches afresh at each call and skips hidden dialogs, since one that has been closed may
    // still be a child of the window.
    const auto dialogNamed = [&](const char* name) -> QDialog* {
        for (QDialog* d : window.findChildren<QDialog*>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    };
    settle();
    window.grab().save(folder + "/version_card.png");

    writeOffer(package, true);
    card->findChild<QPushButton*>("version_check")->click();
    waitUntil([&] { return dialogNamed("update_dialog") != nullptr; }, 10000);
    settle();
    dialogNamed("update_dialog")->grab().save(folder + "/update_dialog_forced.png");
    // Rewritten while the forced dialog is still open; that dialog already has its offer, and the
    // second check below reads this one.
    writeOffer(package, false);
    // The forced dialog goes on to the download: the normal one is shown from a second check.
    DownloadShot shot;
    shot.path = folder + "/download_dialog.png";
    // Must be in place before the click, because the picture depends on seeing the progress bar's
    // show event.
    app.installEventFilter(&shot);
    dialogNamed("update_dialog")->findChild<QPushButton*>("update_now")->click();
    // Waits for the whole run, download and preparation, so the notice is up for the next picture.
    waitUntil([&] { return !card->isBusy(); }, 60000);
    // Taken off once the download is over, so later events no longer pass through `shot`.
    app.removeEventFilter(&shot);
    settle();
    window.grab().save(folder + "/prepared_notice.png");
    card->findChild<QPushButton*>("version_check")->click();
    waitUntil([&] { return dialogNamed("update_dialog") != nullptr; }, 10000);
    settle();
    dialogNamed("update_dialog")->grab().save(folder + "/update_dialog.png");
    // Answering the last dialog lets the card finish its check before the server and the database
    // are taken down.
    dialogNamed("update_dialog")->findChild<QPushButton*>("update_later")->click();
    waitUntil([&] { return !card->isBusy(); }, 10000);
    NoticeHost::setHost(nullptr);
    ApiServer::resetForTest();
    DBHelper::closeDb();
    std::printf(
        "pictures saved in %s (download picture %s)\n", qPrintable(folder), shot.taken ? "taken" : "missed");
    return 0;
}

int main(int argc, char* argv[])
{
    // Has to come before `QApplication`, which loads the platform plugin when it is constructed. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    // Only this exact form takes the pictures; any other arguments run the measurements.
    if (argc == 3 && QByteArray(argv[1]) == "--shots")
        return saveShots(app, QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath("tmp");
    qputenv("TMPDIR", QFile::encodeName(dir.filePath("tmp")));
    Prefs::setStorePath(dir.filePath("prefs.ini"));
    UpdateService::setExecutablePathForTests(dir.filePath("orvanta"));
    DBHelper::init();

    const QString served = AppPaths::exeDir() + "/orvanta-update-server";
    QDir().mkpath(served);
    const QString package = served + "/orvanta-9.0.0.zip";
    // 2,000 files of 153,600 bytes make 307.2 MB, plus the archive's headers.
    if (!buildPackage(package)) {
        std::printf("could not build the package\n");
        return 1;
    }
    QFile pkg(package);
    pkg.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&pkg);
    const qint64 size = pkg.size();
    pkg.close();
    QDir().mkpath(AppPaths::configDir());
    QFile offer(AppPaths::configDir() + "/update.json");
    offer.open(QIODevice::WriteOnly);
    // The version must be higher than the "6.2.0" passed to the check below, or there would be
    // nothing to offer.
    offer.write(QJsonDocument(
        QJsonObject { { "latest_version", "9.0.0" }, { "windows_download_url", "/updates/orvanta-9.0.0.zip" },
            { "file_size", size }, { "md5", QString::fromLatin1(hash.result().toHex()) } })
                    .toJson());
    // Closed by hand because `offer` lives until the end of `main`, while the check needs the
    // content on disk now.
    offer.close();

    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        std::printf("server did not start\n");
        return 1;
    }
    // Asked for after the start, since the port is chosen by the system when the server binds.
    const QString base = UpdateService::ownBaseUrl();
    const std::optional<UpdateInfo> info = QCoro::waitFor(UpdateService::checkUpdate("6.2.0", base));
    if (!info) {
        std::printf("no offer\n");
        return 1;
    }
    // The offer carries a bare path, so it is resolved against the server's own address.
    const QUrl url = *UpdateService::resolveDownloadUrl(info->downloadUrl, base);

    // Probes beside the work: the loop's longest turn and GET /api/health.
    qint64 longest = 0;
    QElapsedTimer turn;
    turn.start();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Whole milliseconds between ticks, with the timer's 1 ms interval left in.
        longest = std::max(longest, turn.elapsed());
        turn.restart();
    });
    QNetworkAccessManager nam;
    std::vector<double> health;
    bool probing = true;
    // Each probe schedules the next one 20 ms after its own reply, so there is one request in
    // flight at a time and a slow server is not piled up with more. A failed probe adds no sample
    // but keeps the chain going.
    std::function<void()> probe = [&] {
        if (!probing)
            return;
        // On the heap because the reply arrives after this call has returned; the `finished`
        // handler deletes it.
        auto* timer = new QElapsedTimer;
        timer->start();
        QNetworkReply* r = nam.get(QNetworkRequest(QUrl(base + "/api/health")));
        QObject::connect(r, &QNetworkReply::finished, [&, r, timer] {
            if (r->error() == QNetworkReply::NoError)
                health.push_back(timer->nsecsElapsed() / 1e6);
            delete timer;
            r->deleteLater();
            QTimer::singleShot(20, probe);
        });
    };
    // Taken after the package was built and hashed, so that memory is part of the baseline and not
    // of the growth.
    const qint64 rssBefore = rssKb();
    qint64 rssPeak = rssBefore;
    QTimer rss;
    QObject::connect(&rss, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, rssKb()); });
    rss.start(20);
    tick.start();
    // Restarted so that the set-up since `turn` was first started does not count as a long turn.
    turn.restart();
    probe();

    QElapsedTimer t;
    t.start();
    std::optional<QString> path;
    bool downloaded = false;
    // The callback runs from the event loop when the task ends, so `waitUntil` must pump events
    // for it to arrive. `downloaded` is kept apart from `path` because a failed download also
    // ends, with an empty path.
    QCoro::connect(UpdateService::downloadUpdate(url, info->fileSize, info->md5, {}), &app,
        [&](std::optional<QString> p) {
            path = p;
            downloaded = true;
        });
    waitUntil([&] { return downloaded; }, 600000);
    const double downloadS = t.nsecsElapsed() / 1e9;
    // Put aside and reset, so that each phase reports its own longest turn.
    const qint64 longestDownload = longest;
    longest = 0;
    turn.restart();
    t.restart();
    bool prepared = false;
    bool ok = false;
    if (path)
        QCoro::connect(UpdateService::prepareUpdate(*path), &app, [&](bool r) {
            ok = r;
            prepared = true;
        });
    // After a failed download nothing is prepared, and `!path` ends this wait at once instead of
    // after ten minutes.
    waitUntil([&] { return prepared || !path; }, 600000);
    const double prepareS = t.nsecsElapsed() / 1e9;
    // The chain ends here: a probe already scheduled finds the flag down and sends nothing.
    probing = false;
    tick.stop();
    rss.stop();

    std::printf("package: %.1f MB, 2000 files; downloaded %s, prepared %s\n", size / 1e6, path ? "yes" : "NO",
        ok ? "yes" : "NO");
    // Megabytes of 10^6 bytes: 307.2 MB in 2.5 s is 122.9 MB/s.
    std::printf("download with MD5: %.1f MB/s (target >= 100 MB/s), %.2f s; longest event-loop turn %lld ms "
                "(target <= 50 ms)\n",
        size / 1e6 / downloadS, downloadS, longestDownload);
    std::printf(
        "verification and extraction: %.2f s (target <= 10 s); longest event-loop turn %lld ms (target "
        "<= 50 ms)\n",
        prepareS, longest);
    std::printf("GET /api/health alongside: %zu probes, p50 %.1f ms, p99 %.1f ms (target <= 20 ms)\n",
        health.size(), percentile(health, 0.5), percentile(health, 0.99));
    // Samples are in KiB, so dividing by 1,024 gives MiB. The peak starts at the baseline, so the
    // growth is never negative.
    std::printf("memory growth: %.1f MB (target <= 30 MB)\n", (rssPeak - rssBefore) / 1024.0);
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}
