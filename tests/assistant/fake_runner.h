#pragma once

#include "../fixtures_dir.h"

// The model runner's stand-in (tests/fixtures/fake_llama_cli.sh) installed into a temporary
// executable folder, sparse model files, and the process table's view of running runners.

#include "core/assistant/orvanta_llm.h"
#include "core/assistant/orvanta_model_locator.h"
#include "core/platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace fakellm
{

// A file of that size that takes no disk space.
inline bool makeSparse(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// Processes (children of this one unless told otherwise) whose command line names this program (zombies
// excluded; the runner's own short-lived subshells are its children, not ours).
inline int processesRunning(const QString& program, bool oursOnly = true)
{
    const QByteArray parent = QByteArray::number(QCoreApplication::applicationPid());
    int n = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool isPid = false;
        pid.toInt(&isPid);
        if (!isPid)
            continue;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        const QByteArray stat = status.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || (oursOnly && fields.at(1) != parent))
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(program.toUtf8()))
            ++n;
    }
    return n;
}

struct Runner {
    QTemporaryDir exe; // the executable's folder
    QTemporaryDir data; // the application-support folder
    QString dir; // where the fake and its files sit

    // where: "llamaruntime" or "beside"; empty installs nothing.
    explicit Runner(const QString& where = QStringLiteral("llamaruntime"))
    {
        AppPaths::setExeDir(exe.path());
        OrvantaModelLocator::resetForTest();
        OrvantaModelLocator::setAppDataDirForTest(data.path());
        OrvantaModelLocator::setCandidatesForTest({});
        OrvantaLlm::resetForTest();
        if (!where.isEmpty())
            install(where);
    }
    ~Runner()
    {
        OrvantaModelLocator::resetForTest();
        OrvantaLlm::resetForTest();
        AppPaths::reset();
    }
    void install(const QString& where)
    {
        dir = where == QLatin1String("beside") ? exe.path() : exe.filePath(QStringLiteral("llamaruntime"));
        QDir().mkpath(dir);
        const QString target = cli();
        QFile::remove(target);
        QVERIFY(QFile::copy(fixturesDir() + QStringLiteral("/fake_llama_cli.sh"), target));
        QVERIFY(QFile::setPermissions(target,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    }
    QString cli() const { return dir + QStringLiteral("/llama-cli"); }
    // A model in the application-support folder, just over the minimum size.
    QString addModel(qint64 size = 60 * 1024 * 1024) const
    {
        const QString path = OrvantaModelLocator::targetPath();
        makeSparse(path, size);
        return path;
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(dir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void say(const QString& text) const { write(QStringLiteral("out.txt"), text.toUtf8()); }
    QStringList args() const
    {
        QFile f(dir + QStringLiteral("/args.bin"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out = QString::fromUtf8(f.readAll()).split(QChar(0));
        out.removeLast();
        return out;
    }
    int runs() const
    {
        QFile f(dir + QStringLiteral("/runs.log"));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("start")) : 0;
    }
    int live() const { return processesRunning(cli()); }
    // Including any left behind by a killed parent.
    int anywhere() const { return processesRunning(cli(), false); }
};

} // namespace fakellm
