/*
 * Leads a new station through agreement, shop name, first employee, tables and a summary, then
 * stores the result. The step pages are built once in the constructor and stay in a stack; the
 * input widgets hold what was typed, while the step number, table count and capacity are members.
 * Changes of step or counter, and edits that decide whether the user may go on, end in refresh(),
 * which redraws buttons, counters, preview and summary from that state. finishWizard() writes the
 * prefs, then creates the employee and the tables one after another, and remembers what was
 * created so that another press after a failure carries on from there.
 */
#include "app/shell/first_run_wizard.h"

#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "core/client/api_client.h"
#include "core/platform/prefs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Limits in characters for the input fields; kMaxNameLength bounds the shop name, the employee's
// name and the phone number alike.
constexpr int kMaxNameLength = 32;
constexpr int kMaxPrefixLength = 10;
constexpr int kMaxPasswordLength = 64;

// UTF-8 text, decoded with fromUtf8 and shown as plain text, so line breaks come from the \n in
// the literals and nothing in it is read as markup.
const char* const kAgreement
    = "拓岚饭店管理系统 用户协议与免责声明\n\n"
      "请在使用本系统前仔细阅读以下条款。勾选下方的同意框，即表示您已阅读并同意本协议的全部内容。\n\n"
      "一、本地部署与数据归属\n"
      "本系统安装在您自己的电脑上运行，断网时也可正常使用。所有营业数据都只保存在您自己的设备上，"
      "软件提供方不会收集、也不会上传您的任何数据。\n\n"
      "二、数据备份\n"
      "请定期备份数据：可在\"设置\"中的数据管理里操作，建议每周备份一次，每月再复制一份到U盘保存。"
      "重装操作系统或更换硬盘之前，务必先行备份。因未备份而造成的数据丢失，由使用者自行承担。\n\n"
      "三、使用限制\n"
      "1. 外网访问（内网穿透）功能依赖第三方服务 cpolar 与 natapp，其可用性不由本系统保证。\n"
      "2. 收款码功能只在本地记录收款，款项由顾客手机直接支付给商家，本系统不经手任何资金。\n\n"
      "四、售后服务\n"
      "修复软件缺陷的更新免费提供。因电脑环境造成的故障（如病毒、系统损坏、操作失误等）不在服务范围之内。"
      "请使用者及时更新操作系统。\n";

QLabel* stepTitle(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    Theme::setRole(l, "display");
    return l;
}

// An outlined note in the tone's colour.
QLabel* note(const QString& text, Theme::Tone tone, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    Theme::setRole(l, "outlinedNote");
    Theme::setTone(l, tone);
    return l;
}

QToolButton* stepButton(const QString& text, const QString& tip, const QString& name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setFixedSize(36, 36);
    Theme::setRole(b, "stepper");
    return b;
}
} // namespace

// Each pair is the label shown and the role stored. The combo box is filled in this order and
// starts on its first entry, so the administrator is the default.
QList<QPair<QString, QString>> FirstRunWizard::roleChoices()
{
    // 经理 and 服务员 store roles that hold permissions (a bare "manager"/"staff" would hold none).
    return { { QStringLiteral("管理员"), QStringLiteral("admin") },
        { QStringLiteral("经理"), QStringLiteral("老板") },
        { QStringLiteral("服务员"), QStringLiteral("服务员") },
        { QStringLiteral("厨房"), QStringLiteral("kitchen") } };
}

// The reverse of roleChoices(), for the summary: "老板" gives "经理". A key that is not in the list is
// returned unchanged.
QString FirstRunWizard::roleLabel(const QString& key)
{
    for (const auto& [label, k] : roleChoices())
        if (k == key)
            return label;
    return key;
}

FirstRunWizard::FirstRunWizard(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("first_run_wizard"));
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_bar = new TopBar(QStringLiteral("设置向导"), true, this);
    m_bar->setAccentLine(true);
    col->addWidget(m_bar);
    col->addWidget(buildStepIndicator());

    m_stack = new QStackedWidget(this);
    // The order of these pages is the numbering of m_step: canProceed() picks its rule by it, and
    // the labels in buildStepIndicator() follow it. A step added or moved has to change in all
    // three places, and kSteps has to match the number of pages.
    m_stack->addWidget(wrapStep(buildDisclaimerStep()));
    m_stack->addWidget(wrapStep(buildShopNameStep()));
    m_stack->addWidget(wrapStep(buildEmployeeStep()));
    m_stack->addWidget(wrapStep(buildTableStep()));
    m_stack->addWidget(wrapStep(buildDoneStep()));
    col->addWidget(m_stack, 1);

    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("wizard_bottom"));
    bottom->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(24, 12, 24, 12);
    m_prevButton = new QPushButton(QStringLiteral("上一步"), bottom);
    m_prevButton->setObjectName(QStringLiteral("wizard_prev"));
    m_prevButton->setProperty("flat", true);
    m_nextButton = new QPushButton(QStringLiteral("下一步"), bottom);
    m_nextButton->setObjectName(QStringLiteral("wizard_next"));
    m_finishButton = new QPushButton(QStringLiteral("完成设置"), bottom);
    m_finishButton->setObjectName(QStringLiteral("wizard_finish"));
    Theme::setKind(m_finishButton, Theme::Kind::Primary, Theme::Tone::Success);
    m_finishButton->setMinimumWidth(120);
    // The button gets a layout of its own so that the spinner sits in its middle. refresh() blanks
    // the button's text while the spinner runs, otherwise the two would overlap.
    auto* spinRow = new QHBoxLayout(m_finishButton);
    spinRow->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(m_finishButton);
    spinRow->addWidget(m_spinner, 0, Qt::AlignCenter);
    row->addWidget(m_prevButton);
    row->addStretch(1);
    row->addWidget(m_nextButton);
    row->addWidget(m_finishButton);
    col->addWidget(bottom);

    connect(m_prevButton, &QPushButton::clicked, this, &FirstRunWizard::prevStep);
    connect(m_nextButton, &QPushButton::clicked, this, &FirstRunWizard::nextStep);
    // The returned task is dropped here; a QCoro task runs on without its handle. Nobody waits for
    // it, so finishWizard() itself has to catch errors and notice that the wizard has gone.
    connect(m_finishButton, &QPushButton::clicked, this, [this] { finishWizard(); });
    // Has to come last: refresh() uses widgets from the indicator, the step pages and the bottom
    // row, so they must exist by now. It also hides the buttons that do not belong to the first
    // step.
    refresh();
}

FirstRunWizard::~FirstRunWizard() = default;

// Puts a step into a vertically scrolling page and centres it. The content takes four parts of the
// width against one on each side, but stays between 480 and 640 pixels; on a wide window the
// surplus goes to the sides. With the horizontal scroll bar off, the window has to leave room for
// the 480. The layout and the scroll area take ownership of content and holder.
QWidget* FirstRunWizard::wrapStep(QWidget* content)
{
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    Theme::setRole(holder, "page");
    auto* h = new QHBoxLayout(holder);
    h->addStretch(1);
    content->setMaximumWidth(640);
    content->setMinimumWidth(480);
    h->addWidget(content, 4);
    h->addStretch(1);
    scroll->setWidget(holder);
    return scroll;
}

// Builds a coloured bar with a name below it for each step, sharing the width equally. The colours
// are not decided here but in refresh(), from the step number.
QWidget* FirstRunWizard::buildStepIndicator()
{
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("wizard_indicator"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(box, "panel");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(24, 12, 24, 10);
    row->setSpacing(8);
    const QStringList labels { QStringLiteral("用户协议"), QStringLiteral("店铺名称"),
        QStringLiteral("管理员账号"), QStringLiteral("桌台配置"), QStringLiteral("完成") };
    for (int i = 0; i < labels.size(); ++i) {
        auto* seg = new QVBoxLayout;
        auto* bar = new QWidget(box);
        bar->setFixedHeight(4);
        bar->setAttribute(Qt::WA_StyledBackground, true);
        auto* label = new QLabel(labels[i], box);
        label->setObjectName(QStringLiteral("wizard_step_label_%1").arg(i));
        label->setAlignment(Qt::AlignCenter);
        seg->addWidget(bar);
        seg->addWidget(label);
        row->addLayout(seg, 1);
        // Appended in step order, because refresh() compares the position in these lists with
        // m_step.
        m_segmentBars << bar;
        m_segmentLabels << label;
    }
    return box;
}

QWidget* FirstRunWizard::buildDisclaimerStep()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setSpacing(12);
    col->addWidget(stepTitle(QStringLiteral("用户协议与免责声明"), w));
    auto* text = new QTextBrowser(w);
    text->setObjectName(QStringLiteral("wizard_agreement_text"));
    text->setPlainText(QString::fromUtf8(kAgreement));
    text->setMinimumHeight(300);
    col->addWidget(text, 1);
    m_agree = new QCheckBox(QStringLiteral("我已阅读并同意《用户协议与免责声明》"), w);
    m_agree->setObjectName(QStringLiteral("wizard_agree"));
    // The next button's state is computed in refresh() from this box; without the connection,
    // ticking it would leave the button disabled.
    connect(m_agree, &QCheckBox::toggled, this, &FirstRunWizard::refresh);
    col->addWidget(m_agree);
    return w;
}

QWidget* FirstRunWizard::buildShopNameStep()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setSpacing(12);
    col->addWidget(stepTitle(QStringLiteral("欢迎使用拓岚饭店管理系统"), w));
    auto* line = new QLabel(QStringLiteral("首先，请设置您的店铺名称，这将显示在系统各个界面中。"), w);
    line->setProperty("secondary", true);
    line->setWordWrap(true);
    col->addWidget(line);
    col->addWidget(new QLabel(QStringLiteral("店铺名称"), w));
    m_shopName = new QLineEdit(w);
    m_shopName->setObjectName(QStringLiteral("wizard_shop_name"));
    m_shopName->setMaxLength(kMaxNameLength);
    m_shopName->setPlaceholderText(QStringLiteral("例如：拓岚饭店"));
    // Set before textChanged is connected. The other way round the signal would run refresh() in
    // the middle of construction, when the later steps and the bottom buttons do not exist yet.
    // The table prefix below follows the same order.
    m_shopName->setText(QStringLiteral("拓岚饭店"));
    connect(m_shopName, &QLineEdit::textChanged, this, &FirstRunWizard::refresh);
    col->addWidget(m_shopName);
    col->addWidget(note(QStringLiteral("店铺名称之后可以在\"设置\"页面中修改。"), Theme::Tone::Info, w));
    col->addStretch(1);
    return w;
}

// Name and password are required and connected to refresh(), since the next button depends on
// them. Role and phone are not: they block nothing, and the role reaches the summary with the
// refresh that comes with the next change of step.
QWidget* FirstRunWizard::buildEmployeeStep()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setSpacing(10);
    col->addWidget(stepTitle(QStringLiteral("创建管理员账号"), w));
    auto* line = new QLabel(QStringLiteral("设置第一个员工账号，该账号将拥有系统管理权限。"), w);
    line->setProperty("secondary", true);
    col->addWidget(line);

    col->addWidget(new QLabel(QStringLiteral("姓名 *"), w));
    m_adminName = new QLineEdit(w);
    m_adminName->setObjectName(QStringLiteral("wizard_admin_name"));
    m_adminName->setMaxLength(kMaxNameLength);
    m_adminName->setPlaceholderText(QStringLiteral("例如：管理员"));
    connect(m_adminName, &QLineEdit::textChanged, this, &FirstRunWizard::refresh);
    col->addWidget(m_adminName);

    col->addWidget(new QLabel(QStringLiteral("角色"), w));
    m_role = new QComboBox(w);
    m_role->setObjectName(QStringLiteral("wizard_role"));
    // The label is only for display; the stored role travels as the item's data and is read back
    // with currentData(), so a label can be reworded without changing what is saved.
    for (const auto& [label, key] : roleChoices())
        m_role->addItem(label, key);
    col->addWidget(m_role);

    col->addWidget(new QLabel(QStringLiteral("手机号（选填）"), w));
    m_phone = new QLineEdit(w);
    m_phone->setObjectName(QStringLiteral("wizard_phone"));
    m_phone->setMaxLength(kMaxNameLength);
    m_phone->setPlaceholderText(QStringLiteral("用于找回密码"));
    // Only a hint for on-screen keyboards. It does not restrict what can be typed, so the number
    // is stored as entered, apart from trimming.
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    col->addWidget(m_phone);

    col->addWidget(new QLabel(QStringLiteral("登录密码 *"), w));
    auto* pwRow = new QHBoxLayout;
    m_password = new QLineEdit(w);
    m_password->setObjectName(QStringLiteral("wizard_password"));
    m_password->setMaxLength(kMaxPasswordLength);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("请设置登录密码"));
    connect(m_password, &QLineEdit::textChanged, this, &FirstRunWizard::refresh);
    m_eye = new QToolButton(w);
    m_eye->setObjectName(QStringLiteral("wizard_password_eye"));
    m_eye->setText(QStringLiteral("显示"));
    m_eye->setProperty("eye", true);
    m_eye->setCheckable(true);
    // Switches only how the password is displayed; the text itself does not change, so refresh()
    // is not needed.
    connect(m_eye, &QToolButton::toggled, this, [this](bool shown) {
        m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        m_eye->setText(shown ? QStringLiteral("隐藏") : QStringLiteral("显示"));
    });
    pwRow->addWidget(m_password, 1);
    pwRow->addWidget(m_eye);
    col->addLayout(pwRow);
    col->addWidget(note(QStringLiteral("请牢记密码，目前不支持找回密码功能。"), Theme::Tone::Warning, w));
    col->addStretch(1);
    return w;
}

// The prefix lives in its line edit, the two numbers in m_tableCount and m_capacity. The labels
// between the stepper buttons are filled by refresh(), as are the preview chips and the line below
// them, so this method leaves them empty.
QWidget* FirstRunWizard::buildTableStep()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setSpacing(10);
    col->addWidget(stepTitle(QStringLiteral("配置桌台"), w));
    auto* line
        = new QLabel(QStringLiteral("设置餐厅的桌台数量和命名方式。之后可以在\"桌台管理\"中增减。"), w);
    line->setProperty("secondary", true);
    line->setWordWrap(true);
    col->addWidget(line);

    col->addWidget(new QLabel(QStringLiteral("桌台前缀"), w));
    m_prefix = new QLineEdit(w);
    m_prefix->setObjectName(QStringLiteral("wizard_prefix"));
    m_prefix->setMaxLength(kMaxPrefixLength);
    m_prefix->setPlaceholderText(QStringLiteral("例如：桌、A、VIP"));
    m_prefix->setText(QStringLiteral("桌"));
    connect(m_prefix, &QLineEdit::textChanged, this, &FirstRunWizard::refresh);
    col->addWidget(m_prefix);

    // Builds one row of title, minus, value and plus. The widget pointers are passed by reference
    // because the lambda assigns the members themselves, which refresh() and the connections below
    // use. The object names derive from base: "wizard_count" gives "wizard_count_minus" and
    // "wizard_count_plus".
    auto counterRow = [&](const QString& title, const QString& base, QToolButton*& minus, QLabel*& value,
                          QToolButton*& plus) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(title, w));
        row->addStretch(1);
        minus = stepButton(QStringLiteral("−"), QStringLiteral("删除"), base + QStringLiteral("_minus"), w);
        value = new QLabel(w);
        value->setObjectName(base);
        value->setAlignment(Qt::AlignCenter);
        value->setMinimumWidth(48);
        Theme::setRole(value, "title");
        plus = stepButton(QStringLiteral("+"), QStringLiteral("添加"), base + QStringLiteral("_plus"), w);
        row->addWidget(minus);
        row->addWidget(value);
        row->addWidget(plus);
        col->addLayout(row);
    };
    counterRow(
        QStringLiteral("桌台数量"), QStringLiteral("wizard_count"), m_countMinus, m_countLabel, m_countPlus);
    counterRow(QStringLiteral("默认容纳人数"), QStringLiteral("wizard_capacity"), m_capacityMinus,
        m_capacityLabel, m_capacityPlus);
    connect(m_countMinus, &QToolButton::clicked, this, [this] {
        // Held at the lower bound even if a click arrives while the button should be disabled:
        // from 1, qMax(1, 0) gives 1 again. The other three handlers clamp in the same way.
        m_tableCount = qMax(1, m_tableCount - 1);
        refresh();
    });
    connect(m_countPlus, &QToolButton::clicked, this, [this] {
        m_tableCount = qMin(kMaxTables, m_tableCount + 1);
        refresh();
    });
    connect(m_capacityMinus, &QToolButton::clicked, this, [this] {
        m_capacity = qMax(1, m_capacity - 1);
        refresh();
    });
    connect(m_capacityPlus, &QToolButton::clicked, this, [this] {
        m_capacity = qMin(kMaxCapacity, m_capacity + 1);
        refresh();
    });

    auto* previewBox = new QFrame(w);
    previewBox->setObjectName(QStringLiteral("wizard_preview_box"));
    Theme::makeCard(previewBox);
    auto* pcol = new QVBoxLayout(previewBox);
    auto* ptitle = new QLabel(QStringLiteral("预览"), previewBox);
    Theme::setRole(ptitle, "strong");
    pcol->addWidget(ptitle);
    m_preview = new QWidget(previewBox);
    m_preview->setObjectName(QStringLiteral("wizard_preview"));
    // Constructing the layout with m_preview as parent installs it there, which also makes the
    // widget its owner. refreshPreview() gets it back through layout() and relies on it being a
    // grid.
    new QGridLayout(m_preview);
    pcol->addWidget(m_preview);
    m_previewMore = new QLabel(previewBox);
    m_previewMore->setObjectName(QStringLiteral("wizard_preview_more"));
    m_previewMore->setProperty("secondary", true);
    pcol->addWidget(m_previewMore);
    col->addWidget(previewBox);
    col->addStretch(1);
    return w;
}

// Adds a caption and an empty value label, which refreshSummary() later finds by objectName and
// fills. The value is plain text because it shows what the user typed: a shop name such as
// "<b>A</b>" appears literally. Both labels take the widget the grid was constructed on as parent.
void FirstRunWizard::addSummaryRow(
    QGridLayout* grid, int row, const QString& label, const QString& objectName)
{
    auto* l = new QLabel(label, grid->parentWidget());
    l->setProperty("secondary", true);
    auto* v = new QLabel(grid->parentWidget());
    v->setObjectName(objectName);
    v->setTextFormat(Qt::PlainText);
    Theme::setRole(v, "strong");
    grid->addWidget(l, row, 0);
    grid->addWidget(v, row, 1, Qt::AlignRight);
}

QWidget* FirstRunWizard::buildDoneStep()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setSpacing(12);
    col->addWidget(stepTitle(QStringLiteral("设置完成！"), w));
    auto* line = new QLabel(QStringLiteral("以下是您刚才的配置摘要："), w);
    line->setProperty("secondary", true);
    col->addWidget(line);
    auto* card = new QFrame(w);
    Theme::makeCard(card);
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setVerticalSpacing(10);
    // refreshSummary() looks these five names up and uses the labels without testing for null, so
    // a name changed here has to be changed there too.
    addSummaryRow(grid, 0, QStringLiteral("店铺名称"), QStringLiteral("wizard_summary_shop"));
    addSummaryRow(grid, 1, QStringLiteral("管理员"), QStringLiteral("wizard_summary_admin"));
    addSummaryRow(grid, 2, QStringLiteral("角色"), QStringLiteral("wizard_summary_role"));
    addSummaryRow(grid, 3, QStringLiteral("桌台数量"), QStringLiteral("wizard_summary_tables"));
    addSummaryRow(grid, 4, QStringLiteral("默认容纳"), QStringLiteral("wizard_summary_capacity"));
    col->addWidget(card);
    col->addWidget(note(
        QStringLiteral("点击\"完成设置\"后，使用刚才创建的账号密码登录即可。"), Theme::Tone::Success, w));
    col->addStretch(1);
    return w;
}

// The trimmed prefix is what canProceed(), the preview, the summary and the saved table names use,
// so what the user sees is what is stored.
QString FirstRunWizard::prefix() const
{
    return m_prefix->text().trimmed();
}

// The condition for leaving the current step; refresh() uses it to enable the next button and
// nextStep() checks it again. Names and prefix must hold more than spaces, whereas the password is
// taken untrimmed, so spaces count. The last step has no condition of its own.
bool FirstRunWizard::canProceed() const
{
    switch (m_step) {
    case 0:
        return m_agree->isChecked();
    case 1:
        return !m_shopName->text().trimmed().isEmpty();
    case 2:
        return !m_adminName->text().trimmed().isEmpty() && !m_password->text().isEmpty();
    case 3:
        return m_tableCount > 0 && !prefix().isEmpty();
    default:
        return true;
    }
}

void FirstRunWizard::nextStep()
{
    if (canProceed() && m_step < kSteps - 1) {
        ++m_step;
        refresh();
    }
}

void FirstRunWizard::prevStep()
{
    // Going back is refused while saving, because finishWizard() reads the prefix, table count and
    // capacity again after its waits. Changing them halfway would mix two configurations in one
    // run.
    if (m_step > 0 && !m_saving) {
        --m_step;
        refresh();
    }
}

// Brings all of the display in line with the current state and changes none of that state itself,
// so it can be called after any change and as often as needed.
void FirstRunWizard::refresh()
{
    m_stack->setCurrentIndex(m_step);
    // At step 2, for example, bars 0, 1 and 2 are marked reached and label 2 alone is marked
    // current.
    for (int i = 0; i < m_segmentBars.size(); ++i) {
        // Reached segments red, the current step's name red and bold.
        m_segmentBars[i]->setProperty("reached", i <= m_step);
        Theme::setRole(m_segmentBars[i], "segmentBar");
        m_segmentLabels[i]->setProperty("current", i == m_step);
        Theme::setRole(m_segmentLabels[i], "segmentLabel");
    }
    m_prevButton->setVisible(m_step > 0);
    m_prevButton->setEnabled(!m_saving);
    // Next and finish take turns: next is shown up to the last step but one, finish on the last.
    m_nextButton->setVisible(m_step < kSteps - 1);
    m_nextButton->setEnabled(canProceed());
    m_finishButton->setVisible(m_step == kSteps - 1);
    m_finishButton->setEnabled(!m_saving);
    m_finishButton->setText(m_saving ? QString() : QStringLiteral("完成设置"));
    m_spinner->setRunning(m_saving);
    m_countLabel->setText(QString::number(m_tableCount));
    m_capacityLabel->setText(QString::number(m_capacity));
    // The buttons stop at the bounds the click handlers clamp to: 1 below, kMaxTables and
    // kMaxCapacity above.
    m_countMinus->setEnabled(m_tableCount > 1);
    m_countPlus->setEnabled(m_tableCount < kMaxTables);
    m_capacityMinus->setEnabled(m_capacity > 1);
    m_capacityPlus->setEnabled(m_capacity < kMaxCapacity);
    refreshPreview();
    refreshSummary();
}

void FirstRunWizard::refreshPreview()
{
    auto* grid = qobject_cast<QGridLayout*>(m_preview->layout());
    // Takes the old chips out until the grid is empty. A layout item does not own its widget, so
    // both are deleted; deleting only the item would leave the label behind in m_preview.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int shown = qMin(m_tableCount, kPreviewChips);
    for (int i = 1; i <= shown; ++i) {
        auto* chip = new QLabel(prefix() + QString::number(i), m_preview);
        chip->setObjectName(QStringLiteral("wizard_preview_chip"));
        chip->setTextFormat(Qt::PlainText);
        chip->setAlignment(Qt::AlignCenter);
        Theme::setRole(chip, "previewChip");
        // Six chips to a row, counted from zero: chip 6 lands in row 0, column 5, and chip 7 in
        // row 1, column 0.
        grid->addWidget(chip, (i - 1) / 6, (i - 1) % 6);
    }
    // Zero or negative when the chips already show all tables; the line is then emptied and
    // hidden.
    const int more = m_tableCount - kPreviewChips;
    m_previewMore->setText(more > 0
            ? QStringLiteral("...还有 ") + QString::number(more) + QStringLiteral(" 个桌台")
            : QString());
    m_previewMore->setVisible(more > 0);
}

// Runs with each refresh(), not only on the last step, so the summary is already current when it
// comes into view.
void FirstRunWizard::refreshSummary()
{
    const QString p = prefix();
    findChild<QLabel*>(QStringLiteral("wizard_summary_shop"))->setText(m_shopName->text().trimmed());
    findChild<QLabel*>(QStringLiteral("wizard_summary_admin"))->setText(m_adminName->text().trimmed());
    findChild<QLabel*>(QStringLiteral("wizard_summary_role"))
        ->setText(roleLabel(m_role->currentData().toString()));
    // Each arg() replaces all places of the lowest remaining marker: first the count in both %1,
    // then the prefix in both %2. With 12 tables and "桌" the text is "12 个（桌 1 ~ 桌 12）". The
    // prefix goes in last, so a "%1" typed in it is not replaced.
    findChild<QLabel*>(QStringLiteral("wizard_summary_tables"))
        ->setText(QStringLiteral("%1 个（%2 1 ~ %2 %1）").arg(m_tableCount).arg(p));
    findChild<QLabel*>(QStringLiteral("wizard_summary_capacity"))
        ->setText(QString::number(m_capacity) + QStringLiteral(" 人/桌"));
}

// Saves in a fixed order: prefs, employee, current user, tables. A failure in any of them ends in
// the one handler below, which leaves the wizard open for another try; finishDone tells listeners
// how it went.
QCoro::Task<void> FirstRunWizard::finishWizard()
{
    // A second press during a save is ignored; otherwise two runs could create the employee and
    // the tables twice.
    if (m_saving)
        co_return;
    // The wizard may be destroyed during any of the waits below. After each one self is tested
    // before a member is touched, and the coroutine ends quietly if it has gone.
    QPointer<FirstRunWizard> self(this);
    m_saving = true;
    refresh();
    bool ok = false;
    try {
        Prefs::setBool(QStringLiteral("first_run_done"), true);
        Prefs::setString(QStringLiteral("shop_name"), m_shopName->text().trimmed());
        // A client station's employees and tables belong to the main station, and the
        // user logs in there: nothing else is written.
        if (!ApiClient::isClient()) {
            const QString roleKey = m_role->currentData().toString();
            // Zero means that no employee has been created by this wizard yet. After a failure
            // further down, the next press skips this block instead of adding the same person
            // again.
            if (m_createdEmployeeId == 0) {
                const Record employee { { QStringLiteral("name"), m_adminName->text().trimmed() },
                    { QStringLiteral("role"), roleKey },
                    { QStringLiteral("phone"), m_phone->text().trimmed() },
                    { QStringLiteral("password"), m_password->text() },
                    { QStringLiteral("status"), QStringLiteral("active") } };
                const qint64 id = co_await ApiClient::addEmployee(employee);
                if (!self)
                    co_return;
                if (id <= 0)
                    throw std::runtime_error("员工账号未能创建");
                // Remembered at once, before the next call that could fail, because the retry
                // depends on it.
                m_createdEmployeeId = id;
            }
            const RecordList employees = co_await ApiClient::getEmployees();
            if (!self)
                co_return;
            // Makes the first employee in the list whose stored role is exactly "admin" the
            // current one. If there is none, for instance when only a kitchen account was created,
            // the three prefs stay as they were.
            for (const Record& e : employees) {
                if (e.value(QStringLiteral("role")).toString() == QLatin1String("admin")) {
                    Prefs::setInt(
                        QStringLiteral("current_employee_id"), e.value(QStringLiteral("id")).toLongLong());
                    Prefs::setString(
                        QStringLiteral("current_employee_name"), e.value(QStringLiteral("name")).toString());
                    Prefs::setString(
                        QStringLiteral("current_employee_role"), e.value(QStringLiteral("role")).toString());
                    break;
                }
            }
            const QString p = prefix();
            // Continues after the last table created. If 10 are wanted and the seventh fails,
            // m_tablesMade is 6, and the next press starts at 7 rather than creating the first six
            // twice.
            for (int i = m_tablesMade + 1; i <= m_tableCount; ++i) {
                const Record table { { QStringLiteral("name"), p + QString::number(i) },
                    { QStringLiteral("capacity"), qint64(m_capacity) },
                    { QStringLiteral("area"), QStringLiteral("大厅") },
                    { QStringLiteral("status"), QStringLiteral("空闲") },
                    { QStringLiteral("table_type"), QStringLiteral("normal") },
                    { QStringLiteral("is_private"), qint64(0) }, { QStringLiteral("min_charge"), 0.0 },
                    { QStringLiteral("sort_order"), qint64(i) }, { QStringLiteral("is_locked"), qint64(0) },
                    { QStringLiteral("charge_type"), QStringLiteral("per_person") } };
                const qint64 id = co_await ApiClient::addTable(table);
                if (!self)
                    co_return;
                // The text goes into the exception as UTF-8 through toStdString() and is decoded
                // with fromUtf8 in the handler, so the Chinese characters and the table's name
                // survive.
                if (id <= 0)
                    throw std::runtime_error(
                        QStringLiteral("桌台 %1 未能创建").arg(p + QString::number(i)).toStdString());
                m_tablesMade = i;
            }
        }
        // Reached only when no step has thrown; on a client station that is right after the two
        // prefs.
        ok = true;
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("设置失败: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    // Reset after success and failure alike, so that the finish and back buttons work again when
    // the wizard stays open.
    m_saving = false;
    refresh();
    emit finishDone(ok);
    if (ok) {
        Notices::success(QStringLiteral("设置完成！"), 2000);
        // The page is closed only after a complete save. Without a navigator around it the wizard
        // stays where it is.
        if (Navigator* nav = Navigator::of(this))
            nav->popPage(this, true);
    }
}
