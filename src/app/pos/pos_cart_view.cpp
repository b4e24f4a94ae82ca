#include "app/pos/pos_cart_view.h"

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
const QColor kOrange(0xFF, 0xA7, 0x26);
const QColor kLightGrey(0xBD, 0xBD, 0xC8);
const QColor kRed(0xEF, 0x53, 0x50);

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

const OrderItem* PosCartModel::line(int row) const
{
    if (row < 0 || row >= m_cart.size())
        return nullptr;
    return &m_cart.items()[row];
}

int PosCartModel::rowCount(const QModelIndex& parent) const
{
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
    if (!PosCart::typedQuantity(quantityInput, &out.result))
        return out;
    const auto oldKey = m_cart.selectedKey();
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

void PosCartModel::replaceAll(const QList<OrderItem>& lines, double discountAmount, const QString& discountLabel,
    double roundingAmount)
{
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
    const int old = m_cart.selectedIndex();
    m_cart.select(key);
    touchRows(m_cart.selectedIndex(), old);
}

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

void PosCartModel::applyRounding(double target)
{
    m_cart.applyRounding(target);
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

    connect(m_minus, &QToolButton::clicked, this, [this] { emit minusClicked(m_key); });
    connect(m_plus, &QToolButton::clicked, this, [this] { emit plusClicked(m_key); });
    connect(m_quantity, &QToolButton::clicked, this, [this] { emit quantityClicked(m_key); });
    connect(m_urge, &QToolButton::clicked, this, [this] { emit urgeClicked(m_key); });
    connect(m_remark, &QToolButton::clicked, this, [this] { emit remarkClicked(m_key); });
    connect(m_remove, &QToolButton::clicked, this, [this] { emit removeClicked(m_key); });
}

void PosLineTile::setRow(int row)
{
    const QString base = QStringLiteral("pos_line_") + QString::number(row);
    setObjectName(base);
    m_name->setObjectName(base + QStringLiteral("_name"));
    m_amount->setObjectName(base + QStringLiteral("_amount"));
    m_minus->setObjectName(base + QStringLiteral("_minus"));
    m_quantity->setObjectName(base + QStringLiteral("_qty"));
    m_plus->setObjectName(base + QStringLiteral("_plus"));
    m_price->setObjectName(base + QStringLiteral("_price"));
    m_urge->setObjectName(base + QStringLiteral("_urge"));
    m_remark->setObjectName(base + QStringLiteral("_remark"));
    m_remove->setObjectName(base + QStringLiteral("_remove"));
    m_remarkText->setObjectName(base + QStringLiteral("_remark_text"));
}

void PosLineTile::setLine(const OrderItem& line, bool selected, bool showUrge)
{
    m_key = line.key;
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
        if (l->property("refunded").toBool() != line.refunded) {
            l->setProperty("refunded", line.refunded);
            repolish(l);
        }
    }
    if (selected != m_selected || property("selected").isNull()) {
        m_selected = selected;
        setProperty("selected", selected);
        repolish(this);
    }
}

void PosLineTile::elideName()
{
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, qMax(20, m_name->width())));
}

void PosLineTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    elideName();
}

void PosLineTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit tileClicked(m_key);
    QFrame::mousePressEvent(event);
}

// ===== PosCartView =====

PosCartView::PosCartView(PosCartModel* model, QWidget* parent)
    : QScrollArea(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("pos_cart_view"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("pos_cart_body"));
    m_layout = new QVBoxLayout(m_body);
    m_layout->setContentsMargins(10, 4, 10, 10);
    m_layout->setSpacing(8);
    m_layout->addStretch(1);
    setWidget(m_body);
    setStyleSheet(QStringLiteral(
        "QScrollArea#pos_cart_view, QWidget#pos_cart_body { background: transparent; }"
        "QFrame[posLine=\"true\"] { background: #2A2A40; border: 1px solid #2A2A40; border-radius: 10px; }"
        "QFrame[posLine=\"true\"][selected=\"true\"] { background: #3D2333; border: 1px solid #C41E3A; }"
        "QFrame[posLine=\"true\"] QLabel { background: transparent; color: white; }"
        "QLabel[role=\"name\"] { font-size: 14px; font-weight: 600; }"
        "QLabel[role=\"amount\"] { color: #FF8A80; font-size: 14px; font-weight: bold; }"
        "QLabel[role=\"name\"][refunded=\"true\"], QLabel[role=\"amount\"][refunded=\"true\"] {"
        " color: #8A8A9A; text-decoration: line-through; }"
        "QLabel[role=\"price\"] { color: #9E9EB0; font-size: 12px; }"
        "QLabel[role=\"remark\"] { color: #FFA726; font-size: 12px; font-style: italic; }"
        "QToolButton[posLineButton=\"true\"] { background: #3A3A55; border: none; border-radius: 14px; }"
        "QToolButton[posLineButton=\"true\"]:hover { background: #4A4A68; }"
        "QToolButton[posLineButton=\"true\"]:disabled { background: #30304A; }"
        "QToolButton[role=\"quantity\"] { background: transparent; border: none; color: white;"
        " font-size: 15px; font-weight: bold; }"
        "QToolButton[role=\"quantity\"]:disabled { color: #8A8A9A; }"
        "QScrollBar:vertical { background: transparent; width: 8px; }"
        "QScrollBar::handle:vertical { background: #4A4A68; border-radius: 4px; min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));

    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex&, int first, int last) { insertTiles(first, last); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex&, int first, int last) { removeTiles(first, last); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& tl, const QModelIndex& br) { refreshTiles(tl.row(), br.row()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &PosCartView::rebuild);
    rebuild();
}

void PosCartView::setShowUrge(bool show)
{
    if (show == m_showUrge)
        return;
    m_showUrge = show;
    refreshTiles(0, int(m_tiles.size()) - 1);
}

PosLineTile* PosCartView::tile(int row) const
{
    return row >= 0 && row < m_tiles.size() ? m_tiles[row] : nullptr;
}

void PosCartView::insertTiles(int first, int last)
{
    for (int r = first; r <= last; ++r) {
        QWidget* group = groupForInsert(r);
        auto* t = new PosLineTile(group);
        connect(t, &PosLineTile::minusClicked, this, &PosCartView::minusClicked);
        connect(t, &PosLineTile::plusClicked, this, &PosCartView::plusClicked);
        connect(t, &PosLineTile::quantityClicked, this, &PosCartView::quantityClicked);
        connect(t, &PosLineTile::urgeClicked, this, &PosCartView::urgeClicked);
        connect(t, &PosLineTile::remarkClicked, this, &PosCartView::remarkClicked);
        connect(t, &PosLineTile::removeClicked, this, &PosCartView::removeClicked);
        connect(t, &PosLineTile::tileClicked, this, &PosCartView::tileClicked);
        // Place it after the tile now before it when that one is in the same group.
        auto* groupLayout = static_cast<QVBoxLayout*>(group->layout());
        int at = 0;
        if (r > 0 && m_tiles[r - 1]->parentWidget() == group)
            at = groupLayout->indexOf(m_tiles[r - 1]) + 1;
        groupLayout->insertWidget(at, t);
        m_tiles.insert(r, t);
        t->show();
    }
    refreshTiles(first, last);
    renumberFrom(first);
    // Keep the newest line in sight once the layout has placed it.
    QPointer<PosLineTile> added = m_tiles[last];
    QTimer::singleShot(0, this, [this, added] {
        if (added)
            ensureWidgetVisible(added, 0, 8);
    });
}

void PosCartView::removeTiles(int first, int last)
{
    for (int r = last; r >= first; --r) {
        PosLineTile* t = m_tiles.takeAt(r);
        QWidget* group = t->parentWidget();
        group->layout()->removeWidget(t);
        t->hide();
        // Out of the panel at once, so its row's names are free; the tile may be inside its
        // own button's click, so it is deleted once that returns.
        t->setParent(nullptr);
        t->deleteLater();
        if (group->layout()->count() == 0) {
            m_layout->removeWidget(group);
            group->deleteLater();
        }
    }
    renumberFrom(first);
}

QWidget* PosCartView::groupForInsert(int row)
{
    // Tiles sit in groups of a few dozen, so that adding one lays out its group and the list
    // of groups, not every tile of a long cart.
    constexpr int kGroupSize = 24;
    if (row < m_tiles.size())
        return m_tiles[row]->parentWidget(); // inside the cart: the group of the line it goes before
    QWidget* group = m_tiles.isEmpty() ? nullptr : m_tiles.last()->parentWidget();
    if (group && group->layout()->count() < kGroupSize)
        return group;
    auto* fresh = new QWidget(m_body);
    fresh->setObjectName(QStringLiteral("pos_cart_group"));
    auto* col = new QVBoxLayout(fresh);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    m_layout->insertWidget(m_layout->count() - 1, fresh); // before the stretch
    fresh->show();
    return fresh;
}

void PosCartView::refreshTiles(int first, int last)
{
    const int selected = m_model->cart().selectedIndex();
    for (int r = qMax(0, first); r <= last && r < m_tiles.size(); ++r)
        if (const OrderItem* l = m_model->line(r))
            m_tiles[r]->setLine(*l, r == selected, m_showUrge);
}

void PosCartView::rebuild()
{
    if (!m_tiles.isEmpty())
        removeTiles(0, int(m_tiles.size()) - 1);
    if (m_model->rowCount() > 0)
        insertTiles(0, m_model->rowCount() - 1);
}

void PosCartView::renumberFrom(int row)
{
    for (int r = row; r < m_tiles.size(); ++r)
        m_tiles[r]->setRow(r);
}
