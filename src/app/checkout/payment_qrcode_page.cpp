/*
 * Shows the WeChat and Alipay codes as cards, opens either one large over the window, and edits
 * both texts in a dialog. Stored texts go from Prefs into m_wechatUrl and m_alipayUrl, and the
 * cards are built from those two members. A save runs Prefs first, then the members, then a
 * rebuild. Taps on filled cards and on the large view arrive at one event filter. The dialog and
 * the large view are children of window(), so the page's destroyed signal is what ties them to the
 * page.
 */
#include "app/checkout/payment_qrcode_page.h"

#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/qr_view.h"
#include "core/notify/notice_host.h"
#include "core/platform/prefs.h"

#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Takes an old card out of the screen at once (tests and object-name lookups must not find
// it) and deletes it once the event that rebuilt the list has been handled.
void retire(QWidget* w)
{
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

const QString kWechatKey = QStringLiteral("wechat_qrcode_url");
const QString kAlipayKey = QStringLiteral("alipay_qrcode_url");
const QColor kWechatGreen = Theme::kWeChat;
const QColor kAlipayBlue = Theme::kAlipay;

// QLabel guesses the format by default, so text that looks like HTML would be rendered as such;
// PlainText shows it as typed. A null role leaves the label without one.
QLabel* plain(const QString& text, QWidget* parent, const char* role = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (role)
        Theme::setRole(l, role);
    return l;
}

// A glyph in the payment provider's own colour.
QLabel* providerGlyph(const QString& glyph, QWidget* parent, const QColor& color)
{
    auto* l = plain(glyph, parent, "providerGlyph");
    Theme::setHue(l, color);
    return l;
}
// The full-screen mark: four corner brackets painted in the card's colour (no font on the
// station carries a full-screen glyph).
QLabel* fullscreenMark(QWidget* parent, const QColor& color)
{
    // The pixmap holds device pixels while the drawing below stays in logical ones: at a ratio of
    // 2 it is 40 by 40 pixels, still drawn and laid out as 20 by 20.
    const qreal dpr = parent->devicePixelRatioF();
    const int side = 20;
    QPixmap pm(QSize(side, side) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // With side 20, a is 3 and b is 17, so the first bracket runs (3,8), (3,3), (8,3). The inset
    // leaves room for the 2 pixel pen, which would be cut off at the edge.
    const qreal a = 3, b = side - 3, arm = 5;
    p.drawPolyline(QPolygonF({ { a, a + arm }, { a, a }, { a + arm, a } }));
    p.drawPolyline(QPolygonF({ { b - arm, a }, { b, a }, { b, a + arm } }));
    p.drawPolyline(QPolygonF({ { a, b - arm }, { a, b }, { a + arm, b } }));
    p.drawPolyline(QPolygonF({ { b - arm, b }, { b, b }, { b, b - arm } }));
    // Painting ends before the pixmap is copied into the label; a QPixmap must not be shared while
    // a painter is still active on it.
    p.end();
    // A label showing a pixmap ignores mouse releases, so a tap on the mark goes on to its parent
    // card and opens the large view there.
    auto* l = new QLabel(parent);
    l->setPixmap(pm);
    l->setToolTip(QStringLiteral("点击可全屏展示"));
    return l;
}
} // namespace

PaymentQrcodePage::PaymentQrcodePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("payment_qrcode_page"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("收款码管理"), true, this);
    auto* edit = new QToolButton(bar);
    edit->setObjectName(QStringLiteral("qr_edit"));
    edit->setText(QStringLiteral("✎"));
    edit->setToolTip(QStringLiteral("编辑收款码"));
    edit->setFixedWidth(48);
    // The edit button takes the place of the bar's right-hand spacer, keeping the title centred.
    if (QLayoutItem* spacer = bar->layout()->itemAt(2); spacer && spacer->widget())
        spacer->widget()->hide();
    bar->layout()->addWidget(edit);
    connect(edit, &QToolButton::clicked, this, &PaymentQrcodePage::showEditDialog);
    col->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget(scroll);
    m_body->setObjectName(QStringLiteral("qr_body"));
    m_cards = new QVBoxLayout(m_body);
    m_cards->setContentsMargins(16, 16, 16, 16);
    m_cards->setSpacing(14);
    scroll->setWidget(m_body);
    col->addWidget(scroll, 1);

    // Comes last because rebuild() needs m_cards and m_body to exist.
    loadConfig();
}

void PaymentQrcodePage::loadConfig()
{
    m_wechatUrl = Prefs::getString(kWechatKey);
    m_alipayUrl = Prefs::getString(kAlipayKey);
    m_loading = false;
    rebuild();
}

// Writes the two keys one after the other and undoes the first when the second fails. With WeChat
// A stored, saving B and then failing on Alipay writes A back and returns false. The members are
// left to the caller, which changes them only after a true answer.
bool PaymentQrcodePage::saveConfig(const QString& wechat, const QString& alipay)
{
    const QString oldWechat = Prefs::getString(kWechatKey);
    Prefs::setString(kWechatKey, wechat);
    if (!Prefs::lastWriteOk())
        return false;
    Prefs::setString(kAlipayKey, alipay);
    if (Prefs::lastWriteOk())
        return true;
    // Keep the pair as it was rather than half of a change.
    Prefs::setString(kWechatKey, oldWechat);
    return false;
}

void PaymentQrcodePage::rebuild()
{
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        if (QWidget* w = item->widget())
            retire(w);
        // takeAt() hands the item over, and deleting it does not delete its widget, hence
        // retire(). The trailing stretch has no widget, so only its item goes.
        delete item;
    }
    m_cards->addWidget(buildQrcodeCard(QStringLiteral("wechat"), kWechatGreen, QStringLiteral("💬"),
        QStringLiteral("微信收款码"), m_wechatUrl));
    m_cards->addWidget(buildQrcodeCard(QStringLiteral("alipay"), kAlipayBlue, QStringLiteral("🅰"),
        QStringLiteral("支付宝收款码"), m_alipayUrl));
    m_cards->addWidget(buildHelpCard());
    m_cards->addStretch(1);
}

// Builds one of two forms: a non-empty url gives a tappable card with the code, an empty one a
// placeholder with a button to the edit dialog. The key ends the object names, so "wechat" yields
// qr_card_wechat and qr_view_wechat, and must differ between cards.
QFrame* PaymentQrcodePage::buildQrcodeCard(
    const QString& key, const QColor& color, const QString& icon, const QString& title, const QString& url)
{
    auto* card = new QFrame(m_body);
    card->setObjectName(QStringLiteral("qr_card_") + key);
    Theme::makeCard(card);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(18, 16, 18, 16);
    col->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->addWidget(providerGlyph(icon, card, color));
    auto* t = plain(title, card, "section");
    t->setObjectName(QStringLiteral("qr_title_") + key);
    head->addWidget(t, 1);
    if (!url.isEmpty()) {
        QLabel* mark = fullscreenMark(card, color);
        mark->setObjectName(QStringLiteral("qr_fullscreen_") + key);
        head->addWidget(mark);
    }
    col->addLayout(head);

    if (!url.isEmpty()) {
        auto* frame = new QFrame(card);
        frame->setObjectName(QStringLiteral("qr_frame_") + key);
        // Framed in the payment provider's own colour (the style sheet's rule for its name).
        auto* fl = new QVBoxLayout(frame);
        fl->setContentsMargins(8, 8, 8, 8);
        auto* qr = new QrView(url, 180, color, frame);
        qr->setObjectName(QStringLiteral("qr_view_") + key);
        fl->addWidget(qr);
        col->addWidget(frame, 0, Qt::AlignHCenter);
        auto* hint = plain(QStringLiteral("点击可全屏展示"), card, "muted");
        hint->setObjectName(QStringLiteral("qr_tap_hint_") + key);
        hint->setAlignment(Qt::AlignCenter);
        col->addWidget(hint);
        card->setCursor(Qt::PointingHandCursor);
        // The card carries what the large view needs, so eventFilter() can open it without knowing
        // which provider was tapped. A valid qr_url is also what marks a widget as tappable there.
        card->setProperty("qr_title", title);
        card->setProperty("qr_url", url);
        card->setProperty("qr_color", color);
        card->installEventFilter(this);
    } else {
        auto* empty = new QFrame(card);
        empty->setObjectName(QStringLiteral("qr_empty_") + key);
        empty->setFixedSize(180, 180);
        Theme::setRole(empty, "qrEmpty");
        auto* el = new QVBoxLayout(empty);
        el->setAlignment(Qt::AlignCenter);
        auto* glyph = plain(QStringLiteral("▦"), empty, "qrEmptyGlyph");
        glyph->setAlignment(Qt::AlignCenter);
        el->addWidget(glyph);
        auto* none = plain(QStringLiteral("未配置"), empty, "faint");
        none->setAlignment(Qt::AlignCenter);
        el->addWidget(none);
        auto* configure = new QPushButton(QStringLiteral("点击配置"), empty);
        configure->setObjectName(QStringLiteral("qr_config_") + key);
        configure->setProperty("flat", true);
        connect(configure, &QPushButton::clicked, this, &PaymentQrcodePage::showEditDialog);
        el->addWidget(configure, 0, Qt::AlignCenter);
        col->addWidget(empty, 0, Qt::AlignHCenter);
        auto* hint = plain(QStringLiteral("请先配置收款码URL"), card, "faint");
        hint->setAlignment(Qt::AlignCenter);
        col->addWidget(hint);
    }
    return card;
}

QFrame* PaymentQrcodePage::buildHelpCard()
{
    auto* card = new QFrame(m_body);
    card->setObjectName(QStringLiteral("qr_help"));
    Theme::makeCard(card);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(18, 14, 18, 14);
    col->setSpacing(6);
    col->addWidget(plain(QStringLiteral("使用说明"), card, "strong"));
    for (const QString& line : { QStringLiteral("1. 点击右上角编辑按钮配置收款码URL"),
             QStringLiteral("2. 填写微信/支付宝的收款二维码链接"),
             QStringLiteral("3. 结账时可展示收款码供顾客扫码支付") })
        col->addWidget(plain(line, card, "muted"));
    return card;
}

// Serves two kinds of watched widgets: the large view, known by its object name, and the filled
// cards, known by their qr_url property. Handled releases return true and go no further;
// everything else takes the base class's path.
bool PaymentQrcodePage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->objectName() == QLatin1String("qr_fullscreen")) {
            // A tap on the dark backdrop, outside the white card, closes the large view.
            QWidget* card = w->findChild<QWidget*>(QStringLiteral("qr_fullscreen_card"));
            // Both the position and the card's geometry are in the large view's coordinates, so
            // they compare directly: with the card spanning x 300 to 699, a tap at x 120 closes
            // the view and one at the card's middle does not.
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (card && !card->geometry().contains(pos))
                w->deleteLater();
            // Swallowed for taps on the card too, so they neither close the view nor reach the
            // window behind.
            return true;
        }
        if (w && w->property("qr_url").isValid()) {
            showFullscreenQr(w->property("qr_title").toString(), w->property("qr_url").toString(),
                w->property("qr_color").value<QColor>());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PaymentQrcodePage::showFullscreenQr(const QString& title, const QString& url, const QColor& color)
{
    QWidget* host = window();
    auto* overlay = new QWidget(host);
    overlay->setObjectName(QStringLiteral("qr_fullscreen"));
    overlay->setAttribute(Qt::WA_StyledBackground, true);
    // rect() starts at 0,0, as a child's geometry needs; geometry() would add the window's place
    // on the screen.
    overlay->setGeometry(host->rect());
    overlay->installEventFilter(this);
    // The view belongs to this page: it goes when the page goes.
    connect(this, &QObject::destroyed, overlay, &QObject::deleteLater);

    auto* outer = new QVBoxLayout(overlay);
    // Keeps the card at its natural size in the middle; the space left around it is the backdrop
    // that takes the closing tap.
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame(overlay);
    card->setObjectName(QStringLiteral("qr_fullscreen_card"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(28, 22, 28, 18);
    col->setSpacing(14);
    auto* t = plain(title, card, "display");
    t->setAlignment(Qt::AlignCenter);
    col->addWidget(t);
    auto* qr = new QrView(url, 280, color, card);
    qr->setObjectName(QStringLiteral("qr_fullscreen_view"));
    col->addWidget(qr, 0, Qt::AlignHCenter);
    auto* hint = plain(QStringLiteral("请扫描二维码完成支付"), card, "muted");
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint);
    auto* close = new QPushButton(QStringLiteral("关闭"), card);
    close->setObjectName(QStringLiteral("qr_fullscreen_close"));
    Theme::setKind(close, Theme::Kind::Plain);
    // Deferred because the button belongs to the view: an immediate delete would destroy it while
    // its own clicked signal is running.
    connect(close, &QPushButton::clicked, overlay, &QObject::deleteLater);
    col->addWidget(close);
    outer->addWidget(card);
    overlay->show();
    overlay->raise();
}

// Opens without blocking: show() returns at once and the save handler does the rest later. The
// fields start from the members, which hold the last loaded or saved pair.
void PaymentQrcodePage::showEditDialog()
{
    auto* dlg = new QDialog(window());
    dlg->setObjectName(QStringLiteral("qr_edit_dialog"));
    dlg->setWindowTitle(QStringLiteral("编辑收款码"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->setMinimumWidth(420);
    connect(this, &QObject::destroyed, dlg, &QObject::deleteLater);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 14);
    col->setSpacing(10);
    col->addWidget(plain(QStringLiteral("编辑收款码"), dlg, "heading"));

    auto field = [dlg, col](const QString& caption, const QString& name, const QString& value) {
        col->addWidget(plain(caption, dlg, "muted"));
        auto* e = new QLineEdit(value, dlg);
        e->setObjectName(name);
        e->setPlaceholderText(QStringLiteral("https://..."));
        col->addWidget(e);
        return e;
    };
    QLineEdit* wechat
        = field(QStringLiteral("💬 微信收款码URL"), QStringLiteral("qr_edit_wechat"), m_wechatUrl);
    QLineEdit* alipay
        = field(QStringLiteral("👛 支付宝收款码URL"), QStringLiteral("qr_edit_alipay"), m_alipayUrl);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dlg);
    cancel->setObjectName(QStringLiteral("qr_edit_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* save = new QPushButton(QStringLiteral("保存"), dlg);
    save->setObjectName(QStringLiteral("qr_edit_save"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    connect(save, &QPushButton::clicked, dlg, [this, dlg, wechat, alipay] {
        // A closed dialog lives on until its deferred deletion; this drops a further click in that
        // time, so one dialog saves at most once.
        if (!dlg->isVisible())
            return;
        // Read before accept(), which sets off the dialog's deletion. Trimming turns a field of
        // only spaces into an empty text, which clears that code and brings back its placeholder
        // card.
        const QString newWechat = wechat->text().trimmed();
        const QString newAlipay = alipay->text().trimmed();
        dlg->accept();
        // The screen shows only what the store holds: a failed write keeps the old codes.
        if (!saveConfig(newWechat, newAlipay)) {
            NoticeHost::show({}, QStringLiteral("保存失败"), NoticeKind::Error, 4000);
            return;
        }
        m_wechatUrl = newWechat;
        m_alipayUrl = newAlipay;
        rebuild();
        NoticeHost::show({}, QStringLiteral("已保存"), NoticeKind::Success, 4000);
    });
    dlg->show();
    wechat->setFocus();
}
