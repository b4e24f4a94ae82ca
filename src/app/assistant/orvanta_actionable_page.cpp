/*
 * Shows the assistant's conversation as a virtual list: each message has a row with a height and a
 * top, but bubbles are bound just for the rows near the visible part. Signals from the
 * conversation insert or remove rows; layoutNow() measures the new ones, relayout() turns heights
 * into tops, and updateShown() takes bubbles from a pool or returns them. The messages, m_rows,
 * m_tops and the keys of m_shown share one index and must agree after each layout. Actions pressed
 * in a bubble or in the sheet go through the conversation to the executor.
 */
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
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace
{
const QColor kHint = Theme::kGrey550;

// A name that is not in the table gets the help icon.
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
// of the text wrapped at that width. The label is one set up as the bubbles' texts are.
QSize bubbleTextSize(QLabel* label, int maxWidth)
{
    // The style sheet sets the font and margins, so the label has to be polished before they are
    // read.
    label->ensurePolished();
    const QFontMetrics fm(label->font());
    int longest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        longest = qMax(longest, fm.horizontalAdvance(line));
    const QMargins m = label->contentsMargins();
    // A longest line of 200 without margins or frame gives a width of 204; one of 500 under a
    // limit of 336 gives 336 and wraps.
    const int width = qMin(maxWidth, longest + m.left() + m.right() + 2 * label->frameWidth() + 4);
    return { width, label->heightForWidth(width) };
}

constexpr int kListMargin = 12;
constexpr int kRowSpacing = 10;
// Used by the bubble's own layout and by measure(); the two have to agree, or measured rows would
// not fit their bubbles.
constexpr int kColumnSpacing = 6;
// How much of a new answer the slide to the end shows from its first frame: its first line.
constexpr int kRevealHeight = 44;

// Plain format keeps characters such as < in a message from being read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}
void setFromUser(QLabel* label, bool fromUser)
{
    // An unset property also reads as false, so without isValid() an assistant label would skip
    // its first polish.
    if (label->property("fromUser").toBool() == fromUser && label->property("fromUser").isValid())
        return;
    label->setProperty("fromUser", fromUser);
    // The style sheet picks the user's colours by this property: look again.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// Both the shown bubbles and the hidden measuring labels are made here. Anything that changes the
// text's size belongs in this function, so that a measured height holds for the bubble.
QLabel* bubbleLabel(QWidget* parent)
{
    auto* text = plainLabel(QString(), parent);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setRole(text, "bubble");
    return text;
}
} // namespace

// One bubble's widgets, bound to one message at a time and reused as the view scrolls. A
// bubble keeps its side: the style sheet never has to look at it again.
class AssistantBubble : public QWidget
{
public:
    AssistantBubble(bool fromUser, QWidget* parent)
        : QWidget(parent)
        , fromUser(fromUser)
    {
        auto* rowLayout = new QHBoxLayout(this);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        column = new QWidget(this);
        auto* colLayout = new QVBoxLayout(column);
        colLayout->setContentsMargins(0, 0, 0, 0);
        colLayout->setSpacing(kColumnSpacing);
        text = bubbleLabel(column);
        colLayout->addWidget(text);
        buttons = new QWidget(column);
        buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        buttonRow->setSpacing(8);
        // The stretch stays last: bind() inserts each button at its own index in front of it,
        // which keeps the buttons together at the left.
        buttonRow->addStretch(1);
        colLayout->addWidget(buttons);
        hint = plainLabel(QString(), column);
        Theme::setRole(hint, "answerHint");
        colLayout->addWidget(hint);
        rowLayout->addWidget(column);
        // An aligned widget keeps its own size rather than filling the row, so the fixed-size text
        // sits against its side.
        const Qt::Alignment side = fromUser ? Qt::AlignRight : Qt::AlignLeft;
        rowLayout->setAlignment(column, side);
        colLayout->setAlignment(text, side);
        setFromUser(text, fromUser);
    }

    // Names off, so that a bubble waiting for reuse is never taken for a shown one.
    void clearNames()
    {
        setObjectName(QString());
        text->setObjectName(QString());
        hint->setObjectName(QString());
        for (QPushButton* b : actionButtons)
            b->setObjectName(QString());
    }

    const bool fromUser;
    // The row shown now, or -1 while the bubble waits in the pool. Button handlers read it at the
    // press, so it must follow each insertion and removal.
    int index = -1;
    QWidget* column = nullptr;
    QLabel* text = nullptr;
    QWidget* buttons = nullptr;
    QHBoxLayout* buttonRow = nullptr;
    // Runs parallel to actionIds: bind() adds to and takes from both together.
    QList<QPushButton*> actionButtons;
    QStringList actionIds; // the action each button shows
    QLabel* hint = nullptr;
};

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
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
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
        connect(chip, &QPushButton::clicked, this, [this, q] { ask(q); });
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
    // The bubbles are placed by hand, with no layout on the list, so eventFilter() has to move
    // them when the list changes its width.
    m_list->installEventFilter(this);
    m_scroll->setWidget(m_list);
    col->addWidget(m_scroll, 1);
    // Follows a growing range while a slide is under way. m_settling holds this back during the
    // relayout() of layoutNow(), which starts the slide itself once the final range is known.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followEnd && !m_settling)
            followEnd(max);
    });
    // Each scroll step, those of the slide included, rechecks which rows need a bubble.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &OrvantaActionableAssistantPage::updateShown);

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
    // Keeps typed text clear of the paste button: 32 for its width plus 4 for its distance from
    // the edge.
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
    connect(m_conv, &AssistantConversation::inserted, this, &OrvantaActionableAssistantPage::messageInserted);
    connect(m_conv, &AssistantConversation::removed, this, &OrvantaActionableAssistantPage::messageRemoved);
    // Opened after both signals are connected: a message inserted before that would have no row,
    // and the indexes would no longer match.
    m_conv->open();
}

OrvantaActionableAssistantPage::~OrvantaActionableAssistantPage()
{
    // The conversation goes first: its work still in flight must not reach a dead executor.
    delete m_conv;
    // Null is the sign for updateShown(), resizeEvent(), eventFilter() and runAction() that there
    // is no conversation left, should one of them still be called during destruction.
    m_conv = nullptr;
    m_list->removeEventFilter(this);
    if (m_sheet && m_sheet->isVisible())
        m_sheet->close();
}

// In order from top to bottom, since m_shown is sorted by row. Rows too far from the view have no
// bubble and are absent here.
QList<QWidget*> OrvantaActionableAssistantPage::bubbles() const
{
    QList<QWidget*> out;
    for (AssistantBubble* b : m_shown)
        out << b;
    return out;
}

// Nine tenths of the page less 24, the list's two side margins, and at least 120. A page 400 wide
// gives 360 - 24 = 336; one 100 wide would give 66 and gets 120.
int OrvantaActionableAssistantPage::bubbleMaxWidth() const
{
    return qMax(120, int(width() * 0.9) - 24);
}

// Works out a row's size without a bubble: a hidden label for each side, kept in m_probe, takes
// the text, and the fixed heights of buttons and hint are added. The sum must mirror the layout in
// AssistantBubble. A text of 40, buttons of 32 and a hint of 18 give 40 + 6 + 32 + 6 + 18 = 102.
OrvantaActionableAssistantPage::Row OrvantaActionableAssistantPage::measure(const AssistantMessage& message)
{
    QLabel*& probe = m_probe[message.fromUser ? 1 : 0];
    if (!probe) {
        probe = bubbleLabel(m_list);
        probe->hide();
        setFromUser(probe, message.fromUser);
    }
    if (m_buttonsHeight < 0) {
        // Every answer button and hint line has the same height: measured once on samples.
        QPushButton sample(actionIcon(QStringLiteral("point_of_sale"), Theme::kPrimary, 18),
            QStringLiteral("一键去收银台"), m_list);
        Theme::setRole(&sample, "answerAction");
        sample.ensurePolished();
        m_buttonsHeight = sample.sizeHint().height();
        QLabel hint(QStringLiteral("开台点餐从这里开始"), m_list);
        Theme::setRole(&hint, "answerHint");
        hint.ensurePolished();
        m_hintHeight = hint.sizeHint().height();
    }
    probe->setText(message.text);
    Row row;
    row.measured = true;
    row.text = bubbleTextSize(probe, bubbleMaxWidth());
    row.height = row.text.height();
    if (!message.actions.isEmpty()) {
        row.height += kColumnSpacing + m_buttonsHeight;
        // The first action's hint decides, because bind() shows no other.
        if (!message.actions.first().hint.isEmpty())
            row.height += kColumnSpacing + m_hintHeight;
    }
    return row;
}

// Runs when the width limit has changed, since texts then wrap differently. Rows outside the view
// are measured too, because their heights set the tops of the rows below them.
void OrvantaActionableAssistantPage::measureAll()
{
    m_measuredWidth = bubbleMaxWidth();
    const QList<AssistantMessage>& messages = m_conv->messages();
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows[i] = measure(messages.at(i));
    // Bubbles already shown carry a fixed text size from the old measure, so they are bound again;
    // relayout() then puts them in place.
    for (AssistantBubble* b : m_shown)
        bind(b, b->index);
    relayout();
}

// Makes room for the message at `index`: shown bubbles and pending additions at or after it move
// on by one. With an insertion at 3, the bubble of row 3 becomes that of row 4, and 3 is noted as
// added.
void OrvantaActionableAssistantPage::messageInserted(int index)
{
    // A negative width means that none was recorded yet. Noting it here lets resizeEvent() tell
    // whether the rows were measured for another limit.
    if (m_measuredWidth < 0)
        m_measuredWidth = bubbleMaxWidth();
    // Measured when laid out: a placeholder replaced in the same batch never is.
    m_rows.insert(index, Row {});
    // Map keys cannot be changed in place, so the map is built again from the new indexes.
    QMap<int, AssistantBubble*> shifted;
    for (AssistantBubble* b : m_shown) {
        if (b->index >= index)
            ++b->index;
        shifted.insert(b->index, b);
    }
    m_shown = shifted;
    for (int& added : m_added)
        if (added >= index)
            ++added;
    m_added << index;
    // A new last message: the view slides down to it once it is laid out.
    if (index == int(m_rows.size()) - 1)
        m_newEnd = true;
    // Within ask() the layout waits for the end of the batch.
    if (m_batch == 0)
        layoutNow();
}

// The reverse of messageInserted(): the row's bubble, if it has one, returns to the pool, and
// later indexes move back by one.
void OrvantaActionableAssistantPage::messageRemoved(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    if (AssistantBubble* b = m_shown.take(index))
        release(b);
    m_rows.removeAt(index);
    QMap<int, AssistantBubble*> shifted;
    for (AssistantBubble* b : m_shown) {
        if (b->index > index)
            --b->index;
        shifted.insert(b->index, b);
    }
    m_shown = shifted;
    // A message that goes before it was laid out is never announced. With 4 and 5 pending,
    // removing 4 leaves one entry, the former 5, now as 4.
    m_added.removeAll(index);
    for (int& added : m_added)
        if (added > index)
            --added;
    if (m_batch == 0)
        layoutNow();
}

bool OrvantaActionableAssistantPage::ask(const QString& question)
{
    // The question, the placeholder and an answer known at once come in one batch: one layout
    // and one slide for all of them.
    ++m_batch;
    const bool asked = m_conv->ask(question);
    --m_batch;
    // Runs for a refused question as well; with nothing added it just repeats the layout.
    layoutNow();
    return asked;
}

// Brings the view up to date after a change or a batch. The order matters: new rows need heights
// before relayout() can place them, the slide needs the final range, and bubbleAdded() comes last,
// when the positions are set.
void OrvantaActionableAssistantPage::layoutNow()
{
    // Nothing new, as after a removal: the known heights are enough.
    if (m_added.isEmpty() && !m_newEnd) {
        relayout();
        return;
    }
    const QList<AssistantMessage>& messages = m_conv->messages();
    for (int i = 0; i < m_rows.size(); ++i)
        if (!m_rows.at(i).measured)
            m_rows[i] = measure(messages.at(i));
    // The scroll bar is drawn again where the slide ends, not on each of its frames: the
    // style draws its tall groove and lines in pieces on Qt's painting threads and waits for
    // them, which on a busy machine holds a frame, and the new answer, for tens of
    // milliseconds. The bubbles move on every frame as before.
    const bool newEnd = std::exchange(m_newEnd, false);
    // The finished handler in slideToNewEnd() turns the drawing on again, so a slide has to follow
    // whenever it is turned off here.
    if (newEnd)
        m_scroll->verticalScrollBar()->setUpdatesEnabled(false);
    // The range grows on the way: the slide starts once, from where everything is laid out.
    m_settling = true;
    relayout();
    m_settling = false;
    if (newEnd)
        slideToNewEnd();
    // The list is emptied before the signals go out, so a receiver that causes further messages
    // starts a new one. Sorting announces the rows from top to bottom.
    QList<int> added = std::exchange(m_added, {});
    std::sort(added.begin(), added.end());
    for (int index : added)
        emit bubbleAdded(index);
}

// Stacks the rows from their heights and moves the shown bubbles. Heights of 40 and 60 give tops
// of 12 and 62, and a total of 62 + 60 + 12 = 134.
void OrvantaActionableAssistantPage::relayout()
{
    m_tops.resize(m_rows.size());
    int y = kListMargin;
    for (int i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = y;
        y += m_rows.at(i).height + kRowSpacing;
    }
    const int total = m_rows.isEmpty() ? 0 : y - kRowSpacing + kListMargin;
    const int width = qMax(0, m_list->width() - 2 * kListMargin);
    for (AssistantBubble* b : m_shown)
        b->setGeometry(kListMargin, m_tops.at(b->index), width, m_rows.at(b->index).height);
    // The minimum height makes the list overflow its viewport and so sets the scroll range. That
    // can trigger the scroll bar's signals at once, which is why the tops and bubble positions are
    // set before it.
    m_list->setMinimumHeight(total);
    updateShown();
}

// Decides which rows need a bubble, frees the others and binds the missing ones. It runs on
// scrolling, resizing and after each relayout(), and leaves bubbles that stay in range untouched.
void OrvantaActionableAssistantPage::updateShown()
{
    if (!m_conv || m_rows.isEmpty())
        return;
    // Before the screen is shown its viewport has no height of its own yet.
    const int view = qMax(m_scroll->viewport()->height(), 600);
    const int value = m_scroll->verticalScrollBar()->value();
    // The total that relayout() set, which is right even before the list widget has been resized
    // to it.
    const int total = m_list->minimumHeight();
    // A view above and below the visible part, and the end while the view slides there.
    QList<std::pair<int, int>> spans { { value - view, value + 2 * view } };
    // With a view of 600 scrolled to 1000, the first span runs from 400 to 2200. The second
    // prepares the end of the list before the slide gets there.
    if (m_followEnd)
        spans.append({ total - 2 * view, total });
    QList<int> wanted;
    for (const auto& [from, to] : spans) {
        // Finds the last row that starts at or above `from`, or the first row if none does. Tops
        // of 12, 62 and 132 with `from` at 100 give row 1; the loop then goes down until a top
        // lies beyond `to`, and contains() drops rows that both spans cover.
        int i = int(std::upper_bound(m_tops.begin(), m_tops.end(), from) - m_tops.begin()) - 1;
        for (i = qMax(0, i); i < m_rows.size() && m_tops.at(i) <= to; ++i)
            if (m_tops.at(i) + m_rows.at(i).height >= from && !wanted.contains(i))
                wanted << i;
    }
    // Releasing comes before taking, so the bubbles that leave the range can serve the rows that
    // enter it.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        release(it.value());
        it = m_shown.erase(it);
    }
    bool grew = false;
    for (int i : wanted) {
        if (m_shown.contains(i))
            continue;
        AssistantBubble* b = takeBubble(m_conv->messages().at(i).fromUser);
        m_shown.insert(i, b);
        bind(b, i);
        // Should the laid-out bubble differ from its measure, the rows below follow it.
        b->column->layout()->invalidate();
        b->layout()->invalidate();
        const int actual = b->sizeHint().height();
        if (actual > 0 && actual != m_rows.at(i).height) {
            m_rows[i].height = actual;
            grew = true;
        }
    }
    // Done after the loop, because relayout() calls this method again and may change m_shown. The
    // corrected rows now hold their actual height and do not ask for another round.
    if (grew)
        relayout();
}

// There is one pool for each side, as a bubble cannot change its side. A new bubble is made when
// the pool is empty, and the list widget owns it either way.
AssistantBubble* OrvantaActionableAssistantPage::takeBubble(bool fromUser)
{
    QList<AssistantBubble*>& free = m_free[fromUser ? 1 : 0];
    if (!free.isEmpty())
        return free.takeLast();
    return new AssistantBubble(fromUser, m_list);
}

// Kept by name, so that binding bubbles during a scroll does not draw the same icon again.
QIcon OrvantaActionableAssistantPage::buttonIcon(const QString& materialName)
{
    auto it = m_icons.constFind(materialName);
    if (it == m_icons.cend())
        it = m_icons.insert(materialName, actionIcon(materialName, Theme::kPrimary, 18));
    return *it;
}

// Puts a bubble into its pool with its text and buttons still in place for bind() to overwrite.
// The caller has to take it out of m_shown.
void OrvantaActionableAssistantPage::release(AssistantBubble* bubble)
{
    bubble->hide();
    bubble->clearNames();
    bubble->index = -1;
    m_free[bubble->fromUser ? 1 : 0] << bubble;
}

// Fills a new or reused bubble with the message at `index`. The text size comes from the row's
// measure, so the row should be measured first; whatever an earlier message left behind is
// replaced or hidden here.
void OrvantaActionableAssistantPage::bind(AssistantBubble* b, int index)
{
    const AssistantMessage& message = m_conv->messages().at(index);
    const Row& row = m_rows.at(index);
    b->index = index;
    b->setObjectName(
        message.fromUser ? QStringLiteral("assistant_msg_user") : QStringLiteral("assistant_msg_bot"));
    b->text->setObjectName(QStringLiteral("assistant_msg_text"));
    b->text->setText(message.text);
    b->text->setFixedSize(row.text);

    // As many buttons as the message has actions; extra ones go.
    while (b->actionButtons.size() > message.actions.size()) {
        // The extra button leaves its parent at once, so the layout stops counting it, and is
        // deleted from the event loop, which also suits a button whose click is still being
        // handled.
        QPushButton* extra = b->actionButtons.takeLast();
        b->actionIds.removeLast();
        extra->hide();
        extra->setParent(nullptr);
        extra->deleteLater();
    }
    for (int i = 0; i < message.actions.size(); ++i) {
        if (i == b->actionButtons.size()) {
            auto* button = new QPushButton(b->buttons);
            button->setCursor(Qt::PointingHandCursor);
            Theme::setRole(button, "answerAction");
            // Connected once for the button's life, while the bubble moves from message to
            // message. The handler therefore keeps the button's position and looks up the action
            // at the press; the range checks make a press without a matching action do nothing.
            connect(button, &QPushButton::clicked, this, [this, b, i] {
                if (b->index < 0 || b->index >= int(m_conv->messages().size()))
                    return;
                const QList<OrvantaAction>& actions = m_conv->messages().at(b->index).actions;
                if (i < actions.size())
                    runAction(actions.at(i));
            });
            b->buttonRow->insertWidget(i, button);
            button->show();
            b->actionButtons << button;
            // The empty id differs from that of the action, so the comparison below sets the new
            // button's text and icon. A reused button that already shows the action skips that
            // work.
            b->actionIds << QString();
        }
        const OrvantaAction& action = message.actions.at(i);
        QPushButton* button = b->actionButtons.at(i);
        button->setObjectName(QStringLiteral("assistant_action_") + action.id);
        if (b->actionIds.at(i) != action.id) {
            b->actionIds[i] = action.id;
            button->setText(action.label);
            button->setIcon(buttonIcon(action.icon));
        }
    }
    b->buttons->setVisible(!message.actions.isEmpty());
    const QString hint = message.actions.isEmpty() ? QString() : message.actions.first().hint;
    b->hint->setObjectName(hint.isEmpty() ? QString() : QStringLiteral("assistant_hint"));
    b->hint->setText(hint);
    b->hint->setVisible(!hint.isEmpty());

    // m_tops can be shorter than m_rows until the next relayout(), so the lookup has a default;
    // relayout() then sets the final place.
    b->setGeometry(kListMargin, m_tops.value(index, kListMargin), qMax(0, m_list->width() - 2 * kListMargin),
        row.height);
    b->show();
}

// Compares the limit, not the page width: widths up to 160 share the floor of 120 and need no new
// measures.
void OrvantaActionableAssistantPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_conv && bubbleMaxWidth() != m_measuredWidth)
        measureAll();
}

// A new width changes the geometry of each shown bubble, while a new height can only change which
// rows are in range. The event is passed on, so the list still handles its own resize.
bool OrvantaActionableAssistantPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && m_conv && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width())
            relayout();
        else
            updateShown();
    }
    return QWidget::eventFilter(watched, event);
}

void OrvantaActionableAssistantPage::send()
{
    // The field is cleared only if the conversation took the question; otherwise the text stays
    // for the user to edit.
    if (ask(m_input->text()))
        m_input->clear();
}

// Replaces whatever was typed and sends it straight away. A clipboard without text leaves the
// field as it was.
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

void OrvantaActionableAssistantPage::slideToNewEnd()
{
    // Laid out already, so the range holds the new message. The slide starts where the new
    // message's first line shows (never above where the view stands), so the answer is in view
    // from the press on and the slide brings the rest of it up; should the range grow again
    // meanwhile (a bubble laid out late), the slide follows it to the new end.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int end = bar->maximum();
    const int last = int(m_rows.size()) - 1;
    // The start is kept between the present position and the end. With the bar at 100, a viewport
    // of 500 and a last message at 700 that is 200 high, the end is 412 and the slide starts from
    // 700 + 44 - 500 = 244.
    int from = bar->value();
    if (last >= 0 && last < m_tops.size())
        from = qBound(from,
            m_tops.at(last) + qMin(m_rows.at(last).height, kRevealHeight) - m_scroll->viewport()->height(),
            end);
    if (m_scrollAnim) {
        // Disconnected before it is stopped, so that the old slide's finished handler cannot end
        // the following or turn on the scroll bar's drawing in the middle of the new slide.
        m_scrollAnim->disconnect(this);
        m_scrollAnim->stop();
    }
    // Set before the start, because the first value change already calls updateShown(), which then
    // keeps the bubbles at the end bound.
    m_followEnd = true;
    auto* anim = new QPropertyAnimation(bar, "value", this);
    anim->setDuration(220);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(from);
    anim->setEndValue(end);
    connect(anim, &QPropertyAnimation::finished, this, [this] {
        m_followEnd = false;
        m_scroll->verticalScrollBar()->setUpdatesEnabled(true);
    });
    m_scrollAnim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// A running slide gets the new end and keeps its remaining time; without one the bar jumps there.
void OrvantaActionableAssistantPage::followEnd(int value)
{
    if (m_scrollAnim && m_scrollAnim->state() == QAbstractAnimation::Running)
        m_scrollAnim->setEndValue(value);
    else
        m_scroll->verticalScrollBar()->setValue(value);
}

// Builds the sheet from the catalogue at each opening. A second press while it is visible does
// nothing.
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
        // The button has no text of its own, as its labels are child widgets, so assistive tools
        // need the name given here.
        row->setAccessibleName(action.label);
        row->setCursor(Qt::PointingHandCursor);
        // A push button's size hint does not count the widgets laid out inside it, so the height
        // is set by hand, with more room when there is a hint line.
        row->setMinimumHeight(action.hint.isEmpty() ? 48 : 58);
        Theme::setRole(row, "sheetRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        line->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(actionIcon(action.icon, Theme::kPrimary, 24).pixmap(24, 24));
        // Lets presses on the icon, texts and chevron reach the button beneath them.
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
        // The sheet closes first, so that it does not lie over the screen the action opens. `self`
        // is checked because the page may be gone by then, and the action is a copy that does not
        // depend on the catalogue.
        connect(row, &QPushButton::clicked, sheet, [sheet, self, action] {
            sheet->close();
            if (self)
                self->runAction(action);
        });
        rowsLayout->addWidget(row);
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    // As high as its rows, but no more than 70 % of the window or 200, whichever is larger. In a
    // window 800 high, rows of 900 get 560 and scroll, while rows of 300 keep 300.
    scroll->setMinimumHeight(qMin(rows->sizeHint().height(), qMax(200, int(window()->height() * 0.7))));
    sheet->body()->addWidget(scroll);
    // Remembered for the check at the top and for the destructor, which closes a sheet that is
    // still open.
    m_sheet = sheet;
    sheet->popup();
}
