/*
 * Builds a column of cards for ways of taking payment, with one BoundForm making the controls and
 * tying each to its key. Cash and member balance get a switch alone; the other cards also have a
 * details block whose visibility the form derives from the switch. Each call to the section helper
 * returns the column into which that card's fields go. The form loads the stored values after the
 * last card has been built.
 */
#include "app/devices/payment_config_page.h"
#include "app/shell/theme.h"

#include "app/devices/bound_form.h"

#include <QLabel>
#include <QVBoxLayout>

namespace
{
// Turns each string into a choice whose caption is also its stored value, so "当面付" is saved as
// "当面付". Rewording an entry leaves settings saved under the old wording without a matching choice.
BoundForm::Choices texts(const QStringList& values)
{
    BoundForm::Choices c;
    for (const QString& v : values)
        c.append({ v, v });
    return c;
}
} // namespace

PaymentConfigPage::PaymentConfigPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* list
        = DeviceUi::pageColumn(this, QStringLiteral("payment_config_page"), QStringLiteral("支付设置"));
    // The form receives the function itself and can ask for permission when it needs the answer,
    // rather than working with one taken while the page was built.
    m_form = new BoundForm(this, &DeviceUi::mayConfigure);
    BoundForm* f = m_form;

    // A section: heading, card with its switch; the fields show while the switch is on.
    const auto section = [&](const QString& title, const QString& icon, const QString& key,
                             const QString& label, const QString& subtitle) -> QVBoxLayout* {
        list->addWidget(DeviceUi::heading(title, icon, this));
        QVBoxLayout* body = nullptr;
        list->addWidget(DeviceUi::card(this, &body));
        body->addWidget(f->toggle(key, label, subtitle));
        // The fields go into a separate widget because only a widget, not a layout, can be shown
        // and hidden as one.
        auto* more = new QWidget(this);
        auto* v = new QVBoxLayout(more);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        // The divider belongs to the details block, so it disappears with the fields and a
        // switched-off card does not end in a stray line.
        v->addWidget(DeviceUi::divider(more));
        body->addWidget(more);
        // Copies the form pointer and the key, because the form evaluates this rule long after the
        // lambda's parameters and the constructor's locals have gone.
        f->showWhen(more, [f, key] { return f->value(key).toBool(); });
        // The caller adds its fields to this column; whatever is added here follows the card's
        // switch.
        return v;
    };
    const auto grey = [this](const QString& text) { return DeviceUi::note(text, this); };

    // Cash and member balance: cards with their switch only.
    const auto toggleCard = [&](const QString& title, const QString& icon, const QString& key,
                                const QString& label, const QString& subtitle) {
        list->addWidget(DeviceUi::heading(title, icon, this));
        QVBoxLayout* body = nullptr;
        list->addWidget(DeviceUi::card(this, &body));
        // No showWhen rule here: these cards have no details, so the switch changes nothing else
        // on the page.
        body->addWidget(f->toggle(key, label, subtitle));
    };
    toggleCard(QStringLiteral("现金支付"), QStringLiteral("¥"), QStringLiteral("pay_cash_enabled"),
        QStringLiteral("启用现金支付"), QStringLiteral("最基本的收款方式"));
    toggleCard(QStringLiteral("会员余额支付"), QStringLiteral("♦"), QStringLiteral("pay_member_enabled"),
        QStringLiteral("启用会员余额支付"), QStringLiteral("会员储值余额扣款"));

    // The same pointer is reassigned by each later section() call. Fields must stay between their
    // own call and the next one; moved past it, they would appear in another provider's card and
    // follow that card's switch.
    QVBoxLayout* d
        = section(QStringLiteral("微信支付"), QStringLiteral("💬"), QStringLiteral("pay_wechat_enabled"),
            QStringLiteral("启用微信支付"), QStringLiteral("需申请微信商户号"));
    // The whole caption, including the part in brackets, is the stored value. Code that tests this
    // key has to compare with the full text.
    d->addWidget(f->dropDown(QStringLiteral("pay_wechat_mode"), QStringLiteral("支付模式"),
        texts({ QStringLiteral("付款码支付(被动扫客户码)"), QStringLiteral("扫码支付(主动扫店家码)"),
            QStringLiteral("JSAPI(公众号/小程序)") })));
    d->addWidget(f->textField(
        QStringLiteral("pay_wechat_appid"), QStringLiteral("AppID"), QStringLiteral("微信商户平台分配")));
    d->addWidget(f->textField(QStringLiteral("pay_wechat_mchid"), QStringLiteral("商户号(MchID)")));
    d->addWidget(f->textField(QStringLiteral("pay_wechat_apikey"), QStringLiteral("API密钥(APIv3Key)")));

    d = section(QStringLiteral("支付宝"), QStringLiteral("💠"), QStringLiteral("pay_alipay_enabled"),
        QStringLiteral("启用支付宝"), QStringLiteral("需申请支付宝商户"));
    d->addWidget(f->dropDown(QStringLiteral("pay_alipay_mode"), QStringLiteral("支付模式"),
        texts({ QStringLiteral("当面付"), QStringLiteral("APP支付"), QStringLiteral("电脑网站支付") })));
    d->addWidget(f->textField(QStringLiteral("pay_alipay_appid"), QStringLiteral("AppID")));
    d->addWidget(f->textField(
        QStringLiteral("pay_alipay_privkey"), QStringLiteral("应用私钥"), QStringLiteral("RSA2私钥"), 2));
    d->addWidget(f->textField(QStringLiteral("pay_alipay_pubkey"), QStringLiteral("支付宝公钥"), {}, 2));

    d = section(QStringLiteral("扫码枪支付(被动扫码)"), QStringLiteral("▦"),
        QStringLiteral("pay_scan_enabled"), QStringLiteral("启用扫码枪支付"),
        QStringLiteral("扫码枪扫客户付款码，自动完成收款"));
    d->addWidget(grey(QStringLiteral("支付渠道")));
    // The captions are the stored values here too. "自动识别" is an ordinary third value, not an empty
    // setting, so a reader of the key must handle it by name.
    d->addWidget(f->chips(QStringLiteral("pay_scan_channel"),
        texts({ QStringLiteral("微信"), QStringLiteral("支付宝"), QStringLiteral("自动识别") })));
    d->addWidget(f->textField(QStringLiteral("pay_scan_apiurl"), QStringLiteral("支付接口URL(选填)"),
        QStringLiteral("如使用自建支付网关，填写接口地址；留空则使用官方接口")));
    d->addWidget(grey(QStringLiteral(
        "使用流程: 1.客户打开付款码 → 2.收银员选\"扫码支付\" → 3.扫码枪扫客户码 → 4.自动收款")));

    d = section(QStringLiteral("碰一碰支付(NFC)"), QStringLiteral("📶"), QStringLiteral("pay_nfc_enabled"),
        QStringLiteral("启用碰一碰支付"), QStringLiteral("NFC近场通信，手机碰一碰即付"));
    d->addWidget(grey(QStringLiteral("支付提供商")));
    d->addWidget(f->chips(QStringLiteral("pay_nfc_provider"),
        texts({ QStringLiteral("支付宝碰一碰"), QStringLiteral("银联闪付"), QStringLiteral("Apple Pay") })));
    d->addWidget(grey(QStringLiteral("注: 需要NFC硬件支持，电脑需外接NFC读写器")));

    d = section(QStringLiteral("刷卡支付"), QStringLiteral("💳"), QStringLiteral("pay_card_enabled"),
        QStringLiteral("启用刷卡支付"), QStringLiteral("银联/银行卡/信用卡"));
    d->addWidget(grey(QStringLiteral("支付提供商")));
    d->addWidget(f->chips(QStringLiteral("pay_card_provider"),
        texts({ QStringLiteral("银联"), QStringLiteral("拉卡拉"), QStringLiteral("收钱吧"),
            QStringLiteral("其他") })));
    d->addWidget(grey(QStringLiteral("注: 刷卡交易由POS终端独立处理，本软件记录支付方式和金额")));

    d = section(QStringLiteral("第三方聚合支付"), QStringLiteral("◎"),
        QStringLiteral("pay_aggregate_enabled"), QStringLiteral("启用聚合支付"),
        QStringLiteral("一个二维码支持微信/支付宝/云闪付"));
    // This list and the card provider's chips share some names but are stored under separate keys,
    // so a choice in one does not affect the other.
    d->addWidget(f->dropDown(QStringLiteral("pay_aggregate_provider"), QStringLiteral("服务商"),
        texts({ QStringLiteral("收钱吧"), QStringLiteral("拉卡拉"), QStringLiteral("扫呗"),
            QStringLiteral("富友"), QStringLiteral("其他") })));
    d->addWidget(f->textField(QStringLiteral("pay_aggregate_apikey"), QStringLiteral("API密钥"),
        QStringLiteral("服务商分配的密钥")));

    // Added to the page column rather than to a card, so the notes stay visible whichever switches
    // are on.
    list->addWidget(DeviceUi::infoBox(QStringLiteral("接口对接说明"),
        { QStringLiteral("1. 本软件预留所有支付接口，客户需自行申请商户账号"),
            QStringLiteral("2. 微信支付: 商户平台(https://pay.weixin.qq.com)申请"),
            QStringLiteral("3. 支付宝: 开放平台(https://open.alipay.com)申请"),
            QStringLiteral("4. 扫码枪: 需配合扫码枪硬件+支付商户号使用"),
            QStringLiteral("5. 碰一碰: 需NFC硬件+支付宝商户"),
            QStringLiteral("6. 聚合支付: 收钱吧/拉卡拉等第三方服务商"),
            QStringLiteral("7. 配置好后，结账页面会自动显示已启用的支付方式") },
        Theme::Tone::Warning, this));
    // Takes up the spare height, so that cards keep their natural size at the top when most
    // details are hidden.
    list->addStretch(1);
    // Must follow the last control and the last visibility rule: the stored switches decide which
    // details blocks are open when the page first appears.
    m_form->load();
}
