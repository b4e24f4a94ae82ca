#include "app/assistant/orvanta_actionable_page.h"

#include "app/assistant/food_host_bridge.h"
#include "app/home/home_icons.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/bottom_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
const QColor kHint = Theme::kGrey550;

HomeIcons::Kind iconKind(const QString& name)
{
    using K = HomeIcons::Kind;
    static const QHash<QString, K> kinds = {
        { QStringLiteral("install_desktop"), K::Download },
        { QStringLiteral("point_of_sale"), K::Pos },
        { QStringLiteral("payments"), K::Payment },
        { QStringLiteral("soup_kitchen"), K::Kitchen },
        { QStringLiteral("restaurant_menu"), K::Menu },
        { QStringLiteral("table_bar"), K::Table },
        { QStringLiteral("print"), K::Print },
        { QStringLiteral("backup"), K::Backup },
        { QStringLiteral("wifi"), K::Wifi },
        { QStringLiteral("qr_code"), K::QrCode },
        { QStringLiteral("qr_code_scanner"), K::QrCode },
        { QStringLiteral("card_membership"), K::Member },
        { QStringLiteral("swap_horiz"), K::Refresh },
        { QStringLiteral("inventory_2"), K::Inventory },
        { QStringLiteral("dns"), K::Storage },
        { QStringLiteral("account_balance_wallet"), K::Money },
        { QStringLiteral("attach_money"), K::Money },
        { QStringLiteral("upload_file"), K::Update },
        { QStringLiteral("api"), K::Settings },
        { QStringLiteral("apps"), K::Apps },
        { QStringLiteral("content_paste"), K::Receipt },
        { QStringLiteral("chevron_right"), K::Chevron },
    };
    return kinds.value(name, K::Help);
}

// A word-wrapped label inside nested layouts gets neither its width nor its height right by
// itself: the bubble takes the width of its longest line, up to the limit, and the height
// of the text wrapped at that width.
void fitBubble(QLabel* label, int maxWidth)
{
    label->ensurePolished();
    const QFontMetrics fm(label->font());
    int longest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        longest = qMax(longest, fm.horizontalAdvance(line));
    const QMargins m = label->contentsMargins();
    const int width = qMin(maxWidth, longest + m.left() + m.right() + 2 * label->frameWidth() + 4);
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

QIcon OrvantaActionableAssistantPage::actionIcon(const QString& materialName, const QColor& color, int size)
{
    return HomeIcons::icon(iconKind(materialName), color, size);
}

OrvantaActionableAssistantPage::OrvantaActionableAssistantPage(
    QString product, std::unique_ptr<OrvantaActionExecutor> executor, QWidget* parent)
    : QWidget(parent)
    , m_product(std::move(product))
    , m_executor(std::move(executor))
{
    setObjectName(QStringLiteral("assistant_page"));
    // Opened without an executor (from the screen factory): actions open above this screen.
    if (!m_executor)
        m_executor = std::make_unique<FoodExecutor>(this);
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("拓岚饭店小助手"), true, this);
    col->addWidget(bar);
    // The sheet's button takes the place kept free on the bar's right.
    if (QLayoutItem* right = bar->layout()->itemAt(2); right && right->widget()) {
        auto* holder = right->widget();
        auto* all = new QToolButton(holder);
        all->setObjectName(QStringLiteral("assistant_all_actions"));
        all->setToolTip(QStringLiteral("全部功能直达"));
        all->setAccessibleName(QStringLiteral("全部功能直达"));
        all->setIcon(HomeIcons::icon(HomeIcons::Kind::Apps, Qt::white, 24));
        all->setIconSize(QSize(24, 24));
        all->setAutoRaise(true);
        all->setCursor(Qt::PointingHandCursor);
        auto* holderRow = new QHBoxLayout(holder);
        holderRow->setContentsMargins(0, 0, 0, 0);
        holderRow->addWidget(all);
        connect(all, &QToolButton::clicked, this, &OrvantaActionableAssistantPage::showAllActions);
    }

    // Quick questions, one chip each, in a strip that scrolls sideways.
    auto* chipScroll = new QScrollArea(this);
    chipScroll->setObjectName(QStringLiteral("assistant_chips"));
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(52);
    auto* chips = new QWidget(chipScroll);
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(12, 8, 12, 8);
    chipRow->setSpacing(8);
    const QStringList& questions = OrvantaActions::quickQuestions();
    for (int i = 0; i < questions.size(); ++i) {
        auto* chip = new QPushButton(questions.at(i), chips);
        chip->setObjectName(QStringLiteral("assistant_chip_%1").arg(i));
        chip->setCursor(Qt::PointingHandCursor);
        Theme::setRole(chip, "questionChip");
        const QString q = questions.at(i);
        connect(chip, &QPushButton::clicked, this, [this, q] { m_conv->ask(q); });
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chips);
    col->addWidget(chipScroll);

    // The conversation.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("assistant_conversation"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_scroll);
    m_list->setObjectName(QStringLiteral("assistant_messages"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(12, 12, 12, 12);
    m_listLayout->setSpacing(10);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    col->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followEnd)
            slideTo(max);
    });

    // The question field with its paste button inside, and the send button.
    auto* inputBar = new QFrame(this);
    inputBar->setObjectName(QStringLiteral("assistant_input_bar"));
    inputBar->setAttribute(Qt::WA_StyledBackground, true);
    auto* inputRow = new QHBoxLayout(inputBar);
    inputRow->setContentsMargins(12, 8, 12, 8);
    inputRow->setSpacing(8);
    m_input = new QLineEdit(inputBar);
    m_input->setObjectName(QStringLiteral("assistant_input"));
    m_input->setPlaceholderText(QStringLiteral("问：怎么结账？"));
    m_input->setMaxLength(AssistantConversation::kMaxQuestionChars);
    m_input->setMinimumHeight(40);
    m_input->setTextMargins(0, 0, 36, 0);
    auto* pasteButton = new QToolButton(m_input);
    pasteButton->setObjectName(QStringLiteral("assistant_paste"));
    pasteButton->setToolTip(QStringLiteral("粘贴"));
    pasteButton->setAccessibleName(QStringLiteral("粘贴"));
    pasteButton->setIcon(actionIcon(QStringLiteral("content_paste"), Theme::kTextMedium, 20));
    pasteButton->setAutoRaise(true);
    pasteButton->setCursor(Qt::PointingHandCursor);
    pasteButton->setFixedSize(32, 32);
    auto* inside = new QHBoxLayout(m_input);
    inside->setContentsMargins(0, 0, 4, 0);
    inside->addStretch(1);
    inside->addWidget(pasteButton);
    auto* sendButton = new QPushButton(QStringLiteral("发送"), inputBar);
    sendButton->setObjectName(QStringLiteral("assistant_send"));
    sendButton->setMinimumHeight(40);
    sendButton->setCursor(Qt::PointingHandCursor);
    Theme::setRole(sendButton, "send");
    inputRow->addWidget(m_input, 1);
    inputRow->addWidget(sendButton);
    col->addWidget(inputBar);

    connect(sendButton, &QPushButton::clicked, this, &OrvantaActionableAssistantPage::send);
    connect(m_input, &QLineEdit::returnPressed, this, &OrvantaActionableAssistantPage::send);
    connect(pasteButton, &QToolButton::clicked, this, &OrvantaActionableAssistantPage::paste);

    m_conv = new AssistantConversation(m_executor.get(), this);
    connect(m_conv, &AssistantConversation::inserted, this, [this](int index) {
        m_listLayout->insertWidget(index, makeBubble(m_conv->messages().at(index)));
        if (index == int(m_conv->messages().size()) - 1)
            scrollToEndSoon();
        emit bubbleAdded(index);
    });
    connect(m_conv, &AssistantConversation::removed, this, [this](int index) {
        if (QLayoutItem* item = m_listLayout->takeAt(index)) {
            delete item->widget();
            delete item;
        }
    });
    m_conv->open();
}

OrvantaActionableAssistantPage::~OrvantaActionableAssistantPage()
{
    // The conversation goes first: its work still in flight must not reach a dead executor.
    delete m_conv;
    m_conv = nullptr;
    if (m_sheet && m_sheet->isVisible())
        m_sheet->close();
}

QList<QWidget*> OrvantaActionableAssistantPage::bubbles() const
{
    QList<QWidget*> out;
    for (int i = 0; i < m_listLayout->count(); ++i)
        if (QWidget* w = m_listLayout->itemAt(i)->widget())
            out << w;
    return out;
}

int OrvantaActionableAssistantPage::bubbleMaxWidth() const
{
    return qMax(120, int(width() * 0.9) - 24);
}

QWidget* OrvantaActionableAssistantPage::makeBubble(const AssistantMessage& message)
{
    auto* row = new QWidget(m_list);
    row->setObjectName(
        message.fromUser ? QStringLiteral("assistant_msg_user") : QStringLiteral("assistant_msg_bot"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    auto* column = new QWidget(row);
    auto* colLayout = new QVBoxLayout(column);
    colLayout->setContentsMargins(0, 0, 0, 0);
    colLayout->setSpacing(6);

    auto* text = plainLabel(message.text, column);
    text->setObjectName(QStringLiteral("assistant_msg_text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setProperty("fromUser", message.fromUser);
    Theme::setRole(text, "bubble");
    fitBubble(text, bubbleMaxWidth());
    colLayout->addWidget(text, 0, message.fromUser ? Qt::AlignRight : Qt::AlignLeft);

    if (!message.actions.isEmpty()) {
        auto* buttons = new QWidget(column);
        auto* buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        buttonRow->setSpacing(8);
        for (const OrvantaAction& action : message.actions) {
            auto* b = new QPushButton(actionIcon(action.icon, Theme::kPrimary, 18), action.label, buttons);
            b->setObjectName(QStringLiteral("assistant_action_") + action.id);
            b->setCursor(Qt::PointingHandCursor);
            Theme::setRole(b, "answerAction");
            connect(b, &QPushButton::clicked, this, [this, action] { runAction(action); });
            buttonRow->addWidget(b);
        }
        buttonRow->addStretch(1);
        colLayout->addWidget(buttons);
        if (!message.actions.first().hint.isEmpty()) {
            auto* hint = plainLabel(message.actions.first().hint, column);
            hint->setObjectName(QStringLiteral("assistant_hint"));
            Theme::setRole(hint, "answerHint");
            colLayout->addWidget(hint);
        }
    }

    if (message.fromUser) {
        rowLayout->addStretch(1);
        rowLayout->addWidget(column);
    } else {
        rowLayout->addWidget(column);
        rowLayout->addStretch(1);
    }
    return row;
}

void OrvantaActionableAssistantPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int max = bubbleMaxWidth();
    for (QLabel* label : m_list->findChildren<QLabel*>(QStringLiteral("assistant_msg_text")))
        fitBubble(label, max);
}

void OrvantaActionableAssistantPage::send()
{
    if (m_conv->ask(m_input->text()))
        m_input->clear();
}

void OrvantaActionableAssistantPage::paste()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.isEmpty())
        return;
    m_input->setText(AssistantConversation::pastedQuestion(text));
    send();
}

void OrvantaActionableAssistantPage::runAction(const OrvantaAction& action)
{
    if (m_conv)
        m_conv->run(action);
}

void OrvantaActionableAssistantPage::scrollToEndSoon()
{
    // After the next layout pass, so the new bubble's height counts; should the range grow
    // again meanwhile (a bubble laid out late), the slide follows it to the new end.
    m_followEnd = true;
    QTimer::singleShot(0, this, [this] { slideTo(m_scroll->verticalScrollBar()->maximum()); });
}

void OrvantaActionableAssistantPage::slideTo(int value)
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    if (m_scrollAnim && m_scrollAnim->state() == QAbstractAnimation::Running) {
        m_scrollAnim->setEndValue(value);
        return;
    }
    auto* anim = new QPropertyAnimation(bar, "value", this);
    anim->setDuration(220);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(bar->value());
    anim->setEndValue(value);
    connect(anim, &QPropertyAnimation::finished, this, [this] { m_followEnd = false; });
    m_scrollAnim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void OrvantaActionableAssistantPage::showAllActions()
{
    if (m_sheet && m_sheet->isVisible())
        return;
    auto* sheet = new BottomSheet(this, QStringLiteral("所有功能 · 一键直达"));
    sheet->setObjectName(QStringLiteral("assistant_sheet"));
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    for (const OrvantaAction& action : OrvantaActions::catalogue()) {
        auto* row = new QPushButton(rows);
        row->setObjectName(QStringLiteral("assistant_sheet_") + action.id);
        row->setAccessibleName(action.label);
        row->setCursor(Qt::PointingHandCursor);
        row->setMinimumHeight(action.hint.isEmpty() ? 48 : 58);
        Theme::setRole(row, "sheetRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        line->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(actionIcon(action.icon, Theme::kPrimary, 24).pixmap(24, 24));
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = plainLabel(action.label, row);
        Theme::setRole(title, "body");
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        if (!action.hint.isEmpty()) {
            auto* hint = plainLabel(action.hint, row);
            Theme::setRole(hint, "hint");
            hint->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(hint);
        }
        line->addLayout(texts, 1);
        auto* chevron = new QLabel(row);
        chevron->setPixmap(actionIcon(QStringLiteral("chevron_right"), kHint, 20).pixmap(20, 20));
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(chevron);
        QPointer<OrvantaActionableAssistantPage> self(this);
        connect(row, &QPushButton::clicked, sheet, [sheet, self, action] {
            sheet->close();
            if (self)
                self->runAction(action);
        });
        rowsLayout->addWidget(row);
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    scroll->setMinimumHeight(qMin(rows->sizeHint().height(), qMax(200, int(window()->height() * 0.7))));
    sheet->body()->addWidget(scroll);
    m_sheet = sheet;
    sheet->popup();
}
