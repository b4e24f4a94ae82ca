/*
 * Describes each setting as a table row and moves its value to and from storage. Small builders
 * fill the rows, three functions each hold one table, and a search over the tables turns a key
 * into its row. Reading and writing both switch on the row's kind, then on its secret mark, to
 * pick between the preference file and the protected store. Reading answers a misfit with the
 * row's default, while writing refuses a value of the wrong type. Serial port listing and the
 * open-interface key stand apart from the tables.
 */
#include "core/devices/device_settings.h"

#include "core/platform/prefs.h"
#include "core/platform/secret_store.h"
#include "core/utils/app_logger.h"

#include <QCollator>
#include <QRandomGenerator>
#include <QSerialPortInfo>

#include <algorithm>
#include <climits>

#include <exception>

namespace DeviceSettings
{
namespace
{

// The braces fill Setting by position, so their order must follow the struct's members here and in
// the next two builders.
Setting flag(const char* key, bool fallback)
{
    return { QString::fromLatin1(key), Kind::Bool, fallback, {}, 0, 0, false };
}

// A row has either a range or choices: copies run from 1 to 5, while paper width passes 0, 0 and
// lists "58" and "80". Choices are text even for a number, so read() converts the number before
// comparing.
Setting number(const char* key, int fallback, int min, int max, QStringList choices = {})
{
    return { QString::fromLatin1(key), Kind::Int, fallback, std::move(choices), min, max, false };
}

Setting text(const char* key, const QString& fallback = {}, QStringList choices = {})
{
    return { QString::fromLatin1(key), Kind::Text, fallback, std::move(choices), 0, 0, false };
}

// A text row with an empty default and no choices; the mark is what sends read() and write() to
// SecretStore instead of Prefs.
Setting secret(const char* key)
{
    Setting s = text(key);
    s.secret = true;
    return s;
}

// Handing out a reference to the local static lets the setter assign through it, and the function
// object exists from the first use on.
std::function<QStringList()>& portSource()
{
    static std::function<QStringList()> source;
    return source;
}

} // namespace

// The list is gathered anew on each call, so a port plugged in later appears the next time it is
// asked for.
QStringList serialPorts()
{
    QStringList ports;
    // Tested before the call because calling an empty std::function throws.
    if (portSource()) {
        ports = portSource()();
    } else {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            ports << info.systemLocation();
    }
    // ttyS2 before ttyS10, and each path once.
    QCollator order;
    order.setNumericMode(true);
    std::sort(ports.begin(), ports.end(), order);
    // Keeps the first of equal paths and the order of the rest, so the sorting survives.
    ports.removeDuplicates();
    return ports;
}

void setSerialPortSource(std::function<QStringList()> source)
{
    portSource() = std::move(source);
}

const QList<Setting>& hardware()
{
    // Built on the first call and constant afterwards, which keeps the pointers that find()
    // returns into it valid. Each row with choices has its default among them; read() hands the
    // default back unchecked, so a new row must keep to that.
    static const QList<Setting> table {
        flag("hw_printer_enabled", true),
        text("hw_printer_conn", QStringLiteral("usb"),
            { QStringLiteral("usb"), QStringLiteral("network"), QStringLiteral("serial"),
                QStringLiteral("windowsDriver") }),
        text("hw_printer_brand", QStringLiteral("自动检测"),
            { QStringLiteral("自动检测"), QStringLiteral("爱普生(Epson)"), QStringLiteral("佳博(Gainscha)"),
                QStringLiteral("芯烨(XinYe)"), QStringLiteral("商祺(SQ)"), QStringLiteral("芝柯(Zico)"),
                QStringLiteral("汉印(Hprt)"), QStringLiteral("其他") }),
        number("hw_paper_width", 58, 0, 0, { QStringLiteral("58"), QStringLiteral("80") }),
        number("hw_printer_copies", 1, 1, 5),
        flag("hw_auto_print_kitchen", true),
        flag("hw_auto_print_receipt", false),
        flag("hw_cloud_printer_enabled", false),
        text("hw_cloud_printer_type", QStringLiteral("飞鹅"),
            { QStringLiteral("飞鹅"), QStringLiteral("易联云"), QStringLiteral("芯烨云"),
                QStringLiteral("其他") }),
        text("hw_cloud_printer_sn"),
        secret("hw_cloud_printer_key"),
        flag("hw_scanner_enabled", false),
        text("hw_scanner_mode", QStringLiteral("usb"),
            { QStringLiteral("usb"), QStringLiteral("bluetooth"), QStringLiteral("serial") }),
        number("hw_scanner_speed", 50, 10, 200),
        text("hw_scanner_prefix"),
        flag("hw_scanner_auto_enter", true),
        flag("hw_secondary_display", false),
        text("hw_display_mode", QStringLiteral("结账展示"),
            { QStringLiteral("结账展示"), QStringLiteral("广告轮播"), QStringLiteral("菜单展示") }),
        number("hw_display_resolution", 0, 0, 0,
            { QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") }),
        number("hw_ad_interval", 10, 3, 60),
        flag("hw_cash_drawer_enabled", false),
        // Ports are this machine's devices: any stored one is kept as stored.
        text("hw_cash_drawer_port", QStringLiteral("/dev/ttyS0")),
        number("hw_cash_drawer_pulse", 50, 10, 200),
        flag("hw_card_reader_enabled", false),
        text("hw_card_reader_type", QStringLiteral("串口"),
            { QStringLiteral("串口"), QStringLiteral("USB"), QStringLiteral("蓝牙") }),
        text("hw_card_reader_port", QStringLiteral("/dev/ttyS1")),
        text("hw_card_reader_merchant"),
    };
    return table;
}

const QList<Setting>& payment()
{
    // The choice texts are themselves the stored values: after rewording one, a station that
    // stored the old wording reads as the default.
    static const QList<Setting> table {
        flag("pay_cash_enabled", true),
        flag("pay_member_enabled", true),
        flag("pay_wechat_enabled", false),
        text("pay_wechat_mode", QStringLiteral("付款码支付(被动扫客户码)"),
            { QStringLiteral("付款码支付(被动扫客户码)"), QStringLiteral("扫码支付(主动扫店家码)"),
                QStringLiteral("JSAPI(公众号/小程序)") }),
        text("pay_wechat_appid"),
        text("pay_wechat_mchid"),
        secret("pay_wechat_apikey"),
        flag("pay_alipay_enabled", false),
        text("pay_alipay_mode", QStringLiteral("当面付"),
            { QStringLiteral("当面付"), QStringLiteral("APP支付"), QStringLiteral("电脑网站支付") }),
        text("pay_alipay_appid"),
        secret("pay_alipay_privkey"),
        text("pay_alipay_pubkey"),
        flag("pay_scan_enabled", false),
        text("pay_scan_channel", QStringLiteral("微信"),
            { QStringLiteral("微信"), QStringLiteral("支付宝"), QStringLiteral("自动识别") }),
        text("pay_scan_apiurl"),
        flag("pay_nfc_enabled", false),
        text("pay_nfc_provider", QStringLiteral("支付宝碰一碰"),
            { QStringLiteral("支付宝碰一碰"), QStringLiteral("银联闪付"), QStringLiteral("Apple Pay") }),
        flag("pay_card_enabled", false),
        text("pay_card_provider", QStringLiteral("银联"),
            { QStringLiteral("银联"), QStringLiteral("拉卡拉"), QStringLiteral("收钱吧"),
                QStringLiteral("其他") }),
        flag("pay_aggregate_enabled", false),
        text("pay_aggregate_provider", QStringLiteral("收钱吧"),
            { QStringLiteral("收钱吧"), QStringLiteral("拉卡拉"), QStringLiteral("扫呗"),
                QStringLiteral("富友"), QStringLiteral("其他") }),
        secret("pay_aggregate_apikey"),
    };
    return table;
}

const QList<Setting>& external()
{
    // No row here has choices, so read() gives the same answer for these keys whatever
    // withinChoices says.
    static const QList<Setting> table {
        flag("ext_meituan_enabled", false),
        text("ext_meituan_appid"),
        secret("ext_meituan_secret"),
        text("ext_meituan_shopid"),
        flag("ext_eleme_enabled", false),
        text("ext_eleme_appid"),
        secret("ext_eleme_secret"),
        text("ext_eleme_shopid"),
        flag("ext_custom_enabled", false),
        text("ext_custom_name"),
        text("ext_custom_apiurl"),
        secret("ext_custom_apikey"),
        flag("ext_openapi_enabled", false),
        text("ext_openapi_key"),
        text("ext_openapi_callback"),
    };
    return table;
}

// Compares whole keys, case included, and stops at the first match, so a key must be unique across
// the three tables. The result points into a static table and is not the caller's to delete.
const Setting* find(const QString& key)
{
    for (const QList<Setting>* table : { &hardware(), &payment(), &external() })
        for (const Setting& s : *table)
            if (s.key == key)
                return &s;
    return nullptr;
}

QVariant read(const Setting& s, bool withinChoices)
{
    switch (s.kind) {
    case Kind::Bool:
        return Prefs::getBool(s.key, s.fallback.toBool());
    case Kind::Int: {
        // Kept in 64 bits until the checks are done: 4294967354 (2^32 + 58) narrowed at once would
        // become 58 and pass for a paper width.
        const qint64 v = Prefs::getInt(s.key, s.fallback.toLongLong());
        // A stored paper width of 72 is not among "58" and "80", so a control gets 58, while a
        // caller passing false gets 72.
        if (withinChoices && !s.choices.isEmpty() && !s.choices.contains(QString::number(v)))
            return s.fallback.toInt();
        // Far outside 32 bits it is no setting of ours.
        if (v < INT_MIN || v > INT_MAX)
            return s.fallback.toInt();
        return int(v);
    }
    case Kind::Text: {
        const QString v = s.secret ? SecretStore::readSecret(s.key, s.fallback.toString())
                                   : Prefs::getString(s.key, s.fallback.toString());
        if (withinChoices && !s.choices.isEmpty() && !s.choices.contains(v))
            return s.fallback.toString();
        return v;
    }
    }
    // Each kind returns inside the switch; this line only gives the function a result for a value
    // outside the enum.
    return s.fallback;
}

// The type must fit exactly, with no conversion: the text "80" is refused for a number row, and
// that refusal is not logged. Choices and range are not looked at, so a value outside them is
// stored as given.
bool write(const Setting& s, const QVariant& value)
{
    // Answers false itself, so that a failing branch can log and leave in one statement.
    const auto failed = [&s](const QString& why) {
        // The key only: the value may be a merchant's secret.
        AppLogger::error(QStringLiteral("设置保存失败"), { { QStringLiteral("key"), s.key } }, why);
        return false;
    };
    switch (s.kind) {
    case Kind::Bool:
        if (value.typeId() != QMetaType::Bool)
            return false;
        Prefs::setBool(s.key, value.toBool());
        break;
    case Kind::Int:
        if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong)
            return false;
        Prefs::setInt(s.key, value.toLongLong());
        break;
    case Kind::Text:
        if (value.typeId() != QMetaType::QString)
            return false;
        if (s.secret) {
            // SecretStore reports a failure by throwing; here it becomes the same logged false as
            // a failed preference write.
            try {
                SecretStore::storeSecret(s.key, value.toString());
            } catch (const std::exception& e) {
                return failed(QString::fromUtf8(e.what()));
            }
        } else {
            Prefs::setString(s.key, value.toString());
        }
        break;
    }
    // The setters' outcome is asked for afterwards, so no other Prefs write may come between them
    // and this test. A secret that was stored without throwing passes through here too.
    if (!Prefs::lastWriteOk())
        return failed(QStringLiteral("偏好设置文件无法写入"));
    return true;
}

QString newOpenApiKey(qint64 msSinceEpoch)
{
    // Four words of 32 bits make the 16 random bytes.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Copies the words as they lie in memory; the machine's byte order does not matter, since the
    // bytes are random anyway.
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    // For 1700000000000 the key is "OV-1700000000000-" and 32 hex digits, 49 characters in all.
    return QStringLiteral("OV-%1-").arg(msSinceEpoch) + QString::fromLatin1(bytes.toHex().toUpper());
}

QString maskedKey(const QString& key)
{
    // No key shows as nothing, so the screen does not suggest that one is set.
    if (key.isEmpty())
        return {};
    // The prefix is fixed text, not cut from the key: one ending in 9F3C shows as "OV-••••9F3C".
    return QStringLiteral("OV-••••") + key.right(4);
}

} // namespace DeviceSettings
