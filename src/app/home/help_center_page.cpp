/*
 * Builds a scrolling help page with a banner, a search field, a list of questions that open on a
 * tap, a disclaimer and a contact card. The questions come from one hard-coded list, and an
 * entry's position in it, counted from 1, links the text to its card. Typing stores a lowercase
 * query, computes the matching numbers and shows or hides the existing cards; none is rebuilt.
 * Each card handles its own opening and closing, independently of the search.
 */
#include "app/home/help_center_page.h"

#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "core/server/api_server.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// Plain text is forced because QLabel otherwise guesses the format, and text that looks like
// markup would be rendered as such. It also keeps the "\n" line breaks in the answers. Without a
// name the label's object name stays unset.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The icon is centred in a fixed square. With the defaults, a glyph of 22 in a box of 40 leaves 9
// on each side; the disclaimer and contact cards pass 36 and 20, which leaves 8.
QLabel* iconSquare(HomeIcons::Kind icon, const QColor& color, QWidget* parent, int box = 40, int glyph = 22)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(box, box);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(HomeIcons::pixmap(icon, color, glyph));
    // The icon's own colour, as a tint.
    Theme::setRole(label, "iconSquare");
    Theme::setHue(label, color, "light");
    return label;
}

// Returns an empty frame; the caller installs the layout. It shares the "helpCard" role with the
// question cards, so a styling change to that role affects both.
QFrame* card(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    Theme::setRole(frame, "helpCard");
    return frame;
}

} // namespace

// One question: icon, question and chevron; a tap opens or closes the answer under it.
class FaqCard : public QFrame
{
public:
    FaqCard(int number, const FaqItem& item, QWidget* parent)
        : QFrame(parent)
        , m_number(number)
    {
        // The number is part of the object names: card 3 is "faq_3", with "faq_3_question" and
        // "faq_3_answer" inside it. Code that finds widgets by name depends on this pattern.
        const QString name = QStringLiteral("faq_%1").arg(number);
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        Theme::setRole(this, "helpCard");
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(12, 10, 12, 10);
        col->setSpacing(8);
        auto* head = new QHBoxLayout;
        head->setSpacing(12);
        head->addWidget(iconSquare(item.icon, item.color, this));
        auto* question = plainLabel(item.question, this, name + QStringLiteral("_question"));
        question->setWordWrap(true);
        Theme::setRole(question, "itemTitle");
        // The stretch gives the question the spare width and so keeps the chevron at the right
        // edge, however short the question is.
        head->addWidget(question, 1);
        m_chevron = new QLabel(this);
        head->addWidget(m_chevron);
        col->addLayout(head);

        m_answer = plainLabel(item.answer, this, name + QStringLiteral("_answer"));
        m_answer->setWordWrap(true);
        Theme::setRole(m_answer, "answer");
        // Hidden explicitly, so a card starts closed and the answer does not appear along with its
        // parent.
        m_answer->hide();
        col->addWidget(m_answer);
        // Needs both the answer and the chevron label to exist, as it reads the one and draws on
        // the other.
        showState();
    }

    int number() const { return m_number; }
    // Asks whether the answer would show if the card did. Plain isVisible() would report an open
    // card as closed whenever the search or a hidden page keeps the card itself off screen.
    bool isOpen() const { return m_answer->isVisibleTo(this); }

protected:
    // Toggles on release, and only for the left button with the pointer still inside the card, so
    // dragging out before letting go cancels the tap. The base class still gets the event in
    // either case.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_answer->setVisible(!m_answer->isVisibleTo(this));
            showState();
        }
        QFrame::mouseReleaseEvent(event);
    }

private:
    // Brings the chevron and the "open" property in line with the answer's visibility, which is
    // the only record of the state. It must run after each change to that visibility.
    void showState()
    {
        const QPixmap chevron = HomeIcons::pixmap(HomeIcons::Kind::Chevron, Theme::kTextLight, 18);
        // An open card gets the chevron turned a quarter clockwise. The turn starts from a freshly
        // fetched pixmap each time, so repeated taps do not add up rotations.
        m_chevron->setPixmap(isOpen() ? chevron.transformed(QTransform().rotate(90)) : chevron);
        setProperty("open", isOpen());
    }

    int m_number;
    QLabel* m_answer = nullptr;
    QLabel* m_chevron = nullptr;
};

HelpCenterPage::HelpCenterPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("help_center_page"));
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopBar(QStringLiteral("帮助中心"), true, this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("help_scroll"));
    // Lets the content follow the viewport's width, so long answers wrap anew when the window is
    // resized. With the horizontal scroll bar switched off, text wider than the viewport could not
    // be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; the scroll area takes ownership when setWidget() is called at the
    // end of the constructor.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("help_content"));
    Theme::setRole(content, "page");
    content->setAttribute(Qt::WA_StyledBackground, true);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 24);
    col->setSpacing(12);

    // Banner
    auto* banner = new QFrame(content);
    banner->setObjectName(QStringLiteral("help_banner"));
    banner->setAttribute(Qt::WA_StyledBackground, true);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(18, 16, 18, 16);
    bannerRow->setSpacing(12);
    auto* bannerIcon = new QLabel(banner);
    bannerIcon->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Dining, Qt::white, 32));
    bannerRow->addWidget(bannerIcon);
    // The version is taken from the server's constant, so the banner follows it without an edit
    // here.
    auto* bannerText = plainLabel(QStringLiteral("拓岚饭店管理系统 v") + QLatin1String(ApiServer::kVersion),
        banner, QStringLiteral("help_banner_text"));
    Theme::setRole(bannerText, "heading");
    bannerRow->addWidget(bannerText, 1);
    col->addWidget(banner);

    // Search field with its clear button
    auto* searchBox = new QWidget(content);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(6);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("help_search"));
    m_search->setPlaceholderText(QStringLiteral("搜索问题..."));
    m_search->addAction(
        HomeIcons::icon(HomeIcons::Kind::Search, Theme::kTextSoft, 18), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(40);
    searchRow->addWidget(m_search, 1);
    m_clear = new QToolButton(searchBox);
    m_clear->setObjectName(QStringLiteral("help_clear"));
    m_clear->setToolTip(QStringLiteral("清除"));
    m_clear->setIcon(HomeIcons::icon(HomeIcons::Kind::Clear, Theme::kTextSoft, 18));
    m_clear->setAutoRaise(true);
    // Hidden by hand because the field starts empty and applyQuery(), which otherwise controls the
    // button, runs only once the text changes.
    m_clear->hide();
    searchRow->addWidget(m_clear);
    col->addWidget(searchBox);
    connect(m_search, &QLineEdit::textChanged, this, &HelpCenterPage::applyQuery);
    // Only clears the field. The resulting textChanged signal runs applyQuery(), which brings all
    // cards back and hides this button again.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_search->clear(); });

    auto* heading = plainLabel(QStringLiteral("常见问题"), content, QStringLiteral("help_faq_heading"));
    Theme::setRole(heading, "heading");
    col->addWidget(heading);

    const QList<FaqItem> faqs = getAllFaqs();
    for (int i = 0; i < faqs.size(); ++i) {
        // The cast is valid only because buildFaqItem() returns a FaqCard; changing what it
        // creates means changing this line too. Numbers start at 1, so index 0 becomes card 1, the
        // same numbering getFilteredFaqs() uses.
        auto* faq = static_cast<FaqCard*>(buildFaqItem(i + 1, faqs[i]));
        m_cards << faq;
        col->addWidget(faq);
    }
    col->addSpacing(6);
    col->addWidget(buildDisclaimer());
    col->addWidget(buildContact());
    // Keeps the remaining cards together at the top when a search hides most of the list.
    col->addStretch(1);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);
}

// Creates the whole list afresh on each call, once for building the cards and again for each
// search. The order is what matters: entry n belongs to card n, so inserting an entry before the
// third turns "faq_3" into "faq_4" and shifts all that follow. The 15 entries must come out in the
// same order every time, or a search would show the wrong cards.
QList<FaqItem> HelpCenterPage::getAllFaqs()
{
    using K = HomeIcons::Kind;
    const QColor blue = Theme::kBlue600, orange = Theme::kOrange600, green = Theme::kGreen600,
                 purple = Theme::kAccentPurple, red = Theme::kErrorBright, grey = Theme::kTextSoft,
                 teal = Theme::kAccentTeal, indigo = Theme::kAccentIndigo;
    return {
        { K::Download, blue, QStringLiteral("软件怎么安装？"),
            QStringLiteral(
                "电脑版（Debian 桌面）：解压压缩包后，在软件文件夹里打开终端，运行启动脚本 "
                "./scripts/run.sh 即可（首次运行需要 sudo 权限，用 apt "
                "补装缺少的系统软件包），之后也可以直接运行程序文件。\n"
                "Android版：把APK文件拷到手机上安装；如提示“禁止安装未知来源应用”，请在手机设置中允许。\n"
                "手机也可以扫描电脑版设置页上的下载二维码直接下载APK。") },
        { K::Shield, orange, QStringLiteral("软件被杀毒软件拦截了怎么办？"),
            QStringLiteral(
                "这是误报：本软件是未签名的独立程序，部分杀毒软件会误拦截。\n"
                "请把软件所在文件夹加入杀毒软件的信任区（白名单）。\n"
                "Debian 桌面常用的 ClamAV：在 clamd.conf 中添加一行 ExcludePath，写上软件文件夹。") },
        { K::Power, green, QStringLiteral("如何设置开机自动启动？"),
            QStringLiteral("打开“设置→系统设置→开机自动启动”：\n"
                           "1. 软件会在桌面的自启动目录 ~/.config/autostart/ 里放一个启动项 "
                           "OrvantaRestaurant.desktop；\n"
                           "2. 以后登录 Debian 桌面时软件自动运行；关闭开关即删除该启动项。") },
        { K::Wifi, blue, QStringLiteral("顾客扫码点餐需要什么网络？"),
            QStringLiteral("两种方式：\n"
                           "1. WiFi模式（免费，推荐）：顾客连上店里的WiFi，扫桌上的二维码点餐；"
                           "开启设置里的WiFi二维码后，顾客扫码即可连网，不用输入密码。\n"
                           "2. 4G模式：需要通过 cpolar 或 natapp 做内网穿透，费用约 ¥99/年。\n"
                           "建议先用WiFi模式。") },
        { K::QrCode, purple, QStringLiteral("二维码怎么打印？贴在哪里？"),
            QStringLiteral("方法一：在网络配置中心点“导出PDF”，打印导出的PDF文件。\n"
                           "方法二：截图保存二维码，拿到打印店打印。\n"
                           "建议尺寸 5×5 厘米，贴在桌面右上角或桌牌上；最好过塑，防油防水。") },
        { K::Refresh, red, QStringLiteral("重启路由器后二维码失效了怎么办？"),
            QStringLiteral(
                "二维码里用的是电脑名，不是IP地址，所以IP变了，已打印的二维码照样能用。\n"
                "如果仍有问题：在路由器里给收银电脑设置固定IP，或者使用带固定公网地址的内网穿透。") },
        { K::WifiLock, green, QStringLiteral("WiFi二维码是什么？"),
            QStringLiteral("开启后，系统会生成一个包含WiFi名称和密码的连网二维码。\n"
                           "顾客在手机的WLAN设置里扫描它即可连上WiFi，然后再扫桌台二维码点餐。\n"
                           "建议把两个二维码并排贴放。此功能可选。") },
        { K::Money, green, QStringLiteral("软件支持微信/支付宝收款吗？"),
            QStringLiteral("支持。在“设置→收款码管理”上传店铺自己的微信、支付宝收款码。\n"
                           "结账时选择微信或支付宝，屏幕显示收款码，顾客扫码付款后，收银员确认收款即可。\n"
                           "钱直接进入店铺自己的账户。") },
        { K::Backup, blue, QStringLiteral("数据怎么备份？电脑坏了数据会丢吗？"),
            QStringLiteral("备份：设置→数据管理→备份数据。\n"
                           "硬盘坏了，电脑里的备份也会一起丢失，所以要定期把备份文件复制到U盘（插上后在桌面的"
                           " /media/用户名/ 下）或网盘："
                           "建议至少每周备份一次，每月复制一次。\n"
                           "恢复：设置→数据管理→恢复数据，选择备份文件即可。") },
        { K::Print, grey, QStringLiteral("小票打印机怎么连接？"),
            QStringLiteral("支持四种连接方式：\n"
                           "1. USB线连接；\n"
                           "2. 网络连接：打印机接入局域网，填写打印机IP，端口 9100；\n"
                           "3. 串口线连接；\n"
                           "4. 系统打印队列（CUPS）。\n"
                           "支持 58mm 和 80mm 热敏小票打印机，可按厨房档口分单打印。") },
        { K::Error, red, QStringLiteral("软件打不开/闪退怎么办？"),
            QStringLiteral("请依次检查：\n"
                           "1. 是否被杀毒软件删除或拦截（加入白名单）；\n"
                           "2. 确认当前桌面用户可以读写软件文件夹（不要用 root 运行）；\n"
                           "3. 8080端口是否被其他程序占用（关闭该程序）；\n"
                           "4. 提示缺少库文件（error while loading shared libraries）：用 sudo 运行 "
                           "./scripts/deps.sh 补装系统软件包；\n"
                           "5. 重启电脑；\n"
                           "6. 设置→检查更新，升级到新版本。") },
        { K::WifiOff, orange, QStringLiteral("断网了还能收银吗？"),
            QStringLiteral("可以。软件离线优先：收银、点餐、结账、库存都使用本地数据，断网照常工作；"
                           "网络恢复后自动重新连接并同步。\n"
                           "只有顾客手机扫码点餐需要网络（店内WiFi或4G）。") },
        { K::People, blue, QStringLiteral("如何添加多个收银员？"),
            QStringLiteral(
                "更多→员工管理→添加员工，并选择角色（管理员、服务员、厨师、老板）。\n"
                "每个角色有各自的权限；交接班会记录每位收银员的收款；手机端也可以登录，数据保持同步。") },
        { K::Phone, teal, QStringLiteral("手机版怎么连接电脑版？"),
            QStringLiteral("自动连接：手机和电脑连同一个WiFi，手机App首次启动时会自动在局域网里查找服务器。\n"
                           "手动连接：在App设置里填写电脑的IP地址（电脑版设置页上有显示）。\n"
                           "连接后手机可以点餐、看后厨、收款，与电脑数据同步。") },
        { K::Update, indigo, QStringLiteral("怎么更新软件？"),
            QStringLiteral("推荐：设置→检查更新，有新版本时会提示，点击即可下载安装。\n"
                           "更新会保留原有数据。") },
    };
}

// Returns the numbers, from 1, of entries whose question or answer contains the query; an empty
// query matches all. Both texts are lowercased here and the query already is, so case does not
// matter: "CUPS" is stored as "cups" and gives {10}, the printer entry, through its answer. The
// query is one substring and is not trimmed, so two words match only where they stand together
// exactly as typed.
QList<int> HelpCenterPage::getFilteredFaqs() const
{
    QList<int> numbers;
    const QList<FaqItem> faqs = getAllFaqs();
    for (int i = 0; i < faqs.size(); ++i) {
        if (m_query.isEmpty() || faqs[i].question.toLower().contains(m_query)
            || faqs[i].answer.toLower().contains(m_query))
            numbers << i + 1;
    }
    return numbers;
}

// Reads the result back from the cards instead of repeating the search, so it reflects what
// applyQuery() really did. isHidden() looks at the card's own state; isVisible() would be false
// for all cards as soon as the page itself is hidden.
QList<int> HelpCenterPage::shownFaqs() const
{
    QList<int> numbers;
    for (const FaqCard* c : m_cards)
        if (!c->isHidden())
            numbers << c->number();
    return numbers;
}

// Runs on each change of the search text. Cards are only hidden and shown, so an answer that was
// open is still open when its card returns.
void HelpCenterPage::applyQuery(const QString& text)
{
    // Must be set before getFilteredFaqs(), which reads the member and relies on it being
    // lowercase.
    m_query = text.toLower();
    m_clear->setVisible(!m_query.isEmpty());
    const QList<int> shown = getFilteredFaqs();
    for (FaqCard* c : std::as_const(m_cards))
        c->setVisible(shown.contains(c->number()));
}

// The page is only the first parent: adding the card to the content's column moves it under the
// content widget, which then owns it.
QWidget* HelpCenterPage::buildFaqItem(int number, const FaqItem& item)
{
    return new FaqCard(number, item, this);
}

QWidget* HelpCenterPage::buildDisclaimer()
{
    QFrame* frame = card(this, QStringLiteral("help_disclaimer"));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(16, 14, 16, 16);
    col->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(iconSquare(HomeIcons::Kind::Gavel, Theme::kBrown500, frame, 36, 20));
    auto* title = plainLabel(QStringLiteral("免责声明"), frame);
    Theme::setRole(title, "section");
    head->addWidget(title, 1);
    col->addLayout(head);
    // Each entry is one numbered paragraph with its number written into the text, so adding or
    // removing one means renumbering the rest by hand.
    const QStringList paragraphs {
        QStringLiteral("1. 本软件为离线本地部署软件，数据存储在用户本地设备，开发者不接触用户数据。"),
        QStringLiteral(
            "2. 用户应定期备份数据（设置→数据管理→备份数据），因未备份导致的数据丢失，开发者不承担责任。"
            "建议每周备份一次，每月复制到U盘。"),
        QStringLiteral("3. 内网穿透功能依赖第三方服务（cpolar/natapp），其稳定性和可用性由第三方保证，"
                       "开发者不承担因第三方服务中断导致的损失。"),
        QStringLiteral(
            "4. "
            "本软件支持微信/支付宝收款码配置（设置→收款码管理），收款记录仅用于本地记账，不构成电子支付凭证。"
            "实际收款通过顾客扫码付款给商家。"),
        QStringLiteral(
            "5. 用户应确保软件运行环境安全，定期更新操作系统，因系统环境问题导致的软件异常不在售后范围内。"),
    };
    // All paragraphs share one label, joined by an empty line, so the full text can be read from a
    // single named widget. The line breaks survive because plainLabel() turns off format
    // detection.
    auto* body
        = plainLabel(paragraphs.join(QStringLiteral("\n\n")), frame, QStringLiteral("help_disclaimer_text"));
    body->setWordWrap(true);
    Theme::setRole(body, "fineText");
    col->addWidget(body);
    return frame;
}

// Lays out its card like the disclaimer, then adds rows made by buildContactRow(); a further way
// to get help needs only one more such call.
QWidget* HelpCenterPage::buildContact()
{
    QFrame* frame = card(this, QStringLiteral("help_contact"));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(16, 14, 16, 16);
    col->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(iconSquare(HomeIcons::Kind::Support, Theme::kPrimary, frame, 36, 20));
    auto* title = plainLabel(QStringLiteral("获取帮助"), frame);
    Theme::setRole(title, "section");
    head->addWidget(title, 1);
    col->addLayout(head);
    col->addWidget(buildContactRow(HomeIcons::Kind::Update, QStringLiteral("检查更新"),
        QStringLiteral("设置→检查更新，有新版本会自动提示下载安装")));
    return frame;
}

// Makes one row with an icon on the left and a title above its text. Only the text wraps, so
// titles should be short. The row starts as a child of the page and moves to the card when the
// caller adds it to the card's layout.
QWidget* HelpCenterPage::buildContactRow(HomeIcons::Kind icon, const QString& title, const QString& line)
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* glyph = new QLabel(row);
    glyph->setPixmap(HomeIcons::pixmap(icon, Theme::kAccentIndigo, 22));
    h->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = plainLabel(title, row);
    Theme::setRole(t, "stepTitle");
    auto* l = plainLabel(line, row);
    l->setWordWrap(true);
    Theme::setRole(l, "smallMuted");
    texts->addWidget(t);
    texts->addWidget(l);
    // The stretch gives the text column all the width beside the icon, which the wrapping line
    // needs to use the full row.
    h->addLayout(texts, 1);
    return row;
}
