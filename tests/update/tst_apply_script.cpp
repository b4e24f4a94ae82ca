// The update script run for real under sh in a temporary tree whose path holds blanks, a
// quote and "$": it ends only the program started from its own path (a copy elsewhere runs
// on), copies the staging folder over the program's folder, removes the staging folder and
// itself, and starts the program again in the program's folder, wherever it is run from.

#include "../waits.h"
#include "core/platform/app_paths.h"
#include "core/update/update_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace
{
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QList<qint64> startsIn(const QString& dir)
{
    QList<qint64> pids;
    for (const QByteArray& line : readAll(dir + "/starts.log").split('\n'))
        if (!line.trimmed().isEmpty())
            pids << line.trimmed().toLongLong();
    return pids;
}

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}
} // namespace

class TstApplyScript : public QObject
{
    Q_OBJECT
private slots:
    void appliesStagedFiles();
};

void TstApplyScript::appliesStagedFiles()
{
    const QString standIn = QCoreApplication::applicationDirPath() + "/update_standin";
    QVERIFY2(QFile::exists(standIn), qPrintable(standIn));
    QTemporaryDir dir;
    const QString appDir = dir.filePath("my app's $HOME dir");
    const QString otherDir = dir.filePath("other copy");
    QVERIFY(QDir().mkpath(appDir));
    QVERIFY(QDir().mkpath(otherDir));
    const QString exe = appDir + "/orvanta";
    const QString other = otherDir + "/orvanta";
    QVERIFY(QFile::copy(standIn, exe));
    QVERIFY(QFile::copy(standIn, other));
    QVERIFY(writeFile(appDir + "/data.txt", "old"));

    AppPaths::setExeDir(appDir);
    UpdateService::setExecutablePathForTests(exe);
    QVERIFY(writeFile(UpdateService::stagingDir() + "/data.txt", "new"));
    QVERIFY(writeFile(UpdateService::stagingDir() + "/plugins/新插件.so", "plugin"));
    QVERIFY(UpdateService::writeApplyScript());
    QVERIFY(
        readAll(UpdateService::scriptPath()).contains("'" + QFile::encodeName(appDir).replace("'", "'\\''")));

    QProcess running;
    running.start(exe, {});
    QVERIFY(running.waitForStarted());
    QProcess bystander;
    bystander.start(other, {});
    QVERIFY(bystander.waitForStarted());
    QTRY_COMPARE(startsIn(appDir).size(), 1);
    QTRY_COMPARE(startsIn(otherDir).size(), 1);

    // Run from another folder, as a user or a desktop would: the program still starts in its own.
    const QString elsewhere = dir.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QProcess sh;
    sh.setWorkingDirectory(elsewhere);
    sh.start("sh", { UpdateService::scriptPath() });
    QVERIFY(sh.waitForFinished(120000));
    QCOMPARE(sh.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sh.exitCode(), 0);

    QVERIFY(running.waitForFinished(kSlowWaitMs)); // ended by the script
    QCOMPARE(bystander.state(), QProcess::Running); // same name, another path
    QCOMPARE(readAll(appDir + "/data.txt"), QByteArray("new"));
    QCOMPARE(readAll(appDir + "/plugins/新插件.so"), QByteArray("plugin"));
    QVERIFY(!QFileInfo::exists(UpdateService::stagingDir()));
    QVERIFY(!QFileInfo::exists(UpdateService::scriptPath()));
    // Started again from its own path.
    QTRY_COMPARE_WITH_TIMEOUT(startsIn(appDir).size(), 2, kSlowWaitMs);
    const qint64 restarted = startsIn(appDir).last();
    QVERIFY(alive(restarted));
    const QList<QByteArray> folders = readAll(appDir + "/folders.log").trimmed().split('\n');
    QCOMPARE(folders.size(), 2);
    QCOMPARE(QString::fromLocal8Bit(folders.last()), QDir(appDir).canonicalPath());
    ::kill(pid_t(restarted), SIGKILL);
    bystander.kill();
    bystander.waitForFinished(5000);
    UpdateService::setExecutablePathForTests({});
    AppPaths::reset();
}

QTEST_MAIN(TstApplyScript)
#include "tst_apply_script.moc"
