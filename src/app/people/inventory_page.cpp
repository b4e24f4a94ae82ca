/*
 * Shows stock items as painted cards in a searchable list, with dialogs to add, edit and delete
 * them. load() fetches the list into the page's m_items, applyFilter() hands the matching ones to
 * the InventoryModel, and CardDelegate paints a card for each model row. The low-stock badge
 * counts the page's own list, so a search leaves it unchanged. Clicks and long presses share
 * m_hold, m_heldId and m_holdFired: a press arms the timer, a release stops it, and a click is
 * ignored once the timer has fired. A successful add or edit ends in reload() instead of patching
 * the local copy.
 */
#include "app/people/inventory_page.h"

#include "app/people/people_widgets.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "core/client/api_client.h"
#include "core/utils/decimal_input.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using namespace people;

namespace
{
// Keys of an item record, shared by the painter, the filter and the dialog, so what is saved is
// read back under the same key.
const QString kName = QStringLiteral("name");
const QString kCategory = QStringLiteral("category");
const QString kUnit = QStringLiteral("unit");
const QString kQuantity = QStringLiteral("quantity");
const QString kMin = QStringLiteral("min_quantity");
// A row is 84 + 8 = 92 pixels high; paint() splits the gap into 4 above and 4 below the card.
constexpr int kCardHeight = 84;
constexpr int kGap = 8;
const QColor kLowRed = Theme::kError;
} // namespace

namespace people
{
// The items the search lets through, in their loaded order.
class InventoryModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces the rows as a whole. The reset makes the view drop its indexes, so an index taken
    // before this call must not be used after it.
    void setItems(RecordList items)
    {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
    }
    const RecordList& items() const { return m_items; }
    // A flat list: a valid parent is an item, and items have no children, so only the root reports
    // rows.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_items.size();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // at() needs a row inside the list, so an index beyond the current rows gets an empty
        // value instead.
        if (!index.isValid() || index.row() >= m_items.size())
            return {};
        const Record& item = m_items.at(index.row());
        // The card cuts a long name; hovering shows it whole.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return item.value(kName);
        // The whole record travels under UserRole; the delegate and the page's mouse handlers read
        // it back with toMap().
        if (role == Qt::UserRole)
            return item;
        return {};
    }

private:
    // The filtered rows on display. The full loaded list is the page's own m_items.
    RecordList m_items;
};

namespace
{
// Draws a card straight from the record, with no widget behind it. Positions follow from
// option.rect, so the card adapts to the width of the view.
class CardDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The height does not depend on the row. The view is set to uniform item sizes and relies on
    // that.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return { option.rect.width(), kCardHeight + kGap };
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Record item = index.data(Qt::UserRole).toMap();
        const bool low = InventoryPage::isLow(item);
        // The view uses one painter for many rows, so the pen, brush and font set here must be
        // undone by restore() at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Inset by 12 at the sides and 4 at top and bottom: a row of 400 x 92 gives a card of 376
        // x 84.
        const QRectF card = QRectF(option.rect).adjusted(12, kGap / 2.0, -12, -kGap / 2.0);
        QPainterPath path;
        path.addRoundedRect(card, 10, 10);
        p->fillPath(path, Qt::white);
        if (low) {
            p->setPen(QPen(kLowRed, 1.5));
            p->drawPath(path);
        }
        // Left tile.
        const QColor tileColor = low ? kLowRed : Theme::kPrimary;
        // Centred by height: on a card 84 high the 48 pixel tile leaves 18 above and below.
        const QRectF tile(card.left() + 12, card.center().y() - 24, 48, 48);
        // The background is the tile's colour at 10 % opacity, so the icon drawn over it in full
        // colour stands out.
        QColor tileBack = tileColor;
        tileBack.setAlphaF(0.10);
        p->setPen(Qt::NoPen);
        p->setBrush(tileBack);
        p->drawRoundedRect(tile, 8, 8);
        p->setPen(tileColor);
        QFont iconFont = option.font;
        iconFont.setPixelSize(22);
        p->setFont(iconFont);
        p->drawText(tile, Qt::AlignCenter, low ? QStringLiteral("⚠") : QStringLiteral("📦"));

        // Right: quantity and minimum.
        const qreal rightWidth = 110;
        // A fixed column, 84 - 20 = 64 high. The quantity is drawn in the upper 32 pixels and the
        // minimum in the lower 32.
        const QRectF right(card.right() - 12 - rightWidth, card.top() + 10, rightWidth, card.height() - 20);
        QFont qty = option.font;
        qty.setPixelSize(20);
        qty.setBold(true);
        p->setFont(qty);
        p->setPen(low ? kLowRed : Theme::kText);
        p->drawText(right.adjusted(0, 0, 0, -right.height() / 2), Qt::AlignRight | Qt::AlignVCenter,
            InventoryPage::shownNumber(item.value(kQuantity).toDouble()));
        QFont small = option.font;
        small.setPixelSize(12);
        p->setFont(small);
        p->setPen(Theme::kTextSoft);
        p->drawText(right.adjusted(0, right.height() / 2, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
            QStringLiteral("最低: ") + InventoryPage::shownNumber(item.value(kMin).toDouble()));

        // Middle: name (with the low badge) and category | unit.
        const qreal left = tile.right() + 12;
        // What remains between the tile and the number column. On a card 376 wide the column
        // starts at 376 - 12 - 110 = 254 and this area at 12 + 48 + 12 = 72, so it is 254 - 72 - 8
        // = 174 wide.
        const QRectF mid(left, card.top() + 10, right.left() - left - 8, card.height() - 20);
        QFont nameFont = option.font;
        nameFont.setPixelSize(16);
        nameFont.setBold(true);
        p->setFont(nameFont);
        p->setPen(Theme::kText);
        // A low item gives up 70 pixels for the badge, so its name is cut earlier: 104 instead of
        // 174 in the example above.
        const QRectF nameRect = mid.adjusted(0, 0, low ? -70 : 0, -mid.height() / 2);
        const QString name = QFontMetrics(nameFont).elidedText(
            item.value(kName).toString(), Qt::ElideRight, int(nameRect.width()));
        // drawText() reports the area the text really took, so the badge sits right behind a short
        // name and not at the far edge of nameRect.
        QRectF drawn;
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, name, &drawn);
        if (low) {
            p->setFont(small);
            const QString badge = QStringLiteral("库存不足");
            const qreal w = QFontMetrics(small).horizontalAdvance(badge) + 10;
            const QRectF b(drawn.right() + 6, drawn.center().y() - 9, w, 18);
            p->setPen(Qt::NoPen);
            p->setBrush(kLowRed);
            p->drawRoundedRect(b, 4, 4);
            p->setPen(Qt::white);
            p->drawText(b, Qt::AlignCenter, badge);
        }
        const QString category = item.value(kCategory).toString();
        const QString unit = item.value(kUnit).toString();
        QFont sub = option.font;
        sub.setPixelSize(13);
        p->setFont(sub);
        p->setPen(Theme::kTextMedium);
        // Without a category the unit stands alone, with no separator before it.
        p->drawText(mid.adjusted(0, mid.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
            category.isEmpty() ? unit : category + QStringLiteral(" | ") + unit);
        p->restore();
    }
};
} // namespace
} // namespace people

// The comparison is strict: with a minimum of 5, a quantity of 5 is not low and 4.9 is.
bool InventoryPage::isLow(const Record& item)
{
    return item.value(kQuantity).toDouble() < item.value(kMin).toDouble();
}

// Rounds for display: 2.46 reads "2.5". Text that will be saved again comes from fieldText(),
// which keeps the digits.
QString InventoryPage::shownNumber(double value)
{
    if (std::isfinite(value) && value == std::floor(value))
        return QString::number(value, 'f', 0);
    return QString::number(value, 'f', 1);
}

// Null gives "0". Whole numbers below 1e15 get one decimal, so 3 becomes "3.0". Others get the
// shortest text that reads back as the same double, so 2.46 stays "2.46" and opening an item for
// editing does not round it.
QString InventoryPage::fieldText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("0");
    const double v = value.toDouble();
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Builds the widgets, connects them and starts the first load. The search box is connected after
// the model and the badge exist, because applyFilter() uses both.
InventoryPage::InventoryPage(QWidget* parent)
    : ListPage(QStringLiteral("inventory_page"), parent)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new TopBar(QStringLiteral("库存管理"), true, this);
    m_badge = plainLabel(QString(), bar);
    m_badge->setObjectName(QStringLiteral("inventory_low_badge"));
    // Stays hidden until applyFilter() counts at least one low item.
    m_badge->hide();
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(m_badge);
    // Reloading stands in for a pull-to-refresh, as on the reports screen.
    auto* refresh
        = toolButton(QStringLiteral("inventory_refresh"), QStringLiteral("⟳"), QStringLiteral("刷新"), bar);
    refresh->setFixedWidth(48);
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(refresh);
    col->addWidget(bar);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 10, 12, 6);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("inventory_search"));
    m_search->setPlaceholderText(QStringLiteral("🔍 搜索库存物品..."));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedHeight(40);
    searchRow->addWidget(m_search);
    col->addLayout(searchRow);

    m_model = new InventoryModel(this);
    m_view = new QListView(body());
    m_view->setObjectName(QStringLiteral("inventory_list"));
    m_view->setModel(m_model);
    // setItemDelegate() does not take ownership, so the view is also given as the parent and
    // deletes the delegate.
    m_view->setItemDelegate(new CardDelegate(m_view));
    // Lets the view reuse one size hint for the rows instead of asking for each, which matters
    // with long lists.
    m_view->setUniformItemSizes(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Theme::setRole(m_view, "plain");
    // Mouse events of a scroll area arrive at its viewport, so a filter on the view itself would
    // miss the presses.
    m_view->viewport()->installEventFilter(this);
    setListWidget(m_view);

    auto* empty = new QWidget(body());
    empty->setObjectName(QStringLiteral("inventory_empty"));
    auto* el = new QVBoxLayout(empty);
    el->addStretch();
    auto* emptyText = emptyState(QStringLiteral("inventory_empty_text"), empty);
    emptyText->setText(QStringLiteral("📦\n暂无库存物品"));
    el->addWidget(emptyText);
    auto* emptyAdd = new QPushButton(QStringLiteral("添加物品"), empty);
    emptyAdd->setObjectName(QStringLiteral("inventory_empty_add"));
    el->addWidget(emptyAdd, 0, Qt::AlignCenter);
    el->addStretch();
    setEmptyWidget(empty);
    col->addWidget(body(), 1);

    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(12, 6, 16, 12);
    addRow->addStretch();
    auto* add = fabButton(QStringLiteral("inventory_add"), QStringLiteral("＋"), this);
    add->setFixedWidth(56);
    add->setToolTip(QStringLiteral("添加物品"));
    addRow->addWidget(add);
    col->addLayout(addRow);

    // Single shot, so holding a card down asks once, however long it is held.
    m_hold = new QTimer(this);
    m_hold->setSingleShot(true);
    m_hold->setInterval(kHoldMs);
    connect(m_hold, &QTimer::timeout, this, [this] {
        // Set before the dialog is asked for, so the click that ends this press finds it and does
        // nothing.
        m_holdFired = true;
        // Finds the item by id, not by row: a reload or a new search during the 600 ms may have
        // replaced the rows. If the id is no longer shown, nothing opens.
        for (const Record& item : m_model->items())
            if (item.value(QStringLiteral("id")).toLongLong() == m_heldId) {
                showDeleteDialog(item);
                break;
            }
    });

    connect(m_search, &QLineEdit::textChanged, this, &InventoryPage::applyFilter);
    connect(m_view, &QListView::clicked, this, [this](const QModelIndex& index) {
        // The same press already counted as a long one, so its click must not open the edit dialog
        // as well.
        if (m_holdFired)
            return;
        // A local copy is enough, as showItemDialog() does not keep the pointer after it returns.
        const Record item = index.data(Qt::UserRole).toMap();
        showItemDialog(&item);
    });
    connect(refresh, &QToolButton::clicked, this, &InventoryPage::reload);
    connect(add, &QPushButton::clicked, this, [this] { showItemDialog(nullptr); });
    connect(emptyAdd, &QPushButton::clicked, this, [this] { showItemDialog(nullptr); });
    // Sets the badge text and the rows from the still empty list, before any answer has arrived.
    applyFilter();
    reload();
}

// Only observes: the events go on to the view, which still makes its clicked() signal from them.
bool InventoryPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            const QModelIndex index = m_view->indexAt(e->position().toPoint());
            // Cleared on each press, so a long press blocks its own click and not a later one.
            m_holdFired = false;
            // -1 stands for a press beside the cards. The timer is not started then, nor for a
            // button other than the left one.
            m_heldId = index.isValid()
                ? index.data(Qt::UserRole).toMap().value(QStringLiteral("id")).toLongLong()
                : -1;
            if (index.isValid() && e->button() == Qt::LeftButton)
                m_hold->start();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A release before kHoldMs cancels the hold and leaves an ordinary click.
            m_hold->stop();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> InventoryPage::load()
{
    // The page can be destroyed while the request runs, so self is tested after the wait, in both
    // outcomes, before a member is touched.
    QPointer<InventoryPage> self(this);
    try {
        RecordList items = co_await ApiClient::getInventory(ApiClient::Read::Strict);
        if (!self)
            co_return;
        // Reached only when the request succeeded. After a failure the previous items stay and are
        // shown again below.
        m_items = std::move(items);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载库存"), QString::fromUtf8(e.what()));
    }
    // Success and failure both come here. This goes first because applyFilter() reports whether
    // there are rows only if loadedOnce() holds.
    markLoaded(true);
    applyFilter();
}

// Counts the loaded items, not the filtered ones.
int InventoryPage::lowStockCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(), &InventoryPage::isLow));
}

// Matches when the lower-cased text occurs in the name or the category; an empty search lets all
// items through. Also refreshes the badge, so it has to run after each change of m_items.
void InventoryPage::applyFilter()
{
    // The text as typed: a leading blank is part of what is searched for.
    const QString query = m_search->text().toLower();
    RecordList shown;
    if (query.isEmpty())
        shown = m_items;
    else
        for (const Record& item : m_items)
            if (item.value(kName).toString().toLower().contains(query)
                || item.value(kCategory).toString().toLower().contains(query))
                shown << item;
    // The list is moved into the model, so the code below asks the model for the row count.
    m_model->setItems(std::move(shown));

    const int low = lowStockCount();
    m_badge->setText(QStringLiteral("缺货 %1").arg(low));
    m_badge->setVisible(low > 0);
    // Before the first load an empty list does not yet mean that there is no stock, so the choice
    // between list and empty state waits.
    if (loadedOnce())
        markLoaded(m_model->rowCount() > 0);
}

// Taken from the model, so the order is that of the list and items filtered out are missing.
QList<qint64> InventoryPage::shownIds() const
{
    QList<qint64> out;
    for (const Record& item : m_model->items())
        out << item.value(QStringLiteral("id")).toLongLong();
    return out;
}

// Scrolls the list to the card first, since visualRect() depends on the scroll position. The
// result covers the full row with its gap and holds until the list moves again.
QRect InventoryPage::cardRect(qint64 id) const
{
    const RecordList& items = m_model->items();
    for (int row = 0; row < items.size(); ++row)
        if (items.at(row).value(QStringLiteral("id")).toLongLong() == id) {
            m_view->scrollTo(m_model->index(row));
            return m_view->visualRect(m_model->index(row));
        }
    return {};
}

// Null adds an item, anything else edits that one. The record is read while the dialog is built
// and only its id is kept, so the caller may pass the address of a local.
void InventoryPage::showItemDialog(const Record* item)
{
    const bool editing = item != nullptr;
    const qint64 id = editing ? item->value(QStringLiteral("id")).toLongLong() : 0;
    auto* dialog = makeDialog(QStringLiteral("inventory_dialog"),
        editing ? QStringLiteral("编辑物品") : QStringLiteral("添加物品"), this);
    auto* form = new QVBoxLayout;
    // Captures by reference, which is fine because it is used only within this function and not
    // stored.
    auto field = [&](const QString& title, const QString& name, const QString& text) {
        form->addWidget(plainLabel(title, dialog));
        auto* edit = new QLineEdit(text, dialog);
        edit->setObjectName(name);
        form->addWidget(edit);
        return edit;
    };
    auto* name = field(QStringLiteral("物品名称 *"), QStringLiteral("inventory_name"),
        editing ? item->value(kName).toString() : QString());
    auto* category = field(QStringLiteral("分类"), QStringLiteral("inventory_category"),
        editing ? item->value(kCategory).toString() : QString());
    auto* unit = field(QStringLiteral("单位 (如: kg、瓶、袋)"), QStringLiteral("inventory_unit"),
        editing ? item->value(kUnit).toString() : QString());
    auto* numbers = new QGridLayout;
    numbers->addWidget(plainLabel(QStringLiteral("当前库存"), dialog), 0, 0);
    numbers->addWidget(plainLabel(QStringLiteral("最低库存"), dialog), 0, 1);
    auto* quantity = new QLineEdit(editing ? fieldText(item->value(kQuantity)) : QStringLiteral("0"), dialog);
    quantity->setObjectName(QStringLiteral("inventory_quantity"));
    quantity->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* minimum = new QLineEdit(editing ? fieldText(item->value(kMin)) : QStringLiteral("0"), dialog);
    minimum->setObjectName(QStringLiteral("inventory_min_quantity"));
    minimum->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    numbers->addWidget(quantity, 1, 0);
    numbers->addWidget(minimum, 1, 1);
    form->addLayout(numbers);
    // Filled in by addDialogButtons(), so the connection has to come after that call.
    QPushButton* confirm = nullptr;
    addDialogButtons(dialog, form, QStringLiteral("inventory_form"),
        editing ? QStringLiteral("保存") : QStringLiteral("添加"), Theme::Kind::Primary, &confirm);
    // The cast relies on the dialog having a QVBoxLayout; index 1 puts the form behind the
    // layout's first item.
    static_cast<QVBoxLayout*>(dialog->layout())->insertLayout(1, form);

    // Page and dialog can vanish independently while the request runs: self decides whether to go
    // on, dlg whether there is still a dialog to close.
    QPointer<InventoryPage> self(this);
    QPointer<QDialog> dlg(dialog);
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        // Trimmed before the test, so a name of blanks is refused like an empty one.
        const QString nameText = name->text().trimmed();
        if (nameText.isEmpty()) {
            Notices::warning(QStringLiteral("请输入物品名称"));
            return;
        }
        // Letters, "nan" and "inf" save 0, as an empty field does.
        const Record fields { { kName, nameText }, { kCategory, category->text().trimmed() },
            { kUnit, unit->text().trimmed() }, { kQuantity, parseDecimalInput(quantity->text()).value_or(0) },
            { kMin, parseDecimalInput(minimum->text()).value_or(0) } };
        // The widgets were read into fields above, so the coroutine does not depend on them. It
        // does use its captures after waiting, so the lambda must stay alive until it ends.
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                if (editing) {
                    // An edit has no result to test here; an exception skips the steps below and
                    // leaves the dialog open.
                    co_await ApiClient::updateInventory(id, fields);
                } else if (co_await ApiClient::addInventory(fields) == 0) {
                    if (self)
                        Notices::error(kRefusedByMainText);
                    co_return;
                }
                if (!self)
                    co_return;
                if (dlg)
                    dlg->close();
                // Reads the list afresh, so the new values appear the way they were stored.
                self->reload();
                Notices::success(editing ? QStringLiteral("已更新") : QStringLiteral("已添加"));
            },
            QStringLiteral("操作"));
    });
    dialog->open();
    name->setFocus();
}

// Only the id goes into the deletion task. The item may be a row of the model, which a reload can
// replace while the question is open.
void InventoryPage::showDeleteDialog(const Record& item)
{
    const qint64 id = item.value(QStringLiteral("id")).toLongLong();
    confirmDelete(
        QStringLiteral("inventory_delete"),
        QStringLiteral("确定删除「%1」吗？").arg(item.value(kName).toString()),
        [id]() -> QCoro::Task<void> { co_await ApiClient::deleteInventory(id); }, QStringLiteral("已删除"));
}
