#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

// The optional local language model: an outside runner ("llama-cli") started once per
// question with the model file found by OrvantaModelLocator. Without either file every call
// answers null and the assistant works from its knowledge base alone.
class OrvantaLlm
{
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout { 120'000 };
    // A runner that writes more than this on either stream is stopped.
    static constexpr qint64 kMaxStreamBytes = 1024 * 1024;

    static OrvantaLlm& instance();

    bool ready() const { return m_ready; }
    QString modelPath() const { return m_modelPath; }
    QString cliPath() const { return m_cliPath; }
    QString libDir() const { return m_libDir; }
    // Why the last init or generate gave no result; null when nothing went wrong.
    QString lastError() const { return m_lastError; }

    // Looks for the model and the runner; answers whether both were found.
    QCoro::Task<bool> init();

    // The runner's cleaned answer, or null. Never fails. One runner runs at a time: a call
    // made meanwhile waits its turn. When `owner` is given and is gone by then, the call is
    // dropped without starting a runner.
    QCoro::Task<QString> generate(QString system, QString user, int maxTokens, QObject* owner = nullptr);

    // The runner's standard output reduced to the answer's text (loading lines, prompt echo,
    // speed lines, block pictures, escape sequences and control characters dropped).
    static QString cleanOutput(const QString& output);
    // The runner's arguments for one question.
    static QStringList runnerArguments(
        const QString& modelPath, const QString& system, const QString& user, int maxTokens);
    // Whether a runner is running now.
    static bool runnerRunning();

    // Test seams: a shorter time-out, and a fresh instance state.
    static void setTimeoutForTest(std::chrono::milliseconds timeout);
    static void resetForTest();

private:
    OrvantaLlm() = default;

    bool m_ready = false;
    QString m_modelPath;
    QString m_cliPath;
    QString m_libDir;
    QString m_lastError;
};
