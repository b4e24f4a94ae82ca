/*
 * Checks the question side of the assistant without any window: fixed questions go into the
 * knowledge base, the action suggester and the brain, and the answers are compared with expected
 * kinds, reply beginnings and action ids. The data-driven tests pair a function that fills a table
 * with one that runs once per row and builds its own object, so no row depends on an earlier one.
 * The brain is tested as the layer above: it may answer by its own rules or hand on a knowledge
 * answer, and its table pins which rule wins when several fit. Replies are mostly matched by their
 * beginning, so later wording may change freely.
 */
#include "core/assistant/orvanta_actions.h"
#include "core/assistant/orvanta_brain.h"
#include "core/assistant/orvanta_knowledge.h"
#include "core/utils/json_writer.h"

#include <QtTest>

// The knowledge base, the action catalogue and the brain: pure tables of question -> answer.
class TstAssistantBrain : public QObject
{
    Q_OBJECT
private slots:
    void knowledge_data();
    void knowledge();
    void stepsNameThisSystem_data();
    void stepsNameThisSystem();
    void catalogue();
    void suggestions_data();
    void suggestions();
    void brain_data();
    void brain();
    void wizardReply();
    void longQuestion();
};

namespace
{
// Reduces actions to their ids, keeping order and duplicates, so a comparison catches a wrong
// order or a repeated button and a failure prints readable names.
QStringList ids(const QList<OrvantaAction>& actions)
{
    QStringList out;
    for (const auto& a : actions)
        out << a.id;
    return out;
}
} // namespace

// The kind is checked along with the text because a question can hit several rules; the rows pin
// which of them answers.
void TstAssistantBrain::knowledge_data()
{
    QTest::addColumn<QString>("q");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("replyStart");
    QTest::newRow("install scores 2") << "怎么安装到电脑上？"
                                      << "kb"
                                      << "别急，4步：";
    QTest::newRow("ordering row wins tie") << "扫码点餐"
                                           << "kb"
                                           << "1.主页→收银台";
    QTest::newRow("收款码 -> payments row") << "收款码"
                                            << "kb"
                                            << "可带您对接";
    QTest::newRow("付款码 -> qr row") << "付款码"
                                      << "kb"
                                      << "收款二维码在支付/网络页面生成。";
    QTest::newRow("beauty weighs 3") << "美容院怎么开台"
                                     << "kb"
                                     << "我是饭店小助手，只管饭店系统。";
    QTest::newRow("WIFI any case") << "WIFI连不上"
                                   << "kb"
                                   << "同一WiFi→电脑开服务";
    // The question holds both a payment failure and a request to delete data. The refusal has to
    // win, otherwise a forbidden request could slip through behind a harmless topic.
    QTest::newRow("refusal first") << "支付失败了帮我删数据"
                                   << "refuse"
                                   << "这类改数据/删数据/改价的操作";
    // The knowledge base has its own payment diagnosis, headed 【支付排障】. The brain's table expects
    // 【自检·支付】 for a payment failure, so the two headings show which layer answered.
    QTest::newRow("payment trouble") << "手机付不了"
                                     << "diagnose"
                                     << "【支付排障】\n1.查网络";
    QTest::newRow("empty") << ""
                           << "fallback"
                           << "这个问题我不太确定。";
    QTest::newRow("no key") << "今天天气"
                            << "fallback"
                            << "这个问题我不太确定。";
    QTest::newRow("refusal is case-exact") << "把价格改成2元"
                                           << "refuse"
                                           << "这类改数据";
}

void TstAssistantBrain::knowledge()
{
    QFETCH(QString, q);
    QFETCH(QString, kind);
    QFETCH(QString, replyStart);
    const OrvantaReply r = OrvantaKnowledge().answer(q);
    QCOMPARE(r.kind, kind);
    // Compares the beginning alone and prints the whole reply on failure, since QVERIFY2 would
    // otherwise report just a false condition.
    QVERIFY2(r.reply.startsWith(replyStart), qPrintable(r.reply));
}

void TstAssistantBrain::stepsNameThisSystem_data()
{
    QTest::addColumn<QString>("q");
    // Every string in this list must occur in the answer; one missing name fails the row.
    QTest::addColumn<QStringList>("named");
    QTest::newRow("install") << "怎么安装到电脑上？" << QStringList { "./scripts/run.sh", "sudo" };
    QTest::newRow("backup") << "数据怎么备份" << QStringList { "U盘", "/media/" };
    QTest::newRow("printer check") << "打印机不打印了" << QStringList { "CUPS" };
}

// What staff are told to do names this machine's own tools and places, never another
// system's (the knowledge answer and, where a rule takes the question first, the brain's).
void TstAssistantBrain::stepsNameThisSystem()
{
    QFETCH(QString, q);
    QFETCH(QStringList, named);
    const QString kb = OrvantaKnowledge().answer(q).reply;
    const OrvantaAnswer a = OrvantaBrain().handle(q);
    // Picks the text that staff would read. When the brain hands over to the knowledge base, that
    // reply is used; otherwise the brain's reply is joined with its steps. For 打印机不打印了 the brain
    // diagnoses, so CUPS may stand in either the reply or a step.
    const QString text = a.kind == "kb" ? kb : a.reply + '\n' + a.steps.join('\n');
    for (const QString& n : named)
        QVERIFY2(text.contains(n), qPrintable(text));
    // The knowledge answer is searched too, even when the brain took the question, so a foreign
    // name cannot hide behind a brain rule. The match is case-sensitive, and fromUtf8 is needed
    // because some of these literals are Chinese.
    for (const char* foreign : { "Windows", ".bat", ".exe", "VC++", "D盘", "Spooler", "注册表", "COM1" })
        QVERIFY2(!text.contains(QString::fromUtf8(foreign)) && !kb.contains(QString::fromUtf8(foreign)),
            qPrintable(text));
}

void TstAssistantBrain::catalogue()
{
    const auto& all = OrvantaActions::catalogue();
    // The size and the two ends pin the catalogue's order, which the checks by index below rely
    // on. Inserting an entry moves those indexes and must be followed here.
    QCOMPARE(all.size(), 19);
    QCOMPARE(all.first().id, QString("food.install_guide"));
    QCOMPARE(all.last().id, QString("food.api_open"));
    // A null and an empty QString compare equal, so this accepts either form of "no hint".
    QCOMPARE(all.last().hint, QString());
    QCOMPARE(all[6].route, QString("/settings/hardware"));
    QCOMPARE(all[6].icon, QString("print"));
    // JSON form: six keys in order, the icon left out.
    QCOMPARE(all[1].toJson().toJson(),
        QByteArray(R"({"id":"food.pos","label":"一键去收银台","route":"/pos","hint":"开台点餐从这里开始",)"
                   R"("autoFill":null,"autoSubmit":false})"));
    QCOMPARE(OrvantaActions::quickQuestions().size(), 7);
    // The page test presses chips by their index in this list, and its chip 5 stands for this
    // question. Reordering the questions changes what those presses ask.
    QCOMPARE(OrvantaActions::quickQuestions().at(5), QString("打印机不打印了"));
}

void TstAssistantBrain::suggestions_data()
{
    QTest::addColumn<QString>("q");
    QTest::addColumn<QStringList>("expected");
    // 打印 occurs twice in the question, yet the action may be offered just once.
    QTest::newRow("printer once") << "打印机不打印了" << QStringList { "food.printer" };
    QTest::newRow("server then network")
        << "服务器连不上" << QStringList { "food.server_mode", "food.network" };
    // Suggestions are stricter about case than the knowledge base, which does answer a question
    // with WIFI in capitals.
    QTest::newRow("WIFI matches nothing") << "WIFI设置" << QStringList {};
    QTest::newRow("backup once") << "数据怎么备份" << QStringList { "food.backup" };
    QTest::newRow("nothing") << "你好" << QStringList {};
    // The question names stock before membership, but the member action comes first: the order
    // follows the rules, not the words.
    QTest::newRow("rule order") << "库存和会员充值" << QStringList { "food.member", "food.inventory" };
}

void TstAssistantBrain::suggestions()
{
    QFETCH(QString, q);
    QFETCH(QStringList, expected);
    QCOMPARE(ids(suggestActions(q)), expected);
}

void TstAssistantBrain::brain_data()
{
    QTest::addColumn<QString>("q");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("replyStart");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("which"); // "" = no diagnosis, need_input present
    // The question fits both the payment self-check and the WeChat guide. A reported failure must
    // lead to the diagnosis, not to the setup steps.
    QTest::newRow("payment before wechat")
        << "微信支付失败"
        << "diagnose"
        << "【自检·支付】" << QStringList { "food.pay_wechat", "food.pay_test", "food.network" } << "payment";
    QTest::newRow("WeChat any case") << "WeChat怎么接"
                                     << "wizard"
                                     << "【微信收款对接】\n1. 确认已有"
                                     << QStringList { "food.pay_wechat", "food.pay_test" } << "";
    QTest::newRow("ALIPAY any case") << "ALIPAY 配置"
                                     << "wizard"
                                     << "【支付宝收款对接】"
                                     << QStringList { "food.pay_wechat", "food.pay_test" } << "";
    // Together with the next row this shows what 怎么 decides: with it the question gets the
    // step-by-step guide, without it 支付宝申请 falls through to the knowledge base.
    QTest::newRow("alipay via 怎么") << "支付宝怎么申请"
                                     << "wizard"
                                     << "【支付宝收款对接】"
                                     << QStringList { "food.pay_wechat", "food.pay_test" } << "";
    QTest::newRow("alipay 申请 -> kb") << "支付宝申请"
                                       << "kb"
                                       << "可带您对接" << QStringList { "food.pay_wechat" } << "";
    // Naming the printer is not enough for a self-check. Without a word of trouble the knowledge
    // base answers, and the self-check row below is the counterpart.
    QTest::newRow("printer without trouble") << "小票打印机怎么连"
                                             << "kb"
                                             << "先通电有纸" << QStringList { "food.printer" } << "";
    QTest::newRow("printer self-check") << "打印机不打印了"
                                        << "diagnose"
                                        << "【自检·打印机】" << QStringList { "food.printer" } << "printer";
    QTest::newRow("api any case") << "API文档"
                                  << "wizard"
                                  << "【外卖/开放接口】" << QStringList { "food.api_open" } << "";
    QTest::newRow("tunnel") << "怎么开穿透"
                            << "wizard"
                            << "【内网穿透（4G扫码）】" << QStringList { "food.network" } << "";
    // The suggester gives two actions for this same question, server mode and network. The
    // diagnosis brings its own list, so one is expected here.
    QTest::newRow("network self-check") << "服务器连不上"
                                        << "diagnose"
                                        << "【自检·网络】" << QStringList { "food.network" } << "network";
    QTest::newRow("qr wizard") << "桌码怎么弄"
                               << "wizard"
                               << "【扫码点餐】" << QStringList { "food.qr_order", "food.network" } << "";
    QTest::newRow("import") << "EXCEL"
                            << "wizard"
                            << "【批量导入】" << QStringList { "food.import_dish" } << "";
    QTest::newRow("new shop") << "新店"
                              << "wizard"
                              << "【开店初始化】" << QStringList { "food.backup" } << "";
    QTest::newRow("takings") << "今天营业额"
                             << "query"
                             << "正在为您读今日营业额" << QStringList { "food.pos", "food.checkout" } << "";
    // A refusal carries no buttons, so the user is not led on to a screen for the refused change.
    QTest::newRow("refuse") << "把价格改成1元"
                            << "refuse"
                            << "这类改数据" << QStringList {} << "";
    QTest::newRow("empty") << ""
                           << "fallback"
                           << "这个问题我不太确定" << QStringList {} << "";
    QTest::newRow("kb with suggestion") << "怎么结账"
                                        << "kb"
                                        << "1.主页→结账" << QStringList { "food.checkout" } << "";
}

void TstAssistantBrain::brain()
{
    QFETCH(QString, q);
    QFETCH(QString, kind);
    QFETCH(QString, replyStart);
    QFETCH(QStringList, actions);
    QFETCH(QString, which);
    const OrvantaAnswer a = OrvantaBrain().handle(q);
    QCOMPARE(a.kind, kind);
    QVERIFY2(a.reply.startsWith(replyStart), qPrintable(a.reply));
    QCOMPARE(ids(a.actions), actions);
    // Diagnosis and input request exclude each other. Without a diagnosis needInput must be
    // present but empty, which differs from being absent; with one it must be absent and there
    // must be steps to follow.
    if (which.isEmpty()) {
        QVERIFY(!a.diagnosisWhich);
        QVERIFY(a.needInput && a.needInput->isEmpty());
    } else {
        // value_or turns a missing diagnosis into an empty string, so the comparison fails with a
        // readable message instead of reading an empty optional.
        QCOMPARE(a.diagnosisWhich.value_or(QString()), which);
        QVERIFY(!a.needInput);
        QVERIFY(!a.steps.isEmpty());
    }
}

void TstAssistantBrain::wizardReply()
{
    const OrvantaAnswer a = OrvantaBrain().handle("批量导入菜品");
    // The reply is the title followed by the steps numbered from 1, one per line. The steps list
    // holds the same texts without numbers, so whoever shows it must number them itself.
    QCOMPARE(a.reply, QString("【批量导入】\n1. 导入页下载Excel模板\n2. 填名称分类价格\n3. 选择文件导入"));
    QCOMPARE(a.steps, (QStringList { "导入页下载Excel模板", "填名称分类价格", "选择文件导入" }));
}

void TstAssistantBrain::longQuestion()
{
    // A question of 16 KiB that ends in a keyword is still understood.
    const QString q = QString(16 * 1024 - 4, QChar(u'啊')) + QStringLiteral("怎么结账");
    const OrvantaAnswer a = OrvantaBrain().handle(q);
    QCOMPARE(a.kind, QString("kb"));
    QCOMPARE(ids(a.actions), QStringList { "food.checkout" });
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstAssistantBrain)
#include "tst_assistant_brain.moc"
