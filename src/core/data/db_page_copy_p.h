#pragma once

#include <QString>

// Copies a database file page by page to `target` (replaced when it exists), through a
// read-only connection of its own: the file as it is, every row spelt as it stands. Answers
// what failed, "" on success. In db_backup.cpp.
QString copyDatabasePages(const QString& live, const QString& target);
