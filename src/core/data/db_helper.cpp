#include "core/data/db_helper.h"

#include "core/platform/app_paths.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>
#include <utility>

namespace {
bool s_open = false;
int s_txDepth = 0;
QHash<QString, QStringList> s_columnCache;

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
    const auto where = [&] { return column.isEmpty() ? QStringLiteral("绑定值") : table + QLatin1Char('.') + column; };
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
    throw AppError(QStringLiteral("%1 的值无法存储 (类型 %2)").arg(where(), QString::fromLatin1(v.typeName())));
}

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Statements are prepared once per open handle and reused: preparing costs more than running
// most of them. The cache is dropped with the handle and emptied when it grows large. It is
// never destroyed at exit, where the driver may already be gone.
QHash<QString, QSqlQuery>& statements()
{
    static auto* cache = new QHash<QString, QSqlQuery>();
    return *cache;
}

// One run of a cached statement. Its end resets the statement, so no half-read query keeps
// a read snapshot open (that would hold back WAL checkpoints).
class Run {
public:
    explicit Run(const QSqlQuery& q) : q(q) {}
    Run(Run&& other) noexcept : q(other.q), m_live(std::exchange(other.m_live, false)) {}
    ~Run()
    {
        if (m_live)
            q.finish();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    QSqlQuery q;

private:
    bool m_live = true;
};

Run run(const QString& sql, const QVariantList& args)
{
    QSqlDatabase h = DBHelper::db();
    auto it = statements().constFind(sql);
    if (it == statements().constEnd()) {
        QSqlQuery q(h);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw AppError(engineError(q));
        if (statements().size() >= 256)
            statements().clear();
        it = statements().insert(sql, q);
    }
    Run r(*it);
    for (int i = 0; i < args.size(); ++i)
        r.q.bindValue(i, bindable(args[i]));
    if (!r.q.exec())
        throw AppError(engineError(r.q));
    return r;
}

Record toRecord(const QSqlRecord& r)
{
    Record rec;
    for (int i = 0; i < r.count(); ++i) {
        QVariant v = r.value(i);
        // Keep integers 64-bit and decimals double through every road.
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULongLong:
            v = v.toLongLong();
            break;
        default:
            break;
        }
        rec.insert(r.fieldName(i), v);
    }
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

QString DBHelper::dbPath() { return AppPaths::dataDir() + QStringLiteral("/orvanta.db"); }

bool DBHelper::isOpen() { return s_open && QSqlDatabase::contains(kConnectionName); }

QSqlDatabase DBHelper::db()
{
    if (isOpen())
        return QSqlDatabase::database(kConnectionName, false);
    return initDb();
}

void DBHelper::init() { db(); }

void DBHelper::closeDb()
{
    s_open = false;
    s_columnCache.clear();
    statements().clear();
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
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

RecordList DBHelper::query(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    QSqlQuery& q = r.q;
    RecordList out;
    if (!q.next())
        return out;
    // Long lists (every order of a year) are read here: take the column names once and
    // fill a copy of one keyed record per row instead of building a QSqlRecord per row.
    const Record first = toRecord(q.record());
    out << first;
    QList<int> columnOf; // map order -> query column; a repeated name keeps its last column, as toRecord does
    {
        const QSqlRecord names = q.record();
        QHash<QString, int> last;
        for (int i = 0; i < names.count(); ++i)
            last.insert(names.fieldName(i), i);
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            columnOf << last.value(it.key());
    }
    while (q.next()) {
        Record rec = first;
        int i = 0;
        for (auto it = rec.begin(); it != rec.end(); ++it, ++i) {
            QVariant v = q.value(columnOf[i]);
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::ULongLong:
                v = v.toLongLong();
                break;
            default:
                break;
            }
            it.value() = std::move(v);
        }
        out << std::move(rec);
    }
    return out;
}

Record DBHelper::queryOne(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    return r.q.next() ? toRecord(r.q.record()) : Record();
}

QVariant DBHelper::scalar(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    if (!r.q.next())
        return {};
    QVariant v = r.q.value(0);
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::Long)
        v = v.toLongLong();
    return v;
}

qint64 DBHelper::exec(const QString& sql, const QVariantList& args)
{
    Run r = run(sql, args);
    return r.q.numRowsAffected();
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
    checkColumns(table, values);
    QStringList names, marks;
    QVariantList args;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        names << quoted(it.key());
        marks << QStringLiteral("?");
        args << bindable(it.value(), table, it.key());
    }
    const QString sql = names.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(','), marks.join(','));
    Run r = run(sql, args);
    return r.q.lastInsertId().toLongLong();
}

qint64 DBHelper::update(const QString& table, const Record& values, const QString& where,
                        const QVariantList& whereArgs)
{
    checkColumns(table, values);
    if (values.isEmpty())
        throw AppError(QStringLiteral("table %1: no columns to update").arg(table));
    QStringList sets;
    QVariantList args;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        sets << quoted(it.key()) + QStringLiteral(" = ?");
        args << bindable(it.value(), table, it.key());
    }
    args << whereArgs;
    QString sql = QStringLiteral("UPDATE %1 SET %2").arg(table, sets.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return run(sql, args).q.numRowsAffected();
}

qint64 DBHelper::remove(const QString& table, const QString& where, const QVariantList& whereArgs)
{
    checkIdentifier(table);
    QString sql = QStringLiteral("DELETE FROM %1").arg(table);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return run(sql, whereArgs).q.numRowsAffected();
}

DBHelper::Transaction::Transaction()
{
    if (s_txDepth == 0) {
        run(QStringLiteral("BEGIN IMMEDIATE"), {});
        m_owner = true;
    }
    ++s_txDepth;
}

void DBHelper::Transaction::commit()
{
    if (m_done)
        return;
    if (m_owner)
        run(QStringLiteral("COMMIT"), {});
    m_done = true;
    --s_txDepth;
}

DBHelper::Transaction::~Transaction()
{
    if (m_done)
        return;
    --s_txDepth;
    if (m_owner && DBHelper::isOpen()) {
        QSqlQuery q(DBHelper::db());
        q.exec(QStringLiteral("ROLLBACK"));
    }
}

QSqlDatabase DBHelper::initDb()
{
    closeDb();
    const QString dir = AppPaths::exeDir();
    AppPaths::ensureDir(dir + QStringLiteral("/data"));
    AppPaths::ensureDir(dir + QStringLiteral("/backups"));

    // Creates or migrates the open file; answers the error text, empty on success.
    auto prepare = [](QSqlDatabase& h) -> QString {
        auto text = [](const QSqlQuery& q) {
            const QSqlError e = q.lastError();
            return e.databaseText().isEmpty() ? e.text() : e.databaseText();
        };
        auto readVersion = [&](QSqlQuery& q, int& version) {
            if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
                return false;
            version = q.value(0).toInt();
            q.finish();
            return true;
        };
        QSqlQuery q(h);
        q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
            q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        q.finish();
        int version = 0;
        if (!readVersion(q, version))
            return text(q);
        if (version == kSchemaVersion)
            return {};

        if (!q.exec(QStringLiteral("BEGIN EXCLUSIVE")))
            return text(q);
        try {
            // Another program may have created or upgraded the file while this one waited
            // for the lock: look again inside the transaction.
            if (!readVersion(q, version))
                throw AppError(text(q));
            if (version == 0)
                onCreate(h, kSchemaVersion);
            else if (version < kSchemaVersion)
                onUpgrade(h, version, kSchemaVersion);
            else if (version > kSchemaVersion)
                AppLogger::warning(QStringLiteral("数据库版本高于程序版本, 按当前版本使用"),
                                   {{QStringLiteral("version"), version}});
            if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
                throw AppError(text(q));
            if (!q.exec(QStringLiteral("COMMIT")))
                throw AppError(text(q));
        } catch (const std::exception& e) {
            QSqlQuery rb(h);
            rb.exec(QStringLiteral("ROLLBACK"));
            return QString::fromUtf8(e.what());
        }
        return {};
    };

    QString error;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
        h.setDatabaseName(dbPath());
        // A second program on the same file waits for the lock instead of failing at once.
        h.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!h.open()) {
            error = h.lastError().text();
        } else {
            error = prepare(h);
            if (error.isEmpty()) {
                s_open = true;
                return h;
            }
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(kConnectionName);
    throw AppError(QStringLiteral("无法打开数据库 %1: %2").arg(dbPath(), error));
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
