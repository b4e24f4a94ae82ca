/*
 * Serves the phone-facing HTTP routes: menu, table, ordering, waiter-call and tracking requests
 * arrive at handler coroutines that installPhoneRoutes binds to their paths. A handler reads query
 * or JSON values strictly, then either returns a refusal itself or throws RefusedError for the
 * request pipeline to answer. Orders pass through createOrder, which settles who is asking, the
 * table, the token and the lines, in that order, before handing one draft to OrderService or
 * TableService. State kept between requests is the table token secret and the recent waiter calls,
 * both in ApiServerPrivate::s(), and one cached answer for each of the two menu routes.
 */
#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"
#include "core/server/open_input.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"
#include "core/notify/station_events.h"
#include "core/orders/order_service.h"
#include "core/orders/order_status.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/tables/table_service.h"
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

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

// Menu and table reads for phones, table tokens, orders from phones and stations, added
// items, waiter calls and order tracking. Orders and added items are read here and placed
// by the order service, which holds their rules on every road.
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
// Log entries and errors about the secret name this relative path, while kSecretFile is what gets
// joined to the real config directory. Keep the two in step when renaming the file.
const QString kSecretLogPath = QStringLiteral("config/table_token_secret.txt");
// Stands in for a null kitchen_status in the tracking answers, through kitchenStatusOf.
const QString kToCook = QStringLiteral("待制作");
// Compared with the status column of order items, so it must match the stored text exactly.
const QString kRefunded = QStringLiteral("已退菜");

// Measured on the monotonic clock, so setting the system time neither shortens nor stretches the
// wait.
constexpr qint64 kWaiterCallCooldownMs = 30000;
// The refusal text in createOrder spells out 200 by itself, so a new limit here needs a new text
// there.
constexpr int kMaxPhoneLines = 200;
// This limit and the two below are passed to checkLength, which counts code points. The remark and
// spec limits bind phones only; the call's table name is checked for every caller.
constexpr int kMaxRemark = 200;
constexpr int kMaxSpecName = 50;
constexpr int kMaxCallTableName = 32;

// For answers that compose their own code, message and data members; ApiServer::successResponse
// and errorResponse serve the routes that use the common envelope.
ApiResponse jsonAnswer(const JsonObject& body, int status = 200)
{
    return ApiResponse::json(body.toJson(), status);
}

// ----- values sent as JSON -----

// A text with half of a surrogate pair on its own (sent as a lone "\ud83d") is no text:
// refused, never stored or joined with what follows.
void checkSurrogates(const QString& text)
{
    // An emoji such as U+1F600 is held as D83D DE00: the pair matches, and the two increments step
    // over both halves. A D83D at the very end has no i + 1 to look at and drops to the test
    // below.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // Whatever surrogate gets this far is unpaired: a high half without a low one after it, or
        // a low half that no high one introduced.
        if (c.isSurrogate())
            throw RefusedError(QStringLiteral("文本包含无效字符"));
    }
}

// The text form of a scalar sent by a phone, its surrogates checked.
QString textOf(const QJsonValue& v, const QString& field)
{
    // Only a string can carry surrogates. Which other kinds of value are acceptable, and how they
    // read as text, is left to textForm.
    if (v.isString())
        checkSurrogates(v.toString());
    return textForm(v, field);
}

// An optional text field: absent or null gives the fallback; anything but text is refused.
QString optionalText(const QJsonObject& o, const QString& key, const QString& fallback = {})
{
    const QJsonValue v = o.value(key);
    // QJsonObject::value gives Undefined for a missing key, so a missing key and an explicit null
    // end up the same.
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        throw RefusedError::badInput(key);
    const QString text = v.toString();
    checkSurrogates(text);
    return text;
}

// A number field: absent or null gives the fallback; anything but a number is refused.
double optionalNumber(const QJsonObject& o, const QString& key, double fallback)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    // A number sent as a string, such as "12.5", is refused here and not converted. Ranges are the
    // caller's business.
    if (!v.isDouble())
        throw RefusedError::badInput(key);
    return v.toDouble();
}

// Limits count characters as people do (code points): an emoji is one, not two UTF-16 units.
void checkLength(const QString& text, const QString& field, int max)
{
    // UTF-16 units are never fewer than code points, so a text within max units passes without the
    // conversion. With a limit of 200, 200 emoji have size 400, fail the first test, convert to
    // 200 code points and are accepted.
    if (text.size() > max && text.toUcs4().size() > max)
        throw RefusedError(QStringLiteral("%1不能超过%2个字符").arg(field).arg(max));
}

// A missing or wrong token is not refused here; it only yields false, and the caller then treats
// the request as a phone's. The scheme is matched exactly, and mid(7) skips the seven characters
// of "Bearer ".
bool hasAdminToken(const ApiRequest& request)
{
    const QByteArray auth = request.header("Authorization");
    return auth.startsWith("Bearer ") && ApiServer::verifyAdminToken(QString::fromUtf8(auth.mid(7)));
}

// A parse failure is reported only through error, so the caller must look at it before using the
// document.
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
    // NewOnly below fails on an existing file, so a temporary left by an interrupted run would
    // otherwise block every later attempt.
    QFile::remove(temp);
    QFile file(temp);
    // The permissions are given at creation, so the secret never sits in a file with a wider mode,
    // not even between open and a later chmod.
    if (!file.open(
            QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError(QStringLiteral("无法写入 %1: %2").arg(kSecretLogPath, file.errorString()));
    // The order matters: flush empties Qt's buffer into the system, then fsync forces the data to
    // disk. Renaming before that could leave the final name on an empty file after a power loss. A
    // failed step skips the ones after it.
    const bool written = file.write(secret) == secret.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    // The temporary lies in the same directory, so rename swaps it in as one step and replaces a
    // blank file already there. A reader sees either the old file or the complete new one.
    if (!written
        || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        // Removes the partial or unplaced copy of the secret before reporting the failure.
        QFile::remove(temp);
        throw AppError(QStringLiteral("无法写入 %1").arg(kSecretLogPath));
    }
}

// Loads the secret on first use, or creates it, and keeps it in the shared server state. While
// that copy is set the file is not read again, so editing the file has no effect on tokens until
// then. Replacing the secret invalidates the tokens made from it.
QString tableTokenSecretNow()
{
    auto& st = ApiServerPrivate::s();
    if (!st.tableTokenSecret.isEmpty())
        return st.tableTokenSecret;
    // Failures are logged and thrown on, never turned into an empty secret, so callers can't go on
    // to make tokens from a blank key.
    try {
        const QString path = AppPaths::configDir() + QLatin1Char('/') + kSecretFile;
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("无法读取 %1: %2").arg(kSecretLogPath, file.errorString()));
            // Trimming keeps a trailing newline, as an editor may add, out of the key; a file of
            // blanks only counts as empty and leads to a new secret.
            const QString text = QString::fromUtf8(file.readAll()).trimmed();
            file.close();
            if (!text.isEmpty()) {
                // A secret others can read lets them mint every table's token.
                const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
                // Qt can report the current user's rights as ReadUser and WriteUser beside the
                // owner's, so those are masked out too. Mode 0600 leaves nothing over; 0644 leaves
                // the group and other read bits, and the file is narrowed. If that fails, a
                // warning is logged and the secret is still used.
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
        // Eight 32-bit words from the system's random source make 256 bits.
        QRandomGenerator::system()->fillRange(words);
        // The base64 text itself is the key, not the bytes it encodes. It is plain ASCII without
        // blanks, so reading the file back and trimming it yields the same key after a restart.
        const QByteArray secret = QByteArray(reinterpret_cast<const char*>(words), sizeof words)
                                      .toBase64(QByteArray::Base64UrlEncoding);
        // Written before it is kept in memory: if the write throws, the cached secret stays empty
        // and no token is issued that a restart would make invalid.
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

// Derives the token from the secret, the table id and the current day, so nothing is stored per
// table and a token lapses when the clock's date changes. It may throw if the secret can neither
// be read nor created.
QString tableTokenNow(qint64 tableId)
{
    // Table ids start at 1. The empty result means no token, and tableTokenValid must never take
    // it for a match.
    if (tableId < 1)
        return {};
    const QByteArray key = tableTokenSecretNow().toUtf8();
    // For table 5 the message is "table_5_" followed by the first ten characters of the ISO time,
    // which are its date. Changing this format invalidates every token already handed out.
    const QByteArray message
        = QStringLiteral("table_%1_%2").arg(tableId).arg(Clock::nowIso().left(10)).toUtf8();
    // Keeps the first 8 hex digits of the HMAC-SHA256, that is 32 bits, which keeps the token
    // short.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex().left(8));
}

bool tableTokenValid(qint64 tableId, const QString& token)
{
    // Without this test an id of 0 with an empty token would compare equal, since tableTokenNow
    // gives an empty string for such ids.
    if (tableId <= 0 || token.isEmpty())
        return false;
    // The comparison takes the same time wherever the texts differ, so timing doesn't tell how
    // much of a guess was right. The expected token is computed anew, which means yesterday's
    // token fails.
    return ApiServer::constantTimeEquals(token.toUtf8(), tableTokenNow(tableId).toUtf8());
}

// ----- menu and tables -----

QVariant orNull(const Record& r, const QString& key)
{
    return r.value(key);
}

// Replaces null only: a stored 0 is kept as it is.
QVariant orDefault(const Record& r, const QString& key, const QVariant& fallback)
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v;
}

// Lists each category once, in the order the dishes first mention it, so the order of the dish
// query decides the order of the categories. Categories A, null, A give A and 其他.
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

// The complete set of dish fields a guest sees. A column added to the dishes table stays out of
// the phone menu until it is listed here, which keeps costs and other internal columns from
// leaking. A null category is passed on as null; only categoriesOf renames it.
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

// Picks the columns both table routes send, whichever envelope they put around them.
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
    // Marks the first build. Without it, a new cache whose zeros happened to equal the current
    // stamp and data version would be answered with an empty body.
    bool built = false;
    // The write stamp read just before body was built; any difference from the current one means a
    // rebuild.
    quint64 stamp = 0;
    qint64 dataVersion = 0;
    QByteArray body;
    // Holds its surrounding double quotes, so it can be compared with header text and sent as it
    // is.
    QByteArray etag;
};

// Must name every table that a build function given to cachedMenuAnswer depends on. A table left
// out could change without moving the stamp, and phones would keep the old answer.
const QStringList kMenuTables { QStringLiteral("dishes"), QStringLiteral("dish_specs"),
    QStringLiteral("dish_spec_groups"), QStringLiteral("dish_spec_items"), QStringLiteral("dish_sets") };

ApiResponse cachedMenuAnswer(
    MenuAnswer& cache, const ApiRequest& request, const std::function<QByteArray()>& build)
{
    // Both markers are read before building. A write that lands during the build then leaves the
    // older marker in the cache, and the next request builds again instead of keeping a stale
    // body.
    const quint64 stamp = DbWrites::stamp(kMenuTables);
    // SQLite moves this value for commits made through other connections, not for those of the
    // connection that asks; the stamp covers what this program writes.
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (!cache.built || cache.stamp != stamp || cache.dataVersion != dataVersion) {
        // If build throws, the assignments below don't run, so the old markers stay and the next
        // request tries again.
        cache.body = build();
        // The tag depends on the content alone. A write that leaves the phone's view unchanged,
        // such as a new cost, rebuilds the same bytes and tag, and phones still get the short
        // answer.
        cache.etag
            = '"' + QCryptographicHash::hash(cache.body, QCryptographicHash::Sha1).toHex().left(24) + '"';
        cache.stamp = stamp;
        cache.dataVersion = dataVersion;
        cache.built = true;
    }
    // A phone that holds this menu already is told so without the body.
    const QByteArray sent = request.header("If-None-Match");
    // Splitting at commas leaves a blank before the later entries: "a", "b" becomes "a" and a
    // space with "b". That is why each tag is looked up with and without the blank. A star matches
    // whatever is current.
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
    // Lets a browser store the menu but makes it ask before each reuse, which is what brings the
    // If-None-Match request and keeps sold-out marks current.
    answer.setHeader("Cache-Control", "no-cache");
    return answer;
}

// The request is taken by value, as in the other handlers, so the coroutine frame owns it and
// doesn't depend on the caller's object.
QCoro::Task<ApiResponse> handleGetMenu(ApiRequest request)
{
    // Stations managing the menu need every dish with all its columns (cost, switched-off
    // dishes, must-order); phones and anyone without a valid admin token get the reduced,
    // cached menu.
    if (request.queryValue(QStringLiteral("full")) == QLatin1String("1")
        && !ApiServer::requireAdminAuth(request).has_value()) {
        // The station's list is read on each request and sends the raw records, so it neither uses
        // nor fills the cache below.
        const RecordList dishes = DBHelper::getDishes();
        QVariantList list;
        list.reserve(dishes.size());
        for (const Record& d : dishes)
            list << QVariant(d);
        const JsonObject data { { QStringLiteral("categories"), categoriesOf(dishes) },
            { QStringLiteral("dishes"), list } };
        co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data.toVariant() } });
    }
    // Lives as long as the process. There is no lock around it, so menu requests must not run on
    // two threads at once; with no co_await in this handler, requests on one thread can't
    // interleave while it is being filled.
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
}

QCoro::Task<ApiResponse> handleGetCategories(ApiRequest request)
{
    // A cache of its own, since the body differs from the menu's, though both go stale with the
    // same tables.
    static MenuAnswer cache;
    co_return cachedMenuAnswer(cache, request, [] {
        const QStringList categories = categoriesOf(DBHelper::getDishes());
        return JsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("data"), categories } }.toJson();
    });
}

QCoro::Task<ApiResponse> handleGetTable(ApiRequest request)
{
    if (!request.hasQuery(QStringLiteral("id")))
        co_return ApiServerPrivate::refusal(400, QStringLiteral("缺少桌台ID"));
    // An id that isn't in canonical form is answered like an unknown table, with 404, and never
    // reaches the database. Only a missing parameter gets 400.
    const std::optional<qint64> id = canonicalId(request.queryValue(QStringLiteral("id")));
    const Record table = id ? tableById(*id) : Record();
    if (table.isEmpty())
        co_return ApiServerPrivate::refusal(404, QStringLiteral("桌台不存在"));
    co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), tableEntry(table) } });
}

QCoro::Task<ApiResponse> handleGetTableInfoById(ApiRequest request)
{
    // An id in the path that can't be parsed is thrown as bad input for the pipeline to answer,
    // unlike handleGetTable, which answers 404.
    const std::optional<qint64> id = parsedId(request.param(QStringLiteral("id")));
    if (!id)
        throw RefusedError::badInput(QStringLiteral("id"));
    const Record table = tableById(*id);
    if (table.isEmpty())
        co_return ApiServer::errorResponse(QStringLiteral("桌台不存在"), 404);
    co_return ApiServer::successResponse(tableEntry(table));
}

QCoro::Task<ApiResponse> handleGetTableOrdersById(ApiRequest request)
{
    const std::optional<qint64> id = parsedId(request.param(QStringLiteral("id")));
    if (!id)
        throw RefusedError::badInput(QStringLiteral("id"));
    // A station needs no table token. For others the token is checked against the id in the path,
    // so a token for table 3 doesn't open the orders of table 4.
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
}

// ----- creating orders -----

// Table id of the body: a whole number within the ids the program hands out, never cast from
// anything else.
std::optional<qint64> tableIdOf(const QJsonObject& body)
{
    const QJsonValue v = body.value(QStringLiteral("table_id"));
    // Sorting by kind first lets each wrong form have its own message: 3.5 is told to be an
    // integer, "5" to be a number, and true or an array is an invalid format.
    switch (kindOf(v)) {
    case Num::Absent:
    case Num::Null:
        // No table is a valid outcome here; createOrder decides whether the sender may order
        // without one.
        return std::nullopt;
    case Num::Fraction:
        throw RefusedError(QStringLiteral("桌台ID必须为整数"));
    case Num::Whole:
        // A whole number can still lie outside the id range; then wholeNumber gives nothing and
        // the throw below refuses it.
        if (const std::optional<qint64> id = wholeNumber(v))
            return id;
        throw RefusedError(QStringLiteral("桌台ID格式无效"));
    case Num::NotNumber:
        break;
    }
    if (v.isString())
        throw RefusedError(QStringLiteral("桌台ID必须为数字"));
    throw RefusedError(QStringLiteral("桌台ID格式无效"));
}

// One line of the order as sent. A phone's line names an available dish by its id, and the
// dish sets name, price and kitchen; a station's line keeps the rules of the order service: a
// known dish sets the price, an unknown one keeps what was sent. The menu must be current
// for a phone's line (OrderService::refreshMenu once per request).
OrderLineDraft orderLine(const QJsonValue& value, bool admin)
{
    if (!value.isObject())
        throw RefusedError::badInput(QStringLiteral("items"));
    const QJsonObject item = value.toObject();

    OrderLineDraft line;
    line.quantity = OpenInput::wholeQuantity(item.value(QStringLiteral("quantity")));

    // A phone's price is read and checked as well, though the dish will set the real one, so a
    // malformed price is refused on both roads. Bare refusals are the ones handleCreateOrder logs.
    line.price = optionalNumber(item, QStringLiteral("price"), 0.0);
    OrderService::checkPrice(line.price, RefusedError::Body::Bare);
    // Guests and stations have separate quantity rules; each line passes exactly one of them.
    if (admin)
        OrderService::checkQuantity(line.quantity, RefusedError::Body::Bare);
    else
        OpenInput::checkGuestQuantity(line.quantity);

    line.remark = optionalText(item, QStringLiteral("remark"));
    line.specName = optionalText(item, QStringLiteral("spec_name"));
    // Stations are not held to these lengths.
    if (!admin) {
        checkLength(line.remark, QStringLiteral("remark"), kMaxRemark);
        checkLength(line.specName, QStringLiteral("spec_name"), kMaxSpecName);
    }

    // A non-null name wins over dish_name, even when it is empty: null with dish_name "X" gives
    // "X", while "" with dish_name "X" stays "". A phone's value is read too, so a malformed one
    // is refused, and is then replaced by the dish's name.
    const QJsonValue nameValue
        = item.contains(QStringLiteral("name")) && !item.value(QStringLiteral("name")).isNull()
        ? item.value(QStringLiteral("name"))
        : item.value(QStringLiteral("dish_name"));
    line.dishName = textOf(nameValue, QStringLiteral("name"));
    // Takes dish_id first and menu_item_id only when dish_id is missing or null; an invalid
    // dish_id doesn't fall back.
    QJsonValue idValue = item.value(QStringLiteral("dish_id"));
    if (idValue.isUndefined() || idValue.isNull())
        idValue = item.value(QStringLiteral("menu_item_id"));

    // A station may send a line by name alone, and dishId then stays unset. A phone must name a
    // dish on the menu.
    if (idValue.isUndefined() || idValue.isNull()) {
        if (!admin)
            throw RefusedError(QStringLiteral("菜品不存在或已下架"));
        return line;
    }
    line.dishId = wholeNumber(idValue);
    // The id was sent but isn't a whole number in range. A phone gets the same answer as for an
    // unknown dish, a station is told which field is wrong.
    if (!line.dishId) {
        if (!admin)
            throw RefusedError(QStringLiteral("菜品不存在或已下架"));
        throw RefusedError::badInput(QStringLiteral("dish_id"));
    }
    if (!admin) {
        // Reads the menu loaded by refreshMenu, so createOrder must have called that before the
        // first line. A null is_available turns into 0 and counts as switched off.
        const Record dish = OrderService::menuDish(*line.dishId);
        if (dish.isEmpty() || dish.value(QStringLiteral("is_available")).toLongLong() != 1)
            throw RefusedError(QStringLiteral("菜品不存在或已下架"));
        // A phone's name is not taken: the dish names its line.
        const QVariant dishName = dish.value(QStringLiteral("name"));
        // A dish without a name still needs a readable line on the order: id 7 becomes 菜品#7.
        line.dishName = dishName.isNull() || dishName.toString().isEmpty()
            ? QStringLiteral("菜品#%1").arg(*line.dishId)
            : dishName.toString();
        // Tested after naming, because the refusal quotes the dish's name.
        if (dish.value(QStringLiteral("is_sold_out")).toLongLong() == 1)
            throw RefusedError(QStringLiteral("菜品已售罄: ") + line.dishName);
    }
    return line;
}

// What a station's order sets beyond its table and lines; a phone sets none of it.
void readStationFields(const QJsonObject& body, OrderDraft& draft)
{
    const QJsonValue operatorValue = body.value(QStringLiteral("operator_id"));
    // An operator_id that isn't a valid whole number is passed over without a refusal, and the
    // draft keeps its default.
    if (const std::optional<qint64> id = wholeNumber(operatorValue))
        draft.operatorId = *id;
    // Both names are read before one is chosen, so a malformed employee_name is refused even when
    // operator_name is the one used.
    const QString sentOperator
        = textOf(body.value(QStringLiteral("operator_name")), QStringLiteral("operator_name"));
    const QString employee
        = textOf(body.value(QStringLiteral("employee_name")), QStringLiteral("employee_name"));
    // A non-empty operator_name wins. Otherwise a non-null employee_name is taken, even an empty
    // one; with neither, the draft's default operator name stays.
    if (!sentOperator.isEmpty())
        draft.operatorName = sentOperator;
    else if (body.contains(QStringLiteral("employee_name"))
        && !body.value(QStringLiteral("employee_name")).isNull())
        draft.operatorName = employee;
    draft.orderType = optionalText(body, QStringLiteral("order_type"), OrderStatus::DineIn);
    draft.orderNo = optionalText(body, QStringLiteral("order_no"));
    // Only the type is checked here; the amounts go into the draft as sent.
    draft.discountAmount = optionalNumber(body, QStringLiteral("discount_amount"), 0.0);
    draft.roundingAmount = optionalNumber(body, QStringLiteral("rounding_amount"), 0.0);
    draft.discountType = optionalText(body, QStringLiteral("discount_type"));
}

ApiResponse createOrder(const ApiRequest& request)
{
    // Comes before anything is read from the request: without an open shift even a malformed order
    // gets this answer.
    if (DBHelper::getActiveShift().isEmpty())
        return ApiServer::errorResponse(QStringLiteral("当前未开班，请先开班再下单"), 400);
    if (!ApiServer::checkContentType(request))
        return ApiServerPrivate::refusal(415, QStringLiteral("Content-Type必须为application/json"));

    // Decided once and used for the whole request, so token, lines and station fields can't be
    // judged by different rules.
    const bool admin = hasAdminToken(request);
    // Invalid UTF-8 is refused outright; decoding it loosely would put replacement characters into
    // names and remarks.
    const std::optional<QString> text = utf8Text(request.body);
    if (!text)
        throw RefusedError(notUtf8Text(), 400, RefusedError::Body::Bare);
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw RefusedError(parseError.errorString(), 400, RefusedError::Body::Bare);
    // Looks at the whole document before any field is used, so the readers below needn't test for
    // control characters.
    OpenInput::refuseControlCharacters(doc);
    if (!doc.isObject())
        throw RefusedError(notAnObject().message(), 400, RefusedError::Body::Bare);
    const QJsonObject body = doc.object();

    OrderDraft draft;
    draft.tableId = tableIdOf(body);
    // The table is judged before the token: a phone naming a missing table is told so. A
    // table's own name wins over the one sent.
    const bool realTable = draft.tableId && *draft.tableId > 0;
    // A positive id is looked up and the sent name ignored. A missing, zero or negative id goes by
    // the sent table_name; a negative one is refused further down.
    draft.tableName = realTable
        ? OrderService::tableNameFor(draft.tableId, QString())
        : OrderService::tableNameFor(std::nullopt, optionalText(body, QStringLiteral("table_name")));

    const QJsonValue tokenValue = body.value(QStringLiteral("table_token"));
    if (!tokenValue.isUndefined() && !tokenValue.isNull() && !tokenValue.isString())
        throw RefusedError::badInput(QStringLiteral("table_token"));
    // A missing or null token reads as an empty string, which the phone test below reports as
    // missing rather than invalid.
    const QString token = tokenValue.toString();
    // The lookup above ran without the negative id, so this call is made only for its refusal and
    // the result is dropped. Zero isn't caught here: a station's order with table_id 0 keeps the
    // name it sent.
    if (draft.tableId && *draft.tableId < 0)
        OrderService::tableNameFor(draft.tableId, QString()); // refused
    if (!admin) {
        // A phone orders for a real table only, with that table's token of today.
        const qint64 tableId = draft.tableId.value_or(0);
        if (tableId <= 0 || token.isEmpty()) {
            AppLogger::warning(
                QStringLiteral("下单缺少table_token"), { { QStringLiteral("tableId"), tableId } });
            throw RefusedError(QStringLiteral("缺少桌台凭证(table_token)"));
        }
        if (!tableTokenValid(tableId, token)) {
            AppLogger::warning(
                QStringLiteral("table_token验证失败"), { { QStringLiteral("tableId"), tableId } });
            throw RefusedError(QStringLiteral("桌台凭证无效"));
        }
    }

    // Missing items read as an empty array and the draft goes on without lines, while an explicit
    // null is refused because it is neither undefined nor an array.
    const QJsonValue itemsValue = body.value(QStringLiteral("items"));
    if (!itemsValue.isUndefined() && !itemsValue.isArray())
        throw RefusedError::badInput(QStringLiteral("items"));
    const QJsonArray items = itemsValue.toArray();
    // Counted before the menu is loaded or a line is parsed, so an oversized request costs little.
    if (!admin && items.size() > kMaxPhoneLines)
        throw RefusedError(QStringLiteral("订单菜品不能超过200行"));
    // Loaded once here and not per line, so the lines of one order are judged against the same
    // menu. Stations skip it because orderLine looks up dishes for phones only.
    if (!admin)
        OrderService::refreshMenu();
    draft.lines.reserve(items.size());
    for (const QJsonValue& item : items)
        draft.lines << orderLine(item, admin);
    if (admin)
        readStationFields(body, draft);

    // A station opening a table for a new party: the table is judged and opened with the order
    // in one step, never joining an open order there. A phone cannot ask for it.
    if (admin && realTable && body.value(QStringLiteral("open_table")).toBool()) {
        // toBool is true only for a JSON true: open_table sent as 1 or "true" doesn't reach this
        // and goes on to placeOrAppend.
        const PlacedOrder opened = TableService::openTableWithOrder(*draft.tableId, draft);
        return ApiServer::successResponse(JsonObject { { QStringLiteral("order_id"), opened.orderId },
                                              { QStringLiteral("order_no"), opened.orderNo },
                                              { QStringLiteral("total_amount"), opened.totalAmount } }
                                              .toVariant(),
            QStringLiteral("下单成功"));
    }
    // A station prints its own kitchen ticket; a phone has no printer but this station's.
    const PlacedOrder placed
        = OrderService::placeOrAppend(draft, admin ? KitchenTicketBy::Caller : KitchenTicketBy::ThisStation);
    // The data is the same in both answers; only the message tells the client that the lines
    // joined an order already open.
    if (placed.appended)
        return ApiServer::successResponse(JsonObject { { QStringLiteral("order_id"), placed.orderId },
                                              { QStringLiteral("order_no"), placed.orderNo },
                                              { QStringLiteral("total_amount"), placed.totalAmount } }
                                              .toVariant(),
            QStringLiteral("追加点菜成功"));
    return ApiServer::successResponse(JsonObject { { QStringLiteral("order_id"), placed.orderId },
                                          { QStringLiteral("order_no"), placed.orderNo },
                                          { QStringLiteral("total_amount"), placed.totalAmount } }
                                          .toVariant(),
        QStringLiteral("下单成功"));
}

// Runs createOrder as a plain function inside the coroutine, so one catch sees each of its
// refusals. Failures of other types pass through unlogged here and are left to the route's Failure
// entry.
QCoro::Task<ApiResponse> handleCreateOrder(ApiRequest request)
{
    try {
        co_return createOrder(request);
    } catch (const RefusedError& r) {
        // Not an answer: the pipeline answers the refusal. Parameters refused without data
        // (bad JSON, a bad price or quantity) are also worth a warning in the log.
        if (r.body() == RefusedError::Body::Bare)
            AppLogger::warning(
                QStringLiteral("创建订单参数错误"), { { QStringLiteral("message"), r.message() } });
        throw;
    }
}

// ----- added items (stations only) -----

ApiResponse addOrderItems(const ApiRequest& request)
{
    const QJsonObject body = ApiServer::readObject(request);
    const QJsonValue orderValue = body.value(QStringLiteral("order_id"));
    // Only a missing key gets this answer; an order_id of null goes on and ends as an unknown
    // order with 404.
    if (orderValue.isUndefined())
        throw RefusedError(QStringLiteral("缺少order_id"));
    const QJsonValue itemsValue = body.value(QStringLiteral("items"));
    // Null and an empty array count as missing, while a value of another type is bad input below.
    if (itemsValue.isUndefined() || itemsValue.isNull()
        || (itemsValue.isArray() && itemsValue.toArray().isEmpty()))
        throw RefusedError(QStringLiteral("缺少items"));
    if (!itemsValue.isArray())
        throw RefusedError::badInput(QStringLiteral("items"));

    std::optional<qint64> orderId;
    // Accepts 12 as well as "12". Other forms, such as 12.5 or true, leave orderId unset and are
    // answered like an order that doesn't exist.
    if (kindOf(orderValue) == Num::Whole)
        orderId = wholeNumber(orderValue);
    else if (orderValue.isString())
        orderId = canonicalId(orderValue.toString());
    if (!orderId)
        throw RefusedError(QStringLiteral("订单不存在或已完成"), 404);
    OrderService::openOrder(*orderId); // refused before the lines are read

    // Names and prices are taken as sent.
    QList<OrderLineDraft> lines;
    const QJsonArray items = itemsValue.toArray();
    for (const QJsonValue& value : items) {
        if (!value.isObject())
            throw RefusedError::badInput(QStringLiteral("items"));
        const QJsonObject item = value.toObject();
        OrderLineDraft line;
        line.price = optionalNumber(item, QStringLiteral("price"), 0.0);
        OrderService::checkPrice(line.price, RefusedError::Body::Envelope);
        const QJsonValue q = item.value(QStringLiteral("quantity"));
        // A missing quantity leaves the draft's default. A null is not missing: it is neither a
        // fraction nor whole, so it gets the format refusal.
        if (!q.isUndefined()) {
            const Num kind = kindOf(q);
            if (kind == Num::Fraction)
                throw RefusedError(QStringLiteral("菜品数量必须为整数"));
            // Whole but beyond 32 bits is refused before the service's own range check sees the
            // value.
            if (kind != Num::Whole || !fitsInt32(q))
                throw RefusedError(QStringLiteral("菜品数量格式无效"));
            line.quantity = q.toDouble();
            OrderService::checkQuantity(line.quantity, RefusedError::Body::Envelope);
        }
        line.dishName = textOf(item.value(QStringLiteral("dish_name")), QStringLiteral("dish_name"));
        line.remark = textOf(item.value(QStringLiteral("remark")), QStringLiteral("remark"));
        // dishId stays unset, even if the item carried one, so the line reaches the service by
        // name and price.
        lines << line;
    }

    // The lines are handed over together after the last one has been read, so a refused line means
    // none of them is added.
    const AppendedItems added = OrderService::appendItems(*orderId, lines);
    const JsonObject data { { QStringLiteral("order_id"), added.orderId },
        { QStringLiteral("added"), added.added } };
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handleAddOrderItems(ApiRequest request)
{
    co_return addOrderItems(request);
}

// ----- waiter calls -----

ApiResponse callWaiter(const ApiRequest& request)
{
    if (!ApiServer::checkContentType(request))
        return ApiServerPrivate::refusal(415, QStringLiteral("Content-Type必须为application/json"));
    QJsonParseError parseError {};
    const QJsonDocument doc = parseBody(request, &parseError);
    // Broken JSON and valid JSON of another type, such as an array, get the same refusal.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw notAnObject();
    OpenInput::refuseControlCharacters(doc);
    const QJsonObject body = doc.object();

    std::optional<qint64> tableId;
    const QJsonValue idValue = body.value(QStringLiteral("table_id"));
    if (!idValue.isUndefined() && !idValue.isNull()) {
        // Cuts a fraction where tableIdOf would refuse it: 3.7 calls for table 3 and 0.5 becomes
        // 0, a call without a table. A value that isn't a number becomes NAN and fails the test
        // below.
        const double whole = idValue.isDouble() ? std::trunc(idValue.toDouble()) : NAN;
        // Tested while still a double, because converting a double outside the range of qint64 is
        // undefined behaviour in C++.
        if (!std::isfinite(whole) || std::abs(whole) > double(DbIdRange::kLargestId))
            throw RefusedError::badInput(QStringLiteral("table_id"));
        tableId = qint64(whole);
    }
    // Checked for length even when the table's own name will replace it, so an overlong name is
    // refused either way.
    QString tableName = optionalText(body, QStringLiteral("table_name"), QStringLiteral("未知桌"));
    checkLength(tableName, QStringLiteral("table_name"), kMaxCallTableName);
    // For a real table the stored name wins over the sent one, which stays only if the stored name
    // is null. Zero and negative ids skip the lookup and count as a call without a table.
    if (tableId && *tableId > 0) {
        const Record table = tableById(*tableId);
        if (table.isEmpty())
            throw RefusedError(QStringLiteral("桌台不存在"), 404);
        if (!table.value(QStringLiteral("name")).isNull())
            tableName = table.value(QStringLiteral("name")).toString();
    }

    // One call per table in 30 s: a phone cannot flood the stations with calls and records. A
    // call without a table waits per caller address, so one caller cannot hold back the others.
    auto& calls = ApiServerPrivate::s().waiterCalls;
    // The prefixes keep the two kinds of key apart in one map. Phones at table 5 share the key
    // "table:5", so a second phone there waits for the first one's call to expire.
    const QString key = tableId && *tableId > 0 ? QStringLiteral("table:%1").arg(*tableId)
                                                : QStringLiteral("from:") + request.callerKey();
    const qint64 now = Clock::monotonicMs();
    // Dropping expired entries first makes contains the whole test and keeps the map from growing
    // with old callers. After a call at 1000, one at 30999 is 29999 ms later and refused; at 31000
    // the entry is gone and the call goes through.
    calls.removeIf([now](const auto& it) { return now - it.value() >= kWaiterCallCooldownMs; });
    if (calls.contains(key))
        throw RefusedError(QStringLiteral("呼叫过于频繁，请稍后再试"), 429, RefusedError::Body::Bare);

    // Stored before the wait is started: if the insert throws, the key isn't set and the guest can
    // call again at once.
    DBHelper::createCallRecord({ { QStringLiteral("table_id"), tableId ? QVariant(*tableId) : QVariant() },
        { QStringLiteral("table_name"), tableName },
        { QStringLiteral("call_type"), QStringLiteral("呼叫服务员") },
        { QStringLiteral("status"), QStringLiteral("待处理") },
        { QStringLiteral("created_at"), Clock::nowIso() } });
    calls.insert(key, now);
    const QVariant data = JsonObject {
        { QStringLiteral("table_id"), tableId ? QVariant(*tableId) : QVariant() },
        { QStringLiteral("table_name"), tableName }
    }.toVariant();
    const qint64 table = tableId ? *tableId : 0;
    // Stations hear of the call only once its record is committed, so they can't be told of one
    // that was rolled back. The lambda copies table and data because it may run after this
    // function has returned. Table 0 means no table.
    DbWriteGroup::afterCommit([table, data] { StationEvents::instance().announceWaiterCalled(table, data); });
    return jsonAnswer(
        { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), QStringLiteral("呼叫成功") } });
}

QCoro::Task<ApiResponse> handleCallWaiter(ApiRequest request)
{
    co_return callWaiter(request);
}

// ----- tracking -----

Record orderById(const QString& text)
{
    // Text that isn't a canonical id yields an empty record, so callers answer it like an order
    // that doesn't exist.
    const std::optional<qint64> id = canonicalId(text);
    if (!id)
        return {};
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { *id });
}

// Gives the tracking and status routes the same kitchen status for an order whose column is null.
QVariant kitchenStatusOf(const Record& order)
{
    return orDefault(order, QStringLiteral("kitchen_status"), kToCook);
}

QCoro::Task<ApiResponse> handleTrackOrder(ApiRequest request)
{
    // Presence decides, not content: if the first name is in the query with an empty value, the
    // second is not tried.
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

    // With both a table and an order given, the table wins and the order id is ignored.
    if (tableParam) {
        QVariantList list;
        // An id that isn't canonical gives an empty list with code 0, the same as a table without
        // open orders.
        if (const std::optional<qint64> tableId = canonicalId(*tableParam)) {
            // Only orders in progress, newest first; the id settles the order of those created at
            // the same time.
            const RecordList orders = DBHelper::query(
                QStringLiteral("SELECT * FROM orders WHERE table_id = ? AND order_status = '进行中' "
                               "ORDER BY created_at DESC, id DESC"),
                { *tableId });
            for (const Record& o : orders) {
                QVariantList items;
                for (const Record& i : DBHelper::getOrderItems(o.value(QStringLiteral("id")).toLongLong())) {
                    // Returned dishes are left out of the table's list.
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

    // orderParam is set here: a request with neither parameter was refused above, and one with a
    // table has already been answered.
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
    // One order in detail, under its own field names: total_amount and dish_name here, total and
    // name in the table's list. Clients of the two forms depend on these names.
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
}

// The short form for one order, without items. An id that can't be read and an unknown one both
// give 404; only a missing parameter gives 400.
QCoro::Task<ApiResponse> handleGetOrderStatus(ApiRequest request)
{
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
}

} // namespace

// This and the two functions below open the token helpers to the rest of the program as
// coroutines. They never wait on anything, and a failure to load the secret reaches the caller as
// an exception when the task is awaited.
QCoro::Task<QString> ApiServer::getTableTokenSecret()
{
    co_return tableTokenSecretNow();
}

QCoro::Task<QString> ApiServer::generateTableToken(qint64 tableId)
{
    co_return tableTokenNow(tableId);
}

// The token is taken by value, so the coroutine holds its own copy however long the caller's
// string lives.
QCoro::Task<bool> ApiServer::verifyTableToken(qint64 tableId, QString token)
{
    co_return tableTokenValid(tableId, token);
}

// Each entry gives method, path, handler, how the body is treated and how an unexpected failure is
// logged and answered. Only order creation asks for the grouped commit.
void ApiServer::installPhoneRoutes()
{
    // The log texts are UTF-8 literals with Chinese characters, so they are converted with
    // fromUtf8.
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
