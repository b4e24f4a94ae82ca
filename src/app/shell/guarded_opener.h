#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class QWidget;

// The role as staff read it: "管理员" for admin, the stored text for every other role.
QString roleDisplayName(const QString& role);

// The one way to open a screen that the permission table guards (RoleHelper's keys), from
// any entry: a tile, a menu, the assistant. For the signed-in role that holds the key the
// page is made and opened on `from`'s navigator, and the answer is true. Otherwise the page
// is not made, "无权访问此功能（当前角色：…）" shows in red, and the answer is false. Without a
// navigator above `from` nothing opens either.
bool openGuarded(QWidget* from, const QString& permissionKey, std::function<QWidget*()> makePage);

// The same check, then the page is pushed and the task completes once it has been closed
// again: true when it was opened, false when refused (or without a navigator).
QCoro::Task<bool> pushGuarded(QWidget* from, QString permissionKey, std::function<QWidget*()> makePage);
