/*
 * Sends one HTTP request per call through ApiClient and has the answer checked before a result is
 * returned. The echo helpers return the id they were given, addition reads the new one from the
 * answer, and listAt leaves it to read how a failed answer is treated.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/roles/role_helper.h"

// The request helpers the areas of the client road share.

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

// Nothing is put between the parts, so prefix must end in its slash: "/api/dish/" and 7 give
// "/api/dish/7".
QString RemoteDataClient::idPath(const char* prefix, qint64 id)
{
    return QString::fromLatin1(prefix) + QString::number(id);
}

void RemoteDataClient::addSignedIn(Record& body)
{
    if (const auto id = RoleHelper::getCurrentId())
        body.insert(QStringLiteral("employee_id"), *id);
    const QString name = RoleHelper::getCurrentName();
    if (!name.isEmpty())
        body.insert(QStringLiteral("employee_name"), name);
}

// Path and body are taken by value because the coroutine suspends at co_await: the copies live in
// its frame, where references to a caller's temporaries could dangle.
QCoro::Task<qint64> RemoteDataClient::echoPut(QString path, Record body, qint64 id)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpPut(path, body);
    ApiClient::requireSuccess(answer);
    co_return id;
}

QCoro::Task<qint64> RemoteDataClient::echoDelete(QString path, qint64 id)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpDelete(path);
    ApiClient::requireSuccess(answer);
    co_return id;
}

QCoro::Task<qint64> RemoteDataClient::echoPost(QString path, Record body, qint64 id)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpPost(path, body);
    ApiClient::requireSuccess(answer);
    co_return id;
}

QCoro::Task<qint64> RemoteDataClient::addition(QString path, Record body)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpPost(path, body);
    ApiClient::requireSuccess(answer);
    co_return ApiClient::readIntAt(answer, QStringLiteral("id"));
}

QCoro::Task<RecordList> RemoteDataClient::listAt(QString path, QString key, Read read)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpGet(path);
    ApiClient::checkRead(answer, read);
    co_return ApiClient::extractList(answer.value(kData), key);
}
