#pragma once

// A station folder for a real start inside a test: the start's console lines captured, the
// assistant's model looked for in the folder, a fixed clock; and the sqlite3 shell, for files
// changed as another program would change them.
#include "core/assistant/orvanta_llm.h"
#include "core/assistant/orvanta_model_locator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/sse_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QDateTime>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace StartupStation
{
inline QStringList*& capturedLines()
{
    static QStringList* lines = nullptr;
    return lines;
}

inline void captureLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (QStringList* lines = capturedLines())
        lines->append(text);
}

// A new standalone station in `dir`, nothing stored yet; its console lines go to `lines`.
inline void open(const QTemporaryDir& dir, const QDateTime& now, QStringList* lines)
{
    DBHelper::closeDb();
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath("prefs.ini"));
    Clock::setNow(now);
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    OrvantaModelLocator::resetForTest();
    OrvantaModelLocator::setAppDataDirForTest(dir.filePath("appdata"));
    OrvantaLlm::resetForTest();
    Prefs::clear();
    lines->clear();
    capturedLines() = lines;
    qInstallMessageHandler(captureLine);
}

inline void close()
{
    SSEService::instance().stop();
    qInstallMessageHandler(nullptr);
    capturedLines() = nullptr;
    AppLogger::setSink({});
    DBHelper::closeDb();
    Clock::reset();
    OrvantaModelLocator::resetForTest();
    OrvantaLlm::resetForTest();
}

// Runs statements on a file through the sqlite3 shell, as another program would; its output
// lines, or nothing when the shell failed.
inline std::optional<QStringList> sqliteShell(const QString& path, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { path, sql });
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "sqlite3 failed:" << p.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
} // namespace StartupStation
