#include "core/server/api_server_p.h"

#include "core/data/db_busy_error.h"
#include "core/data/db_helper.h"
#include "core/data/db_open_failure.h"
#include "core/data/db_write_group.h"
#include "core/server/api_server_http.h"
#include "core/server/api_server_rows_p.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QElapsedTimer>
#include <qcorosignal.h>

#include <variant>

// The request pipeline: request log, CORS and security headers, rate limit, admin check,
// idempotency, router, handler; and the one place where what a handler throws becomes its
// answer.

QCoro::Task<ApiResponse> ApiServerPrivate::dispatch(ApiRequest request)
{
    QElapsedTimer timer;
    timer.start();
    const auto caller = ApiServer::callerAddress(request.peer, request.headers);
    request.clientIp = caller.address;
    request.forwarded = caller.forwarded;
    request.forwardedUnreadable = caller.unreadable;
    const QString method = QString::fromLatin1(request.method);
    const QString path = request.path; // never the query: table tokens travel there
    const bool eventsPath = path.startsWith(QLatin1String("/api/events"));
    if (!(request.method == "GET" && eventsPath))
        AppLogger::apiRequest(method, path);
    ApiResponse response;
    try {
        response = co_await pipeline(std::move(request));
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("API未捕获异常"),
            { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
                { QStringLiteral("duration_ms"), timer.elapsed() } },
            QString::fromUtf8(e.what()));
        throw;
    } catch (...) {
        AppLogger::error(QStringLiteral("API未捕获异常"),
            { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
                { QStringLiteral("duration_ms"), timer.elapsed() } },
            QStringLiteral("unknown"));
        throw;
    }
    if (!eventsPath && !response.takeOver)
        AppLogger::apiResponse(method, path, response.status, {}, timer.elapsed());
    co_return response;
}

namespace
{

// What a handler made of its request: its answer, or the answer to the refusal it threw
// (anything else it threw goes on).
struct HandlerAnswer {
    ApiResponse response;
    bool thrown = false; // a refusal thrown, not returned
};

QCoro::Task<HandlerAnswer> answerOf(QCoro::Task<ApiResponse> task)
{
    // No co_await inside a braced initialiser: g++ 12 gets its temporaries wrong.
    HandlerAnswer answer;
    try {
        answer.response = co_await std::move(task);
    } catch (const RefusedError& refused) {
        answer.response = ApiServerPrivate::refusedResponse(refused);
        answer.thrown = true;
    }
    co_return answer;
}

// The one decision on a handler's answer, on the grouped and the ungrouped road alike.
//
// Kept for a retry with the same Idempotency-Key: what the route made of the request, however
// it said so (a result, or a refusal of what it says such as 400, 404, 409 or 422, returned or
// thrown), so that a resend after the cause went away is answered the same and does nothing.
// Not a refusal of the caller or of the request's form, which a retry corrects without changing
// the body (no or a stale token, a locked-out address, the content type), nor a failure of the
// station (5xx): their retry is processed.
bool keptForRetry(const ApiResponse& response)
{
    const int status = response.status;
    return !response.takeOver && status < 500 && status != 401 && status != 403 && status != 415
        && status != 429;
}

// A refusal keeps none of its request's writes (where the pipeline holds them): a refusal thrown,
// or one returned that is kept for its key.
bool takesBackWrites(const HandlerAnswer& answer)
{
    return answer.thrown || (answer.response.status >= 400 && keptForRetry(answer.response));
}

// The outcome of a task that has finished, without an event loop: its answer, or what it threw
// thrown again. (QCoro::waitFor would wait for ever on a task that finished with an exception.)
HandlerAnswer finishedAnswer(QCoro::Task<HandlerAnswer> task)
{
    std::optional<HandlerAnswer> answer;
    std::exception_ptr failure;
    [](QCoro::Task<HandlerAnswer>* t, std::optional<HandlerAnswer>* a,
        std::exception_ptr* f) -> QCoro::Task<> {
        try {
            *a = co_await *t; // finished: resumes at once
        } catch (...) {
            *f = std::current_exception();
        }
    }(&task, &answer, &failure);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*answer);
}

} // namespace

// A write of a route with group commit. The handler runs inside the next group, and with it
// the answer kept for its Idempotency-Key, in one savepoint: after a crash both are in the
// file or neither is. A refusal's own writes are taken back and its answer kept alone. The
// answer goes out once the group's commit has returned; when the commit fails, every write of
// the group is answered a failure and none of them is kept. A handler that throws anything
// but a refusal takes back its own savepoint only; what it threw goes on to the pipeline's
// mapping.
QCoro::Task<ApiResponse> ApiServerPrivate::groupedWrite(
    ApiServer::Handler handler, ApiRequest request, IdempotencyClaim claim)
{
    struct Outcome {
        ApiResponse response;
        bool storeFailed = false;
        std::optional<QCoro::Task<ApiResponse>> late;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString path = request.path;
    const std::shared_ptr<DbWriteTicket> ticket = DbWriteGroup::join(
        [handler = std::move(handler), request = std::move(request), claim, outcome]() mutable {
            std::optional<HandlerAnswer> answer;
            DbWriteGroup::runPart([&] {
                QCoro::Task<ApiResponse> task = handler(std::move(request));
                if (!task.isReady()) {
                    // A handler that waits cannot hold the group: it ends outside of it.
                    outcome->late.emplace(std::move(task));
                    return true;
                }
                answer = finishedAnswer(answerOf(std::move(task)));
                return !takesBackWrites(*answer);
            });
            if (!answer)
                return;
            if (claim && keptForRetry(answer->response)) {
                try {
                    IdempotencyStore::keepInFile(claim, answer->response);
                } catch (...) {
                    outcome->storeFailed = true;
                    throw;
                }
            }
            outcome->response = std::move(answer->response);
        });
    if (!ticket->isEnded())
        co_await qCoro(ticket.get(), &DbWriteTicket::ended);
    // The key is in the file now, or nothing is: a waiting retry looks again.
    if (!ticket->isCommitted()) {
        IdempotencyStore::release(claim);
        try {
            std::rethrow_exception(ticket->failure());
        } catch (const DbBusyError&) {
            co_return ApiServerPrivate::busyResponse();
        } catch (const DbUnavailableError&) {
            throw; // the pipeline answers it in the caller's words
        } catch (const std::exception& e) {
            if (diskFull(e))
                co_return diskFullResponse(e);
            if (!ticket->failedInCommit() && !outcome->storeFailed)
                throw; // the handler's own failure, answered as without a group
            AppLogger::error(QStringLiteral("保存请求结果失败"), { { QStringLiteral("path"), path } },
                QString::fromUtf8(e.what()));
            co_return ApiServer::errorResponse(QStringLiteral("服务器内部错误"), 500);
        }
    }
    if (outcome->late) {
        ApiResponse response;
        try {
            response = co_await std::move(*outcome->late);
        } catch (...) {
            IdempotencyStore::release(claim);
            throw;
        }
        IdempotencyStore::release(claim);
        co_return response;
    }
    IdempotencyStore::release(claim);
    co_return std::move(outcome->response);
}

// Host check, CORS and security headers, rate limit, admin check, idempotency and router, in
// one frame.
QCoro::Task<ApiResponse> ApiServerPrivate::pipeline(ApiRequest request)
{
    const quint64 busyBefore = DBHelper::busyFailureCount();
    const QByteArray method = request.method;
    const QString path = request.path;
    const QByteArray origin = request.header("Origin");
    const bool corsAllowed = ApiServer::originAllowed(QString::fromUtf8(origin), s().publicUrl);
    const auto finish = [&](ApiResponse&& response) {
        if (response.takeOver)
            return std::move(response);
        addSecurityHeaders(response);
        if (corsAllowed)
            addCorsHeaders(response, origin);
        return std::move(response);
    };
    // A 500 after another program held the file locked is that lock's answer.
    const auto busyOr = [&](ApiResponse&& response) {
        if (response.status == 500 && busyBefore != DBHelper::busyFailureCount())
            return busyResponse();
        return std::move(response);
    };
    if (!hostAllowed(request))
        co_return finish(refusal(421, QStringLiteral("主机名无效")));
    if (request.method == "OPTIONS") {
        ApiResponse preflight;
        if (corsAllowed)
            addCorsHeaders(preflight, origin);
        co_return preflight;
    }
    if (auto refused = rateLimitStage(request))
        co_return finish(std::move(*refused));
    if (auto refused = adminStage(request))
        co_return finish(std::move(*refused));
    // A file that is down is not opened for a request (only the start and its retries open it):
    // every route that reads it answers at once, before its retry key is looked up in it.
    if (DBHelper::isDown()) {
        const ApiRoute* chosen = match(request.method, request.path);
        if (chosen && readsDatabase(*chosen))
            co_return finish(
                unavailableResponse(DbUnavailableError::down(DBHelper::lastOpenFailure()), request));
    }

    // Idempotency: a retried write is answered from the first one's answer. Only writes are
    // kept: a read's answer can be large and changes by itself.
    IdempotencyClaim claim;
    const bool write = request.method != "GET" && request.method != "HEAD";
    // The payment provider's notice is answered in the provider's own form whatever it sends,
    // and applies once by the order's own state: a retry key is not looked at there.
    const bool ownRetries
        = request.method == "POST" && request.path == QLatin1String("/api/payment/callback");
    if (write && !ownRetries && request.hasHeader("Idempotency-Key")) {
        const QByteArray key = request.header("Idempotency-Key");
        if (!IdempotencyStore::validKey(key))
            co_return finish(ApiServer::errorResponse(QStringLiteral("Idempotency-Key无效"), 400));
        // Admin login writes nothing and its answer holds the token: never kept.
        if (!(request.method == "POST" && request.path == QLatin1String("/api/admin/login"))) {
            // The key is bound to its request: a retry sends the same method, path and body.
            IdempotencyLookup found
                = co_await IdempotencyStore::lookup(QString::fromLatin1(key), request.method, request.path,
                    IdempotencyStore::requestDigest(request.method, request.path, request.body));
            if (found.kind == IdempotencyLookup::Kind::OtherRequest)
                co_return finish(refusal(422, QStringLiteral("幂等键已用于其他请求")));
            if (found.kind == IdempotencyLookup::Kind::Replay) {
                found.replay.setHeader("Idempotent-Replayed", "true");
                co_return finish(std::move(found.replay));
            }
            claim = std::move(found.claim);
        }
    }

    ApiResponse response;
    // With the database open, a kept answer is written in the same transaction as the writes
    // it answers: after a crash both are in the file or neither is.
    std::optional<DBHelper::Transaction> tx;
    std::optional<ApiServer::Failure> failure;
    bool wasGrouped = false;
    bool handled = false; // the answer is the handler's, not the router's
    // Read before the request moves into its handler: whose words an unavailable file is told in.
    ApiRequest asked;
    asked.method = request.method;
    asked.path = request.path;
    asked.headers = request.headers;
    // A handler that threw: what it wrote in the transaction is undone, its key given up.
    const auto undo = [&] {
        tx.reset();
        if (!wasGrouped) // groupedWrite released the key itself
            IdempotencyStore::release(claim);
    };
    try {
        auto routed = route(request);
        if (auto* answer = std::get_if<ApiResponse>(&routed)) {
            response = std::move(*answer);
        } else {
            const ApiRoute* chosen = std::get<const ApiRoute*>(routed);
            failure = chosen->failure;
            // A copy: a test may replace the table entry while the handler runs.
            ApiServer::Handler handler = chosen->handler;
            handled = true;
            if (chosen->grouped && IdempotencyStore::available()) {
                wasGrouped = true;
                response = co_await groupedWrite(std::move(handler), std::move(request), claim);
            } else {
                if (claim && IdempotencyStore::available())
                    tx.emplace();
                QCoro::Task<ApiResponse> task = handler(std::move(request));
                if (tx && !task.isReady()) {
                    // The handler waits for something: other requests run meanwhile and must
                    // not write into this transaction. What it wrote so far is kept as it stands.
                    tx->commit();
                    tx.reset();
                }
                HandlerAnswer answer = co_await answerOf(std::move(task));
                if (takesBackWrites(answer))
                    tx.reset(); // its answer alone is kept below, in a transaction of its own
                response = std::move(answer.response);
            }
        }
    } catch (const DbBusyError&) {
        undo();
        co_return finish(busyResponse());
    } catch (const DbUnavailableError& unavailable) {
        // Not kept for its key (no 5xx is): a resend after the mend is carried out.
        undo();
        co_return finish(unavailableResponse(unavailable, asked));
    } catch (const RefusedError& refused) {
        // A handler's refusal is its answer (answerOf); this one came from around it, such as a
        // grouped handler that waited and ended outside its group.
        undo();
        co_return finish(refusedResponse(refused));
    } catch (const std::exception& e) {
        undo();
        if (diskFull(e))
            co_return finish(diskFullResponse(e));
        if (!failure)
            throw;
        AppLogger::error(failure->log,
            { { QStringLiteral("method"), QString::fromLatin1(method) }, { QStringLiteral("path"), path } },
            errorText(e));
        co_return finish(busyOr(failureResponse(*failure)));
    } catch (...) {
        undo();
        throw;
    }
    if (wasGrouped) {
        // groupedWrite kept the answer and released the key.
    } else if (claim) {
        // The router's own answers (404, 405, 415) came before any route ran: never kept.
        const bool keep = handled && keptForRetry(response);
        try {
            if (keep && IdempotencyStore::available()) {
                if (!tx)
                    tx.emplace();
                IdempotencyStore::keepInFile(claim, response);
                IdempotencyStore::forget(claim);
            } else if (keep) {
                IdempotencyStore::keepInMemory(claim, response);
            } else {
                IdempotencyStore::forget(claim);
            }
            if (tx)
                tx->commit();
        } catch (const std::exception& e) {
            // Neither the writes nor their answer are in the file: the caller may try again.
            tx.reset();
            IdempotencyStore::release(claim);
            if (diskFull(e))
                co_return finish(diskFullResponse(e));
            AppLogger::error(QStringLiteral("保存请求结果失败"), { { QStringLiteral("path"), path } },
                QString::fromUtf8(e.what()));
            if (dynamic_cast<const DbBusyError*>(&e))
                co_return finish(busyResponse());
            co_return finish(ApiServer::errorResponse(QStringLiteral("服务器内部错误"), 500));
        }
        IdempotencyStore::wake(claim);
    } else if (tx) {
        tx->commit();
    }
    co_return finish(busyOr(std::move(response)));
}

// What the head alone decides: the pipeline answers without a handler (foreign Host, refused
// caller, unknown path, wrong method, wrong content type), or the body limit of the route.
ApiHttp::HeadVerdict ApiServerPrivate::screen(const ApiRequest& head)
{
    ApiHttp::HeadVerdict verdict;
    verdict.maxBody = ApiServer::kJsonBodyLimit;
    if (!hostAllowed(head) || head.method == "OPTIONS" || adminStage(head)) {
        verdict.withoutBody = true;
        return verdict;
    }
    const ApiRoute* chosen = match(head.method, head.path);
    if (!chosen || (chosen->jsonBody && !ApiServer::checkContentType(head))) {
        verdict.withoutBody = true;
        return verdict;
    }
    if (chosen->maxBody > 0)
        verdict.maxBody = chosen->maxBody;
    else if (isOpen(head.method, head.path) && ApiServer::requireAdminAuth(head))
        verdict.maxBody = ApiServer::kOpenBodyLimit; // anyone may send these: phones' bodies are small
    return verdict;
}
