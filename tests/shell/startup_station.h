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
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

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
// A copy `to` of the file `writing` (with its journal) taken while its writer was in the middle of
// a write in rollback-journal mode: the copy holds part of the write, its journal what the write
// replaced. The write marks 3,000 operation-log rows '写入中' and runs `alsoWritten` beside them;
// the writer then takes it back, so `writing` itself ends as it was.
inline void copyMidWrite(const QString& writing, const QString& to, const QString& alsoWritten)
{
    {
        QSqlDatabase writer
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mid_write"));
        writer.setDatabaseName(writing);
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode = DELETE")));
        q.finish();
        QVERIFY(q.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO operation_logs (employee_id, employee_name, action, detail, created_at) "
            "SELECT 1, '管理员', '开班', hex(randomblob(300)), '2026-12-14T09:20:00.000' FROM n")));
        // A small cache writes changed pages into the file before the write ends.
        QVERIFY(q.exec(QStringLiteral("PRAGMA cache_size = 8")));
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        QVERIFY(q.exec(QStringLiteral("UPDATE operation_logs SET action = '写入中'")));
        QVERIFY(q.exec(alsoWritten));
        QVERIFY(QFileInfo(writing + QStringLiteral("-journal")).size() > 0);
        QVERIFY(QFile::copy(writing, to));
        QVERIFY(QFile::copy(writing + QStringLiteral("-journal"), to + QStringLiteral("-journal")));
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        q.finish();
        writer.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("mid_write"));
}
} // namespace StartupStation
