// The assistant's chat screen and the host bridge: opening with and without a model, chips,
// the question field, paste, actions opening the real screens for each role, and work that
// ends after the screen closed.

#include "../shell/shell_fixture.h"
#include "app/assistant/food_host_bridge.h"
#include "app/assistant/orvanta_actionable_page.h"
#include "core/assistant/orvanta_actions.h"
#include "core/assistant/orvanta_knowledge.h"
#include "fake_runner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

using namespace shellfx;
using namespace fakellm;

namespace
{
void setRole(const QString& role)
{
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("小王"));
    Prefs::setString(QStringLiteral("current_employee_role"), role);
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
}

QString bubbleText(QWidget* bubble)
{
    auto* label = bubble->findChild<QLabel*>(QStringLiteral("assistant_msg_text"));
    return label ? label->text() : QString();
}

// A window whose first page stands for the screen that opened the assistant.
struct Screen {
    std::unique_ptr<MyApp> app;
    QWidget* base = nullptr;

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
    QString topName() const { return nav()->top() ? nav()->top()->objectName() : QString(); }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    OrvantaActionableAssistantPage* open()
    {
        FoodHostBridge::openAssistant(base);
        return qobject_cast<OrvantaActionableAssistantPage*>(nav()->top());
    }
};

QStringList texts(OrvantaActionableAssistantPage* page)
{
    QStringList out;
    for (QWidget* b : page->bubbles())
        out << bubbleText(b);
    return out;
}
} // namespace

class TstAssistantPage : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_station = std::make_unique<Station>(); }
    void cleanup()
    {
        m_station.reset();
        QGuiApplication::clipboard()->clear();
    }
    void openingWithoutModel();
    void openingWithModel();
    void chips_data();
    void chips();
    void questionField_data();
    void questionField();
    void scrollsToTheEnd();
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
    QTest::qWait(50);
    QCOMPARE(texts(page), QStringList { AssistantConversation::greeting() });
    auto* pos = page->findChild<QPushButton*>("assistant_action_food.pos");
    auto* checkout = page->findChild<QPushButton*>("assistant_action_food.checkout");
    QVERIFY(pos && checkout);
    QCOMPARE(pos->text(), QString("一键去收银台"));
    QCOMPARE(checkout->text(), QString("一键去结账"));
    auto* hint = page->findChild<QLabel*>("assistant_hint");
    QVERIFY(hint);
    QCOMPARE(hint->text(), QString("开台点餐从这里开始"));
    QCOMPARE(page->findChildren<QPushButton*>(QRegularExpression("^assistant_chip_")).size(), 7);
    QVERIFY(!QFile::exists(QDir(OrvantaModelLocator::appDataDir()).filePath("last_llm_answer.txt")));
}

void TstAssistantPage::openingWithModel()
{
    Runner r;
    r.addModel();
    r.say("先点结账，再选桌台收钱。");
    Screen s;
    auto* page = s.open();
    QTRY_COMPARE_WITH_TIMEOUT(page->bubbles().size(), 3, 10000);
    QCOMPARE(texts(page),
        (QStringList { AssistantConversation::modelReadyText(), AssistantConversation::modelFoundText(),
            AssistantConversation::greeting() }));
    QCOMPARE(r.args().at(3), QString("system:\n你是拓岚助手，回答要短。\nuser:\n怎么结账\nassistant:\n"));
    // The answer file lies in the application-support folder, and only there.
    QFile answer(QDir(r.data.path()).filePath("last_llm_answer.txt"));
    QVERIFY(answer.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(answer.readAll()), Clock::nowIso() + " 先点结账，再选桌台收钱。");
    QCOMPARE(QDir(r.data.path()).entryList(QDir::Files),
        (QStringList { "last_llm_answer.txt", OrvantaModelLocator::modelFileName() }));
}

void TstAssistantPage::chips_data()
{
    QTest::addColumn<int>("chip");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("怎么结账？") << 1 << QStringList { "food.checkout" };
    QTest::newRow("打印机不打印了") << 5 << QStringList { "food.printer" };
    QTest::newRow("服务器模式怎么设？") << 6 << QStringList { "food.server_mode" };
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
    QTRY_COMPARE(page->bubbles().size(), 3);
    const QString reply = OrvantaKnowledge(QStringLiteral("food")).answer(question).reply;
    QCOMPARE(texts(page), (QStringList { AssistantConversation::greeting(), question, reply }));
    QCOMPARE(page->bubbles().at(1)->objectName(), QString("assistant_msg_user"));
    QStringList shown;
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
        QCOMPARE(field->text(), typed);
        return;
    }
    QTRY_COMPARE(page->bubbles().size(), 3);
    QCOMPARE(field->text(), QString());
    auto* label = page->bubbles().at(1)->findChild<QLabel*>("assistant_msg_text");
    QCOMPARE(label->text(), asked);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // The Enter key asks as well.
    typeInto(page, "assistant_input", typed);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(page->bubbles().size(), 5);
}

void TstAssistantPage::scrollsToTheEnd()
{
    Runner r(QString {});
    Screen s;
    auto* page = s.open();
    auto* bar = page->findChild<QScrollArea*>("assistant_conversation")->verticalScrollBar();
    for (int i = 0; i < 20; ++i)
        click(page, QStringLiteral("assistant_chip_%1").arg(i % 7));
    const QList<AssistantMessage>& messages = page->conversation()->messages();
    QTRY_COMPARE(messages.size(), 41);
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Only the messages in and near the view have bubble widgets, each showing its own
    // message with its own buttons, also after the widgets were reused for other messages.
    const auto shownMatch = [&](int first) {
        const QList<QWidget*> shown = page->bubbles();
        for (int i = 0; i < shown.size(); ++i) {
            const AssistantMessage& m = messages.at(first + i);
            QStringList actions, expected;
            for (auto* b : shown.at(i)->findChildren<QPushButton*>())
                actions << b->objectName();
            for (const OrvantaAction& a : m.actions)
                expected << "assistant_action_" + a.id;
            if (bubbleText(shown.at(i)) != m.text || actions != expected
                || shown.at(i)->objectName() != (m.fromUser ? "assistant_msg_user" : "assistant_msg_bot"))
                return false;
        }
        return !shown.isEmpty();
    };
    QVERIFY(page->bubbles().size() < messages.size());
    QCOMPARE(bubbleText(page->bubbles().last()), messages.last().text);
    QVERIFY(shownMatch(int(messages.size() - page->bubbles().size())));
    bar->setValue(0);
    QTRY_COMPARE(bubbleText(page->bubbles().first()), AssistantConversation::greeting());
    QVERIFY(shownMatch(0));
    QVERIFY(page->bubbles().size() < messages.size());
    // Bubbles put aside for reuse carry no names a test or a reader could take for shown ones.
    const QList<QWidget*> shown = page->bubbles();
    QCOMPARE(page->findChildren<QLabel*>("assistant_msg_text").size(), shown.size());
    QCOMPARE(page->findChildren<QLabel*>("assistant_hint").size(),
        int(std::count_if(shown.begin(), shown.end(),
            [](QWidget* b) { return b->findChild<QLabel*>("assistant_hint") != nullptr; })));
}

void TstAssistantPage::paste_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("asked"); // empty: nothing asked
    QTest::newRow("empty clipboard") << ""
                                     << "";
    QTest::newRow("line breaks") << "打印机\r\n不打印\n了"
                                 << "打印机 不打印 了";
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
    QTest::newRow("tables") << "food.tables"
                            << "table_page"
                            << QStringList { "admin", "老板", "收银员", "服务员", "厨师", "传菜员" };
    QTest::newRow("printer") << "food.printer"
                             << "hardware_devices_page" << sysConfig;
    QTest::newRow("backup") << "food.backup"
                            << "DataManagePage" << sysConfig;
    QTest::newRow("network") << "food.network"
                             << "network_config_page" << sysConfig;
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
    QString opened = QStringLiteral("已为您打开：") + a->label;
    if (!a->hint.isEmpty())
        opened += QStringLiteral("（") + a->hint + QStringLiteral("）");
    Screen s;
    auto* page = s.open();
    const QStringList allRoles { "admin", "老板", "收银员", "服务员", "厨师", "传菜员", "店长" };
    for (const QString& role : allRoles) {
        setRole(role);
        s.app->notices()->clearRecords();
        const bool may = roles.contains("*") || roles.contains(role);
        click(page, "assistant_all_actions");
        QTRY_VERIFY(page->allActionsSheet() && page->allActionsSheet()->isVisible());
        click(page->allActionsSheet(), "assistant_sheet_" + action);
        if (!may) {
            QTRY_COMPARE(s.notices().size(), 2);
            QCOMPARE(s.notices().at(0),
                QStringLiteral("无权访问此功能（当前角色：%1）").arg(role == "admin" ? "管理员" : role));
            QCOMPARE(s.notices().at(1), "请在主软件里点「" + a->label + "」");
            QCOMPARE(s.topName(), QString("assistant_page"));
            continue;
        }
        QTRY_COMPARE(s.topName(), opens);
        QCOMPARE(s.nav()->depth(), 3);
        QVERIFY(s.notices().isEmpty());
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
    QTRY_COMPARE(s.notices(),
        (QStringList { "还没接上「一键去交接班」，请先在设置里操作", "请在主软件里点「一键去交接班」" }));
    QCOMPARE(s.nav()->depth(), 2);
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
    r.write("sleep_tenths", "20");
    Screen s;
    int most = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] { most = qMax(most, r.live()); });
    sampler.start(20);
    for (int i = 0; i < 5; ++i) {
        auto* page = s.open();
        QVERIFY(page);
        QTest::qWait(60);
        QVERIFY(s.nav()->pop());
    }
    QTRY_COMPARE_WITH_TIMEOUT(r.runs(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!OrvantaLlm::runnerRunning(), 10000);
    QTest::qWait(200);
    sampler.stop();
    QCOMPARE(most, 1);
    QCOMPARE(r.runs(), 1);
    QCOMPARE(s.nav()->depth(), 1);
    // The first screen's answer was still written: the file is the self-test's record.
    QVERIFY(QFile::exists(QDir(r.data.path()).filePath("last_llm_answer.txt")));
}

QTEST_MAIN(TstAssistantPage)
#include "tst_assistant_page.moc"
