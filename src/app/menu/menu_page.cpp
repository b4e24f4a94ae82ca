/*
 * Builds the dish management page, with tabs for dishes, sets and specs behind a loading page, and
 * runs the actions started there. Data takes one path: reload() triggers the load gate, the gate
 * runs loadData(), which fills m_dishes, m_dishSets and m_categories, and rebuild() redraws the
 * tabs from those members. Writes to a dish pass through runDishWrite(), which marks the dish busy
 * in the model, while deleting a set goes through runGuarded() with the pressed button. The page
 * may be destroyed during a wait, so coroutines that touch it afterwards hold a QPointer and test
 * it first.
 */
#include "app/menu/menu_page.h"
#include "app/shell/theme.h"
#include "app/widgets/elided_label.h"

#include "app/menu/dish_dialog.h"
#include "app/menu/dish_image_picker.h"
#include "app/menu/dish_import_dialogs.h"
#include "app/menu/dish_list_view.h"
#include "app/menu/dish_set_dialog.h"
#include "app/menu/spec_detail_sheet.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "core/client/api_client.h"
#include "core/menu/dish_images.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace
{

// The fallback stands in only for a missing or null value; a stored empty string is returned as it
// is.
QString textOf(const Record& r, const QString& key, const QString& fallback = {})
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v.toString();
}

// Gives 0 when the id is missing or integerValue() cannot read it, so 0 reaches object names and
// calls as the "no id" value.
qint64 idOf(const Record& r)
{
    return integerValue(r.value(QStringLiteral("id"))).value_or(0);
}

// Two fixed decimals, without an exponent: 12.5 becomes "12.50". Null, unreadable text, infinity
// and NaN all become "0.00".
QString money(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return QString::number(ok && std::isfinite(d) ? d : 0.0, 'f', 2);
}

// Later, not now: the list is rebuilt from inside the handlers of its own buttons.
void clearLayout(QLayout* layout)
{
    // takeAt() hands the item over, so it is deleted here, after its widget has been read from it.
    // Deleting the item does not delete the widget. Widgets inside a nested layout would not be
    // reached; the layouts cleared here hold only widgets and stretches at their top level.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget lives on until the event loop deletes it. It is hidden at once so that it
            // does not show beside its replacement, and its name is cleared so that a lookup by
            // name finds only the new widget.
            w->hide();
            w->setObjectName({});
            w->deleteLater();
        }
        delete item;
    }
}

// A dish of the spec tab: name, category | ¥price, an arrow.
class SpecDishDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kHeight = 60;
    // The height is the same for every row, which the uniform item sizes set in buildSpecTab()
    // depend on. The width is at least 300, even while the view is still narrower.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(qMax(option.rect.width(), 300), kHeight);
    }
    // The row is drawn entirely from the record under RecordRole. The view shares one painter
    // between rows, so pen and font are put back by save() and restore().
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Record dish = index.data(DishListModel::RecordRole).toMap();
        const QRect r = option.rect.adjusted(16, 0, -16, 0);
        p->save();
        p->setPen(Theme::kDivider);
        p->drawLine(r.bottomLeft(), r.bottomRight());
        QFont title = option.font;
        title.setPixelSize(15);
        p->setFont(title);
        p->setPen(Theme::kText);
        const QFontMetrics tfm(title);
        // drawText() with a point takes the baseline, so the ascent is added to place the top of
        // the text 8 pixels below the row's top. The name is cut 40 pixels short of the right
        // edge: 30 for the arrow's box and about 10 as a gap.
        p->drawText(QPoint(r.left(), r.top() + 8 + tfm.ascent()),
            tfm.elidedText(textOf(dish, QStringLiteral("name")), Qt::ElideRight, r.width() - 40));
        QFont small = option.font;
        small.setPixelSize(12);
        p->setFont(small);
        p->setPen(Theme::kTextSoft);
        // Here the point is the baseline too, measured up from the bottom edge: in a row of 60 it
        // lies 49 pixels below the top.
        p->drawText(QPoint(r.left(), r.bottom() - 10),
            textOf(dish, QStringLiteral("category")) + QStringLiteral(" | ¥")
                + money(dish.value(QStringLiteral("price"))));
        p->setPen(Theme::kTextLight);
        p->setFont(title);
        p->drawText(QRect(r.right() - 30, r.top(), 30, r.height()), Qt::AlignCenter, QStringLiteral("›"));
        p->restore();
    }
};

} // namespace

// onDishPressed() negates this result, so a dish without a readable flag counts as available and
// its first press writes 0.
bool dishAvailable(const Record& dish)
{
    const auto v = integerValue(dish.value(QStringLiteral("is_available")));
    return !v || *v == 1;
}

// The default is the opposite of dishAvailable(): without a readable value the flag is off, so the
// first press on the sold-out control writes 1.
bool dishFlag(const Record& dish, const QString& key)
{
    return integerValue(dish.value(key)).value_or(0) == 1;
}

// A fixed list, built on the first call and shared by reference afterwards. It is independent of
// m_categories, which loadData() collects from the dishes and which may hold other names.
const QStringList& MenuPage::categoryChoices()
{
    static const QStringList list { QStringLiteral("热菜"), QStringLiteral("凉菜"), QStringLiteral("汤类"),
        QStringLiteral("主食"), QStringLiteral("饮品"), QStringLiteral("小吃"), QStringLiteral("其他") };
    return list;
}

const QStringList& MenuPage::stationChoices()
{
    static const QStringList list { QStringLiteral("热菜间"), QStringLiteral("凉菜间"),
        QStringLiteral("面点间"), QStringLiteral("酒水间") };
    return list;
}

QString MenuPage::placeholderFor(const QString& category)
{
    return dishPlaceholderFor(category);
}

// Opens the question without a nested event loop: open() returns at once and the coroutine sleeps
// until the dialog reports its result. Whatever closes the dialog other than the delete button
// counts as a no.
QCoro::Task<bool> confirmDelete(QWidget* parent, QString text)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirm_delete_dialog"));
    dialog->setWindowTitle(QStringLiteral("确认删除"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("确认删除"), dialog);
    Theme::setRole(title, "heading");
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("confirm_delete_text"));
    // The text contains names typed by users. With automatic detection a name holding tags would
    // be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* no = new QPushButton(QStringLiteral("取消"), dialog);
    no->setObjectName(QStringLiteral("confirm_delete_no"));
    Theme::setKind(no, Theme::Kind::Plain);
    auto* yes = new QPushButton(QStringLiteral("删除"), dialog);
    yes->setObjectName(QStringLiteral("confirm_delete_yes"));
    Theme::setKind(yes, Theme::Kind::Danger);
    row->addStretch(1);
    row->addWidget(no);
    row->addWidget(yes);
    layout->addLayout(row);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog is a child of parent and can be deleted along with it; the guard then turns null
    // and the cleanup below is skipped.
    QPointer<QDialog> guard(dialog);
    dialog->open();
    // finished carries the result code for both buttons and for Escape, so a single wait covers
    // every way of answering.
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    co_return answer == QDialog::Accepted;
}

// The order matters: the widgets and models of all three tabs must exist before rebuild() fills
// them, and the gate must exist before reload() triggers it.
MenuPage::MenuPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("menu_page"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* bar = new TopBar(QStringLiteral("菜品管理"), true, this);
    auto* importButton = new QToolButton(bar);
    importButton->setObjectName(QStringLiteral("menu_import"));
    importButton->setText(QStringLiteral("批量导入"));
    importButton->setToolTip(QStringLiteral("批量导入"));
    // The cast relies on TopBar using a QHBoxLayout. Inserting at count() - 1 puts the button
    // before the bar's last item instead of after it.
    auto* barRow = static_cast<QHBoxLayout*>(bar->layout());
    barRow->insertWidget(barRow->count() - 1, importButton);
    connect(importButton, &QToolButton::clicked, this, &MenuPage::showImportDialog);
    root->addWidget(bar);

    // The pages are addressed by position: 0 is the spinner and 1 the tabs, in the order they are
    // added below. reload() and loadData() use these bare numbers, so a page inserted earlier
    // would break them.
    m_stack = new QStackedWidget(this);
    root->addWidget(m_stack, 1);
    auto* busy = new QWidget(m_stack);
    auto* busyLayout = new QVBoxLayout(busy);
    auto* spinner = new Spinner(busy, Theme::kPrimary);
    spinner->setObjectName(QStringLiteral("menu_loading"));
    spinner->setFixedSize(36, 36);
    spinner->setRunning(true);
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(busy);

    auto* tabs = new QTabWidget(m_stack);
    tabs->setObjectName(QStringLiteral("menu_tabs"));
    m_stack->addWidget(tabs);

    auto* dishTab = new QWidget(tabs);
    auto* dishLayout = new QVBoxLayout(dishTab);
    auto* catScroll = new QScrollArea(dishTab);
    catScroll->setFrameShape(QFrame::NoFrame);
    catScroll->setWidgetResizable(true);
    catScroll->setFixedHeight(48);
    catScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Parent of the category chips. selectCategory() searches its children, so every chip has to
    // be created under this widget.
    m_categoryBar = new QWidget(catScroll);
    m_categoryLayout = new QHBoxLayout(m_categoryBar);
    m_categoryLayout->setContentsMargins(0, 0, 0, 0);
    catScroll->setWidget(m_categoryBar);
    dishLayout->addWidget(catScroll);

    auto* countRow = new QHBoxLayout;
    m_count = new QLabel(dishTab);
    m_count->setObjectName(QStringLiteral("dish_count"));
    auto* add = new QPushButton(QStringLiteral("添加菜品"), dishTab);
    add->setObjectName(QStringLiteral("dish_add"));
    // The lambda drops the checked argument of clicked() and lets the default empty record select
    // add mode.
    connect(add, &QPushButton::clicked, this, [this] { showDishDialog(); });
    countRow->addWidget(m_count);
    countRow->addStretch(1);
    countRow->addWidget(add);
    dishLayout->addLayout(countRow);

    // One painted card per row: thousands of dishes stay cheap to show and to scroll.
    m_dishModel = new DishListModel(this);
    m_dishView = new QListView(dishTab);
    m_dishView->setObjectName(QStringLiteral("dish_list"));
    m_dishView->setModel(m_dishModel);
    auto* delegate = new DishCardDelegate(m_dishModel, m_dishView);
    m_dishView->setItemDelegate(delegate);
    // Lets the view measure one row and use that size for the rest, so the card delegate has to
    // give all rows the same size.
    m_dishView->setUniformItemSizes(true);
    m_dishView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_dishView->setSelectionMode(QAbstractItemView::NoSelection);
    m_dishView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_dishView->setFrameShape(QFrame::NoFrame);
    m_dishView->setMouseTracking(true);
    // Set on the viewport because that is the widget under the pointer; it covers the whole area
    // in which the rows are drawn.
    m_dishView->viewport()->setCursor(Qt::PointingHandCursor);
    Theme::setRole(m_dishView, "plain");
    // The part travels as a plain int, since the page's header does not know the delegate;
    // onDishPressed() casts it back.
    connect(delegate, &DishCardDelegate::pressed, this,
        [this](qint64 id, DishCardDelegate::Part part) { onDishPressed(id, int(part)); });
    m_dishEmpty = new QLabel(QStringLiteral("暂无菜品"), dishTab);
    m_dishEmpty->setObjectName(QStringLiteral("dish_empty"));
    Theme::setRole(m_dishEmpty, "muted");
    m_dishEmpty->setAlignment(Qt::AlignCenter);
    // The label and the list both take the free space, but rebuildDishList() shows only one of
    // them at a time.
    dishLayout->addWidget(m_dishEmpty, 1);
    dishLayout->addWidget(m_dishView, 1);
    tabs->addTab(dishTab, QStringLiteral("菜品列表"));
    tabs->addTab(buildSetTab(), QStringLiteral("套餐管理"));
    tabs->addTab(buildSpecTab(), QStringLiteral("规格管理"));

    m_gate = new LoadGate([this] { return loadData(); }, this);
    connect(m_gate, &LoadGate::finished, this, &MenuPage::loaded);
    // Puts the empty state into all tabs first, so they are consistent even if the first load
    // fails. reload() then covers them with the spinner.
    rebuild();
    reload();
}

MenuPage::~MenuPage() = default;

// Shows the spinner and asks for a load without waiting for the data. Callers that need the new
// lists must await the gate, as reloadAndWait() does.
void MenuPage::reload()
{
    m_stack->setCurrentIndex(0);
    m_gate->trigger();
}

bool MenuPage::isLoading() const
{
    return m_gate->isLoading();
}
int MenuPage::loadsStarted() const
{
    return m_gate->loadsStarted();
}

// The work of one load, started by the gate. Both lists are fetched before any member changes, so
// a failure of the second request also leaves the dishes of the earlier load in place.
QCoro::Task<void> MenuPage::loadData()
{
    QPointer<MenuPage> self(this);
    m_stack->setCurrentIndex(0);
    try {
        // No member is touched between the two requests, so one test of self after the second
        // covers both waits.
        RecordList dishes = co_await ApiClient::getDishes(ApiClient::Read::Strict);
        RecordList sets = co_await ApiClient::getDishSets(ApiClient::Read::Strict);
        if (!self)
            co_return;
        // Entry 0 stands for all dishes; filteredDishes() tests for that index and not for the
        // text.
        QStringList categories { QStringLiteral("全部") };
        for (const Record& d : dishes) {
            const QString c = textOf(d, QStringLiteral("category"));
            // Categories keep the order in which they first appear: dishes in 汤类, 热菜, 汤类 give 全部,
            // 汤类, 热菜. A dish without a category adds no entry and is found only under 全部.
            if (!c.isEmpty() && !categories.contains(c))
                categories << c;
        }
        m_dishes = std::move(dishes);
        m_dishSets = std::move(sets);
        m_categories = categories;
        // A category beyond a shortened list falls back to all dishes.
        if (m_selectedCategory >= m_categories.size())
            m_selectedCategory = 0;
    } catch (const std::exception& e) {
        // The request can also fail after the page is gone, so this path needs the same test
        // before members are used below.
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载"), QString::fromUtf8(e.what()));
    }
    // Reached after a success and after a reported failure alike. In the second case the tabs
    // return with the lists they had before.
    m_stack->setCurrentIndex(1);
    rebuild();
}

// Returns a copy in the order of m_dishes. Names are compared exactly, with no trimming or folding
// of case.
RecordList MenuPage::filteredDishes() const
{
    if (m_selectedCategory == 0)
        return m_dishes;
    // value() gives an empty string for an index outside the list where operator[] would assert;
    // loadData() keeps the index in range after each successful load.
    const QString c = m_categories.value(m_selectedCategory);
    RecordList out;
    for (const Record& d : m_dishes)
        if (d.value(QStringLiteral("category")).toString() == c)
            out << d;
    return out;
}

// Redraws everything from the members and requests nothing, so it can run before the first load
// and after a failed one.
void MenuPage::rebuild()
{
    rebuildCategories();
    rebuildDishList();
    rebuildSetList();
    // The spec tab lists every dish, whatever the category.
    m_specEmpty->setVisible(m_dishes.isEmpty());
    m_specView->setVisible(!m_dishes.isEmpty());
    m_specModel->setDishes(m_dishes);
}

void MenuPage::rebuildCategories()
{
    clearLayout(m_categoryLayout);
    for (int i = 0; i < m_categories.size(); ++i) {
        auto* b = new QToolButton(m_categoryBar);
        // The index in the name is the link to selectCategory(), which finds the chip to check by
        // it. Both places must use the same pattern.
        b->setObjectName(QStringLiteral("menu_category_%1").arg(i));
        b->setText(m_categories[i]);
        b->setCheckable(true);
        b->setChecked(i == m_selectedCategory);
        Theme::setRole(b, "categoryChip");
        connect(b, &QToolButton::clicked, this, [this, i] { selectCategory(i); });
        m_categoryLayout->addWidget(b);
    }
    m_categoryLayout->addStretch(1);
}

// Runs inside a chip's own click, so the chips are kept and only their checked state changes. Of
// the tabs, only the dish list depends on the category.
void MenuPage::selectCategory(int index)
{
    m_selectedCategory = index;
    // A checkable button turns itself off when it is clicked while on; setting every chip here
    // switches the selected one back on. Chips waiting for deletion have lost their names and
    // cannot match.
    for (auto* b : m_categoryBar->findChildren<QToolButton*>())
        b->setChecked(b->objectName() == QStringLiteral("menu_category_%1").arg(index));
    rebuildDishList();
}

// Filters once, so that the count, the empty label and the model all describe the same selection.
void MenuPage::rebuildDishList()
{
    const RecordList shown = filteredDishes();
    m_count->setText(QStringLiteral("共 %1 道菜").arg(shown.size()));
    m_dishEmpty->setVisible(shown.isEmpty());
    m_dishView->setVisible(!shown.isEmpty());
    m_dishModel->setDishes(shown);
}

// Turns a press on a card into a dialog or a write. The write closures take the id and the target
// value along, not a row, because rows can shift while a write runs.
void MenuPage::onDishPressed(qint64 id, int part)
{
    // The press names a dish by id. If the model no longer holds that dish, nothing happens.
    const int row = m_dishModel->rowOf(id);
    if (row < 0)
        return;
    const Record dish = m_dishModel->record(row);
    switch (DishCardDelegate::Part(part)) {
    case DishCardDelegate::Card:
    case DishCardDelegate::Edit:
        showDishDialog(dish);
        break;
    case DishCardDelegate::SoldOut: {
        // The target is fixed at the press from the record on display: a stored 1 sends 0, and
        // anything else sends 1.
        const int soldOut = dishFlag(dish, QStringLiteral("is_sold_out")) ? 0 : 1;
        runDishWrite(
            id, [this, id, soldOut] { return toggleSoldOut(id, soldOut); }, QStringLiteral("操作"));
        break;
    }
    case DishCardDelegate::Available: {
        const int available = dishAvailable(dish) ? 0 : 1;
        runDishWrite(
            id, [this, id, available] { return toggleAvailable(id, available); }, QStringLiteral("操作"));
        break;
    }
    case DishCardDelegate::Delete: {
        const QString name = textOf(dish, QStringLiteral("name"));
        runDishWrite(
            id, [this, id, name] { return deleteDish(id, name); }, QStringLiteral("删除"));
        break;
    }
    }
}

namespace
{
// The write is a parameter, so its closure lives in this frame for the whole write.
QCoro::Task<void> dishWrite(
    QPointer<DishListModel> model, qint64 id, std::function<QCoro::Task<void>()> write, QString failureAction)
{
    // Nobody awaits this task, so exceptions have to end here. The second handler takes those not
    // derived from std::exception, so that the busy mark below is still cleared.
    try {
        co_await write();
    } catch (const std::exception& e) {
        Notices::failure(failureAction, QString::fromUtf8(e.what()));
    } catch (...) {
        Notices::failure(failureAction, QStringLiteral("未知错误"));
    }
    // Reached after success, failure and a declined question. If the mark stayed set,
    // runDishWrite() would ignore this dish from then on. The model belongs to the page and may
    // have gone with it.
    if (model)
        model->setBusy(id, false);
}
} // namespace

// One write per dish at a time: presses on a card whose write runs are ignored.
void MenuPage::runDishWrite(qint64 id, std::function<QCoro::Task<void>()> write, QString failureAction)
{
    if (m_dishModel->isBusy(id))
        return;
    // Must come before the call below: a QCoro task runs at once up to its first real wait, so a
    // write that ended immediately would clear the mark before it was set.
    m_dishModel->setBusy(id, true);
    // The returned task is dropped, and the coroutine goes on without an owner. For a deletion the
    // mark also covers the time the question is open.
    dishWrite(QPointer<DishListModel>(m_dishModel), id, std::move(write), std::move(failureAction));
}

QCoro::Task<void> MenuPage::reloadAndWait()
{
    QPointer<MenuPage> self(this);
    reload();
    // A wait is needed only while the gate is loading; otherwise the coroutine ends directly.
    if (self && isLoading())
        co_await m_gate->untilDone();
}

// Sends only the one changed field. If the request throws, the reload is skipped and the exception
// travels through the task to dishWrite(), which reports it.
QCoro::Task<void> MenuPage::toggleSoldOut(qint64 id, int soldOut)
{
    QPointer<MenuPage> self(this);
    Record fields;
    fields.insert(QStringLiteral("is_sold_out"), soldOut);
    co_await ApiClient::updateDish(id, fields);
    // Waiting for the reload keeps the card busy until the list has been refreshed, so a second
    // press works from the new value.
    if (self)
        co_await self->reloadAndWait();
}

// The switch shows what is stored: on a failure the record, and so the switch, is unchanged.
QCoro::Task<void> MenuPage::toggleAvailable(qint64 id, int available)
{
    QPointer<MenuPage> self(this);
    co_await ApiClient::setDishAvailable(id, available);
    if (self)
        co_await self->reloadAndWait();
}

QCoro::Task<void> MenuPage::deleteDish(qint64 id, QString name)
{
    QPointer<MenuPage> self(this);
    // A no ends the task normally, without a notice; dishWrite() then frees the card.
    const bool yes
        = co_await confirmDelete(this, QStringLiteral("确定要删除菜品\"") + name + QStringLiteral("\"吗？"));
    if (!yes || !self)
        co_return;
    co_await ApiClient::delDish(id);
    if (!self)
        co_return;
    reload();
    // The success notice waits for the reload. After this wait no member is used, so self need not
    // be tested again.
    if (isLoading())
        co_await m_gate->untilDone();
    Notices::success(QStringLiteral("删除成功"));
}

// Hands dialogs a way to refresh the page and wait for it, without a plain pointer to the page:
// once the page is gone, the function does nothing.
std::function<QCoro::Task<void>()> MenuPage::reloader()
{
    QPointer<MenuPage> self(this);
    // The capture of a coroutine lambda lives in the function object and not in the coroutine's
    // frame, so the caller must keep that object alive until the task has ended.
    return [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        self->reload();
        if (self->isLoading())
            co_await self->m_gate->untilDone();
    };
}

void MenuPage::showDishDialog(const Record& dish)
{
    auto* dialog = new DishDialog(dish, reloader(), this);
    dialog->open();
}

void MenuPage::showDishSetDialog(const Record& set)
{
    auto* dialog = new DishSetDialog(set, reloader(), this);
    dialog->open();
}

QWidget* MenuPage::buildSpecTab()
{
    // Created without a parent; addTab() in the constructor takes it over.
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* title = new QLabel(QStringLiteral("选择菜品管理规格"), tab);
    Theme::setRole(title, "section");
    col->addWidget(title);
    // A model of its own, filled by rebuild() with the unfiltered dishes, so that choosing a
    // category leaves this tab alone.
    m_specModel = new DishListModel(this);
    m_specView = new QListView(tab);
    m_specView->setObjectName(QStringLiteral("spec_dish_list"));
    m_specView->setModel(m_specModel);
    // setItemDelegate() does not take ownership, so the view is also given as the delegate's
    // parent.
    m_specView->setItemDelegate(new SpecDishDelegate(m_specView));
    m_specView->setUniformItemSizes(true);
    m_specView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_specView->setSelectionMode(QAbstractItemView::NoSelection);
    m_specView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_specView->setFrameShape(QFrame::NoFrame);
    m_specView->viewport()->setCursor(Qt::PointingHandCursor);
    connect(m_specView, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            showSpecDetail(m_specModel->record(index.row()));
    });
    m_specEmpty = new QLabel(QStringLiteral("暂无菜品"), tab);
    m_specEmpty->setObjectName(QStringLiteral("spec_dish_empty"));
    Theme::setRole(m_specEmpty, "muted");
    m_specEmpty->setAlignment(Qt::AlignCenter);
    col->addWidget(m_specEmpty, 1);
    col->addWidget(m_specView, 1);
    return tab;
}

// The sheet receives just the id and name of the dish and fetches the specs itself once
// popupSheet() runs.
SpecDetailSheet* MenuPage::showSpecDetail(const Record& dish)
{
    auto* sheet = new SpecDetailSheet(this, idOf(dish), textOf(dish, QStringLiteral("name")));
    sheet->popupSheet();
    return sheet;
}

void MenuPage::showImportDialog()
{
    // Both callbacks may run long after this method has returned, so they go through the guard.
    // The tasks they start report std::exception failures themselves, since nobody awaits them.
    QPointer<MenuPage> self(this);
    auto* dialog = DishImportDialogs::importDialog(
        this,
        [self] {
            if (self)
                self->downloadTemplate();
        },
        [self] {
            if (self)
                self->importFromExcel();
        });
    dialog->open();
}

// Uses no member of the page after the wait, so it needs no QPointer.
QCoro::Task<void> MenuPage::downloadTemplate()
{
    try {
        const QString path = co_await DishImportService::exportTemplate();
        Notices::success(QStringLiteral("模板已下载: ") + path);
    } catch (const std::exception& e) {
        Notices::error(QStringLiteral("下载模板失败: ") + QString::fromUtf8(e.what()));
    }
}

// Runs in the order file choice, progress dialog, import, result dialog. The progress dialog is
// taken down on success and on failure, before anything else is shown.
QCoro::Task<void> MenuPage::importFromExcel()
{
    QPointer<MenuPage> self(this);
    const QString path = DishImportDialogs::choose(this);
    // An empty path means there is nothing to import and ends the task without a notice.
    if (path.isEmpty() || !self)
        co_return;
    QPointer<QDialog> progress = DishImportDialogs::progressDialog(this);
    progress->open();
    ImportResult result;
    try {
        result = co_await DishImportService::importFromExcel(path);
    } catch (const std::exception& e) {
        // The progress dialog may have been deleted during the import. It is hidden first because
        // deleteLater() takes effect only in the event loop.
        if (progress) {
            progress->hide();
            progress->deleteLater();
        }
        Notices::error(QStringLiteral("导入失败: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (progress) {
        progress->hide();
        progress->deleteLater();
    }
    if (!self)
        co_return;
    // With a successCount of 0 the list has not changed, so the callback below starts no reload.
    const bool added = result.successCount > 0;
    auto* dialog = DishImportDialogs::resultDialog(this, result, [self, added] {
        if (self && added)
            self->reload();
    });
    dialog->open();
}

QWidget* MenuPage::buildSetTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("套餐列表"), tab);
    Theme::setRole(title, "section");
    auto* add = new QPushButton(QStringLiteral("添加套餐"), tab);
    add->setObjectName(QStringLiteral("set_add"));
    connect(add, &QPushButton::clicked, this, [this] { showDishSetDialog(); });
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(add);
    col->addLayout(head);
    auto* scroll = new QScrollArea(tab);
    scroll->setObjectName(QStringLiteral("set_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The container and its layout stay for the life of the page; rebuildSetList() replaces only
    // the cards in them.
    m_setList = new QWidget(scroll);
    m_setLayout = new QVBoxLayout(m_setList);
    scroll->setWidget(m_setList);
    col->addWidget(scroll, 1);
    return tab;
}

void MenuPage::rebuildSetList()
{
    clearLayout(m_setLayout);
    if (m_dishSets.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("暂无套餐"), m_setList);
        empty->setObjectName(QStringLiteral("set_empty"));
        Theme::setRole(empty, "muted");
        empty->setAlignment(Qt::AlignCenter);
        m_setLayout->addWidget(empty);
    }
    for (const Record& set : m_dishSets)
        m_setLayout->addWidget(buildSetCard(set));
    // Takes up the spare height, so that a few cards stay at the top and are not spread over the
    // area.
    m_setLayout->addStretch(1);
}

QWidget* MenuPage::buildSetCard(const Record& set)
{
    const qint64 id = idOf(set);
    // The id goes into the names of the card and its parts, which keeps them distinct between
    // sets.
    auto* card = new QFrame(m_setList);
    card->setObjectName(QStringLiteral("set_card_%1").arg(id));
    Theme::setRole(card, "outlined");
    auto* col = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    auto* name = new ElidedLabel(textOf(set, QStringLiteral("name")), card);
    name->setObjectName(QStringLiteral("set_name_%1").arg(id));
    Theme::setRole(name, "strong");
    auto* price = new QLabel(QStringLiteral("¥") + money(set.value(QStringLiteral("price"))), card);
    price->setObjectName(QStringLiteral("set_price_%1").arg(id));
    Theme::setTone(price, Theme::Tone::Accent);
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(price);
    col->addLayout(top);
    // The items are stored as one encoded field. If decoding yields none, the card has no chip row
    // at all.
    const RecordList items = decodeSetItems(set.value(QStringLiteral("items_json")));
    if (!items.isEmpty()) {
        auto* chips = new QHBoxLayout;
        for (int i = 0; i < items.size(); ++i) {
            // A quantity that cannot be read counts as one: 米饭 with 2 shows "米饭 x2", without a
            // quantity "米饭 x1".
            const auto qty = integerValue(items[i].value(QStringLiteral("quantity")));
            auto* chip = new QLabel(textOf(items[i], QStringLiteral("name")) + QStringLiteral(" x")
                    + (qty ? QString::number(*qty) : QStringLiteral("1")),
                card);
            chip->setObjectName(QStringLiteral("set_chip_%1_%2").arg(id).arg(i));
            chip->setTextFormat(Qt::PlainText);
            Theme::setRole(chip, "tag");
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        col->addLayout(chips);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("set_edit_%1").arg(id));
    edit->setToolTip(QStringLiteral("编辑"));
    edit->setText(QStringLiteral("✎"));
    edit->setAutoRaise(true);
    // The closure keeps its own copy of the record, since m_dishSets is replaced by every
    // successful load.
    connect(edit, &QToolButton::clicked, this, [this, set] { showDishSetDialog(set); });
    auto* del = new QToolButton(card);
    del->setObjectName(QStringLiteral("set_delete_%1").arg(id));
    del->setToolTip(QStringLiteral("删除"));
    del->setText(QStringLiteral("🗑"));
    del->setAutoRaise(true);
    const QString setName = textOf(set, QStringLiteral("name"));
    connect(del, &QToolButton::clicked, this, [this, del, id, setName] {
        runGuarded(
            del, [this, id, setName] { return deleteDishSet(id, setName); }, QStringLiteral("删除"));
    });
    actions->addWidget(edit);
    actions->addWidget(del);
    col->addLayout(actions);
    return card;
}

// Unlike deleteDish(), this does not wait for the reload it starts and shows no success notice. An
// exception from the request leaves through the task to runGuarded().
QCoro::Task<void> MenuPage::deleteDishSet(qint64 id, QString name)
{
    QPointer<MenuPage> self(this);
    const QString question = QStringLiteral("确定要删除套餐\"") + name + QStringLiteral("\"吗？");
    const bool yes = co_await confirmDelete(this, question);
    if (!yes || !self)
        co_return;
    co_await ApiClient::deleteDishSet(id);
    if (self)
        self->reload();
}
