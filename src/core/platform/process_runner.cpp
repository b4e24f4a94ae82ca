/*
 * Starts an outside program, feeds it input, collects both output streams and reports one
 * ProcessResult. run() is a coroutine: it offers the call to the interceptor, then loops on the
 * process's state, suspended until that state changes or the deadline passes. The output watch
 * works beside the loop from Qt signals; it only sets a flag and kills, and the loop then sees the
 * state change. The outcome is decided once, after the loop.
 */
#include "core/platform/process_runner.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QProcess>

namespace
{
ProcessRunner::Interceptor& interceptor()
{
    static ProcessRunner::Interceptor i;
    return i;
}

// How long a killed process may take to be reaped before we stop waiting for it.
constexpr std::chrono::milliseconds kReapWait { 2000 };

// Waits until the process's state changes or the deadline passes.
QCoro::Task<void> stateChangeOrDeadline(QProcess* process, const QDeadlineTimer& deadline)
{
    // A deadline that has just passed leaves 0, raised to 1 ms, so the wait is short and the
    // caller's loop checks again.
    const auto left = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 1));
    co_await qCoro(process, &QProcess::stateChanged, left);
}
} // namespace

void ProcessRunner::setInterceptor(Interceptor i)
{
    interceptor() = std::move(i);
}

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments, QByteArray input,
    std::chrono::milliseconds timeout, qint64 outputLimit)
{
    if (interceptor()) {
        if (auto answer = interceptor()(program, arguments, input))
            co_return *answer;
    }

    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);

    const QDeadlineTimer deadline(timeout);
    bool fed = false;
    bool timedOut = false;
    bool overLimit = false;
    if (outputLimit > 0) {
        // Output stays buffered in the process object: a chatty program is stopped before it
        // fills the memory.
        const auto watch = [&process, &overLimit, outputLimit] {
            // Output still in the pipe can raise these signals after the kill; one kill is enough.
            if (overLimit)
                return;
            // bytesAvailable() counts the current read channel only, hence the switch to standard
            // error and back. The streams are not added up: with a limit of 100, 80 bytes on each
            // pass, 101 on one do not.
            const qint64 out = process.bytesAvailable();
            process.setReadChannel(QProcess::StandardError);
            const qint64 err = process.bytesAvailable();
            process.setReadChannel(QProcess::StandardOutput);
            if (out > outputLimit || err > outputLimit) {
                overLimit = true;
                process.kill();
            }
        };
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, watch);
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, watch);
    }
    process.start(QIODevice::ReadWrite);
    for (;;) {
        if (!fed && process.state() == QProcess::Running) {
            // Written once the process runs; Qt pushes the rest as the pipe drains.
            if (!input.isEmpty())
                process.write(input);
            // Also done for empty input: a program that reads to end of file would otherwise wait
            // until the time-out.
            process.closeWriteChannel();
            fed = true;
        }
        // Tested before the deadline, so a process that ended just as its time ran out is not
        // reported as timed out.
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            timedOut = true;
            process.kill();
            const QDeadlineTimer reap(kReapWait);
            while (process.state() != QProcess::NotRunning && !reap.hasExpired())
                co_await stateChangeOrDeadline(&process, reap);
            break;
        }
        co_await stateChangeOrDeadline(&process, deadline);
    }

    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    // The order matters: a process killed here also shows CrashExit, so both kill flags are tested
    // before it.
    if (overLimit) {
        result.outcome = ProcessResult::Outcome::TooMuchOutput;
        result.errorText
            = QStringLiteral("%1 wrote more than %2 bytes and was killed").arg(program).arg(outputLimit);
    } else if (timedOut) {
        result.outcome = ProcessResult::Outcome::TimedOut;
        result.errorText = QStringLiteral("%1 did not finish within %2 ms and was killed")
                               .arg(program)
                               .arg(timeout.count());
    } else if (process.error() == QProcess::FailedToStart) {
        result.outcome = ProcessResult::Outcome::FailedToStart;
        result.errorText = QStringLiteral("%1 could not be started: %2").arg(program, process.errorString());
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = ProcessResult::Outcome::Crashed;
        result.errorText = QStringLiteral("%1 crashed: %2").arg(program, process.errorString());
    } else {
        result.outcome = ProcessResult::Outcome::Finished;
        result.exitCode = process.exitCode();
    }
    co_return result;
}
