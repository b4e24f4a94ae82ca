#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The six staff roles, their aliases, and the one permission table of the station.
// The logged-in employee's name and role are read from the stored login session.
class RoleHelper
{
public:
    // "admin", "老板", "收银员", "服务员", "厨师", "传菜员".
    static const QStringList& roles();
    static bool isKnownRole(const QString& role);

    // The role an alias stands for ("boss" -> "老板"); other texts come back unchanged.
    static QString normalizeRole(const QString& role);

    // True when the key is in the table and its list holds the role text exactly.
    // The role is not normalised here: pass one from getCurrentRole().
    static bool hasPermissionForRole(const QString& role, const QString& permissionKey);
    static const QStringList& permissionKeys();

    // The stored login's employee name, "" when none.
    static QString getCurrentName();
    // The stored login's employee id, none when no one is signed in.
    static std::optional<qint64> getCurrentId();
    // The name a step is booked under: the employee's, or "管理员" when none was named (a route
    // called with the admin token alone).
    static QString nameOrAdmin(const QString& employeeName);
    // The stored login's role, normalised; "" when no role is stored, which holds no
    // permission (an unset role must not open the station to everyone).
    static QString getCurrentRole();
};
