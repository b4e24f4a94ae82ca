// The menu and stock routes over the real server and a real database file: dishes, dish
// sets, spec groups and items, single specs, pictures and inventory.

#include "back_office_fixture.h"

#include <QDir>
#include <QFile>

namespace
{

// The sizes are spelled out because the constructor without one stops at the first zero byte, and
// kWebp has zero bytes inside. After the leading bytes comes plain filler, so no decoder could
// read these as pictures.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(32, 'p');
const QByteArray kJpeg = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(32, 'j');
const QByteArray kWebp = QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + QByteArray(16, 'w');

// dishId is inserted as it stands, so the caller decides its JSON type: 5 is a number, while
// "\"5\"" arrives as a text. An empty ext leaves the key out of the body.
QByteArray imageBody(const QByteArray& dishId, const QByteArray& bytes, const QByteArray& ext = {})
{
    QByteArray body = "{\"dish_id\":" + dishId + ",\"image\":\"" + bytes.toBase64() + "\"";
    if (!ext.isEmpty())
        body += ",\"ext\":\"" + ext + "\"";
    return body + "}";
}

// A folder that does not exist lists as empty, so this also works when no upload has created it
// yet.
QStringList pictures(const QString& root)
{
    return QDir(root + QStringLiteral("/documents/dish_images"))
        .entryList(QDir::Files | QDir::NoDotAndDotDot);
}

} // namespace

// The class keeps no state. Each test builds its own BackOffice and seeds what it needs beyond the
// rows already in the database.
class TestApiMenuRoutes : public QObject
{
    Q_OBJECT
private slots:
    void addDish_data();
    void addDish();
    void updateDish_data();
    void updateDish();
    void deleteDishWithSpecsFails();
    void upload_data();
    void upload();
    void uploadWritesAndNames();
    void download_data();
    void download();
    void dishSets();
    void specGroups();
    void singleSpecs_data();
    void singleSpecs();
    void singleSpecsRoundTrip();
    void inventory_data();
    void inventory();
    void fullMenu_data();
    void fullMenu();
    void importRoute_data();
    void importRoute();
    void importRetriedOnce();
    void inventoryZeroAndDelete();
};

void TestApiMenuRoutes::addDish_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("trimmed name, whole price")
        << QByteArray(R"({"name":"  宫保鸡丁 ","price":28})") << 200 << "success";
    // A price of zero is allowed; the limit lies below zero.
    QTest::newRow("price 0") << QByteArray(R"({"name":"茶","price":0})") << 200 << "success";
    QTest::newRow("no name") << QByteArray(R"({"price":5})") << 400 << "菜品名称不能为空";
    QTest::newRow("blank name") << QByteArray(R"({"name":"  ","price":5})") << 400 << "菜品名称不能为空";
    // A missing price gets the same message as a negative one, not one for a missing parameter.
    QTest::newRow("no price") << QByteArray(R"({"name":"汤"})") << 400 << "菜品价格不能为负数";
    QTest::newRow("negative price") << QByteArray(R"({"name":"汤","price":-1})") << 400
                                    << "菜品价格不能为负数";
    QTest::newRow("price as text") << QByteArray(R"({"name":"汤","price":"28"})") << 400 << "参数错误: price";
    QTest::newRow("not an object") << QByteArray(R"([{"name":"汤","price":1}])") << 400
                                   << "请求体必须为JSON对象";
    QTest::newRow("not JSON") << QByteArray("name=汤") << 400 << "请求体必须为JSON对象";
    // The name and price are valid, so the additional key alone must refuse the dish. Unknown keys
    // are not silently dropped.
    QTest::newRow("key of another table")
        << QByteArray(R"({"name":"汤","price":1,"balance":3})") << 400 << "参数错误: balance";
    // A key that is no column name is refused like any other unknown key, and the message returns
    // it unchanged.
    QTest::newRow("crafted key") << QByteArray(R"({"name":"汤","price":1,"name=1 --":1})") << 400
                                 << "参数错误: name=1 --";
    // Column values have to be plain; a list is refused under the name of its column.
    QTest::newRow("nested value") << QByteArray(R"({"name":"汤","price":1,"category":["热菜"]})") << 400
                                  << "参数错误: category";
    QTest::newRow("text for a number column")
        << QByteArray(R"({"name":"汤","price":1,"spicy_level":"2"})") << 400 << "参数错误: spicy_level";
    // 1e20 is a whole number, but beyond the largest 64-bit integer of about 9.2e18.
    QTest::newRow("integer beyond 64 bits")
        << QByteArray(R"({"name":"汤","price":1,"spicy_level":1e20})") << 400 << "参数错误: spicy_level";
}

void TestApiMenuRoutes::addDish()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    QVERIFY(s.started);
    // The database already holds dishes, so the test compares the count with the one before the
    // call and not with a fixed number.
    const qint64 before = countOf(QStringLiteral("SELECT COUNT(*) FROM dishes"));
    const HttpReply r = s.call("POST", "/api/dish", body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    if (status != 200) {
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM dishes")), before);
        // A refusal carries no data, so a client cannot mistake it for an added dish.
        QVERIFY(jsonOf(r)["data"].isNull());
        return;
    }
    const qint64 id = jsonOf(r)["data"].toObject()["id"].toInteger();
    const Record dish = DBHelper::getDishById(id);
    // The first row sends the name with blanks around it; they have to be gone from what is
    // stored.
    QVERIFY(!dish.value("name").toString().startsWith(' '));
    // The accepted rows send whole prices, 28 and 0. They must still be stored as floating-point
    // numbers.
    QCOMPARE(dish.value("price").typeId(), QMetaType::Double);
    // No row sends a unit, so 份 is the default filled in for a new dish.
    QCOMPARE(dish.value("unit").toString(), QString("份"));
    // Without the admin token nothing is added.
    QCOMPARE(s.call("POST", "/api/dish", body, false).status, 401);
}

// name is what dish 3 must be called afterwards. In the refused rows it is still the seeded 麻婆豆腐,
// even where the body offered a new one.
void TestApiMenuRoutes::updateDish_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name"); // of dish 3 afterwards

    // An update takes an empty name, whereas adding a dish refuses it.
    QTest::newRow("empty name is stored")
        << QByteArray("/api/dish/3") << QByteArray(R"({"name":""})") << 200 << "success"
        << "";
    // An id equal to the one in the path is harmless: it is left out and the rest of the body is
    // applied.
    QTest::newRow("same id dropped") << QByteArray("/api/dish/3") << QByteArray(R"({"id":3,"name":"豆腐"})")
                                     << 200 << "success"
                                     << "豆腐";
    QTest::newRow("other id refused")
        << QByteArray("/api/dish/3") << QByteArray(R"({"id":99,"name":"豆腐"})") << 400 << "不能修改ID"
        << "麻婆豆腐";
    // The text "3" does not count as the same id as the number 3, so it is refused like a
    // different one.
    QTest::newRow("id as text refused")
        << QByteArray("/api/dish/3") << QByteArray(R"({"id":"3"})") << 400 << "不能修改ID"
        << "麻婆豆腐";
    QTest::newRow("negative price") << QByteArray("/api/dish/3") << QByteArray(R"({"price":-1,"name":"x"})")
                                    << 400 << "菜品价格不能为负数"
                                    << "麻婆豆腐";
    // The name in this body is valid, yet it must not be stored: one unknown key refuses the whole
    // update.
    QTest::newRow("unknown column") << QByteArray("/api/dish/3")
                                    << QByteArray(R"({"name":"x","is_deleted":1})") << 400
                                    << "参数错误: is_deleted"
                                    << "麻婆豆腐";
    QTest::newRow("image_path may change")
        << QByteArray("/api/dish/3") << QByteArray(R"({"image_path":"a.png"})") << 200 << "success"
        << "麻婆豆腐";
    // The path must hold a plain positive number. The rows cover letters, a fraction, an encoded
    // blank before the 3, a number beyond 64 bits and a negative one.
    for (const char* bad : { "/api/dish/abc", "/api/dish/1.5", "/api/dish/%203",
             "/api/dish/12345678901234567890", "/api/dish/-3" })
        QTest::newRow(bad) << QByteArray(bad) << QByteArray(R"({"name":"x"})") << 400 << "参数错误: id"
                           << "麻婆豆腐";
}

void TestApiMenuRoutes::updateDish()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, name);
    BackOffice s;
    const HttpReply r = s.call("PUT", path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    // This route returns the id as a number, whereas the updates of dish sets and inventory return
    // it as text.
    if (status == 200)
        QCOMPARE(jsonOf(r)["data"].toObject()["id"], QJsonValue(3)); // a number
    QCOMPARE(DBHelper::getDishById(3).value("name").toString(), name);
    // Dish 99 must not appear in any row, which shows that the id in a body cannot move a dish.
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM dishes WHERE id = 99")), 0);
}

void TestApiMenuRoutes::deleteDishWithSpecsFails()
{
    BackOffice s;
    // Gives dish 4 a single spec and dish 5 a spec group, so either kind of dependent row is shown
    // to keep its dish.
    DBHelper::addDishSpec({ { "dish_id", 4 }, { "spec_name", "大份" } });
    DBHelper::addDishSpecGroup({ { "dish_id", 5 }, { "group_name", "辣度" } });
    for (const QByteArray& path : { QByteArray("/api/dish/4"), QByteArray("/api/dish/5") }) {
        const HttpReply r = s.call("DELETE", path);
        // The caller sees only the general server error, not which rows stand in the way.
        QCOMPARE(r.status, 500);
        QCOMPARE(jsonOf(r)["message"].toString(), QString("服务器内部错误"));
    }
    // Both dishes must still be there, so the failed deletion took nothing with it.
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM dishes WHERE id IN (4, 5)")), 2);
    // Dish 6 was given no specs here, and its deletion goes through. This shows that the 500 above
    // is due to the dependent rows.
    const HttpReply ok = s.call("DELETE", "/api/dish/6");
    QCOMPARE(ok.status, 200);
    QCOMPARE(jsonOf(ok)["data"].toObject()["id"], QJsonValue(6));
    QVERIFY(DBHelper::getDishById(6).isEmpty());
}

// Every row is a refusal. uploadWritesAndNames covers the uploads that succeed.
void TestApiMenuRoutes::upload_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no dish_id") << QByteArray(R"({"image":"iVBO"})") << 400 << "缺少dish_id";
    // An explicit null is treated like a missing id, not like one of a wrong type.
    QTest::newRow("null dish_id") << QByteArray(R"({"dish_id":null,"image":"iVBO"})") << 400 << "缺少dish_id";
    QTest::newRow("no image") << QByteArray(R"({"dish_id":5})") << 400 << "缺少image(base64)";
    QTest::newRow("empty image") << QByteArray(R"({"dish_id":5,"image":""})") << 400 << "缺少image(base64)";
    QTest::newRow("not Base64") << QByteArray(R"({"dish_id":5,"image":"@@not base64@@"})") << 400
                                << "参数错误: image";
    QTest::newRow("bmp") << imageBody("5", kPng, "bmp") << 400 << "不支持的图片格式";
    // The bytes are those of a PNG but the extension says jpg. Each is acceptable alone, so the
    // route has to compare them.
    QTest::newRow("png bytes named jpg") << imageBody("5", kPng, "jpg") << 400 << "不支持的图片格式";
    // No extension is sent, and the content is plain text. The content itself must be checked, as
    // the request gives no hint that it is wrong.
    QTest::newRow("text bytes named png") << imageBody("5", "<?php echo 1; ?>") << 400 << "不支持的图片格式";
    // 5 MiB of filler plus the 40 bytes of kPng is just over the limit. In Base64 that is almost 7
    // million characters, so the server must accept a body of that size to be able to answer with
    // this message.
    QTest::newRow("over 5 MiB") << imageBody("5", kPng + QByteArray(5 * 1024 * 1024, 'x')) << 400
                                << "图片不能超过5MB";
    QTest::newRow("dish_id as text") << imageBody("\"5\"", kPng) << 400 << "参数错误: dish_id";
    // The id becomes part of the file name on success, so a text shaped like a path must be
    // refused before any name is built from it.
    QTest::newRow("dish_id as path") << imageBody("\"../../x\"", kPng) << 400 << "参数错误: dish_id";
    QTest::newRow("dish_id fraction") << imageBody("5.5", kPng) << 400 << "参数错误: dish_id";
    QTest::newRow("no such dish") << imageBody("999", kPng) << 404 << "菜品不存在";
}

void TestApiMenuRoutes::upload()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    const HttpReply r = s.call("POST", "/api/dish/image", body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    // No picture may be written for a refused upload, and the dish must not name one either.
    QVERIFY(pictures(s.folder()).isEmpty());
    QVERIFY(DBHelper::getDishById(5).value("image_path").isNull());
}

void TestApiMenuRoutes::uploadWritesAndNames()
{
    BackOffice s;
    // The token is checked in the handler as well as in the pipeline.
    QCOMPARE(s.call("POST", "/api/dish/image", imageBody("5", kPng), false).status, 401);
    // Without an ext the picture is stored as .png, which the name below confirms.
    HttpReply r = s.call("POST", "/api/dish/image", imageBody("5", kPng));
    QCOMPARE(r.status, 200);
    const QString name = jsonOf(r)["data"].toObject()["filename"].toString();
    // The name is built from the dish id and the clock in milliseconds. The comparison works
    // because the test clock does not move between the upload and this line.
    QCOMPARE(name, QStringLiteral("dish_5_%1.png").arg(Clock::nowMs()));
    QCOMPARE(jsonOf(r)["data"].toObject()["url"].toString(), "/api/dish/image/" + name);
    QCOMPARE(DBHelper::getDishById(5).value("image_path").toString(), name);
    QFile file(s.folder() + "/documents/dish_images/" + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The stored file must match the decoded upload byte for byte, with no conversion on the way.
    QCOMPARE(file.readAll(), kPng);

    // Moves the clock by one millisecond, so the second picture gets a different time in its name.
    Clock::advance(1);
    // The extension is sent in capitals and has to come out in lower case.
    r = s.call("POST", "/api/dish/image", imageBody("5", kJpeg, "JPG"));
    QCOMPARE(r.status, 200);
    QVERIFY(jsonOf(r)["data"].toObject()["filename"].toString().endsWith(".jpg"));
    // No temporary file left behind, and the replaced picture, named by no dish, is gone.
    QCOMPARE(pictures(s.folder()).size(), 1);
    QVERIFY(!QFile::exists(s.folder() + "/documents/dish_images/" + name));
}

void TestApiMenuRoutes::download_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");

    QTest::newRow("png") << QByteArray("dish_1_1.png") << 200 << QByteArray("image/png");
    // The extension is matched without regard to case, so .JPEG is served as image/jpeg.
    QTest::newRow("jpeg") << QByteArray("dish_1_2.JPEG") << 200 << QByteArray("image/jpeg");
    // This file exists and is delivered, but under the general type and not as a WebP image.
    QTest::newRow("webp as octet-stream")
        << QByteArray("dish_1_3.webp") << 200 << QByteArray("application/octet-stream");
    // %5F is an underscore, so the name is decoded before the file is looked up.
    QTest::newRow("percent-encoded name") << QByteArray("dish%5F1%5F1.png") << 200 << QByteArray("image/png");
    // A missing picture is answered in plain text, while an invalid name gets the JSON envelope.
    QTest::newRow("missing") << QByteArray("dish_9_9.png") << 404 << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("dots") << QByteArray("..") << 400 << QByteArray("application/json");
    // Decoded, this reads ../secret.txt, a file the test really creates one folder up. The check
    // therefore has to look at the decoded name.
    QTest::newRow("encoded dots and slash")
        << QByteArray("%2e%2e%2fsecret.txt") << 400 << QByteArray("application/json");
    QTest::newRow("encoded slash") << QByteArray("a%2Fdish_1_1.png") << 400 << QByteArray("application/json");
    QTest::newRow("encoded backslash")
        << QByteArray("..%5Csecret.txt") << 400 << QByteArray("application/json");
    // The name up to the NUL is that of an existing picture. It must be refused as a whole, not
    // cut short and served.
    QTest::newRow("NUL") << QByteArray("dish_1_1.png%00.txt") << 400 << QByteArray("application/json");
    QTest::newRow("control character") << QByteArray("dish%0a1.png") << 400 << QByteArray("application/json");
    // The name itself is harmless and lies in the folder, but it is a link to secret.txt outside
    // it. A check of the name alone would not notice.
    QTest::newRow("link out of the folder")
        << QByteArray("link.png") << 400 << QByteArray("application/json");
}

void TestApiMenuRoutes::download()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    BackOffice s;
    // The files are put straight into the folder and no dish names them, since the route serves
    // pictures by file name alone.
    const QString dir = AppPaths::ensureDir(s.folder() + "/documents/dish_images");
    for (const auto& [file, bytes] :
        { std::pair { "dish_1_1.png", kPng }, { "dish_1_2.JPEG", kJpeg }, { "dish_1_3.webp", kWebp } }) {
        QFile out(dir + "/" + file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // Lies in documents, next to the picture folder, as the target that the dotted names and the
    // link try to reach.
    QFile secret(s.folder() + "/documents/secret.txt");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    QVERIFY(QFile::link(secret.fileName(), dir + "/link.png"));

    const HttpReply r = s.get("/api/dish/image/" + name, false); // open route
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("Content-Type"), type);
    // Tested in every row, so the content of that file may not appear in a reply whatever its
    // status.
    QVERIFY(!r.body.contains("secret"));
    if (status == 200) {
        QVERIFY(r.body.size() > 8);
        // Pictures that are found may be kept by the caller for 86,400 seconds, which is one day.
        QCOMPARE(r.header("Cache-Control"), QByteArray("public, max-age=86400"));
    } else if (status == 404) {
        QCOMPARE(QString::fromUtf8(r.body), QString("图片不存在"));
    } else {
        QCOMPARE(jsonOf(r)["message"].toString(), QString("无效的文件名"));
    }
}

void TestApiMenuRoutes::dishSets()
{
    BackOffice s;
    // items is sent as a list but stored as JSON text in the column items_json, which is parsed
    // again below.
    HttpReply r = s.call("POST", "/api/dish-set",
        R"({"name":"双人餐","price":88,"items":[{"name":"米饭","quantity":2,"price":2}]})");
    QCOMPARE(r.status, 200);
    const qint64 id = jsonOf(r)["data"].toObject()["id"].toInteger();
    Record set = DBHelper::queryOne("SELECT * FROM dish_sets WHERE id = ?", { id });
    QCOMPARE(QJsonDocument::fromJson(set.value("items_json").toByteArray())
                 .array()
                 .first()
                 .toObject()["name"]
                 .toString(),
        QString("米饭"));
    r = s.call("POST", "/api/dish-set", R"({"name":"单人餐","price":38})");
    QCOMPARE(r.status, 200);
    set = DBHelper::queryOne(
        "SELECT * FROM dish_sets WHERE id = ?", { jsonOf(r)["data"].toObject()["id"].toInteger() });
    // Without items the column holds an empty list and not NULL, so readers can parse it either
    // way.
    QCOMPARE(set.value("items_json").toString(), QString("[]"));
    // Name and price are required by the table.
    r = s.call("POST", "/api/dish-set", R"({"price":38})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: name"));

    r = s.call("PUT", "/api/dish-set/" + QByteArray::number(id), R"({"price":99})");
    QCOMPARE(r.status, 200);
    QCOMPARE(jsonOf(r)["data"].toObject()["id"], QJsonValue(QString::number(id))); // a text
    // An id other than the one in the path is refused, as it is for dishes.
    r = s.call("PUT", "/api/dish-set/" + QByteArray::number(id), R"({"id":1000,"price":1})");
    QCOMPARE(r.status, 400);
    r = s.call("PUT", "/api/dish-set/" + QByteArray::number(id), R"({"is_active":"yes"})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: is_active"));
    // The price is still the 99 of the accepted update: the later body with price 1 was refused
    // along with its id.
    QCOMPARE(DBHelper::queryOne("SELECT price FROM dish_sets WHERE id = ?", { id }).value("price").toDouble(),
        99.0);

    r = s.get("/api/dish-sets");
    // Two sets were added successfully in this test; the one without a name must not have left a
    // row.
    QCOMPARE(jsonOf(r)["data"].toObject()["sets"].toArray().size(), 2);
    QCOMPARE(s.call("DELETE", "/api/dish-set/" + QByteArray::number(id)).status, 200);
    QCOMPARE(jsonOf(s.get("/api/dish-sets"))["data"].toObject()["sets"].toArray().size(), 1);
    // Relies on the seeded data holding exactly one dish that must be ordered.
    QCOMPARE(jsonOf(s.get("/api/must-order-dishes"))["data"].toObject()["dishes"].toArray().size(), 1);
}

void TestApiMenuRoutes::specGroups()
{
    BackOffice s;
    const HttpReply first = s.call("POST", "/api/dish/2/spec-group", R"({"group_name":"辣度"})");
    // Sends the same group name for the same dish again, this time with is_required 0, to see what
    // a repeated request does.
    const HttpReply second
        = s.call("POST", "/api/dish/2/spec-group", R"({"group_name":"辣度","is_required":0})");
    QCOMPARE(first.status, 200);
    const qint64 group = jsonOf(first)["data"].toObject()["id"].toInteger();
    // The repeat gets the id of the existing group. It adds no second row, and is_required keeps
    // its 1, so the later value is ignored and not merged in.
    QCOMPARE(jsonOf(second)["data"].toObject()["id"].toInteger(), group);
    QCOMPARE(countOf("SELECT COUNT(*) FROM dish_spec_groups WHERE dish_id = 2"), 1);
    QCOMPARE(countOf("SELECT is_required FROM dish_spec_groups WHERE id = ?", { group }), 1);

    // The adjustment may be negative, as an option can make a dish cheaper. -1.5 also shows that
    // the fraction is kept.
    HttpReply r = s.call("POST", "/api/spec-item",
        "{\"group_id\":" + QByteArray::number(group) + ",\"spec_name\":\"微辣\",\"price_adjust\":-1.5}");
    QCOMPARE(r.status, 200);
    const qint64 item = jsonOf(r)["data"].toObject()["id"].toInteger();
    r = s.call("POST", "/api/spec-item", R"({"group_id":1,"spec_name":"x","price_adjust":"1"})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: price_adjust"));
    r = s.call("POST", "/api/dish/2/spec-group", R"({})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: group_name"));

    // The listing needs no token and nests the items.
    r = s.get("/api/dish/2/specs", false);
    QCOMPARE(r.status, 200);
    const QJsonArray groups = jsonOf(r)["data"].toArray();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].toObject()["group_name"].toString(), QString("辣度"));
    QCOMPARE(groups[0].toObject()["items"].toArray()[0].toObject()["price_adjust"].toDouble(), -1.5);
    // An unknown dish gives an empty list, while an id that is no number is refused with 400 just
    // below.
    QCOMPARE(jsonOf(s.get("/api/dish/999/specs", false))["data"].toArray().size(), 0);
    r = s.get("/api/dish/abc/specs", false);
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: id"));

    // A group with items stays until they are gone.
    QCOMPARE(s.call("DELETE", "/api/spec-group/" + QByteArray::number(group)).status, 500);
    // The failed deletion must leave the group in place, so that its item still belongs to
    // something.
    QCOMPARE(countOf("SELECT COUNT(*) FROM dish_spec_groups"), 1);
    r = s.call("DELETE", "/api/spec-item/" + QByteArray::number(item));
    QCOMPARE(r.status, 200);
    // Deleting a spec item returns null as its data, unlike the deletion of a dish, which returns
    // the id.
    QVERIFY(jsonOf(r)["data"].isNull());
    // The same request that failed a moment ago succeeds now that the item is gone.
    QCOMPARE(s.call("DELETE", "/api/spec-group/" + QByteArray::number(group)).status, 200);
    QCOMPARE(countOf("SELECT COUNT(*) FROM dish_spec_groups"), 0);
}

// The edit rows work on spec 1, which the test adds for dish 3 before each call. Id 77 does not
// exist.
void TestApiMenuRoutes::singleSpecs_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Covers three conversions in one row: the blanks around the name are removed, a negative
    // adjustment is kept, and true is stored as 1.
    QTest::newRow("add") << QByteArray("POST") << QByteArray("/api/dish-spec")
                         << QByteArray(
                                R"({"dish_id":2,"spec_name":" 大份 ","price_adjust":-2,"is_default":true})")
                         << 200 << "success";
    QTest::newRow("add without dish") << QByteArray("POST") << QByteArray("/api/dish-spec")
                                      << QByteArray(R"({"spec_name":"大份"})") << 400 << "缺少dish_id";
    QTest::newRow("add blank name") << QByteArray("POST") << QByteArray("/api/dish-spec")
                                    << QByteArray(R"({"dish_id":2,"spec_name":"  "})") << 400
                                    << "规格名称不能为空";
    QTest::newRow("add unknown dish")
        << QByteArray("POST") << QByteArray("/api/dish-spec")
        << QByteArray(R"({"dish_id":999,"spec_name":"大份"})") << 404 << "菜品不存在";
    // is_default is a yes or no, so 2 is refused even though it is a number.
    QTest::newRow("add default 2") << QByteArray("POST") << QByteArray("/api/dish-spec")
                                   << QByteArray(R"({"dish_id":2,"spec_name":"大份","is_default":2})") << 400
                                   << "参数错误: is_default";
    QTest::newRow("add adjust as text")
        << QByteArray("POST") << QByteArray("/api/dish-spec")
        << QByteArray(R"({"dish_id":2,"spec_name":"大份","price_adjust":"2"})") << 400
        << "参数错误: price_adjust";
    // Sends only the name, so dish_id and the other columns must not be required for an edit.
    QTest::newRow("edit") << QByteArray("PUT") << QByteArray("/api/dish-spec/1")
                          << QByteArray(R"({"spec_name":"特大"})") << 200 << "success";
    QTest::newRow("edit unknown") << QByteArray("PUT") << QByteArray("/api/dish-spec/77")
                                  << QByteArray(R"({"spec_name":"特大"})") << 404 << "规格不存在";
    QTest::newRow("edit other id") << QByteArray("PUT") << QByteArray("/api/dish-spec/1")
                                   << QByteArray(R"({"id":2,"spec_name":"特大"})") << 400 << "不能修改ID";
    // Moving a spec to another dish is checked against the dishes, and the missing one is reported
    // as 菜品不存在.
    QTest::newRow("move to unknown dish") << QByteArray("PUT") << QByteArray("/api/dish-spec/1")
                                          << QByteArray(R"({"dish_id":999})") << 404 << "菜品不存在";
    QTest::newRow("delete unknown") << QByteArray("DELETE") << QByteArray("/api/dish-spec/77") << QByteArray()
                                    << 404 << "规格不存在";
    QTest::newRow("read unknown dish") << QByteArray("GET") << QByteArray("/api/dish-spec?dish_id=999")
                                       << QByteArray() << 404 << "菜品不存在";
    QTest::newRow("read without dish")
        << QByteArray("GET") << QByteArray("/api/dish-spec") << QByteArray() << 400 << "缺少dish_id";
}

void TestApiMenuRoutes::singleSpecs()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    DBHelper::addDishSpec({ { "dish_id", 3 }, { "spec_name", "小份" } });
    const HttpReply r = s.call(method, path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    // Counts the rows that differ from the spec added above. An added spec is one such row, and an
    // edited spec 1 becomes one itself, so each accepted request gives 1 and each refused one 0.
    const qint64 changed = countOf(
        "SELECT COUNT(*) FROM dish_specs WHERE NOT (id = 1 AND dish_id = 3 AND spec_name = '小份')");
    QCOMPARE(changed, status == 200 ? 1 : 0);
    if (method == "POST" && status == 200) {
        const Record spec = DBHelper::getDishSpecById(jsonOf(r)["data"].toObject()["id"].toInteger());
        QCOMPARE(spec.value("spec_name").toString(), QString("大份"));
        QCOMPARE(spec.value("price_adjust").toDouble(), -2.0);
        QCOMPARE(spec.value("is_default").toInt(), 1);
    }
    // Not open to callers without the token.
    QCOMPARE(s.call(method, path, body, false).status, 401);
}

void TestApiMenuRoutes::singleSpecsRoundTrip()
{
    BackOffice s;
    const HttpReply added = s.call("POST", "/api/dish-spec", R"({"dish_id":2,"spec_name":"大份"})");
    // The id returned by the first call is carried through the edit and the deletion, so the four
    // methods are shown to mean the same row.
    const QByteArray id = QByteArray::number(jsonOf(added)["data"].toObject()["id"].toInteger());
    // Only the price adjustment is sent; the listing afterwards must show it on the single spec of
    // dish 2.
    QCOMPARE(s.call("PUT", "/api/dish-spec/" + id, R"({"price_adjust":3.5})").status, 200);
    HttpReply r = s.get("/api/dish-spec?dish_id=2");
    const QJsonArray specs = jsonOf(r)["data"].toObject()["specs"].toArray();
    QCOMPARE(specs.size(), 1);
    QCOMPARE(specs[0].toObject()["price_adjust"].toDouble(), 3.5);
    QCOMPARE(s.call("DELETE", "/api/dish-spec/" + id).status, 200);
    // Dish 2 still exists, so its listing is an empty list and not the 404 given for an unknown
    // dish.
    QCOMPARE(jsonOf(s.get("/api/dish-spec?dish_id=2"))["data"].toObject()["specs"].toArray().size(), 0);
}

void TestApiMenuRoutes::inventory_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("add") << QByteArray("POST") << QByteArray("/api/inventory")
                         << QByteArray(R"({"name":"大米","quantity":50.5,"unit":"kg"})") << 200 << "success";
    // The quantity may be left out when an item is added, unlike the price of a dish.
    QTest::newRow("add without quantity") << QByteArray("POST") << QByteArray("/api/inventory")
                                          << QByteArray(R"({"name":"盐"})") << 200 << "success";
    QTest::newRow("add quantity 0") << QByteArray("POST") << QByteArray("/api/inventory")
                                    << QByteArray(R"({"name":"盐","quantity":0})") << 200 << "success";
    // Zero is accepted in the row above, and half a unit below it is refused, so stock may be used
    // up but not go under.
    QTest::newRow("add negative") << QByteArray("POST") << QByteArray("/api/inventory")
                                  << QByteArray(R"({"name":"盐","quantity":-0.5})") << 400
                                  << "库存数量不能为负数";
    QTest::newRow("add quantity as text")
        << QByteArray("POST") << QByteArray("/api/inventory") << QByteArray(R"({"name":"盐","quantity":"5"})")
        << 400 << "参数错误: quantity";
    QTest::newRow("update") << QByteArray("PUT") << QByteArray("/api/inventory/1")
                            << QByteArray(R"({"quantity":9})") << 200 << "success";
    QTest::newRow("update negative") << QByteArray("PUT") << QByteArray("/api/inventory/1")
                                     << QByteArray(R"({"quantity":-1})") << 400 << "库存数量不能为负数";
    // "Foreign" means a key that does not belong to the table. The quantity beside it is valid,
    // and the whole update must still be refused.
    QTest::newRow("update foreign key")
        << QByteArray("PUT") << QByteArray("/api/inventory/1")
        << QByteArray(R"({"quantity":9,"is_deleted":1})") << 400 << "参数错误: is_deleted";
}

void TestApiMenuRoutes::inventory()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    // The one existing row. The update rows address it as id 1, and its quantity of 3 is what a
    // refused call must leave behind.
    DBHelper::addInventory({ { "name", "面粉" }, { "quantity", 3.0 } });
    const HttpReply r = s.call(method, path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    const bool wrote = status == 200;
    // Only an accepted POST may change the number of rows, from 1 to 2.
    QCOMPARE(countOf("SELECT COUNT(*) FROM inventory"), method == "POST" && wrote ? 2 : 1);
    // An update sets the flour to 9. Adding another item leaves it at 3, and it must still be
    // listed first.
    QCOMPARE(
        DBHelper::getInventory().first().value("quantity").toDouble(), method == "PUT" && wrote ? 9.0 : 3.0);
    if (method == "PUT" && wrote)
        QCOMPARE(jsonOf(r)["data"].toObject()["id"], QJsonValue("1"));
    // The listing and the table must agree in every row, after refusals as well.
    QCOMPARE(jsonOf(s.get("/api/inventory"))["data"].toObject()["items"].toArray().size(),
        countOf("SELECT COUNT(*) FROM inventory"));
}

void TestApiMenuRoutes::fullMenu_data()
{
    QTest::addColumn<QByteArray>("target");
    // admin is a marker that the test replaces with the real bearer. Other non-empty values are
    // sent as the Authorization header just as they are.
    QTest::addColumn<QByteArray>("auth");
    QTest::addColumn<bool>("full");

    QTest::newRow("full with the admin token")
        << QByteArray("/api/menu?full=1") << QByteArray("admin") << true;
    QTest::newRow("full without a token") << QByteArray("/api/menu?full=1") << QByteArray() << false;
    QTest::newRow("full with a wrong token")
        << QByteArray("/api/menu?full=1") << QByteArray("Bearer nope") << false;
    QTest::newRow("token without full") << QByteArray("/api/menu") << QByteArray("admin") << false;
    // Only full=1 asks for the full menu; another number is ignored even with a valid token.
    QTest::newRow("full=2") << QByteArray("/api/menu?full=2") << QByteArray("admin") << false;
}

// Stations managing the menu see every dish with all its columns; everyone else the phones' menu.
void TestApiMenuRoutes::fullMenu()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, auth);
    QFETCH(bool, full);
    BackOffice s;
    QVERIFY(s.started);
    // Removes the seeded dishes so that they do not get in the way. Those with specs are spared,
    // as deleteDishWithSpecsFails shows that such dishes cannot be deleted.
    DBHelper::exec(QStringLiteral("DELETE FROM dishes WHERE id NOT IN (SELECT dish_id FROM dish_specs)"));
    const qint64 on = DBHelper::addDish({ { "name", "甲" }, { "price", 10.0 }, { "cost", 4.5 },
        { "category", "热菜" }, { "is_available", 1 }, { "is_must_order", 1 } });
    // Not available, and in a category of its own. The category may therefore show up only for
    // callers who get to see this dish.
    const qint64 off = DBHelper::addDish({ { "name", "乙" }, { "price", 12.0 }, { "cost", 6.0 },
        { "category", "冷饮" }, { "is_available", 0 } });
    Headers headers;
    // Builds the header by hand and calls the fixture directly, because the rows need a wrong
    // token as well as a right or a missing one.
    if (auth == "admin")
        headers.emplaceBack("Authorization", s.f.bearer());
    else if (!auth.isEmpty())
        headers.emplaceBack("Authorization", auth);
    const HttpReply r = s.f.call(request("GET", target, headers, {}));
    // Checked for every row: a missing or wrong token is not an error here but leads to the
    // reduced menu.
    QCOMPARE(r.status, 200);
    const QJsonObject data = jsonOf(r)["data"].toObject();
    // Keyed by id, so the checks do not depend on the order of the dishes or on seeded ones that
    // were kept.
    QHash<qint64, QJsonObject> byId;
    for (const QJsonValue& v : data["dishes"].toArray())
        byId.insert(v.toObject()["id"].toInteger(), v.toObject());
    QVERIFY(byId.contains(on));
    // The dish that is not available is listed exactly when the full menu is given.
    QCOMPARE(byId.contains(off), full);
    // Cost is the sort of column phones must not receive, so its absence is tested as strictly as
    // its presence.
    QCOMPARE(byId[on].contains("cost"), full);
    QCOMPARE(byId[on].contains("is_must_order"), full);
    QCOMPARE(data["categories"].toArray().contains(QJsonValue("冷饮")), full);
    if (full) {
        QCOMPARE(byId[off]["cost"].toDouble(), 6.0);
        QCOMPARE(byId[off]["is_available"].toInteger(), 0);
        QCOMPARE(byId[on]["is_must_order"].toInteger(), 1);
    }
}

void TestApiMenuRoutes::importRoute_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // A valid row that other rows combine with a faulty one. A refusal then also shows that the
    // good dish was not imported.
    const QByteArray good = R"({"name":"甲","price":1,"category":"热菜"})";
    // The second dish has a single blank as its name and costs 0. The import accepts both,
    // although adding one dish refuses a blank name.
    QTest::newRow("two rows") << QByteArray(
        R"({"dishes":[)" + good + R"(,{"name":" ","price":0,"category":"凉菜","unit":"份"}]})")
                              << 200;
    QTest::newRow("one negative price")
        << QByteArray(R"({"dishes":[)" + good + R"(,{"name":"乙","price":-1,"category":"热菜"}]})") << 400;
    QTest::newRow("price as text") << QByteArray(
        R"({"dishes":[{"name":"乙","price":"1","category":"热菜"}]})")
                                   << 400;
    QTest::newRow("no name") << QByteArray(R"({"dishes":[{"price":1,"category":"热菜"}]})") << 400;
    // An empty category refuses the import, whereas the rows of addDish leave the category out and
    // succeed.
    QTest::newRow("empty category") << QByteArray(R"({"dishes":[{"name":"乙","price":1,"category":""}]})")
                                    << 400;
    QTest::newRow("key outside the dish columns")
        << QByteArray(R"({"dishes":[{"name":"乙","price":1,"category":"热菜","balance":5}]})") << 400;
    QTest::newRow("entry not an object") << QByteArray(R"({"dishes":[)" + good + R"(,5]})") << 400;
    QTest::newRow("empty list") << QByteArray(R"({"dishes":[]})") << 400;
    QTest::newRow("not a list") << QByteArray(R"({"dishes":{}})") << 400;
    QTest::newRow("not JSON") << QByteArray("dishes") << 400;
    // Builds one dish more than 10,000, with a comma before each entry but the first, so the list
    // is valid JSON and is refused for its length alone.
    QByteArray many = R"({"dishes":[)";
    for (int i = 0; i < 10001; ++i)
        many += (i ? "," : "") + good;
    QTest::newRow("10,001 rows") << many + "]}" << 400;
}

// Checked whole before anything is written; then an id per row, in order.
void TestApiMenuRoutes::importRoute()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    BackOffice s;
    QVERIFY(s.started);
    const qint64 before = countOf(QStringLiteral("SELECT COUNT(*) FROM dishes"));
    // Sent without the token first. The count was taken before it, so a dish added by this call
    // would be noticed below.
    QCOMPARE(s.call("POST", "/api/dish/import", body, false).status, 401);
    const HttpReply r = s.call("POST", "/api/dish/import", body);
    QCOMPARE(r.status, status);
    if (status != 200) {
        // Rows with a good dish ahead of the faulty one must also leave the count unchanged.
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM dishes")), before);
        QVERIFY(jsonOf(r)["data"].isNull());
        return;
    }
    const QJsonArray results = jsonOf(r)["data"].toObject()["results"].toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM dishes")), before + 2);
    // Looks the dishes up by the returned ids. The first result must lead to the first dish sent
    // and the second to the second, so a client can match them by position.
    QCOMPARE(DBHelper::getDishById(results[0].toObject()["id"].toInteger()).value("name").toString(),
        QString("甲"));
    // The blank name is stored as sent, not trimmed to an empty one.
    QCOMPARE(DBHelper::getDishById(results[1].toObject()["id"].toInteger()).value("name").toString(),
        QString(" "));
}

void TestApiMenuRoutes::importRetriedOnce()
{
    BackOffice s;
    QVERIFY(s.started);
    const qint64 before = countOf(QStringLiteral("SELECT COUNT(*) FROM dishes"));
    const QByteArray body = R"({"dishes":[{"name":"甲","price":1,"category":"热菜"}]})";
    // The same key goes with both requests, as when a client did not get the first answer and
    // sends its import again.
    const Headers key { { "Idempotency-Key", "import-0001-abcdef" } };
    const HttpReply first = s.call("POST", "/api/dish/import", body, true, QStringLiteral("127.0.0.1"), key);
    const HttpReply again = s.call("POST", "/api/dish/import", body, true, QStringLiteral("127.0.0.1"), key);
    QCOMPARE(first.status, 200);
    QCOMPARE(again.status, 200);
    // The repeat must return the ids given out the first time, not an error and not new ones.
    QCOMPARE(jsonOf(again)["data"], jsonOf(first)["data"]);
    // Two successful answers but only one new dish, so the second request was recognised and not
    // carried out.
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM dishes")), before + 1);
}

void TestApiMenuRoutes::inventoryZeroAndDelete()
{
    BackOffice s;
    const qint64 flour = DBHelper::addInventory({ { "name", "面粉" }, { "quantity", 3.0 } });
    const qint64 salt = DBHelper::addInventory({ { "name", "盐" }, { "quantity", 1.0 } });
    const QByteArray path = "/api/inventory/" + QByteArray::number(flour);
    // Zero is a real quantity and must be written, not mistaken for a value that was left out.
    QCOMPARE(s.call("PUT", path, R"({"quantity":0})").status, 200);
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT quantity FROM inventory WHERE id = ?"), { flour }).toDouble(),
        0.0);
    const HttpReply deleted = s.call("DELETE", path);
    QCOMPARE(deleted.status, 200);
    // The deletion returns the id as text, in the same way as the update of an inventory item.
    QCOMPARE(jsonOf(deleted)["data"].toObject()["id"], QJsonValue(QString::number(flour)));
    const QJsonArray items = jsonOf(s.get("/api/inventory"))["data"].toObject()["items"].toArray();
    QCOMPARE(items.size(), 1);
    // Checks which item is left and not just how many, since deleting the wrong one would also
    // leave a single row.
    QCOMPARE(items[0].toObject()["id"].toInteger(), salt);
    // An unknown id answers success, as the other deletions do; a missing token is refused.
    QCOMPARE(s.call("DELETE", "/api/inventory/9999").status, 200);
    QCOMPARE(s.call("DELETE", "/api/inventory/" + QByteArray::number(salt), {}, false).status, 401);
    // The salt is still there, so neither the unknown id nor the call without a token removed
    // anything.
    QCOMPARE(countOf("SELECT COUNT(*) FROM inventory"), 1);
}

// Runs the slots under a QCoreApplication without a GUI. The moc file included below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestApiMenuRoutes)
#include "tst_api_menu_routes.moc"
