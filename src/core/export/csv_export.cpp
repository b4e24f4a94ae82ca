/*
 * Turns orders, members or inventory into CSV text and writes it out as a dated file. One column
 * table per kind drives both the header and the rows, so the two stay aligned, and the column's
 * type decides how a value is written. exportKind writes the header first, then appends rows from
 * one of three sources: the local database through LocalCursor, orders from the main station page
 * by page, or the other kinds from it in one read. Each row brings its line break in front of it,
 * so pieces can be appended without knowing which is last.
 */
#include "core/export/csv_export.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/csv_field.h"

#include <QCoroTimer>
#include <QDir>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

enum class ColumnType { Text, Real, Whole };

struct Column {
    const char* header;
    const char* key;
    ColumnType type;
};

// The position in a list is the position in the file, for headerRow and row alike: a column is
// added or moved by one entry here. The lists are built once and live until the program ends, so
// the returned reference stays valid.
const QList<Column>& columnsOf(CsvExport::Kind kind)
{
    static const QList<Column> orders { { "订单号", "order_no", ColumnType::Text },
        { "桌号", "table_name", ColumnType::Text }, { "总额", "total_amount", ColumnType::Real },
        { "支付方式", "payment_method", ColumnType::Text }, { "状态", "order_status", ColumnType::Text },
        { "下单时间", "created_at", ColumnType::Text } };
    static const QList<Column> members { { "姓名", "name", ColumnType::Text },
        { "手机", "phone", ColumnType::Text }, { "余额", "balance", ColumnType::Real },
        { "积分", "points", ColumnType::Whole }, { "等级", "level", ColumnType::Text },
        { "注册时间", "created_at", ColumnType::Text } };
    static const QList<Column> inventory { { "名称", "name", ColumnType::Text },
        { "分类", "category", ColumnType::Text }, { "单位", "unit", ColumnType::Text },
        { "库存量", "quantity", ColumnType::Real }, { "最低库存", "min_quantity", ColumnType::Real } };
    switch (kind) {
    case CsvExport::Kind::Orders:
        return orders;
    case CsvExport::Kind::Members:
        return members;
    case CsvExport::Kind::Inventory:
        break;
    }
    return inventory;
}

// Goes by the stored type, not the content: a text "12" is no number here, and fieldOf then writes
// it as text.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

QString fieldOf(const QVariant& value, ColumnType type)
{
    // An absent value becomes an empty field in a text column but 0 in a numeric one, so a numeric
    // column has no gaps.
    const bool absent = !value.isValid() || value.isNull();
    if (type == ColumnType::Text)
        return absent ? QString() : Csv::quoted(Csv::guarded(value.toString()));
    if (absent)
        return QStringLiteral("0");
    if (!isNumber(value)) // text kept in a numeric column: written as text, never as a formula
        return Csv::quoted(Csv::guarded(value.toString()), true);
    if (type == ColumnType::Whole) {
        const double d = value.toDouble();
        // Integer types skip the double on their way out, as a large 64-bit value would lose its
        // last digits there.
        if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
            return QString::number(value.toLongLong());
        // Below 9.0e15 a double still holds each whole number exactly (the limit is 2^53, about
        // 9.007e15), so the cast changes nothing: 120.0 is written as 120. A value such as 12.5,
        // an infinity or a larger number goes to realText instead.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return Csv::realText(d);
    }
    return Csv::realText(value.toDouble());
}

int s_sliceRows = 0;
// The most orders the main station gives in one page.
constexpr int kMaxRemotePage = 1000;

// Zero or a negative setting means the default of 2000. The value serves as the LIMIT of the local
// reads and, capped at kMaxRemotePage, as the page size of the remote ones.
int sliceRows()
{
    return s_sliceRows > 0 ? s_sliceRows : 2000;
}

// The next slice of a kind on this station's own database; empty when all were read.
struct LocalCursor {
    CsvExport::Kind kind = CsvExport::Kind::Orders;
    DBHelper::OrderCursor orders;
    // The id of the last row handed out, for members and inventory. Going on from an id rather
    // than an offset means that rows added or deleted between two slices neither repeat nor skip
    // the others.
    qint64 lastId = 0;
    // False until the first slice was read; until then the query starts from the largest or
    // smallest qint64 in place of lastId.
    bool started = false;
    bool done = false;

    RecordList next()
    {
        if (done)
            return {};
        RecordList rows;
        const int limit = sliceRows();
        switch (kind) {
        case CsvExport::Kind::Orders:
            // The order cursor keeps its own position, so lastId and started play no part here.
            // Only an empty slice ends the orders; a short one is followed by another read.
            rows = DBHelper::nextOrderSlice(orders, limit);
            done = rows.isEmpty();
            return rows;
        case CsvExport::Kind::Members:
            // Highest id first, as the whole list.
            rows = DBHelper::query(
                QStringLiteral("SELECT * FROM members WHERE id < ? ORDER BY id DESC LIMIT ?"),
                { started ? lastId : std::numeric_limits<qint64>::max(), limit });
            break;
        case CsvExport::Kind::Inventory:
            rows = DBHelper::query(QStringLiteral("SELECT * FROM inventory WHERE id > ? ORDER BY id LIMIT ?"),
                { started ? lastId : std::numeric_limits<qint64>::min(), limit });
            break;
        }
        started = true;
        // A short slice is the last one, which saves a query: with a limit of 2000, 4500 rows come
        // as 2000, 2000 and 500. With exactly 4000 rows a third, empty slice ends the reading.
        if (rows.size() < limit)
            done = true;
        if (!rows.isEmpty())
            lastId = rows.last().value(QStringLiteral("id")).toLongLong();
        return rows;
    }
};

// Members or inventory, whole, from the main station.
QCoro::Task<RecordList> readAll(CsvExport::Kind kind)
{
    // Orders are read a page at a time by the caller.
    if (kind == CsvExport::Kind::Members)
        co_return co_await ApiClient::getMembers(ApiClient::Read::Strict);
    co_return co_await ApiClient::getInventory(ApiClient::Read::Strict);
}

// A short write counts as a failure just as an error does, so a full disk cannot pass for a
// finished export.
void writeOrThrow(QSaveFile& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size())
        throw AppError(file.errorString());
}

} // namespace

void CsvExport::setSliceRowsForTest(int rows)
{
    s_sliceRows = rows;
}

QString CsvExport::fileName(Kind kind, const QDate& day)
{
    // Indexed by the enum's value: the order must be that of Kind in the header.
    static const char* const names[] = { "orders", "members", "inventory" };
    return QString::fromLatin1(names[static_cast<int>(kind)]) + QLatin1Char('_')
        + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".csv");
}

QString CsvExport::word(Kind kind)
{
    switch (kind) {
    case Kind::Orders:
        return QStringLiteral("订单");
    case Kind::Members:
        return QStringLiteral("会员");
    case Kind::Inventory:
        break;
    }
    return QStringLiteral("库存");
}

QByteArray CsvExport::headerRow(Kind kind)
{
    QStringList cells;
    for (const Column& c : columnsOf(kind))
        cells << QString::fromUtf8(c.header);
    return cells.join(QLatin1Char(',')).toUtf8();
}

// Gives the row without a line break; build and exportKind put it in front. A key the record lacks
// reads as an invalid value and still fills its place, so each row has as many fields as the
// header.
QByteArray CsvExport::row(Kind kind, const Record& record)
{
    QString line;
    bool first = true;
    for (const Column& c : columnsOf(kind)) {
        if (!first)
            line += QLatin1Char(',');
        first = false;
        line += fieldOf(record.value(QLatin1String(c.key)), c.type);
    }
    return line.toUtf8();
}

QByteArray CsvExport::build(Kind kind, const RecordList& records)
{
    QByteArray out = headerRow(kind);
    for (const Record& r : records) {
        out += "\r\n";
        out += row(kind, r);
    }
    return out;
}

QCoro::Task<QString> CsvExport::exportKind(Kind kind)
{
    const QString folder = AppPaths::documentsDir();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("无法创建文件夹 %1").arg(folder));
    // Built as text: the path shown is the one written.
    const QString path = folder + QLatin1Char('/') + fileName(kind, Clock::now().date());
    // QSaveFile writes to a temporary file and drops it when destroyed without a commit, so each
    // throw below needs no cleanup of its own.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(file.errorString());
    writeOrThrow(file, headerRow(kind));
    if (ApiClient::useLocalDb()) {
        LocalCursor cursor;
        cursor.kind = kind;
        for (;;) {
            // Each slice is one finished statement: nothing stays open across the turns.
            const RecordList rows = cursor.next();
            if (rows.isEmpty())
                break;
            QByteArray piece;
            for (const Record& r : rows) {
                piece += "\r\n";
                piece += row(kind, r);
            }
            writeOrThrow(file, piece);
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    } else if (kind == Kind::Orders) {
        // A year of orders is one page at a time: each answer stays small enough for its time
        // limit. Orders that arrive meanwhile push older ones into the next page, so an order
        // may come twice: it is written once.
        const int pageSize = std::min(sliceRows(), kMaxRemotePage);
        // Lives across all pages, since a repeat comes on a later page than the first copy.
        QSet<qint64> written;
        for (int page = 1;; ++page) {
            const PagedResult part
                = co_await ApiClient::getOrdersPage(page, pageSize, ApiClient::Read::Strict);
            QByteArray piece;
            for (const Record& r : part.list) {
                const qint64 id = r.value(QStringLiteral("id")).toLongLong();
                if (written.contains(id))
                    continue;
                written.insert(id);
                piece += "\r\n";
                piece += row(kind, r);
            }
            writeOrThrow(file, piece);
            // Compares the rows received, not those written: a full page with repeats in it is
            // still a full page and more may follow. When the total is an exact multiple of the
            // page size, one empty page ends the loop.
            if (part.list.size() < pageSize)
                break;
        }
    } else {
        const RecordList rows = co_await readAll(kind);
        QByteArray body;
        for (const Record& r : rows) {
            body += "\r\n";
            body += row(kind, r);
        }
        writeOrThrow(file, body);
    }
    // Only here does the new file replace one of the same name, so a second export on the same day
    // overwrites the first once it is complete.
    if (!file.commit())
        throw AppError(file.errorString());
    co_return path;
}
