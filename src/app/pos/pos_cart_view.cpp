/*
 * Shows the cart as a scrolling list of line tiles. The model wraps the cart and reports each
 * change as Qt row signals, plus changed() for totals. The view answers the row signals by
 * updating a height and a top for each row, and keeps tiles only for rows in sight, reusing hidden
 * ones. Clicks travel the other way: a tile emits its line's key and the view passes the signal
 * on. Heights hold for one tile width only, kept in m_measuredWidth; -1 there forces a full
 * measuring at the next relayout.
 */
#include "app/pos/pos_cart_view.h"
#include "app/shell/theme.h"

#include "app/pos/pos_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
const QColor kOrange = Theme::kOrange400;
const QColor kLightGrey = Theme::kGreyCool;
const QColor kRed = Theme::kRed400;

// Style sheet rules that test a property are not looked at again when the property changes;
// polishing anew makes them apply.
void repolish(QWidget* w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

QToolButton* lineButton(QWidget* parent, PosIcons::Kind kind, const QColor& color, const QString& label)
{
    auto* b = new QToolButton(parent);
    b->setProperty("posLineButton", true);
    b->setIcon(PosIcons::icon(kind, color, 16));
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(28, 28);
    b->setToolTip(label);
    b->setAccessibleName(label);
    // A click must not take the keyboard focus from the field that has it.
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

// ===== PosCartModel =====

PosCartModel::PosCartModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// The pointer leads into the cart's own list, so use it at once and do not keep it over a change
// to the cart. A row out of range gives null.
const OrderItem* PosCartModel::line(int row) const
{
    if (row < 0 || row >= m_cart.size())
        return nullptr;
    return &m_cart.items()[row];
}

int PosCartModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows hang under the invalid root index only.
    return parent.isValid() ? 0 : m_cart.size();
}

QVariant PosCartModel::data(const QModelIndex& index, int role) const
{
    const OrderItem* l = line(index.row());
    if (!l)
        return {};
    if (role == Qt::DisplayRole)
        return l->name;
    return {};
}

void PosCartModel::touchRows(int row, int oldSelected)
{
    // An edit can move the selection, so up to three rows need a repaint: the edited one, the one
    // selected before and the one selected now. With row 2 edited, 0 selected before and 2 now,
    // {2, 0, 2} becomes {0, 2} and two signals go out. A -1 for no row is dropped by the range
    // test below, and changed() follows once at the end.
    QList<int> rows { row, oldSelected, m_cart.selectedIndex() };
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows)
        if (r >= 0 && r < m_cart.size())
            emit dataChanged(index(r), index(r));
    emit changed();
}

PosCart::AddOutcome PosCartModel::addDish(const CatalogDish& dish, const QString& quantityInput)
{
    PosCart::AddOutcome out;
    // Refused input must leave before beginInsertRows, as an announced insertion has to be carried
    // out.
    if (!PosCart::typedQuantity(quantityInput, &out.result))
        return out;
    // The old selection is held by key and turned back into a row after the edit.
    const auto oldKey = m_cart.selectedKey();
    // Qt wants an insertion announced before it happens, so the cart is asked first whether the
    // dish joins an existing line. A negative answer means a new line at the end: with 3 lines,
    // row 3. mergeRow and addDish must agree on this, or the view's rows no longer match the cart.
    const int target = m_cart.mergeRow(dish);
    if (target < 0) {
        const int n = m_cart.size();
        beginInsertRows({}, n, n);
        out = m_cart.addDish(dish, quantityInput);
        endInsertRows();
    } else {
        out = m_cart.addDish(dish, quantityInput);
    }
    touchRows(out.row, oldKey ? m_cart.indexOf(*oldKey) : -1);
    return out;
}

bool PosCartModel::setQuantity(quint64 key, double quantity)
{
    const auto oldKey = m_cart.selectedKey();
    const int row = m_cart.setQuantity(key, quantity);
    // A negative row means that the cart changed no line; no signal goes out.
    if (row < 0)
        return false;
    touchRows(row, oldKey ? m_cart.indexOf(*oldKey) : -1);
    return true;
}

bool PosCartModel::setRemark(quint64 key, const QString& remark)
{
    const auto oldKey = m_cart.selectedKey();
    const int row = m_cart.setRemark(key, remark);
    if (row < 0)
        return false;
    touchRows(row, oldKey ? m_cart.indexOf(*oldKey) : -1);
    return true;
}

bool PosCartModel::remove(quint64 key)
{
    // The row is looked up first, because beginRemoveRows needs it while the line is still there;
    // an unknown key ends here without signals.
    const int row = m_cart.indexOf(key);
    if (row < 0)
        return false;
    beginRemoveRows({}, row, row);
    m_cart.remove(key);
    endRemoveRows();
    emit changed();
    return true;
}

bool PosCartModel::markRefunded(quint64 key, const QString& reason)
{
    const int row = m_cart.markRefunded(key, reason);
    if (row < 0)
        return false;
    // No earlier selection is passed here; touchRows still refreshes the row selected now.
    touchRows(row, -1);
    return true;
}

void PosCartModel::append(const OrderItem& line)
{
    const int n = m_cart.size();
    beginInsertRows({}, n, n);
    m_cart.append(line);
    endInsertRows();
    emit changed();
}

void PosCartModel::clear()
{
    beginResetModel();
    m_cart.clear();
    endResetModel();
    emit changed();
}

void PosCartModel::replaceAll(
    const QList<OrderItem>& lines, double discountAmount, const QString& discountLabel, double roundingAmount)
{
    // One reset covers the whole exchange, so the view measures and lays out once instead of once
    // for each line. The bill is set before the reset ends, so that slots of modelReset find lines
    // and bill together.
    beginResetModel();
    m_cart.clear();
    for (const OrderItem& line : lines)
        m_cart.append(line);
    m_cart.setBill(discountAmount, discountLabel, roundingAmount);
    endResetModel();
    emit changed();
}

void PosCartModel::select(std::optional<quint64> key)
{
    // Read before the cart changes, so that the tile losing the selection is redrawn as well.
    const int old = m_cart.selectedIndex();
    m_cart.select(key);
    touchRows(m_cart.selectedIndex(), old);
}

// Discounts and rounding belong to the bill and not to a line. This method and the ones below
// therefore emit changed() alone, and the view, which does not listen to it, leaves its tiles as
// they are.
void PosCartModel::applyRate(double rate)
{
    m_cart.applyRate(rate);
    emit changed();
}

void PosCartModel::applyAmount(double amount)
{
    m_cart.applyAmount(amount);
    emit changed();
}

void PosCartModel::clearDiscount()
{
    m_cart.clearDiscount();
    emit changed();
}

void PosCartModel::roundBill(BillChoice::Rounding mode)
{
    m_cart.roundBill(mode);
    emit changed();
}

void PosCartModel::clearRounding()
{
    m_cart.clearRounding();
    emit changed();
}

void PosCartModel::setBill(double discountAmount, const QString& discountLabel, double roundingAmount)
{
    m_cart.setBill(discountAmount, discountLabel, roundingAmount);
    emit changed();
}

void PosCartModel::applyChoice(const BillChoice& choice)
{
    m_cart.applyChoice(choice);
    emit changed();
}

// ===== PosLineTile =====

PosLineTile::PosLineTile(QWidget* parent)
    : QFrame(parent)
{
    setProperty("posLine", true);
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 8, 10, 8);
    col->setSpacing(4);

    auto* top = new QHBoxLayout;
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    // One line, cut with an ellipsis: wrapped labels would make every tile ask for its
    // height at each width, and a long cart would lay out slowly.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setMinimumWidth(40);
    m_name->setProperty("role", "name");
    m_amount = new QLabel(this);
    m_amount->setProperty("role", "amount");
    m_amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(m_name, 1);
    top->addWidget(m_amount);
    col->addLayout(top);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    m_minus = lineButton(this, PosIcons::Kind::Minus, Qt::white, QStringLiteral("减少"));
    m_quantity = new QToolButton(this);
    m_quantity->setProperty("role", "quantity");
    m_quantity->setMinimumWidth(34);
    m_quantity->setFocusPolicy(Qt::NoFocus);
    m_quantity->setCursor(Qt::PointingHandCursor);
    m_quantity->setToolTip(QStringLiteral("修改数量"));
    m_plus = lineButton(this, PosIcons::Kind::Plus, Qt::white, QStringLiteral("增加"));
    m_price = new QLabel(this);
    m_price->setProperty("role", "price");
    m_urge = lineButton(this, PosIcons::Kind::Bolt, kOrange, QStringLiteral("催菜"));
    m_remark = lineButton(this, PosIcons::Kind::Note, kLightGrey, QStringLiteral("备注"));
    m_remove = lineButton(this, PosIcons::Kind::Cross, kRed, QStringLiteral("删除"));
    controls->addWidget(m_minus);
    controls->addWidget(m_quantity);
    controls->addWidget(m_plus);
    controls->addSpacing(4);
    controls->addWidget(m_price);
    controls->addStretch(1);
    controls->addWidget(m_urge);
    controls->addWidget(m_remark);
    controls->addWidget(m_remove);
    col->addLayout(controls);

    m_remarkText = new QLabel(this);
    m_remarkText->setTextFormat(Qt::PlainText);
    m_remarkText->setWordWrap(true);
    m_remarkText->setProperty("role", "remark");
    m_remarkText->hide();
    col->addWidget(m_remarkText);

    // The key is read at the time of the click, so a tile reused for another line reports the line
    // it shows now.
    connect(m_minus, &QToolButton::clicked, this, [this] { emit minusClicked(m_key); });
    connect(m_plus, &QToolButton::clicked, this, [this] { emit plusClicked(m_key); });
    connect(m_quantity, &QToolButton::clicked, this, [this] { emit quantityClicked(m_key); });
    connect(m_urge, &QToolButton::clicked, this, [this] { emit urgeClicked(m_key); });
    connect(m_remark, &QToolButton::clicked, this, [this] { emit remarkClicked(m_key); });
    connect(m_remove, &QToolButton::clicked, this, [this] { emit removeClicked(m_key); });
}

void PosLineTile::setRow(int row)
{
    // A spare tile answers to no name, so finding a line's name finds the line on screen.
    const QString base = row < 0 ? QString() : QStringLiteral("pos_line_") + QString::number(row);
    // Row 3 gives pos_line_3 and parts such as pos_line_3_minus; a negative row empties all the
    // names.
    auto part
        = [&base](const char* suffix) { return base.isEmpty() ? QString() : base + QLatin1String(suffix); };
    setObjectName(base);
    m_name->setObjectName(part("_name"));
    m_amount->setObjectName(part("_amount"));
    m_minus->setObjectName(part("_minus"));
    m_quantity->setObjectName(part("_qty"));
    m_plus->setObjectName(part("_plus"));
    m_price->setObjectName(part("_price"));
    m_urge->setObjectName(part("_urge"));
    m_remark->setObjectName(part("_remark"));
    m_remove->setObjectName(part("_remove"));
    m_remarkText->setObjectName(part("_remark_text"));
}

// Runs for each change of a visible line, and on the hidden measuring tile, so the costly steps
// (cutting the name, making an icon, polishing) are done only when their value differs from the
// last one.
void PosLineTile::setLine(const OrderItem& line, bool selected, bool showUrge)
{
    m_key = line.key;
    // Compared with the stored full name, since the label may hold a shortened one.
    if (line.name != m_fullName) {
        m_fullName = line.name;
        m_name->setToolTip(line.name);
        elideName();
    }
    m_amount->setText(QStringLiteral("¥") + PosNumbers::money(line.amount()));
    m_quantity->setText(PosNumbers::quantityText(line.quantity));
    m_price->setText(QStringLiteral("¥") + PosNumbers::money(line.price));
    // A stored line's quantity is lowered through a refund, never here.
    m_minus->setEnabled(!line.isStored());
    m_plus->setEnabled(!line.isStored());
    m_quantity->setEnabled(!line.isStored());
    m_urge->setVisible(showUrge);

    const bool remarkOn = !line.remark.isEmpty();
    if (remarkOn != m_remarkOn) {
        m_remark->setIcon(PosIcons::icon(PosIcons::Kind::Note, remarkOn ? kOrange : kLightGrey, 16));
        m_remarkOn = remarkOn;
    }
    m_remarkText->setText(QStringLiteral("备注: ") + line.remark);
    m_remarkText->setVisible(remarkOn);

    for (QLabel* l : { m_name, m_amount }) {
        // A property never set reads as false, so a new tile with a line not refunded needs no
        // polishing.
        if (l->property("refunded").toBool() != line.refunded) {
            l->setProperty("refunded", line.refunded);
            repolish(l);
        }
    }
    // The null test catches the first call: even an unselected tile then gets the property, so
    // that a style rule for selected = false can match.
    if (selected != m_selected || property("selected").isNull()) {
        m_selected = selected;
        setProperty("selected", selected);
        repolish(this);
    }
}

void PosLineTile::elideName()
{
    // Cut from the full name each time, so a tile that grows wider gets back letters lost earlier.
    // The Ignored width policy keeps the new text from asking for another width.
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, qMax(20, m_name->width())));
}

void PosLineTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    elideName();
}

void PosLineTile::mousePressEvent(QMouseEvent* event)
{
    // Sent on the press, not the release. Should a slot make the view drop this tile, letGo only
    // schedules its deletion, so the base call below still has its object.
    if (event->button() == Qt::LeftButton)
        emit tileClicked(m_key);
    QFrame::mousePressEvent(event);
}

// ===== PosCartView =====

namespace
{
constexpr int kMarginX = 10;
constexpr int kMarginTop = 4;
constexpr int kMarginBottom = 10;
constexpr int kSpacing = 8;
// Hidden tiles kept for reuse; those let go beyond this number are deleted.
constexpr int kMaxSpare = 8;
} // namespace

PosCartView::PosCartView(PosCartModel* model, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("pos_cart_view"));
    viewport()->setObjectName(QStringLiteral("pos_cart_body"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);

    // Never shown: lines are laid out in it to learn their height.
    m_measure = new PosLineTile(viewport());
    m_measure->hide();

    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& tl, const QModelIndex& br) { rowsChanged(tl.row(), br.row()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &PosCartView::modelReset);
    // The model may already hold lines when the view is made, and no signal will come for those.
    modelReset();
}

void PosCartView::setShowUrge(bool show)
{
    if (show == m_showUrge)
        return;
    m_showUrge = show;
    // With an empty cart the range is 0 to -1 and nothing runs.
    rowsChanged(0, m_model->rowCount() - 1);
}

PosLineTile* PosCartView::tile(int row) const
{
    // Null for a row out of sight, even though the line exists.
    return m_shown.value(row, nullptr);
}

QRect PosCartView::rowRect(int row) const
{
    if (row < 0 || row >= m_tops.size())
        return {};
    // In coordinates of the whole content; placeTiles takes off the scroll value to get the place
    // in the viewport.
    return QRect(kMarginX, m_tops[row], tileWidth(), m_heights[row]);
}

void PosCartView::scrollToRow(int row)
{
    const QRect r = rowRect(row);
    if (r.isNull())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    // Scrolls no further than needed and leaves a gap of kSpacing. A row at 400 with height 60
    // ends at 459; in a view of 300 at value 0 the result is min(392, 168) = 168, which shows 168
    // to 467. For a tile taller than the view the first value is the smaller, so its top is shown.
    if (r.top() - kSpacing < bar->value())
        bar->setValue(r.top() - kSpacing);
    else if (r.bottom() + kSpacing > bar->value() + view)
        bar->setValue(qMin(r.top() - kSpacing, r.bottom() + kSpacing - view + 1));
}

int PosCartView::tileWidth() const
{
    return qMax(60, viewport()->width() - 2 * kMarginX);
}

int PosCartView::measure(int row)
{
    const OrderItem* l = m_model->line(row);
    if (!l)
        return 0;
    // Lines without a remark differ only in texts on one line each: one height serves them all.
    if (l->remark.isEmpty() && m_plainHeight > 0)
        return m_plainHeight;
    m_measure->setLine(*l, false, m_showUrge);
    // A hidden widget has not been polished yet; without this the height would come from fonts the
    // style sheet has not set.
    m_measure->ensurePolished();
    const int w = tileWidth();
    // A wrapped remark makes the height depend on the width. When the layout has no such
    // dependence, the size hint gives the height.
    int h = m_measure->hasHeightForWidth() ? m_measure->heightForWidth(w) : -1;
    if (h <= 0)
        h = m_measure->sizeHint().height();
    if (l->remark.isEmpty())
        m_plainHeight = h;
    return h;
}

void PosCartView::remeasureAll()
{
    m_measuredWidth = tileWidth();
    // Must be dropped before the loop, or measure() would hand out the height found for the old
    // width or font.
    m_plainHeight = -1;
    const int n = m_model->rowCount();
    m_heights.resize(n);
    for (int r = 0; r < n; ++r)
        m_heights[r] = measure(r);
}

void PosCartView::relayout()
{
    // tileWidth() is at least 60, so a stored -1 never matches and always leads to measuring.
    if (m_measuredWidth != tileWidth())
        remeasureAll();
    const int n = int(m_heights.size());
    m_tops.resize(n);
    // Two lines of height 60 get tops 4 and 72, and y ends at 140. The last gap is exchanged for
    // the bottom margin: 140 - 8 + 10 = 142. In a view of 100 the scroll range is then 0 to 42.
    int y = kMarginTop;
    for (int r = 0; r < n; ++r) {
        m_tops[r] = y;
        y += m_heights[r] + kSpacing;
    }
    m_contentHeight = n == 0 ? 0 : y - kSpacing + kMarginBottom;
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    bar->setPageStep(view);
    // Tops and heights must be complete by now: a new range can move the value, which calls
    // placeTiles at once, or show or hide the scroll bar, which resizes the viewport and enters
    // relayout again. The call below covers the case where the value stays put.
    bar->setRange(0, qMax(0, m_contentHeight - view));
    placeTiles();
}

void PosCartView::placeTiles()
{
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // The first line whose lower edge is in view (tops and bottoms both grow with the row).
    int first = 0;
    // Binary search, so a long cart costs few steps for each scroll. With tops 4, 72, 140, heights
    // of 60 and top = 100, the lower edges are 64, 132 and 200, and first ends at 1.
    for (int hi = int(m_tops.size()); first < hi;) {
        const int mid = (first + hi) / 2;
        if (m_tops[mid] + m_heights[mid] < top)
            first = mid + 1;
        else
            hi = mid;
    }
    QHash<int, PosLineTile*> keep;
    const int selected = m_model->cart().selectedIndex();
    const int width = tileWidth();
    for (int r = first; r < m_tops.size() && m_tops[r] < bottom; ++r) {
        const OrderItem* l = m_model->line(r);
        if (!l)
            break;
        // Each tile still needed is taken out of m_shown, so what is left there after the loop is
        // out of sight.
        PosLineTile* t = m_shown.take(r);
        const bool fresh = t == nullptr;
        if (fresh) {
            t = takeTile();
            // Only a tile new to the row is filled here; one already shown gets its changes from
            // rowsChanged.
            t->setLine(*l, r == selected, m_showUrge);
        }
        // After shiftRows a tile may sit under a new row number while still bearing the old name.
        if (fresh || t->objectName() != QStringLiteral("pos_line_") + QString::number(r))
            t->setRow(r);
        t->setGeometry(kMarginX, m_tops[r] - top, width, m_heights[r]);
        if (fresh)
            t->show();
        keep.insert(r, t);
    }
    for (PosLineTile* t : std::as_const(m_shown))
        letGo(t);
    m_shown = std::move(keep);
}

PosLineTile* PosCartView::takeTile()
{
    // A spare tile keeps its connections from when it was made; connecting it again would send
    // each click twice. Its old texts remain until placeTiles fills it.
    if (!m_spare.isEmpty())
        return m_spare.takeLast();
    auto* t = new PosLineTile(viewport());
    connect(t, &PosLineTile::minusClicked, this, &PosCartView::minusClicked);
    connect(t, &PosLineTile::plusClicked, this, &PosCartView::plusClicked);
    connect(t, &PosLineTile::quantityClicked, this, &PosCartView::quantityClicked);
    connect(t, &PosLineTile::urgeClicked, this, &PosCartView::urgeClicked);
    connect(t, &PosLineTile::remarkClicked, this, &PosCartView::remarkClicked);
    connect(t, &PosLineTile::removeClicked, this, &PosCartView::removeClicked);
    connect(t, &PosLineTile::tileClicked, this, &PosCartView::tileClicked);
    return t;
}

void PosCartView::letGo(PosLineTile* t)
{
    t->hide();
    t->setRow(-1);
    if (m_spare.size() < kMaxSpare) {
        m_spare << t;
        return;
    }
    // The tile may be inside its own button's click: it goes once that returns.
    t->setParent(nullptr);
    t->deleteLater();
}

// Tiles follow their lines when lines before them come or go.
void PosCartView::shiftRows(int from, int by)
{
    // Built as a second hash, because moving row 2 to 3 in place would overwrite the tile already
    // at 3.
    QHash<int, PosLineTile*> moved;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        moved.insert(it.key() >= from ? it.key() + by : it.key(), it.value());
    m_shown = std::move(moved);
}

void PosCartView::rowsInserted(int first, int last)
{
    // Must come before relayout: it frees the keys of the new rows, so placeTiles makes fresh
    // tiles for them instead of showing the old ones there.
    shiftRows(first, last - first + 1);
    // Heights of another width are not worth patching; relayout then measures every row, the new
    // ones included.
    if (m_measuredWidth == tileWidth()) {
        for (int r = first; r <= last; ++r)
            m_heights.insert(r, measure(r));
    }
    relayout();
    // The newest line comes into sight.
    scrollToRow(last);
}

void PosCartView::rowsRemoved(int first, int last)
{
    // The tiles of the removed rows go first, which frees their keys for the rows moving up. After
    // removing rows 1 and 2, the tile of row 3 moves by -2 to row 1.
    for (int r = first; r <= last; ++r)
        if (PosLineTile* t = m_shown.take(r))
            letGo(t);
    shiftRows(last + 1, -(last - first + 1));
    if (m_measuredWidth == tileWidth() && last < m_heights.size())
        m_heights.remove(first, last - first + 1);
    relayout();
}

void PosCartView::rowsChanged(int first, int last)
{
    first = qMax(0, first);
    last = qMin(last, m_model->rowCount() - 1);
    bool moved = false;
    if (m_measuredWidth == tileWidth()) {
        for (int r = first; r <= last && r < m_heights.size(); ++r) {
            const int h = measure(r);
            // Most edits, such as a new quantity, keep the height; a remark added, removed or
            // wrapped differently can change it and push the later rows.
            moved = moved || h != m_heights[r];
            m_heights[r] = h;
        }
    }
    const int selected = m_model->cart().selectedIndex();
    for (int r = first; r <= last; ++r)
        if (PosLineTile* t = tile(r))
            t->setLine(*m_model->line(r), r == selected, m_showUrge);
    // Only a changed height calls for new positions; otherwise the tiles rewritten above stay
    // where they are.
    if (moved)
        relayout();
}

void PosCartView::modelReset()
{
    // A row number may now stand for another line, and placeTiles does not refill a tile it finds
    // in m_shown. The list is emptied before relayout, so that no tile is both spare and shown.
    for (PosLineTile* t : std::as_const(m_shown))
        letGo(t);
    m_shown.clear();
    m_measuredWidth = -1; // everything is measured again
    m_heights.clear();
    relayout();
    if (m_model->rowCount() > 0)
        scrollToRow(m_model->rowCount() - 1);
}

void PosCartView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Needed for a change of height alone too, as the scroll range and the rows in sight depend on
    // it; lines are measured again only when the width differs.
    relayout();
}

void PosCartView::scrollContentsBy(int, int)
{
    // The distances are not used: tiles are placed from the scroll bar's value, so rounding or
    // skipped steps cannot add up.
    placeTiles();
}

void PosCartView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        // A new font or style changes heights while the width stays the same, which relayout would
        // not notice by itself.
        m_measuredWidth = -1;
        relayout();
    }
}

// Runs at each showing, so each one costs a full measuring of the cart.
void PosCartView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The styles of the window it now sits in may set other fonts.
    m_measuredWidth = -1;
    relayout();
}
