// The assistant's chat screen and the host bridge: opening with and without a model, chips,
// the question field, paste, actions opening the real screens for each role, and work that
// ends after the screen closed.

#include "../shell/shell_fixture.h"
#include "../waits.h"
#include "app/assistant/food_host_bridge.h"
#include "app/assistant/orvanta_actionable_page.h"
#include "core/assistant/orvanta_actions.h"
#include "core/assistant/orvanta_knowledge.h"
#include "fake_runner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

using namespace shellfx;
using namespace fakellm;

namespace
{
// Stores a complete login, not just the role: name, role and login time are written together. The
// time comes from Clock, as elsewhere in these tests, and not from the system directly.
void setRole(const QString& role)
{
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("小王"));
    Prefs::setString(QStringLiteral("current_employee_role"), role);
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
}

// Gives an empty string when the bubble has no text label, so a comparison fails with a message
// instead of the test crashing on a null pointer.
QString bubbleText(QWidget* bubble)
{
    auto* label = bubble->findChild<QLabel*>(QStringLiteral("assistant_msg_text"));
    return label ? label->text() : QString();
}

// A window whose first page stands for the screen that opened the assistant.
struct Screen {
    std::unique_ptr<MyApp> app;
    // A plain pointer that Screen does not delete; the window receives it in the constructor. It
    // also serves as the widget from which the assistant is opened.
    QWidget* base = nullptr;

    // The size is set before showing, so the first layout already has the final width. A QVERIFY
    // that fails here records the failure and leaves the constructor, but the calling test goes
    // on.
    Screen()
    {
        base = new QWidget;
        base->setObjectName(QStringLiteral("base_page"));
        app = std::make_unique<MyApp>(base);
        app->resize(1100, 760);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    }
    Navigator* nav() const { return app->navigator(); }
    // An empty navigator gives an empty name, so this can be polled while screens change.
    QString topName() const { return nav()->top() ? nav()->top()->objectName() : QString(); }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    // Opens the assistant through the host bridge, as the program's own screens would, not by
    // building the page directly. The result is null if something other than the assistant ended
    // up on top.
    OrvantaActionableAssistantPage* open()
    {
        FoodHostBridge::openAssistant(base);
        return qobject_cast<OrvantaActionableAssistantPage*>(nav()->top());
    }
};

// Covers the bubbles that currently have widgets. In a long conversation that is fewer than the
// messages, so whole-conversation checks must read the conversation itself.
QStringList texts(OrvantaActionableAssistantPage* page)
{
    QStringList out;
    for (QWidget* b : page->bubbles())
        out << bubbleText(b);
    return out;
}
} // namespace

// Drives the real page in a real window and reads the results back from widgets, notices and the
// navigator. In the tests the Runner is declared before the Screen, so the window is destroyed
// first and the runner setup outlives the page using it. Steps that finish later are polled with
// QTRY macros; where nothing should happen, a short fixed wait gives a wrong reaction time to
// appear.
class TstAssistantPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row, not just each function, so every row
    // starts with a new Station.
    void init() { m_station = std::make_unique<Station>(); }
    void cleanup()
    {
        // The test's own Screen and Runner are locals and already gone by now, so the station is
        // the last thing to be taken down.
        m_station.reset();
        // The clipboard outlives the test and would otherwise carry one row's text into the next.
        QGuiApplication::clipboard()->clear();
    }
    void openingWithoutModel();
    void openingWithModel();
    void chips_data();
    void chips();
    void questionField_data();
    void questionField();
    void scrollsToTheEnd();
    void answerInViewAtOnce_data();
    void answerInViewAtOnce();
    void longConversationInOrder_data();
    void longConversationInOrder();
    void paste_data();
    void paste();
    void actionsByRole_data();
    void actionsByRole();
    void actionWithoutScreen();
    void closedScreensStartNoRunner();

private:
    std::unique_ptr<Station> m_station;
};

void TstAssistantPage::openingWithoutModel()
{
    Runner r(QString {}); // no runner, no model
    Screen s;
    auto* page = s.open();
    QVERIFY(page);
    QCOMPARE(s.topName(), QString("assistant_page"));
    // No event marks "nothing more was said", so the test waits briefly and then requires the
    // greeting to be the sole message.
    QTest::qWait(50);
    QCOMPARE(texts(page), QStringList { AssistantConversation::greeting() });
    auto* pos = page->findChild<QPushButton*>("assistant_action_food.pos");
    auto* checkout = page->findChild<QPushButton*>("assistant_action_food.checkout");
    QVERIFY(pos && checkout);
    QCOMPARE(pos->text(), QString("一键去收银台"));
    QCOMPARE(checkout->text(), QString("一键去结账"));
    // findChild returns a single label; its text is the hint of the greeting's first action,
    // food.pos.
    auto* hint = page->findChild<QLabel*>("assistant_hint");
    QVERIFY(hint);
    QCOMPARE(hint->text(), QString("开台点餐从这里开始"));
    // One chip for each quick question; the brain test pins the same count of 7.
    QCOMPARE(page->findChildren<QPushButton*>(QRegularExpression("^assistant_chip_")).size(), 7);
    // Without a model no self-test may run, and the absent answer file is the evidence of that.
    QVERIFY(!QFile::exists(QDir(OrvantaModelLocator::appDataDir()).filePath("last_llm_answer.txt")));
}

void TstAssistantPage::openingWithModel()
{
    Runner r;
    r.addModel();
    r.say("先点结账，再选桌台收钱。");
    Screen s;
    auto* page = s.open();
    // The third bubble appears after the runner process has answered, hence the generous limit of
    // 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(page->bubbles().size(), 3, 10000);
    QCOMPARE(texts(page),
        (QStringList { AssistantConversation::modelReadyText(), AssistantConversation::modelFoundText(),
            AssistantConversation::greeting() }));
    // Argument 3 is the complete prompt: system text, the self-test question and an open assistant
    // part for the model to continue. Line breaks are part of the format, so the comparison is
    // exact.
    QCOMPARE(r.args().at(3), QString("system:\n你是拓岚助手，回答要短。\nuser:\n怎么结账\nassistant:\n"));
    // The answer file lies in the application-support folder, and only there.
    QFile answer(QDir(r.data.path()).filePath("last_llm_answer.txt"));
    QVERIFY(answer.open(QIODevice::ReadOnly));
    // The record is a timestamp, one space and the answer. The comparison holds only if Clock
    // gives the same time now as when the file was written.
    QCOMPARE(QString::fromUtf8(answer.readAll()), Clock::nowIso() + " 先点结账，再选桌台收钱。");
    // Listing the folder also proves that no temporary or additional file is left beside the
    // model. The names come back sorted, so the expected list has to be in that order.
    QCOMPARE(QDir(r.data.path()).entryList(QDir::Files),
        (QStringList { "last_llm_answer.txt", OrvantaModelLocator::modelFileName() }));
}

void TstAssistantPage::chips_data()
{
    // Index into the quick questions; the row name repeats the question found there.
    QTest::addColumn<int>("chip");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("怎么结账？") << 1 << QStringList { "food.checkout" };
    QTest::newRow("打印机不打印了") << 5 << QStringList { "food.printer" };
    QTest::newRow("服务器模式怎么设？") << 6 << QStringList { "food.server_mode" };
    // A question with an answer but no suited action: the bubble must then show no buttons at all.
    QTest::newRow("报表在哪看？") << 3 << QStringList {};
}

void TstAssistantPage::chips()
{
    QFETCH(int, chip);
    QFETCH(QStringList, actions);
    Runner r(QString {});
    Screen s;
    auto* page = s.open();
    const QString question = OrvantaActions::quickQuestions().at(chip);
    click(page, QStringLiteral("assistant_chip_%1").arg(chip));
    // Three bubbles are the greeting, the question and its answer; waiting for the third means the
    // answer has arrived.
    QTRY_COMPARE(page->bubbles().size(), 3);
    // With no model the page has to show the knowledge base's reply unchanged, so the expected
    // text is computed rather than copied here.
    const QString reply = OrvantaKnowledge(QStringLiteral("food")).answer(question).reply;
    QCOMPARE(texts(page), (QStringList { AssistantConversation::greeting(), question, reply }));
    QCOMPARE(page->bubbles().at(1)->objectName(), QString("assistant_msg_user"));
    QStringList shown;
    // Stripping the common prefix from the button names leaves the action ids, which are compared
    // in order with the row's list.
    for (auto* b : page->bubbles().at(2)->findChildren<QPushButton*>())
        shown << b->objectName().mid(QString("assistant_action_").size());
    QCOMPARE(shown, actions);
    const auto& conv = page->conversation()->messages();
    QCOMPARE(conv.size(), 3);
}

void TstAssistantPage::questionField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("asked"); // empty: nothing asked
    // Nothing is left after trimming, so the press must be ignored.
    QTest::newRow("spaces only") << "   "
                                 << "";
    QTest::newRow("markup as typed") << "<b>x</b>"
                                     << "<b>x</b>";
    QTest::newRow("trimmed") << "  怎么结账  "
                             << "怎么结账";
}

void TstAssistantPage::questionField()
{
    QFETCH(QString, typed);
    QFETCH(QString, asked);
    Runner r(QString {});
    Screen s;
    auto* page = s.open();
    typeInto(page, "assistant_input", typed);
    click(page, "assistant_send");
    auto* field = page->findChild<QLineEdit*>("assistant_input");
    if (asked.isEmpty()) {
        QTest::qWait(30);
        QCOMPARE(page->bubbles().size(), 1);
        // An ignored press leaves the field as typed; it is cleared only when a question is really
        // asked.
        QCOMPARE(field->text(), typed);
        return;
    }
    QTRY_COMPARE(page->bubbles().size(), 3);
    QCOMPARE(field->text(), QString());
    auto* label = page->bubbles().at(1)->findChild<QLabel*>("assistant_msg_text");
    QCOMPARE(label->text(), asked);
    // Plain text format keeps typed markup literal. With automatic detection <b>x</b> would be
    // shown as a bold x, although text() would still return the typed string.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // The Enter key asks as well.
    typeInto(page, "assistant_input", typed);
    QTest::keyClick(field, Qt::Key_Return);
    // A second question and its answer on top of the three bubbles make five.
    QTRY_COMPARE(page->bubbles().size(), 5);
}

void TstAssistantPage::scrollsToTheEnd()
{
    Runner r(QString {});
    Screen s;
    auto* page = s.open();
    auto* bar = page->findChild<QScrollArea*>("assistant_conversation")->verticalScrollBar();
    // Twenty presses go round the seven chips, giving one greeting and twenty pairs: 1 + 2 * 20 =
    // 41 messages.
    for (int i = 0; i < 20; ++i)
        click(page, QStringLiteral("assistant_chip_%1").arg(i % 7));
    // A reference to the live list, so the polling below sees the messages as they arrive.
    const QList<AssistantMessage>& messages = page->conversation()->messages();
    QTRY_COMPARE(messages.size(), 41);
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Only the messages in and near the view have bubble widgets, each showing its own
    // message with its own buttons, also after the widgets were reused for other messages.
    const auto shownMatch = [&](int first) {
        // The argument is the message index of the first bubble widget; widget i must then show
        // message first + i. The list is fetched again on each call because scrolling changes
        // which widgets are in use.
        const QList<QWidget*> shown = page->bubbles();
        for (int i = 0; i < shown.size(); ++i) {
            const AssistantMessage& m = messages.at(first + i);
            QStringList actions, expected;
            for (auto* b : shown.at(i)->findChildren<QPushButton*>())
                actions << b->objectName();
            for (const OrvantaAction& a : m.actions)
                expected << "assistant_action_" + a.id;
            // The text alone would not reveal a reused widget that kept the former message's
            // buttons or side, so all three are compared.
            if (bubbleText(shown.at(i)) != m.text || actions != expected
                || shown.at(i)->objectName() != (m.fromUser ? "assistant_msg_user" : "assistant_msg_bot"))
                return false;
        }
        // An empty view would pass the loop without checking anything, so it counts as a failure.
        return !shown.isEmpty();
    };
    QVERIFY(page->bubbles().size() < messages.size());
    QCOMPARE(bubbleText(page->bubbles().last()), messages.last().text);
    // At the end of the list the widgets cover the last messages. With 41 messages and 12 widgets,
    // for example, the first widget would show message 29.
    QVERIFY(shownMatch(int(messages.size() - page->bubbles().size())));
    bar->setValue(0);
    // Scrolling rebinds the widgets a little later, so the first bubble is polled until it shows
    // the greeting.
    QTRY_COMPARE(bubbleText(page->bubbles().first()), AssistantConversation::greeting());
    QVERIFY(shownMatch(0));
    QVERIFY(page->bubbles().size() < messages.size());
    // Bubbles put aside for reuse carry no names a test or a reader could take for shown ones.
    const QList<QWidget*> shown = page->bubbles();
    // findChildren also returns hidden descendants. The counts match only if widgets set aside
    // have lost their object names.
    QCOMPARE(page->findChildren<QLabel*>("assistant_msg_text").size(), shown.size());
    QCOMPARE(page->findChildren<QLabel*>("assistant_hint").size(),
        int(std::count_if(shown.begin(), shown.end(),
            [](QWidget* b) { return b->findChild<QLabel*>("assistant_hint") != nullptr; })));
}

void TstAssistantPage::answerInViewAtOnce_data()
{
    // The chips were chosen for the size and make-up of their answers, since the height of a new
    // bubble affects where it lies before the slide.
    QTest::addColumn<int>("chip");
    QTest::newRow("short answer") << 3;
    QTest::newRow("answer with buttons and hint") << 1;
    QTest::newRow("long answer") << 0;
}

void TstAssistantPage::answerInViewAtOnce()
{
    // With the view at the end of a long conversation, a new answer shows as soon as the
    // press is handled, before the slide to the end has run; the slide then ends at the end.
    QFETCH(int, chip);
    Runner r(QString {});
    Screen s;
    auto* page = s.open();
    auto* scroll = page->findChild<QScrollArea*>("assistant_conversation");
    auto* bar = scroll->verticalScrollBar();
    for (int i = 0; i < 8; ++i)
        click(page, QStringLiteral("assistant_chip_%1").arg(i % 7));
    // More than a full view of scroll range is needed, or the new answer could be visible without
    // any scrolling.
    QTRY_VERIFY(bar->maximum() > scroll->viewport()->height());
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Waits until the slides of the earlier presses are over, so the position taken next is one at
    // rest.
    QTRY_VERIFY(bar->updatesEnabled());
    const int before = bar->value();

    click(page, QStringLiteral("assistant_chip_%1").arg(chip));
    // Deliberately one round of events and no polling: a retry would let the slide finish and hide
    // an answer that appeared late.
    QCoreApplication::processEvents();
    const AssistantMessage& last = page->conversation()->messages().last();
    QCOMPARE(last.text, OrvantaKnowledge("food").answer(OrvantaActions::quickQuestions().at(chip)).reply);
    QWidget* reply = page->bubbles().last();
    QCOMPARE(bubbleText(reply), last.text);
    // The bubble's rectangle in viewport coordinates; touching the viewport's own rectangle means
    // at least part of the answer can be seen.
    const QRect inView(reply->mapTo(scroll->viewport(), QPoint()), reply->size());
    QVERIFY2(inView.intersects(scroll->viewport()->rect()),
        qPrintable(
            QStringLiteral("answer at %1, view 0-%2").arg(inView.top()).arg(scroll->viewport()->height())));
    // Still short of the end, so the slide is under way and the checks above were made before it
    // finished. The next check demands that the view has not jumped back.
    QVERIFY(bar->value() < bar->maximum());
    QVERIFY(bar->value() >= before);
    // The slide ends at the end, and the scroll bar is drawn again there.
    QTRY_COMPARE(bar->value(), bar->maximum());
    QTRY_VERIFY(bar->updatesEnabled());
}

void TstAssistantPage::longConversationInOrder_data()
{
    QTest::addColumn<QSize>("window");
    QTest::newRow("wide") << QSize(1100, 760);
    // The narrow window wraps the same texts over more lines, which changes the bubble heights and
    // so the scroll arithmetic.
    QTest::newRow("narrow") << QSize(520, 760);
}

void TstAssistantPage::longConversationInOrder()
{
    // Sixty questions, each one's own text, every fifth long enough to wrap over several lines.
    // Walked from the top to the end, the view shows every message once in its turn: the right
    // text, side, buttons and hint, bubbles in order without overlapping, each text whole.
    QFETCH(QSize, window);
    Runner r(QString {});
    Screen s;
    // Resized before the page opens, so bubbles are measured for this width from the start.
    s.app->resize(window);
    auto* page = s.open();
    auto* scroll = page->findChild<QScrollArea*>("assistant_conversation");
    auto* field = page->findChild<QLineEdit*>("assistant_input");
    auto* bar = scroll->verticalScrollBar();
    // Thirty spaces, each replaced by an 11-character phrase, give 330 characters without a line
    // break, so any further line comes from wrapping.
    const QString longText
        = QString(30, QChar(u' ')).replace(QLatin1String(" "), QStringLiteral("打印机不打印了怎么办，"));
    for (int i = 1; i <= 60; ++i) {
        // The number makes each question unique and lets the walk below tell where it is. The long
        // text goes to questions 5, 10 and so on up to 60, twelve in all.
        field->setText(
            QStringLiteral("第%1问 ").arg(i) + (i % 5 == 0 ? longText : QStringLiteral("怎么结账")));
        click(page, "assistant_send");
    }
    const QList<AssistantMessage>& messages = page->conversation()->messages();
    // The greeting plus sixty questions and sixty answers.
    QCOMPARE(messages.size(), 121);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // The slide must be over before the walk starts, or it would go on moving the bar against the
    // positions set below.
    QTRY_VERIFY(bar->updatesEnabled());

    // The widest a text may be is nine tenths of the page; a page 520 wide allows 468.
    const int maxWidth = int(page->width() * 0.9);
    // A set, because steps of half a view show many messages more than once.
    QSet<int> seen;
    int wrapped = 0;
    // Half a view per step makes neighbouring views overlap, so no message is skipped between
    // them. qMin makes the last step land exactly on the maximum, where the loop ends.
    for (int value = 0;; value = qMin(bar->maximum(), value + scroll->viewport()->height() / 2)) {
        bar->setValue(value);
        // Lets the page assign its bubbles to the new position before they are read.
        QCoreApplication::processEvents();
        // The page also keeps bubbles near the view; those outside it are left out here.
        QList<QWidget*> inView;
        for (QWidget* b : page->bubbles())
            if (QRect(b->mapTo(scroll->viewport(), QPoint()), b->size())
                    .intersects(scroll->viewport()->rect()))
                inView << b;
        QVERIFY(!inView.isEmpty());
        // The numbered question in view tells where the shown bubbles stand.
        int anchor = -1, anchorIndex = -1;
        for (int j = 0; j < inView.size() && anchor < 0; ++j) {
            static const QRegularExpression number("^第(\\d+)问");
            const QRegularExpressionMatch m = number.match(bubbleText(inView.at(j)));
            if (m.hasMatch()) {
                anchor = j;
                // Question n is message 2n - 1, since the greeting is message 0 and an answer
                // follows each question: question 5 is message 9 and its answer message 10.
                anchorIndex = 2 * m.captured(1).toInt() - 1;
            }
        }
        // Answers carry no number, so a view without a question cannot be placed. That is accepted
        // only at the very top, where the greeting is message 0.
        if (anchor < 0) {
            QCOMPARE(value, 0); // the greeting alone
            anchor = 0;
            anchorIndex = 0;
        }
        for (int j = 0; j < inView.size(); ++j) {
            QWidget* b = inView.at(j);
            // Counts outwards from the anchor. If question 5 is the second bubble in view, anchor
            // is 1 and anchorIndex 9, so the first bubble must be message 8 and the third message
            // 10.
            const int index = anchorIndex + j - anchor;
            QVERIFY(index >= 0 && index < messages.size());
            const AssistantMessage& m = messages.at(index);
            auto* label = b->findChild<QLabel*>("assistant_msg_text");
            QVERIFY(label);
            QCOMPARE(label->text(), m.text);
            QCOMPARE(b->objectName(), QString(m.fromUser ? "assistant_msg_user" : "assistant_msg_bot"));
            // The label carries the side as a property of its own; it must follow the message when
            // a bubble is reused, just as the object name does.
            QCOMPARE(label->property("fromUser").toBool(), m.fromUser);
            QStringList actions, expected;
            for (auto* button : b->findChildren<QPushButton*>())
                if (!button->isHidden())
                    actions << button->objectName();
            for (const OrvantaAction& a : m.actions)
                expected << "assistant_action_" + a.id;
            QCOMPARE(actions, expected);
            auto* hint = b->findChild<QLabel*>("assistant_hint");
            // The hint belongs to the first action. A missing label and an empty hint count as the
            // same, so a bubble without actions passes either way.
            QCOMPARE(
                hint ? hint->text() : QString(), m.actions.isEmpty() ? QString() : m.actions.first().hint);
            // The whole text fits its bubble, the bubble within the width, on its own side.
            QVERIFY(label->width() <= maxWidth);
            // The height the text needs at its real width must not exceed the height it got,
            // otherwise its last lines would be cut off.
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(m.text));
            const QRect onList(label->mapTo(b->parentWidget(), QPoint()), label->size());
            // A question has to reach past the middle to the right and an answer has to begin left
            // of it. Wide bubbles may cross the middle, so just the one edge is tested.
            QVERIFY(m.fromUser ? onList.right() > b->parentWidget()->width() / 2
                               : onList.left() < b->parentWidget()->width() / 2);
            // More than three line heights is taken as wrapped. The count shows at the end that
            // the walk really met such texts.
            if (label->height() > 3 * label->fontMetrics().lineSpacing())
                ++wrapped;
            if (j > 0)
                QVERIFY(inView.at(j - 1)->geometry().bottom() < b->geometry().top());
            seen.insert(index);
        }
        if (value == bar->maximum())
            break;
    }
    // Every one of the 121 messages was in view at some point of the walk.
    QCOMPARE(seen.size(), messages.size());
    QVERIFY(wrapped > 0);
}

void TstAssistantPage::paste_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("asked"); // empty: nothing asked
    QTest::newRow("empty clipboard") << ""
                                     << "";
    // A Windows line break becomes one space, not two, and a lone line feed becomes one as well.
    QTest::newRow("line breaks") << "打印机\r\n不打印\n了"
                                 << "打印机 不打印 了";
    // 1500 characters are cut to the first 1000, and the shortened text is still asked.
    QTest::newRow("cut at 1000") << QString(1500, QChar(u'问')) << QString(1000, QChar(u'问'));
}

void TstAssistantPage::paste()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, asked);
    Runner r(QString {});
    Screen s;
    auto* page = s.open();
    QGuiApplication::clipboard()->setText(clipboard);
    // Pasting asks at once; the send button is not pressed.
    click(page, "assistant_paste");
    if (asked.isEmpty()) {
        QTest::qWait(30);
        QCOMPARE(page->bubbles().size(), 1);
        return;
    }
    QTRY_COMPARE(page->bubbles().size(), 3);
    QCOMPARE(bubbleText(page->bubbles().at(1)), asked);
}

void TstAssistantPage::actionsByRole_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("opens");
    QTest::addColumn<QStringList>("roles"); // the roles that may open it; {"*"}: everyone
    // Shared by the rows that lead to settings screens: administrators and the owner.
    const QStringList sysConfig { "admin", "老板" };
    QTest::newRow("install guide") << "food.install_guide"
                                   << "pos_page" << QStringList { "admin", "收银员", "服务员" };
    QTest::newRow("pos") << "food.pos"
                         << "pos_page" << QStringList { "admin", "收银员", "服务员" };
    QTest::newRow("checkout") << "food.checkout"
                              << "checkout_page" << QStringList { "admin", "收银员" };
    QTest::newRow("kitchen") << "food.kitchen"
                             << "kitchen_page" << QStringList { "admin", "老板", "厨师" };
    QTest::newRow("menu") << "food.menu"
                          << "menu_page" << QStringList { "admin", "收银员" };
    // Six named roles are not the same as everyone: 店长 is in the tested roles but not in this
    // list, so it must be turned away.
    QTest::newRow("tables") << "food.tables"
                            << "table_page"
                            << QStringList { "admin", "老板", "收银员", "服务员", "厨师", "传菜员" };
    QTest::newRow("printer") << "food.printer"
                             << "hardware_devices_page" << sysConfig;
    QTest::newRow("backup") << "food.backup"
                            << "DataManagePage" << sysConfig;
    QTest::newRow("network") << "food.network"
                             << "network_config_page" << sysConfig;
    // The star also lets in 店长, which no other row does.
    QTest::newRow("qr order") << "food.qr_order"
                              << "qrcode_page" << QStringList { "*" };
    QTest::newRow("member") << "food.member"
                            << "member_page" << QStringList { "admin", "收银员" };
    QTest::newRow("inventory") << "food.inventory"
                               << "inventory_page" << QStringList { "admin", "收银员" };
    QTest::newRow("server mode") << "food.server_mode"
                                 << "network_config_page" << sysConfig;
    QTest::newRow("wechat pay") << "food.pay_wechat"
                                << "payment_config_page" << sysConfig;
    QTest::newRow("alipay") << "food.pay_alipay"
                            << "payment_config_page" << sysConfig;
    QTest::newRow("pay test") << "food.pay_test"
                              << "payment_config_page" << sysConfig;
    QTest::newRow("dish import") << "food.import_dish"
                                 << "menu_page" << QStringList { "admin", "收银员" };
    QTest::newRow("open interface") << "food.api_open"
                                    << "settings_page"
                                    << QStringList { "admin", "老板", "收银员", "服务员", "厨师", "传菜员" };
}

void TstAssistantPage::actionsByRole()
{
    QFETCH(QString, action);
    QFETCH(QString, opens);
    QFETCH(QStringList, roles);
    Runner r(QString {});
    const OrvantaAction* a = OrvantaActions::byId(action);
    QVERIFY(a);
    // Builds the expected notice from the catalogue: the label, then the hint in full-width
    // brackets. An empty hint, as with food.api_open, must leave out the brackets too.
    QString opened = QStringLiteral("已为您打开：") + a->label;
    if (!a->hint.isEmpty())
        opened += QStringLiteral("（") + a->hint + QStringLiteral("）");
    Screen s;
    auto* page = s.open();
    const QStringList allRoles { "admin", "老板", "收银员", "服务员", "厨师", "传菜员", "店长" };
    // The role changes while the same assistant page stays open, so the permission has to be
    // looked up at the press and not when the page was created.
    for (const QString& role : allRoles) {
        setRole(role);
        // Cleared for each role, because the checks below count the notices of a single press.
        s.app->notices()->clearRecords();
        const bool may = roles.contains("*") || roles.contains(role);
        click(page, "assistant_all_actions");
        // The sheet is opened again in each round and has to be visible before one of its buttons
        // can be pressed.
        QTRY_VERIFY(page->allActionsSheet() && page->allActionsSheet()->isVisible());
        click(page->allActionsSheet(), "assistant_sheet_" + action);
        // A refusal gives two notices, first the reason with the current role, then where to find
        // the function, and leaves the assistant on top.
        if (!may) {
            QTRY_COMPARE(s.notices().size(), 2);
            QCOMPARE(s.notices().at(0),
                QStringLiteral("无权访问此功能（当前角色：%1）").arg(role == "admin" ? "管理员" : role));
            QCOMPARE(s.notices().at(1), "请在主软件里点「" + a->label + "」");
            QCOMPARE(s.topName(), QString("assistant_page"));
            continue;
        }
        QTRY_COMPARE(s.topName(), opens);
        // The base page, the assistant and the opened screen.
        QCOMPARE(s.nav()->depth(), 3);
        QVERIFY(s.notices().isEmpty());
        // Going back is part of the check: no notice shows while the screen is open, and the one
        // saying it was opened appears after the return. It also puts the assistant on top again
        // for the next role.
        QVERIFY(s.nav()->pop());
        QTRY_COMPARE(s.notices(), QStringList { opened });
        QCOMPARE(s.topName(), QString("assistant_page"));
    }
}

void TstAssistantPage::actionWithoutScreen()
{
    Runner r(QString {});
    setRole("admin");
    Screen s;
    auto* page = s.open();
    click(page, "assistant_all_actions");
    QTRY_VERIFY(page->allActionsSheet() && page->allActionsSheet()->isVisible());
    click(page->allActionsSheet(), "assistant_sheet_food.shift");
    // The role is admin, so the refusal is not about rights: the action simply has no screen. The
    // first notice says so and the second names the button to look for.
    QTRY_COMPARE(s.notices(),
        (QStringList { "还没接上「一键去交接班」，请先在设置里操作", "请在主软件里点「一键去交接班」" }));
    // Still the base page and the assistant; nothing was opened on top.
    QCOMPARE(s.nav()->depth(), 2);
    // A known action without a screen and an unknown id are treated alike: both yield no page.
    QVERIFY(!FoodHostBridge::pageFor("food.shift"));
    QVERIFY(!FoodHostBridge::pageFor("food.unknown"));
}

void TstAssistantPage::closedScreensStartNoRunner()
{
    // The runner takes 2 s; the screen is opened and closed five times meanwhile. One runner
    // runs, the closed screens' warm-ups start none, and late results change nothing.
    Runner r;
    r.addModel();
    r.say("先点结账，再选桌台收钱。");
    // Twenty tenths of a second, the 2 s named above.
    r.write("sleep_tenths", "20");
    Screen s;
    int most = 0;
    QTimer sampler;
    // Samples the number of live runners every 20 ms and keeps the highest, since a second runner
    // could come and go between two direct checks.
    connect(&sampler, &QTimer::timeout, this, [&] { most = qMax(most, r.live()); });
    sampler.start(20);
    for (int i = 0; i < 5; ++i) {
        auto* page = s.open();
        QVERIFY(page);
        // Long enough for the page to begin its work, yet five rounds of 60 ms take about 300 ms,
        // well within the first runner's 2 s.
        QTest::qWait(60);
        QVERIFY(s.nav()->pop());
    }
    QTRY_COMPARE_WITH_TIMEOUT(r.runs(), 1, kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!OrvantaLlm::runnerRunning(), kSlowWaitMs);
    // Gives a late start or a late result time to show before the final counts are taken.
    QTest::qWait(200);
    sampler.stop();
    // Exactly 1: a higher value means runners overlapped, and 0 would mean the sampler never saw
    // one, so the test had proved nothing.
    QCOMPARE(most, 1);
    QCOMPARE(r.runs(), 1);
    // The base page alone remains, so no late result has brought a screen back.
    QCOMPARE(s.nav()->depth(), 1);
    // The first screen's answer was still written: the file is the self-test's record.
    QVERIFY(QFile::exists(QDir(r.data.path()).filePath("last_llm_answer.txt")));
}

// Unlike the brain test this one needs a full application object, because it shows widgets and
// uses the clipboard.
QTEST_MAIN(TstAssistantPage)
#include "tst_assistant_page.moc"
