#include "core/assistant/orvanta_model_locator.h"

#include "core/assistant/async_turn.h"
#include "core/utils/app_error.h"

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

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

// Small enough that one read and one write stay well inside an event-loop turn.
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

QCoro::Task<void> OrvantaModelLocator::copyInChunks(QString from, QString to)
{
    // Written into a temporary file beside the target and renamed over it only when whole:
    // a half-copied file is never taken for a model. A failure leaves no temporary behind.
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        throw AppError(QStringLiteral("cannot create ") + QFileInfo(to).absolutePath());
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw AppError(in.errorString());
    const qint64 expected = in.size();
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        throw AppError(out.errorString());
    qint64 copied = 0;
    QByteArray buffer;
    for (;;) {
        buffer = in.read(kChunkBytes);
        if (buffer.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                throw AppError(in.errorString());
            break;
        }
        if (out.write(buffer) != buffer.size())
            throw AppError(out.errorString());
        copied += buffer.size();
        // Let the screens breathe between chunks.
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(0);
        co_await tick;
    }
    if (copied != expected)
        throw AppError(QStringLiteral("read %1 of %2 bytes").arg(copied).arg(expected));
    if (!out.commit())
        throw AppError(out.errorString());
}
