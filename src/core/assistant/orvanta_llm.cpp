/*
 * Runs an outside command-line model once per question and reduces what it prints to the bare
 * answer. init() has to succeed first: it records the model and runner paths that generate() uses,
 * and until then generate() returns a null text. Calls to generate() queue on one shared turn,
 * which each holds only while its process runs. Failures don't reach the caller as exceptions of
 * the standard kind; they become a null result plus a text in m_lastError.
 */
#include "core/assistant/orvanta_llm.h"

#include "core/assistant/async_turn.h"
#include "core/assistant/orvanta_model_locator.h"
#include "core/platform/app_paths.h"
#include "core/platform/process_runner.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{
// Returned by reference so that the test seams can overwrite it; generate() reads it at each
// start, so a change applies from the next run.
std::chrono::milliseconds& timeoutSetting()
{
    static std::chrono::milliseconds t = OrvantaLlm::kDefaultTimeout;
    return t;
}

// The single turn shared by generate() and runnerRunning(). Each take() needs exactly one
// release() on every path out, or later callers stay waiting.
AsyncTurn& runnerTurn()
{
    static AsyncTurn turn;
    return turn;
}

void say(const QString& line)
{
    qInfo().noquote() << line;
}

// Counts code points, not UTF-16 units, so an emoji outside the basic plane counts as 1 where
// size() would say 2. The length limits below rely on this.
int charCount(const QString& s)
{
    return int(s.toUcs4().size());
}

QStringList splitLines(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}
QString joinTrimmed(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).trimmed();
}

// The prefixes are compared case-sensitively with the untrimmed line, which is why "  /" can
// demand its two leading spaces. Blank lines count as loading lines too, and cleanOutput() relies
// on that when it removes the first line kept.
bool isLoadingLine(const QString& line)
{
    static const QStringList starts = { QStringLiteral("llama"), QStringLiteral("main:"),
        QStringLiteral("ggml"), QStringLiteral("available"), QStringLiteral("  /"), QStringLiteral("build"),
        QStringLiteral("model"), QStringLiteral("ftype"), QStringLiteral("modalities"),
        QStringLiteral("Loading model"), QStringLiteral("Error:") };
    for (const QString& s : starts)
        if (line.startsWith(s))
            return true;
    return line.contains(QStringLiteral("Prompt:")) || line.contains(QStringLiteral("server exited"))
        || line.trimmed().isEmpty();
}

// Terminal escape sequences (CSI, OSC and two-byte forms), then every control character but
// the line break: what is left is shown as plain text.
QString dropControls(const QString& text)
{
    static const QRegularExpression escapes(
        QStringLiteral("\\x1B(?:\\[[0-?]*[ -/]*[@-~]|\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)?|[@-Z\\\\-_])"));
    QString s = text;
    // Whole sequences go before the single characters. Removing only the ESC from "\x1B[31mOK"
    // would leave "[31mOK" in the answer.
    s.remove(escapes);
    QString out;
    out.reserve(s.size());
    // Tabs and carriage returns are control characters and go as well. Surrogate halves have a
    // category of their own, so emoji survive this walk over UTF-16 units.
    for (const QChar c : s)
        if (c == QLatin1Char('\n') || c.category() != QChar::Other_Control)
            out.append(c);
    return out;
}
} // namespace

OrvantaLlm& OrvantaLlm::instance()
{
    static OrvantaLlm llm;
    return llm;
}

void OrvantaLlm::setTimeoutForTest(std::chrono::milliseconds timeout)
{
    timeoutSetting() = timeout;
}

// Resets the paths, flags and time-out but not the runner's turn, so a run under way still holds
// it.
void OrvantaLlm::resetForTest()
{
    instance() = OrvantaLlm();
    timeoutSetting() = kDefaultTimeout;
}

bool OrvantaLlm::runnerRunning()
{
    return runnerTurn().busy();
}

QCoro::Task<bool> OrvantaLlm::init()
{
    m_lastError = QString();
    const QString model = co_await OrvantaModelLocator::findModel();
    if (model.isEmpty()) {
        m_lastError = QStringLiteral("未找到小模型（orvanta/models）");
        m_ready = false;
        co_return false;
    }
    m_modelPath = model;
    const QDir exe(AppPaths::exeDir());
    const QString inRuntime = exe.filePath(QStringLiteral("llamaruntime/llama-cli"));
    const QString beside = exe.filePath(QStringLiteral("llama-cli"));
    // The runtime folder wins over a runner lying beside the program. The library folder is set in
    // the same branch so that it belongs to the runner chosen.
    if (QFileInfo(inRuntime).isFile()) {
        m_cliPath = inRuntime;
        m_libDir = exe.filePath(QStringLiteral("llamaruntime"));
    } else if (QFileInfo(beside).isFile()) {
        m_cliPath = beside;
        m_libDir = exe.path();
    } else {
        m_lastError = QStringLiteral("未找到 llamaruntime");
        m_ready = false;
        co_return false;
    }
    say(QStringLiteral("[LLM-ENGINE] ready cli=") + m_cliPath + QStringLiteral(" lib=") + m_libDir);
    m_ready = true;
    co_return true;
}

// The prompt ends with "assistant:" on its own line, the marker after which cleanOutput() cuts if
// the runner echoes the prompt. Change both together.
QStringList OrvantaLlm::runnerArguments(
    const QString& modelPath, const QString& system, const QString& user, int maxTokens)
{
    const QString prompt = QStringLiteral("system:\n") + system + QStringLiteral("\nuser:\n") + user
        + QStringLiteral("\nassistant:\n");
    return { QStringLiteral("-m"), modelPath, QStringLiteral("-p"), prompt, QStringLiteral("-n"),
        QString::number(maxTokens), QStringLiteral("--temp"), QStringLiteral("0.5"),
        QStringLiteral("--single-turn"), QStringLiteral("--simple-io"),
        QStringLiteral("--no-display-prompt") };
}

// The texts are taken by value because the coroutine may be suspended long after the caller's own
// strings are gone.
QCoro::Task<QString> OrvantaLlm::generate(QString system, QString user, int maxTokens, QObject* owner)
{
    if (!m_ready)
        co_return QString();
    // Remembered separately, because a null guard alone can't tell a call made without an owner
    // from one whose owner has since been destroyed.
    const bool owned = owner != nullptr;
    const QPointer<QObject> guard(owner);
    co_await runnerTurn().take();
    // Both conditions are checked again after the wait: the owner may have gone, and another
    // init() may have cleared m_ready. The turn is already held here, so it is given back before
    // leaving.
    if ((owned && !guard) || !m_ready) {
        runnerTurn().release();
        co_return QString();
    }
    ProcessResult result;
    // A standard exception is turned into a failed outcome so that control still reaches the
    // release below.
    try {
        result = co_await ProcessRunner::run(m_cliPath, runnerArguments(m_modelPath, system, user, maxTokens),
            {}, timeoutSetting(), kMaxStreamBytes);
    } catch (const std::exception& e) {
        result.outcome = ProcessResult::Outcome::FailedToStart;
        result.errorText = QString::fromUtf8(e.what());
    }
    runnerTurn().release();

    // Only the outcome decides here. A non-zero exit code is logged, and the output is still
    // judged by its text.
    if (result.outcome != ProcessResult::Outcome::Finished) {
        m_lastError = QStringLiteral("gen-fail: ") + result.errorText;
        co_return QString();
    }
    const QString out = QString::fromUtf8(result.standardOutput).trimmed();
    const QString err = QString::fromUtf8(result.standardError).trimmed();
    say(QStringLiteral("[LLM-ENGINE] code=%1 outlen=%2 err=%3")
            .arg(result.exitCode)
            .arg(out.size())
            .arg(err.size()));
    if (!err.isEmpty())
        say(QStringLiteral("[LLM-ENGINE] stderr=") + err.left(150));
    const QString answer = cleanOutput(out);
    // Fewer than 8 code points is treated as no answer, as is text that still shows signs of
    // loading.
    if (charCount(answer) >= 8 && !answer.contains(QStringLiteral("Loading model"))
        && !answer.contains(QStringLiteral("▄")))
        co_return answer;
    m_lastError = QStringLiteral("weak out code=%1 ").arg(result.exitCode) + err;
    co_return QString();
}

QString OrvantaLlm::cleanOutput(const QString& output)
{
    QString text = output.trimmed();

    // 1. Loading and banner lines, only when the output is more than a short answer.
    QStringList lines = splitLines(text);
    // Applies from four lines up, so a short answer that happens to begin with a word like "model"
    // is left alone.
    if (lines.size() > 3) {
        QStringList kept;
        for (const QString& line : lines)
            if (!isLoadingLine(line))
                kept << line;
        // A leading ">" marks an echoed input line. Blank lines were dropped above, so the first
        // kept line is the one carrying it.
        if (joinTrimmed(kept).startsWith(QLatin1Char('>')) && !kept.isEmpty())
            kept.removeFirst();
        text = joinTrimmed(kept);
    }

    // 2. What follows the last "assistant:" of an echoed prompt.
    const int said = text.lastIndexOf(QStringLiteral("assistant:"));
    // 10 is the length of "assistant:".
    if (said >= 0)
        text = text.mid(said + 10).trimmed();

    // 3. The interactive prompt: what follows the last "> ", without its first line and
    // without speed and exit lines, when that leaves a real answer.
    const int prompt = text.lastIndexOf(QStringLiteral("> "));
    if (prompt >= 0) {
        QString rest = text.mid(prompt + 2);
        const int nl = rest.indexOf(QLatin1Char('\n'));
        // The rest of the prompt's own line is the echoed question. From "> hi\nOpen the till
        // first\n[ 9 t/s ]" this leaves the last two lines, and the filter below then drops the
        // speed line.
        if (nl >= 0)
            rest = rest.mid(nl + 1);
        QStringList kept;
        for (const QString& line : splitLines(rest))
            if (!line.contains(QStringLiteral("t/s")) && !line.contains(QStringLiteral("Exiting")))
                kept << line;
        rest = joinTrimmed(kept);
        // Protects answers that use "> " themselves: "设置 > 备份" would leave only "备份", 2
        // characters, so the text stays whole.
        if (charCount(rest) > 6)
            text = rest;
    }

    // 4. Blank lines and block pictures.
    QStringList kept;
    for (const QString& line : splitLines(text))
        if (!line.trimmed().isEmpty() && !line.contains(QStringLiteral("▄"))
            && !line.contains(QStringLiteral("▀")) && !line.contains(QStringLiteral("█")))
            kept << line;
    text = joinTrimmed(kept);

    // Trimmed once more, since removing an escape sequence can expose spaces at either end.
    return dropControls(text).trimmed();
}
