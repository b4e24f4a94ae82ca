/*
 * Fetches pages of waiter calls and marks a call handled through ApiClient.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"

// Waiter calls. The client road: one request to the main station per call.

QCoro::Task<PagedResult> RemoteDataClient::getCallRecordsPaginated(int page, Read read)
{
    // The page size in the address must stay equal to the 20 given to readPage below, or the
    // paging would be worked out wrongly.
    const Envelope answer = co_await ApiClient::httpGet(
        QStringLiteral("/api/call-records?page=") + ApiClient::q(page) + QStringLiteral("&pageSize=20"));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readPage(answer, page, 20);
}

QCoro::Task<qint64> RemoteDataClient::updateCallRecord(qint64 callId)
{
    const Record body { { QStringLiteral("status"), QStringLiteral("handled") } };
    co_return co_await echoPut(idPath("/api/call-record/", callId), body, callId);
}
