/*
 * Lists print queues and submits raw print data by running the lpstat and lp commands through
 * ProcessRunner. Both calls are coroutines that turn a ProcessResult into a small answer with an
 * ok flag, so a failed command is reported there and not thrown.
 */
#include "core/platform/spooler.h"

#include "core/platform/process_runner.h"

namespace
{
QString& lpProgram()
{
    static QString p;
    return p;
}
QString& lpstatProgram()
{
    static QString p;
    return p;
}
// An empty override means the bare command name, which QProcess looks up in PATH.
QString lp()
{
    return lpProgram().isEmpty() ? QStringLiteral("lp") : lpProgram();
}
QString lpstat()
{
    return lpstatProgram().isEmpty() ? QStringLiteral("lpstat") : lpstatProgram();
}
} // namespace

void Spooler::setPrograms(const QString& lpPath, const QString& lpstatPath)
{
    lpProgram() = lpPath;
    lpstatProgram() = lpstatPath;
}

QCoro::Task<Spooler::Listing> Spooler::listQueues(std::chrono::milliseconds timeout)
{
    Listing listing;
    const QStringList args { QStringLiteral("-e") };
    const ProcessResult run = co_await ProcessRunner::run(lpstat(), args, {}, timeout);
    // A command that ended with a non-zero code has no errorText, so the message is built from the
    // code, such as "lpstat exited with code 1".
    if (!run.succeeded()) {
        listing.error = run.errorText.isEmpty()
            ? QStringLiteral("%1 exited with code %2").arg(lpstat()).arg(run.exitCode)
            : run.errorText;
        co_return listing;
    }
    listing.ok = true;
    // One queue per line, blanks dropped: "office\n\nlab \n" gives "office" and "lab". Empty
    // output is a success with no queues.
    const QString text = QString::fromUtf8(run.standardOutput).trimmed();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (!name.isEmpty())
            listing.queues << name;
    }
    co_return listing;
}

QCoro::Task<Spooler::Submission> Spooler::submitRaw(
    QString queue, QByteArray data, QString title, std::chrono::milliseconds timeout)
{
    // Each value is its own argument: a quote or a space in a queue name needs no escaping.
    const QStringList args { QStringLiteral("-d"), queue, QStringLiteral("-o"), QStringLiteral("raw"),
        QStringLiteral("-t"), title };
    // The arguments name no file, so lp takes the document from standard input, where data is fed.
    const ProcessResult run = co_await ProcessRunner::run(lp(), args, data, timeout);
    Submission submission;
    submission.ok = run.succeeded();
    if (run.outcome != ProcessResult::Outcome::Finished)
        submission.error = run.errorText;
    co_return submission;
}
