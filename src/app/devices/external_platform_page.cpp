/*
 * Builds the settings screen for the delivery platforms and the open API. Each section is a card
 * with a switch, and its fields show only while that switch is on. A BoundForm handles the
 * switches and text fields, writing each edit as it is made. The API key stands outside the form:
 * it is read once on opening, kept whole in m_apiKey, shown masked, and replaced or copied by two
 * buttons.
 */
#include "app/devices/external_platform_page.h"
#include "app/shell/theme.h"

#include "app/devices/bound_form.h"
#include "app/shell/floating_notices.h"
#include "core/devices/device_settings.h"
#include "core/notify/notice_host.h"
#include "core/platform/clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Not bound to the form, so load() does not read it; this page reads and writes it directly.
const QString kKey = QStringLiteral("ext_openapi_key");
}

ExternalPlatformPage::ExternalPlatformPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* list = DeviceUi::pageColumn(
        this, QStringLiteral("external_platform_page"), QStringLiteral("外卖平台对接"));
    // Created before the sections, whose builder uses it. The form calls mayConfigure() before
    // each write, so a user without the right sees the control jump back.
    m_form = new BoundForm(this, &DeviceUi::mayConfigure);
    BoundForm* f = m_form;

    // Adds a heading and a card, and answers the layout for the section's own fields. The switch
    // sits directly in the card and stays visible; the fields go into `more`, which follows the
    // switch.
    const auto section = [&](const QString& title, const QString& icon, const QString& key,
                             const QString& label, const QString& subtitle) -> QVBoxLayout* {
        list->addWidget(DeviceUi::heading(title, icon, this));
        QVBoxLayout* body = nullptr;
        list->addWidget(DeviceUi::card(this, &body));
        body->addWidget(f->toggle(key, label, subtitle));
        auto* more = new QWidget(this);
        auto* v = new QVBoxLayout(more);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        v->addWidget(DeviceUi::divider(more));
        body->addWidget(more);
        // A flip of the switch goes through the form's set(), whose redraw evaluates this
        // condition again. Switching off only hides the fields: their stored values stay and are
        // back when it is switched on.
        f->showWhen(more, [f, key] { return f->value(key).toBool(); });
        return v;
    };
    const auto grey = [this](const QString& text) { return DeviceUi::note(text, this); };

    // `d` is pointed at each new section in turn, so a field lands in the section opened last
    // before it.
    QVBoxLayout* d
        = section(QStringLiteral("美团外卖"), QStringLiteral("🛵"), QStringLiteral("ext_meituan_enabled"),
            QStringLiteral("启用美团外卖对接"), QStringLiteral("自动接收美团外卖订单"));
    d->addWidget(f->textField(QStringLiteral("ext_meituan_appid"), QStringLiteral("AppID"),
        QStringLiteral("美团商家开放平台分配")));
    d->addWidget(f->textField(QStringLiteral("ext_meituan_secret"), QStringLiteral("AppSecret")));
    d->addWidget(f->textField(QStringLiteral("ext_meituan_shopid"), QStringLiteral("门店ID"),
        QStringLiteral("美团分配的门店编号")));
    d->addWidget(grey(QStringLiteral("申请地址: https://developer.meituan.com → 商家开放平台")));

    d = section(QStringLiteral("饿了么"), QStringLiteral("🥡"), QStringLiteral("ext_eleme_enabled"),
        QStringLiteral("启用饿了么对接"), QStringLiteral("自动接收饿了么外卖订单"));
    d->addWidget(f->textField(QStringLiteral("ext_eleme_appid"), QStringLiteral("AppID")));
    d->addWidget(f->textField(QStringLiteral("ext_eleme_secret"), QStringLiteral("AppSecret")));
    d->addWidget(f->textField(QStringLiteral("ext_eleme_shopid"), QStringLiteral("门店ID")));
    d->addWidget(grey(QStringLiteral("申请地址: https://open.shop.ele.me → 商家开放平台")));

    d = section(QStringLiteral("自定义平台"), QStringLiteral("🔗"), QStringLiteral("ext_custom_enabled"),
        QStringLiteral("启用自定义平台"), QStringLiteral("对接其他外卖/订餐平台"));
    d->addWidget(f->textField(QStringLiteral("ext_custom_name"), QStringLiteral("平台名称"),
        QStringLiteral("如: 自有小程序/公众号")));
    d->addWidget(f->textField(QStringLiteral("ext_custom_apiurl"), QStringLiteral("API地址"),
        QStringLiteral("https://example.com/api")));
    d->addWidget(f->textField(QStringLiteral("ext_custom_apikey"), QStringLiteral("API密钥")));

    d = section(QStringLiteral("开放API"), QStringLiteral("⚙"), QStringLiteral("ext_openapi_enabled"),
        QStringLiteral("启用开放API"), QStringLiteral("允许第三方系统通过API创建订单"));
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(grey(QStringLiteral("API Key:")));
    // A label and not a text field, as the key is generated here and never typed.
    m_keyLabel = new QLabel(this);
    m_keyLabel->setObjectName(QStringLiteral("ext_openapi_key_value"));
    m_keyLabel->setTextFormat(Qt::PlainText);
    Theme::setRole(m_keyLabel, "code");
    keyRow->addWidget(m_keyLabel, 1);
    auto* generate = new QToolButton(this);
    generate->setObjectName(QStringLiteral("ext_generate_key"));
    generate->setText(QStringLiteral("⟳"));
    generate->setToolTip(QStringLiteral("生成新Key"));
    auto* copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("ext_copy_key"));
    copy->setText(QStringLiteral("⧉"));
    copy->setToolTip(QStringLiteral("复制"));
    keyRow->addWidget(generate);
    keyRow->addWidget(copy);
    // Joining the section's layout makes the labels and buttons children of its hidden part, so
    // they come and go with the switch.
    d->addLayout(keyRow);
    connect(generate, &QToolButton::clicked, this, &ExternalPlatformPage::generateApiKey);
    connect(copy, &QToolButton::clicked, this, &ExternalPlatformPage::copyApiKey);
    d->addWidget(f->textField(QStringLiteral("ext_openapi_callback"), QStringLiteral("回调URL(选填)"),
        QStringLiteral("订单状态变更通知地址")));
    auto* endpoint = grey(QStringLiteral("API端点: POST /api/external/order (Header: X-API-Key)"));
    Theme::setRole(endpoint, "codeHint");
    d->addWidget(endpoint);

    list->addWidget(DeviceUi::infoBox(QStringLiteral("外卖订单接收说明"),
        { QStringLiteral("1. 配置好平台参数后，外卖订单自动推送到本系统"),
            QStringLiteral("2. 外卖订单在收银台显示\"外卖\"标签，与堂食订单区分"),
            QStringLiteral("3. 后厨看板自动收到外卖订单的出餐通知"),
            QStringLiteral("4. 外卖订单结账后自动回传状态给外卖平台"),
            QStringLiteral("5. 开放API允许第三方系统通过HTTP接口创建订单"),
            QStringLiteral("6. 接口文档: POST /api/external/order (需API Key)") },
        Theme::Tone::Info, this));
    list->addStretch(1);

    // Comes after the last field, because only keys already registered by a control are read. It
    // also settles which sections are open, which until now followed the fallbacks.
    m_form->load();
    m_apiKey = DeviceSettings::read(kKey).toString();
    showKey();
}

// The only place that fills the label, so the key never appears there unmasked. An empty key shows
// the text for "not generated".
void ExternalPlatformPage::showKey()
{
    m_keyLabel->setText(m_apiKey.isEmpty() ? QStringLiteral("未生成") : DeviceSettings::maskedKey(m_apiKey));
}

// Stores a new key in place of the old one and shows it only after the write has succeeded. The
// right is checked here because this write does not pass through the form.
void ExternalPlatformPage::generateApiKey()
{
    if (!DeviceUi::mayConfigure())
        return;
    const QString previous = m_apiKey;
    const QString key = DeviceSettings::newOpenApiKey(Clock::nowMs());
    // find() is dereferenced at once, so the key must be present in the settings tables.
    if (!DeviceSettings::write(*DeviceSettings::find(kKey), key)) {
        // The server keeps the old key: so does the card, or staff would hand out a dead one.
        m_apiKey = previous;
        showKey();
        Notices::failure(QStringLiteral("生成"), QStringLiteral("偏好设置文件无法写入"));
        return;
    }
    // From here on the copy button hands out the new key; on the failure path above it still gives
    // the old one.
    m_apiKey = key;
    showKey();
    // The notice carries the masked form as well; the full key leaves the page only through the
    // copy button.
    NoticeHost::show(
        {}, QStringLiteral("API Key已生成: ") + DeviceSettings::maskedKey(key), NoticeKind::Info, 4000);
}

// Copies the whole key, not the masked text of the label, which is why m_apiKey keeps it in full.
// Before a key exists, a press does nothing and the clipboard keeps its content.
void ExternalPlatformPage::copyApiKey()
{
    if (m_apiKey.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_apiKey);
    NoticeHost::show({}, QStringLiteral("API Key已复制"), NoticeKind::Info, 4000);
}
