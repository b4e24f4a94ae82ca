/*
 * Builds a scrolling page that shows this station's download address as a QR code, with the same
 * address in text, the installation steps and a refresh button. The constructor lays everything
 * out once and leaves the widgets that depend on the address empty. load() fills them at the end
 * of construction and again on each press of the button: it takes the local address or a fallback,
 * turns it into a URL through downloadUrl() and hands that one string to both the code and its
 * caption, so the two agree. The same call decides whether the warning about a stopped server is
 * visible.
 */
#include "app/station/apk_download_page.h"

#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/qr_view.h"
#include "core/server/api_server.h"
#include "core/station/ip_monitor_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace
{
// The text is shown literally: left to itself, QLabel guesses from the content whether it is rich
// text. An object name is set only when one is given.
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QFrame* box(const QString& name, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setAttribute(Qt::WA_StyledBackground, true);
    return f;
}

// The number keeps a fixed 22 by 22 square and the text takes the remaining width, so the texts of
// all steps start at the same edge and wrap there.
QWidget* tip(int number, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 2, 0, 2);
    auto* n = plain(QString::number(number), row);
    n->setFixedSize(22, 22);
    n->setAlignment(Qt::AlignCenter);
    Theme::setRole(n, "stepNumber");
    l->addWidget(n);
    l->addWidget(plain(text, row), 1);
    return row;
}
} // namespace

QString ApkDownloadPage::downloadUrl(const QString& address)
{
    return QStringLiteral("http://") + address + QStringLiteral(":8080/download");
}

ApkDownloadPage::ApkDownloadPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("apk_download_page"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    Theme::setRole(this, "page");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new TopBar(QStringLiteral("手机端下载"), true, this));

    // load() switches this stack by number: the spinner is added first and becomes index 0, the
    // scrolled content second and becomes index 1. Adding a page before either would shift those
    // numbers.
    m_stack = new QStackedWidget(this);
    auto* spinnerHost = new QWidget(m_stack);
    auto* sl = new QVBoxLayout(spinnerHost);
    auto* spinner = new Spinner(spinnerHost, Theme::kPrimary);
    spinner->setFixedSize(36, 36);
    spinner->setRunning(true);
    sl->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerHost);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 12, 16, 16);
    bl->setSpacing(12);

    auto* head = box(QStringLiteral("apk_head"), body);
    auto* hl = new QVBoxLayout(head);
    auto* h1 = plain(QStringLiteral("📱 扫码下载手机端APP"), head);
    Theme::setRole(h1, "display");
    h1->setAlignment(Qt::AlignCenter);
    auto* h2 = plain(QStringLiteral("服务员、后厨、老板扫码即可安装"), head);
    h2->setAlignment(Qt::AlignCenter);
    hl->addWidget(h1);
    hl->addWidget(h2);
    bl->addWidget(head);

    auto* card = box(QStringLiteral("apk_card"), body);
    auto* cl = new QVBoxLayout(card);
    m_qr = new QrView(card);
    m_qr->setObjectName(QStringLiteral("apk_qr"));
    m_qr->setLevel(QrView::Level::L);
    m_qr->setSide(240);
    cl->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_urlLabel = plain(QString(), card, QStringLiteral("apk_url"));
    m_urlLabel->setAlignment(Qt::AlignCenter);
    Theme::setRole(m_urlLabel, "hint");
    cl->addWidget(m_urlLabel);
    m_notServing = plain(
        QStringLiteral("本机未运行服务，请在主服务器上打开此页"), card, QStringLiteral("apk_not_serving"));
    m_notServing->setAlignment(Qt::AlignCenter);
    Theme::setRole(m_notServing, "strong");
    Theme::setTone(m_notServing, Theme::Tone::Warning);
    cl->addWidget(m_notServing);
    bl->addWidget(card);

    auto* guide = box(QStringLiteral("apk_guide"), body);
    auto* gl = new QVBoxLayout(guide);
    auto* gh = plain(QStringLiteral("使用说明"), guide);
    Theme::setRole(gh, "section");
    gl->addWidget(gh);
    const QStringList tips { QStringLiteral("请确保手机连接店内同一个WiFi局域网"),
        QStringLiteral("用微信或手机浏览器扫描上方二维码"),
        QStringLiteral("微信扫码后，点击右上角\"...\"选择\"在浏览器打开\""),
        QStringLiteral("在浏览器中点击下载，安装APK即可"),
        QStringLiteral("安装时需开启\"允许安装未知来源应用\"") };
    // The loop index starts at 0 and the visible numbering at 1.
    for (int i = 0; i < tips.size(); ++i)
        gl->addWidget(tip(i + 1, tips.at(i), guide));
    bl->addWidget(guide);

    auto* server = box(QStringLiteral("apk_server"), body);
    auto* sv = new QVBoxLayout(server);
    m_server = plain(QString(), server, QStringLiteral("apk_server_address"));
    Theme::setRole(m_server, "strong");
    sv->addWidget(m_server);
    auto* note = plain(QStringLiteral("IP地址变动时二维码会自动更新"), server);
    Theme::setRole(note, "hint");
    sv->addWidget(note);
    bl->addWidget(server);

    auto* refresh = new QPushButton(QStringLiteral("刷新二维码"), body);
    refresh->setObjectName(QStringLiteral("apk_refresh"));
    refresh->setMinimumHeight(44);
    Theme::setKind(refresh, Theme::Kind::Primary, Theme::Tone::Normal);
    bl->addWidget(refresh);
    bl->addStretch();
    scroll->setWidget(body);
    m_stack->addWidget(scroll);
    col->addWidget(m_stack, 1);

    connect(refresh, &QPushButton::clicked, this, &ApkDownloadPage::load);
    // Comes last because load() writes to the code, the labels and the stack without null checks.
    load();
}

void ApkDownloadPage::load()
{
    // The lookup reads the interfaces at once; nothing is awaited.
    m_stack->setCurrentIndex(0);
    QString address = ApiServer::localIpNow();
    // Without a usable local address the fallback stands in, so the URL is not built around an
    // empty host.
    if (address.isEmpty())
        address = IpMonitorService::kFallbackIp;
    m_url = downloadUrl(address);
    m_qr->setText(m_url);
    m_urlLabel->setText(m_url);
    m_server->setText(QStringLiteral("💻 服务器地址: ") + address + QStringLiteral(":8080"));
    // Without this station's own server the code leads nowhere.
    m_notServing->setVisible(!ApiServer::isRunning());
    // Reached on every path through load(), with or without a running server, so the spinner page
    // does not stay in front.
    m_stack->setCurrentIndex(1);
}
