#pragma once

#include "core/utils/app_error.h"

// A statement that waited its short time on another program's lock on the database file and
// gave up. Nothing of it was written; the same write can be tried again a moment later.
class DbBusyError : public AppError
{
public:
    DbBusyError()
        : AppError(QStringLiteral("系统繁忙，请稍后重试"))
    {
    }
};

// Opening the database file at start waited its long time on another program's lock and gave
// up; nothing was created or changed.
class DbOpenBusyError : public AppError
{
public:
    explicit DbOpenBusyError(const QString& detail)
        : AppError(QStringLiteral("数据库文件被其他程序占用: ") + detail)
    {
    }
};
