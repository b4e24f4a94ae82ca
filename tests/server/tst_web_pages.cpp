// The pages served to phones over the real server on 127.0.0.1: their headers, the values put
// into the ordering page's script, the API base by address and public URL, and the home and
// download pages' addresses.

#include "server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace
{

// One answer in two forms: the raw reply, whose bytes the script checks examine, and the same body
// decoded from UTF-8 for searches that include Chinese text.
struct Page {
    HttpReply reply;
    QString text;
};

// A script value as written into the page: the literal between "const NAME = " and ";".
QByteArray scriptLiteral(const QByteArray& body, const QByteArray& name)
{
    // For TABLE_ID and a page holding const TABLE_ID = "5"; the result is "5" with its quotes,
    // which callers check before decoding the value.
    const QByteArray start = "const " + name + " = ";
    const qsizetype at = body.indexOf(start);
    // A name that is missing or defined twice gives an empty result, which fails the caller's
    // check for quotes. A second definition would leave it unclear which value the page uses.
    if (at < 0 || body.indexOf(start, at + 1) >= 0)
        return {};
    const qsizetype from = at + start.size();
    // The end is a semicolon followed by a line break, not just a semicolon, so a semicolon inside
    // the value does not cut it short.
    const qsizetype end = body.indexOf(";\n", from);
    return body.mid(from, end - from);
}

// The literal read as JavaScript reads it (it is a JSON string).
QString scriptValue(const QByteArray& literal)
{
    QJsonParseError error {};
    // The literal is wrapped in brackets because QJsonDocument reads an object or an array at the
    // top, not a lone string.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + literal + "]", &error);
    // A bad literal comes back as a marker text that quotes it, so the caller's comparison fails
    // and shows what was found. An empty literal ends here too, since [] has no first string.
    if (error.error != QJsonParseError::NoError || !doc.array().first().isString())
        return QStringLiteral("<not a string literal: %1>").arg(QString::fromUtf8(literal));
    return doc.array().first().toString();
}

// A running server for one test row, with the network addresses and public URL it should believe
// in. Both are set on each construction, so no value from an earlier row carries over, and both
// are set before the server starts.
class Station
{
public:
    explicit Station(
        const QList<QHostAddress>& interfaces = { QHostAddress::LocalHost }, const QString& publicUrl = {})
    {
        ApiServer::setInterfacesForTest(interfaces);
        Prefs::setString(QStringLiteral("public_url"), publicUrl);
        // The result is kept for the test to check. A QVERIFY in here would leave only the
        // constructor, and the test would go on with a dead server.
        started = f.start();
    }
    Page get(const QByteArray& target)
    {
        Page page;
        page.reply = f.call(request("GET", target));
        page.text = QString::fromUtf8(page.reply.body);
        return page;
    }
    // The port is read from the fixture, so this gives a usable address only after a successful
    // start.
    QString lan(const QString& ip) const { return QStringLiteral("http://%1:%2").arg(ip).arg(f.port); }

    ServerFixture f;
    bool started = false;
};

} // namespace

class TestWebPages : public QObject
{
    Q_OBJECT

private slots:
    void headersAndInlineParts_data();
    void headersAndInlineParts();
    void orderScriptValues_data();
    void orderScriptValues();
    void apiBase_data();
    void apiBase();
    void homeAndDownloadAddresses_data();
    void homeAndDownloadAddresses();
};

void TestWebPages::headersAndInlineParts_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("title");
    QTest::newRow("home") << QByteArray("/") << QStringLiteral("拓岚饭店 - 扫码点餐");
    QTest::newRow("download") << QByteArray("/download") << QStringLiteral("拓岚饭店管理系统 - 下载");
    QTest::newRow("order") << QByteArray("/order?table=1") << QStringLiteral("拓岚饭店 - 扫码点餐");
}

// Fetches each page twice and holds both answers to the same headers and content, so filling in
// the values the first time must not spoil the copy used later.
void TestWebPages::headersAndInlineParts()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, title);
    Station station;
    QVERIFY(station.started);
    // Twice: the second answer comes from the page read and cut once.
    for (int round = 0; round < 2; ++round) {
        const Page page = station.get(target);
        QCOMPARE(page.reply.status, 200);
        QCOMPARE(page.reply.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        // The ordering page carries a table id, a token and an address worked out for the request,
        // so a copy kept by the browser could show values that no longer hold.
        QCOMPARE(page.reply.header("Cache-Control"), QByteArray("no-cache, no-store, must-revalidate"));
        QCOMPARE(page.reply.header("Pragma"), QByteArray("no-cache"));
        QCOMPARE(page.reply.header("Expires"), QByteArray("0"));
        QVERIFY(page.text.startsWith(QLatin1String("<!DOCTYPE html>")));
        QVERIFY(page.text.contains(QStringLiteral("<title>") + title + QStringLiteral("</title>")));
        // One document: style inline, no outside style sheet, script or font.
        QVERIFY(page.text.contains(QLatin1String("<style>")));
        QVERIFY(!page.text.contains(QLatin1String("rel=\"stylesheet\"")));
        QVERIFY(!page.text.contains(QLatin1String("<script src")));
        QVERIFY(!page.text.contains(QLatin1String("@import")));
        // Every placeholder was filled.
        QVERIFY2(!page.text.contains(QRegularExpression(QStringLiteral("__[A-Z_]+__"))), qPrintable(target));
    }
}

// Each row gives a raw query, the table text the page must carry, and the table whose token it
// must carry. Text and token are judged apart: a value that is no valid id is still shown as sent,
// but without a token.
void TestWebPages::orderScriptValues_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("tableId");
    QTest::addColumn<qint64>("tokenTable"); // whose token the page carries; 0 = none

    // With no parameter at all the page falls back to "0", while the row with table= and nothing
    // after it keeps an empty text.
    QTest::newRow("absent") << QByteArray("") << QStringLiteral("0") << qint64(0);
    QTest::newRow("a table") << QByteArray("table=5") << QStringLiteral("5") << qint64(5);
    // The text stays 07 as sent, but the token is the one for table 7.
    QTest::newRow("leading zero") << QByteArray("table=07") << QStringLiteral("07") << qint64(7);
    QTest::newRow("empty") << QByteArray("table=") << QString() << qint64(0);
    QTest::newRow("zero") << QByteArray("table=0") << QStringLiteral("0") << qint64(0);
    QTest::newRow("letters") << QByteArray("table=abc") << QStringLiteral("abc") << qint64(0);
    QTest::newRow("negative") << QByteArray("table=-1") << QStringLiteral("-1") << qint64(0);
    // %2B decodes to a plus sign. Qt's own number parsing would read +5 as 5, so the expected lack
    // of a token demands a stricter check.
    QTest::newRow("signed") << QByteArray("table=%2B5") << QStringLiteral("+5") << qint64(0);
    QTest::newRow("decimal") << QByteArray("table=5.0") << QStringLiteral("5.0") << qint64(0);
    QTest::newRow("huge") << QByteArray("table=99999999999999999999999")
                          << QStringLiteral("99999999999999999999999") << qint64(0);
    // When the parameter is repeated, the first value decides both the text and the token.
    QTest::newRow("repeated") << QByteArray("table=3&table=4") << QStringLiteral("3") << qint64(3);
    QTest::newRow("name ignored") << QByteArray("table=2&name=%3Cb%3E") << QStringLiteral("2") << qint64(2);
    QTest::newRow("closing script tag") << QByteArray("table=%3C/script%3E%3Cscript%3Ealert(1)%3C/script%3E")
                                        << QStringLiteral("</script><script>alert(1)</script>") << qint64(0);
    // Decodes to both kinds of quote, a backslash, an ampersand, a line feed and U+2028, a line
    // separator. All must come back unchanged although none of the non-printing ones may stand raw
    // in the literal.
    QTest::newRow("quotes, backslash, ampersand, line breaks")
        << QByteArray("table=%22%27%5C%26%0A%E2%80%A8x") << QStringLiteral("\"'\\&\n\u2028x") << qint64(0);
    // The value looks like the page's own placeholders. It must survive as text, so filling one
    // placeholder must not put a value where a later replacement finds it.
    QTest::newRow("placeholder text") << QByteArray("table=__TABLE_TOKEN__%20__API_BASE__")
                                      << QStringLiteral("__TABLE_TOKEN__ __API_BASE__") << qint64(0);
    // A table id of at most 16 digits within the ids the station hands out (2^53 − 1).
    QTest::newRow("the largest id") << QByteArray("table=9007199254740991")
                                    << QStringLiteral("9007199254740991") << qint64(9007199254740991);
    QTest::newRow("past the largest id")
        << QByteArray("table=9007199254740992") << QStringLiteral("9007199254740992") << qint64(0);
    QTest::newRow("17 digits") << QByteArray("table=10000000000000001") << QStringLiteral("10000000000000001")
                               << qint64(0);
    QTest::newRow("emoji and Chinese")
        << QByteArray("table=%E6%A1%8C%F0%9F%8D%9C") << QStringLiteral("桌🍜") << qint64(0);
    // Percent signs that start no valid escape are kept as they are, so %zz% arrives unchanged.
    QTest::newRow("broken percent-encoding")
        << QByteArray("table=%zz%") << QStringLiteral("%zz%") << qint64(0);
}

void TestWebPages::orderScriptValues()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, tableId);
    QFETCH(qint64, tokenTable);
    Station station;
    QVERIFY(station.started);
    // An empty query leaves out the question mark as well, so the first row asks for plain /order.
    const Page page = station.get("/order" + (query.isEmpty() ? QByteArray() : "?" + query));
    QCOMPARE(page.reply.status, 200);
    const QByteArray& body = page.reply.body;

    // The value cannot end the script element or break out of its literal.
    QCOMPARE(body.count("</script"), qsizetype(1));
    QCOMPARE(body.count("<script"), qsizetype(1));
    for (const QByteArray name : { "API_BASE", "TABLE_ID", "TABLE_TOKEN" }) {
        const QByteArray literal = scriptLiteral(body, name);
        QVERIFY2(literal.startsWith('"') && literal.endsWith('"'), name.constData());
        // Allows printable ASCII without markup characters. Bytes from 0x80 up fail whether char
        // is signed, where they are negative, or unsigned, where they are above 0x7f.
        for (const char c : literal)
            QVERIFY2(c >= 0x20 && c < 0x7f && c != '<' && c != '>' && c != '&', literal.constData());
    }
    QCOMPARE(scriptValue(scriptLiteral(body, "TABLE_ID")), tableId);
    // The expected token comes from the server's own generator, so this checks that the page
    // carries the token of the right table, not how one is computed. waitFor() blocks until the
    // coroutine has its result.
    const QString expectedToken
        = tokenTable > 0 ? QCoro::waitFor(ApiServer::generateTableToken(tokenTable)) : QString();
    QCOMPARE(scriptValue(scriptLiteral(body, "TABLE_TOKEN")), expectedToken);
    // Guards the comparison above, which would also pass if the page and the generator both gave
    // an empty token.
    if (tokenTable > 0)
        QCOMPARE(expectedToken.size(), 8);
    QCOMPARE(scriptValue(scriptLiteral(body, "API_BASE")), station.lan(QStringLiteral("127.0.0.1")));
}

void TestWebPages::apiBase_data()
{
    QTest::addColumn<QList<QHostAddress>>("interfaces");
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("expectedBase"); // "LAN:<ip>" = http://<ip>:<port>
    QTest::addColumn<QString>("expectedQr"); // the same, before /order?table=0&t=

    const QHostAddress lan192(QStringLiteral("192.168.1.20"));
    const QHostAddress lan10(QStringLiteral("10.0.0.5"));
    const QHostAddress linkLocal(QStringLiteral("169.254.3.3"));
    // The 10.x address comes first in the list and still loses, so the choice depends on the range
    // and not on position.
    QTest::newRow("192.168 LAN preferred")
        << QList<QHostAddress> { lan10, lan192 } << QString() << QStringLiteral("LAN:192.168.1.20")
        << QStringLiteral("LAN:192.168.1.20");
    // The loopback and 169.254 addresses stand ahead of the 10.x one and must be passed over.
    QTest::newRow("10.x LAN") << QList<QHostAddress> { QHostAddress::LocalHost, linkLocal, lan10 }
                              << QString() << QStringLiteral("LAN:10.0.0.5")
                              << QStringLiteral("LAN:10.0.0.5");
    QTest::newRow("no address") << QList<QHostAddress> {} << QString() << QStringLiteral("LAN:127.0.0.1")
                                << QStringLiteral("LAN:127.0.0.1");
    // The two results differ on purpose: the page's base is raised to https, while the QR code
    // keeps the http that was configured.
    QTest::newRow("public http") << QList<QHostAddress> { lan192 }
                                 << QStringLiteral("http://shop.example.com")
                                 << QStringLiteral("https://shop.example.com")
                                 << QStringLiteral("http://shop.example.com");
    QTest::newRow("public https") << QList<QHostAddress> { lan192 }
                                  << QStringLiteral("https://shop.example.com")
                                  << QStringLiteral("https://shop.example.com")
                                  << QStringLiteral("https://shop.example.com");
    QTest::newRow("public without scheme, trailing slash")
        << QList<QHostAddress> { lan192 } << QStringLiteral("shop.example.com/")
        << QStringLiteral("https://shop.example.com") << QStringLiteral("shop.example.com");
    // Removing the slash leaves nothing, so the setting counts as unset and the LAN address is
    // used.
    QTest::newRow("public only a slash")
        << QList<QHostAddress> { lan192 } << QStringLiteral("/") << QStringLiteral("LAN:192.168.1.20")
        << QStringLiteral("LAN:192.168.1.20");
}

void TestWebPages::apiBase()
{
    QFETCH(QList<QHostAddress>, interfaces);
    QFETCH(QString, publicUrl);
    QFETCH(QString, expectedBase);
    QFETCH(QString, expectedQr);
    Station station(interfaces, publicUrl);
    QVERIFY(station.started);
    const auto resolve = [&](const QString& text) {
        return text.startsWith(QLatin1String("LAN:")) ? station.lan(text.mid(4)) : text;
    };
    const Page page = station.get("/order?table=2");
    QCOMPARE(scriptValue(scriptLiteral(page.reply.body, "API_BASE")), resolve(expectedBase));
    // The whole string is compared, so nothing may follow t=: the address for table 0 carries no
    // token.
    QCOMPARE(
        QCoro::waitFor(ApiServer::getQrCodeUrl()), resolve(expectedQr) + QStringLiteral("/order?table=0&t="));
}

void TestWebPages::homeAndDownloadAddresses_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("address"); // as written into the page; "LAN" = http://192.168.1.20:<port>

    QTest::newRow("LAN") << QString() << QStringLiteral("局域网模式") << QStringLiteral("LAN");
    QTest::newRow("public") << QStringLiteral("https://shop.example.com") << QStringLiteral("公网模式")
                            << QStringLiteral("https://shop.example.com");
    // The address goes into HTML here, not into a script, so it is escaped with entities: <b>
    // becomes &lt;b&gt;, & becomes &amp;, and the two quotes become &quot; and &#39;.
    QTest::newRow("public with markup")
        << QStringLiteral("https://x.example/?a=<b>&c=\"'") << QStringLiteral("公网模式")
        << QStringLiteral("https://x.example/?a=&lt;b&gt;&amp;c=&quot;&#39;");
}

void TestWebPages::homeAndDownloadAddresses()
{
    QFETCH(QString, publicUrl);
    QFETCH(QString, mode);
    QFETCH(QString, address);
    Station station({ QHostAddress(QStringLiteral("192.168.1.20")) }, publicUrl);
    QVERIFY(station.started);
    const QString lan = station.lan(QStringLiteral("192.168.1.20"));
    if (address == QLatin1String("LAN"))
        address = lan;

    const Page home = station.get("/");
    QVERIFY2(home.text.contains(
                 QStringLiteral("扫码点餐系统 · <span id=\"mode\">") + mode + QStringLiteral("</span>")),
        qPrintable(home.text));
    QVERIFY(home.text.contains(
        QStringLiteral("<div class=\"address\" id=\"orderAddress\">") + address + QStringLiteral("</div>")));
    // The steps are plain UTF-8 literals and are decoded with fromUtf8() before the search. Each
    // must be a list item by itself, with no other text between the tags.
    for (const char* step :
        { "扫描桌上二维码", "浏览菜单选菜", "确认下单（可填备注）", "等待厨师制作", "可随时呼叫服务员" })
        QVERIFY(
            home.text.contains(QStringLiteral("<li>") + QString::fromUtf8(step) + QStringLiteral("</li>")));

    // The installer always comes from the LAN address and the server's port.
    const Page download = station.get("/download");
    QVERIFY2(download.text.contains(QStringLiteral("href=\"") + lan + QStringLiteral("/api/download/apk\"")),
        qPrintable(download.text));
}

QTEST_GUILESS_MAIN(TestWebPages)
#include "tst_web_pages.moc"
