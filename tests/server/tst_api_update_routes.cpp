// The update offer, update files and the phone installer over the real server on 127.0.0.1:
// update.json in a temporary working folder, files made at test time (their MD5 from the
// system's md5sum), names that try to leave the update folder, byte ranges, slow and silent
// download clients, read failures and the "update_available" event counted on a raw stream.

#include "server_fixture.h"

#include "core/server/api_server_downloads.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// A body that is not a JSON object gives an empty QJsonObject instead of an error, so a wrong
// answer shows up as default values in the comparisons that follow.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// The same size and seed give the same bytes on each run, so a failing test can be repeated with
// identical files.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    // fillRange writes whole 32-bit words, so up to three bytes at the end are left for this loop.
    // For 24 MiB + 3 it sets the last three bytes; for 5000 bytes (1250 words) it does nothing.
    for (qint64 i = size / 4 * 4; i < size; ++i)
        out[i] = char(gen.generate());
    return out;
}

// Creates missing parent folders and replaces old content. False means the open failed or the
// write fell short; empty bytes count as success, which emptyInstaller uses. The file is closed
// when f goes out of scope, so the server can read it once this returns.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Gets the digest from outside Qt, so the server's own hashing is not checked against itself. For
// names without a backslash or line break the tool's output begins with the 32 hex digits,
// followed by the name. If the tool cannot run, the result is empty.
QByteArray md5sum(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("md5sum"), { path });
    p.waitForFinished(30000);
    return p.readAllStandardOutput().left(32);
}

// A station folder: the executable and working folder are the fixture's root; the update folder
// is "updates" under it (the preference), with "outside" beside it.
class Station
{
public:
    // The order matters: the download counters and hooks are static, so they are reset first, and
    // the preference is set before the server starts. f is already built when this body runs, so
    // its folder can be used.
    Station()
    {
        DownloadsForTest::reset();
        ApiServer::setRateLimitForTest(0);
        updates = f.dir.filePath(QStringLiteral("updates"));
        QDir().mkpath(updates);
        Prefs::setString(QStringLiteral("update_server_dir"), updates);
        started = f.start();
    }
    // The body of a destructor runs before members are destroyed, so the hooks are reset while the
    // server in f still exists.
    ~Station() { DownloadsForTest::reset(); }
    // The last argument is true for HEAD, whose reply may announce a Content-Length with no body
    // behind it; a reader that waited for those bytes would hang until its time-out.
    HttpReply get(const QByteArray& target, Headers headers = {}, const QByteArray& method = "GET")
    {
        return f.call(request(method, target, headers), QStringLiteral("127.0.0.1"), method == "HEAD");
    }
    QString path(const QString& name) const { return f.dir.filePath(name); }

    ServerFixture f;
    QString updates;
    // QVERIFY returns from the function it stands in and so cannot make a constructor fail the
    // test; the result is kept here and each test checks it first.
    bool started = false;
};

// Counts "update_available" events on a raw /api/events connection.
class Stream
{
public:
    // Waits for the first byte of the answer before returning, so a test that opens the stream and
    // then makes its request has the connection in place when the event is sent.
    explicit Stream(quint16 port)
        : client(port)
    {
        client.send(request("GET", "/api/events"));
        client.readRaw(1); // the head is on its way
        pump(100);
    }
    // Alternates between this thread's event loop and the socket, so work driven by events goes on
    // while the test waits. The do-while makes at least one pass even when ms is 0.
    void pump(int ms)
    {
        QDeadlineTimer deadline(ms);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            client.socket.waitForReadyRead(5);
            seen.append(client.socket.readAll());
        } while (!deadline.hasExpired());
    }
    // Waits another 100 ms so that a late or surplus event is also seen, then counts over
    // everything received since pump first ran. The count is cumulative: after a second event it
    // is 2. Searching the joined bytes finds an event split between two reads, and the closing
    // line break keeps longer type names from matching.
    int count(const QByteArray& type)
    {
        pump(100);
        return int(seen.count("event: " + type + "\n"));
    }
    RawClient client;
    QByteArray seen;
};

// Reads an answer's head, then the body as it comes; stops when the connection closes or the
// count is reached.
struct Download {
    HttpReply head;
    QByteArray body;
    // True when the server closed the connection, either during the body or within the wait after
    // it.
    bool closed = false;
};
// Sends raw and collects the answer for up to 60 seconds. A readBuffer of 0 leaves the socket's
// buffer unlimited; a small one with stallMs makes a slow client. A body shorter than
// Content-Length is returned as it is, so callers can check answers that broke off.
Download download(quint16 port, const QByteArray& raw, qint64 readBuffer = 0, int stallMs = 0)
{
    RawClient client(port);
    if (readBuffer > 0)
        client.socket.setReadBufferSize(readBuffer);
    client.send(raw);
    Download d;
    QByteArray data;
    QDeadlineTimer deadline(60000);
    qint64 length = -1;
    qsizetype headEnd = -1;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.socket.waitForReadyRead(5);
        data.append(client.socket.readAll());
        // The search runs over all bytes so far, so a blank line split between two reads is found.
        // Once headEnd is set the head is not parsed again.
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            // Parsing works on a copy, so data and the offset headEnd stay valid whatever
            // takeReply does to its buffer.
            QByteArray copy = data.left(headEnd + 4);
            takeReply(copy, d.head, true);
            // A missing or unreadable Content-Length converts to 0, which ends the loop as soon as
            // the head is in.
            length = d.head.header("Content-Length").toLongLong();
            if (stallMs > 0) {
                // A slow reader: nothing taken for a while, then everything.
                QDeadlineTimer stall(stallMs);
                // The socket is not read here, so with a limited read buffer Qt stops taking bytes
                // from the kernel once that buffer is full, and the server feels the
                // back-pressure.
                while (!stall.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        // The 4 is the blank line itself: with headEnd at 196 the body starts at byte 200, and
        // 5200 bytes in data complete a length of 5000.
        if (headEnd >= 0 && data.size() - headEnd - 4 >= length)
            break;
        if (client.socket.state() != QAbstractSocket::ConnectedState) {
            // Bytes may have arrived between the read above and the state check, so the socket is
            // emptied once more before the loop ends.
            data.append(client.socket.readAll());
            d.closed = true;
            break;
        }
    }
    if (headEnd >= 0)
        d.body = data.mid(headEnd + 4);
    // When the whole body came first, the close may still be on its way and gets up to 5 seconds.
    // The wait is skipped if the close was already seen.
    d.closed = d.closed || client.waitClosed(5000);
    return d;
}

} // namespace

// Each test builds its own Station, so it has its own server and folder. Qt Test calls a slot
// ending in _data first and then runs the slot of the same name once for each row.
class TestApiUpdateRoutes : public QObject
{
    Q_OBJECT
private slots:
    void checkUpdate_data();
    void checkUpdate();
    void noUpdateAnswer();
    void offerFromWorkFolderWhenConfigUnreadable();
    void eventOncePerVersionAndInterval();
    void incompleteOfferWarnsOnce();
    void updateFileNames_data();
    void updateFileNames();
    void folderDefaultsBesideExecutable();
    void bigFileStreamsWithBoundedQueue();
    void md5ComputedOncePerFileVersion();
    void readFailures();
    void silentClientIsDropped();
    void installerRanges_data();
    void installerRanges();
    void installerHead();
    void installerSearchOrder_data();
    void installerSearchOrder();
    void emptyInstaller();
    void corsOriginOnFiles();
};

// Rows pair an offer file with the caller's query. The expected latest version is the offered one
// whenever the file is usable, even if there is no update; the address is filled only for an
// update.
void TestApiUpdateRoutes::checkUpdate_data()
{
    QTest::addColumn<QByteArray>("file"); // config/update.json; empty: none
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("hasUpdate");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("url");
    const QByteArray offer = R"({"latest_version":"6.3.0","android_download_url":"http://a/app.apk",
        "windows_download_url":"http://w/setup.zip","file_size":1234,"release_notes":"新功能",
        "force_update":true,"md5":"0123456789abcdef0123456789abcdef"})";
    // Without an offer the server names its own version, 6.2.0, as the latest.
    QTest::newRow("no file") << QByteArray() << QByteArray("version=6.2.0") << false << "6.2.0"
                             << "";
    QTest::newRow("newer, android by default") << offer << QByteArray("version=6.2.0") << true << "6.3.0"
                                               << "http://a/app.apk";
    QTest::newRow("windows") << offer << QByteArray("version=6.2.0&platform=windows") << true << "6.3.0"
                             << "http://w/setup.zip";
    // Android has its own address; the ios row shows that another platform name gets the Windows
    // one rather than an error.
    QTest::newRow("another platform takes windows")
        << offer << QByteArray("version=6.2.0&platform=ios") << true << "6.3.0"
        << "http://w/setup.zip";
    QTest::newRow("same version") << offer << QByteArray("version=6.3.0") << false << "6.3.0"
                                  << "";
    // Parts compare as numbers: 10 is above 3, so 6.10 is newer than 6.3.0. A comparison as text
    // would put "6.10" below "6.3.0" and offer an update.
    QTest::newRow("caller newer") << offer << QByteArray("version=6.10") << false << "6.3.0"
                                  << "";
    // A caller that sends no version ranks below 6.3.0 and gets the offer. The row with offer 0
    // marks the limit: there the missing version is not below 0, so nothing is offered.
    QTest::newRow("no version") << offer << QByteArray() << true << "6.3.0"
                                << "http://a/app.apk";
    // An offer without any address is still an update; its address is just empty.
    QTest::newRow("6.10 above 6.9") << QByteArray(R"({"latest_version":"6.10"})") << QByteArray("version=6.9")
                                    << true << "6.10"
                                    << "";
    // Missing parts count as 0, so 6.2 and 6.2.0 are equal and no update is announced.
    QTest::newRow("6.2 equals 6.2.0")
        << QByteArray(R"({"latest_version":"6.2"})") << QByteArray("version=6.2.0") << false << "6.2"
        << "";
    // 6.x.1 is read as 6.0.1, which is above 6.0.0. The answer still shows the text as it was
    // written.
    QTest::newRow("parts that are no integer count 0")
        << QByteArray(R"({"latest_version":"6.x.1"})") << QByteArray("version=6.0.0") << true << "6.x.1"
        << "";
    // The number has 20 digits and does not fit in 64 bits, so it counts as 0, and 0 is below the
    // caller's 1.
    QTest::newRow("part past 64 bits counts 0") << QByteArray(R"({"latest_version":"99999999999999999999"})")
                                                << QByteArray("version=1") << false << "99999999999999999999"
                                                << "";
    QTest::newRow("offer 0 over no version")
        << QByteArray(R"({"latest_version":"0"})") << QByteArray() << false << "0"
        << "";
    // Only the address for the caller's platform is checked: the number under the Windows key does
    // no harm to an Android caller. The unusable row with a number as Android address is the
    // counterpart.
    QTest::newRow("other platform's address of another type is not read")
        << QByteArray(R"({"latest_version":"7","windows_download_url":5,"android_download_url":"u"})")
        << QByteArray("version=6.2.0") << true << "7"
        << "u";
    // Unusable files: the no-update answer.
    const auto unusable = [](const char* name, const QByteArray& file) {
        // The caller says 1.0, so a readable version 7 would be an update. Getting 6.2.0 and no
        // update therefore shows that the whole file was rejected, not just the bad field.
        QTest::newRow(name) << file << QByteArray("version=1.0") << false << "6.2.0"
                            << "";
    };
    unusable("file_size quoted", R"({"latest_version":"7","file_size":"1234"})");
    unusable("file_size with a fraction", R"({"latest_version":"7","file_size":12.5})");
    unusable("latest_version a number", R"({"latest_version":7})");
    unusable("force_update as text", R"({"latest_version":"7","force_update":"true"})");
    unusable("md5 null", R"({"latest_version":"7","md5":null})");
    unusable("platform's address a number", R"({"latest_version":"7","android_download_url":1})");
    unusable("a list", R"([{"latest_version":"7"}])");
    unusable("broken JSON", R"({"latest_version":"7")");
    // An ordinary literal is needed here, because a raw string would keep \xff as four characters
    // instead of one invalid byte.
    unusable("not UTF-8", "{\"latest_version\":\"7\xff\"}");
}

void TestApiUpdateRoutes::checkUpdate()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, query);
    QFETCH(bool, hasUpdate);
    QFETCH(QString, latest);
    QFETCH(QString, url);
    Station s;
    QVERIFY(s.started);
    if (!file.isEmpty())
        QVERIFY(writeFile(s.path(QStringLiteral("config/update.json")), file));
    // Opened before the request, since the request itself sets off the event.
    Stream stream(s.f.port);
    const HttpReply r = s.get("/api/check-update" + (query.isEmpty() ? QByteArray() : "?" + query));
    QCOMPARE(r.status, 200);
    const QJsonObject data = jsonOf(r).value("data").toObject();
    QCOMPARE(data.value("has_update").toBool(), hasUpdate);
    // This also catches an empty or broken answer, which the has_update check alone would accept
    // as false in the rows without an update.
    QCOMPARE(data.value("current_version").toString(), QStringLiteral("6.2.0"));
    QCOMPARE(data.value("latest_version").toString(), latest);
    QCOMPARE(data.value("download_url").toString(), url);
    // A request that finds an update also rings the event; one that finds none must leave the
    // stream without it.
    QCOMPARE(stream.count("update_available"), hasUpdate ? 1 : 0);
}

// Compares whole bodies byte for byte, so key order, spacing and the defaults of absent fields are
// part of what clients are promised.
void TestApiUpdateRoutes::noUpdateAnswer()
{
    Station s;
    QVERIFY(s.started);
    const QByteArray none
        = R"({"code":0,"message":"success","data":{"has_update":false,"current_version":"6.2.0",)"
          R"("latest_version":"6.2.0","download_url":"","file_size":0,"release_notes":"",)"
          R"("force_update":false,"md5":""}})";
    QCOMPARE(s.get("/api/check-update?version=1").body, none);
    QVERIFY(
        writeFile(s.path(QStringLiteral("config/update.json")), R"({"latest_version":"7","file_size":"9"})"));
    // A quoted file_size makes the offer unusable, and the answer must then be identical to the
    // one with no file at all.
    QCOMPARE(s.get("/api/check-update?version=1").body, none);
    QVERIFY(writeFile(s.path(QStringLiteral("config/update.json")),
        R"({"latest_version":"7","file_size":9,"release_notes":"说明","md5":"ab"})"));
    // Fields absent from the offer are still sent with defaults: an empty download_url and
    // force_update false.
    QCOMPARE(s.get("/api/check-update?version=1&platform=android").body,
        QByteArray(R"({"code":0,"message":"success","data":{"has_update":true,"current_version":"6.2.0",)"
                   R"("latest_version":"7","download_url":"","file_size":9,"release_notes":"说明",)"
                   R"("force_update":false,"md5":"ab"}})"));
}

// The file is swapped between requests on a running server, so these checks also need the offer to
// be read afresh and not kept from the start.
void TestApiUpdateRoutes::offerFromWorkFolderWhenConfigUnreadable()
{
    Station s;
    QVERIFY(s.started);
    QVERIFY(writeFile(s.path(QStringLiteral("update.json")), R"({"latest_version":"8"})"));
    QCOMPARE(jsonOf(s.get("/api/check-update")).value("data").toObject().value("latest_version").toString(),
        QStringLiteral("8"));
    // config/update.json wins when it can be read; a folder of that name cannot.
    QVERIFY(writeFile(s.path(QStringLiteral("config/update.json")), R"({"latest_version":"9"})"));
    QCOMPARE(jsonOf(s.get("/api/check-update")).value("data").toObject().value("latest_version").toString(),
        QStringLiteral("9"));
    QVERIFY(QFile::remove(s.path(QStringLiteral("config/update.json"))));
    // A folder under the file's name makes the path exist but unreadable as a file, so the test
    // tells "cannot be read" apart from "does not exist".
    QVERIFY(QDir().mkpath(s.path(QStringLiteral("config/update.json"))));
    QCOMPARE(jsonOf(s.get("/api/check-update")).value("data").toObject().value("latest_version").toString(),
        QStringLiteral("8"));
}

// The interval is four hours and runs from the last event sent, not from the last request. The
// requests in between must not push it on.
void TestApiUpdateRoutes::eventOncePerVersionAndInterval()
{
    Station s;
    QVERIFY(s.started);
    // Time is set by hand, so the four-hour limit can be tested to the millisecond without
    // waiting.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
    QVERIFY(writeFile(s.path(QStringLiteral("config/update.json")),
        R"({"latest_version":"6.3.0","release_notes":"修复","force_update":true})"));
    Stream stream(s.f.port);
    for (int i = 0; i < 20; ++i) {
        const HttpReply r = s.get("/api/check-update?version=6.2.0");
        // The answer itself never changes.
        QCOMPARE(jsonOf(r).value("data").toObject().value("has_update").toBool(), true);
        // Twenty steps of 3 seconds put the clock 60,000 ms past the first event when the loop
        // ends.
        Clock::advance(3000);
    }
    QCOMPARE(stream.count("update_available"), 1);
    QVERIFY(stream.seen.contains(R"("data":{"version":"6.3.0","release_notes":"修复","force_update":true})"));
    // Four hours are 14,400,000 ms. Taking off the 60,000 already passed and one more advances the
    // clock to 14,399,999 ms after the first event, just too early for a second.
    Clock::advance(4LL * 3600 * 1000 - 20 * 3000 - 1);
    s.get("/api/check-update?version=6.2.0");
    QCOMPARE(stream.count("update_available"), 1);
    // Now exactly 14,400,000 ms have passed, and the limit itself already counts as elapsed.
    Clock::advance(1);
    s.get("/api/check-update?version=6.2.0");
    QCOMPARE(stream.count("update_available"), 2);
    // A new offered version rings at once.
    QVERIFY(writeFile(s.path(QStringLiteral("config/update.json")), R"({"latest_version":"6.4.0"})"));
    // The clock has not moved since the last event, so only the new version can explain the third
    // one.
    s.get("/api/check-update?version=6.2.0");
    QCOMPARE(stream.count("update_available"), 3);
}

// An offer lacking md5 or file_size is still served, but logged as a warning once per offered
// version and not once per request.
void TestApiUpdateRoutes::incompleteOfferWarnsOnce()
{
    Station s;
    QVERIFY(s.started);
    QStringList warnings;
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Warning)
            warnings << text;
    });
    QVERIFY(writeFile(
        s.path(QStringLiteral("config/update.json")), R"({"latest_version":"6.3.0","file_size":10})"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.get("/api/check-update?version=6.2.0").status, 200);
    QCOMPARE(warnings.size(), 1);
    // The text must name both the missing field and the version, so that the log alone tells which
    // offer to complete.
    QVERIFY2(warnings[0].contains(QStringLiteral("md5")) && warnings[0].contains(QStringLiteral("6.3.0")),
        qPrintable(warnings[0]));
    // A different version with the other field missing must warn again, and again only once for
    // two requests.
    QVERIFY(writeFile(s.path(QStringLiteral("config/update.json")),
        R"({"latest_version":"6.4.0","md5":"00112233445566778899aabbccddeeff"})"));
    s.get("/api/check-update?version=6.2.0");
    s.get("/api/check-update?version=6.2.0");
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[1].contains(QStringLiteral("file_size")), qPrintable(warnings[1]));
}

// Each target is sent as written, so the rows tell apart a raw character in the path and its
// percent-encoded form.
void TestApiUpdateRoutes::updateFileNames_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("served"); // the file's name in the update folder; empty: 404
    QTest::addColumn<QByteArray>("disposition");
    QTest::newRow("plain") << QByteArray("/updates/a.zip") << "a.zip"
                           << QByteArray(R"(attachment; filename="a.zip")");
    // Only the last part of the path counts: sub exists and holds inner.zip, yet a.zip is taken
    // from the update folder itself.
    QTest::newRow("sub-path serves the folder's file")
        << QByteArray("/updates/sub/a.zip") << "a.zip" << QByteArray(R"(attachment; filename="a.zip")");
    // The C++ literal holds one backslash. Unencoded, it separates path parts like a slash, so the
    // name is a.zip; the row with %5C shows that the encoded form does not.
    QTest::newRow("backslash path") << QByteArray("/updates/x\\a.zip") << "a.zip"
                                    << QByteArray(R"(attachment; filename="a.zip")");
    // The name is percent-decoded as UTF-8, with %20 as a space, and goes back in the header as
    // plain UTF-8 bytes.
    QTest::newRow("Chinese name, encoded")
        << QByteArray("/updates/%E6%9B%B4%E6%96%B0%20%E5%8C%85.zip") << QStringLiteral("更新 包.zip")
        << QByteArray("attachment; filename=\"") + QStringLiteral("更新 包.zip").toUtf8() + "\"";
    // The quote needs a backslash before it in the header, or it would end the quoted file name
    // early.
    QTest::newRow("quote in name") << QByteArray("/updates/q%22uote.bin") << "q\"uote.bin"
                                   << QByteArray(R"(attachment; filename="q\"uote.bin")");
    const auto missing = [](const char* name, const QByteArray& target) {
        QTest::newRow(name) << target << QString() << QByteArray();
    };
    missing("empty name", "/updates/");
    missing("trailing slash", "/updates/sub/");
    missing("no such file", "/updates/b.zip");
    missing("two dots", "/updates/..");
    missing("dots after a backslash", "/updates/a\\..x");
    missing("dots before a backslash", "/updates/..\\");
    missing("encoded dots", "/updates/%2e%2e");
    // Decoded, this would point at outside.txt beside the update folder. The test creates that
    // file, so the 404 does not come from a missing target.
    missing("encoded slash up", "/updates/%2e%2e%2foutside.txt");
    missing("encoded backslash", "/updates/x%5Ca.zip");
    // a.zip exists, so a name cut off at the NUL would have been served.
    missing("encoded NUL", "/updates/a.zip%00");
    missing("encoded line break", "/updates/a%0a.zip");
    missing("a folder", "/updates/sub");
    // The link's name is plain and its target exists; the 404 depends on where the link leads.
    missing("link out of the folder", "/updates/out.zip");
    missing("link to a folder outside", "/updates/outdir");
}

// All files and links are made for each row, so a row that expects 404 runs beside files that
// could be served by mistake.
void TestApiUpdateRoutes::updateFileNames()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, served);
    QFETCH(QByteArray, disposition);
    Station s;
    QVERIFY(s.started);
    const QDir folder(s.updates);
    QVERIFY(writeFile(folder.filePath(QStringLiteral("a.zip")), "update bytes"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("更新 包.zip")), randomBytes(3000, 7)));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("q\"uote.bin")), "q"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("sub/inner.zip")), "inner"));
    QVERIFY(writeFile(s.path(QStringLiteral("outside.txt")), "secret"));
    QVERIFY(QFile::link(s.path(QStringLiteral("outside.txt")), folder.filePath(QStringLiteral("out.zip"))));
    QVERIFY(QFile::link(s.path(QStringLiteral("config")), folder.filePath(QStringLiteral("outdir"))));

    const HttpReply r = s.get(target);
    QVERIFY(r.complete);
    if (served.isEmpty()) {
        QCOMPARE(r.status, 404);
        QCOMPARE(r.body, QStringLiteral("文件不存在").toUtf8());
        // An answer for a missing file must not carry a digest header.
        QVERIFY(!r.hasHeader("X-File-MD5"));
        return;
    }
    const QString path = folder.filePath(served);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(r.status, 200);
    // Compared with the file read back from disk, so one check fits both the text files and the
    // random one.
    QCOMPARE(r.body, file.readAll());
    QCOMPARE(r.header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(r.header("Content-Disposition"), disposition);
    QCOMPARE(r.header("Content-Length").toLongLong(), file.size());
    QCOMPARE(r.header("X-File-MD5"), md5sum(path));
    QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(r.header("X-Frame-Options"), QByteArray("SAMEORIGIN"));
}

void TestApiUpdateRoutes::folderDefaultsBesideExecutable()
{
    Station s;
    QVERIFY(s.started);
    // The server is already running, so this works only if the preference is looked up after the
    // start. Without it the folder beside the executable is used.
    Prefs::remove(QStringLiteral("update_server_dir"));
    QVERIFY(writeFile(s.path(QStringLiteral("orvanta-update-server/d.zip")), "default folder"));
    // A station's own update folder is not served.
    QVERIFY(writeFile(s.path(QStringLiteral("update/e.zip")), "own update"));
    HttpReply r = s.get("/updates/d.zip");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("default folder"));
    QCOMPARE(s.get("/updates/e.zip").status, 404);
    // With no folder at all.
    QVERIFY(QDir(s.path(QStringLiteral("orvanta-update-server"))).removeRecursively());
    QCOMPARE(s.get("/updates/d.zip").status, 404);
}

void TestApiUpdateRoutes::bigFileStreamsWithBoundedQueue()
{
    Station s;
    QVERIFY(s.started);
    const QString path = QDir(s.updates).filePath(QStringLiteral("big.zip"));
    // The three extra bytes keep the size from being a multiple of any even block size, so the
    // last piece sent is a short one.
    QVERIFY(writeFile(path, randomBytes(24LL * 1024 * 1024 + 3, 42)));
    const QByteArray expected = md5sum(path);
    // A reader whose buffer is small and that stalls after the head: the kernel's buffers fill
    // and the rest must wait on disk, not in the server's memory.
    const Download d = download(s.f.port, request("GET", "/updates/big.zip"), 64 * 1024, 500);
    QCOMPARE(d.head.status, 200);
    QCOMPARE(d.head.header("Content-Length").toLongLong(), 24LL * 1024 * 1024 + 3);
    QCOMPARE(d.body.size(), 24LL * 1024 * 1024 + 3);
    QCOMPARE(QCryptographicHash::hash(d.body, QCryptographicHash::Md5).toHex(), expected);
    QCOMPARE(d.head.header("X-File-MD5"), expected);
    QVERIFY(d.closed);
    // 512 KiB is one 48th of the file. A server that queued the whole file for the stalled reader
    // would go far past it.
    QVERIFY2(DownloadsForTest::maxQueuedBytes() <= 512 * 1024,
        qPrintable(QString::number(DownloadsForTest::maxQueuedBytes())));
    // A counter that was not fed would stay at 0 and pass the upper bound, so it must also have
    // moved.
    QVERIFY(DownloadsForTest::maxQueuedBytes() > 0);
    // The client may have the last byte before the server closes its file, so the count is awaited
    // and not read once.
    QTRY_COMPARE(DownloadsForTest::openDownloads(), 0);
}

void TestApiUpdateRoutes::md5ComputedOncePerFileVersion()
{
    Station s;
    QVERIFY(s.started);
    const QString path = QDir(s.updates).filePath(QStringLiteral("m.zip"));
    QVERIFY(writeFile(path, randomBytes(20LL * 1024 * 1024, 3)));
    // Two requests at once while the digest is computed in slices: one computation.
    RawClient a(s.f.port);
    RawClient b(s.f.port);
    // Both requests go out before either answer is read, so the second can arrive while the digest
    // for the first is still being worked out.
    a.send(request("HEAD", "/updates/m.zip"));
    b.send(request("HEAD", "/updates/m.zip"));
    const HttpReply ra = a.read(30000, true);
    const HttpReply rb = b.read(30000, true);
    QCOMPARE(ra.status, 200);
    QCOMPARE(rb.status, 200);
    QCOMPARE(ra.header("X-File-MD5"), md5sum(path));
    QCOMPARE(rb.header("X-File-MD5"), ra.header("X-File-MD5"));
    QCOMPARE(ra.header("Content-Length").toLongLong(), 20LL * 1024 * 1024);
    QCOMPARE(DownloadsForTest::md5Computations(), 1);
    // A later request for the unchanged file takes the stored digest, so the count stays at 1.
    QCOMPARE(s.get("/updates/m.zip", {}, "HEAD").status, 200);
    QCOMPARE(DownloadsForTest::md5Computations(), 1);
    // A changed file is digested again.
    QVERIFY(writeFile(path, "now small"));
    const HttpReply r = s.get("/updates/m.zip");
    // The new content has 9 bytes instead of 20 MiB, so the change shows in the size as well as in
    // the file time.
    QCOMPARE(r.body, QByteArray("now small"));
    QCOMPARE(r.header("X-File-MD5"), md5sum(path));
    QCOMPARE(DownloadsForTest::md5Computations(), 2);
}

// What a client sees depends on when reading fails: before the head there can still be a proper
// 500, after it only a connection that closes early.
void TestApiUpdateRoutes::readFailures()
{
    Station s;
    QVERIFY(s.started);
    const QString path = QDir(s.updates).filePath(QStringLiteral("r.zip"));
    QVERIFY(writeFile(path, randomBytes(4LL * 1024 * 1024, 5)));
    QStringList errors;
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Error)
            errors << text;
    });
    // Before the head: the digest cannot be read.
    DownloadsForTest::setReadFailureAt(1024 * 1024);
    HttpReply r = s.get("/updates/r.zip");
    // The digest goes into the head, so the file is read for it first. The failure at 1 MiB of 4
    // strikes there, while the status can still be chosen.
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QStringLiteral("下载失败").toUtf8());
    QCOMPARE(errors.filter(QStringLiteral("更新文件下载异常")).size(), 1);

    // After the head (digest known): the connection closes short of the length.
    DownloadsForTest::setReadFailureAt(-1);
    // With the failure switched off, this HEAD request gets the digest stored. The GET below then
    // needs no reading before its head, and the failure lands in the body.
    QCOMPARE(s.get("/updates/r.zip", {}, "HEAD").status, 200);
    DownloadsForTest::setReadFailureAt(1024 * 1024);
    Download d = download(s.f.port, request("GET", "/updates/r.zip"));
    QCOMPARE(d.head.status, 200);
    // The head still promises the full 4 MiB; the short body and the close are how the client
    // learns that the download failed.
    QCOMPARE(d.head.header("Content-Length").toLongLong(), 4LL * 1024 * 1024);
    QVERIFY(d.closed);
    QVERIFY(d.body.size() < 4LL * 1024 * 1024);
    QCOMPARE(errors.filter(QStringLiteral("更新文件下载异常")).size(), 2);

    // The installer likewise.
    QVERIFY(writeFile(s.path(QStringLiteral("apk/orvanta.apk")), randomBytes(3LL * 1024 * 1024, 6)));
    // The failure point set above still applies. Here the first request already gets a 200 and
    // then a short body, with no HEAD needed beforehand.
    d = download(s.f.port, request("GET", "/api/download/apk"));
    QCOMPARE(d.head.status, 200);
    QVERIFY(d.closed);
    QVERIFY(d.body.size() < 3LL * 1024 * 1024);
    // The installer logs a text of its own, so its failure is counted apart from the two of the
    // update file.
    QCOMPARE(errors.filter(QStringLiteral("APK下载失败")).size(), 1);
    QTRY_COMPARE(DownloadsForTest::openDownloads(), 0);
}

void TestApiUpdateRoutes::silentClientIsDropped()
{
    Station s;
    QVERIFY(s.started);
    // The second value is the idle time-out, cut to 300 ms so that the test need not wait a
    // minute.
    ApiServer::setTimeoutsForTest(30000, 300);
    QVERIFY(writeFile(QDir(s.updates).filePath(QStringLiteral("s.zip")), randomBytes(32LL * 1024 * 1024, 9)));
    RawClient client(s.f.port);
    // With 16 KiB here and 32 MiB to send, the buffers on both sides fill up and the server's
    // writing comes to a halt.
    client.socket.setReadBufferSize(16 * 1024);
    client.send(request("GET", "/updates/s.zip"));
    // The download must be seen open first, or the wait for 0 below would pass before it had
    // begun. The long limit leaves time for the digest of 32 MiB.
    QTRY_COMPARE_WITH_TIMEOUT(DownloadsForTest::openDownloads(), 1, 20000);
    // Nothing read: the server drops the client after the idle time-out, and closes the file.
    QTRY_COMPARE_WITH_TIMEOUT(DownloadsForTest::openDownloads(), 0, 20000);
    // Lifting the limit lets the socket take in what is still buffered; until then the close
    // behind those bytes might not be noticed.
    client.socket.setReadBufferSize(0);
    QVERIFY(client.waitClosed(10000));
    // The time-outs are static and outlast this Station, so the longer idle time is put back for
    // the tests that follow.
    ApiServer::setTimeoutsForTest(30000, 60000);
}

// The file has 5000 bytes, numbered 0 to 4999. Ranges fall into three groups: satisfiable ones
// give 206, well-formed ones outside the file give 416, and ones that cannot be parsed give 500.
void TestApiUpdateRoutes::installerRanges_data()
{
    QTest::addColumn<QByteArray>("range"); // empty: no header
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to"); // inclusive
    QTest::addColumn<QByteArray>("contentRange");
    QTest::newRow("whole file") << QByteArray() << 200 << qint64(0) << qint64(4999) << QByteArray();
    QTest::newRow("0-1023") << QByteArray("bytes=0-1023") << 206 << qint64(0) << qint64(1023)
                            << QByteArray("bytes 0-1023/5000");
    QTest::newRow("open from 4000") << QByteArray("bytes=4000-") << 206 << qint64(4000) << qint64(4999)
                                    << QByteArray("bytes 4000-4999/5000");
    // An end past the file is cut to the last byte, 4999, and Content-Range reports the cut value.
    QTest::newRow("end past the file") << QByteArray("bytes=4000-9999") << 206 << qint64(4000) << qint64(4999)
                                       << QByteArray("bytes 4000-4999/5000");
    // Both ends are inclusive, so 0-0 is one byte and not an empty range.
    QTest::newRow("one byte") << QByteArray("bytes=0-0") << 206 << qint64(0) << qint64(0)
                              << QByteArray("bytes 0-0/5000");
    QTest::newRow("last byte") << QByteArray("bytes=4999-4999") << 206 << qint64(4999) << qint64(4999)
                               << QByteArray("bytes 4999-4999/5000");
    // A unit other than bytes is treated as if there were no header: status 200, the whole file
    // and no Content-Range.
    QTest::newRow("other unit is ignored")
        << QByteArray("items=0-5") << 200 << qint64(0) << qint64(4999) << QByteArray();
    const auto unsatisfiable = [](const char* name, const QByteArray& range) {
        // The -1 values are fillers; installerRanges returns before it uses from and to for these
        // rows.
        QTest::newRow(name) << range << 416 << qint64(-1) << qint64(-1) << QByteArray("bytes */5000");
    };
    unsatisfiable("start at the end", "bytes=5000-");
    unsatisfiable("start past the end", "bytes=9000-9999");
    unsatisfiable("end before start", "bytes=500-100");
    // This is the largest signed 64-bit value. It can still be parsed, so it counts as a start
    // past the end; the 25 digits further down do not fit and give 500.
    unsatisfiable("19 digits", "bytes=9223372036854775807-");
    const auto unreadable = [](const char* name, const QByteArray& range) {
        QTest::newRow(name) << range << 500 << qint64(-1) << qint64(-1) << QByteArray();
    };
    unreadable("suffix", "bytes=-5");
    unreadable("letters", "bytes=abc");
    unreadable("two ranges", "bytes=1-2,5-9");
    unreadable("25 digits", "bytes=1234567890123456789012345-");
    unreadable("no dash", "bytes=5");
    unreadable("negative end", "bytes=1--3");
    unreadable("spaces", "bytes= 1-2");
    unreadable("empty", "bytes=");
}

void TestApiUpdateRoutes::installerRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QByteArray, contentRange);
    Station s;
    QVERIFY(s.started);
    const QByteArray apk = randomBytes(5000, 11);
    QVERIFY(writeFile(s.path(QStringLiteral("apk/orvanta.apk")), apk));
    Headers headers;
    // An empty column means that no header is sent. The row named "empty" holds "bytes=" and
    // therefore does send one.
    if (!range.isEmpty())
        headers.append({ "Range", range });
    const HttpReply r = s.get("/api/download/apk", headers);
    QVERIFY(r.complete);
    QCOMPARE(r.status, status);
    // Checked before the branches, so it also covers the 416 form and the rows where the header
    // must be absent.
    QCOMPARE(r.header("Content-Range"), contentRange);
    if (status == 500) {
        QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"服务器内部错误"})"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        return;
    }
    if (status == 416) {
        QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"请求范围无效"})"));
        return;
    }
    // Both ends are inclusive, hence the + 1: the range 0-1023 gives 1024 bytes.
    QCOMPARE(r.body, apk.mid(from, to - from + 1));
    QCOMPARE(r.header("Content-Length").toLongLong(), to - from + 1);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/vnd.android.package-archive"));
    QCOMPARE(r.header("Content-Disposition"), QByteArray(R"(attachment; filename="orvanta_restaurant.apk")"));
    QCOMPARE(r.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(r.header("Access-Control-Allow-Origin"), QByteArray("*"));
    QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
}

// Uses a raw connection, because a body sent by mistake after the head would be found only by
// looking at the bytes left over.
void TestApiUpdateRoutes::installerHead()
{
    Station s;
    QVERIFY(s.started);
    QVERIFY(writeFile(s.path(QStringLiteral("apk/orvanta.apk")), randomBytes(5000, 12)));
    RawClient client(s.f.port);
    client.send(request("HEAD", "/api/download/apk"));
    const HttpReply r = client.read(5000, true);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Length"), QByteArray("5000"));
    QCOMPARE(r.header("Accept-Ranges"), QByteArray("bytes"));
    // No body follows the head.
    QVERIFY(client.waitClosed());
    // Looked at only after the close, when nothing more can arrive.
    QCOMPARE(client.buffer, QByteArray());
}

void TestApiUpdateRoutes::installerSearchOrder_data()
{
    QTest::addColumn<QStringList>("places"); // where copies lie; each holds its own place's name
    QTest::addColumn<QString>("served");
    const QString exe = QStringLiteral("bin/");
    const QString work = QStringLiteral("work/");
    const QStringList all { exe + "apk", exe + "assets", exe + ".", work + "apk", work + "assets",
        work + "." };
    // Row i puts copies in place i and all later ones, so the expected copy is the first that
    // exists. For i = 2 the copies start at "bin/." and that one must win over the three under
    // work.
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("first at %1").arg(all[i]))) << all.mid(i) << all[i];
    QTest::newRow("none") << QStringList() << QString();
}

void TestApiUpdateRoutes::installerSearchOrder()
{
    QFETCH(QStringList, places);
    QFETCH(QString, served);
    Station s;
    QVERIFY(s.started);
    // Both folders are moved after the server has started, so the search must use the current
    // paths at the time of the request.
    AppPaths::setExeDir(s.path(QStringLiteral("bin")));
    AppPaths::setWorkDir(s.path(QStringLiteral("work")));
    for (const QString& place : places)
        QVERIFY(writeFile(s.path(place + QStringLiteral("/orvanta.apk")), place.toUtf8()));
    // Each copy contains the name of its own place, so the body tells which one was served.
    const HttpReply r = s.get("/api/download/apk");
    if (served.isEmpty()) {
        QCOMPARE(r.status, 404);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.body,
            QByteArray(R"({"code":-1,"message":"APK文件不存在，请确保apk/orvanta.apk文件已随安装包分发"})"));
        return;
    }
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, served.toUtf8());
}

void TestApiUpdateRoutes::emptyInstaller()
{
    Station s;
    QVERIFY(s.started);
    // Lies directly in the station's folder, one of the places searched, and has no bytes.
    QVERIFY(writeFile(s.path(QStringLiteral("orvanta.apk")), QByteArray()));
    HttpReply r = s.get("/api/download/apk");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Length"), QByteArray("0"));
    // An empty file has no first byte, so even 0-0 is out of range, although it is valid for the
    // 5000-byte file in installerRanges.
    for (const QByteArray& range : { QByteArray("bytes=0-"), QByteArray("bytes=0-0") }) {
        r = s.get("/api/download/apk", { { "Range", range } });
        QCOMPARE(r.status, 416);
        QCOMPARE(r.header("Content-Range"), QByteArray("bytes */0"));
    }
}

// The two routes treat a foreign origin differently: the installer falls back to "*", while the
// update files leave the header out. Local network and localhost origins are echoed back.
void TestApiUpdateRoutes::corsOriginOnFiles()
{
    Station s;
    QVERIFY(s.started);
    QVERIFY(writeFile(s.path(QStringLiteral("apk/orvanta.apk")), "apk"));
    QVERIFY(writeFile(QDir(s.updates).filePath(QStringLiteral("c.zip")), "c"));
    HttpReply r = s.get("/api/download/apk", { { "Origin", "http://192.168.1.20" } });
    QCOMPARE(r.header("Access-Control-Allow-Origin"), QByteArray("http://192.168.1.20"));
    r = s.get("/api/download/apk", { { "Origin", "http://evil.example" } });
    QCOMPARE(r.header("Access-Control-Allow-Origin"), QByteArray("*"));
    r = s.get("/updates/c.zip", { { "Origin", "http://localhost" } });
    QCOMPARE(r.header("Access-Control-Allow-Origin"), QByteArray("http://localhost"));
    r = s.get("/updates/c.zip", { { "Origin", "http://evil.example" } });
    QVERIFY(!r.hasHeader("Access-Control-Allow-Origin"));
}

// Provides main with a QCoreApplication and no GUI, which is enough for the event loop that the
// sockets need. The moc output is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestApiUpdateRoutes)
#include "tst_api_update_routes.moc"
