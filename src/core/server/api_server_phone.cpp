#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"
#include "core/notify/station_events.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

// Menu and table reads for phones, table tokens, orders from phones and stations, added
// items, waiter calls and order tracking.
//
// Phones are anyone on the guest Wi-Fi or, through the tunnel, on the Internet: a request
// without a valid admin token names its table with today's token, orders available dishes by
// id, and never sets a price, a name or an operator. Stations send the admin token and keep
// their own rules. Every write of one request commits in one transaction: a failure leaves
// nothing behind, and an answered order is on disk. Orders share their commit with the orders
// that arrive with them (group commit), each in its own savepoint, and are answered after it.
//
// The menu's answers are built once and reused until a dish, its specs or a set is
// written (the data layer's write stamp), through any road: screens, client stations, imports.

namespace
{

using namespace ApiValues;

const QString kSecretFile = QStringLiteral("table_token_secret.txt");
const QString kSecretLogPath = QStringLiteral("config/table_token_secret.txt");
const QString kHotKitchen = QStringLiteral("热菜间");
const QString kToCook = QStringLiteral("待制作");
const QString kCooking = QStringLiteral("制作中");
const QString kDone = QStringLiteral("已出餐");
const QString kRefunded = QStringLiteral("已退菜");
const QString kTakeaway = QStringLiteral("外卖");
const QString kCreateFailed = QStringLiteral("创建订单失败，请检查参数后重试");
const QString kServerError = QStringLiteral("服务器内部错误");

constexpr qint64 kWaiterCallCooldownMs = 30000;
constexpr qint64 kNoTableCallKey = 0; // calls without a table share one cooldown
constexpr int kMaxPhoneQuantity = 99;
constexpr int kMaxPhoneLines = 200;
constexpr int kMaxRemark = 200;
constexpr int kMaxSpecName = 50;
constexpr int kMaxCallTableName = 32;

// A refusal with its status and message. `withData`: the error envelope (data null), else
// {code, message} only, as each step of the routes answers.
struct Refusal {
    int status;
    QString message;
    bool withData = true;
};

ApiResponse answerOf(const Refusal& r)
{
    return r.withData ? ApiServer::errorResponse(r.message, r.status)
                      : ApiServerPrivate::refusal(r.status, r.message);
}

ApiResponse jsonAnswer(const JsonObject& body, int status = 200)
{
    return ApiResponse::json(body.toJson(), status);
}

// ----- values sent as JSON -----

// A text with half of a surrogate pair on its own (sent as a lone "\ud83d") is no text:
// refused, never stored or joined with what follows.
void checkSurrogates(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            throw Refusal { 400, QStringLiteral("文本包含无效字符") };
    }
}

// The text form of a scalar sent by a phone, its surrogates checked.
QString textOf(const QJsonValue& v)
{
    if (v.isString())
        checkSurrogates(v.toString());
    return textForm(v);
}

// An optional text field: absent or null gives the fallback; anything but text throws.
QString optionalText(const QJsonObject& o, const QString& key, const QString& fallback = {})
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        throw AppError(key + QStringLiteral("必须为文本"));
    const QString text = v.toString();
    checkSurrogates(text);
    return text;
}

// A number field: absent or null gives the fallback; anything but a number throws.
double optionalNumber(const QJsonObject& o, const QString& key, double fallback)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isDouble())
        throw AppError(key + QStringLiteral("必须为数字"));
    return v.toDouble();
}

// Limits count characters as people do (code points): an emoji is one, not two UTF-16 units.
void checkLength(const QString& text, const QString& field, int max)
{
    if (text.size() > max && text.toUcs4().size() > max)
        throw Refusal { 400, QStringLiteral("%1不能超过%2个字符").arg(field).arg(max) };
}

bool hasAdminToken(const ApiRequest& request)
{
    const QByteArray auth = request.header("Authorization");
    return auth.startsWith("Bearer ") && ApiServer::verifyAdminToken(QString::fromUtf8(auth.mid(7)));
}

QJsonDocument parseBody(const ApiRequest& request, QJsonParseError* error)
{
    const QString text = ApiServer::readBody(request);
    return QJsonDocument::fromJson(text.toUtf8(), error);
}

// ----- table tokens -----

// Writes a new secret readable by its owner only; the file appears whole or not at all.
void writeSecretFile(const QString& path, const QByteArray& secret)
{
    AppPaths::ensureDir(QFileInfo(path).absolutePath());
    const QString temp = path + QStringLiteral(".tmp");
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(
            QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError(QStringLiteral("无法写入 %1: %2").arg(kSecretLogPath, file.errorString()));
    const bool written = file.write(secret) == secret.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written
        || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temp);
        throw AppError(QStringLiteral("无法写入 %1").arg(kSecretLogPath));
    }
}

QString tableTokenSecretNow()
{
    auto& st = ApiServerPrivate::s();
    if (!st.tableTokenSecret.isEmpty())
        return st.tableTokenSecret;
    try {
        const QString path = AppPaths::configDir() + QLatin1Char('/') + kSecretFile;
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("无法读取 %1: %2").arg(kSecretLogPath, file.errorString()));
            const QString text = QString::fromUtf8(file.readAll()).trimmed();
            file.close();
            if (!text.isEmpty()) {
                // A secret others can read lets them mint every table's token.
                const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
                if ((file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
                        != QFileDevice::Permissions()
                    && !file.setPermissions(ownerOnly))
                    AppLogger::warning(QStringLiteral("Cannot restrict table token secret file"),
                        { { QStringLiteral("path"), kSecretLogPath } });
                st.tableTokenSecret = text;
                return text;
            }
        }
        // Missing or blank: an empty key would let anyone compute every token.
        quint32 words[8];
        QRandomGenerator::system()->fillRange(words);
        const QByteArray secret = QByteArray(reinterpret_cast<const char*>(words), sizeof words)
                                      .toBase64(QByteArray::Base64UrlEncoding);
        writeSecretFile(path, secret);
        st.tableTokenSecret = QString::fromLatin1(secret);
        AppLogger::warning(QStringLiteral("Generated new table token secret"),
            { { QStringLiteral("path"), kSecretLogPath } });
        return st.tableTokenSecret;
    } catch (const std::exception& e) {
        AppLogger::error(
            QStringLiteral("Failed to load table token secret"), {}, QString::fromUtf8(e.what()));
        throw;
    }
}

QString tableTokenNow(qint64 tableId)
{
    if (tableId < 1)
        return {};
    const QByteArray key = tableTokenSecretNow().toUtf8();
    const QByteArray message
        = QStringLiteral("table_%1_%2").arg(tableId).arg(Clock::nowIso().left(10)).toUtf8();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex().left(8));
}

bool tableTokenValid(qint64 tableId, const QString& token)
{
    if (tableId <= 0 || token.isEmpty())
        return false;
    return ApiServer::constantTimeEquals(token.toUtf8(), tableTokenNow(tableId).toUtf8());
}

// ----- menu and tables -----

QVariant orNull(const Record& r, const QString& key)
{
    return r.value(key);
}

QVariant orDefault(const Record& r, const QString& key, const QVariant& fallback)
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v;
}

QStringList categoriesOf(const RecordList& dishes)
{
    QStringList out;
    for (const Record& d : dishes) {
        const QVariant c = d.value(QStringLiteral("category"));
        const QString name = c.isNull() ? QStringLiteral("其他") : c.toString();
        if (!out.contains(name))
            out << name;
    }
    return out;
}

QVariant menuDish(const Record& d)
{
    return JsonObject {
        { QStringLiteral("id"), orNull(d, QStringLiteral("id")) },
        { QStringLiteral("name"), orNull(d, QStringLiteral("name")) },
        { QStringLiteral("price"), orNull(d, QStringLiteral("price")) },
        { QStringLiteral("category"), orNull(d, QStringLiteral("category")) },
        { QStringLiteral("description"), orDefault(d, QStringLiteral("description"), QString("")) },
        { QStringLiteral("spicy_level"), orDefault(d, QStringLiteral("spicy_level"), qint64(0)) },
        { QStringLiteral("image_path"), orDefault(d, QStringLiteral("image_path"), QString("")).toString() },
        { QStringLiteral("kitchen_station"), orDefault(d, QStringLiteral("kitchen_station"), QString("")) },
        { QStringLiteral("skip_kitchen"), orDefault(d, QStringLiteral("skip_kitchen"), qint64(0)) },
        { QStringLiteral("is_sold_out"), orDefault(d, QStringLiteral("is_sold_out"), qint64(0)) },
        { QStringLiteral("unit"), orDefault(d, QStringLiteral("unit"), QStringLiteral("份")) },
    }
        .toVariant();
}

QVariant tableEntry(const Record& t)
{
    return JsonObject {
        { QStringLiteral("id"), t.value(QStringLiteral("id")) },
        { QStringLiteral("name"), t.value(QStringLiteral("name")) },
        { QStringLiteral("capacity"), t.value(QStringLiteral("capacity")) },
        { QStringLiteral("area"), t.value(QStringLiteral("area")) },
        { QStringLiteral("status"), t.value(QStringLiteral("status")) }
    }.toVariant();
}

Record tableById(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM tables_info WHERE id = ? LIMIT 1"), { id });
}

// An answer built once from the menu's tables and reused while none of them was written.
// Another program writing the same file moves SQLite's data_version instead.
struct MenuAnswer {
    bool built = false;
    quint64 stamp = 0;
    qint64 dataVersion = 0;
    QByteArray body;
    QByteArray etag;
};

const QStringList kMenuTables { QStringLiteral("dishes"), QStringLiteral("dish_specs"),
    QStringLiteral("dish_spec_groups"), QStringLiteral("dish_spec_items"), QStringLiteral("dish_sets") };

ApiResponse cachedMenuAnswer(
    MenuAnswer& cache, const ApiRequest& request, const std::function<QByteArray()>& build)
{
    const quint64 stamp = DbWrites::stamp(kMenuTables);
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (!cache.built || cache.stamp != stamp || cache.dataVersion != dataVersion) {
        cache.body = build();
        cache.etag
            = '"' + QCryptographicHash::hash(cache.body, QCryptographicHash::Sha1).toHex().left(24) + '"';
        cache.stamp = stamp;
        cache.dataVersion = dataVersion;
        cache.built = true;
    }
    // A phone that holds this menu already is told so without the body.
    const QByteArray sent = request.header("If-None-Match");
    if (!sent.isEmpty()
        && (sent == "*" || sent.split(',').contains(cache.etag)
            || sent.split(',').contains(' ' + cache.etag))) {
        ApiResponse unchanged;
        unchanged.status = 304;
        unchanged.setHeader("ETag", cache.etag);
        return unchanged;
    }
    ApiResponse answer = ApiResponse::json(cache.body);
    answer.setHeader("ETag", cache.etag);
    answer.setHeader("Cache-Control", "no-cache");
    return answer;
}

QCoro::Task<ApiResponse> handleGetMenu(ApiRequest request)
{
    try {
        // Stations managing the menu need every dish with all its columns (cost, switched-off
        // dishes, must-order); phones and anyone without a valid admin token get the reduced,
        // cached menu.
        if (request.queryValue(QStringLiteral("full")) == QLatin1String("1")
            && !ApiServer::requireAdminAuth(request).has_value()) {
            const RecordList dishes = DBHelper::getDishes();
            QVariantList list;
            list.reserve(dishes.size());
            for (const Record& d : dishes)
                list << QVariant(d);
            const JsonObject data { { QStringLiteral("categories"), categoriesOf(dishes) },
                { QStringLiteral("dishes"), list } };
            co_return jsonAnswer(
                { { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data.toVariant() } });
        }
        static MenuAnswer cache;
        co_return cachedMenuAnswer(cache, request, [] {
            const RecordList dishes = DBHelper::getAvailableDishes();
            QVariantList list;
            list.reserve(dishes.size());
            for (const Record& d : dishes)
                list << menuDish(d);
            const JsonObject data { { QStringLiteral("categories"), categoriesOf(dishes) },
                { QStringLiteral("dishes"), list } };
            return JsonObject {
                { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data.toVariant() }
            }.toJson();
        });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("获取菜单失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

QCoro::Task<ApiResponse> handleGetCategories(ApiRequest request)
{
    try {
        static MenuAnswer cache;
        co_return cachedMenuAnswer(cache, request, [] {
            const QStringList categories = categoriesOf(DBHelper::getDishes());
            return JsonObject {
                { QStringLiteral("code"), 0 }, { QStringLiteral("data"), categories }
            }.toJson();
        });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("获取分类失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

QCoro::Task<ApiResponse> handleGetTable(ApiRequest request)
{
    try {
        if (!request.hasQuery(QStringLiteral("id")))
            co_return ApiServerPrivate::refusal(400, QStringLiteral("缺少桌台ID"));
        const std::optional<qint64> id = canonicalId(request.queryValue(QStringLiteral("id")));
        const Record table = id ? tableById(*id) : Record();
        if (table.isEmpty())
            co_return ApiServerPrivate::refusal(404, QStringLiteral("桌台不存在"));
        co_return jsonAnswer(
            { { QStringLiteral("code"), 0 }, { QStringLiteral("data"), tableEntry(table) } });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("获取桌台失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

QCoro::Task<ApiResponse> handleGetTableInfoById(ApiRequest request)
{
    try {
        const std::optional<qint64> id = parsedId(request.param(QStringLiteral("id")));
        if (!id)
            co_return ApiServer::errorResponse(QString(""), 500);
        const Record table = tableById(*id);
        if (table.isEmpty())
            co_return ApiServer::errorResponse(QStringLiteral("桌台不存在"), 404);
        co_return ApiServer::successResponse(tableEntry(table));
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("获取桌台信息失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(QString(""), 500);
    }
}

QCoro::Task<ApiResponse> handleGetTableOrdersById(ApiRequest request)
{
    try {
        const std::optional<qint64> id = parsedId(request.param(QStringLiteral("id")));
        if (!id)
            throw AppError(QStringLiteral("桌台ID格式无效"));
        if (!hasAdminToken(request)) {
            const QString token = request.queryValue(QStringLiteral("token"));
            if (token.isEmpty())
                co_return ApiServer::errorResponse(QStringLiteral("缺少桌台凭证(token)"), 401);
            if (!tableTokenValid(*id, token))
                co_return ApiServer::errorResponse(QStringLiteral("桌台凭证无效"), 401);
        }
        QVariantList list;
        for (const Record& o : DBHelper::getOrdersByTableId(*id))
            list << o;
        co_return ApiServer::successResponse(list);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("获取桌台订单失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(QStringLiteral("获取桌台订单失败"), 500);
    }
}

// ----- creating orders -----

struct OrderRequest {
    bool admin = false;
    std::optional<qint64> tableId;
    QString tableName;
    RecordList items;
    double total = 0;
};

// Table id of the body: whole numbers within 32 bits, never cast from anything else.
std::optional<qint64> tableIdOf(const QJsonObject& body)
{
    const QJsonValue v = body.value(QStringLiteral("table_id"));
    switch (kindOf(v)) {
    case Num::Absent:
    case Num::Null:
        return std::nullopt;
    case Num::Fraction:
        throw Refusal { 400, QStringLiteral("桌台ID必须为整数") };
    case Num::Whole:
        if (!fitsInt32(v))
            throw Refusal { 400, QStringLiteral("桌台ID格式无效") };
        return qint64(v.toDouble());
    case Num::NotNumber:
        break;
    }
    if (v.isString())
        throw Refusal { 400, QStringLiteral("桌台ID必须为数字") };
    throw Refusal { 400, QStringLiteral("桌台ID格式无效") };
}

// The dishes orders name, by id: read once and kept while no dish is written (the data
// layer's write stamp; SQLite's data_version for another program on the file). A price, a
// sold-out mark or a deletion is seen by the next order.
struct DishCache {
    bool built = false;
    quint64 stamp = 0;
    qint64 dataVersion = 0;
    QHash<qint64, Record> byId;
    QHash<QString, qint64> firstIdByName; // the lowest id of each name, as a look-up by name finds it
};

DishCache& dishCache()
{
    static DishCache cache;
    return cache;
}

// Once per order, before its lines are looked up.
void refreshDishCache()
{
    static const QStringList tables { QStringLiteral("dishes") };
    DishCache& c = dishCache();
    const quint64 stamp = DbWrites::stamp(tables);
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (c.built && c.stamp == stamp && c.dataVersion == dataVersion)
        return;
    c.byId.clear();
    c.firstIdByName.clear();
    for (const Record& d : DBHelper::query(QStringLiteral("SELECT * FROM dishes ORDER BY id"))) {
        const qint64 id = d.value(QStringLiteral("id")).toLongLong();
        c.byId.insert(id, d);
        const QVariant name = d.value(QStringLiteral("name"));
        if (!name.isNull() && !c.firstIdByName.contains(name.toString()))
            c.firstIdByName.insert(name.toString(), id);
    }
    c.stamp = stamp;
    c.dataVersion = dataVersion;
    c.built = true;
}

// One line of the order, checked and filled in. A phone's line names an available dish by
// its id, and the dish sets name, price and kitchen; a station's line keeps the rules of old:
// a known dish sets the price, an unknown one keeps what was sent.
Record orderLine(const QJsonValue& value, bool admin)
{
    if (!value.isObject())
        throw AppError(QStringLiteral("菜品必须为对象"));
    const QJsonObject item = value.toObject();

    const QJsonValue q = item.value(QStringLiteral("quantity"));
    const Num qKind = kindOf(q);
    if (qKind == Num::Fraction)
        throw Refusal { 400, QStringLiteral("菜品数量必须为整数") };
    if (qKind != Num::Whole || !fitsInt32(q))
        throw Refusal { 400, QStringLiteral("菜品数量格式无效") };
    const qint64 quantity = qint64(q.toDouble());

    const double sentPrice = optionalNumber(item, QStringLiteral("price"), 0.0);
    if (sentPrice < 0)
        throw Refusal { 400, QStringLiteral("菜品价格不能为负数"), false };
    if (quantity < 1)
        throw Refusal { 400, QStringLiteral("菜品数量必须大于等于1"), false };
    if (!admin && quantity > kMaxPhoneQuantity)
        throw Refusal { 400, QStringLiteral("菜品数量不能超过99") };

    const QString remark = optionalText(item, QStringLiteral("remark"));
    const QString specName = optionalText(item, QStringLiteral("spec_name"));
    if (!admin) {
        checkLength(remark, QStringLiteral("remark"), kMaxRemark);
        checkLength(specName, QStringLiteral("spec_name"), kMaxSpecName);
    }

    const QJsonValue nameValue
        = item.contains(QStringLiteral("name")) && !item.value(QStringLiteral("name")).isNull()
        ? item.value(QStringLiteral("name"))
        : item.value(QStringLiteral("dish_name"));
    QString name = textOf(nameValue);
    QJsonValue idValue = item.value(QStringLiteral("dish_id"));
    if (idValue.isUndefined() || idValue.isNull())
        idValue = item.value(QStringLiteral("menu_item_id"));

    QString station = kHotKitchen;
    qint64 skipKitchen = 0;
    double price = sentPrice;
    QVariant dishId;
    if (idValue.isUndefined() || idValue.isNull()) {
        if (!admin)
            throw Refusal { 400, QStringLiteral("菜品不存在或已下架") };
        if (name.isEmpty())
            name = QStringLiteral("未知菜品");
    } else {
        if (kindOf(idValue) != Num::Whole || !fitsInt32(idValue)) {
            if (!admin)
                throw Refusal { 400, QStringLiteral("菜品不存在或已下架") };
            throw AppError(QStringLiteral("dish_id必须为整数"));
        }
        const qint64 id = qint64(idValue.toDouble());
        dishId = id;
        const Record dish = dishCache().byId.value(id);
        const QString fallbackName = QStringLiteral("菜品#%1").arg(id);
        if (!admin) {
            if (dish.isEmpty() || dish.value(QStringLiteral("is_available")).toLongLong() != 1)
                throw Refusal { 400, QStringLiteral("菜品不存在或已下架") };
            const QVariant dishName = dish.value(QStringLiteral("name"));
            name = dishName.isNull() || dishName.toString().isEmpty() ? fallbackName : dishName.toString();
            if (dish.value(QStringLiteral("is_sold_out")).toLongLong() == 1)
                throw Refusal { 400, QStringLiteral("菜品已售罄: ") + name };
        }
        if (dish.isEmpty()) {
            if (name.isEmpty())
                name = fallbackName;
        } else {
            if (name.isEmpty()) {
                const QVariant dishName = dish.value(QStringLiteral("name"));
                name
                    = dishName.isNull() || dishName.toString().isEmpty() ? fallbackName : dishName.toString();
            }
            price = dish.value(QStringLiteral("price")).toDouble();
            const QVariant s = dish.value(QStringLiteral("kitchen_station"));
            station = s.isNull() ? kHotKitchen : s.toString();
            skipKitchen = dish.value(QStringLiteral("skip_kitchen")).toLongLong();
        }
    }

    Record line;
    line.insert(QStringLiteral("dish_name"), name);
    line.insert(QStringLiteral("dish_id"), dishId);
    line.insert(QStringLiteral("price"), price);
    line.insert(QStringLiteral("quantity"), quantity);
    line.insert(QStringLiteral("subtotal"), price * double(quantity));
    line.insert(QStringLiteral("remark"), remark);
    line.insert(QStringLiteral("spec_name"), specName);
    line.insert(QStringLiteral("kitchen_station"), station);
    line.insert(QStringLiteral("skip_kitchen"), skipKitchen);
    return line;
}

// The open order of a table: newest first, neither completed nor cancelled, not paid.
Record openOrderOf(qint64 tableId)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE table_id = ? "
                                             "AND COALESCE(order_status, '') NOT IN ('已完成', '已取消') "
                                             "AND COALESCE(payment_status, '') <> '已支付' "
                                             "ORDER BY created_at DESC, id DESC LIMIT 1"),
        { tableId });
}

// A dish that goes back to the kitchen brings a finished order back into the queue; what has
// been served stays served.
void reopenKitchen(qint64 orderId, const QVariant& kitchenStatus, bool addedToCook)
{
    const QString current = kitchenStatus.isNull() ? kToCook : kitchenStatus.toString();
    if (current != kDone || !addedToCook)
        return;
    DBHelper::exec(QStringLiteral("UPDATE orders SET kitchen_status = ?, version = COALESCE(version, 0) + 1 "
                                  "WHERE id = ?"),
        { kCooking, orderId });
}

// Kitchen and state of a line added to an existing order, from the dish of its name (the
// first of that name). The dish cache must be current (refreshDishCache once per request).
void routeAddedLine(Record& line)
{
    const DishCache& c = dishCache();
    const QVariant name = line.value(QStringLiteral("dish_name"));
    const auto found = name.isNull() ? c.firstIdByName.cend() : c.firstIdByName.constFind(name.toString());
    const Record dish = found == c.firstIdByName.cend() ? Record() : c.byId.value(*found);
    if (dish.isEmpty()) {
        line.insert(QStringLiteral("kitchen_station"), kHotKitchen);
        line.insert(QStringLiteral("status"), kToCook);
        return;
    }
    const QVariant s = dish.value(QStringLiteral("kitchen_station"));
    line.insert(QStringLiteral("kitchen_station"), s.isNull() ? kHotKitchen : s.toString());
    line.insert(QStringLiteral("status"),
        dish.value(QStringLiteral("skip_kitchen")).toLongLong() == 1 ? kDone : kToCook);
}

ApiResponse appendToOrder(const OrderRequest& req, const Record& open)
{
    const qint64 orderId = open.value(QStringLiteral("id")).toLongLong();
    double total = 0;
    {
        DBHelper::Transaction tx;
        bool toCook = false;
        for (Record line : req.items) {
            line.insert(QStringLiteral("order_id"), orderId);
            routeAddedLine(line);
            toCook = toCook || line.value(QStringLiteral("status")).toString() == kToCook;
            DBHelper::addOrderItem(line);
        }
        total = DBHelper::recalcOrderTotal(orderId);
        reopenKitchen(orderId, open.value(QStringLiteral("kitchen_status")), toCook);
        tx.commit();
    }
    DbWriteGroup::afterCommit([orderId, table = req.tableName, count = req.items.size(), total] {
        AppLogger::business(QStringLiteral("追加点菜"),
            QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("table"), table },
                { QStringLiteral("item_count"), count }, { QStringLiteral("total"), total } });
    });
    const JsonObject data { { QStringLiteral("order_id"), orderId },
        { QStringLiteral("total_amount"), total } };
    return ApiServer::successResponse(data.toVariant(), QStringLiteral("追加点菜成功"));
}

// A station's own number when it has the form of ours ("OV", 14 digits of time, sequence).
bool isOrderNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^OV[0-9]{18,30}$"));
    return re.match(text).hasMatch();
}

ApiResponse createNewOrder(const OrderRequest& req, const QJsonObject& body)
{
    QVariant operatorId;
    QString operatorName = QStringLiteral("管理员");
    QString orderType = QStringLiteral("堂食");
    QString stationNo;
    std::optional<double> discount;
    std::optional<double> rounding;
    QString discountType;
    if (req.admin) {
        operatorId = body.value(QStringLiteral("operator_id")).toVariant();
        if (operatorId.typeId() == QMetaType::Double
            && kindOf(body.value(QStringLiteral("operator_id"))) == Num::Whole)
            operatorId = body.value(QStringLiteral("operator_id")).toInteger();
        const QString sentOperator = textOf(body.value(QStringLiteral("operator_name")));
        const QString employee = textOf(body.value(QStringLiteral("employee_name")));
        if (!sentOperator.isEmpty())
            operatorName = sentOperator;
        else if (body.contains(QStringLiteral("employee_name"))
            && !body.value(QStringLiteral("employee_name")).isNull())
            operatorName = employee;
        orderType = optionalText(body, QStringLiteral("order_type"), orderType);
        stationNo = optionalText(body, QStringLiteral("order_no"));
        if (body.contains(QStringLiteral("discount_amount"))
            && !body.value(QStringLiteral("discount_amount")).isNull()) {
            discount = optionalNumber(body, QStringLiteral("discount_amount"), 0.0);
            if (*discount < 0)
                throw Refusal { 400, QStringLiteral("优惠金额不能为负数") };
        }
        if (body.contains(QStringLiteral("rounding_amount"))
            && !body.value(QStringLiteral("rounding_amount")).isNull())
            rounding = optionalNumber(body, QStringLiteral("rounding_amount"), 0.0);
        discountType = optionalText(body, QStringLiteral("discount_type"));
        // A station's discount and rounding take at most the order's total away (or add it).
        if (discount && (!std::isfinite(*discount) || *discount > req.total))
            throw Refusal { 400, QStringLiteral("优惠金额不能超过订单总额") };
        if (rounding && (!std::isfinite(*rounding) || std::abs(*rounding) > req.total))
            throw Refusal { 400, QStringLiteral("抹零金额不能超过订单总额") };
    }

    Record order;
    RecordList lines = req.items;
    qint64 orderId = 0;
    QString orderNo;
    {
        // Number, order, lines, table state and the log entry commit together.
        DBHelper::Transaction tx;
        // A station's own number must be new: two orders with one number would be paid as one.
        if (isOrderNumber(stationNo)
            && !DBHelper::queryOne(
                QStringLiteral("SELECT id FROM orders WHERE order_no = ? LIMIT 1"), { stationNo })
                    .isEmpty())
            throw Refusal { 400, QStringLiteral("订单号已存在") };
        orderNo = isOrderNumber(stationNo) ? stationNo : DBHelper::genOrderNo();
        order.insert(QStringLiteral("order_no"), orderNo);
        order.insert(QStringLiteral("table_id"), req.tableId ? QVariant(*req.tableId) : QVariant());
        order.insert(QStringLiteral("table_name"), req.tableName);
        order.insert(QStringLiteral("total_amount"), req.total);
        double finalAmount = req.total;
        if (discount || rounding)
            finalAmount = std::max(req.total - discount.value_or(0.0) + rounding.value_or(0.0), 0.0);
        order.insert(QStringLiteral("final_amount"), finalAmount);
        if (discount)
            order.insert(QStringLiteral("discount_amount"), *discount);
        if (rounding)
            order.insert(QStringLiteral("rounding_amount"), *rounding);
        if (!discountType.isEmpty())
            order.insert(QStringLiteral("discount_type"), discountType);
        order.insert(QStringLiteral("order_status"), QStringLiteral("进行中"));
        order.insert(QStringLiteral("kitchen_status"), kToCook);
        order.insert(QStringLiteral("payment_status"), QStringLiteral("未支付"));
        order.insert(QStringLiteral("order_type"), orderType);
        order.insert(QStringLiteral("operator_id"), operatorId);
        order.insert(QStringLiteral("operator_name"), operatorName);
        order.insert(QStringLiteral("created_at"), Clock::nowIso());
        orderId = DBHelper::createOrder(order, lines);
        std::optional<qint64> logEmployee;
        if (operatorId.typeId() == QMetaType::LongLong)
            logEmployee = operatorId.toLongLong();
        DBHelper::addLog(logEmployee, operatorName, QStringLiteral("下单"),
            req.tableName + QStringLiteral(" ¥") + decimalText(req.total) + QLatin1Char(' ')
                + QString::number(lines.size()) + QStringLiteral("道菜"));
        tx.commit();
    }

    QVariantList eventItems;
    for (const Record& line : lines)
        eventItems << JsonObject {
            { QStringLiteral("dish_name"), line.value(QStringLiteral("dish_name")) },
            { QStringLiteral("quantity"), line.value(QStringLiteral("quantity")) }
        }.toVariant();
    // The stream (and with it the kitchen ticket) hears of the order once it is on disk.
    const qint64 tableIdForEvent = req.tableId.value_or(0);
    DbWriteGroup::afterCommit([orderId, orderNo, tableIdForEvent, table = req.tableName, total = req.total,
                                  eventItems = std::move(eventItems), count = lines.size()] {
        StationEvents::instance().announceOrderPlaced(orderId, tableIdForEvent,
            JsonObject { { QStringLiteral("order_id"), orderId }, { QStringLiteral("order_no"), orderNo },
                { QStringLiteral("table_name"), table }, { QStringLiteral("total_amount"), total },
                { QStringLiteral("items"), eventItems } }
                .toVariant());
        AppLogger::business(QStringLiteral("新订单创建"),
            QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("order_no"), orderNo },
                { QStringLiteral("table"), table }, { QStringLiteral("total"), total },
                { QStringLiteral("item_count"), count } });
    });
    const JsonObject data { { QStringLiteral("order_id"), orderId }, { QStringLiteral("order_no"), orderNo },
        { QStringLiteral("total_amount"), req.total } };
    return ApiServer::successResponse(data.toVariant(), QStringLiteral("下单成功"));
}

ApiResponse createOrder(const ApiRequest& request)
{
    if (DBHelper::getActiveShift().isEmpty())
        return ApiServer::errorResponse(QStringLiteral("当前未开班，请先开班再下单"), 400);
    if (!ApiServer::checkContentType(request))
        return ApiServerPrivate::refusal(415, QStringLiteral("Content-Type必须为application/json"));

    OrderRequest req;
    req.admin = hasAdminToken(request);
    QJsonParseError parseError {};
    QJsonDocument doc;
    try {
        doc = parseBody(request, &parseError);
    } catch (const std::exception& e) {
        throw Refusal { 400, QString::fromUtf8(e.what()), false };
    }
    if (parseError.error != QJsonParseError::NoError)
        throw Refusal { 400, parseError.errorString(), false };
    if (!doc.isObject())
        throw AppError(QStringLiteral("请求体必须为对象"));
    const QJsonObject body = doc.object();

    req.tableId = tableIdOf(body);
    if (req.tableId && *req.tableId > 0) {
        Record table;
        try {
            // Only its name is needed; reading the whole row costs more than the look-up.
            table = DBHelper::queryOne(
                QStringLiteral("SELECT name FROM tables_info WHERE id = ? LIMIT 1"), { *req.tableId });
        } catch (const std::exception&) {
            throw Refusal { 400, QStringLiteral("桌台查询失败") };
        }
        if (table.isEmpty())
            throw Refusal { 400, QStringLiteral("桌台ID不存在，请选择有效的桌台") };
        const QVariant name = table.value(QStringLiteral("name"));
        req.tableName = name.isNull() ? kTakeaway : name.toString();
    } else {
        req.tableName = optionalText(body, QStringLiteral("table_name"));
        if (req.tableName.isEmpty())
            req.tableName = kTakeaway;
    }

    const QJsonValue tokenValue = body.value(QStringLiteral("table_token"));
    if (!tokenValue.isUndefined() && !tokenValue.isNull() && !tokenValue.isString())
        throw AppError(QStringLiteral("table_token必须为文本"));
    const QString token = tokenValue.toString();
    if (req.tableId && *req.tableId < 0)
        throw Refusal { 400, QStringLiteral("无效的桌台ID"), false };
    if (!req.admin) {
        // A phone orders for a real table only, with that table's token of today.
        const qint64 tableId = req.tableId.value_or(0);
        if (tableId <= 0 || token.isEmpty()) {
            AppLogger::warning(
                QStringLiteral("下单缺少table_token"), { { QStringLiteral("tableId"), tableId } });
            throw Refusal { 400, QStringLiteral("缺少桌台凭证(table_token)") };
        }
        if (!tableTokenValid(tableId, token)) {
            AppLogger::warning(
                QStringLiteral("table_token验证失败"), { { QStringLiteral("tableId"), tableId } });
            throw Refusal { 400, QStringLiteral("桌台凭证无效") };
        }
    }

    const QJsonValue itemsValue = body.value(QStringLiteral("items"));
    if (!itemsValue.isUndefined() && !itemsValue.isArray())
        throw AppError(QStringLiteral("items必须为列表"));
    const QJsonArray items = itemsValue.toArray();
    if (!req.admin && items.size() > kMaxPhoneLines)
        throw Refusal { 400, QStringLiteral("订单菜品不能超过200行") };
    refreshDishCache();
    for (const QJsonValue& item : items) {
        Record line = orderLine(item, req.admin);
        req.total += line.value(QStringLiteral("subtotal")).toDouble();
        req.items << line;
    }
    if (req.items.isEmpty())
        throw Refusal { 400, QStringLiteral("订单不能为空"), false };

    if (req.tableId) {
        const Record open = openOrderOf(*req.tableId);
        if (!open.isEmpty())
            return appendToOrder(req, open);
    }
    return createNewOrder(req, body);
}

QCoro::Task<ApiResponse> handleCreateOrder(ApiRequest request)
{
    try {
        co_return createOrder(request);
    } catch (const Refusal& r) {
        if (!r.withData)
            AppLogger::warning(
                QStringLiteral("创建订单参数错误"), { { QStringLiteral("message"), r.message } });
        co_return answerOf(r);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("创建订单异常"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(kCreateFailed, 500);
    }
}

// ----- added items (stations only) -----

ApiResponse addOrderItems(const ApiRequest& request)
{
    QJsonParseError parseError {};
    const QJsonDocument doc = parseBody(request, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw AppError(QStringLiteral("请求体不是JSON对象"));
    const QJsonObject body = doc.object();
    const QJsonValue orderValue = body.value(QStringLiteral("order_id"));
    if (orderValue.isUndefined())
        throw Refusal { 400, QStringLiteral("缺少order_id") };
    const QJsonValue itemsValue = body.value(QStringLiteral("items"));
    if (itemsValue.isUndefined() || itemsValue.isNull()
        || (itemsValue.isArray() && itemsValue.toArray().isEmpty()))
        throw Refusal { 400, QStringLiteral("缺少items") };
    if (!itemsValue.isArray())
        throw AppError(QStringLiteral("items必须为列表"));

    std::optional<qint64> orderId;
    if (kindOf(orderValue) == Num::Whole && std::abs(orderValue.toDouble()) < 1e15)
        orderId = orderValue.toInteger();
    else if (orderValue.isString())
        orderId = canonicalId(orderValue.toString());
    const Record order = orderId ? DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ? "
                                                                     "AND order_status = '进行中' LIMIT 1"),
                             { *orderId })
                                 : Record();
    if (order.isEmpty())
        throw Refusal { 404, QStringLiteral("订单不存在或已完成") };

    // Every line is checked before the first is written.
    RecordList lines;
    const QJsonArray items = itemsValue.toArray();
    for (const QJsonValue& value : items) {
        if (!value.isObject())
            throw AppError(QStringLiteral("菜品必须为对象"));
        const QJsonObject item = value.toObject();
        const double price = optionalNumber(item, QStringLiteral("price"), 0.0);
        if (price < 0)
            throw Refusal { 400, QStringLiteral("菜品价格不能为负数") };
        qint64 quantity = 1;
        const QJsonValue q = item.value(QStringLiteral("quantity"));
        if (!q.isUndefined()) {
            const Num kind = kindOf(q);
            if (kind == Num::Fraction)
                throw Refusal { 400, QStringLiteral("菜品数量必须为整数") };
            if (kind != Num::Whole || !fitsInt32(q))
                throw Refusal { 400, QStringLiteral("菜品数量格式无效") };
            quantity = qint64(q.toDouble());
            if (quantity < 1)
                throw Refusal { 400, QStringLiteral("菜品数量必须大于等于1") };
        }
        Record line;
        line.insert(QStringLiteral("order_id"), *orderId);
        line.insert(QStringLiteral("dish_name"), textOf(item.value(QStringLiteral("dish_name"))));
        line.insert(QStringLiteral("price"), price);
        line.insert(QStringLiteral("quantity"), quantity);
        line.insert(QStringLiteral("subtotal"), price * double(quantity));
        line.insert(QStringLiteral("remark"), textOf(item.value(QStringLiteral("remark"))));
        lines << line;
    }

    refreshDishCache();
    DBHelper::Transaction tx;
    bool toCook = false;
    for (Record& line : lines) {
        routeAddedLine(line);
        toCook = toCook || line.value(QStringLiteral("status")).toString() == kToCook;
        DBHelper::addOrderItem(line);
    }
    DBHelper::recalcOrderTotal(*orderId); // total, and final = total - discount, never below 0
    reopenKitchen(*orderId, order.value(QStringLiteral("kitchen_status")), toCook);
    tx.commit();
    const JsonObject data { { QStringLiteral("order_id"), *orderId },
        { QStringLiteral("added"), lines.size() } };
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handleAddOrderItems(ApiRequest request)
{
    try {
        co_return addOrderItems(request);
    } catch (const Refusal& r) {
        co_return answerOf(r);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("追加菜品失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

// ----- waiter calls -----

ApiResponse callWaiter(const ApiRequest& request)
{
    if (!ApiServer::checkContentType(request))
        return ApiServerPrivate::refusal(415, QStringLiteral("Content-Type必须为application/json"));
    QJsonParseError parseError {};
    const QJsonDocument doc = parseBody(request, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw AppError(QStringLiteral("请求体不是JSON对象"));
    const QJsonObject body = doc.object();

    std::optional<qint64> tableId;
    const QJsonValue idValue = body.value(QStringLiteral("table_id"));
    if (!idValue.isUndefined() && !idValue.isNull()) {
        if (!idValue.isDouble() || !fitsInt32(idValue))
            throw AppError(QStringLiteral("桌台ID格式无效"));
        tableId = qint64(std::trunc(idValue.toDouble()));
    }
    QString tableName = optionalText(body, QStringLiteral("table_name"), QStringLiteral("未知桌"));
    checkLength(tableName, QStringLiteral("table_name"), kMaxCallTableName);
    if (tableId && *tableId > 0) {
        const Record table = tableById(*tableId);
        if (table.isEmpty())
            throw Refusal { 404, QStringLiteral("桌台不存在") };
        if (!table.value(QStringLiteral("name")).isNull())
            tableName = table.value(QStringLiteral("name")).toString();
    }

    // One call per table in 30 s: a phone cannot flood the stations with calls and records.
    auto& calls = ApiServerPrivate::s().waiterCalls;
    const qint64 key = tableId && *tableId > 0 ? *tableId : kNoTableCallKey;
    const qint64 now = Clock::monotonicMs();
    calls.removeIf([now](const auto& it) { return now - it.value() >= kWaiterCallCooldownMs; });
    if (calls.contains(key))
        throw Refusal { 429, QStringLiteral("呼叫过于频繁，请稍后再试"), false };

    DBHelper::createCallRecord({ { QStringLiteral("table_id"), tableId ? QVariant(*tableId) : QVariant() },
        { QStringLiteral("table_name"), tableName },
        { QStringLiteral("call_type"), QStringLiteral("呼叫服务员") },
        { QStringLiteral("status"), QStringLiteral("待处理") },
        { QStringLiteral("created_at"), Clock::nowIso() } });
    calls.insert(key, now);
    StationEvents::instance().announceWaiterCalled(tableId ? *tableId : 0,
        JsonObject { { QStringLiteral("table_id"), tableId ? QVariant(*tableId) : QVariant() },
            { QStringLiteral("table_name"), tableName } }
            .toVariant());
    return jsonAnswer(
        { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), QStringLiteral("呼叫成功") } });
}

QCoro::Task<ApiResponse> handleCallWaiter(ApiRequest request)
{
    try {
        co_return callWaiter(request);
    } catch (const Refusal& r) {
        co_return answerOf(r);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("呼叫服务员失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, QStringLiteral("呼叫失败"));
    }
}

// ----- tracking -----

Record orderById(const QString& text)
{
    const std::optional<qint64> id = canonicalId(text);
    if (!id)
        return {};
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { *id });
}

QVariant kitchenStatusOf(const Record& order)
{
    return orDefault(order, QStringLiteral("kitchen_status"), kToCook);
}

QCoro::Task<ApiResponse> handleTrackOrder(ApiRequest request)
{
    try {
        const auto param = [&](const QString& first, const QString& second) -> std::optional<QString> {
            if (request.hasQuery(first))
                return request.queryValue(first);
            if (request.hasQuery(second))
                return request.queryValue(second);
            return std::nullopt;
        };
        const std::optional<QString> orderParam = param(QStringLiteral("id"), QStringLiteral("order_id"));
        const std::optional<QString> tableParam = param(QStringLiteral("table_id"), QStringLiteral("table"));
        if (!orderParam && !tableParam)
            co_return ApiServerPrivate::refusal(400, QStringLiteral("缺少订单ID或桌台ID"));

        if (tableParam) {
            QVariantList list;
            if (const std::optional<qint64> tableId = canonicalId(*tableParam)) {
                const RecordList orders = DBHelper::query(
                    QStringLiteral("SELECT * FROM orders WHERE table_id = ? AND order_status = '进行中' "
                                   "ORDER BY created_at DESC, id DESC"),
                    { *tableId });
                for (const Record& o : orders) {
                    QVariantList items;
                    for (const Record& i :
                        DBHelper::getOrderItems(o.value(QStringLiteral("id")).toLongLong())) {
                        if (i.value(QStringLiteral("status")).toString() == kRefunded)
                            continue;
                        items << JsonObject {
                            { QStringLiteral("name"), i.value(QStringLiteral("dish_name")) },
                            { QStringLiteral("quantity"), i.value(QStringLiteral("quantity")) },
                            { QStringLiteral("price"), i.value(QStringLiteral("price")).toDouble() }
                        }.toVariant();
                    }
                    list << JsonObject{
                        {QStringLiteral("order_id"), o.value(QStringLiteral("id"))},
                        {QStringLiteral("order_no"), o.value(QStringLiteral("order_no"))},
                        {QStringLiteral("table_name"), o.value(QStringLiteral("table_name"))},
                        {QStringLiteral("order_status"), o.value(QStringLiteral("order_status"))},
                        {QStringLiteral("kitchen_status"), kitchenStatusOf(o)},
                        {QStringLiteral("payment_status"),
                         orDefault(o, QStringLiteral("payment_status"), QStringLiteral("未支付"))},
                        {QStringLiteral("total"), o.value(QStringLiteral("total_amount")).toDouble()},
                        {QStringLiteral("items"), items},
                    }
                                .toVariant();
                }
            }
            co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), list } });
        }

        const Record o = orderById(*orderParam);
        if (o.isEmpty())
            co_return ApiServerPrivate::refusal(404, QStringLiteral("订单不存在"));
        QVariantList items;
        for (const Record& i : DBHelper::getOrderItems(o.value(QStringLiteral("id")).toLongLong()))
            items << JsonObject {
                { QStringLiteral("dish_name"), i.value(QStringLiteral("dish_name")) },
                { QStringLiteral("quantity"), i.value(QStringLiteral("quantity")) },
                { QStringLiteral("price"), i.value(QStringLiteral("price")) },
                { QStringLiteral("remark"), orDefault(i, QStringLiteral("remark"), QString("")) }
            }.toVariant();
        const JsonObject data {
            { QStringLiteral("order_id"), o.value(QStringLiteral("id")) },
            { QStringLiteral("order_no"), o.value(QStringLiteral("order_no")) },
            { QStringLiteral("table_name"), o.value(QStringLiteral("table_name")) },
            { QStringLiteral("order_status"), o.value(QStringLiteral("order_status")) },
            { QStringLiteral("kitchen_status"), kitchenStatusOf(o) },
            { QStringLiteral("total_amount"), o.value(QStringLiteral("total_amount")) },
            { QStringLiteral("discount_amount"), orDefault(o, QStringLiteral("discount_amount"), qint64(0)) },
            { QStringLiteral("items"), items },
            { QStringLiteral("created_at"), o.value(QStringLiteral("created_at")) },
        };
        co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data.toVariant() } });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("查询订单进度失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

QCoro::Task<ApiResponse> handleGetOrderStatus(ApiRequest request)
{
    try {
        if (!request.hasQuery(QStringLiteral("id")))
            co_return ApiServerPrivate::refusal(400, QStringLiteral("缺少订单ID"));
        const Record o = orderById(request.queryValue(QStringLiteral("id")));
        if (o.isEmpty())
            co_return ApiServerPrivate::refusal(404, QStringLiteral("订单不存在"));
        const JsonObject data { { QStringLiteral("order_id"), o.value(QStringLiteral("id")) },
            { QStringLiteral("order_no"), o.value(QStringLiteral("order_no")) },
            { QStringLiteral("status"), o.value(QStringLiteral("order_status")) },
            { QStringLiteral("kitchen_status"), kitchenStatusOf(o) },
            { QStringLiteral("payment_status"), o.value(QStringLiteral("payment_status")) },
            { QStringLiteral("total_amount"), o.value(QStringLiteral("total_amount")) } };
        co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data.toVariant() } });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("查询订单状态失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

} // namespace

QCoro::Task<QString> ApiServer::getTableTokenSecret()
{
    co_return tableTokenSecretNow();
}

QCoro::Task<QString> ApiServer::generateTableToken(qint64 tableId)
{
    co_return tableTokenNow(tableId);
}

QCoro::Task<bool> ApiServer::verifyTableToken(qint64 tableId, QString token)
{
    co_return tableTokenValid(tableId, token);
}

void ApiServer::installPhoneRoutes()
{
    const auto bare = [](const char* log) { return Failure::bare(QString::fromUtf8(log)); };
    addRoutes({
        { "GET", "/api/menu", handleGetMenu, Body::Any, bare("获取菜单失败") },
        { "GET", "/api/menu/categories", handleGetCategories, Body::Any, bare("获取分类失败") },
        { "GET", "/api/table", handleGetTable, Body::Any, bare("获取桌台失败") },
        // Not a JSON route: the shift test comes before the content type.
        { "POST", "/api/order", handleCreateOrder, Body::Any,
            Failure::envelope(
                QStringLiteral("创建订单异常"), QStringLiteral("创建订单失败，请检查参数后重试")),
            0, Commit::Grouped },
        { "GET", "/api/order/status", handleGetOrderStatus, Body::Any, bare("查询订单状态失败") },
        { "GET", "/api/order/track", handleTrackOrder, Body::Any, bare("查询订单进度失败") },
        // Not a JSON route: the handler answers its own 415, without data.
        { "POST", "/api/call-waiter", handleCallWaiter, Body::Any,
            Failure::bare(QStringLiteral("呼叫服务员失败"), QStringLiteral("呼叫失败")) },
        { "POST", "/api/order/add-items", handleAddOrderItems, Body::Json,
            Failure::envelope(QStringLiteral("追加菜品失败")) },
        { "GET", "/api/table/<id>/info", handleGetTableInfoById, Body::Any,
            Failure::envelope(QStringLiteral("获取桌台信息失败"), QString()) },
        { "GET", "/api/table/<id>/orders", handleGetTableOrdersById, Body::Any,
            Failure::envelope(QStringLiteral("获取桌台订单失败"), QStringLiteral("获取桌台订单失败")) },
    });
}
