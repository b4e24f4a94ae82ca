#include "core/client/local_data_client.h"

#include "core/cash/cash_book_service.h"
#include "core/data/db_helper.h"

// The cash book. The local road: this station's own database file.

QCoro::Task<CashSummary> LocalDataClient::getCashSummary(Read)
{
    co_return DBHelper::getCashSummary();
}

QCoro::Task<RecordList> LocalDataClient::getCashRecords(Read, int limit)
{
    co_return DBHelper::getCashRecords(limit);
}

QCoro::Task<qint64> LocalDataClient::createCashRecord(Record record)
{
    co_return CashBookService::addEntry(record);
}
