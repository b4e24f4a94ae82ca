/*
 * Reads the cash summary and records and posts new entries through ApiClient. Each answer is
 * checked before its data is used, so the check has to stay ahead of the parsing.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"

// The cash book. The client road: one request to the main station per call.

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

QCoro::Task<CashSummary> RemoteDataClient::getCashSummary(Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/cash/summary"));
    ApiClient::checkRead(answer, read);
    co_return CashSummary::fromMap(ApiClient::readRecord(answer));
}

QCoro::Task<RecordList> RemoteDataClient::getCashRecords(Read read, int limit)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/cash/records"));
    ApiClient::checkRead(answer, read);
    RecordList all = ApiClient::extractList(answer.value(kData), QStringLiteral("records"));
    // The request carries no limit, so the cut is made here: 80 records with a limit of 50 keep
    // the first 50. Zero or a negative limit keeps them all.
    if (limit > 0 && all.size() > limit)
        all.resize(limit);
    co_return all;
}

QCoro::Task<qint64> RemoteDataClient::createCashRecord(Record record)
{
    // The main station keeps these keys of an entry.
    Record body;
    for (const char* key : { "type", "amount", "category", "remark", "operator_id", "operator_name" })
        if (record.contains(QLatin1String(key)))
            body.insert(QLatin1String(key), record.value(QLatin1String(key)));
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/cash/record"), body);
    ApiClient::requireSuccess(answer);
    // A fixed 1 for the one entry added, not its id.
    co_return 1;
}
