/*
 * Holds the fixed table of screens the assistant can offer, the lookups into it, and the keyword
 * rules that match a question to entries. The table is built on first use and never changed
 * afterwards, so the pointers the lookups return stay valid while the program runs.
 * suggestActions() goes from keyword to id to table entry and returns copies. An id is therefore
 * the link between the rules and the table, and has to be changed in both together.
 */
#include "core/assistant/orvanta_actions.h"

#include "core/utils/json_writer.h"

JsonObject OrvantaAction::toJson() const
{
    return JsonObject { { QStringLiteral("id"), id }, { QStringLiteral("label"), label },
        { QStringLiteral("route"), route }, { QStringLiteral("hint"), hint },
        { QStringLiteral("autoFill"), autoFill }, { QStringLiteral("autoSubmit"), autoSubmit } };
}

namespace OrvantaActions
{

const QList<OrvantaAction>& catalogue()
{
    // Only the columns that differ between entries are written in the table. All five are strings,
    // so two swapped columns would still compile; keep to the order id, label, route, hint, icon.
    struct Entry {
        QString id, label, route, hint, icon;
    };
    // The lambda runs once, on the first call, and the finished list is constant from then on.
    static const QList<OrvantaAction> actions = [] {
        // Routes are not unique: three entries lead to /settings/payment, two to /settings/network
        // and two to /menu. Only the id tells entries apart. The order matters to
        // firstContaining(), which stops at the first fit.
        const QList<Entry> entries = {
            { QStringLiteral("food.install_guide"), QStringLiteral("打开安装指引"),
                QStringLiteral("/help/install"), QStringLiteral("按步骤装软件"),
                QStringLiteral("install_desktop") },
            { QStringLiteral("food.pos"), QStringLiteral("一键去收银台"), QStringLiteral("/pos"),
                QStringLiteral("开台点餐从这里开始"), QStringLiteral("point_of_sale") },
            { QStringLiteral("food.checkout"), QStringLiteral("一键去结账"), QStringLiteral("/checkout"),
                QStringLiteral("选桌收钱"), QStringLiteral("payments") },
            { QStringLiteral("food.kitchen"), QStringLiteral("一键去后厨"), QStringLiteral("/kitchen"),
                QStringLiteral("催菜 / 出餐"), QStringLiteral("soup_kitchen") },
            { QStringLiteral("food.menu"), QStringLiteral("一键去菜品管理"), QStringLiteral("/menu"),
                QStringLiteral("加菜、改价"), QStringLiteral("restaurant_menu") },
            { QStringLiteral("food.tables"), QStringLiteral("一键去桌台管理"), QStringLiteral("/tables"),
                QStringLiteral("改桌号、加桌"), QStringLiteral("table_bar") },
            { QStringLiteral("food.printer"), QStringLiteral("一键去打印机设置"),
                QStringLiteral("/settings/hardware"), QStringLiteral("连上后点「测试打印」"),
                QStringLiteral("print") },
            { QStringLiteral("food.backup"), QStringLiteral("一键去备份数据"),
                QStringLiteral("/settings/backup"), QStringLiteral("收工前备一份更安心"),
                QStringLiteral("backup") },
            { QStringLiteral("food.network"), QStringLiteral("一键去网络设置"),
                QStringLiteral("/settings/network"), QStringLiteral("手机连电脑 / 扫码点餐"),
                QStringLiteral("wifi") },
            { QStringLiteral("food.qr_order"), QStringLiteral("一键开扫码点餐"),
                QStringLiteral("/network/qrcode"), QStringLiteral("生成桌码给客人扫"),
                QStringLiteral("qr_code") },
            { QStringLiteral("food.member"), QStringLiteral("一键去会员管理"), QStringLiteral("/member"),
                QStringLiteral("充值、积分"), QStringLiteral("card_membership") },
            { QStringLiteral("food.shift"), QStringLiteral("一键去交接班"), QStringLiteral("/settings/shift"),
                QStringLiteral("看统计后点交班"), QStringLiteral("swap_horiz") },
            { QStringLiteral("food.inventory"), QStringLiteral("一键去库存"), QStringLiteral("/inventory"),
                QStringLiteral("进销存、预警"), QStringLiteral("inventory_2") },
            { QStringLiteral("food.server_mode"), QStringLiteral("一键去服务器模式"),
                QStringLiteral("/settings/network"), QStringLiteral("默认单机；多台时一台当服务器"),
                QStringLiteral("dns") },
            { QStringLiteral("food.pay_wechat"), QStringLiteral("打开微信支付配置"),
                QStringLiteral("/settings/payment"), QStringLiteral("填商户号/密钥"),
                QStringLiteral("qr_code_scanner") },
            { QStringLiteral("food.pay_alipay"), QStringLiteral("打开支付宝配置"),
                QStringLiteral("/settings/payment"), QStringLiteral("填AppID/密钥"),
                QStringLiteral("account_balance_wallet") },
            { QStringLiteral("food.pay_test"), QStringLiteral("发起1分钱测试收款"),
                QStringLiteral("/settings/payment"), QStringLiteral("验证是否到账"),
                QStringLiteral("attach_money") },
            { QStringLiteral("food.import_dish"), QStringLiteral("打开菜品导入"), QStringLiteral("/menu"),
                QStringLiteral("用Excel模板"), QStringLiteral("upload_file") },
            { QStringLiteral("food.api_open"), QStringLiteral("打开接口/外卖对接"),
                QStringLiteral("/settings/api"), QStringLiteral(""), QStringLiteral("api") },
        };
        QList<OrvantaAction> out;
        // The icon is fifth in Entry but last in OrvantaAction, after autoFill and autoSubmit,
        // which get the same values in every entry: null and false.
        for (const Entry& e : entries)
            out.append(OrvantaAction { e.id, e.label, e.route, e.hint, QVariant(), false, e.icon });
        return out;
    }();
    return actions;
}

// Lets callers use a short key: "import" finds food.import_dish. A key that fits several ids gives
// the earliest, so "pay" means food.pay_wechat, and an empty key gives the first entry of the
// table. Callers must check for nullptr.
const OrvantaAction* firstContaining(const QString& key)
{
    for (const OrvantaAction& a : catalogue())
        if (a.id.contains(key))
            return &a;
    return nullptr;
}

// Compares the whole id, prefix included: "food.pos" is found, while "pos" gives nullptr here
// although firstContaining() would find it.
const OrvantaAction* byId(const QString& id)
{
    for (const OrvantaAction& a : catalogue())
        if (a.id == id)
            return &a;
    return nullptr;
}

// The wording decides which actions suggestActions() adds: "怎么结账？" contains 结账 and brings
// food.checkout, while "报表在哪看？" meets no rule and brings none.
const QStringList& quickQuestions()
{
    static const QStringList questions = { QStringLiteral("怎么安装到电脑上？"), QStringLiteral("怎么结账？"),
        QStringLiteral("内网穿透怎么弄？"), QStringLiteral("报表在哪看？"), QStringLiteral("帮我接微信支付"),
        QStringLiteral("打印机不打印了"), QStringLiteral("服务器模式怎么设？") };
    return questions;
}

} // namespace OrvantaActions

// Every rule is tried, so one question can bring several actions, in the order of the rules and
// not of the words. "怎么结账和点餐" gives food.pos first and food.checkout second, because the ordering
// rule stands above the checkout rule. The list is empty when no rule fits.
QList<OrvantaAction> suggestActions(const QString& question)
{
    // One hit among the words is enough for the rule to apply.
    struct Rule {
        QStringList words;
        QString id;
    };
    // Case matters here, which is why both "wifi" and "WiFi" are listed.
    static const QList<Rule> rules = {
        { { QStringLiteral("打印"), QStringLiteral("小票"), QStringLiteral("打印机") },
            QStringLiteral("food.printer") },
        { { QStringLiteral("备份"), QStringLiteral("数据") }, QStringLiteral("food.backup") },
        { { QStringLiteral("服务器模式"), QStringLiteral("单机"), QStringLiteral("客户端"),
              QStringLiteral("服务器") },
            QStringLiteral("food.server_mode") },
        { { QStringLiteral("手机"), QStringLiteral("连不上"), QStringLiteral("网络"), QStringLiteral("wifi"),
              QStringLiteral("WiFi") },
            QStringLiteral("food.network") },
        { { QStringLiteral("安装"), QStringLiteral("装"), QStringLiteral("解压") },
            QStringLiteral("food.install_guide") },
        { { QStringLiteral("点餐"), QStringLiteral("开台"), QStringLiteral("点菜") },
            QStringLiteral("food.pos") },
        { { QStringLiteral("结账"), QStringLiteral("收钱"), QStringLiteral("买单") },
            QStringLiteral("food.checkout") },
        { { QStringLiteral("后厨"), QStringLiteral("出餐"), QStringLiteral("催菜") },
            QStringLiteral("food.kitchen") },
        { { QStringLiteral("扫码"), QStringLiteral("桌码") }, QStringLiteral("food.qr_order") },
        { { QStringLiteral("会员"), QStringLiteral("充值") }, QStringLiteral("food.member") },
        { { QStringLiteral("交接班"), QStringLiteral("交班") }, QStringLiteral("food.shift") },
        { { QStringLiteral("菜品"), QStringLiteral("加菜") }, QStringLiteral("food.menu") },
        { { QStringLiteral("库存") }, QStringLiteral("food.inventory") },
    };
    QList<OrvantaAction> out;
    QStringList seen;
    for (const Rule& rule : rules) {
        bool hit = false;
        // Words match anywhere in the question, without word boundaries. The single character 装 is
        // therefore enough to bring the install guide, so a short keyword added here reaches far.
        for (const QString& w : rule.words)
            hit = hit || question.contains(w);
        // Keeps an action from being offered twice should two rules name the same id; in this
        // table each rule has its own.
        if (!hit || seen.contains(rule.id))
            continue;
        // A rule whose id is not in the catalogue is passed over silently: renaming an entry there
        // without changing the rule makes its suggestion disappear with no error.
        if (const OrvantaAction* a = OrvantaActions::byId(rule.id)) {
            seen.append(rule.id);
            out.append(*a);
        }
    }
    return out;
}
