/*
 * Turns a question into an answer by running it through a fixed chain of keyword tests, where the
 * first hit decides. A hit leads to a checklist from diagnose(), a set of numbered steps from
 * wizard(), or the sales reply; a question that hits nothing goes to the knowledge base, with
 * suggest() adding the actions. Wizards come from a static table and actions from the shared
 * catalogue, so no state is kept between questions. The order of the tests in handle() is part of
 * the behaviour.
 */
#include "core/assistant/orvanta_brain.h"

#include "core/assistant/orvanta_knowledge.h"

namespace
{

// Each literal is read up to its terminating zero, so the lists can be written as plain u""
// strings.
QStringList words(std::initializer_list<const char16_t*> list)
{
    QStringList out;
    for (const char16_t* w : list)
        out.append(QString::fromUtf16(w));
    return out;
}

// Any keyword contained in the lower-cased question, compared lower-cased.
bool has(const QString& lowerQuestion, const QStringList& keywords)
{
    // The keyword has to be lowered too: the question arrives in lower case, so "4G扫码" as written
    // could never be found in it.
    for (const QString& k : keywords)
        if (lowerQuestion.contains(k.toLower()))
            return true;
    return false;
}

// The key ties three places together: the calls in handle(), this table, and wizardActions().
// Steps are stored without numbers; wizard() adds them.
struct Wizard {
    QString key;
    QString title;
    QStringList steps;
};

const QList<Wizard>& wizards()
{
    static const QList<Wizard> table = {
        { QStringLiteral("pay_wechat"), QStringLiteral("微信收款对接"),
            words({ u"确认已有微信支付商户号（10位）和 API 密钥", u"打开「支付配置」页",
                u"粘贴商户号、密钥、证书", u"保存后发起「1分钱测试收款」", u"失败把提示告诉我" }) },
        { QStringLiteral("pay_alipay"), QStringLiteral("支付宝收款对接"),
            words({ u"准备 AppID、应用私钥、支付宝公钥", u"打开「支付配置」页", u"粘贴三项并保存",
                u"用1分钱测试收款验证" }) },
        { QStringLiteral("tunnel"), QStringLiteral("内网穿透（4G扫码）"),
            words({ u"打开「网络配置中心」→内网穿透", u"选 cpolar 或 natapp（约0~99元/年，自己开通）",
                u"粘贴 authtoken → 保存 → 开启", u"看到公网地址后，顾客4G也能扫桌码",
                u"仅 WiFi 扫码可不用穿透" }) },
        { QStringLiteral("qr_order"), QStringLiteral("扫码点餐"),
            words({ u"打开「扫码点餐」", u"生成桌二维码", u"打印桌码贴桌上", u"手机同WiFi扫码试一单" }) },
        { QStringLiteral("import_menu"), QStringLiteral("批量导入"),
            words({ u"导入页下载Excel模板", u"填名称分类价格", u"选择文件导入" }) },
        { QStringLiteral("api_waimai"), QStringLiteral("外卖/开放接口"),
            words({ u"打开「接口设置」", u"接口地址和Token给对方", u"填回调URL", u"点测试接口" }) },
        { QStringLiteral("init_shop"), QStringLiteral("开店初始化"),
            words({ u"改门店名称", u"导入菜单", u"设打印机", u"（可选）接支付", u"备份" }) },
    };
    return table;
}

} // namespace

// Results follow the order of the keys, and a key that fits no id is left out: "tunnel" with
// "network" gives just food.network, since no id contains "tunnel". Repeated entries are not
// filtered here.
QList<OrvantaAction> OrvantaBrain::acts(const QStringList& keys)
{
    QList<OrvantaAction> out;
    for (const QString& key : keys)
        if (const OrvantaAction* a = OrvantaActions::firstContaining(key))
            out.append(*a);
    return out;
}

QList<OrvantaAction> OrvantaBrain::wizardActions(const QString& key)
{
    if (key == QStringLiteral("pay_wechat") || key == QStringLiteral("pay_alipay"))
        return acts({ QStringLiteral("pay_wechat"), QStringLiteral("pay_test") });
    if (key == QStringLiteral("tunnel"))
        return acts({ QStringLiteral("tunnel"), QStringLiteral("network") });
    if (key == QStringLiteral("qr_order"))
        return acts({ QStringLiteral("qr_order"), QStringLiteral("network") });
    // These are parts of ids, not whole ones: "import" resolves to food.import_dish, and "api"
    // below to food.api_open.
    if (key == QStringLiteral("import_menu"))
        return acts({ QStringLiteral("import") });
    if (key == QStringLiteral("api_waimai"))
        return acts({ QStringLiteral("api") });
    if (key == QStringLiteral("init_shop"))
        return acts({ QStringLiteral("backup") });
    return {};
}

// Only "printer" and "payment" are told apart. Any other value gets the network checklist, while
// diagnosisWhich still holds the value that was passed in.
OrvantaAnswer OrvantaBrain::diagnose(const QString& which)
{
    OrvantaAnswer a;
    a.kind = QStringLiteral("diagnose");
    a.diagnosisWhich = which;
    if (which == QStringLiteral("printer")) {
        a.reply = QStringLiteral(
            "【自检·打印机】\n1. 查电源/纸张/USB 线\n2. 打印服务 CUPS 是否运行\n3. 网络打印机查 "
            "IP:9100\n4. 点「测试打印」再试");
        a.steps = words({ u"查电源纸张", u"查CUPS", u"查端口/IP", u"测试打印" });
        a.actions = acts({ QStringLiteral("printer") });
    } else if (which == QStringLiteral("payment")) {
        a.reply
            = QStringLiteral("【自检·支付】\n1. 查网络能否打开微信/支付宝\n2. 核对商户号/AppID 与密钥\n3. "
                             "支付配置里做「1分钱测试」\n4. 仍失败把错误提示发卖家");
        // The steps are a shorter list written by hand, not taken from the reply, so the two have
        // to be kept in line by hand. Their counts can differ: here the reply has four numbered
        // lines and there are three steps.
        a.steps = words({ u"查外网", u"核对商户配置", u"1分钱测试" });
        a.actions
            = acts({ QStringLiteral("pay_wechat"), QStringLiteral("pay_test"), QStringLiteral("network") });
    } else {
        a.reply = QStringLiteral(
            "【自检·网络】\n1. 手机电脑同一 WiFi\n2. 电脑端服务已开\n3. IP 填对\n4. 防火墙放行服务端口");
        a.steps = words({ u"同WiFi", u"开服务", u"核对IP", u"防火墙" });
        a.actions = acts({ QStringLiteral("network") });
    }
    return a;
}

OrvantaAnswer OrvantaBrain::wizard(const QString& key)
{
    OrvantaAnswer a;
    a.kind = QStringLiteral("wizard");
    // Set explicitly here and in handle(), whereas diagnose() leaves the field at its default.
    a.needInput = QStringList();
    for (const Wizard& w : wizards()) {
        if (w.key != key)
            continue;
        QStringList lines;
        // Numbers start at 1, so "import_menu" gives the title 【批量导入】 followed by lines "1. " to
        // "3. ".
        for (int i = 0; i < w.steps.size(); ++i)
            lines.append(QString::number(i + 1) + QStringLiteral(". ") + w.steps[i]);
        a.reply = QStringLiteral("【") + w.title + QStringLiteral("】\n") + lines.join(QLatin1Char('\n'));
        a.steps = w.steps;
        break;
    }
    // A key missing from the table still gives an answer of kind "wizard", but with an empty reply
    // and no steps.
    a.actions = wizardActions(key);
    return a;
}

// Separate from suggestActions(), with its own rules: payment and delivery words are known only
// here, stock and shift words only there. A change to one list does not reach the other.
QList<OrvantaAction> OrvantaBrain::suggest(const QString& question)
{
    struct Rule {
        QStringList words;
        QString id;
    };
    // Exact, case-sensitive keywords over the question as asked.
    static const QList<Rule> rules = {
        { words({ u"服务器模式", u"单机", u"客户端" }), QStringLiteral("food.server_mode") },
        { words({ u"打印", u"小票" }), QStringLiteral("food.printer") },
        { words({ u"备份" }), QStringLiteral("food.backup") },
        { words({ u"网络", u"手机连", u"连不上" }), QStringLiteral("food.network") },
        { words({ u"微信", u"支付宝", u"收款", u"支付" }), QStringLiteral("food.pay_wechat") },
        { words({ u"安装", u"装", u"解压" }), QStringLiteral("food.install_guide") },
        { words({ u"点餐", u"开台", u"点菜" }), QStringLiteral("food.pos") },
        { words({ u"结账", u"收钱" }), QStringLiteral("food.checkout") },
        { words({ u"后厨" }), QStringLiteral("food.kitchen") },
        { words({ u"扫码", u"桌码" }), QStringLiteral("food.qr_order") },
        { words({ u"会员" }), QStringLiteral("food.member") },
        { words({ u"外卖" }), QStringLiteral("food.api_open") },
        { words({ u"菜品", u"改价" }), QStringLiteral("food.menu") },
    };
    QList<OrvantaAction> out;
    for (const Rule& rule : rules) {
        bool hit = false;
        // All rules are tried, and the result follows their order: "会员怎么点餐" gives food.pos before
        // food.member, although 会员 comes first in the question.
        for (const QString& w : rule.words)
            hit = hit || question.contains(w);
        if (!hit)
            continue;
        const OrvantaAction* a = OrvantaActions::byId(rule.id);
        // Guards against an id that is not in the catalogue as well as one already in the list.
        if (a
            && std::none_of(out.cbegin(), out.cend(), [&](const OrvantaAction& x) { return x.id == a->id; }))
            out.append(*a);
    }
    return out;
}

// Specific tests have to stay above general ones, since each returns at once and later tests never
// see the question.
OrvantaAnswer OrvantaBrain::handle(const QString& question) const
{
    // Lower-cased once: a long question is not lower-cased again for every keyword.
    const QString q = question.toLower();
    // Stands before the setup wizards: "微信支付失败怎么办" also contains 微信 and 怎么, and would otherwise
    // get the setup steps instead of the fault checklist.
    if (has(q,
            words({ u"支付失败", u"收款失败", u"没收到钱", u"没到账", u"付了钱", u"收不到钱", u"付不了" })))
        return diagnose(QStringLiteral("payment"));
    // Both groups must hit; 微信 alone falls through. Because this comes first, "微信接口" is answered
    // here through 接 and does not reach the interface test further down.
    if (has(q, words({ u"微信", u"wechat" }))
        && has(q, words({ u"接", u"配置", u"对接", u"开通", u"设置", u"怎么", u"申请" })))
        return wizard(QStringLiteral("pay_wechat"));
    if (has(q, words({ u"支付宝", u"alipay" }))
        && has(q, words({ u"接", u"配置", u"对接", u"开通", u"设置", u"怎么" })))
        return wizard(QStringLiteral("pay_alipay"));
    // Needs a sign of trouble beside the printer word: "打印机不打印了" hits through 不打, while "打印机怎么用"
    // goes on to the knowledge base.
    if (has(q, words({ u"打印", u"小票", u"出纸" }))
        && has(q,
            words({ u"修", u"不打", u"不行", u"失败", u"坏", u"没反应", u"出问题", u"没字", u"排错",
                u"不出" })))
        return diagnose(QStringLiteral("printer"));
    // Tested before the table-code wizard, so "4G扫码点餐" gets the tunnel steps and not the ones for
    // 扫码点餐.
    if (has(q, words({ u"内网穿透", u"穿透", u"4G扫码", u"cpolar", u"natapp", u"authtoken" })))
        return wizard(QStringLiteral("tunnel"));
    // "打印机连不上" ends here, because 连不上 is not among the printer's trouble words above.
    if (has(q, words({ u"连不上", u"连不上电脑", u"网络不通", u"手机连不上" })))
        return diagnose(QStringLiteral("network"));
    if (has(q, words({ u"扫码点餐", u"桌码" })))
        return wizard(QStringLiteral("qr_order"));
    if (has(q, words({ u"导入", u"批量", u"excel" })))
        return wizard(QStringLiteral("import_menu"));
    if (has(q, words({ u"外卖", u"接口", u"api" })))
        return wizard(QStringLiteral("api_waimai"));
    if (has(q, words({ u"初始化", u"新店", u"开店" })))
        return wizard(QStringLiteral("init_shop"));
    if (has(q, words({ u"营业额", u"营收", u"卖了多少" }))) {
        OrvantaAnswer a;
        a.kind = QStringLiteral("query");
        // The text is fixed and no figure is read here; it only refers to the sales field. No
        // catalogue id contains "report", so two actions result.
        a.reply = QStringLiteral("正在为您读今日营业额…（见 sales 字段）");
        a.actions = acts({ QStringLiteral("pos"), QStringLiteral("checkout"), QStringLiteral("report") });
        a.needInput = QStringList();
        return a;
    }

    // The knowledge base gets the question as it was asked, not the lower-cased copy.
    const OrvantaReply kb = OrvantaKnowledge(m_product).answer(question);
    OrvantaAnswer a;
    a.reply = kb.reply;
    a.needInput = QStringList();
    // Returns before suggest() runs, so a refused question carries no actions even if its words
    // would fit a rule.
    if (kb.kind == QStringLiteral("refuse")) {
        a.kind = kb.kind;
        return a;
    }
    // Any kind other than these two is passed on as "fallback", still with the knowledge base's
    // own reply.
    a.kind = (kb.kind == QStringLiteral("diagnose") || kb.kind == QStringLiteral("kb"))
        ? kb.kind
        : QStringLiteral("fallback");
    a.actions = suggest(question);
    return a;
}
