#pragma once

#include "core/assistant/orvanta_actions.h"
#include "core/assistant/orvanta_knowledge.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

// Whatever carries out an assistant action; answers true when it did.
class OrvantaActionExecutor
{
public:
    virtual ~OrvantaActionExecutor() = default;
    virtual QCoro::Task<bool> execute(OrvantaAction action) = 0;
};

// One message of the conversation.
struct AssistantMessage {
    QString text;
    bool fromUser = false;
    QList<OrvantaAction> actions;
};

// The assistant screen's conversation without its widgets: opening (model warm-up, model
// search, greeting), asking and carrying out actions. Work that finishes after the
// conversation is gone changes nothing.
class AssistantConversation : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxQuestionChars = 1000;

    AssistantConversation(OrvantaActionExecutor* executor, QObject* parent = nullptr);

    const QList<AssistantMessage>& messages() const { return m_msgs; }

    // Starts the model's warm-up and search in the background and adds the greeting.
    void open();
    // Asks a question; false (and nothing added) when it is empty once trimmed.
    bool ask(const QString& question);
    // Carries the action out through the executor, then tells the user how it went.
    QCoro::Task<void> run(OrvantaAction action);

    static const QString& greeting();
    static const QString& modelReadyText();
    static const QString& modelFoundText();
    static const QString& placeholderText();
    // A pasted text as the question field takes it: line breaks as spaces, at most 1,000
    // characters.
    static QString pastedQuestion(const QString& clipboardText);

signals:
    void inserted(int index);
    void removed(int index);

private:
    void insert(int index, AssistantMessage message);
    QCoro::Task<void> warmUp();
    QCoro::Task<void> searchModel();
    QCoro::Task<void> answer(QString question, QString reply, QList<OrvantaAction> actions);

    OrvantaActionExecutor* m_executor;
    OrvantaKnowledge m_kb { QStringLiteral("food") };
    QList<AssistantMessage> m_msgs;
};
