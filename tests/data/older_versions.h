#pragma once

// The files older versions of the station left, as the rows of a data table: each version below
// the current one, and from version 4 on each with the version-4 form of shift_records and with
// the current form too. Columns "version" and "shifts" (an OldDbFiles::Shifts).
#include "old_db_files.h"

#include "core/data/db_helper.h"

#include <QtTest>

namespace OlderVersions
{
inline void addRows()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("shifts");
    for (int v = 1; v < DBHelper::kSchemaVersion; ++v) {
        QTest::addRow("v%d", v) << v << int(OldDbFiles::Shifts::None);
        if (v >= 4) {
            QTest::addRow("v%d version-4 shifts", v) << v << int(OldDbFiles::Shifts::V4Form);
            QTest::addRow("v%d current shifts", v) << v << int(OldDbFiles::Shifts::Current);
        }
    }
}
} // namespace OlderVersions
