/*
 * Both coroutines forward to ApiClient and catch nothing, so an exception reaches whoever awaits
 * them.
 */
#include "core/tables/table_data.h"

#include "core/client/api_client.h"

namespace TableData
{

QCoro::Task<RecordList> tables()
{
    co_return co_await ApiClient::getTables(ApiClient::Read::Strict);
}

QCoro::Task<RecordList> areas()
{
    co_return co_await ApiClient::getTableAreas(ApiClient::Read::Strict);
}

} // namespace TableData
