/*
 * Shows one card with an ordering code per table, opens a code in a large view and sends one or
 * all of them to the printer. loadData() fetches the tables, addresses and Wi-Fi settings into
 * members, and rebuild() turns those members into the visible page: spinner, empty note or grid.
 * Card sizes are set apart from that in layoutCards(), which also runs on every resize. A card's
 * content comes from qrContent(), while printing all tables goes straight to the ordering address.
 * The coroutines guard the page with a QPointer, since it can close while they wait.
 */
#include "app/tables/qrcode_page.h"
#include "app/shell/theme.h"

#include "app/home/home_icons.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/qr_view.h"
#include "core/client/api_client.h"
#include "core/network/tunnel_service.h"
#include "core/print/print_service.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace
{
const QColor kModules = Theme::kText;
const QColor kFinder = Theme::kPrimary;
const QString kRule = QString(32, QLatin1Char('='));

// A label with its role in the theme's sheet ("" for none).
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {}, const char* role = "")
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    // The role is dereferenced, so it must not be null; an empty string leaves the label without a
    // role.
    if (*role)
        Theme::setRole(l, role);
    return l;
}

// A filled tag in a tone: "info" or "success".
QLabel* chip(const QString& text, const char* tone, QWidget* parent)
{
    QLabel* l = plain(text, parent);
    l->setProperty("tone", QString::fromLatin1(tone));
    Theme::setRole(l, "roadChip");
    return l;
}

// Kept apart from qrContent() so that printAllQrcodes() can get the address without the Wi-Fi
// choice made there.
QString orderingUrl(qint64 id, const QString& name)
{
    return TunnelService::instance().getQrContent(id, name);
}

// The code, or in its place the orange note that no public address is there to carry.
QWidget* codeOrNote(const QString& payload, int side, QWidget* parent, const QString& name)
{
    if (payload.isEmpty()) {
        // The note takes the same square as the code would, so a card or panel keeps its shape.
        // Its object name ends in "_none", which tells the two apart in a lookup: "qr_card_code_7"
        // is a code, "qr_card_code_7_none" the note.
        QLabel* note
            = plain(QStringLiteral("未开启内网穿透"), parent, name + QStringLiteral("_none"), "noRoad");
        note->setAlignment(Qt::AlignCenter);
        note->setFixedSize(side, side);
        return note;
    }
    auto* view = new QrView(payload, side, kModules, parent);
    view->setFinderColor(kFinder);
    view->setObjectName(name);
    return view;
}

// A card: name, code filling the width, "扫码点餐"; a tap opens the large view.
class TableCodeCard : public QPushButton
{
public:
    // The size is left open here: the code starts at 80 and gets its real side when layoutCards()
    // calls fit().
    TableCodeCard(qint64 id, const QString& name, const QString& payload, QWidget* parent)
        : QPushButton(parent)
        , m_payload(payload)
    {
        setObjectName(QStringLiteral("qr_card_%1").arg(id));
        setCursor(Qt::PointingHandCursor);
        // The name is cut to the card's width: the card shows it whole on hover.
        setToolTip(name);
        Theme::setRole(this, "codeCard");
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(8, 8, 8, 8);
        col->setSpacing(4);
        m_name = plain(name, this, QStringLiteral("qr_card_name_%1").arg(id), "strong");
        m_name->setAlignment(Qt::AlignCenter);
        // With the width ignored, a long name cannot force the card or the grid to grow.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The name, code and caption all let mouse events through; otherwise a tap on one of them
        // would not reach the button beneath.
        m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_fullName = name;
        col->addWidget(m_name);
        m_code = codeOrNote(payload, 80, this, QStringLiteral("qr_card_code_%1").arg(id));
        m_code->setAttribute(Qt::WA_TransparentForMouseEvents);
        col->addWidget(m_code, 1, Qt::AlignCenter);
        QLabel* caption = plain(QStringLiteral("扫码点餐"), this, {}, "hint");
        caption->setAlignment(Qt::AlignCenter);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        col->addWidget(caption);
    }
    // The code fills the card's width; a long name is elided, never drawn over it.
    void fit(int width, int height)
    {
        setFixedSize(width, height);
        // The 16 covers the layout margins of 8 on both sides, and 2 * 22 leaves room for the name
        // and the caption. A card of 120 by 160 gets min(104, 100) = 100. The floor of 40 keeps
        // the side positive on very small cards.
        const int side = std::max(40, std::min(width - 16, height - 16 - 2 * 22));
        m_code->setFixedSize(side, side);
        // Elided from the stored full name and not from the label's current text, so letters cut
        // on a narrow card return when it widens.
        m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, width - 16));
    }
    QString payload() const { return m_payload; }

private:
    QString m_payload;
    QString m_fullName;
    QLabel* m_name = nullptr;
    QWidget* m_code = nullptr;
};

} // namespace

QrcodePage::QrcodePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("qrcode_page"));
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* bar = new TopBar(QStringLiteral("扫码点餐二维码"), true, this);
    auto* printAll = new QToolButton(bar);
    printAll->setObjectName(QStringLiteral("qr_print_all"));
    printAll->setText(QStringLiteral("🖨"));
    printAll->setToolTip(QStringLiteral("打印全部"));
    connect(printAll, &QToolButton::clicked, this, [this] { printAllQrcodes(); });
    // The print button joins the bar's own row, which works only while that bar is laid out by a
    // QHBoxLayout.
    if (auto* row = qobject_cast<QHBoxLayout*>(bar->layout()))
        row->addWidget(printAll);
    root->addWidget(bar);

    // rebuild() selects these pages by number: loading is 0, the empty note 1 and the list 2, in
    // the order they are added.
    m_stack = new QStackedWidget(this);
    auto* loading = new QWidget(m_stack);
    loading->setObjectName(QStringLiteral("qr_loading"));
    auto* lcol = new QVBoxLayout(loading);
    auto* spinner = new Spinner(loading, kFinder);
    spinner->setFixedSize(36, 36);
    spinner->setRunning(true);
    lcol->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    auto* empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("qr_empty"));
    auto* ecol = new QVBoxLayout(empty);
    ecol->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Table, Theme::kTextDisabled, 72));
    ecol->addWidget(icon);
    for (const auto& [text, role] : { std::pair { QStringLiteral("暂无桌台"), "emptyTitle" },
             std::pair { QStringLiteral("请先在桌台管理中添加桌台"), "faint" } }) {
        QLabel* l = plain(text, empty, {}, role);
        l->setAlignment(Qt::AlignCenter);
        ecol->addWidget(l);
    }
    ecol->addStretch(2);
    m_stack->addWidget(empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("qr_list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(m_scroll);
    auto* col = new QVBoxLayout(m_content);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(12);
    auto* address = new QFrame(m_content);
    address->setObjectName(QStringLiteral("qr_address_box"));
    auto* acol = new QVBoxLayout(address);
    acol->addWidget(plain(QStringLiteral("ⓘ 点餐地址"), address, {}, "strong"));
    auto* lanRow = new QHBoxLayout;
    lanRow->addWidget(chip(QStringLiteral("局域网"), "info", address));
    m_lanLabel = plain({}, address, QStringLiteral("qr_lan_url"));
    // Together with the elision in rebuild() this keeps a long address from widening the page,
    // which has no horizontal scroll bar. The public address below is treated the same way.
    m_lanLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lanRow->addWidget(m_lanLabel, 1);
    acol->addLayout(lanRow);
    auto* pubRow = new QHBoxLayout;
    pubRow->addWidget(chip(QStringLiteral("公网"), "success", address));
    m_publicLabel = plain({}, address, QStringLiteral("qr_public_url"));
    m_publicLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pubRow->addWidget(m_publicLabel, 1);
    acol->addLayout(pubRow);
    col->addWidget(address);
    m_grid = new QWidget(m_content);
    m_grid->setObjectName(QStringLiteral("qr_grid"));
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(10);
    col->addWidget(m_grid);
    col->addStretch(1);
    m_scroll->setWidget(m_content);
    m_stack->addWidget(m_scroll);
    root->addWidget(m_stack, 1);

    rebuild();
    // The load starts from the event loop, after the constructor has returned, so whoever creates
    // the page can connect to loaded() before it is emitted.
    QTimer::singleShot(0, this, [this] { loadData(); });
}

// Decides what a table's code carries. When the Wi-Fi join applies, the table plays no part: every
// card gets the same join string. Otherwise the code leads to the table's own ordering address,
// which may be empty, and codeOrNote() then shows its note.
QString QrcodePage::qrContent(qint64 tableId, const QString& tableName) const
{
    if (TableQr::wifiJoinApplies(m_wifi, m_publicUrl))
        return TableQr::wifiJoinString(m_wifi.name, m_wifi.password);
    return orderingUrl(tableId, tableName);
}

// Reads everything the page shows and rebuilds it twice: once to bring up the spinner, once with
// the outcome. If fetching the tables throws, the members keep their earlier values, so a failed
// reload shows the previous tables and a failed first load the empty note.
QCoro::Task<void> QrcodePage::loadData()
{
    QPointer<QrcodePage> self(this);
    m_loading = true;
    rebuild();
    try {
        // The answer goes into a local first and moves to the member only once the page is known
        // to exist.
        RecordList tables = co_await ApiClient::getTables(ApiClient::Read::Strict);
        if (!self)
            co_return;
        m_tables = std::move(tables);
        m_wifiIp = TableQr::wifiAddress();
        // On a client station the codes' LAN road is the main station's.
        const QString client = TableQr::clientStationBase();
        // The station's own LAN address is used only when no main station's base is given.
        m_lanUrl = client.isEmpty() ? TunnelService::instance().getLanUrl(m_wifiIp) : client;
        const TunnelService& svc = TunnelService::instance();
        // A tunnel that is not active counts as no public address, whatever URL the service may
        // hold.
        m_publicUrl = svc.status() == TunnelStatus::active ? svc.publicUrl() : QString();
        m_wifi = TableQr::readWifiSettings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n",
            (QStringLiteral("加载数据失败: ") + QString::fromUtf8(e.what())).toUtf8().constData());
    }
    // Needed besides the check inside the try block: an exception from the fetch skips that one,
    // and the page may have closed meanwhile.
    if (!self)
        co_return;
    m_loading = false;
    rebuild();
    emit loaded();
}

// Shows the state held in the members and fetches nothing. Loading takes precedence over an empty
// table list, and in both cases the function returns early and leaves the existing cards alone
// behind the other page.
void QrcodePage::rebuild()
{
    if (m_loading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (m_tables.isEmpty()) {
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentIndex(2);
    const QFontMetrics fm = m_lanLabel->fontMetrics();
    // The 140 is kept back for the chip and the margins: a page 400 wide gives the text 260, and
    // below 260 the floor of 120 applies. The tooltip carries the whole address.
    m_lanLabel->setText(fm.elidedText(m_lanUrl, Qt::ElideRight, std::max(120, width() - 140)));
    m_lanLabel->setToolTip(m_lanUrl);
    if (m_publicUrl.isEmpty()) {
        m_publicLabel->setText(QStringLiteral("公网: 未开启内网穿透"));
        m_publicLabel->setProperty("missing", true);
    } else {
        m_publicLabel->setText(fm.elidedText(m_publicUrl, Qt::ElideRight, std::max(120, width() - 140)));
        m_publicLabel->setProperty("missing", false);
    }
    Theme::setRole(m_publicLabel, "publicUrl");
    // Deleting a widget also takes it out of its layout, so the grid cells are free before the new
    // cards go in. An open large view is unaffected: it belongs to the page and holds its own
    // copies of name and payload.
    qDeleteAll(m_cards);
    m_cards.clear();
    int i = 0;
    for (const Record& t : std::as_const(m_tables)) {
        const qint64 id = TableQr::plainTableId(t);
        const QString name = TableQr::plainTableName(t);
        const QString payload = qrContent(id, name);
        auto* card = new TableCodeCard(id, name, payload, m_grid);
        // The handler carries copies of name and payload, so the large view shows exactly what the
        // card showed and no record is looked up again.
        connect(
            card, &QPushButton::clicked, this, [this, name, payload] { showFullscreenQr(name, payload); });
        // Cards fill the grid row by row: the quotient of the running index gives the row, the
        // remainder the column.
        m_gridLayout->addWidget(card, i / kColumns, i % kColumns);
        m_cards << card;
        ++i;
    }
    // New cards have no fitted size yet, and no resize event is due to give them one.
    layoutCards();
}

void QrcodePage::layoutCards()
{
    if (m_cards.isEmpty())
        return;
    // The 24 is the content's margin of 12 on both sides. Below a viewport of 264 the width stays
    // at 240, so the cards do not shrink further.
    const int available = std::max(240, m_scroll->viewport()->width() - 24);
    const int spacing = m_gridLayout->spacing();
    // The gaps between columns come off before the division. With three columns, for example, a
    // spacing of 10 and 400 available, each card is (400 - 20) / 3 = 126 wide; the remainder is
    // dropped, so a row does not exceed the available width.
    const int w = (available - spacing * (kColumns - 1)) / kColumns;
    const int h = int(w / kAspect);
    // The cast holds because rebuild() is where the list is filled, and it adds nothing but
    // TableCodeCard objects.
    for (QWidget* c : std::as_const(m_cards))
        static_cast<TableCodeCard*>(c)->fit(w, h);
}

void QrcodePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutCards();
}

// Finds the dialog by its object name among the page's children. It deletes itself on closing, so
// the answer is null again once that deletion has run.
QDialog* QrcodePage::largeView() const
{
    return findChild<QDialog*>(QStringLiteral("qr_large"));
}

// Opens a frameless dialog laid exactly over the window, with a backdrop filling it and the panel
// centred by the stretches above and below. It returns at once; the dialog lives until it is
// closed.
void QrcodePage::showFullscreenQr(const QString& name, const QString& payload)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("qr_large"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    if (QWidget* w = window())
        dialog->setGeometry(w->geometry());
    auto* outer = new QVBoxLayout(dialog);
    auto* backdrop = new QFrame(dialog);
    backdrop->setObjectName(QStringLiteral("qr_large_backdrop"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(backdrop);
    auto* col = new QVBoxLayout(backdrop);
    col->addStretch(1);
    auto* panel = new QFrame(backdrop);
    panel->setObjectName(QStringLiteral("qr_large_panel"));
    auto* pcol = new QVBoxLayout(panel);
    pcol->setContentsMargins(24, 20, 24, 20);
    QLabel* title = plain(name, panel, QStringLiteral("qr_large_name"), "qrLargeName");
    title->setAlignment(Qt::AlignCenter);
    // The title is cut to 300 pixels measured in its own font, so the role that sets the font has
    // to be applied first. The tooltip keeps the full name.
    title->setText(title->fontMetrics().elidedText(name, Qt::ElideRight, 300));
    title->setToolTip(name);
    pcol->addWidget(title);
    QLabel* hint = plain(QStringLiteral("扫描二维码开始点餐"), panel, {}, "soft");
    hint->setAlignment(Qt::AlignCenter);
    pcol->addWidget(hint);
    pcol->addWidget(codeOrNote(payload, 260, panel, QStringLiteral("qr_large_code")), 0, Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    auto* print = new QPushButton(QStringLiteral("打印"), panel);
    print->setObjectName(QStringLiteral("qr_large_print"));
    auto* close = new QPushButton(QStringLiteral("关闭"), panel);
    close->setObjectName(QStringLiteral("qr_large_close"));
    Theme::setKind(close, Theme::Kind::Plain);
    // The house order: the plain close on the left, the filled action on the right.
    buttons->addWidget(close);
    buttons->addWidget(print);
    pcol->addLayout(buttons);
    col->addWidget(panel, 0, Qt::AlignCenter);
    col->addStretch(1);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    QPointer<QrcodePage> self(this);
    // The dialog closes before printing starts, and the outcome appears as a notice. The page is
    // checked first because the print job reports through it.
    connect(print, &QPushButton::clicked, dialog, [dialog, self, name, payload] {
        dialog->close();
        if (self)
            self->printSingleQr(name, payload);
    });
    dialog->show();
}

// Name and payload are taken by value: the strings belong to the large view's click handler, which
// is destroyed with the dialog while the print job may still be waiting.
QCoro::Task<void> QrcodePage::printSingleQr(QString name, QString payload)
{
    QPointer<QrcodePage> self(this);
    const QStringList lines { kRule, QStringLiteral("  ") + name + QStringLiteral(" - 扫码点餐"), kRule,
        QString(), QStringLiteral("请使用微信或支付宝扫描二维码"), QStringLiteral("进入点餐页面"), QString(),
        payload, QString(), kRule };
    try {
        const bool ok = co_await PrintService::instance().printText(lines);
        // A page closed during the wait ends the coroutine silently, with neither a notice nor a
        // signal.
        if (!self)
            co_return;
        if (ok)
            Notices::success(QStringLiteral("已发送打印任务"));
        else
            Notices::error(QStringLiteral("打印失败，请检查打印机连接"));
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("打印失败: ") + QString::fromUtf8(e.what()));
    }
    // Emitted after success, refusal and exception alike, so a listener learns that the job ended
    // but not how.
    if (self)
        emit printEnded();
}

// Collects all tables into one print job, so there is a single answer and a single notice for the
// lot.
QCoro::Task<void> QrcodePage::printAllQrcodes()
{
    QPointer<QrcodePage> self(this);
    QStringList lines;
    // The records are read completely before the first wait, so a reload during printing cannot
    // change the text under way.
    for (const Record& t : std::as_const(m_tables)) {
        const qint64 id = TableQr::plainTableId(t);
        const QString name = TableQr::plainTableName(t);
        // The ordering address only: never the Wi-Fi join string.
        lines << kRule << QStringLiteral("  ") + name + QStringLiteral(" - 扫码点餐") << kRule << QString()
              << orderingUrl(id, name) << QString() << QString();
    }
    try {
        const bool ok = co_await PrintService::instance().printText(lines);
        if (!self)
            co_return;
        if (ok)
            Notices::success(QStringLiteral("已发送全部打印任务"));
        else
            Notices::error(QStringLiteral("打印失败"));
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("打印失败: ") + QString::fromUtf8(e.what()));
    }
    // As in printSingleQr(), the end is reported on failure too, provided the page still exists.
    if (self)
        emit printEnded();
}
