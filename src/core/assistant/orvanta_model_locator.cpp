#include "core/assistant/orvanta_model_locator.h"

#include "core/assistant/async_turn.h"
#include "core/utils/app_error.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace
{
struct LocatorState {
    QString cached;
    QString appDataOverride;
    std::optional<QStringList> candidatesOverride;
};
LocatorState& state()
{
    static LocatorState s;
    return s;
}

AsyncTurn& searchTurn()
{
    static AsyncTurn turn;
    return turn;
}

void say(const QString& line)
{
    qInfo().noquote() << line;
}

// The copy reads and writes this much at a time (2 MiB).
constexpr qint64 kChunkBytes = 2 * 1024 * 1024;

bool isModelFile(const QFileInfo& info)
{
    return info.exists() && info.isFile() && info.size() > OrvantaModelLocator::kMinModelBytes;
}
} // namespace

const QString& OrvantaModelLocator::modelFileName()
{
    static const QString name = QStringLiteral("orvanta-food-ai-model.gguf");
    return name;
}

QString OrvantaModelLocator::appDataDir()
{
    if (!state().appDataOverride.isEmpty())
        return state().appDataOverride;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString OrvantaModelLocator::targetPath()
{
    return QDir(appDataDir()).filePath(modelFileName());
}

const QStringList& OrvantaModelLocator::candidates()
{
    static const QStringList phonePlaces = {
        QStringLiteral("/storage/emulated/0/orvanta/models/orvanta-food-ai-model.gguf"),
        QStringLiteral("/storage/emulated/0/Download/orvanta/models/orvanta-food-ai-model.gguf"),
        QStringLiteral("/storage/emulated/0/orvanta/models/orvanta-food-v1-q4_k_m.gguf"),
    };
    return state().candidatesOverride ? *state().candidatesOverride : phonePlaces;
}

QString OrvantaModelLocator::cachedPath()
{
    return state().cached;
}

void OrvantaModelLocator::setAppDataDirForTest(const QString& dir)
{
    state().appDataOverride = dir;
}
void OrvantaModelLocator::setCandidatesForTest(const QStringList& list)
{
    state().candidatesOverride = list;
}
void OrvantaModelLocator::resetForTest()
{
    state() = {};
}

QCoro::Task<QString> OrvantaModelLocator::findModel()
{
    // One search at a time: a second one waits for a copy under way and then finds it cached.
    co_await searchTurn().take();
    QString found;
    try {
        found = co_await search();
    } catch (...) {
        found = QString();
    }
    searchTurn().release();
    co_return found;
}

QCoro::Task<QString> OrvantaModelLocator::search()
{
    if (!state().cached.isEmpty() && QFileInfo(state().cached).isFile())
        co_return state().cached;

    const QString target = targetPath();
    const QStringList list = candidates();
    for (const QString& candidate : list) {
        try {
            const QFileInfo info(candidate);
            if (!info.exists())
                continue;
            if (!info.isFile())
                throw AppError(QStringLiteral("not a file"));
            if (info.size() <= kMinModelBytes)
                continue;
            QFile probe(candidate);
            if (!probe.open(QIODevice::ReadOnly))
                throw AppError(probe.errorString());
            probe.close();
            const QFileInfo have(target);
            if (!have.isFile() || have.size() != info.size()) {
                say(QStringLiteral("[LLM-MODEL] copy ") + candidate + QStringLiteral(" -> ") + target);
                co_await copyInChunks(candidate, target);
            }
            state().cached = target;
            say(QStringLiteral("[LLM-MODEL] use ") + target);
            co_return target;
        } catch (const std::exception& e) {
            say(QStringLiteral("[LLM-MODEL] fail ") + candidate + QStringLiteral(" ")
                + QString::fromUtf8(e.what()));
        }
    }
    if (isModelFile(QFileInfo(target))) {
        state().cached = target;
        co_return target;
    }
    say(QStringLiteral("[LLM-MODEL] not found"));
    co_return QString();
}

namespace
{
// The copy itself, on a worker thread: it touches only the two files it is given and answers
// a null text when whole, else what went wrong. Written into a temporary file beside the
// target and renamed over it only when whole: a half-copied file is never taken for a model,
// and a failure leaves no temporary behind.
QString copyFile(const QString& from, const QString& to)
{
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return QStringLiteral("cannot create ") + QFileInfo(to).absolutePath();
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    const qint64 expected = in.size();
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    qint64 copied = 0;
    QByteArray buffer;
    for (;;) {
        buffer = in.read(kChunkBytes);
        if (buffer.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                return in.errorString();
            break;
        }
        if (out.write(buffer) != buffer.size())
            return out.errorString();
        copied += buffer.size();
    }
    if (copied != expected)
        return QStringLiteral("read %1 of %2 bytes").arg(copied).arg(expected);
    if (!out.commit())
        return out.errorString();
    return QString();
}
} // namespace

QCoro::Task<void> OrvantaModelLocator::copyInChunks(QString from, QString to)
{
    // Hundreds of megabytes: a write may wait on the disk for longer than a screen can stand,
    // so the copy runs on a worker thread and the loop only waits for its answer.
    const auto work = [from, to] { return copyFile(from, to); };
    QFuture<QString> future = QtConcurrent::run(work);
    const QString failure = co_await future;
    if (!failure.isNull())
        throw AppError(failure);
}
