/*
 * Builds the ordering screen, with dishes on one side and the current order on the other, and
 * links both to one cart model. Records from the API become m_dishes; the grid shows them through
 * row numbers filtered by category, and a tap goes to addDish(). The model's changed signal then
 * leads back to the badges, the order panel and the bottom bar, so code that alters the cart need
 * not touch those widgets. Whether a table is set and what the role may do decide which buttons
 * the bar gets.
 */
#include "app/pos/pos_page.h"

#include "app/pos/pos_cart_view.h"
#include "app/pos/pos_dish_grid.h"
#include "app/pos/pos_icons.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "core/client/api_client.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"

#include <QBoxLayout>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

namespace
{
const QColor kOrange = Theme::kWarning;
const QColor kGreyIcon = Theme::kBarText;

// Makes one of the small buttons at the end of the bottom bar. The size is fixed, so four of them
// with gaps of 8 need 184 pixels whatever their labels say.
QToolButton* barIconButton(QWidget* parent, const QString& objectName, const QString& label,
    PosIcons::Kind kind, const QColor& color)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(PosIcons::icon(kind, color, 18));
    b->setIconSize(QSize(18, 18));
    // The icon with its name under it: a cashier reads what the button does.
    b->setText(label);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(40, 46);
    b->setToolTip(label);
    b->setAccessibleName(label);
    // Neither Tab nor a click gives the button focus, so keys keep going to the page.
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Loads the catalogue; a closed screen takes nothing, a failure leaves it empty.
QCoro::Task<void> fetchDishes(QPointer<PosPage> page, std::function<void(const RecordList&)> apply)
{
    // Both parameters are taken by value and so live in the coroutine's own frame; a reference
    // could dangle, because the caller has long returned when the reply arrives.
    try {
        const RecordList dishes = co_await ApiClient::getAvailableDishes();
        // This test must stay after the co_await, since the page can be destroyed during the wait
        // and apply may hold a plain pointer to it.
        if (page)
            apply(dishes);
    } catch (const std::exception& e) {
        // The failure is only logged. applyDishes() has not run when the request itself fails, so
        // m_catalogueLoaded is not set by it.
        qWarning().noquote() << QStringLiteral("加载菜品失败: ") + QString::fromUtf8(e.what());
    }
}
} // namespace

PosPage::PosPage(std::optional<qint64> tableId, std::optional<QString> tableName, QWidget* parent)
    : QWidget(parent)
    , m_tableId(tableId)
    , m_tableName(tableName)
{
    setObjectName(QStringLiteral("pos_page"));
    setFocusPolicy(Qt::StrongFocus);
    // The model comes first because buildOrderPanel() hands it to the cart view. The changed
    // signal is connected after building, as its handler uses the grid and the labels.
    m_cartModel = new PosCartModel(this);
    build();
    buildOrderFlow();
    connect(m_cartModel, &PosCartModel::changed, this, [this] {
        m_grid->setBadges(m_cartModel->cart().badges());
        refreshOrderPanel();
        refreshBottomBar();
    });
    // Called once by hand, so that the empty order and the button states are right before the
    // first change signal.
    refreshOrderPanel();
    refreshBottomBar();

    loadDishes();
    loadOperatorName();
    // After the first frame: the screen takes the keyboard; a table's stored unpaid orders
    // are loaded and offered for checkout at once.
    QPointer<PosPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->setFocus();
        // A role that may order but not pay (a waiter adding dishes) gets no checkout.
        if (self->isTableMode() && self->cart().isEmpty() && self->mayPay())
            self->showCheckoutDialog(); // with an empty cart: the table's stored orders
    });
}

PosPage::~PosPage() = default;

// The role is read afresh on each call, whereas buildBottomBar() asks while building, so the
// caption and icon it picks reflect the role of that moment.
bool PosPage::mayPay()
{
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("order_pay"));
}

// True only for a role that may order but not pay. With both rights, or with neither, the answer
// is false and the counter shows 结账.
bool PosPage::counterSubmits()
{
    // A role that may neither pay nor order keeps 结账, which tells it that it has no right.
    const QString role = RoleHelper::getCurrentRole();
    return !RoleHelper::hasPermissionForRole(role, QStringLiteral("order_pay"))
        && RoleHelper::hasPermissionForRole(role, QStringLiteral("order_create"));
}

const PosCart& PosPage::cart() const
{
    return m_cartModel->cart();
}

QString PosPage::tableNameOrCounter() const
{
    // Only a missing name gives the counter's label; a name that is present but empty is returned
    // as it is.
    return m_tableName ? *m_tableName : QStringLiteral("柜台");
}

// ===== Building =====

void PosPage::build()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_topBar = new TopBar(
        m_tableName ? QStringLiteral("收银台 - ") + *m_tableName : QStringLiteral("收银台"), true, this);
    col->addWidget(m_topBar);
    // The back arrow asks before it drops a cart, as Esc does.
    connect(m_topBar, &TopBar::backRequested, this, [this] {
        if (cart().isEmpty())
            leaveScreen();
        else
            showExitConfirmDialog();
    });

    // The body must exist before the two build calls below, which create their widgets as its
    // children.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("pos_body"));
    m_split = new QBoxLayout(QBoxLayout::LeftToRight, m_body);
    m_split->setContentsMargins(0, 0, 0, 0);
    m_split->setSpacing(0);
    m_dishSide = buildDishSide();
    m_orderPanel = buildOrderPanel();
    // Stretch 5 to 4 gives the order panel about 4/9 of the width. applyArrangement() uses the
    // same fraction, so change both together.
    m_split->addWidget(m_dishSide, 5);
    m_split->addWidget(m_orderPanel, 4);
    col->addWidget(m_body, 1);

    // The notice floats over the page outside any layout; placeAddedNotice() sets its position.
    m_addedNotice = new QFrame(this);
    m_addedNotice->setObjectName(QStringLiteral("pos_added_notice"));
    m_addedNotice->setAttribute(Qt::WA_StyledBackground, true);
    // Taps pass through to whatever lies under the notice, so it does not block the grid while it
    // shows.
    m_addedNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* noticeRow = new QHBoxLayout(m_addedNotice);
    noticeRow->setContentsMargins(12, 8, 14, 8);
    noticeRow->setSpacing(6);
    auto* tick = new QLabel(m_addedNotice);
    tick->setPixmap(PosIcons::pixmap(PosIcons::Kind::Tick, Qt::white, 18));
    auto* noticeText = new QLabel(m_addedNotice);
    noticeText->setObjectName(QStringLiteral("pos_added_notice_text"));
    // Plain text shows characters such as < as typed instead of reading them as markup.
    noticeText->setTextFormat(Qt::PlainText);
    noticeRow->addWidget(tick);
    noticeRow->addWidget(noticeText);
    m_addedNotice->hide();
}

QWidget* PosPage::buildDishSide()
{
    auto* side = new QWidget(m_body);
    side->setObjectName(QStringLiteral("pos_dish_side"));
    auto* col = new QVBoxLayout(side);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_categoryBar = new PosCategoryBar(side);
    m_grid = new PosDishGrid(side);
    col->addWidget(m_categoryBar);
    col->addWidget(m_grid, 1);
    connect(m_categoryBar, &PosCategoryBar::categoryChosen, this, &PosPage::selectCategory);
    connect(m_grid, &PosDishGrid::dishTapped, this, &PosPage::addDish);
    // The grid gets a pointer to the member, not to a temporary list, and no rows yet. The pointer
    // stays good when applyDishes() assigns new content, but the rows must then be set again.
    m_grid->setCatalogue(&m_dishes, {});
    return side;
}

QWidget* PosPage::buildOrderPanel()
{
    auto* panel = new QFrame(m_body);
    panel->setObjectName(QStringLiteral("pos_order_panel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 10);
    header->setSpacing(8);
    auto* cartIcon = new QLabel(panel);
    cartIcon->setPixmap(PosIcons::pixmap(PosIcons::Kind::Cart, Qt::white, 22));
    m_orderTitle = new QLabel(QStringLiteral("当前订单"), panel);
    m_orderTitle->setObjectName(QStringLiteral("pos_order_title"));
    m_orderCount = new QLabel(panel);
    m_orderCount->setObjectName(QStringLiteral("pos_order_count"));
    header->addWidget(cartIcon);
    header->addWidget(m_orderTitle);
    header->addStretch(1);
    header->addWidget(m_orderCount);
    col->addLayout(header);

    m_cartView = new PosCartView(m_cartModel, panel);
    col->addWidget(m_cartView, 1);
    connect(m_cartView, &PosCartView::minusClicked, this, [this](quint64 key) {
        // The signal carries only the line's key, so the quantity is read from the cart at the
        // moment of the click: a line at 3 asks for 2, a line at 1 asks for 0. A key no longer in
        // the cart does nothing.
        if (const OrderItem* l = cart().find(key))
            updateItemQuantity(key, l->quantity - 1);
    });
    connect(m_cartView, &PosCartView::plusClicked, this, [this](quint64 key) {
        if (const OrderItem* l = cart().find(key))
            updateItemQuantity(key, l->quantity + 1);
    });
    connect(m_cartView, &PosCartView::quantityClicked, this, &PosPage::showQuantityEditDialog);
    connect(m_cartView, &PosCartView::urgeClicked, this, &PosPage::urgeDish);
    connect(m_cartView, &PosCartView::remarkClicked, this, &PosPage::showRemarkDialog);
    connect(m_cartView, &PosCartView::removeClicked, this, &PosPage::removeItem);
    // The selected line is the one that the 退菜 and 催菜 buttons of the bottom bar act on.
    connect(m_cartView, &PosCartView::tileClicked, this, [this](quint64 key) { m_cartModel->select(key); });

    // The placeholder and the cart view both sit in this column with stretch 1;
    // refreshOrderPanel() shows one and hides the other, so the visible one fills the space.
    m_cartEmpty = new QWidget(panel);
    m_cartEmpty->setObjectName(QStringLiteral("pos_cart_empty"));
    auto* emptyCol = new QVBoxLayout(m_cartEmpty);
    emptyCol->addStretch(1);
    auto* emptyIcon = new QLabel(m_cartEmpty);
    emptyIcon->setPixmap(PosIcons::pixmap(PosIcons::Kind::Cart, Theme::kBarSlate, 56));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyText = new QLabel(QStringLiteral("点击左侧菜品添加"), m_cartEmpty);
    emptyText->setObjectName(QStringLiteral("pos_cart_empty_text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyCol->addWidget(emptyIcon);
    emptyCol->addWidget(emptyText);
    emptyCol->addStretch(1);
    col->addWidget(m_cartEmpty, 1);

    col->addWidget(buildBottomBar());
    return panel;
}

QWidget* PosPage::buildBottomBar()
{
    // build() assigns m_orderPanel only after buildOrderPanel() has returned, so during that call
    // the body serves as parent. Adding the bar to the panel's layout then moves it into the
    // panel.
    auto* bar = new QFrame(m_orderPanel ? m_orderPanel : m_body);
    bar->setObjectName(QStringLiteral("pos_bottom_bar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    // Totals and buttons side by side; on a narrow panel the buttons go under the totals.
    m_barLayout = new QBoxLayout(QBoxLayout::LeftToRight, bar);
    m_barLayout->setContentsMargins(16, 10, 12, 12);
    m_barLayout->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The leading stretch keeps the buttons at the right edge, also when they stand under the
    // totals.
    row->addStretch(1);

    auto* totals = new QVBoxLayout;
    totals->setSpacing(0);
    auto* totalRow = new QHBoxLayout;
    totalRow->setSpacing(6);
    auto* caption = new QLabel(QStringLiteral("合计"), bar);
    caption->setObjectName(QStringLiteral("pos_total_caption"));
    m_total = new QLabel(bar);
    m_total->setObjectName(QStringLiteral("pos_total"));
    totalRow->addWidget(caption, 0, Qt::AlignBottom);
    totalRow->addWidget(m_total, 0, Qt::AlignBottom);
    totalRow->addStretch(1);
    m_billDetail = new QLabel(bar);
    m_billDetail->setObjectName(QStringLiteral("pos_bill_detail"));
    totals->addLayout(totalRow);
    totals->addWidget(m_billDetail);
    m_barLayout->addLayout(totals, 1);
    m_barLayout->addLayout(row);

    const bool table = isTableMode();
    // At the counter a role that may not take money (a waiter) sends the cart to the kitchen
    // unpaid; the cashier settles it at the checkout desk.
    const bool submits = table || counterSubmits();
    // 下单 appears at a table for any role, and at the counter only when counterSubmits() holds;
    // otherwise the button reads 结账. Text and icon both follow from submits, so they cannot
    // disagree.
    m_mainButton = new QPushButton(submits ? QStringLiteral("下单") : QStringLiteral("结账"), bar);
    m_mainButton->setObjectName(QStringLiteral("pos_main_button"));
    m_mainButton->setProperty("tableMode", table);
    m_mainButton->setAccessibleName(m_mainButton->text());
    m_mainButton->setIcon(
        PosIcons::icon(submits ? PosIcons::Kind::Send : PosIcons::Kind::Payment, Qt::white, 20));
    m_mainButton->setFocusPolicy(Qt::NoFocus);
    m_mainButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_mainButton);
    connect(m_mainButton, &QPushButton::clicked, this, &PosPage::mainAction);

    // The second button is created in table mode only, since there the main button is taken by 下单.
    // Code that touches m_checkoutButton has to allow for the counter, where this method does not
    // create it.
    if (table) {
        m_checkoutButton = new QPushButton(QStringLiteral("结账"), bar);
        m_checkoutButton->setObjectName(QStringLiteral("pos_checkout"));
        m_checkoutButton->setAccessibleName(QStringLiteral("结账"));
        m_checkoutButton->setIcon(PosIcons::icon(PosIcons::Kind::Payment, Qt::white, 20));
        m_checkoutButton->setFocusPolicy(Qt::NoFocus);
        m_checkoutButton->setCursor(Qt::PointingHandCursor);
        row->addWidget(m_checkoutButton);
        connect(m_checkoutButton, &QPushButton::clicked, this, &PosPage::showCheckoutDialog);
        // A waiter sends dishes with 下单; the cashier takes the money.
        m_checkoutButton->setVisible(mayPay());
    }

    m_hangButton = barIconButton(
        bar, QStringLiteral("pos_hang"), QStringLiteral("挂单"), PosIcons::Kind::Pause, kGreyIcon);
    m_refundButton = barIconButton(bar, QStringLiteral("pos_refund"), QStringLiteral("退菜"),
        PosIcons::Kind::RemoveFromCart, Theme::kError);
    m_urgeButton = barIconButton(
        bar, QStringLiteral("pos_urge"), QStringLiteral("催菜"), PosIcons::Kind::Bell, kOrange);
    m_moreButton = barIconButton(
        bar, QStringLiteral("pos_more"), QStringLiteral("更多"), PosIcons::Kind::Dots, kGreyIcon);
    for (QToolButton* b : { m_hangButton, m_refundButton, m_urgeButton, m_moreButton })
        row->addWidget(b);
    connect(m_hangButton, &QToolButton::clicked, this, &PosPage::hangOrder);
    // The button acts on the selected line, and without a selection nothing happens. The key is
    // fetched on the click, as the selection may have changed since the bar was built.
    connect(m_refundButton, &QToolButton::clicked, this, [this] {
        if (auto key = cart().selectedKey())
            removeItem(*key);
    });
    connect(m_urgeButton, &QToolButton::clicked, this, [this] {
        if (auto key = cart().selectedKey())
            urgeDish(*key);
    });
    connect(m_moreButton, &QToolButton::clicked, this, &PosPage::showMoreActions);
    return bar;
}

void PosPage::buildCategoryTabs()
{
    m_categoryBar->setCategories(m_categories, m_selectedCategory);
}

void PosPage::resizeEvent(QResizeEvent* event)
{
    // Arranging comes with every resize because both breakpoints depend on the page width, and the
    // notice has to follow the right edge.
    QWidget::resizeEvent(event);
    applyArrangement();
    placeAddedNotice();
}

void PosPage::applyArrangement()
{
    const auto dir
        = width() >= PosCatalog::kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_split->direction() != dir)
        m_split->setDirection(dir);
    // Worked out from the page width, because after a change of direction the panel may still have
    // its old size. Side by side, a page of 1058 gives 470 in whole numbers and keeps totals and
    // buttons in one row; 1057 gives 469 and stacks them. When the page itself is stacked, the
    // panel has its full width.
    const int panelWidth = dir == QBoxLayout::LeftToRight ? width() * 4 / 9 : width();
    const auto barDir = panelWidth >= 470 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_barLayout->direction() != barDir)
        m_barLayout->setDirection(barDir);
}

void PosPage::refreshOrderPanel()
{
    const PosCart& c = cart();
    const bool hasLines = !c.isEmpty();
    m_orderCount->setText(hasLines ? QString::number(c.size()) + QStringLiteral("道菜") : QString());
    m_cartView->setVisible(hasLines);
    m_cartEmpty->setVisible(!hasLines);
    // Urging is offered only once stored orders are loaded. The view learns this here alone among
    // the refresh steps, so call this method after changing m_loadedOrderIds too.
    m_cartView->setShowUrge(!m_loadedOrderIds.isEmpty());
}

void PosPage::refreshBottomBar()
{
    const PosCart& c = cart();
    m_total->setText(QStringLiteral("¥") + PosNumbers::money(finalAmount()));
    const QString detail = c.billDetail();
    m_billDetail->setText(detail);
    // Hiding the empty label also frees its line in the layout.
    m_billDetail->setVisible(!detail.isEmpty());
    const bool hasLines = !c.isEmpty();
    const bool selected = c.selected() != nullptr;
    // Sending and hanging need at least one line in the cart, while 退菜 and 催菜 need a selected one.
    m_mainButton->setEnabled(hasLines);
    m_hangButton->setEnabled(hasLines);
    m_refundButton->setEnabled(selected);
    m_urgeButton->setEnabled(selected);
    refreshOrderFlow();
}

void PosPage::placeAddedNotice()
{
    if (!m_addedNotice)
        return;
    // The notice is fitted to its text first, because its width sets the position: on a page of
    // 1000, a notice of 200 starts at 784 and ends 16 before the edge. raise() keeps it above its
    // siblings.
    m_addedNotice->adjustSize();
    m_addedNotice->move(width() - m_addedNotice->width() - 16, m_topBar->height() + 12);
    m_addedNotice->raise();
}

// ===== Catalogue =====

void PosPage::loadDishes()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The lambda can hold a plain this because fetchDishes() tests the QPointer before
    // calling it.
    fetchDishes(QPointer<PosPage>(this), [this](const RecordList& dishes) { applyDishes(dishes); });
}

void PosPage::loadOperatorName()
{
    const QString name = Prefs::getString(QStringLiteral("current_employee_name"));
    // An empty setting leaves m_operatorName as it was.
    if (!name.isEmpty())
        m_operatorName = name;
}

void PosPage::applyDishes(const RecordList& dishes)
{
    // From here until setCatalogue() the grid's row numbers still belong to the previous list.
    // Keep these steps in one go, without an await or a nested event loop, so that nothing paints
    // with stale rows.
    m_dishes = PosCatalog::fromRecords(dishes);
    m_categories = PosCatalog::categories(m_dishes);
    // The first category is chosen only when none is selected yet, so a reload keeps the user's
    // choice. With no categories the selection stays empty.
    if (!m_categories.isEmpty() && m_selectedCategory.isEmpty())
        m_selectedCategory = m_categories.first();
    m_catalogueLoaded = true;
    buildCategoryTabs();
    m_grid->setCatalogue(&m_dishes, filteredDishes());
}

void PosPage::selectCategory(const QString& category)
{
    // A tap on the current category sets the chip's state again but leaves the grid's rows alone.
    if (category == m_selectedCategory) {
        m_categoryBar->setSelected(category);
        return;
    }
    m_selectedCategory = category;
    m_categoryBar->setSelected(category);
    m_grid->setCatalogue(&m_dishes, filteredDishes());
}

QList<int> PosPage::filteredDishes() const
{
    // The result holds positions in m_dishes, not dishes, so it is valid only until that list is
    // replaced.
    return PosCatalog::filter(m_dishes, m_selectedCategory);
}
