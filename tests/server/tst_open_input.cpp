// Control characters in what the open routes take from anyone (phone orders and appends, waiter
// calls, outside orders), over the real server on 127.0.0.1 and a real database file: refused
// before anything is written, wherever they sit in the body; tab, line feed and carriage
// return pass.

#include "server_fixture.h"

#include "../data/db_fixture.h"
#include "core/data/db_helper.h"

#include <QJsonDocument>
#include <QJsonObject>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

const QByteArray kKey = "k3y-open-input";

// A seeded station with a shift open, the outside-order interface on and the server started.
class Station
{
public:
    Station()
    {
        openEvening();
        Prefs::setBool(QStringLiteral("ext_openapi_enabled"), true);
        Prefs::setString(QStringLiteral("ext_openapi_key"), QString::fromLatin1(kKey));
        started = f.start();
    }
    ~Station() { DBHelper::closeDb(); }

    HttpReply post(const QByteArray& path, QByteArray body)
    {
        body = withTableToken(body);
        return f.call(request(
            "POST", path, Headers { { "Content-Type", "application/json" }, { "X-API-Key", kKey } }, body));
    }

    ServerFixture f;
    bool started = false;
};

} // namespace

class TestOpenInput : public QObject
{
    Q_OBJECT
private slots:
    void controlCharacters_data();
    void controlCharacters();
};

void TestOpenInput::controlCharacters_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("append"); // table 3 has an open order first
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refused");

    // Per route: a body with the text (as JSON escapes) in a remark, in a name, and deep inside
    // a value that the route does not even read.
    struct Route {
        const char* name;
        QByteArray path;
        bool append;
        QByteArray remark, name_, nested;
    };
    const QByteArray phone = R"({"table_id":3,"table_token":"T3","items":[{"menu_item_id":1,"quantity":1)";
    const QList<Route> routes {
        { "phone order", "/api/order", false, phone + R"(,"remark":"%"}]})", phone + R"(,"name":"%"}]})",
            phone + R"(}],"extra":{"notes":["ok",{"deep":"%"}]}})" },
        { "phone append", "/api/order", true, phone + R"(,"remark":"%"}]})", phone + R"(,"name":"%"}]})",
            phone + R"(}],"extra":{"notes":["ok",{"deep":"%"}]}})" },
        { "waiter call", "/api/call-waiter", false, R"({"table_id":3,"remark":"%"})", R"({"table_name":"%"})",
            R"({"table_id":3,"extra":[["%"]]})" },
        { "outside order", "/api/external/order", false,
            R"({"items":[{"dish_id":1,"quantity":1,"remark":"%"}]})",
            R"({"customer_name":"%","items":[{"dish_id":1,"quantity":1}]})",
            R"({"items":[{"dish_id":1,"quantity":1,"extra":{"a":["%"]}}]})" },
    };
    for (const Route& r : routes) {
        const auto row
            = [&](const char* what, const QByteArray& shape, const QByteArray& text, bool refused) {
                  QByteArray body = shape;
                  body.replace("%", text);
                  QTest::addRow("%s: %s", r.name, what) << r.path << r.append << body << refused;
              };
        row("NUL in a remark", r.remark, "a\\u0000b", true);
        row("U+0001 in a name", r.name_, "\\u0001张三", true);
        row("U+001F nested", r.nested, "x\\u001f", true);
        row("tab, line feed and carriage return", r.remark, "一\\t二\\n三\\r", false);
        row("tab in a name", r.name_, "张\\t三", false);
    }
}

void TestOpenInput::controlCharacters()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, append);
    QFETCH(QByteArray, body);
    QFETCH(bool, refused);
    Station s;
    QVERIFY(s.started);
    if (append) {
        const HttpReply first = s.post(
            "/api/order", R"({"table_id":3,"table_token":"T3","items":[{"menu_item_id":2,"quantity":1}]})");
        QCOMPARE(first.status, 200);
    }
    const QString before = DbFixture::dump();
    const HttpReply r = s.post(path, body);
    if (!refused) {
        QCOMPARE(r.status, 200);
        QVERIFY(DbFixture::dump() != before);
        return;
    }
    QCOMPARE(r.status, 400);
    const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
    QCOMPARE(answer.value("code").toInt(), -1);
    QCOMPARE(answer.value("message").toString(), QStringLiteral("文本包含无效字符"));
    QCOMPARE(DbFixture::dump(), before);
}

QTEST_GUILESS_MAIN(TestOpenInput)
#include "tst_open_input.moc"
