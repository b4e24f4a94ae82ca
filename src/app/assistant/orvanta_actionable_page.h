#pragma once

#include "core/assistant/assistant_conversation.h"

#include <QHash>
#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

#include "app/widgets/bottom_sheet.h"
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QPropertyAnimation;
class AssistantBubble;

// The assistant's chat screen: quick-question chips, the conversation, the question field
// with paste and send, and the sheet of all one-tap actions. Actions are carried out by the
// executor it is given (without one, the host bridge's, opening screens above this one).
// A long conversation keeps widgets only for the bubbles in and near the view: each message's
// size is measured once, and a few bubble widgets are bound to the messages as they scroll by.
// A question and its answer are laid out together, once, and the slide to the end starts where
// the answer's first line shows.
class OrvantaActionableAssistantPage : public QWidget
{
    Q_OBJECT
public:
    OrvantaActionableAssistantPage(
        QString product, std::unique_ptr<OrvantaActionExecutor> executor, QWidget* parent = nullptr);
    ~OrvantaActionableAssistantPage() override;

    QString product() const { return m_product; }
    AssistantConversation* conversation() const { return m_conv; }
    // The bubbles shown, oldest first: the messages in and near the view, one widget each.
    QList<QWidget*> bubbles() const;
    // The all-actions sheet while it is open.
    BottomSheet* allActionsSheet() const { return m_sheet; }

    // The project's painted icon closest to a catalogue icon name.
    static QIcon actionIcon(const QString& materialName, const QColor& color, int size = 20);

    void showAllActions();

signals:
    // A bubble was added and laid out (for measurements and tests).
    void bubbleAdded(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A message's place in the conversation: the size of its text and the bubble's height.
    struct Row {
        QSize text;
        int height = 0;
        bool measured = false;
    };

    Row measure(const AssistantMessage& message);
    void measureAll();
    void messageInserted(int index);
    void messageRemoved(int index);
    bool ask(const QString& question);
    void layoutNow();
    void relayout();
    void updateShown();
    void bind(AssistantBubble* bubble, int index);
    void release(AssistantBubble* bubble);
    AssistantBubble* takeBubble(bool fromUser);
    QIcon buttonIcon(const QString& materialName);
    void send();
    void paste();
    void runAction(const OrvantaAction& action);
    void slideToNewEnd();
    void followEnd(int value);
    int bubbleMaxWidth() const;

    QString m_product;
    std::unique_ptr<OrvantaActionExecutor> m_executor;
    AssistantConversation* m_conv = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QList<Row> m_rows;
    QList<int> m_tops;
    int m_measuredWidth = -1;
    QMap<int, AssistantBubble*> m_shown; // message index -> its bubble
    QList<AssistantBubble*> m_free[2]; // waiting for reuse: the assistant's, the user's
    QHash<QString, QIcon> m_icons; // the answer buttons' icons by name
    int m_batch = 0; // > 0: messages change together, laid out once at the end
    QList<int> m_added; // added since the last layout
    bool m_newEnd = false; // a message was added at the end since the last layout
    bool m_settling = false; // laying out: the range changes on the way are not followed
    QLabel* m_probe[2] = { nullptr, nullptr }; // measures bot and user texts
    int m_buttonsHeight = -1;
    int m_hintHeight = -1;
    QLineEdit* m_input = nullptr;
    QPointer<BottomSheet> m_sheet;
    QPointer<QPropertyAnimation> m_scrollAnim;
    bool m_followEnd = false;
};
