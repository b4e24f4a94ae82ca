#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Waiter calls. The local road: this station's own database file.

QCoro::Task<PagedResult> LocalDataClient::getCallRecordsPaginated(int page, Read)
{
    co_return DBHelper::getCallRecordsPaginated(page, 20);
}

QCoro::Task<qint64> LocalDataClient::updateCallRecord(qint64 callId)
{
    co_return DBHelper::updateCallRecord(callId, QStringLiteral("handled"));
}
