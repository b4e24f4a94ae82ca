// Schema of a new file, the migration ladder and the seed. (Filled in by the schema work.)
#include "services/db_helper.h"

void DBHelper::onCreate(QSqlDatabase& handle, int)
{
    createTables(handle);
    seedData(handle);
    createAllIndexes(handle);
}

void DBHelper::onUpgrade(QSqlDatabase&, int, int) {}
void DBHelper::createTables(QSqlDatabase&) {}
void DBHelper::createAllIndexes(QSqlDatabase&) {}
void DBHelper::seedData(QSqlDatabase&) {}
