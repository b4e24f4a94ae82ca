#pragma once

#include "core/client/data_client.h"

#include <QString>

// What both roads of the staff login share: a disabled account is refused, and the record
// handed back never carries a password key.
namespace stafflogin
{
inline const QString kDisabledMessage = QStringLiteral("该员工已禁用，请联系管理员");

inline void stripPasswordKeys(Record& employee)
{
    employee.remove(QStringLiteral("password"));
    employee.remove(QStringLiteral("password_hash"));
    employee.remove(QStringLiteral("passwordHash"));
}

// A missing status counts as active.
inline bool isDisabled(const Record& employee)
{
    const QVariant status = employee.value(QStringLiteral("status"));
    if (status.isNull())
        return false;
    const QString text = status.toString();
    return !text.isEmpty() && text != QLatin1String("active");
}

inline DataClient::Envelope refusal(const QString& message)
{
    return { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), message } };
}
} // namespace stafflogin
