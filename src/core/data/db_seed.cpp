// The starting menu, tables, staff and areas of a new database file, and the sources of the
// seeded accounts' initial passwords.
#include "core/data/db_helper.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace
{

// The initial passwords are deployment settings: the installer may drop a file into the
// configuration folder; without one (or with an empty one) the shipped defaults apply.
QString passwordSetting(const QString& fileName, const QString& fallback)
{
    // A missing or unreadable file ends in the fallback just like an empty one; no error reaches
    // the caller.
    QFile f(AppPaths::configDir() + QLatin1Char('/') + fileName);
    if (f.open(QIODevice::ReadOnly)) {
        // Trimming keeps the line break an editor leaves at the end from becoming part of the
        // password, and makes a file of blanks count as empty.
        const QString text = QString::fromUtf8(f.readAll()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return fallback;
}

// Values are bound by position, so cols and values must have the same length and order. The table
// and column names go into the SQL text unescaped and must come from literals in the code, not
// from input.
void insertRow(QSqlDatabase& h, const QString& table, const QStringList& cols, const QVariantList& values)
{
    QStringList marks;
    // One mark per column: the three area columns give "INSERT INTO table_areas (name, sort_order,
    // is_private) VALUES (?, ?, ?)".
    for (qsizetype i = 0; i < cols.size(); ++i)
        marks << QStringLiteral("?");
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    QSqlQuery q(h);
    if (!q.prepare(sql))
        throw AppError(q.lastError().text());
    for (qsizetype i = 0; i < values.size(); ++i)
        q.bindValue(int(i), values[i]);
    if (!q.exec()) {
        // The database's own message is preferred, as text() joins it with the driver's; text()
        // still serves when the database gave none.
        const QSqlError e = q.lastError();
        throw AppError(e.databaseText().isEmpty() ? e.text() : e.databaseText());
    }
}

} // namespace

// Reads the file anew at each call and returns plain text. Changing the file after the seed
// changes this result, but not the hash already stored.
QString DBHelper::seedAdminPassword()
{
    return passwordSetting(QStringLiteral("seed_admin_password.txt"), QStringLiteral("tulip907"));
}

QString DBHelper::seedStaffPassword()
{
    return passwordSetting(QStringLiteral("seed_staff_password.txt"), QStringLiteral("907318"));
}

// Expects the tables to exist already and does not look for earlier rows, so it is meant to run
// once per file. It opens no transaction itself: when an insert throws, the fate of the rows
// before it depends on what the caller holds open on h.
void DBHelper::seedData(QSqlDatabase& h)
{
    // Filled by position from the rows below, so a field added or moved here means changing each
    // row as well.
    struct Dish {
        const char* name;
        const char* category;
        double price;
        const char* unit;
        const char* station;
        int skipKitchen;
        int mustOrder;
    };
    static const Dish dishes[] = {
        { "宫保鸡丁", "热菜", 38.0, "份", "热菜间", 0, 0 },
        { "鱼香肉丝", "热菜", 36.0, "份", "热菜间", 0, 0 },
        { "麻婆豆腐", "热菜", 28.0, "份", "热菜间", 0, 0 },
        { "红烧肉", "热菜", 48.0, "份", "热菜间", 0, 0 },
        { "清炒时蔬", "热菜", 22.0, "份", "热菜间", 0, 0 },
        { "凉拌黄瓜", "凉菜", 16.0, "份", "凉菜间", 1, 0 },
        { "皮蛋豆腐", "凉菜", 18.0, "份", "凉菜间", 1, 0 },
        { "紫菜蛋花汤", "汤类", 15.0, "碗", "热菜间", 0, 0 },
        { "米饭", "主食", 3.0, "碗", "面点间", 1, 0 },
        { "面条", "主食", 12.0, "碗", "面点间", 0, 0 },
        { "可乐", "饮品", 5.0, "杯", "酒水间", 1, 0 },
        { "雪碧", "饮品", 5.0, "杯", "酒水间", 1, 0 },
        { "啤酒", "饮品", 10.0, "瓶", "酒水间", 1, 0 },
        { "水饺", "小吃", 22.0, "份", "面点间", 0, 0 },
        { "茶位费", "其他", 2.0, "位", "酒水间", 1, 1 },
    };
    // Must match the value list in the loop below. is_available has no field in Dish: the loop
    // puts a constant 1 between skipKitchen and mustOrder.
    const QStringList dishCols = {
        QStringLiteral("name"),
        QStringLiteral("category"),
        QStringLiteral("price"),
        QStringLiteral("unit"),
        QStringLiteral("kitchen_station"),
        QStringLiteral("skip_kitchen"),
        QStringLiteral("is_available"),
        QStringLiteral("is_must_order"),
    };
    for (const Dish& d : dishes) {
        insertRow(h, QStringLiteral("dishes"), dishCols,
            { QString::fromUtf8(d.name), QString::fromUtf8(d.category), d.price, QString::fromUtf8(d.unit),
                QString::fromUtf8(d.station), qint64(d.skipKitchen), qint64(1), qint64(d.mustOrder) });
    }

    const QStringList tableCols = { QStringLiteral("name"), QStringLiteral("capacity"),
        QStringLiteral("area"), QStringLiteral("status") };
    // Tables 1 to 6 are hall tables for 4, tables 7 to 10 private rooms for 6; all start out free.
    for (int n = 1; n <= 10; ++n) {
        const bool privateRoom = n > 6;
        insertRow(h, QStringLiteral("tables_info"), tableCols,
            { QString::number(n) + QStringLiteral("号桌"), qint64(privateRoom ? 6 : 4),
                privateRoom ? QStringLiteral("包间") : QStringLiteral("大厅"), QStringLiteral("空闲") });
    }

    // Each account gets its own salted hash, even where they share the initial password. The
    // seed hashes synchronously: it runs when a new file is made, at first start before any
    // loop serves (or in a reset, which already holds the screen while it rebuilds the file).
    const QString staffPassword = seedStaffPassword();
    const QStringList accountCols = { QStringLiteral("name"), QStringLiteral("role"), QStringLiteral("phone"),
        QStringLiteral("password"), QStringLiteral("status"), QStringLiteral("created_at") };
    // Each entry is name, role and initial password, in plain text until the loop below hashes
    // a[2]. The staff password was read once above, so the three staff accounts share the same
    // one.
    const QList<QStringList> accounts = {
        { QStringLiteral("管理员"), QStringLiteral("admin"), seedAdminPassword() },
        { QStringLiteral("收银员"), QStringLiteral("cashier"), staffPassword },
        { QStringLiteral("服务员"), QStringLiteral("waiter"), staffPassword },
        { QStringLiteral("后厨"), QStringLiteral("kitchen"), staffPassword },
    };
    for (const QStringList& a : accounts) {
        insertRow(h, QStringLiteral("employees"), accountCols,
            { a[0], a[1], QStringLiteral(""), hashPassword(a[2]), QStringLiteral("active"),
                Clock::nowIso() });
    }

    const QStringList areaCols
        = { QStringLiteral("name"), QStringLiteral("sort_order"), QStringLiteral("is_private") };
    // These rows go to insertRow as they are, so their values must stay in the order of areaCols.
    const QList<QVariantList> areas = {
        { QStringLiteral("大厅A区"), qint64(0), qint64(0) },
        { QStringLiteral("大厅B区"), qint64(1), qint64(0) },
        { QStringLiteral("二楼"), qint64(2), qint64(0) },
        { QStringLiteral("包厢区"), qint64(3), qint64(1) },
    };
    for (const QVariantList& a : areas)
        insertRow(h, QStringLiteral("table_areas"), areaCols, a);
}
