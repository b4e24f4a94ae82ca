#pragma once

#include "core/utils/record.h"

#include <QVariantList>
#include <QVariantMap>

// One page of rows plus the row count of the whole table, as every paginated reader answers.
struct PagedResult {
    RecordList list;
    qint64 total = 0;
    int page = 1; // as requested, counting from 1
    int pageSize = 20; // as requested

    // The record form {list, total, page, pageSize} that travels over HTTP and to screens.
    QVariantMap toMap() const
    {
        QVariantList rows;
        rows.reserve(list.size());
        for (const Record& r : list)
            rows << r;
        return { { QStringLiteral("list"), rows }, { QStringLiteral("total"), total },
            { QStringLiteral("page"), page }, { QStringLiteral("pageSize"), pageSize } };
    }

    static PagedResult fromMap(const QVariantMap& m)
    {
        PagedResult r;
        for (const QVariant& v : m.value(QStringLiteral("list")).toList())
            r.list << v.toMap();
        r.total = m.value(QStringLiteral("total")).toLongLong();
        r.page = m.value(QStringLiteral("page"), 1).toInt();
        r.pageSize = m.value(QStringLiteral("pageSize"), 20).toInt();
        return r;
    }
};

// One row of a many-dish addition: the new id, or why the row was refused (id 0).
struct DishAddOutcome {
    qint64 id = 0;
    QString error;
};
