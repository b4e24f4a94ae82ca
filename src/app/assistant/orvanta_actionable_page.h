#pragma once

#include "core/assistant/assistant_conversation.h"

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/widgets/bottom_sheet.h"
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QPropertyAnimation;

// The assistant's chat screen: quick-question chips, the conversation, the question field
// with paste and send, and the sheet of all one-tap actions. Actions are carried out by the
// executor it is given (without one, the host bridge's, opening screens above this one).
class OrvantaActionableAssistantPage : public QWidget
{
    Q_OBJECT
public:
    OrvantaActionableAssistantPage(
        QString product, std::unique_ptr<OrvantaActionExecutor> executor, QWidget* parent = nullptr);
    ~OrvantaActionableAssistantPage() override;

    QString product() const { return m_product; }
    AssistantConversation* conversation() const { return m_conv; }
    // The bubbles shown, oldest first (one per message).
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

private:
    QWidget* makeBubble(const AssistantMessage& message);
    void send();
    void paste();
    void runAction(const OrvantaAction& action);
    void scrollToEndSoon();
    void slideTo(int value);
    int bubbleMaxWidth() const;

    QString m_product;
    std::unique_ptr<OrvantaActionExecutor> m_executor;
    AssistantConversation* m_conv = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLineEdit* m_input = nullptr;
    QPointer<BottomSheet> m_sheet;
    QPointer<QPropertyAnimation> m_scrollAnim;
    bool m_followEnd = false;
};
