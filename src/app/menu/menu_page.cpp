#include "app/menu/menu_page.h"

#include "app/menu/dish_dialog.h"
#include "app/menu/dish_image_picker.h"
#include "app/menu/dish_set_dialog.h"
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

const QSize kThumb(56, 56);

QString textOf(const Record& r, const QString& key, const QString& fallback = {})
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v.toString();
}

qint64 idOf(const Record& r)
{
    return integerValue(r.value(QStringLiteral("id"))).value_or(0);
}

QString money(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return QString::number(ok && std::isfinite(d) ? d : 0.0, 'f', 2);
}

// Thumbnails decoded once per file version.
QHash<QString, QPixmap>& thumbCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

QPixmap roundedThumb(const QImage& image)
{
    QPixmap out(kThumb);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kThumb.width(), kThumb.height()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(out.rect(), QColor(0xF5, 0xF5, 0xF5));
    if (!image.isNull()) {
        const QImage cover = image.scaled(kThumb, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage((kThumb.width() - cover.width()) / 2, (kThumb.height() - cover.height()) / 2, cover);
    } else {
        // The icon placeholder: a plate with fork and knife, faint grey.
        p.setOpacity(0.4);
        p.setPen(QPen(QColor(0x66, 0x66, 0x66), 2));
        p.drawEllipse(QPointF(28, 28), 10, 10);
        p.drawLine(QPointF(12, 16), QPointF(12, 40));
        p.drawLine(QPointF(44, 16), QPointF(44, 40));
    }
    return out;
}

// Later, not now: the list is rebuilt from inside the handlers of its own buttons.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setObjectName({});
            w->deleteLater();
        }
        delete item;
    }
}

class ClickFilter : public QObject
{
public:
    ClickFilter(QObject* parent, std::function<void()> onClick)
        : QObject(parent)
        , m_onClick(std::move(onClick))
    {
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            m_onClick();
        return false;
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

bool dishAvailable(const Record& dish)
{
    const auto v = integerValue(dish.value(QStringLiteral("is_available")));
    return !v || *v == 1;
}

bool dishFlag(const Record& dish, const QString& key)
{
    return integerValue(dish.value(key)).value_or(0) == 1;
}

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
    static const QStringList withPicture { QStringLiteral("热菜"), QStringLiteral("凉菜"),
        QStringLiteral("汤类"), QStringLiteral("主食"), QStringLiteral("饮品"), QStringLiteral("小吃") };
    const QString c = withPicture.contains(category) ? category : QStringLiteral("热菜");
    return QStringLiteral(":/assets/dish_images/placeholder_") + c + QStringLiteral(".png");
}

QCoro::Task<bool> confirmDelete(QWidget* parent, QString text)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirm_delete_dialog"));
    dialog->setWindowTitle(QStringLiteral("确认删除"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("确认删除"), dialog);
    title->setStyleSheet(QStringLiteral("font-size:17px;font-weight:bold;"));
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("confirm_delete_text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* no = new QPushButton(QStringLiteral("取消"), dialog);
    no->setObjectName(QStringLiteral("confirm_delete_no"));
    auto* yes = new QPushButton(QStringLiteral("删除"), dialog);
    yes->setObjectName(QStringLiteral("confirm_delete_yes"));
    yes->setStyleSheet(QStringLiteral("color:#D32F2F;"));
    row->addStretch(1);
    row->addWidget(no);
    row->addWidget(yes);
    layout->addLayout(row);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<QDialog> guard(dialog);
    dialog->open();
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    co_return answer == QDialog::Accepted;
}

MenuPage::MenuPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("menu_page"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopBar(QStringLiteral("菜品管理"), true, this));

    m_stack = new QStackedWidget(this);
    root->addWidget(m_stack, 1);
    auto* busy = new QWidget(m_stack);
    auto* busyLayout = new QVBoxLayout(busy);
    auto* spinner = new Spinner(busy, QColor(0xC4, 0x1E, 0x3A));
    spinner->setObjectName(QStringLiteral("menu_loading"));
    spinner->setFixedSize(36, 36);
    spinner->setRunning(true);
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(busy);

    auto* tabs = new QTabWidget(m_stack);
    tabs->setObjectName(QStringLiteral("menu_tabs"));
    tabs->setStyleSheet(QStringLiteral("QTabBar::tab:selected{color:#C41E3A;}"));
    m_stack->addWidget(tabs);

    auto* dishTab = new QWidget(tabs);
    auto* dishLayout = new QVBoxLayout(dishTab);
    auto* catScroll = new QScrollArea(dishTab);
    catScroll->setFrameShape(QFrame::NoFrame);
    catScroll->setWidgetResizable(true);
    catScroll->setFixedHeight(48);
    catScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    connect(add, &QPushButton::clicked, this, [this] { showDishDialog(); });
    countRow->addWidget(m_count);
    countRow->addStretch(1);
    countRow->addWidget(add);
    dishLayout->addLayout(countRow);

    auto* listScroll = new QScrollArea(dishTab);
    listScroll->setObjectName(QStringLiteral("dish_list"));
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(listScroll);
    m_listLayout = new QVBoxLayout(m_list);
    listScroll->setWidget(m_list);
    dishLayout->addWidget(listScroll, 1);
    tabs->addTab(dishTab, QStringLiteral("菜品列表"));
    tabs->addTab(buildSetTab(), QStringLiteral("套餐管理"));

    m_gate = new LoadGate([this] { return loadData(); }, this);
    connect(m_gate, &LoadGate::finished, this, &MenuPage::loaded);
    rebuild();
    reload();
}

MenuPage::~MenuPage() = default;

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

QCoro::Task<void> MenuPage::loadData()
{
    QPointer<MenuPage> self(this);
    m_stack->setCurrentIndex(0);
    try {
        RecordList dishes = co_await ApiClient::getDishes(ApiClient::Read::Strict);
        RecordList sets = co_await ApiClient::getDishSets(ApiClient::Read::Strict);
        if (!self)
            co_return;
        QStringList categories { QStringLiteral("全部") };
        for (const Record& d : dishes) {
            const QString c = textOf(d, QStringLiteral("category"));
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
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载"), QString::fromUtf8(e.what()));
    }
    m_stack->setCurrentIndex(1);
    rebuild();
}

RecordList MenuPage::filteredDishes() const
{
    if (m_selectedCategory == 0)
        return m_dishes;
    const QString c = m_categories.value(m_selectedCategory);
    RecordList out;
    for (const Record& d : m_dishes)
        if (d.value(QStringLiteral("category")).toString() == c)
            out << d;
    return out;
}

void MenuPage::rebuild()
{
    rebuildCategories();
    rebuildDishList();
    rebuildSetList();
}

void MenuPage::rebuildCategories()
{
    clearLayout(m_categoryLayout);
    for (int i = 0; i < m_categories.size(); ++i) {
        auto* b = new QToolButton(m_categoryBar);
        b->setObjectName(QStringLiteral("menu_category_%1").arg(i));
        b->setText(m_categories[i]);
        b->setCheckable(true);
        b->setChecked(i == m_selectedCategory);
        b->setStyleSheet(QStringLiteral("QToolButton{padding:6px 14px;border-radius:14px;background:#F0F0F0;}"
                                        "QToolButton:checked{background:#C41E3A;color:white;}"));
        connect(b, &QToolButton::clicked, this, [this, i] { selectCategory(i); });
        m_categoryLayout->addWidget(b);
    }
    m_categoryLayout->addStretch(1);
}

void MenuPage::selectCategory(int index)
{
    m_selectedCategory = index;
    for (auto* b : m_categoryBar->findChildren<QToolButton*>())
        b->setChecked(b->objectName() == QStringLiteral("menu_category_%1").arg(index));
    rebuildDishList();
}

void MenuPage::rebuildDishList()
{
    m_thumbQueue.clear();
    clearLayout(m_listLayout);
    const RecordList shown = filteredDishes();
    m_count->setText(QStringLiteral("共 %1 道菜").arg(shown.size()));
    if (shown.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("暂无菜品"), m_list);
        empty->setObjectName(QStringLiteral("dish_empty"));
        empty->setStyleSheet(QStringLiteral("color:#999999;"));
        empty->setAlignment(Qt::AlignCenter);
        m_listLayout->addWidget(empty);
    }
    for (const Record& d : shown)
        m_listLayout->addWidget(buildDishCard(d));
    m_listLayout->addStretch(1);
}

QWidget* MenuPage::buildDishCard(const Record& dish)
{
    const qint64 id = idOf(dish);
    const bool available = dishAvailable(dish);
    const bool soldOut = dishFlag(dish, QStringLiteral("is_sold_out"));
    const bool must = dishFlag(dish, QStringLiteral("is_must_order"));

    auto* card = new QFrame(m_list);
    card->setObjectName(QStringLiteral("dish_card_%1").arg(id));
    card->setStyleSheet(
        QStringLiteral("#dish_card_%1{background:white;border:1px solid #EEEEEE;border-radius:8px;}")
            .arg(id));
    card->setCursor(Qt::PointingHandCursor);
    card->installEventFilter(new ClickFilter(card, [this, dish] { showDishDialog(dish); }));
    auto* row = new QHBoxLayout(card);
    row->addWidget(buildThumbnail(dish));

    auto* col = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* name = new QLabel(textOf(dish, QStringLiteral("name")), card);
    name->setObjectName(QStringLiteral("dish_name_%1").arg(id));
    name->setTextFormat(Qt::PlainText);
    QFont f = name->font();
    f.setBold(true);
    f.setStrikeOut(soldOut);
    name->setFont(f);
    name->setStyleSheet((available ? QStringLiteral("color:#1A1A1A;font-weight:bold;")
                                   : QStringLiteral("color:#666666;font-weight:bold;"))
        + (soldOut ? QStringLiteral("text-decoration:line-through;") : QString()));
    nameRow->addWidget(name);
    auto badge = [&](const QString& text, const QString& objectName, const QString& rgb) {
        auto* b = new QLabel(text, card);
        b->setObjectName(objectName);
        b->setStyleSheet(QStringLiteral("color:#%1;background:rgba(%2,0.2);border-radius:4px;padding:1px 4px;"
                                        "font-size:11px;")
                             .arg(rgb,
                                 rgb == QLatin1String("F57C00") ? QStringLiteral("245,124,0")
                                                                : QStringLiteral("211,47,47")));
        nameRow->addWidget(b);
    };
    if (must)
        badge(QStringLiteral("必点"), QStringLiteral("dish_must_badge_%1").arg(id), QStringLiteral("F57C00"));
    if (soldOut)
        badge(QStringLiteral("沽清"), QStringLiteral("dish_soldout_badge_%1").arg(id),
            QStringLiteral("D32F2F"));
    nameRow->addStretch(1);
    col->addLayout(nameRow);
    auto* meta = new QLabel(textOf(dish, QStringLiteral("category")) + QStringLiteral(" | ")
            + textOf(dish, QStringLiteral("kitchen_station"), QStringLiteral("热菜间")),
        card);
    meta->setTextFormat(Qt::PlainText);
    meta->setStyleSheet(QStringLiteral("color:#666666;font-size:12px;"));
    col->addWidget(meta);
    auto* price = new QLabel(QStringLiteral("¥") + money(dish.value(QStringLiteral("price")))
            + QStringLiteral(" / ") + textOf(dish, QStringLiteral("unit"), QStringLiteral("份")),
        card);
    price->setObjectName(QStringLiteral("dish_price_%1").arg(id));
    price->setTextFormat(Qt::PlainText);
    price->setStyleSheet(QStringLiteral("color:#C41E3A;"));
    col->addWidget(price);
    row->addLayout(col, 1);

    auto* controls = new QVBoxLayout;
    auto* sw = new QCheckBox(card);
    sw->setObjectName(QStringLiteral("dish_available_%1").arg(id));
    sw->setChecked(available);
    sw->setStyleSheet(
        QStringLiteral("QCheckBox::indicator{width:36px;height:20px;border-radius:10px;background:#BDBDBD;}"
                       "QCheckBox::indicator:checked{background:#2E7D32;}"));
    connect(sw, &QCheckBox::clicked, this, [this, sw, id](bool on) {
        runGuarded(
            sw, [this, sw, id, on] { return toggleAvailable(sw, id, on ? 1 : 0); }, QStringLiteral("操作"));
    });
    controls->addWidget(sw, 0, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    auto* sold = new QToolButton(card);
    sold->setObjectName(QStringLiteral("dish_soldout_%1").arg(id));
    sold->setToolTip(soldOut ? QStringLiteral("取消沽清") : QStringLiteral("标记沽清"));
    sold->setText(soldOut ? QStringLiteral("✔") : QStringLiteral("⊘"));
    sold->setStyleSheet(soldOut ? QStringLiteral("color:#2E7D32;") : QStringLiteral("color:#F57C00;"));
    sold->setAutoRaise(true);
    connect(sold, &QToolButton::clicked, this, [this, sold, id, soldOut] {
        runGuarded(
            sold, [this, id, soldOut] { return toggleSoldOut(id, soldOut ? 0 : 1); }, QStringLiteral("操作"));
    });
    auto* edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("dish_edit_%1").arg(id));
    edit->setToolTip(QStringLiteral("编辑"));
    edit->setText(QStringLiteral("✎"));
    edit->setAutoRaise(true);
    connect(edit, &QToolButton::clicked, this, [this, dish] { showDishDialog(dish); });
    auto* del = new QToolButton(card);
    del->setObjectName(QStringLiteral("dish_delete_%1").arg(id));
    del->setToolTip(QStringLiteral("删除"));
    del->setText(QStringLiteral("🗑"));
    del->setAutoRaise(true);
    const QString dishName = textOf(dish, QStringLiteral("name"));
    connect(del, &QToolButton::clicked, this, [this, del, id, dishName] {
        runGuarded(
            del, [this, id, dishName] { return deleteDish(id, dishName); }, QStringLiteral("删除"));
    });
    buttons->addWidget(sold);
    buttons->addWidget(edit);
    buttons->addWidget(del);
    controls->addLayout(buttons);
    row->addLayout(controls);
    return card;
}

QWidget* MenuPage::buildThumbnail(const Record& dish)
{
    const qint64 id = idOf(dish);
    auto* label = new QLabel(m_list);
    label->setObjectName(QStringLiteral("dish_thumb_%1").arg(id));
    label->setFixedSize(kThumb);
    const QString imagePath = textOf(dish, QStringLiteral("image_path"));
    if (imagePath.isEmpty()) {
        QPixmap placeholder(placeholderFor(textOf(dish, QStringLiteral("category"))));
        label->setPixmap(placeholder.isNull() ? roundedThumb({}) : roundedThumb(placeholder.toImage()));
        label->setProperty("thumb", placeholder.isNull() ? "icon" : "placeholder");
        return label;
    }
    label->setStyleSheet(QStringLiteral("background:#F5F5F5;border-radius:8px;"));
    label->setProperty("thumb", "pending");
    queueThumbnail(label, DishImages::resolveForThumbnail(imagePath));
    return label;
}

void MenuPage::queueThumbnail(QLabel* label, const QString& path)
{
    m_thumbQueue.append({ QPointer<QLabel>(label), path });
    if (!m_thumbScheduled) {
        m_thumbScheduled = true;
        QTimer::singleShot(0, this, &MenuPage::decodeNextThumbnail);
    }
}

// One picture per turn of the event loop, so a long list never freezes the screen.
void MenuPage::decodeNextThumbnail()
{
    m_thumbScheduled = false;
    while (!m_thumbQueue.isEmpty()) {
        auto [label, path] = m_thumbQueue.takeFirst();
        if (!label)
            continue;
        const QFileInfo info(path);
        const QString key
            = path + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
        QPixmap pix = thumbCache().value(key);
        bool decoded = false;
        if (pix.isNull()) {
            const QImage image = info.exists() ? decodeScaled(path, kThumb) : QImage();
            pix = roundedThumb(image);
            label->setProperty("thumb", image.isNull() ? "icon" : "picture");
            if (!image.isNull())
                thumbCache().insert(key, pix);
            decoded = true;
        } else {
            label->setProperty("thumb", "picture");
        }
        label->setStyleSheet({});
        label->setPixmap(pix);
        if (decoded)
            break;
    }
    if (!m_thumbQueue.isEmpty()) {
        m_thumbScheduled = true;
        QTimer::singleShot(0, this, &MenuPage::decodeNextThumbnail);
    }
}

QCoro::Task<void> MenuPage::toggleSoldOut(qint64 id, int soldOut)
{
    QPointer<MenuPage> self(this);
    Record fields;
    fields.insert(QStringLiteral("is_sold_out"), soldOut);
    co_await ApiClient::updateDish(id, fields);
    if (self)
        self->reload();
}

QCoro::Task<void> MenuPage::toggleAvailable(QAbstractButton* sw, qint64 id, int available)
{
    QPointer<MenuPage> self(this);
    QPointer<QAbstractButton> guard(sw);
    try {
        co_await ApiClient::setDishAvailable(id, available);
    } catch (...) {
        if (guard)
            guard->setChecked(available == 0); // the switch shows what is stored
        throw;
    }
    if (self)
        self->reload();
}

QCoro::Task<void> MenuPage::deleteDish(qint64 id, QString name)
{
    QPointer<MenuPage> self(this);
    const bool yes
        = co_await confirmDelete(this, QStringLiteral("确定要删除菜品\"") + name + QStringLiteral("\"吗？"));
    if (!yes || !self)
        co_return;
    co_await ApiClient::delDish(id);
    if (!self)
        co_return;
    reload();
    if (isLoading())
        co_await qCoro(m_gate, &LoadGate::finished);
    Notices::success(QStringLiteral("删除成功"));
}

std::function<QCoro::Task<void>()> MenuPage::reloader()
{
    QPointer<MenuPage> self(this);
    return [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        self->reload();
        if (self->isLoading())
            co_await qCoro(self->m_gate, &LoadGate::finished);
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

QWidget* MenuPage::buildSetTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("套餐列表"), tab);
    title->setStyleSheet(QStringLiteral("font-weight:bold;font-size:16px;"));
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
        empty->setStyleSheet(QStringLiteral("color:#999999;"));
        empty->setAlignment(Qt::AlignCenter);
        m_setLayout->addWidget(empty);
    }
    for (const Record& set : m_dishSets)
        m_setLayout->addWidget(buildSetCard(set));
    m_setLayout->addStretch(1);
}

QWidget* MenuPage::buildSetCard(const Record& set)
{
    const qint64 id = idOf(set);
    auto* card = new QFrame(m_setList);
    card->setObjectName(QStringLiteral("set_card_%1").arg(id));
    card->setStyleSheet(
        QStringLiteral("#set_card_%1{background:white;border:1px solid #EEEEEE;border-radius:8px;}").arg(id));
    auto* col = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    auto* name = new QLabel(textOf(set, QStringLiteral("name")), card);
    name->setObjectName(QStringLiteral("set_name_%1").arg(id));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight:bold;"));
    auto* price = new QLabel(QStringLiteral("¥") + money(set.value(QStringLiteral("price"))), card);
    price->setObjectName(QStringLiteral("set_price_%1").arg(id));
    price->setStyleSheet(QStringLiteral("color:#C41E3A;"));
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(price);
    col->addLayout(top);
    const RecordList items = decodeSetItems(set.value(QStringLiteral("items_json")));
    if (!items.isEmpty()) {
        auto* chips = new QHBoxLayout;
        for (int i = 0; i < items.size(); ++i) {
            const auto qty = integerValue(items[i].value(QStringLiteral("quantity")));
            auto* chip = new QLabel(textOf(items[i], QStringLiteral("name")) + QStringLiteral(" x")
                    + (qty ? QString::number(*qty) : QStringLiteral("1")),
                card);
            chip->setObjectName(QStringLiteral("set_chip_%1_%2").arg(id).arg(i));
            chip->setTextFormat(Qt::PlainText);
            chip->setStyleSheet(
                QStringLiteral("background:#F5F5F5;border-radius:10px;padding:2px 8px;font-size:12px;"));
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
