#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/roles/role_helper.h"

// Members and top-ups. The client road: one request to the main station per call.

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

QCoro::Task<RecordList> RemoteDataClient::getMembers(Read read)
{
    // The member route answers pages {list, total}: ask for large pages and follow them
    // up to the total, so the payment dialog's search and the export see every member.
    constexpr int kPageSize = 500;
    constexpr int kMaxPages = 1000;
    RecordList members;
    for (int page = 1; page <= kMaxPages; ++page) {
        const QString path = QStringLiteral("/api/members?page=") + ApiClient::q(page)
            + QStringLiteral("&pageSize=") + ApiClient::q(kPageSize);
        const Envelope answer = co_await ApiClient::httpGet(path);
        ApiClient::checkRead(answer, read);
        if (!ApiClient::isSuccess(answer))
            co_return RecordList {};
        const QVariant data = answer.value(kData);
        if (data.typeId() == QMetaType::QVariantList) // a station that sends the whole list
            co_return ApiClient::toRecordList(data, kData);
        const Record body = ApiClient::readRecord(answer);
        const RecordList list = ApiClient::extractList(body,
            body.contains(QStringLiteral("list")) ? QStringLiteral("list") : QStringLiteral("members"), read);
        members << list;
        const qint64 total = body.contains(QStringLiteral("total"))
            ? ApiClient::toInteger(body.value(QStringLiteral("total")), QStringLiteral("total"))
            : members.size();
        if (list.isEmpty() || members.size() >= total)
            break;
    }
    co_return members;
}

QCoro::Task<PagedResult> RemoteDataClient::getMembersPaginated(int page, Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(
        QStringLiteral("/api/members?page=") + ApiClient::q(page) + QStringLiteral("&pageSize=20"));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readPage(answer, page, 20);
}

QCoro::Task<qint64> RemoteDataClient::addMember(Record member)
{
    co_return co_await addition(QStringLiteral("/api/members"), member);
}

QCoro::Task<qint64> RemoteDataClient::updateMember(qint64 memberId, Record fields)
{
    co_return co_await echoPut(idPath("/api/member/", memberId), fields, memberId);
}

QCoro::Task<qint64> RemoteDataClient::deleteMember(qint64 memberId)
{
    co_return co_await echoDelete(idPath("/api/member/", memberId), memberId);
}

QCoro::Task<qint64> RemoteDataClient::recharge(qint64 memberId, double amount, QString method)
{
    // The main station books the top-up under the employee signed in here.
    Record body { { QStringLiteral("amount"), amount }, { QStringLiteral("payment_method"), method } };
    if (const auto id = RoleHelper::getCurrentId())
        body.insert(QStringLiteral("employee_id"), *id);
    const QString name = RoleHelper::getCurrentName();
    if (!name.isEmpty())
        body.insert(QStringLiteral("employee_name"), name);
    const Envelope answer
        = co_await ApiClient::httpPost(idPath("/api/member/", memberId) + QStringLiteral("/recharge"), body);
    ApiClient::requireSuccess(answer);
    co_return memberId;
}
