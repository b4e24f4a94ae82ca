/*
 * Answers what a staff role may do and who is signed in. A role text from the stored session goes
 * through an alias map to its canonical form, and a permission is then an exact text match in one
 * static table of keys and role lists. The list of keys is derived from that same table, so the
 * two cannot drift apart. The tables are built on first use and stay fixed, while the session
 * values are read from the preferences at each call.
 */
#include "core/roles/role_helper.h"

#include "core/platform/prefs.h"

#include <QHash>

namespace
{
// The tables below copy these texts when first called, so that first call has to come after this
// file's statics are initialised.
const QString kAdmin = QStringLiteral("admin");
const QString kBoss = QStringLiteral("老板");
const QString kCashier = QStringLiteral("收银员");
const QString kWaiter = QStringLiteral("服务员");
const QString kCook = QStringLiteral("厨师");
const QString kRunner = QStringLiteral("传菜员");

const QHash<QString, QString>& aliases()
{
    static const QHash<QString, QString> map {
        { QStringLiteral("admin"), kAdmin },
        { QStringLiteral("boss"), kBoss },
        { QStringLiteral("kitchen"), kCook },
        { QStringLiteral("waiter"), kWaiter },
        { QStringLiteral("cashier"), kCashier },
        { QStringLiteral("runner"), kRunner },
        { kBoss, kBoss },
        { kCook, kCook },
        { kWaiter, kWaiter },
        { kCashier, kCashier },
        { kRunner, kRunner },
    };
    return map;
}

struct PermissionRow {
    QString key;
    QStringList roles;
};

const QList<PermissionRow>& permissionTable()
{
    // No code grants the administrator everything: kAdmin is written out in each row, and a new
    // row without it would shut the administrator out.
    static const QList<PermissionRow> rows {
        { QStringLiteral("pos"), { kAdmin, kCashier, kWaiter } },
        { QStringLiteral("table_manage"), { kAdmin, kCashier, kWaiter } },
        { QStringLiteral("table_view"), { kAdmin, kBoss, kCashier, kWaiter, kCook, kRunner } },
        { QStringLiteral("kitchen"), { kAdmin, kBoss, kCook } },
        { QStringLiteral("runner_board"), { kAdmin, kBoss, kRunner } },
        { QStringLiteral("order_create"), { kAdmin, kCashier, kWaiter } },
        { QStringLiteral("order_pay"), { kAdmin, kCashier } },
        { QStringLiteral("order_refund"), { kAdmin, kCashier } },
        { QStringLiteral("member"), { kAdmin, kCashier } },
        { QStringLiteral("member_view"), { kAdmin, kBoss, kCashier } },
        { QStringLiteral("inventory"), { kAdmin, kCashier } },
        { QStringLiteral("inventory_view"), { kAdmin, kBoss, kCashier } },
        { QStringLiteral("report"), { kAdmin, kBoss, kCashier } },
        { QStringLiteral("report_full"), { kAdmin, kBoss } },
        { QStringLiteral("employee_manage"), { kAdmin } },
        { QStringLiteral("settings"), { kAdmin, kBoss, kCashier, kWaiter, kCook, kRunner } },
        { QStringLiteral("dish_manage"), { kAdmin, kCashier } },
        { QStringLiteral("table_call_waiter"), { kAdmin, kBoss, kWaiter, kCook, kRunner } },
        // Station configuration: devices, payment and platform keys, network, mode, data.
        { QStringLiteral("system_config"), { kAdmin, kBoss } },
    };
    return rows;
}
} // namespace

const QStringList& RoleHelper::roles()
{
    static const QStringList list { kAdmin, kBoss, kCashier, kWaiter, kCook, kRunner };
    return list;
}

bool RoleHelper::isKnownRole(const QString& role)
{
    return roles().contains(role);
}

QString RoleHelper::normalizeRole(const QString& role)
{
    // The lookup is case-sensitive: "boss" becomes "老板", but "Boss" comes back as it is and then
    // matches no row of the permission table.
    return aliases().value(role, role);
}

bool RoleHelper::hasPermissionForRole(const QString& role, const QString& permissionKey)
{
    for (const auto& row : permissionTable())
        if (row.key == permissionKey)
            return row.roles.contains(role);
    // An unknown key is refused for every role, "admin" included, so a mistyped key closes a
    // feature instead of opening it.
    return false;
}

const QStringList& RoleHelper::permissionKeys()
{
    static const QStringList keys = [] {
        QStringList k;
        for (const auto& row : permissionTable())
            k << row.key;
        return k;
    }();
    return keys;
}

QString RoleHelper::getCurrentName()
{
    return Prefs::getString(QStringLiteral("current_employee_name"));
}

std::optional<qint64> RoleHelper::getCurrentId()
{
    // A missing value reads as 0, and ids below 1 count as nobody signed in.
    const qint64 id = Prefs::getInt(QStringLiteral("current_employee_id"), 0);
    if (id > 0)
        return id;
    return std::nullopt;
}

QString RoleHelper::nameOrAdmin(const QString& employeeName)
{
    return employeeName.isEmpty() ? QStringLiteral("管理员") : employeeName;
}

QString RoleHelper::getCurrentRole()
{
    return normalizeRole(Prefs::getString(QStringLiteral("current_employee_role")));
}
