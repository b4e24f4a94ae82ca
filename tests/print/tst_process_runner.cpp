// The process runner that printing (and later the other outside programs) goes through.

#include "core/platform/process_runner.h"

#include <QtTest>

#include <QCoroTask>

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

// Runs ordinary system programs through ProcessRunner::run() and compares outcome, exit code and
// output, then repeats the call with an interceptor in place. Outcome and exit code are separate:
// a program that ends by itself is Finished whatever its code, while -1 stands in the rows where
// no code was obtained.
class TstProcessRunner : public QObject
{
    Q_OBJECT
private slots:
    void run_data();
    void run();
    void interceptor();
};

void TstProcessRunner::run_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    // Binary input with NULs comes back byte for byte.
    const QByteArray binary("\x1b\x40\x00\x1c\x26\xb2\xcb\x00\xff", 9);
    QTest::newRow("stdin to stdout") << "cat" << QStringList {} << binary << int(Outcome::Finished) << 0
                                     << binary;
    // Each argument arrives whole: no shell splits or expands it.
    QTest::newRow("arguments intact")
        << "printf" << QStringList { "%s|", "a b", "it's", "$HOME", "*" } << QByteArray()
        << int(Outcome::Finished) << 0 << QByteArray("a b|it's|$HOME|*|");
    QTest::newRow("exit code") << "sh" << QStringList { "-c", "echo out; exit 3" } << QByteArray()
                               << int(Outcome::Finished) << 3 << QByteArray("out\n");
    QTest::newRow("missing program") << "/nonexistent/orvanta-lp" << QStringList {} << QByteArray()
                                     << int(Outcome::FailedToStart) << -1 << QByteArray();
    // Output written before the kill is kept. exec makes sleep the very process that gets killed,
    // so no child is left with the pipe open.
    QTest::newRow("killed at the time-out")
        << "sh" << QStringList { "-c", "echo started; exec sleep 30" } << QByteArray()
        << int(Outcome::TimedOut) << -1 << QByteArray("started\n");
    // 3 << 20 is 3145728 bytes, far more than a pipe holds, so the runner has to keep feeding
    // while the program reads.
    QTest::newRow("large input drains") << "wc" << QStringList { "-c" } << QByteArray(3 << 20, 'x')
                                        << int(Outcome::Finished) << 0 << QByteArray::number(3 << 20) + "\n";
}

void TstProcessRunner::run()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, outcome);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    const ProcessResult r = QCoro::waitFor(ProcessRunner::run(program, arguments, input, 1500ms));
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.exitCode, exitCode);
    // Trimmed on both sides, because some versions of wc put blanks before the count.
    QCOMPARE(r.standardOutput.trimmed(), output.trimmed());
    // Exit code 3 is Finished but not a success, so both conditions are needed.
    QCOMPARE(r.succeeded(), outcome == int(Outcome::Finished) && exitCode == 0);
    // The error text tells about the runner's own failures; a nonzero exit code leaves it empty.
    QCOMPARE(r.errorText.isEmpty(), outcome == int(Outcome::Finished));
}

void TstProcessRunner::interceptor()
{
    QList<QStringList> seen;
    ProcessRunner::setInterceptor(
        [&](const QString& program, const QStringList& args, const QByteArray& input) {
            // Flattens a call into program, arguments and input. The echo call passes no input, so
            // its record ends with an empty string.
            seen << (QStringList { program } + args + QStringList { QString::fromLatin1(input) });
            // An empty optional means "not mine", and the runner starts the real program.
            if (program != "reg.exe")
                return std::optional<ProcessResult> {};
            ProcessResult answer;
            answer.outcome = Outcome::Finished;
            answer.exitCode = 0;
            answer.standardOutput = "recorded";
            return std::optional<ProcessResult>(answer);
        });
    // Answered by the interceptor: no such program exists here.
    const ProcessResult faked = QCoro::waitFor(ProcessRunner::run("reg.exe", { "query", "HKCU" }, "in"));
    QVERIFY(faked.succeeded());
    QCOMPARE(faked.standardOutput, QByteArray("recorded"));
    // Let through: the real program runs.
    const ProcessResult real = QCoro::waitFor(ProcessRunner::run("echo", { "real" }));
    QCOMPARE(real.standardOutput, QByteArray("real\n"));
    QCOMPARE(seen, QList<QStringList>({ { "reg.exe", "query", "HKCU", "in" }, { "echo", "real", "" } }));
    // This class has no cleanup(), and the lambda refers to the local list, so it is removed
    // before the function returns.
    ProcessRunner::setInterceptor({});
}

QTEST_MAIN(TstProcessRunner)
#include "tst_process_runner.moc"
