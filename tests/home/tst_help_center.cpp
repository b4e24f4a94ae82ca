// The help centre: the fixed questions, search in any letter case, clearing, and cards that
// open and close.

#include "../shell/shell_fixture.h"
#include "app/home/help_center_page.h"

#include <QLabel>
#include <QToolButton>

using namespace shellfx;

class TstHelpCenter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersCarryTheirPaths_data();
    void answersCarryTheirPaths();
    void search_data();
    void search();
    void clearing();
    void cardOpensAndCloses();

private:
    std::unique_ptr<HelpCenterPage> m_page;
    QList<int> all() const
    {
        QList<int> n;
        for (int i = 1; i <= 15; ++i)
            n << i;
        return n;
    }
};

void TstHelpCenter::init()
{
    m_page = std::make_unique<HelpCenterPage>();
    m_page->resize(800, 900);
    m_page->show();
}

void TstHelpCenter::cleanup()
{
    m_page.reset();
}

void TstHelpCenter::answersCarryTheirPaths_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("inAnswer");
    QTest::newRow("1") << 1 << "软件怎么安装？" << QStringList { "APK", "Debian", "./scripts/run.sh" };
    QTest::newRow("2") << 2 << "软件被杀毒软件拦截了怎么办？" << QStringList { "ClamAV", "ExcludePath" };
    QTest::newRow("3") << 3 << "如何设置开机自动启动？"
                       << QStringList { "设置→系统设置→开机自动启动", "~/.config/autostart/" };
    QTest::newRow("5") << 5 << "二维码怎么打印？贴在哪里？" << QStringList { "导出PDF" };
    QTest::newRow("8") << 8 << "软件支持微信/支付宝收款吗？" << QStringList { "设置→收款码管理" };
    QTest::newRow("9") << 9 << "数据怎么备份？电脑坏了数据会丢吗？"
                       << QStringList { "设置→数据管理→备份数据", "设置→数据管理→恢复数据", "/media/" };
    QTest::newRow("10") << 10 << "小票打印机怎么连接？" << QStringList { "9100", "58mm", "80mm", "CUPS" };
    QTest::newRow("11") << 11 << "软件打不开/闪退怎么办？"
                        << QStringList { "./scripts/deps.sh", "8080", "设置→检查更新" };
    QTest::newRow("13") << 13 << "如何添加多个收银员？" << QStringList { "更多→员工管理→添加员工" };
    QTest::newRow("14") << 14 << "手机版怎么连接电脑版？" << QStringList { "电脑版设置页" };
    QTest::newRow("15") << 15 << "怎么更新软件？" << QStringList { "设置→检查更新" };
}

void TstHelpCenter::answersCarryTheirPaths()
{
    QFETCH(int, number);
    QFETCH(QString, question);
    QFETCH(QStringList, inAnswer);
    const QString name = QStringLiteral("faq_%1").arg(number);
    QCOMPARE(find<QLabel>(m_page.get(), name + "_question")->text(), question);
    const QString answer = find<QLabel>(m_page.get(), name + "_answer")->text();
    for (const QString& part : inAnswer)
        QVERIFY2(answer.contains(part), qPrintable(part));
    // Staff are told what to do on the machine they have, not on another system.
    for (const char* foreign : { "Windows", "Win+R", "shell:startup", ".bat", ".exe", "右键以管理员",
             "0xc000007b", "D盘", "注册表" }) {
        QVERIFY2(!answer.contains(QString::fromUtf8(foreign)), foreign);
        QVERIFY2(!question.contains(QString::fromUtf8(foreign)), foreign);
    }
}

void TstHelpCenter::search_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("empty") << "" << all();
    QTest::newRow("Latin term, upper case") << "WIFI" << QList<int> { 4, 7, 12, 14 };
    QTest::newRow("Latin term, mixed case") << "CPolar" << QList<int> { 4 };
    QTest::newRow("only in an answer") << "9100" << QList<int> { 10 };
    QTest::newRow("questions and answers") << "二维码" << QList<int> { 1, 4, 5, 6, 7 };
    QTest::newRow("nothing matches") << "不存在的问题xyz" << QList<int> {};
    QTest::newRow("pattern characters") << ".*[(" << QList<int> {};
}

void TstHelpCenter::search()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, shown);
    typeInto(m_page.get(), QStringLiteral("help_search"), typed);
    QCOMPARE(m_page->query(), typed.toLower());
    QCOMPARE(m_page->shownFaqs(), shown);
    for (int n = 1; n <= 15; ++n)
        QCOMPARE(
            find<QWidget>(m_page.get(), QStringLiteral("faq_%1").arg(n))->isVisible(), shown.contains(n));
    // The heading and both cards stay, whatever matches.
    for (const char* name : { "help_faq_heading", "help_disclaimer", "help_contact" })
        QVERIFY(find<QWidget>(m_page.get(), name)->isVisible());
    QCOMPARE(find<QToolButton>(m_page.get(), "help_clear")->isVisible(), !typed.isEmpty());
}

void TstHelpCenter::clearing()
{
    typeInto(m_page.get(), QStringLiteral("help_search"), QStringLiteral("WiFi"));
    QCOMPARE(m_page->shownFaqs().size(), 4);
    click(m_page.get(), QStringLiteral("help_clear"));
    QCOMPARE(m_page->query(), QString());
    QCOMPARE(find<QLineEdit>(m_page.get(), "help_search")->text(), QString());
    QCOMPARE(m_page->shownFaqs(), all());
    QVERIFY(!find<QToolButton>(m_page.get(), "help_clear")->isVisible());
}

void TstHelpCenter::cardOpensAndCloses()
{
    auto* card = find<QWidget>(m_page.get(), "faq_10");
    auto* answer = find<QLabel>(m_page.get(), "faq_10_answer");
    for (int n = 1; n <= 15; ++n)
        QVERIFY(!find<QWidget>(m_page.get(), QStringLiteral("faq_%1_answer").arg(n))->isVisible());
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 20));
    QVERIFY(answer->isVisible());
    QCOMPARE(answer->textFormat(), Qt::PlainText);
    QVERIFY(!find<QWidget>(m_page.get(), "faq_9_answer")->isVisible());
    // A tap on the opened answer closes the card again.
    QTest::mouseClick(answer, Qt::LeftButton);
    QVERIFY(!answer->isVisible());
}

QTEST_MAIN(TstHelpCenter)
#include "tst_help_center.moc"
