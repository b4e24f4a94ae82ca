/*
 * Shows the operation log as a filterable list that is loaded asynchronously. A chip calls
 * choose(), which stores the word in m_filter and triggers m_gate; the gate runs loadLogs(), which
 * fetches the rows and hands them to LogListModel, and LogRowDelegate paints them from the model's
 * roles. The table in looks() is the shared source for chip order, badge colours and signs.
 * showState() picks the spinner, the empty text or the list. A role without the needed permission
 * never triggers a load: the page disables its chips and asks to be popped.
 */
#include "app/records/operation_logs_page.h"
#include "app/shell/theme.h"

#include "app/home/home_icons.h"
#include "app/records/record_time.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/load_gate.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"
#include "core/roles/role_helper.h"

#include <QDebug>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace
{

// A row has either an icon or a glyph: with icon at 0 or above the glyph is not read, and -1
// selects the glyph.
struct ActionLook {
    const char* word;
    QColor color;
    int icon; // a HomeIcons::Kind, or -1 for the text glyph
    const char* glyph;
};

// The order here is the order of the chips, and each word must equal the stored action exactly,
// since it is both compared with the rows and sent as the filter. The list is built once and is
// constant, so pointers into it stay valid.
const QList<ActionLook>& looks()
{
    using K = HomeIcons::Kind;
    static const QList<ActionLook> list {
        { "下单", Theme::kBlue500, int(K::Receipt), "" },
        { "结账", Theme::kSuccessBright, int(K::Payment), "" },
        { "出餐", Theme::kOrange500, int(K::Dining), "" },
        { "上班", Theme::kTeal500, -1, "⇥" },
        { "下班", Theme::kTextLight, -1, "⇤" },
        { "退菜", Theme::kRed500, -1, "⊖" },
        { "交班", Theme::kPurple500, -1, "⇄" },
    };
    return list;
}

// Null means the word is outside the table, and callers must handle it: actionColor() falls back
// to kOther and the model to an information sign.
const ActionLook* lookOf(const QString& action)
{
    for (const ActionLook& l : looks())
        if (action == QString::fromUtf8(l.word))
            return &l;
    return nullptr;
}

const QColor kOther = Theme::kTextMedium;
const QColor kBrand = Theme::kPrimary;

// One row: the badge, the title and the grey subtitle.
class LogRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The height fits the drawing in paint(): 12 above the badge, 40 for it and 12 below make
        // 64. It must not vary by row, because the list is set to uniform item sizes.
        return { option.rect.width(), 64 };
    }

    // Draws the whole row itself, including a white background, so no selection or hover look from
    // the style appears. save() and restore() bracket the work because the view uses the same
    // painter for the next row.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        p->fillRect(r, Qt::white);
        p->setPen(Theme::kDivider);
        // The divider starts at 72, in line with the text: 16 margin, 40 badge and 16 gap. The
        // area below the badge stays free.
        p->drawLine(r.left() + 72, r.bottom(), r.right(), r.bottom());
        const QColor color = index.data(LogListModel::ColorRole).value<QColor>();
        const QRect badge(r.left() + 16, r.top() + 12, 40, 40);
        QColor soft = color;
        soft.setAlphaF(0.15);
        p->setPen(Qt::NoPen);
        p->setBrush(soft);
        p->drawEllipse(badge);
        const QVariant glyph = index.data(LogListModel::GlyphRole);
        // The type of the value tells the two kinds of sign apart: the model returns an int for an
        // icon and a string for a glyph.
        if (glyph.typeId() == QMetaType::Int) {
            const QPixmap pm = HomeIcons::pixmap(static_cast<HomeIcons::Kind>(glyph.toInt()), color, 22);
            // Half of the 22 pixel icon is taken off the badge's centre, which centres it in the
            // circle.
            p->drawPixmap(badge.center().x() - 11, badge.center().y() - 11, pm);
        } else {
            QFont f = option.font;
            f.setPixelSize(22);
            p->setFont(f);
            p->setPen(color);
            p->drawText(badge, Qt::AlignCenter, glyph.toString());
        }
        // QRect::right() is left + width - 1, so in a row starting at 0 the badge ends at 55 and
        // the text begins at 71.
        const int x = badge.right() + 16;
        const QRect titleRect(x, r.top() + 10, r.right() - x - 16, 24);
        QFont title = option.font;
        title.setPixelSize(15);
        p->setFont(title);
        p->setPen(Theme::kGrey900);
        const QString titleText = index.data(Qt::DisplayRole).toString();
        // Both lines are cut with an ellipsis to the width of their rectangle; the tooltip role
        // gives the full title.
        p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(title).elidedText(titleText, Qt::ElideRight, titleRect.width()));
        QFont small = option.font;
        small.setPixelSize(12);
        p->setFont(small);
        p->setPen(Theme::kTextSoft);
        const QRect subRect(x, r.top() + 34, r.right() - x - 16, 20);
        p->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(small).elidedText(
                index.data(LogListModel::SubtitleRole).toString(), Qt::ElideRight, subRect.width()));
        p->restore();
    }
};

// A missing key and a stored null both become an empty string.
QString textOf(const Record& r, const char* key)
{
    const QVariant v = r.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

} // namespace

// ----- the model -----

void LogListModel::setRows(const RecordList& rows)
{
    // A reset makes the view drop what it knew about the old rows. The rows must change between
    // the two calls, so that the view never reads a count that does not match them.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int LogListModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Record& r = m_rows.at(index.row());
    const QString action = textOf(r, "action");
    switch (role) {
    case Qt::DisplayRole:
        return action + QLatin1Char(' ') + textOf(r, "detail");
    case ActionRole:
        return action;
    case SubtitleRole: {
        // An entry without an employee name is credited to "系统". textOf() would not do here, as
        // the name must be told apart from an empty one.
        const QVariant name = r.value(QStringLiteral("employee_name"));
        const QString who = name.isNull() || !name.isValid() ? QStringLiteral("系统") : name.toString();
        return who + QStringLiteral(" · ")
            + RecordTime::format(textOf(r, "created_at"), TimeForm::MonthDayPadded, Clock::now());
    }
    case ColorRole:
        return OperationLogsPage::actionColor(action);
    case GlyphRole: {
        const ActionLook* look = lookOf(action);
        if (!look)
            return QStringLiteral("ℹ");
        // The test is >= 0 because 0 can be a valid enum value.
        return look->icon >= 0 ? QVariant(look->icon) : QVariant(QString::fromUtf8(look->glyph));
    }
    case Qt::ToolTipRole:
        return data(index, Qt::DisplayRole);
    default:
        return {};
    }
}

// ----- the page -----

const QStringList& OperationLogsPage::actions()
{
    // Derived from the table once, on first use, so a new entry in looks() gets its chip without a
    // change here.
    static const QStringList list = [] {
        QStringList out;
        for (const ActionLook& l : looks())
            out << QString::fromUtf8(l.word);
        return out;
    }();
    return list;
}

QColor OperationLogsPage::actionColor(const QString& action)
{
    const ActionLook* look = lookOf(action);
    return look ? look->color : kOther;
}

OperationLogsPage::OperationLogsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OperationLogsPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "panel");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopBar(QStringLiteral("操作日志"), true, this));

    auto* chipHost = new QWidget(this);
    auto* chips = new FlowLayout(chipHost, 8, 8);
    chips->setContentsMargins(12, 10, 12, 10);
    // The empty word comes first and stands for no filter; the seven table words follow, which
    // makes eight chips.
    QStringList keys { QString() };
    keys << actions();
    for (const QString& action : keys) {
        auto* chip = new QPushButton(action.isEmpty() ? QStringLiteral("全部") : action, chipHost);
        chip->setObjectName(
            action.isEmpty() ? QStringLiteral("logs_chip_all") : QStringLiteral("logs_chip_") + action);
        chip->setCheckable(true);
        chip->setProperty("action", action);
        chip->setCursor(Qt::PointingHandCursor);
        Theme::setRole(chip, "filterChip");
        connect(chip, &QPushButton::clicked, this, [this, action] { choose(action); });
        chips->addWidget(chip);
        m_chips << chip;
    }
    root->addWidget(chipHost);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "line");
    root->addWidget(line);

    // The order of adding fixes the indices showState() uses: 0 spinner, 1 empty text, 2 list. A
    // page inserted between them would shift these.
    m_stack = new QStackedWidget(this);
    auto* spinnerHost = new QWidget(m_stack);
    spinnerHost->setObjectName(QStringLiteral("logs_loading"));
    auto* spinCol = new QVBoxLayout(spinnerHost);
    spinCol->addWidget(new Spinner(spinnerHost, kBrand), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerHost);
    auto* empty = new QLabel(QStringLiteral("暂无操作日志"), m_stack);
    empty->setObjectName(QStringLiteral("logs_empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("emptyState", true);
    m_stack->addWidget(empty);
    m_model = new LogListModel(this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("logs_list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new LogRowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack->addWidget(m_list);
    root->addWidget(m_stack, 1);

    // Must exist before showState() at the end of the constructor, because isLoading() asks the
    // gate.
    m_gate = new LoadGate([this] { return loadLogs(); }, this);
    // The settings screen offers the log only to station configuration; an entry from
    // anywhere else is refused here as well.
    const QString role = RoleHelper::getCurrentRole();
    if (!RoleHelper::hasPermissionForRole(role, QStringLiteral("system_config"))) {
        m_refused = true;
        for (QPushButton* chip : m_chips)
            chip->setEnabled(false);
        const QString refusal
            = QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）");
        // Queued, so that it runs after the constructor has returned and the caller has been able
        // to place the page; only then can Navigator::of() find the navigator holding it. With
        // this as context the call is dropped if the page dies first.
        QMetaObject::invokeMethod(
            this,
            [this, refusal] {
                Notices::error(refusal);
                if (Navigator* nav = Navigator::of(this))
                    nav->popPage(this);
            },
            Qt::QueuedConnection);
    } else {
        m_gate->triggerSoon();
    }
    showState();
}

bool OperationLogsPage::isLoading() const
{
    return m_gate->isLoading();
}

void OperationLogsPage::choose(const QString& action)
{
    // The chips are disabled after a refusal, but this method is public, so it checks again.
    if (m_refused)
        return;
    m_filter = action;
    m_gate->trigger();
    showState();
}

// Runs as the gate's callback. The filter is copied at the start because choose() may change it
// while the request is under way, and the answer is used only if both still agree.
QCoro::Task<void> OperationLogsPage::loadLogs()
{
    QPointer<OperationLogsPage> self(this);
    const QString asked = m_filter;
    showState();
    try {
        RecordList rows = co_await ApiClient::getLogs(asked, ApiClient::Read::Strict);
        // The page can be destroyed during the wait, so no member may be touched before this test.
        // The catch branch repeats it, after the log line that needs no page.
        if (!self)
            co_return;
        // A chip chosen meanwhile has its own load queued behind this one.
        if (asked == m_filter) {
            // The rows are moved first and the model is then filled from m_logs, since rows is
            // empty after the move.
            m_logs = std::move(rows);
            m_model->setRows(m_logs);
            m_list->scrollToTop();
        }
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        qWarning().noquote() << QStringLiteral("加载操作日志失败: ") + error;
        if (!self)
            co_return;
        // A failed load leaves m_logs and the model as they were.
        Notices::failure(QStringLiteral("加载操作日志"), error);
    }
    // Both outcomes come here. The queued call runs after control has returned to the event loop,
    // so showState() and the listeners of loadEnded() do not run inside the load itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
            showState();
            emit loadEnded();
        },
        Qt::QueuedConnection);
}

// Sets the chips as well as the stack, because a click toggles a chip on its own and this puts it
// back in line with m_filter.
void OperationLogsPage::showState()
{
    for (QPushButton* chip : m_chips)
        chip->setChecked(chip->property("action").toString() == m_filter);
    if (isLoading())
        m_stack->setCurrentIndex(0);
    else
        m_stack->setCurrentIndex(m_logs.isEmpty() ? 1 : 2);
}
