/*
 * Serves the routes for dishes, their specs and pictures, dish sets, must-order dishes and stock;
 * installDishRoutes at the end ties each path to its handler. A handler that adds or changes a row
 * parses the body, checks its values, turns it into a row with rowOf and hands that to DBHelper.
 * Refusals are thrown as RefusedError; only a missing picture is answered by a returned 404. The
 * handlers keep no state between requests: rows live in the database and pictures in pictureDir,
 * joined by the image_path column.
 */
#include "core/server/api_server_rows_p.h"
#include "core/server/api_server_values.h"

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

// Dishes, dish sets, must-order dishes, specs, dish pictures and inventory.
//
// Bodies become rows only through ApiRows::rowOf (the table's own columns, scalar values of
// the column's kind); a PUT never moves a row to another id. A picture upload writes a file
// named from the dish's integer id and an allowed extension only, after its bytes proved to
// be that kind of picture and the dish proved to exist.

using namespace ApiRows;

namespace
{

const QString kNoDish = QStringLiteral("菜品不存在");
const QString kBadName = QStringLiteral("无效的文件名");
const QString kBadFormat = QStringLiteral("不支持的图片格式");
// 5 MiB, that is 5,242,880 bytes, measured after base64 decoding. The text form is a third longer,
// about 6.99 million characters, so the route's own body limit has to leave room for it.
constexpr qint64 kMaxPictureBytes = 5LL * 1024 * 1024;

// The caller's choice of number or text carries into the answer data: addDish passes the number 7,
// updateDishSet the text "7". Changing one changes the type its clients read.
QVariantMap idData(const QVariant& id)
{
    return { { QStringLiteral("id"), id } };
}

QString pictureDir()
{
    return AppPaths::documentsDir() + QStringLiteral("/dish_images");
}

// COUNT(*) yields a row even for an unknown id, so the result is then 0 and not an empty one.
bool dishExists(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes WHERE id = ?"), { id }).toLongLong()
        > 0;
}

// A price that is present must be a finite number (else unreadable input) and not negative.
void checkPrice(const QJsonObject& body, bool required)
{
    const QJsonValue v = body.value(QStringLiteral("price"));
    // With required false a missing or null price passes untested, as updateDish allows. addDish
    // refuses both with the same text as a negative price.
    if (v.isUndefined() || v.isNull()) {
        if (required)
            throw RefusedError(QStringLiteral("菜品价格不能为负数"));
        return;
    }
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        throw RefusedError::badInput(QStringLiteral("price"));
    if (v.toDouble() < 0)
        throw RefusedError(QStringLiteral("菜品价格不能为负数"));
}

// ----- dishes -----

ApiResponse addDish(const ApiRequest& request)
{
    QJsonObject body = bodyObject(request);
    const QJsonValue name = body.value(QStringLiteral("name"));
    // Missing, null and blank names share one refusal; a name of another type, such as 5, falls
    // through to badInput below.
    if (name.isUndefined() || name.isNull() || (name.isString() && name.toString().trimmed().isEmpty()))
        throw RefusedError(QStringLiteral("菜品名称不能为空"));
    if (!name.isString())
        throw RefusedError::badInput(QStringLiteral("name"));
    checkPrice(body, true);
    // The trimmed name replaces the sent one, so " Tea " goes into the row as "Tea".
    body.insert(QStringLiteral("name"), name.toString().trimmed());
    body.insert(QStringLiteral("price"), body.value(QStringLiteral("price")).toDouble());
    const qint64 id = DBHelper::addDish(rowOf(QStringLiteral("dishes"), body));
    return ApiServer::successResponse(idData(id));
}

ApiResponse updateDish(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    checkPrice(body, false);
    // The id in the path decides which row is written. This has to run before rowOf turns what is
    // left of the body into columns.
    dropSameId(body, id);
    DBHelper::updateDish(id, rowOf(QStringLiteral("dishes"), body));
    return ApiServer::successResponse(idData(id));
}

ApiResponse deleteDish(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    DBHelper::delDish(id);
    return ApiServer::successResponse(idData(id));
}

// ----- many dishes at once -----

constexpr int kMaxImportRows = 10000;

// Every entry is checked before anything is written: a body that is not {dishes: 1 to
// 10,000 objects}, a key outside the dish columns, a name that is not non-empty text, a
// price that is not a finite number >= 0 or a category that is not non-empty text is
// refused whole. Then all rows go in one transaction, a savepoint each.
ApiResponse importDishes(const ApiRequest& request)
{
    // The body is parsed here and not through bodyObject, so bad UTF-8, broken JSON and a
    // non-object all end in the same refusal text.
    const std::optional<QString> text = ApiValues::utf8Text(request.body);
    QJsonParseError error {};
    const QJsonDocument doc = text ? QJsonDocument::fromJson(text->toUtf8(), &error) : QJsonDocument();
    if (!text || error.error != QJsonParseError::NoError || !doc.isObject())
        throw RefusedError(QStringLiteral("请求体必须为JSON对象"));
    const QJsonObject body = doc.object();
    const QJsonValue dishes = body.value(QStringLiteral("dishes"));
    // Exactly 10,000 entries pass and 10,001 do not. A missing dishes key is no array and ends
    // here too.
    if (!dishes.isArray() || dishes.toArray().isEmpty() || dishes.toArray().size() > kMaxImportRows)
        throw RefusedError(QStringLiteral("dishes必须为1到%1个菜品的数组").arg(kMaxImportRows));
    RecordList rows;
    rows.reserve(dishes.toArray().size());
    // Looked up once for the whole import, so the loop need not fetch the column kinds again for
    // each of up to 10,000 rows.
    const TableKinds columns = tableKinds(QStringLiteral("dishes"));
    int n = 0;
    for (const QJsonValue& v : dishes.toArray()) {
        // Counted from 1 for the message: a fault in the third entry is reported as 第3个菜品.
        ++n;
        const QString where = QStringLiteral("第%1个菜品").arg(n);
        if (!v.isObject())
            throw RefusedError(where + QStringLiteral("不是对象"));
        const QJsonObject dish = v.toObject();
        // The first bad entry throws. The rows gathered so far are only in memory, so nothing has
        // to be undone.
        const QJsonValue name = dish.value(QStringLiteral("name"));
        if (!name.isString() || name.toString().isEmpty())
            throw RefusedError(where + QStringLiteral("：菜品名称不能为空"));
        const QJsonValue price = dish.value(QStringLiteral("price"));
        if (!price.isDouble() || !std::isfinite(price.toDouble()) || price.toDouble() < 0)
            throw RefusedError(where + QStringLiteral("：菜品价格不能为负数"));
        const QJsonValue category = dish.value(QStringLiteral("category"));
        if (!category.isString() || category.toString().isEmpty())
            throw RefusedError(where + QStringLiteral("：分类不能为空"));
        rows << rowOf(columns, dish, where + QStringLiteral("："));
    }
    QVariantList results;
    results.reserve(rows.size());
    // A row that fails here does not fail the request: its entry holds an error text in place of
    // an id, so a client has to read each entry of results and not just the overall success.
    for (const DishAddOutcome& o : DBHelper::addDishes(rows)) {
        if (o.error.isEmpty())
            results << QVariantMap { { QStringLiteral("id"), o.id } };
        else
            results << QVariantMap { { QStringLiteral("error"), o.error } };
    }
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("results"), results } });
}

// ----- pictures -----

bool hasSignature(const QByteArray& bytes, const QString& ext)
{
    // The comparisons are with lower-case extensions, so the caller must lower ext first; an
    // unknown extension ends in false.
    if (ext == QLatin1String("png"))
        return bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return bytes.startsWith(QByteArrayLiteral("\xff\xd8\xff"));
    if (ext == QLatin1String("gif"))
        return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
    // RIFF is followed by four size bytes, so the WEBP mark sits at bytes 8 to 11 and at least 12
    // bytes are needed.
    if (ext == QLatin1String("webp"))
        return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
    return false;
}

// Writes under a temporary name, then renames: a reader never sees half a picture.
void writePicture(const QString& path, const QByteArray& bytes)
{
    const QString temp = path + QStringLiteral(".part");
    // A .part file left by a broken write would make NewOnly fail, so it goes first.
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw AppError(QStringLiteral("无法写入图片: ") + file.errorString());
    // A short write or failed flush is only noted here. The file is closed before the result is
    // acted on, since some platforms will not rename or remove an open file.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    // QFile::rename does not overwrite, so a file already at path has to go first.
    QFile::remove(path);
    if (!written || !QFile::rename(temp, path)) {
        QFile::remove(temp);
        throw AppError(QStringLiteral("无法写入图片"));
    }
}

// The checks run from the body to the database: presence, base64, extension, size, signature, then
// the dish. Nothing touches the disk until all have passed. The row is updated last, so a failed
// file write leaves image_path as it was.
ApiResponse uploadDishImage(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue dishValue = body.value(QStringLiteral("dish_id"));
    if (dishValue.isUndefined() || dishValue.isNull())
        throw RefusedError(QStringLiteral("缺少dish_id"));
    const QJsonValue image = body.value(QStringLiteral("image"));
    if (image.isUndefined() || image.isNull() || (image.isString() && image.toString().isEmpty()))
        throw RefusedError(QStringLiteral("缺少image(base64)"));
    if (!image.isString())
        throw RefusedError::badInput(QStringLiteral("image"));
    // With this option a character outside the base64 alphabet is an error and is not skipped, so
    // text that begins with a "data:" prefix is refused.
    const auto decoded = QByteArray::fromBase64Encoding(
        image.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw RefusedError::badInput(QStringLiteral("image"));
    // Without ext the bytes must be a PNG, since the default goes through the same signature test.
    const QString ext = optionalText(body, QStringLiteral("ext"), QStringLiteral("png")).toLower();
    static const QStringList allowed { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("gif"), QStringLiteral("webp") };
    if (!allowed.contains(ext))
        throw RefusedError(kBadFormat);
    const QByteArray& bytes = *decoded;
    if (bytes.size() > kMaxPictureBytes)
        throw RefusedError(QStringLiteral("图片不能超过5MB"));
    if (!hasSignature(bytes, ext))
        throw RefusedError(kBadFormat);
    // Presence was tested at the top; the value is read only now, so a bad image is reported
    // before a bad dish_id.
    const auto dishId = wholeNumber(dishValue);
    if (!dishId)
        throw RefusedError::badInput(QStringLiteral("dish_id"));
    if (!dishExists(*dishId))
        throw RefusedError(kNoDish, 404);

    const QString dir = AppPaths::ensureDir(pictureDir());
    // Dish 12 saved at clock value 1700000000000 as png becomes dish_12_1700000000000.png. Only
    // this bare name goes into image_path, and getDishImage joins it to the folder again.
    const QString fileName = QStringLiteral("dish_%1_%2.%3").arg(*dishId).arg(Clock::nowMs()).arg(ext);
    const QString path = QDir(dir).filePath(fileName);
    writePicture(path, bytes);
    // Not an answer: a picture that no dish names is taken away again, then the failure goes on.
    try {
        DBHelper::updateDish(*dishId, { { QStringLiteral("image_path"), fileName } });
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("filename"), fileName },
        { QStringLiteral("url"), QStringLiteral("/api/dish/image/") + fileName } });
}

// Runs on the decoded name, where it has to catch what percent signs hid. A single dot as in
// "a.png" is fine, two in a row are not.
bool plainName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

ApiResponse getDishImage(const ApiRequest& request)
{
    QString name = request.param(QStringLiteral("filename"));
    // Only the last segment is kept, for both kinds of slash: "a/b\c.png" becomes "c.png".
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        throw RefusedError(kBadName);
    // The name as sent may hide a separator or dots behind percent signs.
    name = QUrl::fromPercentEncoding(name.toUtf8());
    // "%2e%2e%2fx.png" passes the first test and decodes to "../x.png", which is refused here.
    // Testing only before the decoding would let it through.
    if (!plainName(name))
        throw RefusedError(kBadName);
    const QDir dir(pictureDir());
    const QFileInfo file(dir.filePath(name));
    if (!file.exists() || !file.isFile())
        return ApiResponse::text(QStringLiteral("图片不存在"), 404);
    // Canonical paths resolve symbolic links, so a link in the folder that leads elsewhere is
    // refused. The added slash keeps a sibling folder such as dish_images2 from matching as a
    // prefix.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    if (folder.isEmpty() || !real.startsWith(folder + QLatin1Char('/')))
        throw RefusedError(kBadName);
    QFile in(real);
    if (!in.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取图片: ") + in.errorString());
    // Without a dot lastIndexOf gives -1, so ext becomes the whole name. An ext that matches none
    // of the cases below keeps application/octet-stream.
    const QString ext = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    QByteArray type = QByteArrayLiteral("application/octet-stream");
    if (ext == QLatin1String("png"))
        type = QByteArrayLiteral("image/png");
    else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        type = QByteArrayLiteral("image/jpeg");
    ApiResponse response = ApiResponse::bytes(in.readAll(), type);
    // A name holds its save time: a new picture gets a new name.
    response.setHeader("Cache-Control", "public, max-age=86400");
    return response;
}

// ----- dish sets -----

// "items" (any JSON) becomes the items_json text unless items_json was sent.
void foldItems(QJsonObject& body)
{
    const QString items = QStringLiteral("items");
    const QString itemsJson = QStringLiteral("items_json");
    if (body.contains(items) && !body.contains(itemsJson)) {
        const QJsonValue v = body.value(items);
        QByteArray text;
        // QJsonDocument takes only an array or object at its top, so a plain value is wrapped and
        // the brackets are cut off again: 5 becomes [5] and then 5.
        if (v.isArray())
            text = QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        else if (v.isObject())
            text = QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        else
            text = QJsonDocument(QJsonArray { v }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        body.insert(itemsJson, QString::fromUtf8(text));
    }
    // Removed even when items_json was sent, so that rowOf does not meet the key.
    body.remove(items);
}

ApiResponse addDishSet(const ApiRequest& request)
{
    QJsonObject body = bodyObject(request);
    foldItems(body);
    // A set sent without items gets an empty list. The default goes in before rowOf, so
    // requireFilled judges the completed row.
    if (!body.contains(QStringLiteral("items_json")))
        body.insert(QStringLiteral("items_json"), QStringLiteral("[]"));
    const Record set = rowOf(QStringLiteral("dish_sets"), body);
    requireFilled(QStringLiteral("dish_sets"), set);
    const qint64 id = DBHelper::addDishSet(set);
    return ApiServer::successResponse(idData(id));
}

// Unlike addDishSet this adds no default and skips requireFilled, so a body without items or
// items_json puts no items_json in the row.
ApiResponse updateDishSet(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    dropSameId(body, id);
    foldItems(body);
    DBHelper::updateDishSet(id, rowOf(QStringLiteral("dish_sets"), body));
    return ApiServer::successResponse(idData(QString::number(id)));
}

ApiResponse deleteDishSet(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    DBHelper::deleteDishSet(id);
    return ApiServer::successResponse(idData(QString::number(id)));
}

// ----- spec groups and items -----

ApiResponse getDishSpecGroups(const ApiRequest& request)
{
    const qint64 dishId = pathId(request);
    QVariantList groups;
    // Each group is copied so that its items can be added to it. There is one call for the groups
    // and one more for each group: three groups make four calls.
    for (Record group : DBHelper::getDishSpecGroups(dishId)) {
        QVariantList items;
        for (const Record& item : DBHelper::getDishSpecItems(group.value(QStringLiteral("id")).toLongLong()))
            items << item;
        group.insert(QStringLiteral("items"), items);
        groups << group;
    }
    return ApiServer::successResponse(groups);
}

ApiResponse addSpecGroup(const ApiRequest& request)
{
    const qint64 dishId = pathId(request);
    const QJsonObject body = bodyObject(request);
    // The row is built from named fields, so other keys in the body are ignored and dish_id comes
    // from the path alone. A missing group_name is undefined, which QJsonObject does not store, so
    // the row lacks it when requireFilled looks. A double holds whole ids exactly up to 2^53.
    QJsonObject row { { QStringLiteral("dish_id"), double(dishId) },
        { QStringLiteral("group_name"), body.value(QStringLiteral("group_name")) },
        { QStringLiteral("is_required"), 1 } };
    const QJsonValue required = body.value(QStringLiteral("is_required"));
    // Null keeps the default of 1, as a missing value does; other values go on to rowOf.
    if (!required.isUndefined() && !required.isNull())
        row.insert(QStringLiteral("is_required"), required);
    const Record group = rowOf(QStringLiteral("dish_spec_groups"), row);
    requireFilled(QStringLiteral("dish_spec_groups"), group);
    // The row is checked first, so a malformed body is refused before the dish is looked up.
    if (DBHelper::getDishById(dishId).isEmpty())
        throw RefusedError(QStringLiteral("菜品不存在"), 404);
    const qint64 id = DBHelper::addDishSpecGroup(group);
    return ApiServer::successResponse(idData(id));
}

ApiResponse deleteSpecGroup(const ApiRequest& request)
{
    DBHelper::deleteDishSpecGroup(pathId(request));
    return ApiServer::successResponse();
}

// Like addSpecGroup this picks its fields by name, but the parent group_id comes from the body
// because the path carries no id. Without price_adjust the item is stored with 0.
ApiResponse addSpecItem(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    QJsonObject row { { QStringLiteral("group_id"), body.value(QStringLiteral("group_id")) },
        { QStringLiteral("spec_name"), body.value(QStringLiteral("spec_name")) },
        { QStringLiteral("price_adjust"), 0 } };
    if (const auto adjust = optionalNumber(body, QStringLiteral("price_adjust")))
        row.insert(QStringLiteral("price_adjust"), *adjust);
    const Record item = rowOf(QStringLiteral("dish_spec_items"), row);
    requireFilled(QStringLiteral("dish_spec_items"), item);
    // group_id is taken from the finished row, so the value looked up is the same one that is
    // stored.
    if (DBHelper::queryOne(QStringLiteral("SELECT id FROM dish_spec_groups WHERE id = ?"),
            { item.value(QStringLiteral("group_id")) })
            .isEmpty())
        throw RefusedError(QStringLiteral("规格组不存在"), 404);
    const qint64 id = DBHelper::addDishSpecItem(item);
    return ApiServer::successResponse(idData(id));
}

ApiResponse deleteSpecItem(const ApiRequest& request)
{
    DBHelper::deleteDishSpecItem(pathId(request));
    return ApiServer::successResponse();
}

// ----- a dish's single specs (dish_specs), as the data client edits them -----

QString specName(const QJsonObject& body)
{
    // Serves both as a check and as the source of the trimmed name; addDishSpec calls it for the
    // check alone.
    const QJsonValue v = body.value(QStringLiteral("spec_name"));
    if (v.isUndefined() || v.isNull() || (v.isString() && v.toString().trimmed().isEmpty()))
        throw RefusedError(QStringLiteral("规格名称不能为空"));
    if (!v.isString())
        throw RefusedError::badInput(QStringLiteral("spec_name"));
    return v.toString().trimmed();
}

// The written form of a spec body: trimmed name, finite adjustment, a 0/1 default flag.
QJsonObject specRow(QJsonObject body)
{
    // An absent key stays absent, so a PUT may leave the name out. For a POST, addDishSpec has
    // already called specName, which throws on a missing name.
    if (body.contains(QStringLiteral("spec_name")))
        body.insert(QStringLiteral("spec_name"), specName(body));
    // Called for its check alone: the result is dropped and the body keeps the value as sent.
    optionalNumber(body, QStringLiteral("price_adjust"));
    const QJsonValue flag = body.value(QStringLiteral("is_default"));
    // true, false, 0, 1, null and a missing flag pass; 2 is refused.
    if (!flag.isUndefined() && !flag.isNull() && !flag.isBool()) {
        const auto n = wholeNumber(flag);
        if (!n || (*n != 0 && *n != 1))
            throw RefusedError::badInput(QStringLiteral("is_default"));
    }
    // A PUT may carry dish_id as well, and the dish it names has to exist just as for a new spec.
    if (body.contains(QStringLiteral("dish_id"))) {
        const QJsonValue v = body.value(QStringLiteral("dish_id"));
        if (v.isNull())
            throw RefusedError(QStringLiteral("缺少dish_id"));
        const auto dishId = wholeNumber(v);
        if (!dishId)
            throw RefusedError::badInput(QStringLiteral("dish_id"));
        if (!dishExists(*dishId))
            throw RefusedError(kNoDish, 404);
    }
    return body;
}

ApiResponse getDishSpecs(const ApiRequest& request)
{
    const QString text = request.queryValue(QStringLiteral("dish_id"));
    if (text.isEmpty())
        throw RefusedError(QStringLiteral("缺少dish_id"));
    // The id comes from the query string as text, so it goes through plainId and not wholeNumber,
    // which is given JSON values.
    const std::optional<qint64> dishId = ApiValues::plainId(text);
    if (!dishId)
        throw RefusedError::badInput(QStringLiteral("dish_id"));
    if (!dishExists(*dishId))
        throw RefusedError(kNoDish, 404);
    QVariantList specs;
    for (const Record& spec : DBHelper::getDishSpecs(*dishId))
        specs << spec;
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("specs"), specs } });
}

// specRow skips keys that are absent, so the two that a new spec must have, dish_id and spec_name,
// are demanded here first.
ApiResponse addDishSpec(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue dish = body.value(QStringLiteral("dish_id"));
    if (dish.isUndefined() || dish.isNull())
        throw RefusedError(QStringLiteral("缺少dish_id"));
    specName(body);
    const qint64 id = DBHelper::addDishSpec(rowOf(QStringLiteral("dish_specs"), specRow(body)));
    return ApiServer::successResponse(idData(id));
}

// Shared by update and delete, so that an unknown id ends in 404 before the write is tried.
void requireSpec(qint64 id)
{
    if (DBHelper::getDishSpecById(id).isEmpty())
        throw RefusedError(QStringLiteral("规格不存在"), 404);
}

// The body becomes a row before requireSpec runs, so bad input is refused before an unknown id
// gets its 404.
ApiResponse updateDishSpec(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    dropSameId(body, id);
    const Record row = rowOf(QStringLiteral("dish_specs"), specRow(body));
    requireSpec(id);
    DBHelper::updateDishSpec(id, row);
    return ApiServer::successResponse(idData(id));
}

ApiResponse deleteDishSpec(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    requireSpec(id);
    DBHelper::deleteDishSpec(id);
    return ApiServer::successResponse(idData(id));
}

// ----- dish sets, must-order dishes and inventory as lists -----

QVariantList listOf(const RecordList& rows)
{
    // The answer is built from QVariant values, so the records are wrapped one by one; no rows
    // give an empty list.
    QVariantList out;
    out.reserve(rows.size());
    for (const Record& r : rows)
        out << r;
    return out;
}

// The list sits under a key of its own, as in the next two handlers, whereas getDishSpecGroups
// answers a bare list.
ApiResponse getDishSets(const ApiRequest&)
{
    return ApiServer::successResponse(
        QVariantMap { { QStringLiteral("sets"), listOf(DBHelper::getDishSets()) } });
}

ApiResponse getMustOrderDishes(const ApiRequest&)
{
    return ApiServer::successResponse(
        QVariantMap { { QStringLiteral("dishes"), listOf(DBHelper::getMustOrderDishes()) } });
}

ApiResponse getInventory(const ApiRequest&)
{
    return ApiServer::successResponse(
        QVariantMap { { QStringLiteral("items"), listOf(DBHelper::getInventory()) } });
}

// A body without a quantity is let through for adding as well as for updating; -1 is refused.
void checkQuantity(const QJsonObject& body)
{
    // 0 is a real stock level: new items start there and sales run items down to it.
    if (const auto quantity = optionalNumber(body, QStringLiteral("quantity")); quantity && *quantity < 0)
        throw RefusedError(QStringLiteral("库存数量不能为负数"));
}

ApiResponse addInventory(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    checkQuantity(body);
    const qint64 id = DBHelper::addInventory(rowOf(QStringLiteral("inventory"), body));
    return ApiServer::successResponse(idData(id));
}

ApiResponse updateInventory(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    checkQuantity(body);
    dropSameId(body, id);
    DBHelper::updateInventory(id, rowOf(QStringLiteral("inventory"), body));
    return ApiServer::successResponse(idData(QString::number(id)));
}

ApiResponse deleteInventory(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    DBHelper::deleteInventory(id);
    return ApiServer::successResponse(idData(QString::number(id)));
}

} // namespace

void ApiServer::installDishRoutes()
{
    const QString none;
    // Only the spec groups and the picture are wrapped in sync; the other routes use adminSync, so
    // a new route that writes belongs there too. The import route has a body limit of 8 MiB,
    // 8,388,608 bytes, which leaves about 838 bytes for each of 10,000 rows; raising
    // kMaxImportRows means looking at that limit as well.
    addRoutes({
        { "GET", "/api/dish/<id>/specs", sync(getDishSpecGroups), Body::Any,
            failure(QStringLiteral("读取菜品规格")) },
        { "POST", "/api/dish/<id>/spec-group", adminSync(addSpecGroup), Body::Json,
            failure(QStringLiteral("添加规格组")) },
        { "DELETE", "/api/spec-group/<id>", adminSync(deleteSpecGroup), Body::Any,
            failure(QStringLiteral("删除规格组")) },
        { "POST", "/api/spec-item", adminSync(addSpecItem), Body::Json,
            failure(QStringLiteral("添加规格项")) },
        { "DELETE", "/api/spec-item/<id>", adminSync(deleteSpecItem), Body::Any,
            failure(QStringLiteral("删除规格项")) },
        { "GET", "/api/dish/image/<filename>", sync(getDishImage), Body::Any,
            failure(QStringLiteral("读取菜品图片")) },
        { "POST", "/api/dish", adminSync(addDish), Body::Json, failure(QStringLiteral("添加菜品")) },
        { "PUT", "/api/dish/<id>", adminSync(updateDish), Body::Json, failure(QStringLiteral("更新菜品")) },
        { "DELETE", "/api/dish/<id>", adminSync(deleteDish), Body::Any, failure(QStringLiteral("删除菜品")) },
        { "POST", "/api/dish/image", adminSync(uploadDishImage), Body::Json,
            failure(QStringLiteral("上传菜品图片")), kUploadBodyLimit },
        { "GET", "/api/inventory", adminSync(getInventory), Body::Any,
            failure(QStringLiteral("读取库存"), none) },
        { "POST", "/api/inventory", adminSync(addInventory), Body::Json,
            failure(QStringLiteral("添加库存"), none) },
        { "PUT", "/api/inventory/<id>", adminSync(updateInventory), Body::Json,
            failure(QStringLiteral("更新库存"), none) },
        { "GET", "/api/must-order-dishes", adminSync(getMustOrderDishes), Body::Any,
            failure(QStringLiteral("读取必点菜"), none) },
        { "GET", "/api/dish-sets", adminSync(getDishSets), Body::Any,
            failure(QStringLiteral("读取套餐"), none) },
        { "POST", "/api/dish-set", adminSync(addDishSet), Body::Json,
            failure(QStringLiteral("添加套餐"), QStringLiteral("添加套餐失败")) },
        { "PUT", "/api/dish-set/<id>", adminSync(updateDishSet), Body::Json,
            failure(QStringLiteral("更新套餐"), QStringLiteral("更新套餐失败")) },
        { "DELETE", "/api/dish-set/<id>", adminSync(deleteDishSet), Body::Any,
            failure(QStringLiteral("删除套餐"), none) },
        // Up to 10,000 dish rows.
        { "POST", "/api/dish/import", adminSync(importDishes), Body::Json,
            failure(QStringLiteral("批量导入菜品")), 8LL * 1024 * 1024 },
        // A dish's single specs: the data client of a client station edits these.
        { "GET", "/api/dish-spec", adminSync(getDishSpecs), Body::Any, failure(QStringLiteral("读取规格")) },
        { "POST", "/api/dish-spec", adminSync(addDishSpec), Body::Json, failure(QStringLiteral("添加规格")) },
        { "PUT", "/api/dish-spec/<id>", adminSync(updateDishSpec), Body::Json,
            failure(QStringLiteral("更新规格")) },
        { "DELETE", "/api/dish-spec/<id>", adminSync(deleteDishSpec), Body::Any,
            failure(QStringLiteral("删除规格")) },
        { "DELETE", "/api/inventory/<id>", adminSync(deleteInventory), Body::Any,
            failure(QStringLiteral("删除库存")) },
    });
}
