#include "core/tables/table_data.h"

#include "core/client/api_client.h"

namespace
{
QCoro::Task<RecordList> strictList(QString path, QString key)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpGet(path);
    ApiClient::requireSuccess(answer);
    co_return ApiClient::extractList(answer.value(QStringLiteral("data")), key);
}
} // namespace

namespace TableData
{

QCoro::Task<RecordList> tables()
{
    if (ApiClient::useLocalDb())
        co_return co_await ApiClient::getTables();
    co_return co_await strictList(QStringLiteral("/api/tables?full=1"), QStringLiteral("tables"));
}

QCoro::Task<RecordList> areas()
{
    if (ApiClient::useLocalDb())
        co_return co_await ApiClient::getTableAreas();
    co_return co_await strictList(QStringLiteral("/api/table/areas"), QStringLiteral("areas"));
}

} // namespace TableData
