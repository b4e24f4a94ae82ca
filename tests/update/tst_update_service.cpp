// The update service against a scripted server on 127.0.0.1: the version comparison, sizes,
// the 4-hour throttle, the check's answers, downloads checked for length, size and MD5 (and
// stalls ended), and packages unpacked into the staging folder or refused whole.

#include "../client/fake_main_station.h"
#include "zip_builder.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/update/update_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

// Exercises the update service's static functions one stage at a time: version and size helpers,
// the throttle, the check, the download, and the unpacking that also writes the apply script. The
// service keeps its paths, limits, preferences and clock in process-wide state, so init redirects
// them to a fresh temporary folder and a fixed time before every data row, and cleanup puts the
// defaults back. Coroutines are driven to their end by run, whose event loop also serves sockets
// and timers. Rows in the _data slots feed the slot of the same name, where an empty string or a
// marker such as "!" stands for a refusal.
Q_DECLARE_METATYPE(FakeResponse)
Q_DECLARE_METATYPE(ZipEntry)

namespace
{
// The clock is frozen here by init, so the throttle rows can sit exactly on the limit and
// checkAnswers can compare the stored time of the check for equality.
const QDateTime kNow(QDate(2026, 12, 14), QTime(10, 0));

// Blocks until the task ends while an event loop runs on this thread. Timers and sockets go on
// working meanwhile, which the stall limits and the loop test depend on.
template <typename T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// Puts the fields in the envelope a successful answer has: code 0 with the payload under "data".
// Rows that break the envelope itself build their answer without this.
FakeResponse offer(const QVariantMap& data)
{
    return FakeResponse::json({ { "code", 0 }, { "message", "success" }, { "data", data } });
}

// Works on its own copy of the answer and replaces its extra headers. The caller supplies complete
// header lines including the closing CRLF, as the redirect row does.
FakeResponse withHeaders(FakeResponse r, const QByteArray& headers)
{
    r.extraHeaders = headers;
    return r;
}

// Lists the folders downloads are saved in, by name pattern. An empty list after a failed download
// shows that its folder went too, not just the file.
QStringList downloadFolders()
{
    return QDir(AppPaths::tempDir()).entryList({ "orvanta-update-*" }, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Every file under a folder, relative, sorted.
QStringList treeOf(const QString& root)
{
    QStringList out;
    // Directories are listed as entries of their own. Hidden and System are needed so that dot
    // files, fifos and dangling links left by an unpack would show up in the comparison as well.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // The iterator gives no fixed order; sorting lets two listings be compared directly.
    out.sort();
    return out;
}
} // namespace

// Qt Test calls init and cleanup around each data row, not just around each slot, so no row sees
// the files, preferences or log lines of the row before it.
class TstUpdateService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void compareVersion_data();
    void compareVersion();
    void fileSizeText_data();
    void fileSizeText();
    void throttle_data();
    void throttle();
    void fromJson_data();
    void fromJson();
    void checkAnswers_data();
    void checkAnswers();
    void resolveDownloadUrl_data();
    void resolveDownloadUrl();
    void download_data();
    void download();
    void prepareGoodPackage();
    void refusedPackages_data();
    void refusedPackages();
    void unpackingLetsTheLoopRun();

private:
    // Declared before the server, and reset last in cleanup, because the paths handed to the
    // service all lie inside this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeMainStation> m_server;
    // Log texts caught by the sink set in init, in order, without level or extra data.
    QStringList m_logged;
};

void TstUpdateService::init()
{
    // Has to come first: every path set below is taken from this folder.
    m_dir = std::make_unique<QTemporaryDir>();
    AppPaths::setRoot(m_dir->filePath("station"));
    QDir(m_dir->path()).mkpath("station");
    QDir(m_dir->path()).mkpath("tmp");
    // Moves temporary files into the test's own folder for code that honours TMPDIR. The variable
    // holds bytes, so the path is encoded as a file name.
    qputenv("TMPDIR", QFile::encodeName(m_dir->filePath("tmp")));
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    Clock::setNow(kNow);
    // Several tests shorten timeouts or size limits; resetting here as well as in cleanup means
    // each row starts from the defaults.
    UpdateService::resetLimitsForTests();
    UpdateService::setExecutablePathForTests(m_dir->filePath("station/orvanta"));
    m_server = std::make_unique<FakeMainStation>();
    m_logged.clear();
    // The sink captures this object, so cleanup must remove it before the object goes away.
    AppLogger::setSink([this](AppLogger::Level, const QString& text, const QVariant&) { m_logged << text; });
}

void TstUpdateService::cleanup()
{
    // Removed first, so that nothing logged during the teardown below reaches m_logged.
    AppLogger::setSink({});
    m_server.reset();
    UpdateService::resetLimitsForTests();
    UpdateService::setExecutablePathForTests({});
    Clock::reset();
    qunsetenv("TMPDIR");
    m_dir.reset();
}

void TstUpdateService::compareVersion_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    // Parts compare as numbers: 10 is above 2, though as text "10" would sort before "2".
    QTest::newRow("minor as number") << "6.10.0"
                                     << "6.2.0" << 1;
    QTest::newRow("missing part is 0") << "6.2"
                                       << "6.2.0" << 0;
    QTest::newRow("suffix counts 0") << "6.2.0-beta"
                                     << "6.2.0" << 0;
    // "v6" is not a number and becomes 0, so 0.3.0 is compared with 6.2.0 and the seemingly newer
    // version comes out older.
    QTest::newRow("leading v counts 0") << "v6.3.0"
                                        << "6.2.0" << -1;
    QTest::newRow("older") << "6.1.9"
                           << "6.2.0" << -1;
    // The second part does not fit in 64 bits and becomes 0, leaving 6.0 against 6.0.
    QTest::newRow("over 64 bits counts 0") << "6.99999999999999999999999"
                                           << "6.0" << 0;
    QTest::newRow("empty") << ""
                           << "0.0" << 0;
    QTest::newRow("longer and newer") << "6.2.0.1"
                                      << "6.2" << 1;
}

void TstUpdateService::compareVersion()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const int r = UpdateService::compareVersion(a, b);
    // Reduces the result to -1, 0 or 1, so the test depends on the sign alone and not on the size
    // of the number returned.
    QCOMPARE((r > 0) - (r < 0), sign);
}

void TstUpdateService::fileSizeText_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    // The unit is chosen before rounding: one byte short of a megabyte is still KB, and 1023.999
    // rounds to 1024.0.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::newRow("300 MB") << qint64(314572800) << "300.0 MB";
}

void TstUpdateService::fileSizeText()
{
    QFETCH(qint64, size);
    UpdateInfo info;
    info.fileSize = size;
    QTEST(info.fileSizeText(), "text");
}

void TstUpdateService::throttle_data()
{
    QTest::addColumn<QVariant>("lastCheck"); // invalid: never written
    QTest::addColumn<bool>("due");
    const qint64 now = kNow.toMSecsSinceEpoch();
    QTest::newRow("never checked") << QVariant() << true;
    QTest::newRow("an hour ago") << QVariant(now - 3600000) << false;
    // 14400000 ms is exactly 4 hours. The comparison is strict, so a check becomes due only one
    // millisecond later, as the next row shows.
    QTest::newRow("exactly 4 hours") << QVariant(now - 14400000) << false;
    QTest::newRow("4 hours and 1 ms") << QVariant(now - 14400001) << true;
}

void TstUpdateService::throttle()
{
    QFETCH(QVariant, lastCheck);
    // For an invalid value the key is left unwritten, which is the state of a station that has
    // never checked.
    if (lastCheck.isValid())
        Prefs::setInt("update_last_check", lastCheck.toLongLong());
    QTEST(UpdateService::shouldCheckUpdate(), "due");
}

void TstUpdateService::fromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("version"); // "!": raises
    // When both keys are present latest_version wins; the next row shows version used as the
    // fallback.
    QTest::newRow("route key") << QByteArray(R"({"latest_version":"6.3.0","version":"1.0"})") << "6.3.0";
    QTest::newRow("version key") << QByteArray(R"({"version":"6.4.0"})") << "6.4.0";
    // Missing keys do not raise: the version is simply empty. The rows below raise because a key
    // is present with the wrong type, even where the text "12" could be read as a number.
    QTest::newRow("neither") << QByteArray(R"({})") << "";
    QTest::newRow("number as version") << QByteArray(R"({"latest_version":7})") << "!";
    QTest::newRow("size as text") << QByteArray(R"({"latest_version":"6.3","file_size":"12"})") << "!";
    QTest::newRow("fractional size") << QByteArray(R"({"latest_version":"6.3","file_size":1.5})") << "!";
    QTest::newRow("force as text") << QByteArray(R"({"latest_version":"6.3","force_update":"yes"})") << "!";
    QTest::newRow("md5 as number") << QByteArray(R"({"latest_version":"6.3","md5":5})") << "!";
}

void TstUpdateService::fromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, version);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (version == "!") {
        QVERIFY_THROWS_EXCEPTION(AppError, UpdateInfo::fromJson(o));
        return;
    }
    QCOMPARE(UpdateInfo::fromJson(o).version, version);
}

void TstUpdateService::checkAnswers_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("version"); // empty: no offer
    QTest::addColumn<QString>("logged");
    // A complete offer. Its file_size of 2048 describes the package and has nothing to do with the
    // equal answer limit set in checkAnswers.
    const QVariantMap good { { "has_update", true }, { "latest_version", "6.3.0" },
        { "download_url", "/updates/a.zip" }, { "file_size", 2048 }, { "release_notes", "修复" },
        { "force_update", false }, { "md5", "0123456789abcdef0123456789abcdef" } };
    QTest::newRow("offer") << offer(good) << "6.3.0"
                           << "发现新版本";
    QTest::newRow("status 500") << FakeResponse::fail("boom", 500) << ""
                                << "检查更新失败";
    QTest::newRow("not json") << FakeResponse::raw("<html>", "text/html") << ""
                              << "检查更新异常";
    QTest::newRow("array") << FakeResponse::raw("[1]", "application/json") << ""
                           << "检查更新异常";
    // The hex escape ends at the following backslash, so it yields the single byte 0xff, which can
    // never occur in valid UTF-8.
    QTest::newRow("not utf-8") << FakeResponse::raw("{\"code\":0,\"data\":{\"latest_version\":\"\xff\"}}",
        "application/json") << ""
                               << "检查更新异常";
    // The request succeeds with status 200 but the envelope says code 1: this is logged as no
    // update, not as a failure.
    QTest::newRow("code 1") << FakeResponse::fail("没有更新", 200, 1) << ""
                            << "无可用更新";
    QTest::newRow("data not object") << FakeResponse::json({ { "code", 0 }, { "data", "6.3.0" } }) << ""
                                     << "检查更新异常";
    QTest::newRow("key of wrong type")
        << offer({ { "latest_version", "6.3.0" }, { "file_size", "big" } }) << ""
        << "检查更新异常";
    // 3000 characters of notes alone exceed the 2048 allowed for the whole answer; every field is
    // otherwise well formed.
    QTest::newRow("over the size limit")
        << offer({ { "latest_version", "6.3.0" }, { "release_notes", QString(3000, 'x') } }) << ""
        << "检查更新异常";
    QTest::newRow("stalled") << FakeResponse::withMode(offer(good), FakeResponse::Mode::Trickle) << ""
                             << "检查更新异常";
    QTest::newRow("dropped") << FakeResponse::withMode(offer(good), FakeResponse::Mode::Drop) << ""
                             << "检查更新异常";
}

void TstUpdateService::checkAnswers()
{
    QFETCH(FakeResponse, answer);
    QFETCH(QString, version);
    QFETCH(QString, logged);
    // Lowered so the stalled row ends in well under a second and the oversized row can stay small.
    UpdateService::setCheckLimitsForTests(400, 2048);
    m_server->on("GET", "/api/check-update", answer);
    // The base address ends in a slash on purpose: the request must still arrive at
    // /api/check-update, without a doubled slash.
    const std::optional<UpdateInfo> info = run(UpdateService::checkUpdate("6.2.0", m_server->url() + "/"));
    QCOMPARE(info.has_value(), !version.isEmpty());
    if (info) {
        QCOMPARE(info->version, version);
        QCOMPARE(info->fileSize, 2048);
        QCOMPARE(info->md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    }
    // Only an answer with code 0 that could be read marks the check done.
    QCOMPARE(Prefs::contains("update_last_check"), info.has_value());
    if (info)
        QCOMPARE(Prefs::getInt("update_last_check"), kNow.toMSecsSinceEpoch());
    // Matches the start of a log line, so details may follow the text. init emptied the list, so a
    // match belongs to this row.
    QVERIFY2(!m_logged.filter(QRegularExpression("^" + logged)).isEmpty(), qPrintable(m_logged.join('\n')));
    // value(0) gives an empty request if none arrived, so the comparisons below fail instead of
    // reading past the end.
    const FakeRequest sent = m_server->requests("GET", "/api/check-update").value(0);
    QCOMPARE(sent.query.value("version"), QStringLiteral("6.2.0"));
    QCOMPARE(sent.query.value("platform"), QStringLiteral("windows"));
    QVERIFY(sent.header("authorization").isEmpty());
}

void TstUpdateService::resolveDownloadUrl_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("resolved"); // empty: refused
    QTest::newRow("absolute") << "http://10.0.0.2:8080/updates/a.zip"
                              << "http://10.0.0.2:8080/updates/a.zip";
    QTest::newRow("https") << "https://example.invalid/a.zip"
                           << "https://example.invalid/a.zip";
    QTest::newRow("relative to the base") << "/updates/a.zip"
                                          << "http://127.0.0.1:9/updates/a.zip";
    // Other schemes are refused even when the address is absolute and well formed.
    QTest::newRow("ftp") << "ftp://10.0.0.2/a.zip"
                         << "";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    // An empty offer is refused rather than resolved to the base address itself.
    QTest::newRow("empty") << ""
                           << "";
}

void TstUpdateService::resolveDownloadUrl()
{
    QFETCH(QString, offered);
    QFETCH(QString, resolved);
    const std::optional<QUrl> url = UpdateService::resolveDownloadUrl(offered, "http://127.0.0.1:9");
    // A refusal becomes an empty string, which equals the empty "resolved" column.
    QCOMPARE(url ? url->toString() : QString(), resolved);
}

void TstUpdateService::download_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("md5Right");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("fileName");
    // 200003 bytes. download() builds the same body again for the expected length and MD5, so the
    // two must be changed together.
    const QByteArray body = QByteArray(200000, 'u') + "end";
    const FakeResponse whole = FakeResponse::raw(body, "application/zip");
    QTest::newRow("whole and right") << whole << "/updates/pkg-6.3_b.zip" << true << true
                                     << "update_pkg-6.3_b.zip";
    // There is no last path segment, so only the prefix is left as the file name.
    QTest::newRow("address ending in /") << whole << "/updates/" << true << true << "update_";
    // The name is taken from the encoded path: the percent signs are dropped and their digits
    // stay, so p%24k%20g.zip becomes p24k20g.zip.
    QTest::newRow("odd characters dropped")
        << whole << "/updates/p%24k%20g.zip" << true << true << "update_p24k20g.zip";
    QTest::newRow("no content length") << FakeResponse::withMode(whole, FakeResponse::Mode::NoLength)
                                       << "/u/a.zip" << true << true << "update_a.zip";
    QTest::newRow("md5 differs") << whole << "/u/a.zip" << false << false << "";
    QTest::newRow("404") << FakeResponse::notFound() << "/u/a.zip" << true << false << "";
    QTest::newRow("500") << FakeResponse::fail("x", 500) << "/u/a.zip" << true << false << "";
    QTest::newRow("cut short") << FakeResponse::withMode(whole, FakeResponse::Mode::MidBody) << "/u/a.zip"
                               << true << false << "";
    // One byte more than expected, 200004 against 200003, and the server says so in its content
    // length.
    QTest::newRow("announced length differs")
        << FakeResponse::raw(body + "x", "application/zip") << "/u/a.zip" << true << false << "";
    // 300003 bytes with no length announced, so the excess can only be noticed by counting what
    // arrives.
    QTest::newRow("more bytes, no length") << FakeResponse::withMode(
        FakeResponse::raw(body + QByteArray(100000, 'x'), "application/zip"), FakeResponse::Mode::NoLength)
                                           << "/u/a.zip" << true << false << "";
    // No body byte ever comes; the shortened stall timeout in download() is what ends this row.
    QTest::newRow("headers, then nothing") << FakeResponse::withMode(whole, FakeResponse::Mode::HeadersOnly)
                                           << "/u/a.zip" << true << false << "";
    // The server is plain http, so following this redirect would change the scheme; the download
    // must fail instead.
    QTest::newRow("redirect to another scheme")
        << withHeaders(FakeResponse::raw("", "text/plain", 302), "Location: https://127.0.0.1:9/a.zip\r\n")
        << "/u/a.zip" << true << false << "";
}

void TstUpdateService::download()
{
    QFETCH(FakeResponse, answer);
    QFETCH(QString, path);
    QFETCH(bool, md5Right);
    QFETCH(bool, saved);
    QFETCH(QString, fileName);
    const QByteArray body = QByteArray(200000, 'u') + "end";
    UpdateService::setStallTimeoutForTests(400);
    // The route is registered under the decoded path, /updates/p$k g.zip for the odd characters
    // row, while the request below uses the encoded one.
    const QString servedPath = QUrl(path).path();
    m_server->on("GET", servedPath, answer);
    QList<double> reports;
    const std::optional<QString> file = run(UpdateService::downloadUpdate(QUrl(m_server->url() + path),
        body.size(), md5Right ? md5Of(body) : md5Of("other"), [&](double f) { reports << f; }));
    QCOMPARE(file.has_value(), saved);
    if (!saved) {
        // Nothing partial is left behind.
        QCOMPARE(downloadFolders(), QStringList());
        return;
    }
    QCOMPARE(QFileInfo(*file).fileName(), fileName);
    QCOMPARE(fileBytes(*file), body);
    // Its own folder, readable by the owner only.
    QCOMPARE(QFileInfo(QFileInfo(*file).path()).permissions() & 0x0077, QFile::Permissions());
    QCOMPARE(QFileInfo(*file).path(), QDir(AppPaths::tempDir()).filePath(downloadFolders().value(0)));
    if (answer.mode == FakeResponse::Mode::NoLength) {
        QVERIFY(reports.isEmpty()); // without a length the progress stays at 0 %
    } else {
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), 1.0);
        // Progress may repeat a value but never falls back, and by the check above it ends at
        // exactly 1.0.
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    }
}

void TstUpdateService::prepareGoodPackage()
{
    // An older staging folder is replaced.
    QDir().mkpath(UpdateService::stagingDir());
    // A leftover from an earlier update. The exact listing compared below would show it if the new
    // package were merged into the old folder.
    QFile old(UpdateService::stagingDir() + "/old.txt");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    const QString package = m_dir->filePath("pkg.zip");
    // The third field is a Unix mode: 0100755 is an executable file, 040755 a directory. The
    // picture's two parent folders have no entries of their own, so unpacking has to create them.
    QVERIFY(writeZip(package,
        { { "orvanta", "#!/bin/sh\necho new\n", 0100755 }, { "lib/", {}, 040755 },
            { "lib/libcore.so", QByteArray(300000, 'L') }, { "资源/菜单图片/宫保鸡丁.png", "PNG" },
            { "README.txt", "v6.3.0" } }));
    QVERIFY(run(UpdateService::prepareUpdate(package)));
    const QString staging = UpdateService::stagingDir();
    QCOMPARE(treeOf(staging),
        QStringList({ "README.txt", "lib", "lib/libcore.so", "orvanta", "资源", "资源/菜单图片",
            "资源/菜单图片/宫保鸡丁.png" }));
    QCOMPARE(fileBytes(staging + "/资源/菜单图片/宫保鸡丁.png"), QByteArray("PNG"));
    QCOMPARE(fileBytes(staging + "/lib/libcore.so").size(), 300000);
    // The executable bit comes from the mode stored in the package; without it the program could
    // not be started after the update.
    QVERIFY(QFileInfo(staging + "/orvanta").isExecutable());
    QVERIFY(!QFileInfo(staging + "/README.txt").isExecutable());
    // The working folder for unpacking must be gone once the staging folder is complete.
    QVERIFY(!QFileInfo::exists(AppPaths::updateDir() + "/staging.partial"));
    QVERIFY(QFileInfo(UpdateService::scriptPath()).isExecutable());
    QProcess sh;
    // With -n the shell only parses the script, so its syntax is checked without stopping or
    // replacing anything.
    sh.start("sh", { "-n", UpdateService::scriptPath() });
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
    QVERIFY(m_logged.contains("Windows更新准备完成 | bat=" + UpdateService::scriptPath()));
}

void TstUpdateService::refusedPackages_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries"); // empty: the raw bytes below
    QTest::addColumn<QByteArray>("raw");
    // Placed ahead of the bad entry in several rows, so that a package is refused as a whole even
    // after a good file has been read.
    const ZipEntry fine { "ok.txt", "fine" };
    QTest::newRow("parent component") << QList<ZipEntry> { fine, { "../x", "escape" } } << QByteArray();
    // Climbs two levels after going down one, so it ends outside the folder although it does not
    // begin with "..".
    QTest::newRow("nested parent") << QList<ZipEntry> { { "a/../../x", "escape" } } << QByteArray();
    QTest::newRow("absolute") << QList<ZipEntry> { { "/abs", "escape" } } << QByteArray();
    QTest::newRow("drive letter") << QList<ZipEntry> { { "C:/x", "escape" } } << QByteArray();
    QTest::newRow("backslash") << QList<ZipEntry> { { "a\\..\\x", "escape" } } << QByteArray();
    // Mode 0120777 marks a symbolic link, whose content is its target.
    QTest::newRow("link") << QList<ZipEntry> { fine, { "link", "/etc/passwd", 0120777 } } << QByteArray();
    QTest::newRow("fifo") << QList<ZipEntry> { { "pipe", "", 0010644 } } << QByteArray();
    // Two entries and about 2000 bytes stay within both limits, so the damaged checksum is the
    // only ground for refusal.
    QTest::newRow("crc error") << QList<ZipEntry> { fine,
        { "bad.bin", QByteArray(2000, 'c'), 0100644, true } }
                               << QByteArray();
    QTest::newRow("no file") << QList<ZipEntry> { { "only/", {}, 040755 } } << QByteArray();
    // Four entries against the limit of three set in refusedPackages.
    QTest::newRow("too many entries")
        << QList<ZipEntry> { fine, { "2", "2" }, { "3", "3" }, { "4", "4" } } << QByteArray();
    // 5004 bytes unpacked against the limit of 4096; a run of one letter packs far smaller, so the
    // unpacked size is what has to be counted.
    QTest::newRow("too large unpacked")
        << QList<ZipEntry> { fine, { "big", QByteArray(5000, 'b') } } << QByteArray();
    QTest::newRow("not a zip") << QList<ZipEntry> {} << QByteArray("PK? not an archive at all");
    // "cut" is a marker, not file content: the test writes a sound package and shortens it.
    QTest::newRow("truncated") << QList<ZipEntry> {} << QByteArray("cut");
}

void TstUpdateService::refusedPackages()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QByteArray, raw);
    UpdateService::setArchiveLimitsForTests(3, 4096);
    const QString package = m_dir->filePath("pkg.zip");
    if (raw == "cut") {
        QVERIFY(writeZip(package, { { "a.txt", QByteArray(4000, 'a') }, { "b.txt", "b" } }));
        const QByteArray whole = fileBytes(package);
        QFile f(package);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Drops the last 30 bytes, where a zip keeps its closing directory records. The whole
        // package, two files and 4001 bytes, would be within the limits.
        f.write(whole.left(whole.size() - 30));
    } else if (!raw.isEmpty()) {
        QFile f(package);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(raw);
    } else {
        QVERIFY(writeZip(package, entries));
    }
    // A staging folder prepared before stays as it was.
    QDir().mkpath(UpdateService::stagingDir());
    QFile kept(UpdateService::stagingDir() + "/kept.txt");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();
    // Covers the whole test folder, not just staging, so a file that escaped to a neighbouring
    // folder or a leftover partial folder changes the list.
    const QStringList before = treeOf(m_dir->path());

    QVERIFY(!run(UpdateService::prepareUpdate(package)));
    QCOMPARE(treeOf(m_dir->path()), before);
    QVERIFY(!QFileInfo::exists(UpdateService::scriptPath()));
    // The listing holds names only, so the content is compared separately.
    QCOMPARE(fileBytes(UpdateService::stagingDir() + "/kept.txt"), QByteArray("kept"));
}

void TstUpdateService::unpackingLetsTheLoopRun()
{
    QList<ZipEntry> entries;
    // 200 files of 64 KiB, 12.5 MiB in all, make the unpacking long enough for the event loop to
    // get a turn in between.
    for (int i = 0; i < 200; ++i)
        entries << ZipEntry { QByteArray("f") + QByteArray::number(i),
            QByteArray(64 * 1024, char('a' + i % 26)) };
    const QString package = m_dir->filePath("pkg.zip");
    QVERIFY(writeZip(package, entries));
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++turns; });
    // An interval of 0 fires on each pass of the event loop, so turns counts how often unpacking
    // gave control back.
    tick.start(0);
    QVERIFY(run(UpdateService::prepareUpdate(package)));
    tick.stop();
    // Unpacking in a single block would starve the timer, and with it the screens of a running
    // program.
    QVERIFY2(turns > 1, qPrintable(QString::number(turns)));
    QCOMPARE(treeOf(UpdateService::stagingDir()).size(), 200);
}

QTEST_MAIN(TstUpdateService)
#include "tst_update_service.moc"
