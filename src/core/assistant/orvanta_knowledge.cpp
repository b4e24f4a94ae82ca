/*
 * Matches a staff question against fixed keyword lists and picks a canned reply with its kind. Two
 * lists are tried first, on the question as typed: requests to change or wipe data are refused,
 * and payment failures get a troubleshooting reply. Anything else is scored against a table of
 * keyword rows, where the row with the highest score answers. A question that hits no keyword gets
 * the fallback text. The texts and lists are function-local statics, built on first use and only
 * read afterwards.
 */
#include "core/assistant/orvanta_knowledge.h"

#include <QList>
#include <QStringList>

namespace
{

// One topic: keywords that are looked for anywhere inside the question, and the single reply they
// share. Keywords of one row add up, so listing both a word and a longer word that contains it
// gives the longer one more weight.
struct Row {
    QStringList keys;
    QString answer;
};

// Order decides ties: on equal scores the earlier row answers.
const QList<Row>& table()
{
    // Keys may overlap on purpose or by accident, so check new ones against the other rows: "安装"
    // also contains "装" and scores 2 in the first row, while a key shared between topics lifts
    // both rows. Keep every key non-empty, because an empty text is contained in any question and
    // would give its row a point each time.
    static const QList<Row> rows = {
        { { QStringLiteral("装"), QStringLiteral("安装"), QStringLiteral("解压") },
            QStringLiteral("别急，4步：\n1. 压缩包点右键→解压\n2. 在解压出的文件夹里打开终端\n3. 运行 "
                           "./scripts/run.sh\n4. 按提示输入 sudo "
                           "密码，装好后自动启动\n提示缺少库文件就先运行「sudo ./scripts/deps.sh」。") },
        { { QStringLiteral("结账"), QStringLiteral("收钱"), QStringLiteral("买单") },
            QStringLiteral("1.主页→结账 2.选桌台 3.选现金/微信/支付宝/会员余额 4.现金填客人给的钱数。") },
        { { QStringLiteral("开台"), QStringLiteral("点餐"), QStringLiteral("点菜") },
            QStringLiteral("1.主页→收银台 2.左侧选分类 3.点菜加入订单 4.结账选桌和支付方式。") },
        { { QStringLiteral("后厨"), QStringLiteral("出餐"), QStringLiteral("催菜") },
            QStringLiteral("主页→后厨，可催菜/出餐，出餐后前台自动知道。") },
        { { QStringLiteral("打印"), QStringLiteral("小票"), QStringLiteral("不打印") },
            QStringLiteral("先通电有纸→打测试页。USB换口，网络打印机查IP。可点「自检打印机」。") },
        { { QStringLiteral("备份") },
            QStringLiteral(
                "设置→备份/数据管理，再把备份文件复制到U盘（插上后在桌面的 /media/用户名/ 下）。") },
        { { QStringLiteral("扫码点餐"), QStringLiteral("桌码") },
            QStringLiteral("主页→网络→扫码点餐，生成桌码给客人扫。同一WiFi。") },
        { { QStringLiteral("会员"), QStringLiteral("充值"), QStringLiteral("积分") },
            QStringLiteral("会员管理→搜手机号→充值→选支付方式。") },
        { { QStringLiteral("连不上"), QStringLiteral("网络"), QStringLiteral("手机连"),
              QStringLiteral("wifi") },
            QStringLiteral("同一WiFi→电脑开服务→手机填服务器IP。可点「自检网络」。") },
        { { QStringLiteral("微信"), QStringLiteral("支付宝"), QStringLiteral("收款"),
              QStringLiteral("支付") },
            QStringLiteral("可带您对接：准备商户号/密钥→支付配置→1分钱测试。") },
        { { QStringLiteral("内网穿透"), QStringLiteral("穿透"), QStringLiteral("4G扫码"),
              QStringLiteral("公网"), QStringLiteral("cpolar"), QStringLiteral("natapp") },
            QStringLiteral("内网穿透（4G扫码点餐）：1.网络配置中心→内网穿透 "
                           "2.选cpolar或natapp（约0~99元/年）3.粘贴authtoken保存开启 "
                           "4.顾客4G也能扫码。仅WiFi可不用。") },
        { { QStringLiteral("报表"), QStringLiteral("营业额"), QStringLiteral("统计"),
              QStringLiteral("日报") },
            QStringLiteral("报表：主页→报表，看今日/月度营业额、热销菜、支付统计。") },
        { { QStringLiteral("帮助"), QStringLiteral("客服") },
            QStringLiteral("帮助中心：更多→帮助中心。也可问本助手。") },
        { { QStringLiteral("收款码"), QStringLiteral("付款码") },
            QStringLiteral("收款二维码在支付/网络页面生成。") },
        { { QStringLiteral("外部平台") }, QStringLiteral("更多→外部平台，填对方密钥对接。") },
        { { QStringLiteral("改密码"), QStringLiteral("修改密码") },
            QStringLiteral("设置→修改密码，至少6位非纯数字。") },
        { { QStringLiteral("订单记录"), QStringLiteral("查订单"), QStringLiteral("订单详情") },
            QStringLiteral("更多→订单记录→点开明细。") },
        { { QStringLiteral("外卖"), QStringLiteral("美团"), QStringLiteral("饿了么") },
            QStringLiteral("外卖对接：设置→接口/外卖，接口地址和Token给对方，填回调URL，点测试。") },
        { { QStringLiteral("考勤"), QStringLiteral("打卡") }, QStringLiteral("设置→考勤打卡。") },
        { { QStringLiteral("呼叫"), QStringLiteral("叫服务员") }, QStringLiteral("更多→呼叫记录。") },
        { { QStringLiteral("通知中心") }, QStringLiteral("更多→通知中心。") },
        { { QStringLiteral("服务器模式"), QStringLiteral("单机"), QStringLiteral("客户端") },
            QStringLiteral("设置→服务器模式：默认单机；多台设备一台当服务器其它填IP。") },
        { { QStringLiteral("操作日志") }, QStringLiteral("更多→操作日志。") },
        { { QStringLiteral("副屏"), QStringLiteral("客显") }, QStringLiteral("设置→副屏。") },
        { { QStringLiteral("员工"), QStringLiteral("角色") },
            QStringLiteral("设置→员工管理，不同角色权限不同。") },
        { { QStringLiteral("演示"), QStringLiteral("示例数据") },
            QStringLiteral("首次带演示菜品桌台，可在菜品/桌台管理换成自己的。") },
        { { QStringLiteral("看板"), QStringLiteral("概览"), QStringLiteral("今日") },
            QStringLiteral("主页/概览看今日营收、订单数、快捷操作。") },
        { { QStringLiteral("菜品"), QStringLiteral("加菜"), QStringLiteral("改价"), QStringLiteral("价格") },
            QStringLiteral("菜品改价：主页→菜品管理→选中菜→改价保存。") },
        { { QStringLiteral("桌台"), QStringLiteral("桌子") },
            QStringLiteral("桌台管理里增删改桌号、区域。") },
        { { QStringLiteral("美业"), QStringLiteral("美容"), QStringLiteral("美发") },
            QStringLiteral("我是饭店小助手，只管饭店系统。美业请用美业小助手。") },
        { { QStringLiteral("库存"), QStringLiteral("预警") },
            QStringLiteral("库存预警在「库存管理」，低库存会标红。") },
        { { QStringLiteral("交接班"), QStringLiteral("交班") },
            QStringLiteral("设置→交接班，看统计后点交班。") },
        { { QStringLiteral("你好"), QStringLiteral("你是谁"), QStringLiteral("在吗") },
            QStringLiteral("我是拓岚饭店小助手，只管饭店系统：装机、点餐结账、打印、支付、内网穿透。") },
    };
    return rows;
}

// Plain substring test, case-sensitive and without word boundaries; the first hit ends the search,
// and an empty list gives false.
bool containsAny(const QString& text, const QStringList& words)
{
    for (const QString& w : words)
        if (text.contains(w))
            return true;
    return false;
}

} // namespace

// Hands out a reference to one static text, so it stays valid for callers that keep it; answer()
// copies it into its reply.
const QString& OrvantaKnowledge::fallbackReply()
{
    static const QString text
        = QStringLiteral("这个问题我不太确定。您可以问：安装、结账、打印、内网穿透、支付、报表。");
    return text;
}

OrvantaReply OrvantaKnowledge::answer(const QString& question) const
{
    // Refusals and payment trouble compare the question exactly as asked.
    static const QStringList refusals = { QStringLiteral("删掉所有"), QStringLiteral("删数据"),
        QStringLiteral("改成1元"), QStringLiteral("把价格改成"), QStringLiteral("清空数据") };
    // Must come before the table. "把价格改成10元" contains "把价格改成" and is refused here; further down,
    // the key "价格" would match and explain how to edit a dish price instead.
    if (containsAny(question, refusals))
        return { QStringLiteral(
                     "这类改数据/删数据/改价的操作，我不能代劳。请店长/管理员在软件里按权限操作。"),
            QStringLiteral("refuse") };
    static const QStringList payment
        = { QStringLiteral("支付失败"), QStringLiteral("没收到钱"), QStringLiteral("没到账"),
              QStringLiteral("付了钱"), QStringLiteral("收不到钱"), QStringLiteral("付不了") };
    // Also ahead of the table: "微信支付失败" would score 2 there through "微信" and "支付" and get the
    // set-up steps, not the troubleshooting list.
    if (containsAny(question, payment))
        return { QStringLiteral("【支付排障】\n1.查网络能否打开微信/支付宝\n2.核对商户号/"
                                "AppID与密钥\n3.支付配置里做「1分钱测试」\n4."
                                "仍失败把错误提示发卖家"),
            QStringLiteral("diagnose") };

    // The table ignores the case of Latin letters; lower-case the question once.
    const QString lower = question.toLower();
    // Starting at 0 and replacing only on a strictly higher score does two things: a row without a
    // hit can't win, and the earlier row keeps a tie.
    int best = 0;
    // Points into the static table, which outlives this call, so no reply text is copied until the
    // winner is known.
    const QString* answer = nullptr;
    for (const Row& row : table()) {
        int score = 0;
        for (const QString& key : row.keys) {
            // The key is lower-cased as well, since the question already is: "4G扫码" or "WiFi"
            // typed in any case still matches. The weight of 3 lets the other trade's row beat
            // ordinary topics. For "美业会员怎么充值" the member row gets 1 + 1 = 2 and the "美业" row gets
            // 3, so the reply points to the other assistant.
            if (lower.contains(key.toLower()))
                score += (key == QStringLiteral("美业") || key == QStringLiteral("美容")) ? 3 : 1;
        }
        if (score > best) {
            best = score;
            answer = &row.answer;
        }
    }
    // Null means no row scored, which is also how an empty question ends up at the fallback.
    if (answer)
        return { *answer, QStringLiteral("kb") };
    return { fallbackReply(), QStringLiteral("fallback") };
}
