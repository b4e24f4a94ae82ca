// The local model: finding and copying the model file, finding the runner, running it (one
// at a time, killed at its time-out or when it writes too much) and cleaning its output.

#include "fake_runner.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <sys/resource.h>

using namespace fakellm;
using namespace std::chrono_literals;

namespace
{
// Runs OrvantaModelLocator and OrvantaLlm against temporary folders and a scripted runner, so
// neither a real model nor a real llama-cli is needed. A test puts sparse files and runner
// settings in place first, then waits for findModel(), or for init() and after it generate(). It
// judges the outcome by the returned string, lastError(), the files left on disk and the log. The
// log reaches the tests through a Qt message handler that fills m_lines, so the exact wording of
// the "[LLM-MODEL]" and "[LLM-ENGINE]" lines is part of what is checked.
constexpr qint64 kMin = OrvantaModelLocator::kMinModelBytes;

// A Qt message handler is a plain function without a context argument, so it reaches the running
// test's list through this pointer. It is null between tests.
QStringList* g_lines = nullptr;
QtMessageHandler g_previous = nullptr;
// Records the bare text, then passes the message on to the handler it replaced, so the test log
// still shows it.
void captureLine(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_lines)
        g_lines->append(text);
    if (g_previous)
        g_previous(type, context, text);
}
} // namespace

// Qt Test calls init() and cleanup() around each data row as well as each test function, so
// m_lines starts empty for a row and holds nothing from the row before.
class TstOrvantaLlm : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_lines.clear();
        g_lines = &m_lines;
        // The returned handler is kept both for forwarding in captureLine() and for putting back
        // in cleanup().
        g_previous = qInstallMessageHandler(captureLine);
    }
    void cleanup()
    {
        // The old handler goes back before the pointer is cleared, so captureLine() is out of use
        // by then.
        qInstallMessageHandler(g_previous);
        g_lines = nullptr;
    }
    void findModel_data();
    void findModel();
    void copyFailingHalfWayLeavesNothing();
    void searchWaitsForCopyUnderWay();
    void runnerPlaces_data();
    void runnerPlaces();
    void runnerArguments();
    void cleaning_data();
    void cleaning();
    void generateOutcomes_data();
    void generateOutcomes();
    void runnerThatCannotStart_data();
    void runnerThatCannotStart();
    void killedAtTimeOut();
    void oneRunnerAtATime();
    void generateBeforeInit();

private:
    // Matches the start of a line, for messages whose tail varies, such as the reason after "fail
    // <path> ". Lines known in full are checked with contains() instead.
    bool printed(const QString& start) const
    {
        for (const QString& l : m_lines)
            if (l.startsWith(start))
                return true;
        return false;
    }
    QStringList m_lines;
};

// ===== Model search =====

void TstOrvantaLlm::findModel_data()
{
    QTest::addColumn<qint64>("first"); // size of candidate 1; -1 none, -2 a folder
    QTest::addColumn<qint64>("second"); // size of candidate 2; -1 none
    QTest::addColumn<qint64>("target"); // size already in the application-support folder; -1 none
    QTest::addColumn<int>("expect"); // 0 none, 1 candidate 1, 2 candidate 2, 3 the copy alone
    // Whether a "[LLM-MODEL] copy " line must appear, which tells a fresh copy from a target that
    // was already good enough.
    QTest::addColumn<bool>("copies");
    // The limit is exclusive: a file of kMin bytes counts as no model, and kMin + 1 in the next
    // row is the smallest one accepted.
    QTest::newRow("exactly the minimum is ignored") << kMin << qint64(-1) << qint64(-1) << 0 << false;
    QTest::newRow("one byte more is used") << kMin + 1 << qint64(-1) << qint64(-1) << 1 << true;
    // Length is what decides here: a target of kMin + 1 bytes matches the candidate's kMin + 1 and
    // is kept, while in the next row kMin + 5 against kMin + 1 brings a new copy.
    QTest::newRow("same length: no copy") << kMin + 1 << qint64(-1) << kMin + 1 << 1 << false;
    QTest::newRow("other length: copied again") << kMin + 5 << qint64(-1) << kMin + 1 << 1 << true;
    // With no candidate on the phone, a copy made earlier is enough by itself; the next row holds
    // that copy to the same exclusive minimum.
    QTest::newRow("only the copy") << qint64(-1) << qint64(-1) << kMin + 1 << 3 << false;
    QTest::newRow("copy at the minimum") << qint64(-1) << qint64(-1) << kMin << 0 << false;
    QTest::newRow("small first, second used") << qint64(100) << kMin + 10 << qint64(-1) << 2 << true;
    QTest::newRow("folder skipped") << qint64(-2) << kMin + 10 << qint64(-1) << 2 << true;
}

void TstOrvantaLlm::findModel()
{
    QFETCH(qint64, first);
    QFETCH(qint64, second);
    QFETCH(qint64, target);
    QFETCH(int, expect);
    QFETCH(bool, copies);
    Runner r;
    QTemporaryDir phone;
    const QString c1 = phone.filePath("orvanta/models/orvanta-food-ai-model.gguf");
    const QString c2 = phone.filePath("Download/orvanta/models/orvanta-food-ai-model.gguf");
    OrvantaModelLocator::setCandidatesForTest({ c1, c2 });
    // Creates a folder that bears the model's file name, so the path exists but cannot be used as
    // a file.
    if (first == -2)
        QDir().mkpath(c1);
    else if (first >= 0)
        QVERIFY(makeSparse(c1, first));
    if (second >= 0)
        QVERIFY(makeSparse(c2, second));
    if (target >= 0)
        QVERIFY(makeSparse(OrvantaModelLocator::targetPath(), target));

    const QString found = QCoro::waitFor(OrvantaModelLocator::findModel());
    // The result must be null, and the failed search must leave no cached path that a later search
    // would answer with.
    if (expect == 0) {
        QVERIFY(found.isNull());
        QVERIFY(m_lines.contains("[LLM-MODEL] not found"));
        QVERIFY(OrvantaModelLocator::cachedPath().isEmpty());
        return;
    }
    const QString tgt = OrvantaModelLocator::targetPath();
    // The caller gets the path of the copy, whichever candidate it came from.
    QCOMPARE(found, tgt);
    QCOMPARE(OrvantaModelLocator::cachedPath(), tgt);
    // For expect 3 this picks c2, which does no harm: the value is read only when a copy is
    // expected, and that row expects none.
    const QString used = expect == 1 ? c1 : c2;
    QCOMPARE(printed("[LLM-MODEL] copy "), copies);
    if (copies) {
        QVERIFY(m_lines.contains("[LLM-MODEL] copy " + used + " -> " + tgt));
        QCOMPARE(QFileInfo(tgt).size(), QFileInfo(used).size());
    }
    if (expect != 3)
        QVERIFY(m_lines.contains("[LLM-MODEL] use " + tgt));
    // A folder in the candidate's place is reported as a failure, while a file that is too small
    // or absent is passed over without a "fail" line.
    QCOMPARE(printed("[LLM-MODEL] fail " + c1 + " "), first == -2);
    // No temporary copy is left beside the model.
    QCOMPARE(
        QDir(r.data.path()).entryList(QDir::Files), QStringList { OrvantaModelLocator::modelFileName() });
    // The next search answers the cached path without looking again.
    m_lines.clear();
    // The log was emptied just before, so a line printed by a second look at the disk would show
    // up in the next check.
    QCOMPARE(QCoro::waitFor(OrvantaModelLocator::findModel()), tgt);
    QVERIFY(m_lines.isEmpty());
}

// Uses the process's file size limit to break the copy, then checks that the failed search cleans
// up after itself and reports no model.
void TstOrvantaLlm::copyFailingHalfWayLeavesNothing()
{
    // The process may write files of 30 MiB at most: the copy of a 60 MiB candidate fails
    // part-way through, as on a full disk.
    Runner r;
    QTemporaryDir phone;
    const QString big = phone.filePath("a.gguf");
    const QString small = phone.filePath("b.gguf");
    // The candidate has to be made before the limit is lowered, since growing a file to 60 MiB
    // would then fail too.
    QVERIFY(makeSparse(big, 60 * 1024 * 1024));
    OrvantaModelLocator::setCandidatesForTest({ big });
    rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is changed. The hard limit stays, so the old value can be set again
    // without special rights.
    rlimit capped = old;
    capped.rlim_cur = 30 * 1024 * 1024;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the copying code can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &capped), 0);
    const QString found = QCoro::waitFor(OrvantaModelLocator::findModel());
    // Limit and signal go back before the checks, because a failing QVERIFY returns from the
    // function at once and would leave later tests with the 30 MiB cap.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    QVERIFY(found.isNull());
    // The "copy" line shows that the candidate was accepted and copying began, so the failure
    // comes from the copy and not from the search.
    QVERIFY(printed("[LLM-MODEL] copy " + big));
    QVERIFY(printed("[LLM-MODEL] fail " + big + " "));
    QVERIFY(m_lines.contains("[LLM-MODEL] not found"));
    // Neither the target nor a temporary part of it is left.
    QVERIFY(QDir(r.data.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(OrvantaModelLocator::cachedPath().isEmpty());
}

// Starts two searches on one thread and expects them to share a single copy, both ending with the
// same path.
void TstOrvantaLlm::searchWaitsForCopyUnderWay()
{
    Runner r;
    QTemporaryDir phone;
    const QString c = phone.filePath("m.gguf");
    QVERIFY(makeSparse(c, 80 * 1024 * 1024));
    OrvantaModelLocator::setCandidatesForTest({ c });
    QString a, b;
    bool aDone = false, bDone = false;
    // The lambdas are named variables on purpose: a coroutine made from a lambda reaches its
    // captures through the closure object, which must live until the coroutine ends.
    auto first = [&]() -> QCoro::Task<void> {
        a = co_await OrvantaModelLocator::findModel();
        aDone = true;
    };
    auto second = [&]() -> QCoro::Task<void> {
        b = co_await OrvantaModelLocator::findModel();
        bDone = true;
    };
    // A QCoro task runs at once up to its first suspension and goes on after the returned task is
    // dropped, so this call comes back with the copy still unfinished.
    first();
    // The copy is under way (it runs in chunks) when the second search starts.
    QVERIFY(!aDone);
    second();
    // Spins the event loop, which both coroutines need in order to resume, and gives up after 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(aDone && bDone, 30000);
    QCOMPARE(a, OrvantaModelLocator::targetPath());
    QCOMPARE(b, a);
    // One "copy" line for two searches proves that the second neither started its own copy nor
    // took the unfinished file.
    QCOMPARE(m_lines.filter(QRegularExpression("^\\[LLM-MODEL\\] copy ")).size(), 1);
    QCOMPARE(QFileInfo(a).size(), 80 * 1024 * 1024);
}

// ===== The runner =====

void TstOrvantaLlm::runnerPlaces_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<bool>("model");
    QTest::addColumn<QString>("expectDir"); // "" for not ready
    QTest::addColumn<QString>("error");
    // "beside" is installed first and still loses, so the order of installation does not matter.
    QTest::newRow("both: llamaruntime wins")
        << QStringList { "beside", "llamaruntime" } << true << "llamaruntime"
        << "";
    // "." means the executable's own folder; the test turns it into the full path.
    QTest::newRow("beside the executable") << QStringList { "beside" } << true << "."
                                           << "";
    // This row has a model and the next one has a runner, so each message is tied to the one thing
    // that is absent.
    QTest::newRow("no runner") << QStringList {} << true << ""
                               << "未找到 llamaruntime";
    QTest::newRow("no model") << QStringList { "llamaruntime" } << false << ""
                              << "未找到小模型（orvanta/models）";
}

void TstOrvantaLlm::runnerPlaces()
{
    QFETCH(QStringList, installed);
    QFETCH(bool, model);
    QFETCH(QString, expectDir);
    QFETCH(QString, error);
    Runner r(QString {});
    for (const QString& where : installed)
        r.install(where);
    if (model)
        r.addModel();
    const bool ok = QCoro::waitFor(OrvantaLlm::instance().init());
    const OrvantaLlm& llm = OrvantaLlm::instance();
    QCOMPARE(ok, !expectDir.isEmpty());
    QCOMPARE(llm.ready(), ok);
    if (!ok) {
        QCOMPARE(llm.lastError(), error);
        return;
    }
    const QString dir = expectDir == "." ? r.exe.path() : r.exe.filePath(expectDir);
    QCOMPARE(llm.cliPath(), dir + "/llama-cli");
    // The library folder is the folder of the chosen llama-cli, not a fixed place.
    QCOMPARE(llm.libDir(), dir);
    QCOMPARE(llm.modelPath(), OrvantaModelLocator::targetPath());
    QVERIFY(llm.lastError().isNull());
    QVERIFY(m_lines.contains("[LLM-ENGINE] ready cli=" + dir + "/llama-cli lib=" + dir));
    // A later init that finds no runner sets ready back to false.
    QVERIFY(QFile::remove(llm.cliPath()));
    // With both places filled, the line above removed the copy in llamaruntime. The one beside the
    // executable must go too, or init() would fall back to it and succeed.
    if (installed.size() == 2)
        QVERIFY(QFile::remove(r.exe.filePath("llama-cli")));
    QVERIFY(!QCoro::waitFor(OrvantaLlm::instance().init()));
    QVERIFY(!llm.ready());
}

void TstOrvantaLlm::runnerArguments()
{
    Runner r;
    const QString model = r.addModel();
    r.say("先点结账，再选桌台收钱。");
    r.write("read_stdin", "");
    // A runner left waiting on an open standard input would run into this limit and give no
    // answer.
    OrvantaLlm::setTimeoutForTest(10s);
    QVERIFY(QCoro::waitFor(OrvantaLlm::instance().init()));
    const QString answer
        = QCoro::waitFor(OrvantaLlm::instance().generate("你是拓岚助手，回答短。", "怎么结账", 40));
    QCOMPARE(answer, QString("先点结账，再选桌台收钱。"));
    // The whole list is compared, order included. System text and question travel as one "-p"
    // argument that ends with "assistant:", and the 40 given to generate() becomes the value of
    // "-n".
    const QStringList expected { "-m", model, "-p",
        "system:\n你是拓岚助手，回答短。\nuser:\n怎么结账\nassistant:\n", "-n", "40", "--temp", "0.5",
        "--single-turn", "--simple-io", "--no-display-prompt" };
    QCOMPARE(r.args(), expected);
    // Standard input is closed: the runner read it to its end at once, and got nothing.
    QFile in(r.dir + "/stdin.txt");
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.size(), 0);
    // outlen counts UTF-16 units, not bytes: this answer has 12 characters, so 12 is printed,
    // although it takes 36 bytes in UTF-8.
    QVERIFY(m_lines.contains(QString("[LLM-ENGINE] code=0 outlen=%1 err=0").arg(answer.size())));
}

void TstOrvantaLlm::cleaning_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("plain answer") << "先点结账按钮。"
                                  << "先点结账按钮。";
    QTest::newRow("four loading lines, fifth kept")
        << "llama_model_loader: loaded\nggml_init: cpu\nllama_context: n_ctx = 512\nggml_backend: "
           "ok\n先点结账，再收钱。"
        << "先点结账，再收钱。";
    // The output is left whole although its first line looks like a loading line; the row above,
    // with five lines, does get filtered.
    QTest::newRow("three lines: no loading filter") << "llama ok\n第一步\n第二步"
                                                    << "llama ok\n第一步\n第二步";
    // Some of these lines match past their start: "a Prompt: b" and "the server exited" have their
    // mark further in, and "  /path" begins with blanks.
    QTest::newRow("every prefix dropped") << "main: x\navailable x\n  /path\nbuild: 1\nmodel x\nftype "
                                             "x\nmodalities x\nLoading model\nError: none\n"
                                             "a Prompt: b\nthe server exited\n\n答案在这里。"
                                          << "答案在这里。";
    // The echoed question goes even though the answer left has just four characters; compare
    // "short after prompt", where a two-line output stays as it is.
    QTest::newRow("leading > line dropped") << "llama a\nllama b\nllama c\n> 怎么结账\n点结账。"
                                            << "点结账。";
    // The output has the shape of the prompt that generate() passes, so a runner that echoes it
    // must not have the question taken for the answer.
    QTest::newRow("echoed prompt: after last assistant:")
        << "system:\n短\nuser:\n问\nassistant:\n先选桌，再收钱。"
        << "先选桌，再收钱。";
    // Text is cut on both sides: all up to the "> " line goes, and so do the speed line and
    // "Exiting..." after the answer.
    QTest::newRow("interactive prompt, speed lines")
        << "x\n> 怎么结账\n先选桌台，再点结账收钱。\n[ Prompt: 12.0 t/s ]\nExiting..."
        << "先选桌台，再点结账收钱。";
    QTest::newRow("short after prompt: text kept") << "> 问\n好的"
                                                   << "> 问\n好的";
    QTest::newRow("block pictures") << "▄▄▄\n█ █\n▀▀▀\n请点结账。"
                                    << "请点结账。";
    // Covers colour codes, a lone bell, a window title sequence that goes together with its text,
    // the carriage return and the tab that starts the second line.
    QTest::newRow("escapes and controls")
        << "\x1b[1;32m先点\x1b[0m结账\x07，\x1b]0;title\x07再收钱。\r\n\t第二行"
        << "先点结账，再收钱。\n第二行";
    QTest::newRow("markup stays text") << "<b>x</b> 加粗吗"
                                       << "<b>x</b> 加粗吗";
    // QCOMPARE takes a null and an empty QString as equal, so this row asks for no text and does
    // not say which of the two comes back.
    QTest::newRow("only loading lines") << "llama a\nggml b\nmodel c\nLoading model\n"
                                        << "";
}

void TstOrvantaLlm::cleaning()
{
    QFETCH(QString, output);
    QFETCH(QString, cleaned);
    // The cleaning is a static function of the text alone, so these rows need no runner, model or
    // init().
    QCOMPARE(OrvantaLlm::cleanOutput(output), cleaned);
}

void TstOrvantaLlm::generateOutcomes_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("answer"); // null: no answer
    QTest::addColumn<QString>("error"); // lastError starts with it
    // A null string, which differs from an empty one in the isNull() checks of the test.
    const QString none;
    QTest::newRow("good answer") << QByteArray("先点结账，再选桌收钱。") << QByteArray() << 0
                                 << QString("先点结账，再选桌收钱。") << none;
    // The exit code does not decide: usable text is returned even with code 3.
    QTest::newRow("non-zero exit, good answer") << QByteArray("先点结账，再选桌收钱。") << QByteArray("warn")
                                                << 3 << QString("先点结账，再选桌收钱。") << none;
    // Seven characters are too few and eight, in the next row, are enough. The error carries the
    // exit code and the runner's stderr, here "e".
    QTest::newRow("seven characters")
        << QByteArray("一二三四五六七") << QByteArray("e") << 0 << none << QString("weak out code=0 e");
    QTest::newRow("eight characters")
        << QByteArray("一二三四五六七八") << QByteArray() << 0 << QString("一二三四五六七八") << none;
    QTest::newRow("nothing") << QByteArray() << QByteArray("boom") << 1 << none
                             << QString("weak out code=1 boom");
    QTest::newRow("loading lines only") << QByteArray("llama a\nggml b\nllama c\nggml d\n") << QByteArray()
                                        << 0 << none << QString("weak out code=0 ");
    // Length is not the reason for refusal: the Chinese part alone has eight characters. A single
    // line keeps its "Loading model" through the cleaning, and such text is not accepted as an
    // answer.
    QTest::newRow("Loading model stays") << QByteArray("Loading model 很长很长的一句话") << QByteArray() << 0
                                         << none << QString("weak out code=0 ");
    // There are 20 block characters, well over eight, but the length is judged after cleaning,
    // which leaves nothing.
    QTest::newRow("blocks only") << QByteArray("▄▄▄▄▄▄▄▄▄▄\n██████████") << QByteArray() << 0 << none
                                 << QString("weak out code=0 ");
    // Two bytes that are not valid UTF-8 become two replacement characters, and the text around
    // them survives.
    QTest::newRow("invalid UTF-8") << QByteArray("先点结账\xff\xfe再收钱吧") << QByteArray() << 0
                                   << QString("先点结账\uFFFD\uFFFD再收钱吧") << none;
    // Going past the limit fails the call; the output is not cut short and used. The next row
    // shows that too much on stderr spoils even a good answer.
    QTest::newRow("over 1 MiB on stdout")
        << QByteArray(1024 * 1024 + 4096, 'a') << QByteArray() << 0 << none << QString("gen-fail: ");
    QTest::newRow("over 1 MiB on stderr")
        << QByteArray("先点结账，再选桌收钱。") << QByteArray(1024 * 1024 + 4096, 'e') << 0 << none
        << QString("gen-fail: ");
}

void TstOrvantaLlm::generateOutcomes()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, code);
    QFETCH(QString, answer);
    QFETCH(QString, error);
    Runner r;
    r.addModel();
    r.write("out.txt", out);
    r.write("err.txt", err);
    r.write("code", QByteArray::number(code));
    // A time-out is reported with "gen-fail: " as well, so the limit is long enough not to be
    // mistaken for the overflow rows' failure.
    OrvantaLlm::setTimeoutForTest(20s);
    OrvantaLlm& llm = OrvantaLlm::instance();
    QVERIFY(QCoro::waitFor(llm.init()));
    const QString got = QCoro::waitFor(llm.generate("s", "u", 40));
    QCOMPARE(got, answer);
    // QCOMPARE cannot tell null from empty, so this separate check holds generate() to null for
    // "no answer".
    QCOMPARE(got.isNull(), answer.isNull());
    // The instance is shared by all rows, so a good row that follows a failing one also needs the
    // earlier error to be gone.
    if (error.isNull())
        QVERIFY(llm.lastError().isNull());
    else
        QVERIFY2(llm.lastError().startsWith(error), qPrintable(llm.lastError()));
    // Short stderr is logged even when the answer was good; the row with more than 1 MiB is left
    // out.
    if (!err.isEmpty() && err.size() < 1000)
        QVERIFY(m_lines.contains("[LLM-ENGINE] stderr=" + QString::fromUtf8(err)));
}

void TstOrvantaLlm::runnerThatCannotStart_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("crash");
    QTest::newRow("not executable") << QByteArray("#!/bin/sh\necho hi\n") << false << false;
    // The literal is split because "E" is a hex digit and would be read as part of \x7f. It has 1
    // + 3 + 2 + 7 = 13 bytes, and the length 14 takes in its closing zero byte.
    QTest::newRow("wrong format") << QByteArray("\x7f"
                                                "ELF\x01\x02garbage",
        14) << true << false;
    QTest::newRow("crashes") << QByteArray() << true << true;
}

void TstOrvantaLlm::runnerThatCannotStart()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(bool, crash);
    Runner r;
    r.addModel();
    // The runner is given a good answer too, so a crash must lead to null, unlike the ordinary
    // exit with code 3 in generateOutcomes().
    if (crash) {
        r.say("先点结账，再选桌收钱。");
        r.write("crash", "");
    } else {
        QFile f(r.cli());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing flushes the content and ends the write access; Linux refuses to execute a file
        // that is still open for writing.
        f.close();
        QFile::setPermissions(r.cli(),
            executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                       : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    OrvantaLlm& llm = OrvantaLlm::instance();
    // init() succeeds with a runner that cannot run, so the fault first shows in generate().
    QVERIFY(QCoro::waitFor(llm.init()));
    QVERIFY(QCoro::waitFor(llm.generate("s", "u", 40)).isNull());
    // "gen-fail: " is 10 characters long, so a size above 10 means that a reason follows it.
    QVERIFY2(
        llm.lastError().startsWith("gen-fail: ") && llm.lastError().size() > 10, qPrintable(llm.lastError()));
}

void TstOrvantaLlm::killedAtTimeOut()
{
    Runner r;
    r.addModel();
    r.say("太晚了的回答，不该出现。");
    // 300 tenths are 30 seconds against a limit of 400 ms, so the answer cannot arrive in time.
    r.write("sleep_tenths", "300");
    OrvantaLlm::setTimeoutForTest(400ms);
    OrvantaLlm& llm = OrvantaLlm::instance();
    QVERIFY(QCoro::waitFor(llm.init()));
    QVERIFY(QCoro::waitFor(llm.generate("s", "u", 40)).isNull());
    QVERIFY2(llm.lastError().startsWith("gen-fail: "), qPrintable(llm.lastError()));
    // Killed and reaped: no runner is left.
    QCOMPARE(r.runs(), 1);
    QCOMPARE(r.anywhere(), 0);
    QVERIFY(!OrvantaLlm::runnerRunning());
}

void TstOrvantaLlm::oneRunnerAtATime()
{
    Runner r;
    r.addModel();
    r.say("先点结账，再选桌收钱。");
    r.write("sleep_tenths", "4");
    OrvantaLlm::setTimeoutForTest(20s);
    OrvantaLlm& llm = OrvantaLlm::instance();
    QVERIFY(QCoro::waitFor(llm.init()));

    int most = 0;
    QTimer sampler;
    // Samples every 20 ms while a runner takes about 0.4 seconds, so an overlap of two would be
    // seen.
    connect(&sampler, &QTimer::timeout, this, [&] { most = qMax(most, r.live()); });
    sampler.start(20);
    QStringList answers;
    int done = 0;
    auto ask = [&](QObject* owner) -> QCoro::Task<void> {
        answers << co_await llm.generate("s", "u", 40, owner);
        ++done;
    };
    // On the heap, because it has to be destroyed while its call is still waiting.
    auto* goneOwner = new QObject;
    QObject keptOwner;
    // Runs at once as far as starting the runner, which keeps the next two calls waiting behind
    // it.
    ask(nullptr);
    ask(goneOwner); // waits, and its screen closes meanwhile
    ask(&keptOwner);
    QVERIFY(OrvantaLlm::runnerRunning());
    delete goneOwner;
    // The call whose owner is gone must finish as well, with a null answer; a call that never
    // resumed would leave done at 2.
    QTRY_COMPARE_WITH_TIMEOUT(done, 3, 20000);
    sampler.stop();
    // Exactly 1: a 0 would mean that the sampler saw no runner at all and proved nothing.
    QCOMPARE(most, 1);
    QCOMPARE(r.runs(), 2); // the closed screen's call started no runner
    QCOMPARE(answers.count("先点结账，再选桌收钱。"), 2);
    QCOMPARE(answers.count(QString()), 1);
}

// Runner and model are both in place, so the missing init() is the sole reason for the null
// answer. No error text is set in this case.
void TstOrvantaLlm::generateBeforeInit()
{
    Runner r;
    r.addModel();
    r.say("先点结账，再选桌收钱。");
    OrvantaLlm& llm = OrvantaLlm::instance();
    QVERIFY(QCoro::waitFor(llm.generate("s", "u", 40)).isNull());
    QVERIFY(llm.lastError().isNull());
    QCOMPARE(r.runs(), 0);
}

// A QCoreApplication is enough: the coroutines and timers need an event loop but no display.
QTEST_GUILESS_MAIN(TstOrvantaLlm)
#include "tst_orvanta_llm.moc"
