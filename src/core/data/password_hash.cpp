#include "core/data/password_hash.h"

#include "core/utils/app_error.h"
#include "core/utils/secure_compare.h"

#include <QCryptographicHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <sodium.h>

#include <atomic>
#include <optional>

namespace
{
std::atomic<bool> s_lightCost { false };

// Once per process (thread-safe static); the library is safe to use from any thread afterwards.
bool libraryReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Each hash holds its memory cost (64 MiB) while it runs: two at a time bound both the memory
// and the cores a flood of logins can take.
QThreadPool& pool()
{
    static QThreadPool* workers = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *workers;
}

QByteArray oldDigest(const QString& password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex();
}

std::optional<QString> tryHash(const QString& password)
{
    if (!libraryReady())
        return std::nullopt;
    const QByteArray bytes = password.toUtf8();
    const bool light = s_lightCost.load();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, bytes.constData(), quint64(bytes.size()),
            light ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            light ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return std::nullopt;
    return QString::fromLatin1(out);
}
} // namespace

QString PasswordHash::hash(const QString& password)
{
    const std::optional<QString> stored = tryHash(password);
    if (!stored)
        throw AppError(QStringLiteral("密码加密失败，请稍后重试"));
    return *stored;
}

bool PasswordHash::isOldDigest(const QString& stored)
{
    if (stored.size() != 64)
        return false;
    for (const QChar c : stored)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

PasswordHash::Check PasswordHash::verify(const QString& password, const QString& stored)
{
    if (isOldDigest(stored)) {
        const bool same = constantTimeEquals(oldDigest(password), stored.toLatin1());
        return { same, same };
    }
    if (!stored.startsWith(QLatin1String("$argon2id$")) || stored.size() >= crypto_pwhash_STRBYTES)
        return {};
    if (!libraryReady())
        return {};
    const QByteArray bytes = password.toUtf8();
    const QByteArray text = stored.toLatin1(); // NUL-terminated, as the library reads it
    return { crypto_pwhash_str_verify(text.constData(), bytes.constData(), quint64(bytes.size())) == 0,
        false };
}

// The work and its future are locals: g++ 12 mishandles temporaries (a capturing lambda
// among them) inside a co_await expression.
QCoro::Task<QString> PasswordHash::hashLater(QString password)
{
    const auto work = [password] { return tryHash(password); };
    QFuture<std::optional<QString>> future = QtConcurrent::run(&pool(), work);
    const std::optional<QString> stored = co_await future;
    if (!stored)
        throw AppError(QStringLiteral("密码加密失败，请稍后重试"));
    co_return *stored;
}

QCoro::Task<PasswordHash::Check> PasswordHash::verifyLater(QString password, QString stored)
{
    const auto work = [password, stored] { return verify(password, stored); };
    QFuture<Check> future = QtConcurrent::run(&pool(), work);
    const Check result = co_await future;
    co_return result;
}

void PasswordHash::setLightCostForTest(bool light)
{
    s_lightCost.store(light);
}
