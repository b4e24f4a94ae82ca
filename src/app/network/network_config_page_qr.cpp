// The network screen's table codes: the Wi-Fi scan-mode card with its sample code and Wi-Fi
// join option, and the QR export card with one tile per table, copy, refresh and the PDF sheet.

#include "app/home/home_icons.h"
#include "app/network/network_config_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/qr_view.h"
#include "app/widgets/toggle_switch.h"
#include "core/network/qr_sheet.h"
#include "core/network/table_qr.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

namespace
{
const QColor kCodeColor = Theme::kBar;
constexpr int kNoticeMs = 2000;

// Puts text in a plain-text label, so a Wi-Fi name, table name or address is shown letter by
// letter. Name, role and tone are each set only when passed; the defaults leave the label unnamed
// and unstyled.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {}, const char* role = nullptr,
    std::optional<Theme::Tone> tone = std::nullopt)
{
    auto* l = new QLabel(text, parent);
    // QLabel's default format guesses whether text is markup, so a table called "<b>A1</b>" would
    // lose its brackets and turn bold.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (role)
        Theme::setRole(l, role);
    if (tone)
        Theme::setTone(l, *tone);
    return l;
}

// A tinted block of notes: grey (Normal), blue (Info), orange (Warning) or green (Success).
QFrame* box(QWidget* parent, const QString& name, Theme::Tone tone)
{
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    Theme::setRole(f, "tintBox");
    Theme::setTone(f, tone);
    // The column becomes the frame's own layout, which is how callers add their labels: through
    // layout(), without being handed the column.
    auto* col = new QVBoxLayout(f);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(4);
    return f;
}

// Returns an empty white card whose layout is a QVBoxLayout. Both card builders cast layout() back
// to that type with static_cast, so another layout class here would break them without a compile
// error.
QFrame* cardFrame(QWidget* parent, const QString& name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    Theme::setRole(f, "whiteCard");
    auto* col = new QVBoxLayout(f);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(8);
    return f;
}

// Sets icon and title in a row above a hint line. Through lineOut the caller gets the hint label
// itself, for text that changes later: buildQrCard passes an empty line and redrawQr fills it.
QWidget* cardHeader(QWidget* parent, HomeIcons::Kind icon, const QString& title, const QString& line,
    QLabel** lineOut = nullptr)
{
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* pic = new QLabel(w);
    pic->setPixmap(HomeIcons::pixmap(icon, Theme::kPrimary, 22));
    row->addWidget(pic);
    row->addWidget(plainLabel(title, w, {}, "section"), 1);
    col->addLayout(row);
    QLabel* l = plainLabel(line, w, {}, "hint");
    col->addWidget(l);
    if (lineOut)
        *lineOut = l;
    return w;
}

// Two lines at most, cut with an ellipsis.
QString twoLines(const QString& text, const QFontMetrics& fm, int width)
{
    // Measures the text as a single line of twice the width, less two average characters. With a
    // width of 260 and an average character of 6 px, the cut falls at 520 - 12 = 508 px.
    return fm.elidedText(text, Qt::ElideRight, width * 2 - fm.averageCharWidth() * 2);
}
} // namespace

// ===== Addresses =====

QString NetworkConfigPage::lanBaseUrl() const
{
    return TableQr::lanBaseUrl(m_computerName, m_localIp);
}

// Hands TableQr both the public address and the LAN one. saveQrCode calls this rather than
// qrContent, so a copied link stays an address whatever the codes hold.
QString NetworkConfigPage::scanUrl(qint64 tableId) const
{
    return TableQr::scanUrl(m_publicUrl, lanBaseUrl(), tableId);
}

// Decides what a code holds, for the sample, the tiles and the PDF alike. When the Wi-Fi join
// applies, tableId plays no part and each table gets the same join string; otherwise the code
// holds that table's own address.
QString NetworkConfigPage::qrContent(qint64 tableId) const
{
    // Built from the members, not from the edit fields, so wifiEdited has to copy the fields over
    // before it asks for a redraw.
    const TableQr::WifiSettings wifi { m_wifiQrEnabled, m_wifiName, m_wifiPassword };
    if (TableQr::wifiJoinApplies(wifi, m_publicUrl))
        return TableQr::wifiJoinString(m_wifiName, m_wifiPassword);
    return scanUrl(tableId);
}

// ===== Cards =====

QFrame* NetworkConfigPage::buildWifiCard()
{
    // Creates the widgets with their fixed words and leaves whatever depends on state blank.
    // redrawQr fills those in and uses widgets of both cards without null checks, so both builders
    // must have run before it is first called.
    QFrame* f = cardFrame(this, QStringLiteral("net_wifi_card"));
    auto* col = static_cast<QVBoxLayout*>(f->layout());
    col->addWidget(cardHeader(f, HomeIcons::Kind::Wifi, QStringLiteral("WiFi扫码模式"),
        QStringLiteral("顾客连店里WiFi → 扫码点餐（免费）")));
    QFrame* lan = box(f, QStringLiteral("net_lan_box"), Theme::Tone::Normal);
    lan->layout()->addWidget(plainLabel(QStringLiteral("局域网访问地址"), lan, {}, "muted"));
    m_lanUrl = plainLabel({}, lan, QStringLiteral("net_lan_url"), "money");
    m_lanUrl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lan->layout()->addWidget(m_lanUrl);
    col->addWidget(lan);

    // Heading, code and caption share one holder, so redrawQr hides all three with a single call
    // when there are no tables.
    m_sampleBox = new QWidget(f);
    auto* sample = new QVBoxLayout(m_sampleBox);
    sample->setContentsMargins(0, 0, 0, 0);
    sample->addWidget(plainLabel(QStringLiteral("示例二维码（1号桌）"), m_sampleBox), 0, Qt::AlignHCenter);
    // Starts with no content; redrawQr gives it the code for table id 1.
    m_sample = new QrView(QString(), 160, kCodeColor, m_sampleBox);
    m_sample->setObjectName(QStringLiteral("net_qr_sample"));
    sample->addWidget(m_sample, 0, Qt::AlignHCenter);
    m_sampleCaption = plainLabel({}, m_sampleBox, QStringLiteral("net_qr_sample_caption"), "tiny");
    m_sampleCaption->setAlignment(Qt::AlignHCenter);
    m_sampleCaption->setWordWrap(true);
    sample->addWidget(m_sampleCaption);
    col->addWidget(m_sampleBox);

    auto* line = new QFrame(f);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "lineSoft");
    col->addWidget(line);

    // The Wi-Fi join option: every change stores all three keys at once.
    auto* switchRow = new QHBoxLayout;
    auto* switchText = new QVBoxLayout;
    switchText->addWidget(plainLabel(QStringLiteral("WiFi二维码（可选）"), f, {}, "strong"));
    switchText->addWidget(
        plainLabel(QStringLiteral("生成WiFi连接码，顾客用手机WLAN扫码免输密码"), f, {}, "hint"));
    switchRow->addLayout(switchText, 1);
    m_wifiSwitch = new ToggleSwitch(f);
    m_wifiSwitch->setAccessibleName(QStringLiteral("WiFi二维码"));
    m_wifiSwitch->setObjectName(QStringLiteral("net_wifi_switch"));
    // clicked comes from a user's press and not from setChecked, so setting the switch from code
    // does not end up in wifiEdited and store the settings again.
    connect(m_wifiSwitch, &QCheckBox::clicked, this, [this] { wifiEdited(); });
    switchRow->addWidget(m_wifiSwitch);
    col->addLayout(switchRow);

    // Everything that matters only with the join option on sits in this holder, which redrawQr
    // shows or hides as a whole.
    m_wifiFields = new QWidget(f);
    m_wifiFields->setObjectName(QStringLiteral("net_wifi_fields"));
    auto* fields = new QVBoxLayout(m_wifiFields);
    fields->setContentsMargins(0, 0, 0, 0);
    QFrame* how = box(m_wifiFields, QStringLiteral("net_wifi_how"), Theme::Tone::Info);
    for (const QString& t : { QStringLiteral("📱 使用方式"),
             QStringLiteral("顾客手机「设置→WLAN→扫一扫」扫此码，自动填密码连WiFi"),
             QStringLiteral("连上WiFi后，再扫桌面点餐二维码进入点餐"),
             QStringLiteral("建议将WiFi码和点餐码贴在一起，方便顾客使用") })
        how->layout()->addWidget(plainLabel(t, how, {}, "boxText", Theme::Tone::Info));
    fields->addWidget(how);
    fields->addWidget(plainLabel(QStringLiteral("WiFi名称"), m_wifiFields));
    m_wifiNameEdit = new QLineEdit(m_wifiFields);
    m_wifiNameEdit->setObjectName(QStringLiteral("net_wifi_name"));
    m_wifiNameEdit->setPlaceholderText(QStringLiteral("店里WiFi的名字"));
    m_wifiNameEdit->addAction(
        QIcon(HomeIcons::pixmap(HomeIcons::Kind::Wifi, Theme::kTextSoft, 18)), QLineEdit::LeadingPosition);
    // textEdited, unlike textChanged, stays silent on setText, so filling the field from code does
    // not count as an edit. The password field relies on the same thing.
    connect(m_wifiNameEdit, &QLineEdit::textEdited, this, [this] { wifiEdited(); });
    fields->addWidget(m_wifiNameEdit);
    fields->addWidget(plainLabel(QStringLiteral("WiFi密码"), m_wifiFields));
    m_wifiPasswordEdit = new QLineEdit(m_wifiFields);
    m_wifiPasswordEdit->setObjectName(QStringLiteral("net_wifi_password"));
    m_wifiPasswordEdit->setPlaceholderText(QStringLiteral("店里WiFi的密码"));
    m_wifiPasswordEdit->setEchoMode(QLineEdit::Password);
    // Takes away the right-click menu on the password field; typing and the keyboard shortcuts are
    // not affected.
    m_wifiPasswordEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_wifiPasswordEdit->addAction(QIcon(HomeIcons::pixmap(HomeIcons::Kind::WifiLock, Theme::kTextSoft, 18)),
        QLineEdit::LeadingPosition);
    connect(m_wifiPasswordEdit, &QLineEdit::textEdited, this, [this] { wifiEdited(); });
    fields->addWidget(m_wifiPasswordEdit);
    QFrame* note = box(m_wifiFields, QStringLiteral("net_wifi_note"), Theme::Tone::Warning);
    for (const QString& t :
        { QStringLiteral("⚠️ 注意"), QStringLiteral("• WiFi名称或密码修改后，需要重新生成WiFi码"),
            QStringLiteral("• 建议设置固定WiFi密码，避免频繁更换"),
            QStringLiteral("• 此功能为可选辅助功能，不影响正常点餐流程") })
        note->layout()->addWidget(plainLabel(t, note, {}, "boxText", Theme::Tone::Warning));
    fields->addWidget(note);
    col->addWidget(m_wifiFields);

    QFrame* use = box(f, QStringLiteral("net_wifi_use"), Theme::Tone::Info);
    use->layout()->addWidget(
        plainLabel(QStringLiteral("📱 使用方法"), use, {}, "boxTitle", Theme::Tone::Info));
    // Left empty because the first step depends on the join option: fill in the name and password
    // when it is on, or join the same Wi-Fi when it is off. The other steps are fixed.
    m_howFirstLine = plainLabel({}, use, QStringLiteral("net_wifi_step1"), "boxText", Theme::Tone::Info);
    use->layout()->addWidget(m_howFirstLine);
    use->layout()->addWidget(plainLabel(
        QStringLiteral("2. 在「二维码导出」区域批量生成桌码"), use, {}, "boxText", Theme::Tone::Info));
    use->layout()->addWidget(
        plainLabel(QStringLiteral("3. 打印贴桌上 → 顾客扫码点餐"), use, {}, "boxText", Theme::Tone::Info));
    col->addWidget(use);
    return f;
}

// Puts the spinner, the "no tables" line and the tile list into the same column. redrawQr then
// shows exactly one of the three, going by m_loadingTables and whether m_tables is empty.
QFrame* NetworkConfigPage::buildQrCard()
{
    QFrame* f = cardFrame(this, QStringLiteral("net_qr_card"));
    auto* col = static_cast<QVBoxLayout*>(f->layout());
    col->addWidget(cardHeader(f, HomeIcons::Kind::Table, QStringLiteral("二维码批量导出"), {}, &m_qrSummary));
    m_qrSummary->setObjectName(QStringLiteral("net_qr_summary"));

    auto* spinner = new Spinner(f, Theme::kPrimary);
    spinner->setObjectName(QStringLiteral("net_qr_loading"));
    spinner->setFixedSize(28, 28);
    // Set going once here; redrawQr afterwards changes just its visibility.
    spinner->setRunning(true);
    m_qrLoading = spinner;
    col->addWidget(spinner, 0, Qt::AlignHCenter);
    m_qrEmpty = plainLabel(
        QStringLiteral("暂无桌台，请先在桌台管理中添加"), f, QStringLiteral("net_qr_empty"), "faint");
    m_qrEmpty->setAlignment(Qt::AlignHCenter);
    col->addWidget(m_qrEmpty);

    m_tilesHost = new QWidget(f);
    m_tilesHost->setObjectName(QStringLiteral("net_qr_tiles"));
    m_tiles = new QVBoxLayout(m_tilesHost);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(6);
    col->addWidget(m_tilesHost);

    m_qrButtons = new QWidget(f);
    auto* buttons = new QHBoxLayout(m_qrButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* refresh = new QPushButton(QStringLiteral("⟳ 刷新二维码"), m_qrButtons);
    refresh->setObjectName(QStringLiteral("net_qr_refresh"));
    // The returned task is dropped and the coroutine carries on by itself, which is why
    // refreshQrCodes watches the page through a QPointer. The export button works the same way.
    connect(refresh, &QPushButton::clicked, this, [this] { refreshQrCodes(); });
    m_exportButton = new QPushButton(QStringLiteral("📄 导出PDF"), m_qrButtons);
    m_exportButton->setObjectName(QStringLiteral("net_qr_export"));
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportQrPdf(); });
    for (QPushButton* b : { refresh, m_exportButton }) {
        Theme::setKind(b, Theme::Kind::Secondary);
        buttons->addWidget(b, 1);
    }
    col->addWidget(m_qrButtons);
    // Has no text yet, since its caption contains the computer's name; redrawQr writes it on each
    // pass.
    m_nameTest = new QPushButton(f);
    m_nameTest->setObjectName(QStringLiteral("net_name_test"));
    connect(m_nameTest, &QPushButton::clicked, this, [this] { testNameResolution(); });
    col->addWidget(m_nameTest);

    QFrame* tips = box(f, QStringLiteral("net_qr_tips"), Theme::Tone::Success);
    tips->layout()->addWidget(
        plainLabel(QStringLiteral("🖨️ 打印建议"), tips, {}, "boxTitle", Theme::Tone::Success));
    tips->layout()->addWidget(plainLabel(
        QStringLiteral("• 截图保存后打印，建议5x5cm大小"), tips, {}, "boxText", Theme::Tone::Success));
    tips->layout()->addWidget(
        plainLabel(QStringLiteral("• 贴在桌面右上角或桌牌上"), tips, {}, "boxText", Theme::Tone::Success));
    // This tip and the 4G one below exclude each other: a public address brings up the 4G tip, a
    // computer name without a public address brings up this one, and with neither both stay
    // hidden.
    m_tipComputer = plainLabel(QStringLiteral("• 使用计算机名生成，IP变化不影响二维码"), tips,
        QStringLiteral("net_tip_name"), "boxText", Theme::Tone::Success);
    tips->layout()->addWidget(m_tipComputer);
    m_tip4g = plainLabel(QStringLiteral("• 4G模式已开启，顾客直接扫就行"), tips, QStringLiteral("net_tip_4g"),
        "boxText", Theme::Tone::Success);
    tips->layout()->addWidget(m_tip4g);
    col->addWidget(tips);
    return f;
}

// Draws one table as a snapshot: code, badge and fallback line are worked out here and not updated
// afterwards. Anything new a tile shows must therefore also go into the signature in rebuildTiles,
// or the tile will go stale.
QWidget* NetworkConfigPage::buildTile(const Record& table, QWidget* parent)
{
    const qint64 id = TableQr::tableId(table);
    const QString name = TableQr::tableName(table);
    const QString content = qrContent(id);
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("net_qr_tile_%1").arg(id));
    Theme::setRole(tile, "tile");
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(8, 8, 8, 8);
    auto* code = new QrView(content, 80, kCodeColor, tile);
    code->setObjectName(QStringLiteral("net_qr_code_%1").arg(id));
    row->addWidget(code);
    auto* middle = new QVBoxLayout;
    auto* nameLabel = plainLabel(name, tile, QStringLiteral("net_qr_name_%1").arg(id), "strong");
    // With the Ignored policy the label's text no longer asks for width, so a long table name
    // cannot stretch the tile. The name is cut at 260 px and the tooltip keeps it whole.
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    nameLabel->setText(nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, 260));
    nameLabel->setToolTip(name);
    middle->addWidget(nameLabel);
    auto* contentLabel = plainLabel({}, tile, QStringLiteral("net_qr_content_%1").arg(id), "tiny");
    contentLabel->setWordWrap(true);
    contentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    contentLabel->setText(twoLines(content, contentLabel->fontMetrics(), 260));
    contentLabel->setToolTip(content);
    middle->addWidget(contentLabel);
    // The public address wins over the computer name, which wins over the bare LAN address. With
    // no public address and a computer named POS1, the badge reads 永久有效 and the fallback line is
    // added below it.
    const QString badge = !m_publicUrl.isEmpty() ? QStringLiteral("4G可扫")
        : !m_computerName.isEmpty()              ? QStringLiteral("永久有效")
                                                 : QStringLiteral("局域网");
    auto* badgeLabel = plainLabel(badge, tile, QStringLiteral("net_qr_badge_%1").arg(id), "qrBadge");
    middle->addWidget(badgeLabel, 0, Qt::AlignLeft);
    if (m_publicUrl.isEmpty() && !m_computerName.isEmpty())
        middle->addWidget(plainLabel(QStringLiteral("备用: ") + m_fallbackIp + QStringLiteral(":8080"), tile,
            QStringLiteral("net_qr_fallback_%1").arg(id), "tiny"));
    row->addLayout(middle, 1);
    auto* copy = new QToolButton(tile);
    copy->setObjectName(QStringLiteral("net_qr_copy_%1").arg(id));
    copy->setText(QStringLiteral("💾"));
    copy->setToolTip(QStringLiteral("保存二维码"));
    // The id and the full, uncut name are captured by value, because the locals and the table
    // reference are gone by the time the button is pressed.
    connect(copy, &QToolButton::clicked, this, [this, id, name] { saveQrCode(id, name); });
    row->addWidget(copy);
    return tile;
}

// ===== Drawing =====

void NetworkConfigPage::redrawQr()
{
    // Brings both cards in line with the members, and can be called as often as needed.
    // exportQrPdf calls it directly, before and after its work, to switch the export button off
    // and on.
    const QString lan = lanBaseUrl();
    m_lanUrl->setText(lan);
    const TableQr::WifiSettings wifi { m_wifiQrEnabled, m_wifiName, m_wifiPassword };
    const bool join = TableQr::wifiJoinApplies(wifi, m_publicUrl);
    m_sampleBox->setVisible(!m_tables.isEmpty());
    m_sample->setText(qrContent(1));
    // With a join string in the code the caption is a fixed phrase instead of the code's content;
    // otherwise it spells out the address for table 1.
    m_sampleCaption->setText(join ? QStringLiteral("WiFi一键连 + 点餐链接") : scanUrl(1));
    m_wifiFields->setVisible(m_wifiQrEnabled);
    m_howFirstLine->setText(m_wifiQrEnabled ? QStringLiteral("1. 填写WiFi名称和密码")
                                            : QStringLiteral("1. 确保电脑和顾客手机连同一个WiFi"));

    m_qrSummary->setText(QStringLiteral("当前") + modeLabel() + QStringLiteral(" · ")
        + QString::number(m_tables.size()) + QStringLiteral("个桌台"));
    m_qrLoading->setVisible(m_loadingTables);
    m_qrEmpty->setVisible(!m_loadingTables && m_tables.isEmpty());
    // Tiles, buttons and the name test wait until loading is over and there is at least one table.
    const bool list = !m_loadingTables && !m_tables.isEmpty();
    m_tilesHost->setVisible(list);
    m_qrButtons->setVisible(list);
    // The same condition under which buildTile adds its fallback line, so the test button and
    // those lines appear together.
    const bool nameMode = m_publicUrl.isEmpty() && !m_computerName.isEmpty();
    m_nameTest->setVisible(list && nameMode);
    m_nameTest->setText(QStringLiteral("测试 ") + m_computerName + QStringLiteral(" 解析"));
    m_exportButton->setEnabled(!m_exporting);
    m_tipComputer->setVisible(nameMode);
    m_tip4g->setVisible(!m_publicUrl.isEmpty());
    // Hidden tiles are left as they are. If the list comes back with an unchanged signature, the
    // old tiles are simply shown again.
    if (list)
        rebuildTiles();
}

// Joins what the tiles draw from into one text and compares it with the text of the last build.
// The id -1 belongs to no tile: it catches changes in the form of the content, so switching to the
// join string alters the signature even when the addresses stay the same.
void NetworkConfigPage::rebuildTiles()
{
    // Rebuilt only when what they show changed: a redraw for the tunnel strip leaves them be.
    QString signature = qrContent(-1) + QLatin1Char('\n') + m_publicUrl + QLatin1Char('\n') + m_computerName
        + QLatin1Char('\n') + m_fallbackIp + QLatin1Char('\n') + lanBaseUrl();
    // Id and name go in per table, in list order: table 3 named A3 adds the line "3", tab, "A3".
    // Adding, removing, renaming or reordering tables thus forces a rebuild.
    for (const Record& t : m_tables)
        signature += QLatin1Char('\n') + QString::number(TableQr::tableId(t)) + QLatin1Char('\t')
            + TableQr::tableName(t);
    if (signature == m_tilesSignature)
        return;
    m_tilesSignature = signature;
    // takeAt hands over the layout item but not the widget inside it, so the two are released
    // separately: the widget by deleteLater, the item by delete.
    while (QLayoutItem* item = m_tiles->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone from view and from lookups by name at once; freed on the next turn.
            w->hide();
            w->setObjectName(QString());
            for (QObject* child : w->findChildren<QObject*>())
                child->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    for (const Record& t : m_tables)
        m_tiles->addWidget(buildTile(t, m_tilesHost));
}

// ===== Actions =====

void NetworkConfigPage::wifiEdited()
{
    // Runs on each keystroke and each press of the switch. The members are set first because
    // redraw reads them through qrContent; saving comes last.
    m_wifiQrEnabled = m_wifiSwitch->isChecked();
    // The name used in the codes is trimmed, so " Cafe " becomes "Cafe", while the save below is
    // given the field's text untouched. The password is not trimmed, since a space can be part of
    // it.
    m_wifiName = m_wifiNameEdit->text().trimmed();
    m_wifiPassword = m_wifiPasswordEdit->text();
    redraw();
    TableQr::saveWifiSettings(m_wifiQrEnabled, m_wifiNameEdit->text(), m_wifiPasswordEdit->text());
}

// Puts the table's address on the clipboard as text; no image is made.
void NetworkConfigPage::saveQrCode(qint64 tableId, const QString& name)
{
    // Always the ordering address, also while the codes hold the Wi-Fi join string.
    QGuiApplication::clipboard()->setText(scanUrl(tableId));
    Notices::success(name + QStringLiteral(" 点餐链接已复制"), kNoticeMs);
}

// Detects the network, then loads the tunnel settings, then redraws once with both results. The
// page may be closed during either wait, so self is checked after each one before a member is
// touched.
QCoro::Task<void> NetworkConfigPage::refreshQrCodes()
{
    QPointer<NetworkConfigPage> self(this);
    co_await detectNetwork();
    if (!self)
        co_return;
    // Copied after the detection has finished, so the fallback line shows the address m_localIp
    // holds by then.
    m_fallbackIp = m_localIp;
    co_await loadTunnelConfig();
    if (!self)
        co_return;
    redraw();
    Notices::success(QStringLiteral("二维码已刷新"), kNoticeMs);
    emit qrRefreshed();
}

// Does nothing without tables or while an export is running. m_exporting is the lock: it is set
// before the first wait and cleared on success and failure alike.
QCoro::Task<void> NetworkConfigPage::exportQrPdf()
{
    if (m_tables.isEmpty() || m_exporting)
        co_return;
    QPointer<NetworkConfigPage> self(this);
    m_exporting = true;
    redrawQr();
    Notices::success(QStringLiteral("正在生成PDF，请稍候..."), kNoticeMs);
    // The entries are gathered before the wait, so a table or Wi-Fi change made while the PDF is
    // being written does not reach the sheet.
    QList<QrSheet::Entry> entries;
    for (const Record& t : m_tables) {
        const qint64 id = TableQr::tableId(t);
        entries << QrSheet::Entry { TableQr::tableName(t), qrContent(id) };
    }
    // The error is kept as text and reported after the try block, so both outcomes pass through
    // the same closed-page check and the same unlocking.
    QString path, failure;
    try {
        path = co_await QrSheet::exportPdf(entries, modeLabel(), !m_publicUrl.isEmpty());
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_exporting = false;
    redrawQr();
    if (failure.isEmpty())
        Notices::success(QStringLiteral("PDF已保存: ") + path, 4000);
    else
        Notices::failure(QStringLiteral("生成PDF"), failure, kNoticeMs);
    // Sent after a failed export too; it tells that the export is over, not that a file exists.
    emit exportEnded();
}
