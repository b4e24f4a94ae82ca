#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// What became of one outside process.
struct ProcessResult {
    enum class Outcome {
        Finished, // exited by itself; exitCode holds its code
        FailedToStart, // missing program, no permission...
        TimedOut, // killed after its time-out
        Crashed, // ended by a signal
        TooMuchOutput, // killed when a stream passed its output limit
    };
    Outcome outcome = Outcome::FailedToStart;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    // Why it did not finish, for log lines; empty when it finished.
    QString errorText;

    bool succeeded() const { return outcome == Outcome::Finished && exitCode == 0; }
};

// Runs outside programs with an argument list (never through a shell), feeds them standard
// input, and kills any that outlives its time-out, so no caller waits for ever.
class ProcessRunner
{
public:
    // outputLimit > 0: a process that writes more bytes than that on either stream is killed.
    static QCoro::Task<ProcessResult> run(QString program, QStringList arguments, QByteArray input = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(30), qint64 outputLimit = 0);

    // Test seam: sees every run first; an answer replaces the real process, nullopt lets it run.
    using Interceptor = std::function<std::optional<ProcessResult>(
        const QString& program, const QStringList& arguments, const QByteArray& input)>;
    static void setInterceptor(Interceptor interceptor);
};
