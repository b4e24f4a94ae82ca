/*
 * Keeps the assistant's messages in one list and emits a signal after each change, so a view can
 * follow by index. open() starts two background tasks and appends the greeting; ask() finds the
 * reply and the fitting actions at once, appends the question and a placeholder, and leaves
 * answer() to swap the placeholder for the final text. The language model is optional: without it
 * the knowledge base's reply is shown as it stands. Each coroutine holds a QPointer to the
 * conversation and checks it after waiting, before touching the list.
 */
#include "core/assistant/assistant_conversation.h"

#include "core/assistant/orvanta_llm.h"
#include "core/assistant/orvanta_model_locator.h"
#include "core/notify/notice_host.h"
#include "core/platform/clock.h"

#include <QDir>
#include <QPointer>
#include <QSaveFile>

namespace
{
// The model is asked to reword only replies that say they may be wrong.
bool uncertain(const QString& reply)
{
    return reply.contains(QStringLiteral("怕说错")) || reply.contains(QStringLiteral("换个说法"));
}
} // namespace

AssistantConversation::AssistantConversation(OrvantaActionExecutor* executor, QObject* parent)
    : QObject(parent)
    , m_executor(executor)
{
}

const QString& AssistantConversation::greeting()
{
    static const QString text
        = QStringLiteral("您好，我是拓岚饭店小助手。装机、点餐结账、打印、支付、内网穿透，问我即可。");
    return text;
}
const QString& AssistantConversation::modelReadyText()
{
    static const QString text = QStringLiteral("小模型已就绪，可以更自然地对话。");
    return text;
}
const QString& AssistantConversation::modelFoundText()
{
    static const QString text = QStringLiteral("已找到小模型，对话会更自然。");
    return text;
}
// Besides being shown, this text is the mark by which answer() recognises the message it has to
// take out again.
const QString& AssistantConversation::placeholderText()
{
    static const QString text = QStringLiteral("…");
    return text;
}

QString AssistantConversation::pastedQuestion(const QString& clipboardText)
{
    QString text = clipboardText;
    // The pair goes first so that a Windows line break becomes one space: "a\r\nb" gives "a b",
    // where the single replacements alone would leave two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Cut on a character, never inside a surrogate pair.
    if (text.size() > kMaxQuestionChars) {
        int cut = kMaxQuestionChars;
        // If the 1,000th unit is the first half of a pair, its second half would be cut off, so
        // the text ends at 999 units.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

// The signal follows the change, so a slot can already read the new message at that index.
// Inserting at 0 shifts the index of every message after it.
void AssistantConversation::insert(int index, AssistantMessage message)
{
    m_msgs.insert(index, std::move(message));
    emit inserted(index);
}

void AssistantConversation::open()
{
    // Neither task is awaited. Both put their notice at index 0, so it stands above the greeting
    // whether the task ends before or after the greeting is appended.
    warmUp();
    searchModel();
    // Both ids must stay in the catalogue: byId answers nullptr for an unknown id, and the result
    // is dereferenced here.
    insert(int(m_msgs.size()),
        { greeting(), false,
            { *OrvantaActions::byId(QStringLiteral("food.pos")),
                *OrvantaActions::byId(QStringLiteral("food.checkout")) } });
}

QCoro::Task<void> AssistantConversation::warmUp()
{
    QPointer<AssistantConversation> self(this);
    OrvantaLlm& llm = OrvantaLlm::instance();
    const bool ready = co_await llm.init();
    if (ready && self) {
        const QString answer = co_await llm.generate(
            QStringLiteral("你是拓岚助手，回答要短。"), QStringLiteral("怎么结账"), 40, this);
        if (!answer.isNull()) {
            // The self-test's answer, for whoever installs a model; a failure to write it is
            // of no concern to the screen.
            const QString dir = OrvantaModelLocator::appDataDir();
            if (QDir().mkpath(dir)) {
                // QSaveFile replaces the target only on commit, so a write that breaks off leaves
                // the previous answer in place.
                QSaveFile file(QDir(dir).filePath(QStringLiteral("last_llm_answer.txt")));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write((Clock::nowIso() + QLatin1Char(' ') + answer).toUtf8());
                    file.commit();
                }
            }
        }
    }
    // Reached only after the self-test has finished, so the ready notice comes later than the
    // model's init.
    if (self && ready)
        self->insert(0, { modelReadyText(), false, {} });
}

QCoro::Task<void> AssistantConversation::searchModel()
{
    QPointer<AssistantConversation> self(this);
    const QString found = co_await OrvantaModelLocator::findModel();
    if (self && !found.isEmpty())
        self->insert(0, { modelFoundText(), false, {} });
}

bool AssistantConversation::ask(const QString& question)
{
    const QString q = question.trimmed();
    if (q.isEmpty())
        return false;
    QList<OrvantaAction> actions;
    QStringList seen;
    for (const OrvantaAction& a : suggestActions(q)) {
        if (seen.contains(a.id))
            continue;
        seen << a.id;
        actions << a;
    }
    const QString reply = m_kb.answer(q).reply;
    insert(int(m_msgs.size()), { q, true, {} });
    // Added last, before answer() starts, because answer() looks for the placeholder at the end of
    // the list. When the model is not used, answer() runs to its end inside this call.
    insert(int(m_msgs.size()), { placeholderText(), false, {} });
    answer(q, reply, actions);
    return true;
}

// The parameters are taken by value because they must outlive the caller while the coroutine is
// suspended.
QCoro::Task<void> AssistantConversation::answer(QString question, QString reply, QList<OrvantaAction> actions)
{
    QPointer<AssistantConversation> self(this);
    OrvantaLlm& llm = OrvantaLlm::instance();
    if (llm.ready() && uncertain(reply)) {
        const QString better = co_await llm.generate(
            QStringLiteral("你是拓岚饭店小助手，只教用饭店软件。回答短、分步、大白话。"), question, 120,
            this);
        // A rewording of eight characters or fewer, an empty one included, is dropped and the
        // knowledge base's reply stays; nine are enough to replace it.
        if (better.size() > 8)
            reply = better;
    }
    if (!self)
        co_return;
    // The fromUser check keeps a question that consists of just "…" from being taken for the
    // placeholder.
    if (!m_msgs.isEmpty() && m_msgs.last().text == placeholderText() && !m_msgs.last().fromUser) {
        m_msgs.removeLast();
        // After the removal the size equals the index the message had: with four messages the last
        // one was at 3, and 3 is sent.
        emit removed(int(m_msgs.size()));
    }
    insert(int(m_msgs.size()), { reply, false, actions });
}

QCoro::Task<void> AssistantConversation::run(OrvantaAction action)
{
    QPointer<AssistantConversation> self(this);
    // Without an executor the action counts as not done, and the user is told which entry to click
    // instead.
    const bool done = m_executor ? co_await m_executor->execute(action) : false;
    if (!self)
        co_return;
    if (done) {
        QString text = QStringLiteral("已为您打开：") + action.label;
        if (!action.hint.isEmpty())
            text += QStringLiteral("（") + action.hint + QStringLiteral("）");
        NoticeHost::show({}, text, NoticeKind::Success);
    } else {
        NoticeHost::show(
            {}, QStringLiteral("请在主软件里点「") + action.label + QStringLiteral("」"), NoticeKind::Info);
    }
}
