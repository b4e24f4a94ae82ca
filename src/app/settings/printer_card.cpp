/*
 * Lets staff detect printers, choose one, connect to it and print a test page. Detected printers
 * go into m_detected, a click on a row copies one into m_chosen, and connectPrinter() hands that
 * choice to the print service and stores it once the connection succeeds. load() brings the stored
 * choice back without connecting. Handlers change the members and then call refresh(), which
 * derives the whole display from them. Each of the three slow actions has its own busy flag, which
 * blocks a second start and is cleared after success and failure alike.
 */
#include "app/settings/printer_card.h"

#include "app/settings/settings_rows.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "core/platform/prefs.h"
#include "core/print/printer_address.h"
#include "core/utils/app_error.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// connectPrinter() writes these keys and load() reads them, so renaming one loses the choice
// already stored.
const QString kPrinterInfo = QStringLiteral("printer_info");
const QString kPaperWidth = QStringLiteral("paper_width");

// The same printer as a detected entry; a network entry keeps its row whatever address was typed.
bool sameEntry(const PrinterInfo& a, const PrinterInfo& b)
{
    // connectPrinter() puts the typed address into m_chosen, so comparing addresses for a network
    // printer would uncheck its row after a connection. Two USB entries with the same name are
    // still told apart by address.
    return a.name == b.name && a.type == b.type && (a.type == PrinterType::network || a.address == b.address);
}

// How staff read a detected printer's kind and where it is.
QString subtitleOf(const PrinterInfo& p)
{
    QString kind;
    switch (p.type) {
    case PrinterType::usb:
        kind = QStringLiteral("USB");
        break;
    case PrinterType::serial:
        kind = QStringLiteral("串口");
        break;
    case PrinterType::network:
        kind = QStringLiteral("网络");
        break;
    case PrinterType::windowsDriver:
        kind = QStringLiteral("系统打印队列 (CUPS)");
        break;
    }
    // A USB printer reads as "USB · " and its address; a network entry detected without one asks
    // for it here instead.
    return kind + QStringLiteral(" · ") + (p.address.isEmpty() ? QStringLiteral("请填写地址") : p.address);
}

// The chip is checkable but belongs to no exclusive group: refresh() alone decides which paper
// width is checked.
QPushButton* chip(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    Theme::setRole(b, "choiceChip");
    return b;
}
} // namespace

PrinterCard::PrinterCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("settings_printer_card"));
    Theme::setRole(this, "settingsCard");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(10);

    m_status = SettingsRows::plainLabel(QString(), this, QStringLiteral("settings_printer_status"));
    m_status->setMinimumHeight(36);
    col->addWidget(m_status);

    m_listHost = new QWidget(this);
    m_listHost->setObjectName(QStringLiteral("settings_printer_list"));
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    col->addWidget(m_listHost);

    m_addressRow = new QWidget(this);
    auto* addressLine = new QHBoxLayout(m_addressRow);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->addWidget(SettingsRows::plainLabel(QStringLiteral("打印机地址:"), m_addressRow));
    m_address = new QLineEdit(m_addressRow);
    m_address->setObjectName(QStringLiteral("settings_printer_address"));
    m_address->setPlaceholderText(QStringLiteral("例如 192.168.1.100:9100"));
    addressLine->addWidget(m_address, 1);
    col->addWidget(m_addressRow);

    auto* paperLine = new QHBoxLayout;
    paperLine->addWidget(SettingsRows::plainLabel(QStringLiteral("纸张宽度:"), this));
    m_paper58 = chip(QStringLiteral("58mm"), QStringLiteral("settings_paper_58"), this);
    m_paper80 = chip(QStringLiteral("80mm"), QStringLiteral("settings_paper_80"), this);
    paperLine->addWidget(m_paper58);
    paperLine->addWidget(m_paper80);
    paperLine->addStretch(1);
    col->addLayout(paperLine);
    // A click toggles a checkable button, so pressing 58mm while it is already chosen would
    // uncheck it; refresh() sets it back from m_paperWidth.
    connect(m_paper58, &QPushButton::clicked, this, [this] {
        m_paperWidth = 58;
        refresh();
    });
    connect(m_paper80, &QPushButton::clicked, this, [this] {
        m_paperWidth = 80;
        refresh();
    });

    auto* buttons = new QHBoxLayout;
    m_detect = new QPushButton(this);
    m_detect->setObjectName(QStringLiteral("settings_printer_detect"));
    SettingsRows::styleOutlined(m_detect, Theme::kPrimary);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("settings_printer_connect"));
    SettingsRows::styleFilled(m_connect, Theme::kPrimary);
    buttons->addWidget(m_detect, 1);
    buttons->addWidget(m_connect, 1);
    col->addLayout(buttons);
    m_test = new QPushButton(this);
    m_test->setObjectName(QStringLiteral("settings_printer_test"));
    SettingsRows::styleOutlined(m_test, Theme::kInfo);
    col->addWidget(m_test);
    connect(m_detect, &QPushButton::clicked, this, [this] { detectPrinters(); });
    connect(m_connect, &QPushButton::clicked, this, [this] { connectPrinter(); });
    connect(m_test, &QPushButton::clicked, this, [this] { testPrint(); });

    // The three action buttons were created without text and get it from refresh(). rebuildList()
    // goes first because refresh() walks the rows it makes.
    rebuildList();
    refresh();
}

// Reads only the preferences and finishes without waiting. A missing width counts as 58, and with
// no stored printer the current choice stays.
QCoro::Task<void> PrinterCard::load()
{
    const QString stored = Prefs::getString(kPrinterInfo);
    const qint64 width = Prefs::getInt(kPaperWidth, 58);
    if (!stored.isEmpty()) {
        // A stored choice that cannot be read leaves the current one as it is.
        try {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                choose(PrinterInfo::fromMap(doc.object().toVariantMap()));
        } catch (const std::exception&) {
        }
    }
    // Clamped while still 64 bits wide, so the cast to int cannot overflow: -5 becomes 0 and
    // 200000 becomes 100000. A width other than 58 or 80 is kept but checks neither chip.
    m_paperWidth = int(std::clamp<qint64>(width, 0, 100000));
    // Needed although choose() refreshes too: that call ran before the width was set, or not at
    // all.
    refresh();
    co_return;
}

// Overwrites whatever was typed in the address field with the printer's own address, so the field
// and m_chosen start out equal.
void PrinterCard::choose(const PrinterInfo& printer)
{
    m_chosen = printer;
    m_address->setText(printer.address);
    refresh();
}

// Makes one radio button with a subtitle for each entry of m_detected. m_rows[i] must belong to
// m_detected[i], because refresh() pairs them by index; call this whenever m_detected changes,
// before refresh().
void PrinterCard::rebuildList()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() acts only when control returns to the event loop, so the old rows are
            // hidden now to keep them from showing beside the new ones.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    if (m_detected.isEmpty()) {
        m_listHost->hide();
        return;
    }
    m_list->addWidget(SettingsRows::plainLabel(QStringLiteral("检测到的打印机:"), m_listHost));
    for (int i = 0; i < m_detected.size(); ++i) {
        const PrinterInfo p = m_detected.at(i);
        auto* row = new QRadioButton(p.name, m_listHost);
        row->setObjectName(QStringLiteral("settings_printer_row_%1").arg(i));
        // With auto-exclusion Qt would not let refresh() uncheck the last checked row, yet no row
        // may be checked when the choice is not among those detected. A click on a checked row
        // then unchecks it, and choose() restores it through refresh().
        row->setAutoExclusive(false);
        m_list->addWidget(row, 0, Qt::AlignLeft);
        auto* sub = SettingsRows::plainLabel(
            subtitleOf(p), m_listHost, QStringLiteral("settings_printer_row_%1_subtitle").arg(i));
        sub->setProperty("secondary", true);
        Theme::setRole(sub, "radioHint");
        m_list->addWidget(sub);
        // The lambda holds its own copy of the printer, so it does not depend on m_detected
        // staying unchanged.
        connect(row, &QRadioButton::clicked, this, [this, p] { choose(p); });
        m_rows << row;
    }
    m_list->addWidget(SettingsRows::divider(m_listHost));
    m_listHost->show();
}

// Safe to repeat: it reads the members and the service state and writes only to widgets.
// setChecked() does not emit clicked, so checking a row here does not call choose() again.
void PrinterCard::refresh()
{
    PrintService& service = PrintService::instance();
    if (service.isConnected()) {
        m_status->setText(
            QStringLiteral("✔ 已连接: ") + (m_chosen ? m_chosen->name : QStringLiteral("未知")));
        Theme::setRole(m_status, "printerStatus");
        Theme::setTone(m_status, Theme::Tone::Success);
    } else {
        m_status->setText(QStringLiteral("✖ 未连接"));
        Theme::setRole(m_status, "printerStatus");
        Theme::setTone(m_status, Theme::Tone::Normal);
    }
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setChecked(m_chosen && sameEntry(*m_chosen, m_detected.at(i)));
    // The field keeps its place (the buttons below never move); it takes an address only for
    // a network printer.
    const bool network = m_chosen && m_chosen->type == PrinterType::network;
    m_addressRow->setEnabled(network);
    m_address->setPlaceholderText(
        network ? QStringLiteral("例如 192.168.1.100:9100") : QStringLiteral("仅网络打印机需填写地址"));
    m_paper58->setChecked(m_paperWidth == 58);
    m_paper80->setChecked(m_paperWidth == 80);
    m_detect->setText(m_detecting ? QStringLiteral("检测中...") : QStringLiteral("检测打印机"));
    m_detect->setEnabled(!m_detecting);
    m_connect->setText(m_connecting ? QStringLiteral("连接中...") : QStringLiteral("连接"));
    m_connect->setEnabled(!m_connecting);
    m_test->setText(m_printing ? QStringLiteral("打印中...") : QStringLiteral("打印测试页"));
    m_test->setEnabled(!m_printing);
}

// Replaces the list only when detection succeeds; after an exception the earlier rows stay usable.
// An empty result does replace it, which hides the list.
QCoro::Task<void> PrinterCard::detectPrinters()
{
    if (m_detecting)
        co_return;
    QPointer<PrinterCard> self(this);
    // Set before the first wait, so a second press during detection returns at the test above.
    m_detecting = true;
    refresh();
    try {
        const QList<PrinterInfo> found = co_await PrintService::instance().detectPrinters();
        if (self) {
            m_detected = found;
            rebuildList();
            refresh();
            if (found.isEmpty())
                Notices::error(QStringLiteral("未检测到可用打印机"));
            else
                Notices::success(QStringLiteral("检测到 %1 台打印机").arg(found.size()));
        }
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("检测"), errorText(e));
    }
    if (!self)
        co_return;
    m_detecting = false;
    refresh();
}

// Validates first, then marks itself busy, so the early returns have no flag to clear. A false
// result and an exception get different messages, and neither one stores anything.
QCoro::Task<void> PrinterCard::connectPrinter()
{
    if (m_connecting)
        co_return;
    if (!m_chosen) {
        Notices::error(QStringLiteral("请先选择打印机"));
        co_return;
    }
    // Works on a copy, so choosing another row during the wait does not change what is connected
    // or stored.
    PrinterInfo printer = *m_chosen;
    if (printer.type == PrinterType::network) {
        const QString typed = m_address->text();
        if (!PrinterAddress::isValid(typed)) {
            Notices::error(QStringLiteral("打印机地址无效"));
            co_return;
        }
        printer.address = PrinterAddress::normalized(typed);
        // The normalized address goes back into the choice, so chosen() reports the one used for
        // connecting.
        m_chosen = printer;
    }
    // Kept here: a connection that succeeds after the screen closed is still stored.
    const int paperWidth = m_paperWidth;
    QPointer<PrinterCard> self(this);
    m_connecting = true;
    refresh();
    try {
        PrintService& service = PrintService::instance();
        // The service must know the printer before connect(), which takes no argument.
        service.setPrinter(printer);
        const bool ok = co_await service.connect();
        if (ok) {
            // Stored only after a successful connection. A chip click changes just the member, so
            // this is also where the card saves the paper width.
            Prefs::setString(kPrinterInfo,
                QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(printer.toMap()))
                                      .toJson(QJsonDocument::Compact)));
            Prefs::setInt(kPaperWidth, paperWidth);
            if (self)
                Notices::success(QStringLiteral("打印机连接成功"));
        } else if (self) {
            Notices::error(QStringLiteral("打印机连接失败"));
        }
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("连接异常: ") + errorText(e));
    }
    if (!self)
        co_return;
    m_connecting = false;
    refresh();
}

// Prints through the service's current connection and does not look at m_chosen, so a row picked
// since connecting has no effect on where the page goes.
QCoro::Task<void> PrinterCard::testPrint()
{
    if (m_printing)
        co_return;
    if (!PrintService::instance().isConnected()) {
        Notices::error(QStringLiteral("请先连接打印机"));
        co_return;
    }
    QPointer<PrinterCard> self(this);
    m_printing = true;
    refresh();
    try {
        const bool ok = co_await PrintService::instance().printTestPage();
        if (self) {
            if (ok)
                Notices::success(QStringLiteral("测试页已发送"));
            else
                Notices::error(QStringLiteral("打印失败"));
        }
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("打印异常: ") + errorText(e));
    }
    // The flag lives in the card, so it is cleared only if the card still exists; both outcomes
    // above lead here.
    if (!self)
        co_return;
    m_printing = false;
    refresh();
}
