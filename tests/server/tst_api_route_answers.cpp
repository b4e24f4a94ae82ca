// Answers and stored rows of a few routes over the real server on 127.0.0.1 and a real
// database file: what a cash-book entry and an attendance punch store for the texts a caller
// leaves out (the empty text, never NULL), the cash drawer's placeholder answering whatever the
// body's type, and the status line of a byte range past the end of the installer.

#include "back_office_fixture.h"

#include <QFile>

// Runs a table of HTTP requests against a started back office and checks the reply and, for some
// rows, what was stored. The data function supplies the request parts and expectations, and the
// test function runs once per row. Each run builds its own BackOffice and installer file, sends
// one authorised request, then compares the status line, a body fragment and optionally a database
// value.
class TestApiRouteAnswers : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs this with answers() by the _data suffix, so the two names must change
    // together.
    void answers_data();
    void answers();
};

void TestApiRouteAnswers::answers_data()
{
    // Column names and types must match the QFETCH lines in answers(), and each row streams its
    // values in this order.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType"); // empty: none sent
    QTest::addColumn<QByteArray>("range"); // empty: none sent
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("answerHas");
    QTest::addColumn<QString>("storedQuery"); // empty: nothing read back
    QTest::addColumn<QString>("stored");

    const QByteArray json("application/json");
    const QByteArray ok("HTTP/1.1 200 OK");
    // The j delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string early.
    const QByteArray drawerAnswer(R"j("data":{"status":"ok","message":"钱箱指令已发送(接口预留)"})j");
    // quote() keeps NULL and empty text apart: NULL comes back as the bare word NULL, empty text
    // as ''. Without it a single NULL column would turn the whole concatenation into NULL. The
    // highest id picks the latest entry.
    const QString lastCash = QStringLiteral(
        "SELECT quote(category) || ',' || quote(remark) || ',' || quote(operator_name) FROM cash_records "
        "ORDER BY id DESC LIMIT 1");
    const QString lastPunch = QStringLiteral(
        "SELECT quote(employee_name) || ',' || quote(action) FROM attendance ORDER BY id DESC LIMIT 1");

    QTest::newRow("cash entry with only type and amount")
        << QByteArray("POST") << QByteArray("/api/cash/record") << json << QByteArray()
        << QByteArray(R"({"type":"支出","amount":50})") << ok << QByteArray(R"("code":0)") << lastCash
        << "'其他','',''";
    // An explicit JSON null must store the same as a missing key, so the expected value equals
    // that of the row above.
    QTest::newRow("cash entry with null texts")
        << QByteArray("POST") << QByteArray("/api/cash/record") << json << QByteArray()
        << QByteArray(R"({"type":"收入","amount":5,"remark":null,"operator_name":null})") << ok
        << QByteArray(R"("code":0)") << lastCash << "'其他','',''";
    QTest::newRow("cash entry with its texts")
        << QByteArray("POST") << QByteArray("/api/cash/record") << json << QByteArray()
        << QByteArray(
               R"({"type":"收入","amount":5,"category":"找零","remark":"备用金","operator_name":"小王"})")
        << ok << QByteArray(R"("code":0)") << lastCash << "'找零','备用金','小王'";
    // Only the action has a non-empty default here; the missing name is stored as ''.
    QTest::newRow("punch without a name")
        << QByteArray("POST") << QByteArray("/api/attendance") << json << QByteArray()
        << QByteArray(R"({"employee_id":3})") << ok << QByteArray(R"("code":0)") << lastPunch << "'','上班'";
    QTest::newRow("punch with a name")
        << QByteArray("POST") << QByteArray("/api/attendance") << json << QByteArray()
        << QByteArray(R"({"employee_id":3,"employee_name":"服务员","action":"下班"})") << ok
        << QByteArray(R"("code":0)") << lastPunch << "'服务员','下班'";
    QTest::newRow("cash drawer without a content type")
        << QByteArray("POST") << QByteArray("/api/hardware/cash-drawer") << QByteArray() << QByteArray()
        << QByteArray() << ok << drawerAnswer << QString() << QString();
    QTest::newRow("cash drawer with a text body")
        << QByteArray("POST") << QByteArray("/api/hardware/cash-drawer") << QByteArray("text/plain")
        << QByteArray() << QByteArray("open") << ok << drawerAnswer << QString() << QString();
    QTest::newRow("cash drawer with JSON")
        << QByteArray("POST") << QByteArray("/api/hardware/cash-drawer") << json << QByteArray()
        << QByteArray("{}") << ok << drawerAnswer << QString() << QString();
    // The file has 5000 bytes at offsets 0 to 4999, so a start of 5000 is the first one that
    // cannot be satisfied.
    QTest::newRow("range past the end")
        << QByteArray("GET") << QByteArray("/api/download/apk") << QByteArray() << QByteArray("bytes=5000-")
        << QByteArray() << QByteArray("HTTP/1.1 416 Range Not Satisfiable") << QByteArray() << QString()
        << QString();
    // Offset 4000 leaves 1000 bytes to send, hence a partial answer.
    QTest::newRow("range inside the file")
        << QByteArray("GET") << QByteArray("/api/download/apk") << QByteArray() << QByteArray("bytes=4000-")
        << QByteArray() << QByteArray("HTTP/1.1 206 Partial Content") << QByteArray() << QString()
        << QString();
}

void TestApiRouteAnswers::answers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, answerHas);
    QFETCH(QString, storedQuery);
    QFETCH(QString, stored);

    BackOffice s;
    QVERIFY(s.started);
    // A 5,000-byte installer beside the executable.
    QDir(s.folder()).mkpath(QStringLiteral("apk"));
    QFile apk(s.folder() + QStringLiteral("/apk/orvanta.apk"));
    // Opening for writing creates the file but not its folder, so the mkpath call has to come
    // first.
    QVERIFY(apk.open(QIODevice::WriteOnly));
    apk.write(QByteArray(5000, 'a'));
    // Closing flushes the buffered bytes, so the full size is on disk before the request is sent.
    apk.close();

    Headers headers { { "Authorization", s.f.bearer() } };
    // An empty column leaves the header out altogether instead of sending it with a blank value.
    if (!contentType.isEmpty())
        headers.append({ "Content-Type", contentType });
    if (!range.isEmpty())
        headers.append({ "Range", range });
    const HttpReply r = s.f.call(request(method, target, headers, body));
    QCOMPARE(r.statusLine, statusLine);
    // An empty answerHas is contained in any body, so the range rows are judged by their status
    // line alone.
    QVERIFY2(r.body.contains(answerHas), r.body.constData());
    if (!storedQuery.isEmpty())
        QCOMPARE(DBHelper::scalar(storedQuery).toString(), stored);
}

// Guiless gives the test a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestApiRouteAnswers)
#include "tst_api_route_answers.moc"
