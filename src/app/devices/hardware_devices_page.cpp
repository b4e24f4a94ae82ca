/*
 * Builds a scrolling column of device cards and leaves the link between controls and stored
 * settings to one BoundForm, which makes each bound control from its key. A local helper gives a
 * card its switch and a block of details that the form shows or hides from the switch's current
 * value. Rules on visibility read their values back from the form, so the form holds the state and
 * the page keeps only the pointers it needs later. Loading comes last, once the controls and rules
 * exist. The two printer buttons start coroutines through runGuarded and report their outcome as
 * notices.
 */
#include "app/devices/hardware_devices_page.h"
#include "app/shell/theme.h"

#include "app/devices/bound_form.h"
#include "app/shell/floating_notices.h"
#include "app/widgets/guarded_action.h"
#include "core/devices/device_settings.h"
#include "core/notify/notice_host.h"
#include "core/print/print_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

using Choices = BoundForm::Choices;

// Makes each string both the caption and the stored value: "飞鹅" becomes the pair {"飞鹅", "飞鹅"}.
// Rewording such a caption therefore also changes what is stored and what conditions on that key
// must compare with. An empty list gives an empty set of choices.
Choices texts(const QStringList& values)
{
    Choices c;
    for (const QString& v : values)
        c.append({ v, v });
    return c;
}

QPushButton* actionButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void info(const QString& text)
{
    NoticeHost::show({}, text, NoticeKind::Info, 4000);
}

} // namespace

HardwareDevicesPage::HardwareDevicesPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* list
        = DeviceUi::pageColumn(this, QStringLiteral("hardware_devices_page"), QStringLiteral("硬件设备管理"));
    // The permission check is handed over as a function, not as a result, so the form can ask it
    // at the moment it matters.
    m_form = new BoundForm(this, &DeviceUi::mayConfigure);
    BoundForm* f = m_form;

    // A card: heading, switch, and the details that show while the switch is on.
    const auto section = [&](const QString& title, const QString& icon, const QString& key,
                             const QString& label, const QString& subtitle, QVBoxLayout** details) {
        list->addWidget(DeviceUi::heading(title, icon, this));
        QVBoxLayout* body = nullptr;
        list->addWidget(DeviceUi::card(this, &body));
        body->addWidget(f->toggle(key, label, subtitle));
        // The details need a widget of their own, since showWhen hides a widget and a bare layout
        // cannot be hidden. Its margins are zero so that the fields line up with the switch above.
        auto* more = new QWidget(this);
        auto* v = new QVBoxLayout(more);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        body->addWidget(more);
        // The rule outlives this call and the constructor, so it copies the form pointer and the
        // key. Capturing by reference, as the enclosing lambda does, would leave it pointing at
        // locals that are gone.
        f->showWhen(more, [f, key] { return f->value(key).toBool(); });
        *details = v;
    };
    const auto label = [this](const QString& text) { return DeviceUi::note(text, this); };

    // One pointer serves all sections: each call to section() moves it to the new card's details.
    // A field must therefore be added after its own section() call and before the next one, or it
    // lands in the wrong card and follows the wrong switch.
    QVBoxLayout* d = nullptr;
    section(QStringLiteral("打印机配置"), QStringLiteral("🖨"), QStringLiteral("hw_printer_enabled"),
        QStringLiteral("启用打印机"), {}, &d);
    d->addWidget(label(QStringLiteral("连接方式")));
    // Here caption and stored value differ, so captions can be reworded freely: choosing
    // "网络(WiFi/TCP)" stores "network". The values themselves must stay as they are, or settings
    // saved earlier no longer match a chip.
    d->addWidget(f->chips(QStringLiteral("hw_printer_conn"),
        { { QStringLiteral("USB"), QStringLiteral("usb") },
            { QStringLiteral("网络(WiFi/TCP)"), QStringLiteral("network") },
            { QStringLiteral("串口"), QStringLiteral("serial") },
            { QStringLiteral("系统打印队列(CUPS)"), QStringLiteral("windowsDriver") } }));
    d->addWidget(f->dropDown(QStringLiteral("hw_printer_brand"), QStringLiteral("打印机品牌"),
        texts({ QStringLiteral("自动检测"), QStringLiteral("爱普生(Epson)"), QStringLiteral("佳博(Gainscha)"),
            QStringLiteral("芯烨(XinYe)"), QStringLiteral("商祺(SQ)"), QStringLiteral("芝柯(Zico)"),
            QStringLiteral("汉印(Hprt)"), QStringLiteral("其他") })));
    d->addWidget(label(QStringLiteral("纸张宽度")));
    // The widths are stored as the integers 58 and 80, not as the captions with their unit.
    d->addWidget(f->chips(QStringLiteral("hw_paper_width"),
        { { QStringLiteral("58mm"), 58 }, { QStringLiteral("80mm"), 80 } }));
    d->addWidget(f->counter(QStringLiteral("hw_printer_copies"), QStringLiteral("打印份数")));
    d->addWidget(f->toggle(QStringLiteral("hw_auto_print_kitchen"), QStringLiteral("下单自动打印后厨单")));
    d->addWidget(f->toggle(QStringLiteral("hw_auto_print_receipt"), QStringLiteral("结账自动打印收据")));
    auto* buttons = new QHBoxLayout;
    // Both buttons are kept as members because detect() and testPrint() pass them to runGuarded.
    m_detect = actionButton(QStringLiteral("hw_detect"), QStringLiteral("🔍 检测打印机"), this);
    m_test = actionButton(QStringLiteral("hw_test_print"), QStringLiteral("🖨 打印测试"), this);
    buttons->addWidget(m_detect);
    buttons->addWidget(m_test);
    d->addLayout(buttons);
    connect(m_detect, &QPushButton::clicked, this, &HardwareDevicesPage::detect);
    connect(m_test, &QPushButton::clicked, this, &HardwareDevicesPage::testPrint);

    section(QStringLiteral("云打印机"), QStringLiteral("☁"), QStringLiteral("hw_cloud_printer_enabled"),
        QStringLiteral("启用云打印机"), QStringLiteral("远程打印，适用于外卖/多门店场景"), &d);
    d->addWidget(f->dropDown(QStringLiteral("hw_cloud_printer_type"), QStringLiteral("云打印平台"),
        texts({ QStringLiteral("飞鹅"), QStringLiteral("易联云"), QStringLiteral("芯烨云"),
            QStringLiteral("其他") })));
    d->addWidget(f->textField(QStringLiteral("hw_cloud_printer_sn"), QStringLiteral("设备编号(SN)"),
        QStringLiteral("云打印机底部的SN码")));
    d->addWidget(f->textField(QStringLiteral("hw_cloud_printer_key"), QStringLiteral("设备密钥(KEY)"),
        QStringLiteral("云打印平台分配的密钥")));
    d->addWidget(label(QStringLiteral("注: 需在对应云打印平台注册账号并绑定设备")));

    section(QStringLiteral("扫码枪/扫码设备"), QStringLiteral("▦"), QStringLiteral("hw_scanner_enabled"),
        QStringLiteral("启用扫码枪"), QStringLiteral("USB扫码枪插上即用，无需额外驱动"), &d);
    d->addWidget(label(QStringLiteral("连接方式")));
    d->addWidget(f->chips(QStringLiteral("hw_scanner_mode"),
        { { QStringLiteral("USB(推荐)"), QStringLiteral("usb") },
            { QStringLiteral("蓝牙"), QStringLiteral("bluetooth") },
            { QStringLiteral("串口"), QStringLiteral("serial") } }));
    d->addWidget(
        f->slider(QStringLiteral("hw_scanner_speed"), QStringLiteral("扫码延迟"), 10, QStringLiteral("ms")));
    d->addWidget(f->textField(QStringLiteral("hw_scanner_prefix"), QStringLiteral("前缀过滤(可选)"),
        QStringLiteral("只识别以此前缀开头的码，留空不过滤")));
    d->addWidget(f->toggle(QStringLiteral("hw_scanner_auto_enter"), QStringLiteral("扫码后自动回车"),
        QStringLiteral("大多数扫码枪默认自动加回车，如已关闭请取消勾选")));
    d->addWidget(
        DeviceUi::infoBox({}, { QStringLiteral("使用方法: 结账时选择\"扫码支付\"，扫码枪扫客户付款码即可") },
            Theme::Tone::Info, this));

    section(QStringLiteral("客显屏/副屏"), QStringLiteral("📺"), QStringLiteral("hw_secondary_display"),
        QStringLiteral("启用客显屏(副屏)"), QStringLiteral("双屏扩展，副屏面向客户展示收款信息/广告"), &d);
    d->addWidget(label(QStringLiteral("显示模式")));
    d->addWidget(f->chips(QStringLiteral("hw_display_mode"),
        texts({ QStringLiteral("结账展示"), QStringLiteral("广告轮播"), QStringLiteral("菜单展示") })));
    // Stored as a number from 0 to 3, not as text. A new resolution needs a new number;
    // renumbering the existing ones would give saved settings another meaning.
    d->addWidget(f->dropDown(QStringLiteral("hw_display_resolution"), QStringLiteral("副屏分辨率"),
        { { QStringLiteral("自动检测"), 0 }, { QStringLiteral("800x480 (7寸)"), 1 },
            { QStringLiteral("1024x600 (10寸)"), 2 }, { QStringLiteral("192x64 (LED条纹屏)"), 3 } }));
    // This block is nested in the details of the display card, so it shows only when the card's
    // switch is on and the advertising mode is chosen as well.
    auto* ads = new QWidget(this);
    auto* adsCol = new QVBoxLayout(ads);
    adsCol->setContentsMargins(0, 0, 0, 0);
    adsCol->addWidget(
        f->counter(QStringLiteral("hw_ad_interval"), QStringLiteral("广告切换间隔"), QStringLiteral("秒")));
    auto* adImages
        = actionButton(QStringLiteral("hw_ad_images"), QStringLiteral("🖼 配置广告图片"), this);
    connect(adImages, &QPushButton::clicked, this,
        [] { info(QStringLiteral("请将广告图片放到安装目录下的 data/ads/ 目录中")); });
    adsCol->addWidget(adImages);
    d->addWidget(ads);
    // The mode chips come from texts(), so the stored value is the caption itself. This literal
    // and the one in the chip list must change together, or the block stays hidden.
    f->showWhen(
        ads, [f] { return f->value(QStringLiteral("hw_display_mode")) == QStringLiteral("广告轮播"); });
    d->addWidget(label(QStringLiteral("注: 需在 Debian 桌面的“设置→显示器”中把副屏设为扩展（拼接）显示")));

    section(QStringLiteral("钱箱"), QStringLiteral("👛"), QStringLiteral("hw_cash_drawer_enabled"),
        QStringLiteral("启用钱箱"), QStringLiteral("结账时自动弹开钱箱"), &d);
    // The ports are read once, while the page is being built, so a port that appears later is not
    // in this list. "USB" is appended last, which leaves at least one choice on a machine without
    // serial ports.
    d->addWidget(f->dropDown(QStringLiteral("hw_cash_drawer_port"), QStringLiteral("连接端口"),
        texts(DeviceSettings::serialPorts() << QStringLiteral("USB"))));
    d->addWidget(f->slider(
        QStringLiteral("hw_cash_drawer_pulse"), QStringLiteral("脉冲宽度"), 10, QStringLiteral("ms")));
    d->addWidget(label(QStringLiteral("注: 多数打印机RJ11接口可直接驱动钱箱，无需额外连线")));

    section(QStringLiteral("刷卡机/POS终端"), QStringLiteral("💳"), QStringLiteral("hw_card_reader_enabled"),
        QStringLiteral("启用刷卡机/POS终端"), QStringLiteral("银联卡/银行卡刷卡支付"), &d);
    d->addWidget(label(QStringLiteral("连接方式")));
    d->addWidget(f->chips(QStringLiteral("hw_card_reader_type"),
        texts({ QStringLiteral("串口"), QStringLiteral("USB"), QStringLiteral("蓝牙") })));
    // Unlike the cash drawer's list, this one gets no extra entry and is empty when no serial port
    // is reported. The control is kept in a variable because the rule below needs it: it shows for
    // "串口" and hides for "USB" and "蓝牙".
    QWidget* port = f->dropDown(QStringLiteral("hw_card_reader_port"), QStringLiteral("串口端口"),
        texts(DeviceSettings::serialPorts()));
    d->addWidget(port);
    f->showWhen(
        port, [f] { return f->value(QStringLiteral("hw_card_reader_type")) == QStringLiteral("串口"); });
    d->addWidget(f->textField(QStringLiteral("hw_card_reader_merchant"), QStringLiteral("商户号(选填)"),
        QStringLiteral("银联/第三方支付分配的商户号")));
    d->addWidget(label(QStringLiteral("注: 刷卡交易由POS终端独立处理，本软件仅记录支付方式")));
    list->addStretch(1);

    // Has to stay after the last control and the last showWhen rule, so that the stored values
    // reach all of them.
    m_form->load();
}

// Hands runGuarded the button, the coroutine and a name for the action. The coroutine holds the
// page through a QPointer, because the page may be destroyed while detection is still running.
void HardwareDevicesPage::detect()
{
    runGuarded(
        m_detect,
        [self = QPointer<HardwareDevicesPage>(this)]() -> QCoro::Task<void> {
            // From here on the page may be gone, so self is tested before anything is reported; a
            // result for a closed page is dropped. With one USB printer found, the notice counts
            // 2, since the manual network entry is included.
            const QList<PrinterInfo> found = co_await PrintService::instance().detectPrinters();
            if (!self)
                co_return;
            // The manual network entry that detection always adds counts too.
            info(found.isEmpty() ? QStringLiteral("未检测到打印机")
                                 : QStringLiteral("检测到 %1 台打印机").arg(found.size()));
        },
        QStringLiteral("检测打印机"));
}

// Prints through the shared service and explains a failure according to whether a printer had been
// selected. The page is held by a QPointer for the same reason as in detect().
void HardwareDevicesPage::testPrint()
{
    runGuarded(
        m_test,
        [self = QPointer<HardwareDevicesPage>(this)]() -> QCoro::Task<void> {
            PrintService& printer = PrintService::instance();
            // Read before the wait, so it describes the moment the print was started and not a
            // selection made in the meantime.
            const bool chosen = printer.currentPrinter().has_value();
            const bool sent = co_await printer.printTestPage();
            if (!self)
                co_return;
            // Three outcomes: sent gives a plain notice; a failure with a printer selected gives
            // the short error; a failure without one adds the advice to select and connect a
            // printer first.
            if (sent)
                info(QStringLiteral("测试页已发送"));
            else
                Notices::error(QStringLiteral("打印测试失败")
                    + (chosen ? QString() : QStringLiteral("：请先在设置中选择并连接打印机")));
        },
        QStringLiteral("打印测试"));
}
