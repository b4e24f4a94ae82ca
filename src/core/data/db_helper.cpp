#include "core/data/db_helper.h"

#include "core/data/db_busy_error.h"
#include "core/data/db_checkpoint.h"
#include "core/data/db_handle.h"
#include "core/data/db_id_range.h"
#include "core/data/db_log_reads.h"
#include "core/data/db_quoted_name_p.h"
#include "core/data/db_rows.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"
#include "core/data/password_hash.h"

#include "core/platform/app_paths.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace
{
// SQLite's memory statistics put every allocation of every connection behind one lock of the
// whole process: a backup or a report read on a worker thread would make the station's own
// statements queue behind it. Nothing here reads those statistics. SQLite takes the setting only
// before its first connection, hence at load.
[[maybe_unused]] const int s_memoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

bool s_open = false;
bool s_readOnly = false;
bool s_openReadOnlyForTest = false;
int s_openBusyMs = DBHelper::kOpenBusyTimeoutMs;
int s_tryOpenBusyMs = DBHelper::kTryOpenBusyTimeoutMs;
quint64 s_busyFailures = 0;
int s_txDepth = 0;
QHash<QString, QStringList> s_columnCache;
DbOpenFailure s_openFailure;
std::function<void()> s_openFailedWatcher;
// The INSERT statement of each table and set of columns written so far (checked columns).
struct InsertShape {
    QString table;
    QStringList columns;
    QString sql;
};
QHash<size_t, InsertShape> s_insertShapes;
// Write stamps: writes per table, and changes whose table is not known (schema changes,
// rollbacks, opening another file), which count for every table.
QHash<QString, quint64> s_tableWrites;
quint64 s_anyWrites = 0;
quint64 s_closes = 0;
quint64 s_openTries = 0;

// SQLite's primary result code of a failed statement (Qt gives it as text).
int engineCode(const QSqlError& e)
{
    return e.nativeErrorCode().toInt() & 0xff;
}

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr qint64 kLogHeaderBytes = 32; // a write-ahead log's header, before its first frame

QString engineError(const QSqlQuery& q)
{
    const auto e = q.lastError();
    QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("数据库错误") : text;
}

// Values reach SQLite only as scalars: flags become 1/0, a NaN or an infinity (which would
// spoil a sum for good) and nested maps or lists (from JSON bodies) are refused.
QVariant bindable(const QVariant& v, const QString& table = {}, const QString& column = {})
{
    // Named only when refused: building the label for every value costs more than the check.
    const auto where
        = [&] { return column.isEmpty() ? QStringLiteral("绑定值") : table + QLatin1Char('.') + column; };
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return v;
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        if (!std::isfinite(v.toDouble()))
            throw AppError(QStringLiteral("%1 的值不是有限数字: %2").arg(where(), v.toString()));
        return v;
    case QMetaType::QJsonValue: {
        const QJsonValue j = v.toJsonValue();
        if (j.isArray() || j.isObject())
            break;
        return bindable(j.toVariant(), table, column);
    }
    default:
        break;
    }
    throw AppError(
        QStringLiteral("%1 的值无法存储 (类型 %2)").arg(where(), QString::fromLatin1(v.typeName())));
}

// What a statement may change: "" nothing (reads, transaction bounds), a table's name, or
// "*" when that cannot be told from its text.
QString writtenTable(const QString& sql)
{
    static const QRegularExpression target(
        QStringLiteral(
            "^\\s*(?:(?:INSERT|REPLACE)(?:\\s+OR\\s+\\w+)?\\s+INTO|UPDATE(?:\\s+OR\\s+\\w+)?|DELETE\\s+FROM"
            "|CREATE\\s+TABLE(?:\\s+IF\\s+NOT\\s+EXISTS)?)"
            "\\s+[\"`\\[]?(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression noChange(
        QStringLiteral("^\\s*(?:SELECT|BEGIN|COMMIT|END|SAVEPOINT|RELEASE)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pragmaRead(
        QStringLiteral("^\\s*PRAGMA\\s+[^=]*$"), QRegularExpression::CaseInsensitiveOption);
    if (noChange.match(sql).hasMatch() || pragmaRead.match(sql).hasMatch())
        return {};
    const auto m = target.match(sql);
    return m.hasMatch() ? m.captured(1).toLower() : QStringLiteral("*");
}

// The station's connection as SQLite's own handle: statements on the hot paths are bound,
// stepped and read through it directly, without Qt SQL's per-run records and bound-value
// bookkeeping. Values go in and come out exactly as Qt's SQLite driver gives them, so callers
// see no difference.
sqlite3* s_handle = nullptr;

// One prepared statement on the station's connection. Every one that exists is listed, so
// that closing the connection can finalize them all first: SQLite keeps a connection with
// live statements open.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    QString writes; // as writtenTable() tells
    QStringList names; // result columns, quotes removed as Qt does
    Statement() { all().insert(this); }
    ~Statement()
    {
        finalize();
        all().remove(this);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void finalize()
    {
        if (stmt)
            sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    static QSet<Statement*>& all()
    {
        static auto* set = new QSet<Statement*>();
        return *set;
    }
};
using StatementPtr = std::shared_ptr<Statement>;

// Statements are prepared once per open handle and reused: preparing costs more than running
// most of them. The cache is dropped with the handle and emptied when it grows large. It is
// never destroyed at exit, where the engine may already be gone.
QHash<QString, StatementPtr>& statements()
{
    static auto* cache = new QHash<QString, StatementPtr>();
    return *cache;
}

void finalizeStatements()
{
    statements().clear();
    // A run still holding one of them is left with an inert statement.
    for (Statement* s : std::as_const(Statement::all()))
        s->finalize();
}

void noteWrite(const QString& table)
{
    if (table.isEmpty())
        return;
    if (table == QLatin1String("*"))
        ++s_anyWrites;
    else
        ++s_tableWrites[table];
}

// A failure of the engine: its primary result code and its message.
struct EngineFailure {
    int code = 0;
    QString text;
};

EngineFailure failureOf(int code)
{
    QString text = s_handle ? QString::fromUtf8(sqlite3_errmsg(s_handle)) : QString();
    return { code & 0xff, text.isEmpty() ? QStringLiteral("数据库错误") : text };
}

[[noreturn]] void throwFailure(const EngineFailure& f)
{
    if (f.code == kSqliteBusy || f.code == kSqliteLocked) {
        ++s_busyFailures;
        throw DbBusyError();
    }
    // A new row of a table whose ids are used up: the station's state, not a fault.
    if (const std::optional<QString> refusal = DbIdRange::usedUpRefusal(f.text))
        throw RefusedError(*refusal, 409);
    throw AppError(f.text);
}

// Whether a bound value stores NULL, as Qt's drivers judge it.
bool storesNull(const QVariant& v)
{
    if (v.isNull())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return static_cast<const QString*>(v.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(v.constData())->isNull();
    case QMetaType::QDateTime:
        return !static_cast<const QDateTime*>(v.constData())->isValid();
    case QMetaType::QDate:
        return static_cast<const QDate*>(v.constData())->isNull();
    case QMetaType::QTime:
        return !static_cast<const QTime*>(v.constData())->isValid();
    case QMetaType::QUuid:
        return static_cast<const QUuid*>(v.constData())->isNull();
    default:
        return false;
    }
}

int bindText(sqlite3_stmt* stmt, int i, const QString& text)
{
    // An empty text must not become NULL: SQLite takes a null pointer for NULL.
    static const char16_t empty[1] = { 0 };
    const void* data
        = text.isEmpty() ? static_cast<const void*>(empty) : static_cast<const void*>(text.constData());
    return sqlite3_bind_text16(stmt, i, data, int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
}

// Binds one value the way Qt's SQLite driver does, so that the stored type stays the same.
int bindValue(sqlite3_stmt* stmt, int i, const QVariant& v)
{
    if (storesNull(v))
        return sqlite3_bind_null(stmt, i);
    switch (v.typeId()) {
    case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(v.constData());
        return sqlite3_bind_blob(stmt, i, bytes->constData(), int(bytes->size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(stmt, i, v.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(stmt, i, v.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(stmt, i, v.toLongLong());
    case QMetaType::QDateTime:
        return bindText(stmt, i, v.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QTime:
        return bindText(stmt, i, v.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    case QMetaType::QString:
        return bindText(stmt, i, *static_cast<const QString*>(v.constData()));
    default:
        return bindText(stmt, i, v.toString());
    }
}

// One run of a cached statement: run() binds it and takes its first step; next() hands out
// that row and steps on. Its end resets the statement, so no half-read query keeps a read
// snapshot open (that would hold back WAL checkpoints).
class Run
{
public:
    explicit Run(StatementPtr s)
        : m_s(std::move(s))
    {
    }
    Run(Run&& other) noexcept
        : m_s(std::move(other.m_s))
        , m_state(other.m_state)
        , m_failure(std::move(other.m_failure))
    {
    }
    ~Run()
    {
        if (m_s && m_s->stmt)
            sqlite3_reset(m_s->stmt);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Binds and takes the first step; false with failure() set when the engine refused.
    bool start(const QVariantList& args)
    {
        sqlite3_stmt* stmt = m_s->stmt;
        sqlite3_reset(stmt);
        if (args.size() != sqlite3_bind_parameter_count(stmt)) {
            m_failure = { 0, QStringLiteral("Parameter count mismatch") };
            return false;
        }
        for (int i = 0; i < args.size(); ++i) {
            const int rc = bindValue(stmt, i + 1, bindable(args[i]));
            if (rc != SQLITE_OK) {
                m_failure = failureOf(rc);
                return false;
            }
        }
        return step();
    }
    // The next row: true while there is one. A read that stops on an error leaves failed().
    bool next()
    {
        if (m_state == State::FirstRow) {
            m_state = State::Row;
            return true;
        }
        if (m_state != State::Row)
            return false;
        step();
        return m_state == State::Row;
    }
    QVariant value(int i) const { return sqliteColumnValue(m_s->stmt, i); }
    const QStringList& names() const { return m_s->names; }
    const QString& writes() const { return m_s->writes; }
    bool failed() const { return m_state == State::Failed; }
    const EngineFailure& failure() const { return m_failure; }
    [[noreturn]] void raise() const { throwFailure(m_failure); }
    qint64 changes() const { return s_handle ? sqlite3_changes64(s_handle) : 0; }
    qint64 lastInsertId() const { return s_handle ? sqlite3_last_insert_rowid(s_handle) : 0; }

private:
    enum class State { FirstRow, Row, Done, Failed };
    bool step()
    {
        // A row leaves the state as it is: the first row waits for next(), a later one is current.
        const int rc = sqlite3_step(m_s->stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE) {
            m_state = State::Done;
            return true;
        }
        m_failure = failureOf(rc);
        m_state = State::Failed;
        sqlite3_reset(m_s->stmt);
        return false;
    }
    StatementPtr m_s;
    State m_state = State::FirstRow;
    EngineFailure m_failure;
};

// The names of a statement's result columns as Qt gives them (double quotes removed).
QStringList columnNames(sqlite3_stmt* stmt)
{
    QStringList names;
    const int n = sqlite3_column_count(stmt);
    names.reserve(n);
    for (int i = 0; i < n; ++i)
        names << QString::fromUtf8(sqlite3_column_name(stmt, i)).remove(QLatin1Char('"'));
    return names;
}

StatementPtr prepared(const QString& sql)
{
    auto it = statements().constFind(sql);
    if (it != statements().constEnd() && (*it)->stmt) {
        // A statement re-prepared by the engine after a schema change may read other columns.
        if (sqlite3_column_count((*it)->stmt) != (*it)->names.size())
            (*it)->names = columnNames((*it)->stmt);
        return *it;
    }
    auto s = std::make_shared<Statement>();
    const void* tail = nullptr;
    const int rc = sqlite3_prepare16_v3(s_handle, sql.constData(), int(sql.size() * sizeof(QChar)),
        SQLITE_PREPARE_PERSISTENT, &s->stmt, &tail);
    if (rc != SQLITE_OK)
        throwFailure(failureOf(rc));
    if (!s->stmt)
        throw AppError(QStringLiteral("空语句"));
    const auto* rest = static_cast<const QChar*>(tail);
    const auto* endOfText = sql.constData() + sql.size();
    if (rest && rest < endOfText && !QStringView(rest, endOfText).trimmed().isEmpty())
        throw AppError(QStringLiteral("Unable to execute multiple statements at a time"));
    s->writes = writtenTable(sql);
    s->names = columnNames(s->stmt);
    if (statements().size() >= 256)
        statements().clear();
    statements().insert(sql, s);
    return s;
}

// Reopens a file that was opened read-only; true when it is writable now.
bool reopenWritable()
{
    AppLogger::warning(QStringLiteral("数据库以只读方式打开, 重新打开"));
    DBHelper::closeDb();
    DBHelper::init();
    return !s_readOnly;
}

Run run(const QString& sql, const QVariantList& args)
{
    for (int attempt = 0;; ++attempt) {
        QString readOnlyText;
        {
            DBHelper::db();
            Run r(prepared(sql));
            // Counted before it runs: a stamp may move for a write that then fails, never
            // stay put for one that happened.
            noteWrite(r.writes());
            if (r.start(args))
                return r;
            // SQLite says "database or disk is full" also when a counter is at the largest id.
            if (r.failure().code == SQLITE_FULL && !r.writes().isEmpty()) {
                if (const std::optional<QString> spent = DbIdRange::spentCounter(r.writes()))
                    throw RefusedError(*spent, 409);
            }
            if (r.failure().code != kSqliteReadOnly)
                r.raise();
            readOnlyText = r.failure().text;
        }
        // A file opened read-only at start may be writable by now: one new open, one more try.
        // Only outside a transaction (its BEGIN comes here first), where nothing is lost.
        if (attempt == 0 && s_txDepth == 0 && reopenWritable())
            continue;
        throw DbUnavailableError::readOnly(DBHelper::dbPath(), readOnlyText);
    }
}

// A keyed record of the current row of a run.
Record toRecord(const Run& r)
{
    Record rec;
    const QStringList& names = r.names();
    for (int i = 0; i < names.size(); ++i)
        rec.insert(names[i], r.value(i));
    return rec;
}
void checkIdentifier(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!re.match(name).hasMatch())
        throw AppError(QStringLiteral("非法名称: ") + name);
}

void checkColumns(const QString& table, const Record& values)
{
    const QStringList cols = DBHelper::columns(table);
    if (cols.isEmpty())
        throw AppError(QStringLiteral("no such table: ") + table);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!cols.contains(it.key()))
            throw AppError(QStringLiteral("table %1 has no column named %2").arg(table, it.key()));
    }
}

} // namespace

QString DBHelper::dbPath()
{
    return AppPaths::dataDir() + QStringLiteral("/orvanta.db");
}

const DbOpenFailure& DBHelper::lastOpenFailure()
{
    return s_openFailure;
}

void DBHelper::setOpenFailedWatcher(std::function<void()> watcher)
{
    s_openFailedWatcher = std::move(watcher);
}

bool DBHelper::isOpen()
{
    return s_open && QSqlDatabase::contains(kConnectionName);
}

bool DBHelper::isDown()
{
    return !isOpen() && !s_openFailure.isNone();
}

QSqlDatabase DBHelper::db()
{
    if (isOpen())
        return QSqlDatabase::database(kConnectionName, false);
    // A file that failed to open is opened again only by the start and its retries (init):
    // a request, a timer or a screen that reached it would wait on a held file on the loop,
    // or open it behind the page that says why it is down.
    if (isDown())
        throw DbUnavailableError::down(s_openFailure);
    return initDb();
}

void DBHelper::init()
{
    if (!isOpen())
        initDb();
}

void DBHelper::tryOpen()
{
    // The open's longer wait is back for every other open, however this one ends.
    struct ShortWait {
        ShortWait() { s_openBusyMs = s_tryOpenBusyMs; }
        ~ShortWait() { s_openBusyMs = kOpenBusyTimeoutMs; }
        ShortWait(const ShortWait&) = delete;
        ShortWait& operator=(const ShortWait&) = delete;
    } wait;
    init();
}

void DBHelper::setTryOpenBusyMsForTest(int ms)
{
    s_tryOpenBusyMs = ms;
}

bool dbInTransaction()
{
    return s_txDepth > 0;
}

void DBHelper::closeDb()
{
    // Writes waiting for their group go to the file they were made for.
    if (s_open && DbWriteGroup::waiting() > 0 && s_txDepth == 0)
        DbWriteGroup::flush();
    // The checkpoint worker lets go of the file before the file is closed, moved or deleted.
    DbCheckpointer::detach();
    ++s_anyWrites; // the next open may be another file
    ++s_closes;
    s_open = false;
    s_columnCache.clear();
    s_insertShapes.clear();
    DbLogReads::forget();
    finalizeStatements();
    s_handle = nullptr;
    s_txDepth = 0;
    if (QSqlDatabase::contains(kConnectionName)) {
        {
            QSqlDatabase h = QSqlDatabase::database(kConnectionName, false);
            h.close();
        }
        QSqlDatabase::removeDatabase(kConnectionName);
    }
}

QString DBHelper::hashPassword(const QString& password)
{
    return PasswordHash::hash(password);
}

RecordList DBHelper::query(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    RecordList out;
    // A read that stops on an error (a damaged page) is a failure, never a shorter list.
    if (!r.next()) {
        if (r.failed())
            r.raise();
        return out;
    }
    // Long lists (every order of a year) are read here: fill a copy of the first keyed
    // record per row instead of building each from the names again.
    const Record first = toRecord(r);
    out << first;
    QList<int> columnOf; // map order -> query column; a repeated name keeps its last column, as toRecord does
    {
        QHash<QString, int> last;
        for (int i = 0; i < r.names().size(); ++i)
            last.insert(r.names()[i], i);
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            columnOf << last.value(it.key());
    }
    while (r.next()) {
        Record rec = first;
        int i = 0;
        for (auto it = rec.begin(); it != rec.end(); ++it, ++i)
            it.value() = r.value(columnOf[i]);
        out << std::move(rec);
    }
    if (r.failed())
        r.raise();
    return out;
}

Record DBHelper::queryOne(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    if (r.next())
        return toRecord(r);
    if (r.failed())
        r.raise();
    return Record();
}

QVariant DBHelper::scalar(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    if (!r.next()) {
        if (r.failed())
            r.raise();
        return {};
    }
    return r.value(0);
}

void DbRows::each(
    const QString& sql, const QVariantList& args, const std::function<void(const Row& row)>& row)
{
    Run r = run(sql, args);
    struct Current final : Row {
        const Run& r;
        explicit Current(const Run& r)
            : r(r)
        {
        }
        QVariant value(int column) const override { return r.value(column); }
    } current(r);
    while (r.next())
        row(current);
    if (r.failed())
        r.raise();
}

qint64 DBHelper::exec(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    return r.changes();
}

QStringList DBHelper::columns(const QString& table)
{
    checkIdentifier(table);
    auto it = s_columnCache.constFind(table);
    if (it != s_columnCache.constEnd())
        return *it;
    QStringList cols;
    for (const Record& r : query(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        cols << r.value(QStringLiteral("name")).toString();
    if (!cols.isEmpty())
        s_columnCache.insert(table, cols);
    return cols;
}

qint64 DBHelper::insert(const QString& table, const Record& values)
{
    // The statement of a table and a set of columns is built (and its columns checked) once
    // per open file: an order writes the same shape of line many times.
    size_t shape = qHash(table);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        shape = qHashMulti(shape, it.key());
    const auto sameColumns = [&values](const QStringList& columns) {
        if (columns.size() != values.size())
            return false;
        auto column = columns.cbegin();
        for (auto it = values.cbegin(); it != values.cend(); ++it, ++column)
            if (*column != it.key())
                return false;
        return true;
    };
    auto known = s_insertShapes.constFind(shape);
    if (known == s_insertShapes.cend() || known->table != table || !sameColumns(known->columns)) {
        checkColumns(table, values);
        QStringList names, marks;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            names << quotedName(it.key());
            marks << QStringLiteral("?");
        }
        const QString sql = names.isEmpty()
            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(','), marks.join(','));
        if (s_insertShapes.size() >= 256)
            s_insertShapes.clear();
        known = s_insertShapes.insert(shape, InsertShape { table, values.keys(), sql });
    }
    QVariantList args;
    args.reserve(values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        args << bindable(it.value(), table, it.key());
    // A copy: a reopen inside run() empties the shapes.
    const QString sql = known->sql;
    Run r = run(sql, args);
    return r.lastInsertId();
}

qint64 DBHelper::update(
    const QString& table, const Record& values, const QString& where, const QVariantList& whereArgs)
{
    checkColumns(table, values);
    if (values.isEmpty())
        throw RefusedError(QStringLiteral("没有要修改的字段")); // an empty body from a caller
    QStringList sets;
    QVariantList args;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        sets << quotedName(it.key()) + QStringLiteral(" = ?");
        args << bindable(it.value(), table, it.key());
    }
    args << whereArgs;
    QString sql = QStringLiteral("UPDATE %1 SET %2").arg(table, sets.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return run(sql, args).changes();
}

qint64 DBHelper::remove(const QString& table, const QString& where, const QVariantList& whereArgs)
{
    checkIdentifier(table);
    QString sql = QStringLiteral("DELETE FROM %1").arg(table);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return run(sql, whereArgs).changes();
}

DBHelper::Transaction::Transaction()
{
    // A file opened read-only may be writable by now: a new open before the writes begin.
    if (s_txDepth == 0 && s_readOnly)
        reopenWritable();
    if (s_txDepth == 0) {
        // Actions left from a connection closed inside its transaction: its writes are gone.
        DbWriteGroup::dropActionsFrom(0);
        run(QStringLiteral("BEGIN IMMEDIATE"), {});
        m_owner = true;
    } else {
        m_savepoint = QStringLiteral("tx%1").arg(s_txDepth);
        run(QStringLiteral("SAVEPOINT ") + m_savepoint, {});
    }
    ++s_txDepth;
    m_actionsBefore = DbWriteGroup::actionsWaiting();
}

namespace
{
std::atomic<int> s_committing { 0 };
std::atomic<qint64> s_lastCommitEndUs { 0 };

qint64 steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

qint64 DBHelper::usSinceCommit()
{
    if (s_committing.load(std::memory_order_relaxed) > 0)
        return 0;
    return std::max<qint64>(0, steadyUs() - s_lastCommitEndUs.load(std::memory_order_relaxed));
}

void DBHelper::Transaction::commit()
{
    if (m_done)
        return;
    if (m_owner) {
        struct Committing {
            Committing() { s_committing.fetch_add(1, std::memory_order_relaxed); }
            ~Committing()
            {
                s_lastCommitEndUs.store(steadyUs(), std::memory_order_relaxed);
                s_committing.fetch_sub(1, std::memory_order_relaxed);
            }
        } committing;
        run(QStringLiteral("COMMIT"), {});
    } else {
        run(QStringLiteral("RELEASE ") + m_savepoint, {});
    }
    m_done = true;
    --s_txDepth;
    // What waited for these writes goes out now that they are in the file; a savepoint's
    // actions wait for the transaction around it.
    if (m_owner)
        DbWriteGroup::runActionsCommitted();
}

DBHelper::Transaction::~Transaction()
{
    if (m_done)
        return;
    --s_txDepth;
    DbWriteGroup::dropActionsFrom(m_actionsBefore);
    if (!DBHelper::isOpen())
        return;
    ++s_anyWrites; // what was read inside may be taken back now
    QSqlQuery q(DBHelper::db());
    if (m_owner) {
        q.exec(QStringLiteral("ROLLBACK"));
    } else {
        q.exec(QStringLiteral("ROLLBACK TO ") + m_savepoint);
        q.exec(QStringLiteral("RELEASE ") + m_savepoint);
    }
}

bool DBHelper::openedReadOnly()
{
    return s_readOnly;
}
bool DbWrites::inTransaction()
{
    return s_txDepth > 0;
}
quint64 DbWrites::closes()
{
    return s_closes;
}

quint64 DbWrites::stamp(const QStringList& tables)
{
    quint64 stamp = s_anyWrites;
    for (const QString& t : tables)
        stamp += s_tableWrites.value(t);
    return stamp;
}
quint64 DBHelper::busyFailureCount()
{
    return s_busyFailures;
}
void DBHelper::setOpenReadOnlyForTest(bool readOnly)
{
    s_openReadOnlyForTest = readOnly;
}

void DBHelper::startQuickCheck(QObject* context, std::function<void(QString)> done)
{
    const QString path = dbPath();
    QThread* thread = QThread::create([path, context, done = std::move(done)] {
        QString problem;
        const QString name = QStringLiteral("orvanta_check_") + QUuid::createUuid().toString(QUuid::Id128);
        {
            QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            h.setDatabaseName(path);
            h.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            if (!h.open()) {
                problem = h.lastError().text();
            } else {
                QSqlQuery q(h);
                QStringList lines;
                if (q.exec(QStringLiteral("PRAGMA quick_check"))) {
                    while (q.next())
                        lines << q.value(0).toString();
                }
                if (q.lastError().isValid())
                    problem = engineError(q);
                else if (lines != QStringList { QStringLiteral("ok") })
                    problem = lines.mid(0, 3).join(QStringLiteral("; "));
                q.finish();
            }
            h.close();
        }
        QSqlDatabase::removeDatabase(name);
        QMetaObject::invokeMethod(
            context, [done, problem] { done(problem); }, Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

namespace
{
// After the file is open and at the current version: the connection's own settings (the short
// busy time-out for work on the loop, the sub-journal in memory), and whether the file can be
// written at all. Nothing of the file's rows is read or written here.
void configureConnection(QSqlDatabase& h)
{
    QSqlQuery q(h);
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(DBHelper::kBusyTimeoutMs));
    // Each write of a group sits in a savepoint, so the engine keeps the old content of every
    // page it changes in a sub-journal that can take it back; in a temporary file that costs
    // a system call per page. In memory it is a copy. The file and its durability are the
    // same: the sub-journal only ever rolls back a savepoint.
    q.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
    // A read-only open refuses a write: one that changes nothing, taken back at once.
    s_readOnly = false;
    int version = 0;
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
        version = q.value(0).toInt();
    q.finish();
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)))
            s_readOnly = engineCode(q.lastError()) == kSqliteReadOnly;
        q.exec(QStringLiteral("ROLLBACK"));
    } else {
        s_readOnly = engineCode(q.lastError()) == kSqliteReadOnly;
    }
    q.finish();
    if (s_readOnly)
        AppLogger::warning(QStringLiteral("数据库文件只能以只读方式打开"),
            { { QStringLiteral("path"), DBHelper::dbPath() } });
}

// Whether the engine writes the file merely to read it: it rolls a hot journal back into it,
// or, in a folder that takes no new file, cannot make the log's index without changing more.
// Such a file is opened as any other, and is never said to be left as it was.
bool readingWritesFile(const QString& path)
{
    const QFileInfo journal(path + QStringLiteral("-journal"));
    if (journal.exists() && journal.size() > 0)
        return true;
    const QFileInfo log(path + QStringLiteral("-wal"));
    return log.exists() && log.size() > 0 && !QFileInfo::exists(path + QStringLiteral("-shm"))
        && !QFileInfo(log.absolutePath()).isWritable();
}

// The engine makes the log and its index with the file's mode: those made while the file could
// only be read stay read-only after the file was mended, and would keep the file read-only for
// every later open. Given the file's mode again (where this account may), nothing else changes.
void sidesWritableAsTheFile(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists() || !file.isWritable())
        return;
    for (const char* side : { "-wal", "-shm" }) {
        const QString sidePath = path + QLatin1String(side);
        const QFileInfo info(sidePath);
        if (info.exists() && !info.isWritable())
            QFile::setPermissions(sidePath, QFile::permissions(path));
    }
}

// The open's words for a file it did not serve, when the engine changed it in reading.
QString withoutUnchanged(QString text)
{
    const QString changed = QStringLiteral("数据库文件在读取时已由数据库引擎按其日志恢复");
    text.replace(QStringLiteral("数据库文件未作任何修改"), changed);
    text.replace(QStringLiteral("原文件未作修改"), changed);
    return text;
}
} // namespace

quint64 DBHelper::openTries()
{
    return s_openTries;
}

QSqlDatabase DBHelper::initDb()
{
    ++s_openTries;
    closeDb();
    const QString dir = AppPaths::exeDir();
    // A data/ that cannot be made is a failed open like any other: the file is down for it.
    if (!QDir().mkpath(dir + QStringLiteral("/data")))
        openFailed(QStringLiteral("无法创建文件夹: ") + dir + QStringLiteral("/data"), false);
    // Backups are wanted, not needed to serve: a file that needs its original set aside says
    // so when the folder cannot take it.
    if (!QDir().mkpath(dir + QStringLiteral("/backups")))
        AppLogger::warning(QStringLiteral("无法创建备份文件夹"),
            { { QStringLiteral("path"), dir + QStringLiteral("/backups") } });

    // Creates, judges, imports or migrates the open file; answers the error text, empty on
    // success. `busy` tells a lock held by another program from other failures.
    bool busy = false;
    const bool readingWrites = readingWritesFile(dbPath());
    const bool logFound = QFileInfo::exists(dbPath() + QStringLiteral("-wal"));
    sidesWritableAsTheFile(dbPath());
    s_fileImport = FileImport();
    s_openSplit = OpenSplit();
    QElapsedTimer whole;
    whole.start();
    std::function<QString(QSqlDatabase&)> prepare;
    prepare = [&busy, &prepare](QSqlDatabase& h) -> QString {
        auto text = [&busy](const QSqlQuery& q) {
            const QSqlError e = q.lastError();
            const int code = engineCode(e);
            busy = code == kSqliteBusy || code == kSqliteLocked;
            return e.databaseText().isEmpty() ? e.text() : e.databaseText();
        };
        // Until the file is served its log stays beside it as found: a file refused, or whose
        // import stops before its rename, is closed without its log folded into it.
        DbCheckpointer::foldAtClose(h, false);
        QSqlQuery q(h);
        // Schema changes run with foreign keys off, switched before their transaction begins
        // (inside one the switch does nothing): a step that makes a table again must not take
        // the rows that refer to it along. They are on again before anything else runs.
        q.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        const auto keysOn = [&q] { q.exec(QStringLiteral("PRAGMA foreign_keys = ON")); };
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !q.next())
            return text(q);
        q.finish();
        int version = 0;
        if (!DbSchemaCheck::readVersion(q, &version))
            return text(q);

        // Before anything runs on the file (a migration writes, so does the first order): one
        // plan from one read, whatever version the file claims, says whether it holds only what
        // the program makes and what is plain. One that does not is set aside and imported into
        // a new file. Only a file without any of the program's tables is new.
        QElapsedTimer planned;
        planned.start();
        const DbSchemaCheck::Plan plan = DbSchemaCheck::plan(h);
        s_openSplit.planNs += planned.nsecsElapsed();
        FileImport& report = s_fileImport;
        const bool isNew = version == 0 && plan.ready && !plan.holdsOwnTables;
        if (!isNew) {
            if (report.problems.isEmpty())
                report.problems = plan.problems;
            if (!plan.ready) {
                report.failed = plan.problems.join(QStringLiteral("；"));
                return plan.problems.join(QStringLiteral("；")) + QStringLiteral("；数据库文件未作任何修改");
            }
            // The import's own result was planned before it took the file's name: a file that
            // still differs now was changed meanwhile, and is not served.
            if (!plan.isEmpty() && report.imported) {
                report.failed = QStringLiteral("导入后的数据库文件仍与程序的定义不同: ")
                    + plan.problems.join(QStringLiteral("；"));
                return report.failed;
            }
            // Nothing runs on a file the program has not accepted: it is imported, or not served.
            // Whether its folders can be written the import finds out by making its files.
            if (!plan.isEmpty()) {
                const QString why = importFile(h, plan, &busy);
                if (!why.isEmpty()) {
                    report.failed = why;
                    return why;
                }
                // The new file in the original's place, opened afresh.
                if (!h.open())
                    return h.lastError().text();
                return prepare(h);
            }
        }
        // The log mode is written into the file: only once it is known to be the program's.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL"))) {
            // A lock held elsewhere has had its full wait already: no second one.
            text(q);
            if (busy)
                return text(q);
            q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        }
        q.finish();
        if (version == kSchemaVersion) {
            if (!s_openReadOnlyForTest)
                carryCountersAndDateKeys(h);
            keysOn();
            return {};
        }

        if (!q.exec(QStringLiteral("BEGIN EXCLUSIVE")))
            return text(q);
        try {
            // Another program may have created or changed the file while this one waited for
            // the lock: one that did is judged afresh.
            const int before = version;
            if (!DbSchemaCheck::readVersion(q, &version))
                throw AppError(text(q));
            if (version != before) {
                q.exec(QStringLiteral("ROLLBACK"));
                return prepare(h);
            }
            if (isNew)
                onCreate(h, kSchemaVersion);
            else if (version > 0 && version < kSchemaVersion)
                onUpgrade(h, version, kSchemaVersion);
            else if (version > kSchemaVersion)
                AppLogger::warning(QStringLiteral("数据库版本高于程序版本, 按当前版本使用"),
                    { { QStringLiteral("version"), version } });
            if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
                throw AppError(text(q));
            if (!isNew)
                carryCountersAndDateKeys(h);
            if (!q.exec(QStringLiteral("COMMIT")))
                throw AppError(text(q));
        } catch (const std::exception& e) {
            QSqlQuery rb(h);
            rb.exec(QStringLiteral("ROLLBACK"));
            keysOn();
            return QString::fromUtf8(e.what());
        }
        // A new file is judged as any other: what stood in it beside nothing of the program's
        // (a trigger of its own) is not served.
        if (isNew) {
            keysOn();
            return prepare(h);
        }
        // Rows the upgrade kept whose references do not hold are named, never taken out.
        if (version > 0 && version < kSchemaVersion) {
            QMap<QString, qint64> byTable;
            if (q.exec(QStringLiteral("PRAGMA foreign_key_check"))) {
                while (q.next())
                    ++byTable[q.value(0).toString()];
            }
            q.finish();
            for (auto it = byTable.cbegin(); it != byTable.cend(); ++it)
                report.unreferenced << QStringLiteral("表 %1 的 %2 行").arg(it.key()).arg(it.value());
        }
        keysOn();
        return {};
    };
    QString error;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
        h.setDatabaseName(dbPath());
        // A second program on the same file waits for the lock instead of failing at once.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(s_openBusyMs);
        if (s_openReadOnlyForTest)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        h.setConnectOptions(options);
        if (!h.open()) {
            error = h.lastError().text();
        } else {
            error = prepare(h);
            if (error.isEmpty()) {
                DbCheckpointer::foldAtClose(h, true);
                configureConnection(h);
                DbIdRange::refuseNewRows(h);
                if (!s_readOnly)
                    DbCheckpointer::attach(h, dbPath());
                s_handle = sqliteHandleOf(h);
                if (!s_handle) {
                    h.close();
                    QSqlDatabase::removeDatabase(kConnectionName);
                    throw AppError(QStringLiteral("无法打开数据库 %1: SQLite 句柄不可用").arg(dbPath()));
                }
                s_open = true;
                s_openFailure = DbOpenFailure();
                s_openSplit.totalNs = whole.nsecsElapsed();
                return h;
            }
        }
        // A log that this open made itself and left without a frame is taken away with its
        // index as the engine does at close, under its lock: folding it changes nothing.
        const QFileInfo log(dbPath() + QStringLiteral("-wal"));
        if (!logFound && (!log.exists() || log.size() <= kLogHeaderBytes))
            DbCheckpointer::foldAtClose(h, true);
        h.close();
    }
    QSqlDatabase::removeDatabase(kConnectionName);
    if (readingWrites) {
        error = withoutUnchanged(error);
        s_fileImport.failed = withoutUnchanged(s_fileImport.failed);
    }
    openFailed(error, busy);
}

void DBHelper::openFailed(const QString& error, bool busy)
{
    // The engine's own text goes to the log once, not with every try of a held file.
    const DbOpenFailure failure = DbOpenFailure::of(dbPath(), error, busy);
    if (failure.kind != s_openFailure.kind || failure.detail != s_openFailure.detail)
        AppLogger::warning(QStringLiteral("数据库文件未能打开"), { { QStringLiteral("path"), dbPath() } },
            error.isEmpty() ? QStringLiteral("busy") : error);
    s_openFailure = failure;
    if (s_openFailedWatcher)
        s_openFailedWatcher();
    if (busy)
        throw DbOpenBusyError(dbPath());
    throw AppError(QStringLiteral("无法打开数据库 %1: %2").arg(dbPath(), error));
}

void DBHelper::retryOpen(QObject* context, int intervalMs, std::function<void()> opened,
    std::function<void(const QString&)> failed)
{
    auto* timer = new QTimer(context);
    timer->setInterval(intervalMs);
    QObject::connect(
        timer, &QTimer::timeout, timer, [timer, opened = std::move(opened), failed = std::move(failed)] {
            // A try on the loop waits only a moment for the lock; the timer brings the next one.
            try {
                tryOpen();
            } catch (const DbOpenBusyError&) {
                return;
            } catch (const std::exception& e) {
                timer->deleteLater();
                timer->stop();
                AppLogger::warning(QStringLiteral("数据库重试打开失败"),
                    { { QStringLiteral("path"), dbPath() } }, QString::fromUtf8(e.what()));
                if (failed)
                    failed(QString::fromUtf8(e.what()));
                return;
            }
            timer->stop();
            timer->deleteLater();
            AppLogger::info(QStringLiteral("数据库已打开 (重试)"), { { QStringLiteral("path"), dbPath() } });
            opened();
        });
    timer->start();
}

void initDesktopDb()
{
    // Loading the driver once up front makes a missing SQLite plugin fail at start-up, loudly.
    const QString probe = QStringLiteral("orvanta_probe");
    {
        QSqlDatabase mem = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), probe);
        mem.setDatabaseName(QStringLiteral(":memory:"));
        if (!mem.open())
            throw AppError(QStringLiteral("SQLite 驱动不可用: ") + mem.lastError().text());
        mem.close();
    }
    QSqlDatabase::removeDatabase(probe);
}
